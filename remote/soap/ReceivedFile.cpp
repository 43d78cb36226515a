#include "remote/soap/ReceivedFile.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/GsoapFile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries for a free private name before giving up.
constexpr int kNameTries = 16;

QByteArray randomSuffix()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// The mode a new file gets: 0666 less the process's umask, read without
// changing it (changing it would race with other threads).
mode_t defaultMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask);
            }
        }
    }
    return 0644;
}

} // namespace

ReceivedFile::ReceivedFile(const QString &target, const QString &failureText)
{
    const auto fail = [&] { throw FileException(failureText + target + QLatin1Char('!')); };
    QFileInfo info(target);
    // A link is followed: the file it leads to is replaced, the link stays.
    if (info.isSymLink() && info.exists())
        info = QFileInfo(info.canonicalFilePath());
    m_target = QFile::encodeName(info.absoluteFilePath());
    m_directory = QFile::encodeName(info.absolutePath());

    struct stat status;
    if (::stat(m_target.constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            fail();
        // Writable as the target itself would have to be.
        const int probe = ::open(m_target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            fail();
        ::close(probe);
        m_mode = status.st_mode & 07777;
        m_keepMode = true;
    } else if (errno != ENOENT) {
        fail();
    }

    m_fd = ::open(m_directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a private name beside the target.
        const QByteArray base = QFile::encodeName(info.fileName());
        for (int i = 0; i < kNameTries && m_fd < 0; ++i) {
            m_name = m_directory + "/." + base + ".part-" + randomSuffix();
            m_fd = ::open(m_name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                          0600);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            m_name.clear();
    }
    if (m_fd < 0)
        fail();
    if (!m_keepMode)
        m_mode = defaultMode();
    if (!open(m_fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        discard();
        fail();
    }
}

ReceivedFile::~ReceivedFile()
{
    discard();
}

qint64 ReceivedFile::writeData(const char *data, qint64 length)
{
    if (m_fd < 0)
        return -1;
    if (m_written + length > GsoapFile::kLargestFile) {
        m_tooLarge = true;
        errno = EFBIG;
        return -1;
    }
    const qint64 written = QFile::writeData(data, length);
    if (written > 0) {
        m_written += written;
        m_digest.add(data, std::size_t(written));
    }
    return written;
}

QString ReceivedFile::md5()
{
    return m_digest.digest();
}

// Gives the unnamed file a private name in its directory.
bool ReceivedFile::linkBeside(QByteArray *linked) const
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int i = 0; i < kNameTries; ++i) {
        *linked = m_directory + "/.tavix-get-" + randomSuffix();
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, linked->constData(),
                     AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(m_fd, "", AT_FDCWD, linked->constData(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool ReceivedFile::commit()
{
    if (m_fd < 0)
        return false;
    if (isOpen())
        close();
    if (::fchmod(m_fd, m_mode) != 0) {
        discard();
        return false;
    }
    if (m_name.isEmpty() && !linkBeside(&m_name)) {
        m_name.clear();
        discard();
        return false;
    }
    if (::rename(m_name.constData(), m_target.constData()) != 0) {
        discard();
        return false;
    }
    m_name.clear();
    ::close(m_fd);
    m_fd = -1;
    return true;
}

bool ReceivedFile::discard()
{
    if (isOpen())
        close();
    bool removed = true;
    if (!m_name.isEmpty()) {
        removed = ::unlink(m_name.constData()) == 0 || errno == ENOENT;
        m_name.clear();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    return removed;
}
