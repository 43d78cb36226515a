#include "platform/file/FileOperations.h"

#include "platform/file/FileHandle.h"
#include "platform/posix/SystemCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kCopyBlock = 65536;
constexpr int kNameAttempts = 8;
// A sibling's name: "." + the file's name + "." + 32 lower-case hex digits.
constexpr int kSiblingIdLength = 32;

// Copies the rest of `source` to the current position of `targetFd`;
// `total` is the number of bytes copied.
std::error_code copyContents(FileHandle &source, int targetFd, int64_t &total)
{
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    total = 0;
    for (;;) {
        int64_t n = 0;
        if (const std::error_code error = source.read(buffer.get(), kCopyBlock, n))
            return error;
        if (n == 0)
            return std::error_code();
        if (const std::error_code error =
                SystemCall::writeAll(targetFd, buffer.get(), static_cast<std::size_t>(n)))
            return error;
        total += n;
    }
}

QByteArray siblingName(const QByteArray &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
}

bool isSiblingName(const char *name, const QByteArray &prefix)
{
    const QByteArray entry(name);
    if (!entry.startsWith(prefix) || entry.size() != prefix.size() + kSiblingIdLength)
        return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Removes the siblings that earlier copies left when they were killed
// before the rename. Only a regular file of this user with no other link
// and a sibling's name is a candidate, and only one that nobody holds: a
// copy holds its sibling locked for as long as it works on it, and the lock
// ends with the process. (A sibling that is named from the start is locked
// just after it is made; the copy's hold on the target covers that moment.)
void removeStaleSiblings(const QByteArray &dir, const QByteArray &prefix)
{
    DIR *listing = ::opendir(dir.constData());
    if (!listing)
        return;
    const int dirFd = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isSiblingName(entry->d_name, prefix))
            continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            held.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(listing);
}

// The new copy of a file, made beside it and held locked while open. Where
// the file system allows, it has no name until it is complete, so that a
// process killed while writing it leaves nothing behind; elsewhere it has a
// sibling's name from the start, which removeStaleSiblings recognises.
class Sibling
{
public:
    Sibling(QByteArray dir, QByteArray prefix)
        : m_dir(std::move(dir))
        , m_prefix(std::move(prefix))
    {}
    ~Sibling()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Sibling(const Sibling &) = delete;
    Sibling &operator=(const Sibling &) = delete;

    std::error_code create(mode_t mode)
    {
        m_fd = ::open(m_dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        // Without support for unnamed files the call fails with one of these.
        if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            for (int attempt = 0; attempt < kNameAttempts && m_fd < 0; ++attempt) {
                const QByteArray path = m_dir + '/' + siblingName(m_prefix);
                m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              mode);
                if (m_fd >= 0)
                    m_path = path;
                else if (errno != EEXIST)
                    return SystemCall::lastError();
            }
        }
        if (m_fd < 0)
            return SystemCall::lastError();
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            return SystemCall::lastError();
        return std::error_code();
    }
    int descriptor() const { return m_fd; }

    // Gives an unnamed file its sibling's name.
    std::error_code name()
    {
        if (!m_path.isEmpty())
            return std::error_code();
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const QByteArray path = m_dir + '/' + siblingName(m_prefix);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0 ||
                (errno != EEXIST &&
                 ::linkat(m_fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0)) {
                m_path = path;
                return std::error_code();
            }
            if (errno != EEXIST)
                return SystemCall::lastError();
        }
        return std::make_error_code(std::errc::file_exists);
    }

    // Renames the named file over `target`; it is no longer this object's.
    std::error_code replace(const QByteArray &target)
    {
        if (m_path.isEmpty())
            return std::make_error_code(std::errc::no_such_file_or_directory);
        if (::rename(m_path.constData(), target.constData()) != 0)
            return SystemCall::lastError();
        m_path.clear();
        return std::error_code();
    }

private:
    QByteArray m_dir;
    QByteArray m_prefix;
    QByteArray m_path;
    int m_fd = -1;
};

// Writes the copy beside the target and renames it over the target. With
// an old target the copy is made private, then given the old file's owner
// and mode before any content goes in. Sets `noSibling`, before anything was
// read from the source, when no file can be made beside the target or it
// cannot be given the old file's owner.
std::error_code replaceThroughSibling(FileHandle &source, const QByteArray &dir,
                                      const QByteArray &prefix, const QByteArray &target,
                                      const struct stat *old, bool &noSibling)
{
    noSibling = false;
    Sibling sibling(dir, prefix);
    if (const std::error_code error = sibling.create(old ? 0600 : 0666)) {
        noSibling =
            error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
        return error;
    }
    const int fd = sibling.descriptor();
    const mode_t mode = old ? (old->st_mode & 07777) : 0;
    if (old) {
        struct stat made;
        if (::fstat(fd, &made) != 0)
            return SystemCall::lastError();
        if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
            ::fchown(fd, old->st_uid, old->st_gid) != 0) {
            noSibling = true;
            return SystemCall::lastError();
        }
        if (::fchmod(fd, mode) != 0)
            return SystemCall::lastError();
    }
    int64_t length = 0;
    if (const std::error_code error = copyContents(source, fd, length))
        return error;
    if (old) {
        // Writing takes the set-user and set-group bits from an unprivileged writer's file.
        struct stat written;
        if (::fstat(fd, &written) != 0 ||
            ((written.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0))
            return SystemCall::lastError();
    }
    if (::fsync(fd) != 0)
        return SystemCall::lastError();
    if (const std::error_code error = sibling.name())
        return error;
    return sibling.replace(target);
}

// Writes the copy over the target's own contents: the file keeps its links,
// owner and mode, but a failure part way leaves it damaged.
std::error_code copyInPlace(FileHandle &source, const QByteArray &target, const struct stat &old)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return SystemCall::lastError();
    struct stat opened;
    std::error_code error;
    int64_t length = 0;
    if (::fstat(fd, &opened) != 0)
        error = SystemCall::lastError();
    else if (opened.st_dev != old.st_dev || opened.st_ino != old.st_ino)
        error = std::make_error_code(std::errc::no_such_file_or_directory); // replaced meanwhile
    else if (!(error = copyContents(source, fd, length)) &&
             (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fsync(fd) != 0))
        error = SystemCall::lastError();
    if (::close(fd) != 0 && !error)
        error = SystemCall::lastError();
    return error;
}

} // namespace

std::error_code FileOperations::copyFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    FileHandle source;
    if (const std::error_code error = source.open(from, FileHandle::ReadShared))
        return error;

    // Writing through a link replaces the file it points to, as a copy onto
    // the link would.
    QString target = to;
    const QFileInfo info(to);
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath();
    const QByteArray nativeTarget = QFile::encodeName(target);

    // Hold the old target while it is replaced, so that a file someone else
    // holds is not pulled away from under them.
    FileHandle held;
    struct stat targetStat;
    const bool targetExists = ::stat(nativeTarget.constData(), &targetStat) == 0;
    if (targetExists) {
        if (S_ISDIR(targetStat.st_mode))
            return std::make_error_code(std::errc::is_a_directory);
        if (::access(nativeTarget.constData(), W_OK) != 0)
            return SystemCall::lastError();
        if (const std::error_code error = held.open(target, FileHandle::ReadShared))
            return error;
        if (::flock(held.descriptor(), LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy)
                                        : SystemCall::lastError();
        }
        if (::fstat(held.descriptor(), &targetStat) != 0)
            return SystemCall::lastError();
    }

    const QFileInfo targetInfo(target);
    const QByteArray dir = QFile::encodeName(targetInfo.absolutePath());
    const QByteArray prefix = '.' + QFile::encodeName(targetInfo.fileName()) + '.';
    removeStaleSiblings(dir, prefix);

    // A new file would split a file with other links from them.
    if (targetExists && targetStat.st_nlink > 1)
        return copyInPlace(source, nativeTarget, targetStat);
    bool noSibling = false;
    const std::error_code error = replaceThroughSibling(
        source, dir, prefix, nativeTarget, targetExists ? &targetStat : nullptr, noSibling);
    if (error && noSibling && targetExists)
        return copyInPlace(source, nativeTarget, targetStat);
    return error;
}

std::error_code FileOperations::deleteFile(const QString &path)
{
    if (path.isEmpty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return SystemCall::lastError();
    return std::error_code();
}

QString FileOperations::tempPath()
{
    return QDir::tempPath() + QLatin1Char('/');
}
