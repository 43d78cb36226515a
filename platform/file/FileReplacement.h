#ifndef FILEREPLACEMENT_H
#define FILEREPLACEMENT_H

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <system_error>

// Replaces a file in one step: the new contents go into a new file beside
// it, which is synced and then renamed over it, so that the file is always
// either the old one or the whole new one; the directory is synced after
// the rename, so that a power cut cannot undo it, wherever the file system
// has such a sync and the directory may be read. The new file has no name
// where the file system allows that, else a hidden one (a dot, the file's
// name, a dot and 32 hexadecimal digits); such a name that a process killed
// on the way left behind is removed by the next replacement of the same
// file.
// Errors follow the convention of platform/ (platform/README.md).
//
//   FileReplacement replacement;
//   replacement.examine(target);  // what would be replaced
//   replacement.create();         // the new file, before anything goes in
//   ... write to replacement.descriptor() ...
//   replacement.commit();         // or discard(), or the object going
//
// Everything about the target is learnt from descriptors, opened where it
// is a regular file only, so that a FIFO or a device is never opened for
// reading or writing, and nothing waits on one.
class FileReplacement
{
public:
    FileReplacement() = default;
    ~FileReplacement(); // discards
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Finds what a write to `target` reaches. Symbolic links at its end are
    // followed, also one that leads nowhere yet (the file is then made where
    // it leads); the links stay. As the system itself does, another user's
    // link in a directory that everybody may write to and that has the
    // sticky bit is not followed (EACCES), unless the directory is that
    // user's. A file that is there must be a regular file that the
    // process's user may write, by its mode, its access list and its
    // immutable flag (learnt without opening it for writing; a running
    // program counts, since the rename replaces it): a directory is EISDIR,
    // any other kind of file EINVAL. A missing target is no failure
    // (targetExists() is false); a missing directory is.
    std::error_code examine(const QString &target);
    bool targetExists() const { return m_target >= 0; }
    // The examined target's owner, mode and links; only where it exists.
    const struct stat &targetStatus() const { return m_status; }
    // Opens the examined target itself again (never a file that has taken
    // its name since, ENOENT then) with `flags` (O_RDONLY, O_WRONLY, ...);
    // the caller owns and closes `fd`.
    std::error_code reopenTarget(int flags, int &fd) const;

    // Makes the new file beside the target, open for reading and writing,
    // after removing what killed replacements of the target left behind.
    // It gets an existing target's owner, group and mode as far as the
    // process may give them (ownershipKept() tells whether owner and group
    // are the target's); a new target gets 0666 less the umask. Fails, with
    // nothing made, where the new file cannot be made, and where it could
    // not be renamed over the target: in a directory with the sticky bit,
    // over a file that belongs neither to the process's user nor to the
    // directory's owner (EPERM), unless the process may override that.
    std::error_code create();
    bool ownershipKept() const { return m_ownershipKept; }
    int descriptor() const { return m_fd; }

    // Puts the new file in the target's place: its mode set again (writing
    // takes the set-id bits of an unprivileged writer's file), synced,
    // closed, renamed over the target, and the directory synced where it
    // may be read; a file system without a directory sync is no failure.
    // On failure the new file is removed and the target stays as it was,
    // except where only the directory's sync fails: the target then already
    // is the new file, but a power cut may still undo that.
    std::error_code commit();
    // Removes the new file; fails when a named one cannot be removed.
    std::error_code discard();

private:
    std::error_code makeFile(mode_t mode);
    std::error_code keepOwnership();
    std::error_code name();
    void removeStaleFiles() const;
    void closeAll();

    int m_directory = -1; // where the target is and the new file goes
    int m_target = -1;    // the target itself, opened for its status only
    int m_fd = -1;        // the new file
    QByteArray m_name;    // the target's name in its directory
    QByteArray m_newName; // the new file's name; empty while it has none
    // m_directory is open for reading, so it can be synced after the rename.
    bool m_directoryReadable = false;
    struct stat m_status
    {};
    bool m_ownershipKept = true;
};

#endif
