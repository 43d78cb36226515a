#ifndef FILEOPERATIONS_H
#define FILEOPERATIONS_H

#include <QByteArray>
#include <QString>

#include <optional>
#include <system_error>

// Whole-file operations that stand in for the system's copy, delete and
// temporary-path services. Errors follow the convention of platform/
// (platform/README.md).
class FileOperations
{
public:
    // Copies `from` over `to`, replacing it and keeping its owner and mode,
    // through a FileReplacement: the target is either the old file or the
    // whole copy, never a part; a link is followed (also one that leads
    // nowhere yet) and stays. Where no file can be made beside the target,
    // given its owner or renamed over it, or the target has other links,
    // the copy is written over the target in place instead, and a failure
    // part way leaves the target damaged; a running program cannot be
    // written so (ETXTBSY). Fails, leaving the target as it was, when the
    // source is held exclusively, or the target is held by someone else
    // (EBUSY), is not writable, or is no regular file (EISDIR, EINVAL). A
    // failed sync of the directory after the rename fails the copy, which
    // has replaced the target all the same; a directory without such a
    // sync, or one that may not be read, is not synced.
    static std::error_code copyFile(const QString &from, const QString &to);
    static std::error_code deleteFile(const QString &path);
    // The user's temporary directory, ending with "/".
    static QString tempPath();
    // The name Qt makes of the bytes of a file name, where Qt gives the file
    // system those same bytes for it. Qt takes file names as UTF-8 whatever
    // the locale, so bytes that are not UTF-8, or a leading byte order mark,
    // would reach the file system as another name: nothing then.
    static std::optional<QString> nameOf(const QByteArray &bytes);
};

#endif
