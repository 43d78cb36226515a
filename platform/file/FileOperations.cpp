#include "FileOperations.h"

#include "FileHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kCopyBlock = 65536;

// Removes a half-written sibling unless it has been renamed into place.
class SiblingGuard
{
public:
    explicit SiblingGuard(QByteArray path) : m_path(std::move(path)) {}
    ~SiblingGuard()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    void release() { m_path.clear(); }

private:
    QByteArray m_path;
};

bool copyContents(FileHandle &source, int targetFd)
{
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    for (;;) {
        const int64_t n = source.read(buffer.get(), kCopyBlock);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        int64_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(targetFd, buffer.get() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

bool FileOperations::copyFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    FileHandle source;
    if (!source.open(from, FileHandle::ReadShared))
        return false;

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
        if (S_ISDIR(targetStat.st_mode) || ::access(nativeTarget.constData(), W_OK) != 0)
            return false;
        if (!held.open(target, FileHandle::ReadShared))
            return false;
        if (::flock(held.descriptor(), LOCK_EX | LOCK_NB) != 0)
            return false;
    }

    const QFileInfo targetInfo(target);
    QByteArray siblingPath;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        siblingPath = QFile::encodeName(targetInfo.absolutePath() + QLatin1String("/.")
                                        + targetInfo.fileName() + QLatin1Char('.')
                                        + QUuid::createUuid().toString(QUuid::Id128));
        fd = ::open(siblingPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    SiblingGuard guard(siblingPath);
    bool ok = copyContents(source, fd);
    if (ok && targetExists)
        ok = ::fchmod(fd, targetStat.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        return false;
    if (::rename(siblingPath.constData(), nativeTarget.constData()) != 0)
        return false;
    guard.release();
    return true;
}

bool FileOperations::deleteFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

QString FileOperations::tempPath()
{
    return QDir::tempPath() + QLatin1Char('/');
}
