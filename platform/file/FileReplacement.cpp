#include "platform/file/FileReplacement.h"

#include "platform/posix/SystemCall.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;
constexpr int kNameAttempts = 8;
// A new file's name: a dot, the target's name (cut where the whole would
// pass the longest name a directory takes), a dot, 32 lower-case hex digits.
constexpr int kIdLength = 32;
constexpr int kLongestName = NAME_MAX;

std::error_code errorOf(std::errc value)
{
    return std::make_error_code(value);
}

QByteArray newFilePrefix(const QByteArray &target)
{
    return '.' + target.left(kLongestName - 2 - kIdLength) + '.';
}

QByteArray newFileName(const QByteArray &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
}

bool isNewFileName(const char *name, const QByteArray &prefix)
{
    const QByteArray entry(name);
    if (!entry.startsWith(prefix) || entry.size() != prefix.size() + kIdLength)
        return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Splits a path into its directory ("." or "/" where it names none) and
// its last name.
void split(const QByteArray &path, QByteArray &directory, QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf('/');
    directory = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    name = path.mid(slash + 1);
}

// Whether the link `status` describes, found at `path`, may be followed by
// the system's own rule: in a directory that everybody may write to and
// that has the sticky bit (as /tmp), only a link of the process's user or
// of the directory's owner. Another user's link there could send a write
// anywhere that user chose.
std::error_code mayFollow(const QByteArray &path, const struct stat &status)
{
    QByteArray directory;
    QByteArray name;
    split(path, directory, name);
    struct stat held;
    if (::stat(directory.constData(), &held) != 0)
        return SystemCall::lastError();
    if ((held.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
        status.st_uid != ::geteuid() && status.st_uid != held.st_uid)
        return errorOf(std::errc::permission_denied);
    return std::error_code();
}

// The path that a write to `path` reaches: the links at its end followed,
// a relative one from the directory it lies in.
std::error_code followLinks(QByteArray &path)
{
    for (int followed = 0;; ++followed) {
        struct stat status;
        if (::lstat(path.constData(), &status) != 0)
            return errno == ENOENT ? std::error_code() : SystemCall::lastError();
        if (!S_ISLNK(status.st_mode))
            return std::error_code();
        if (followed == kMostLinks)
            return errorOf(std::errc::too_many_symbolic_link_levels);
        if (const std::error_code error = mayFollow(path, status))
            return error;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
        if (length < 0)
            return SystemCall::lastError();
        if (length == 0 || std::size_t(length) == sizeof buffer)
            return errorOf(std::errc::filename_too_long);
        const QByteArray leadsTo(buffer, length);
        if (leadsTo.startsWith('/')) {
            path = leadsTo;
        } else {
            QByteArray directory;
            QByteArray name;
            split(path, directory, name);
            path = directory + '/' + leadsTo;
        }
    }
}

// The name under which the process reaches what `fd` holds, even a file
// that has no name, or whose name now stands for another file.
QByteArray descriptorPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Whether the process's user may write the file that `fd` holds (opened
// O_PATH), by its mode, its access list and its immutable flag, without
// opening it for writing: that would wake the file's watchers and break its
// leases, and it fails for a program that is running, whose file a rename
// replaces all the same (the program runs on from the old one). Some
// systems report that last case as ETXTBSY here too.
std::error_code mayWrite(int fd)
{
    if (::faccessat(AT_FDCWD, descriptorPath(fd).constData(), W_OK, AT_EACCESS) == 0 ||
        errno == ETXTBSY)
        return std::error_code();
    return SystemCall::lastError();
}

// Whether a directory's sync failed with `error` only because the file
// system makes no such promise (VirtualBox's shared folders, 9p without
// 9P2000.L): EINVAL, and EROFS, as fsync(2) documents for a file that
// supports no sync, and EBADF, which some systems give for a directory.
bool syncUnsupported(int error)
{
    return error == EINVAL || error == EROFS || error == EBADF;
}

// Whether the process may act on files of other users as their owner
// would: rename over them in a directory with the sticky bit, for one.
bool overridesOwners()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1;
}

} // namespace

FileReplacement::~FileReplacement()
{
    closeAll();
}

void FileReplacement::closeAll()
{
    discard();
    for (int *fd : {&m_target, &m_directory}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::error_code FileReplacement::examine(const QString &target)
{
    closeAll();
    m_status = {};
    m_ownershipKept = true;
    if (target.isEmpty())
        return errorOf(std::errc::no_such_file_or_directory);
    QByteArray path = QFile::encodeName(target);
    if (const std::error_code error = followLinks(path))
        return error;
    QByteArray directory;
    split(path, directory, m_name);
    if (m_name.isEmpty() || m_name == "." || m_name == "..")
        return errorOf(std::errc::is_a_directory);

    m_directory = ::open(directory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_directory < 0)
        return SystemCall::lastError();
    // Opened for its status only: nothing of a FIFO or a device is touched.
    m_target = ::openat(m_directory, m_name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (m_target < 0)
        return errno == ENOENT ? std::error_code() : SystemCall::lastError();
    std::error_code error;
    if (::fstat(m_target, &m_status) != 0)
        error = SystemCall::lastError();
    else if (S_ISDIR(m_status.st_mode))
        error = errorOf(std::errc::is_a_directory);
    else if (!S_ISREG(m_status.st_mode))
        error = errorOf(std::errc::invalid_argument);
    else
        error = mayWrite(m_target);
    if (error) {
        ::close(m_target);
        m_target = -1;
    }
    return error;
}

std::error_code FileReplacement::reopenTarget(int flags, int &fd) const
{
    if (m_target < 0)
        return errorOf(std::errc::no_such_file_or_directory);
    // Without waiting: a FIFO that has taken the name fails or opens at once
    // and is then told apart from the target.
    const int opened =
        ::openat(m_directory, m_name.constData(),
                 (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return SystemCall::lastError();
    struct stat status;
    std::error_code error;
    if (::fstat(opened, &status) != 0)
        error = SystemCall::lastError();
    else if (status.st_dev != m_status.st_dev || status.st_ino != m_status.st_ino)
        error = errorOf(std::errc::no_such_file_or_directory);
    if (error) {
        ::close(opened);
        return error;
    }
    fd = opened;
    return std::error_code();
}

std::error_code FileReplacement::create()
{
    if (m_directory < 0)
        return errorOf(std::errc::bad_file_descriptor);
    discard();
    // The directory is synced after the rename, for which it must be open
    // for reading; it is the same directory, whatever has its name by now.
    // One that may be written but not read (a drop box) still takes the
    // rename, only without the sync.
    const int readable = ::openat(m_directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        ::close(m_directory);
        m_directory = readable;
        m_directoryReadable = true;
    } else if (errno == EACCES) {
        m_directoryReadable = false;
    } else {
        return SystemCall::lastError();
    }
    removeStaleFiles();
    if (targetExists()) {
        // The rule of such a directory, which the rename would meet only
        // after everything had been written.
        struct stat directory;
        if (::fstat(m_directory, &directory) != 0)
            return SystemCall::lastError();
        const uid_t user = ::geteuid();
        if ((directory.st_mode & S_ISVTX) && m_status.st_uid != user && directory.st_uid != user &&
            !overridesOwners())
            return errorOf(std::errc::operation_not_permitted);
    }
    // An old target's replacement is private until it has the old owner.
    std::error_code error = makeFile(targetExists() ? 0600 : 0666);
    if (!error && targetExists())
        error = keepOwnership();
    if (error)
        discard();
    return error;
}

// Makes the new file, locked for as long as it is open. Where the file
// system allows, it has no name until commit(), so that a process killed
// while writing it leaves nothing behind; elsewhere it has its name from the
// start, which removeStaleFiles() recognises.
std::error_code FileReplacement::makeFile(mode_t mode)
{
    m_fd = ::openat(m_directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (m_fd >= 0)
        return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 ? std::error_code() : SystemCall::lastError();
    // Without support for unnamed files the call fails with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return SystemCall::lastError();
    const QByteArray prefix = newFilePrefix(m_name);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = newFileName(prefix);
        const int fd = ::openat(m_directory, name.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return SystemCall::lastError();
        }
        // Another replacement's clean-up may have taken it for a stale one
        // before it was locked; it is gone then.
        struct stat status;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 &&
            status.st_nlink > 0) {
            m_fd = fd;
            m_newName = name;
            return std::error_code();
        }
        ::close(fd);
    }
    return errorOf(std::errc::file_exists);
}

// Gives the new file the target's owner, group and mode, before anything
// goes in. Owner and group that the process may not give leave the file its
// own; the group alone is given where it may be.
std::error_code FileReplacement::keepOwnership()
{
    struct stat made;
    if (::fstat(m_fd, &made) != 0)
        return SystemCall::lastError();
    if ((made.st_uid != m_status.st_uid || made.st_gid != m_status.st_gid) &&
        ::fchown(m_fd, m_status.st_uid, m_status.st_gid) != 0) {
        if (errno != EPERM)
            return SystemCall::lastError();
        m_ownershipKept = false;
        if (made.st_gid != m_status.st_gid)
            (void)::fchown(m_fd, uid_t(-1), m_status.st_gid);
    }
    if (::fchmod(m_fd, m_status.st_mode & 07777) != 0)
        return SystemCall::lastError();
    return std::error_code();
}

// Gives an unnamed file its name beside the target.
std::error_code FileReplacement::name()
{
    if (!m_newName.isEmpty())
        return std::error_code();
    const QByteArray self = descriptorPath(m_fd);
    const QByteArray prefix = newFilePrefix(m_name);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = newFileName(prefix);
        if (::linkat(AT_FDCWD, self.constData(), m_directory, name.constData(),
                     AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST &&
             ::linkat(m_fd, "", m_directory, name.constData(), AT_EMPTY_PATH) == 0)) {
            m_newName = name;
            return std::error_code();
        }
        if (errno != EEXIST)
            return SystemCall::lastError();
    }
    return errorOf(std::errc::file_exists);
}

std::error_code FileReplacement::commit()
{
    if (m_fd < 0)
        return errorOf(std::errc::bad_file_descriptor);
    const auto fail = [this](std::error_code error) {
        discard();
        return error;
    };
    if (targetExists()) {
        const mode_t mode = m_status.st_mode & 07777;
        struct stat written;
        if (::fstat(m_fd, &written) != 0 ||
            ((written.st_mode & 07777) != mode && ::fchmod(m_fd, mode) != 0))
            return fail(SystemCall::lastError());
    }
    if (SystemCall::retryOnEintr([this] { return ::fsync(m_fd); }) != 0)
        return fail(SystemCall::lastError());
    if (const std::error_code error = name())
        return fail(error);
    // Its close is checked before the rename; a duplicate keeps the file
    // locked until it has its place.
    const int held = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return fail(SystemCall::lastError());
    const int closed = ::close(m_fd);
    const std::error_code closeError = SystemCall::lastError();
    m_fd = held;
    if (closed != 0)
        return fail(closeError);
    if (::renameat(m_directory, m_newName.constData(), m_directory, m_name.constData()) != 0)
        return fail(SystemCall::lastError());
    m_newName.clear();
    ::close(m_fd);
    m_fd = -1;
    // Until its directory is on disk, a power cut can undo the rename.
    if (m_directoryReadable &&
        SystemCall::retryOnEintr([this] { return ::fsync(m_directory); }) != 0 &&
        !syncUnsupported(errno))
        return SystemCall::lastError();
    return std::error_code();
}

std::error_code FileReplacement::discard()
{
    std::error_code error;
    if (!m_newName.isEmpty() && ::unlinkat(m_directory, m_newName.constData(), 0) != 0 &&
        errno != ENOENT)
        error = SystemCall::lastError();
    m_newName.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    return error;
}

// Removes the new files that earlier replacements of the target left when
// they were killed before the rename. Only a regular file with no other link
// and a new file's name is a candidate, of this user or of the target's
// owner (whose the new file was made), and only one that nobody holds: a
// replacement holds its new file locked for as long as it works on it, and
// the lock ends with the process.
void FileReplacement::removeStaleFiles() const
{
    const int listed = ::openat(m_directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR *listing = ::fdopendir(listed);
    if (!listing) {
        ::close(listed);
        return;
    }
    const QByteArray prefix = newFilePrefix(m_name);
    const uid_t user = ::geteuid();
    while (const dirent *entry = ::readdir(listing)) {
        if (!isNewFileName(entry->d_name, prefix))
            continue;
        const int fd = ::openat(m_directory, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            (held.st_uid == user || (targetExists() && held.st_uid == m_status.st_uid)) &&
            held.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(m_directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(m_directory, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(listing);
}
