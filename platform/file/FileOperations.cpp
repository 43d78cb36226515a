#include "platform/file/FileOperations.h"

#include "platform/file/FileHandle.h"
#include "platform/file/FileReplacement.h"
#include "platform/posix/SystemCall.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int64_t kCopyBlock = 65536;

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

// A descriptor closed with the object.
class Descriptor
{
public:
    Descriptor() = default;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int &get() { return m_fd; }

private:
    int m_fd = -1;
};

// Writes the copy over the target's own contents: the file keeps its links,
// owner and mode, but a failure part way leaves it damaged.
std::error_code copyInPlace(FileHandle &source, const FileReplacement &replacement)
{
    int fd = -1;
    if (const std::error_code error = replacement.reopenTarget(O_WRONLY, fd))
        return error;
    int64_t length = 0;
    std::error_code error = copyContents(source, fd, length);
    if (!error && (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fsync(fd) != 0))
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

    // Writing through a link replaces the file it leads to, as a copy onto
    // the link would.
    FileReplacement replacement;
    if (const std::error_code error = replacement.examine(to))
        return error;

    // Hold the old target while it is replaced, so that a file someone else
    // holds is not pulled away from under them.
    Descriptor held;
    if (replacement.targetExists()) {
        if (const std::error_code error = replacement.reopenTarget(O_RDONLY, held.get()))
            return error;
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy)
                                        : SystemCall::lastError();
        }
        // A new file would split a file with other links from them.
        if (replacement.targetStatus().st_nlink > 1)
            return copyInPlace(source, replacement);
    }

    // Where no file can be made beside the target as its owner's, or renamed
    // over it, the copy goes into the target itself.
    const std::error_code error = replacement.create();
    const bool noNewFile =
        error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
    if (replacement.targetExists() && (noNewFile || (!error && !replacement.ownershipKept()))) {
        replacement.discard();
        return copyInPlace(source, replacement);
    }
    if (error)
        return error;
    int64_t length = 0;
    if (const std::error_code copyError = copyContents(source, replacement.descriptor(), length))
        return copyError;
    return replacement.commit();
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

std::optional<QString> FileOperations::nameOf(const QByteArray &bytes)
{
    QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) != bytes)
        return std::nullopt;
    return name;
}
