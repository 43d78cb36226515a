#ifndef FILEOPERATIONS_H
#define FILEOPERATIONS_H

#include <QString>

// Whole-file operations that stand in for the system's copy, delete and
// temporary-path services.
class FileOperations
{
public:
    // Copies `from` over `to`, replacing it. The copy is written to a sibling
    // file first and renamed over the target, so the target is either the old
    // file or the whole copy, never a part. Fails, leaving the target as it
    // was, when the source is held exclusively, or the target is held by
    // someone else or is not writable.
    static bool copyFile(const QString &from, const QString &to);
    static bool deleteFile(const QString &path);
    // The user's temporary directory, ending with "/".
    static QString tempPath();
};

#endif
