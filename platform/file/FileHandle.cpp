#include "platform/file/FileHandle.h"

#include "platform/posix/SystemCall.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileHandle::~FileHandle()
{
    close();
}

FileHandle::FileHandle(FileHandle &&other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool FileHandle::open(const QString &path, Mode mode, int options)
{
    close();
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    const QByteArray native = QFile::encodeName(path);

    int flags = O_CLOEXEC;
    int lock = LOCK_EX;
    switch (mode) {
    case ReadShared:
        flags |= O_RDONLY;
        lock = LOCK_SH;
        break;
    case ReadWriteExclusive:
        flags |= O_RDWR;
        break;
    case CreateAlways:
        // Not O_TRUNC: the file is emptied only once the lock is held, so a
        // file that someone else holds open is left as it is.
        flags |= O_RDWR | O_CREAT;
        break;
    case CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    if (options & NoFollow)
        flags |= O_NOFOLLOW;
    const mode_t permissions = (options & OwnerOnly) ? 0600 : 0666;

    const int fd =
        SystemCall::retryOnEintr([&] { return ::open(native.constData(), flags, permissions); });
    if (fd < 0)
        return false;

    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return false;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (SystemCall::retryOnEintr([&] { return ::flock(fd, lock | LOCK_NB); }) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (mode == CreateAlways && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return fail(errno);

    m_fd = fd;
    return true;
}

void FileHandle::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // also releases the lock
        m_fd = -1;
    }
}

int64_t FileHandle::read(void *buffer, int64_t count)
{
    if (m_fd < 0 || count < 0 || (count > 0 && !buffer)) {
        errno = EINVAL;
        return -1;
    }
    std::size_t got = 0;
    if (const std::error_code error =
            SystemCall::readAll(m_fd, buffer, static_cast<std::size_t>(count), got)) {
        errno = error.value();
        return -1;
    }
    return static_cast<int64_t>(got);
}

bool FileHandle::write(const void *buffer, int64_t count)
{
    if (m_fd < 0 || count < 0 || (count > 0 && !buffer)) {
        errno = EINVAL;
        return false;
    }
    if (const std::error_code error =
            SystemCall::writeAll(m_fd, buffer, static_cast<std::size_t>(count))) {
        errno = error.value();
        return false;
    }
    return true;
}

bool FileHandle::seek(int64_t offset)
{
    if (m_fd < 0 || offset < 0)
        return false;
    return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool FileHandle::skip(int64_t distance)
{
    const int64_t from = position();
    if (from < 0 || from + distance < 0)
        return false;
    return seek(from + distance);
}

int64_t FileHandle::position() const
{
    if (m_fd < 0)
        return -1;
    return ::lseek(m_fd, 0, SEEK_CUR);
}

int64_t FileHandle::size() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}
