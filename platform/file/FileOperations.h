#ifndef FILEOPERATIONS_H
#define FILEOPERATIONS_H

#include <QString>

#include <system_error>

// Whole-file operations that stand in for the system's copy, delete and
// temporary-path services. Errors follow the convention of platform/
// (platform/README.md).
class FileOperations
{
public:
    // Copies `from` over `to`, replacing it and keeping its owner and mode.
    // The copy is written to a new file beside the target and renamed over
    // it, so the target is either the old file or the whole copy, never a
    // part; a process killed on the way leaves no new file behind, or one
    // that the next copy to the same target removes. Where no file can be
    // made beside the target or given its owner, or the target has other
    // links, the copy is written over the target in place instead, and a
    // failure part way leaves the target damaged. Fails, leaving the target
    // as it was, when the source is held exclusively, or the target is held
    // by someone else (EBUSY) or is not writable.
    static std::error_code copyFile(const QString &from, const QString &to);
    static std::error_code deleteFile(const QString &path);
    // The user's temporary directory, ending with "/".
    static QString tempPath();
};

#endif
