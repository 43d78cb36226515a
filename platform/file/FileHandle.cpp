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

FileHandle::FileHandle(FileHandle &&other) noexcept
    : m_fd(other.m_fd)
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

std::error_code FileHandle::open(const QString &path, Mode mode, int options)
{
    close();
    if (path.isEmpty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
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
        return SystemCall::lastError();

    auto fail = [fd](std::error_code error) {
        ::close(fd);
        return error;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(SystemCall::lastError());
    if (S_ISDIR(st.st_mode))
        return fail(std::make_error_code(std::errc::is_a_directory));
    if (SystemCall::retryOnEintr([&] { return ::flock(fd, lock | LOCK_NB); }) != 0) {
        return fail(errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy)
                                         : SystemCall::lastError());
    }
    if (mode == CreateAlways && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return fail(SystemCall::lastError());

    m_fd = fd;
    return std::error_code();
}

void FileHandle::close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // also releases the lock
        m_fd = -1;
    }
}

std::error_code FileHandle::read(void *buffer, int64_t count, int64_t &got)
{
    got = 0;
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (count < 0 || (count > 0 && !buffer))
        return std::make_error_code(std::errc::invalid_argument);
    std::size_t done = 0;
    const std::error_code error =
        SystemCall::readAll(m_fd, buffer, static_cast<std::size_t>(count), done);
    got = static_cast<int64_t>(done);
    return error;
}

std::error_code FileHandle::write(const void *buffer, int64_t count)
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (count < 0 || (count > 0 && !buffer))
        return std::make_error_code(std::errc::invalid_argument);
    return SystemCall::writeAll(m_fd, buffer, static_cast<std::size_t>(count));
}

std::error_code FileHandle::seek(int64_t offset)
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (offset < 0)
        return std::make_error_code(std::errc::invalid_argument);
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
        return SystemCall::lastError();
    return std::error_code();
}

std::error_code FileHandle::skip(int64_t distance)
{
    int64_t from = 0;
    if (const std::error_code error = position(from))
        return error;
    if (from + distance < 0)
        return std::make_error_code(std::errc::invalid_argument);
    return seek(from + distance);
}

std::error_code FileHandle::position(int64_t &offset) const
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0)
        return SystemCall::lastError();
    offset = at;
    return std::error_code();
}

std::error_code FileHandle::size(int64_t &size) const
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return SystemCall::lastError();
    size = st.st_size;
    return std::error_code();
}
