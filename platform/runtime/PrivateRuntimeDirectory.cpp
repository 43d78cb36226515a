#include "platform/runtime/PrivateRuntimeDirectory.h"

#include "platform/file/FileOperations.h"
#include "platform/posix/SystemCall.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";
// mkdtemp makes six letters and digits of the X's.
constexpr char kRandomPart[] = "XXXXXX";
constexpr int kRandomLength = sizeof kRandomPart - 1;
constexpr int kAttempts = 10;

// What Qt asks of a runtime directory (a directory of this user's, not a
// link, mode 0700), that it exists and can be used, and that its name
// reaches the file system as it is: else Qt makes a directory of its own
// (or the one named) and leaves it behind.
bool usable(const QByteArray &path)
{
    struct stat status = {};
    return !path.isEmpty() && FileOperations::nameOf(path) &&
           ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 0777) == 0700 &&
           ::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

// The directory of this user's named `path` (a link is not followed), open;
// -1 when there is none.
int openOwnDirectory(const QByteArray &path)
{
    const int fd = SystemCall::retryOnEintr(
        [&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    struct stat status = {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool stillNamed(int fd, const QByteArray &path)
{
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The directories of this prefix that no running program holds locked. One
// that a starting program has made but not locked yet is empty; when it is
// removed, that program makes another.
void removeLeftovers(const QString &temporary, const QByteArray &prefix)
{
    const QStringList names = QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        if (encoded.size() != prefix.size() + kRandomLength || !encoded.startsWith(prefix))
            continue;
        const QByteArray path = QFile::encodeName(temporary) + '/' + encoded;
        const int fd = openOwnDirectory(path);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(QFile::decodeName(path)).removeRecursively();
        ::close(fd);
    }
}

} // namespace

PrivateRuntimeDirectory::PrivateRuntimeDirectory(const QByteArray &namePrefix)
{
    const QByteArray named = qgetenv(kRuntimeVariable);
    if (usable(named))
        return;
    const QString temporary = QDir::tempPath();
    removeLeftovers(temporary, namePrefix);
    for (int attempt = 0; attempt < kAttempts && m_lock < 0; ++attempt) {
        // mkdtemp makes the directory with a name nobody could take first,
        // and for its owner only (0700).
        QByteArray path = QFile::encodeName(temporary) + '/' + namePrefix + kRandomPart;
        if (!::mkdtemp(path.data()))
            return;
        const int fd = openOwnDirectory(path);
        if (fd < 0)
            continue;
        SystemCall::retryOnEintr([&] { return ::flock(fd, LOCK_EX); });
        if (stillNamed(fd, path)) {
            m_path = path;
            m_lock = fd;
        } else {
            ::close(fd);
        }
    }
    if (m_lock < 0)
        return;
    if (qEnvironmentVariableIsSet(kRuntimeVariable))
        m_named = named;
    m_cleanup.emplace([this] { remove(); });
    qputenv(kRuntimeVariable, m_path);
}

PrivateRuntimeDirectory::~PrivateRuntimeDirectory()
{
    if (!m_cleanup)
        return;
    if (m_named)
        qputenv(kRuntimeVariable, *m_named);
    else
        qunsetenv(kRuntimeVariable);
    m_cleanup->runNow();
}

void PrivateRuntimeDirectory::remove()
{
    // Removed while it is still locked.
    QDir(QFile::decodeName(m_path)).removeRecursively();
    ::close(m_lock);
    m_lock = -1;
}
