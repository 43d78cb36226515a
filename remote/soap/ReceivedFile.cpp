#include "remote/soap/ReceivedFile.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/GsoapFile.h"

#include <cerrno>

ReceivedFile::ReceivedFile(const QString &target, const QString &failureText)
{
    if (m_replacement.examine(target) || m_replacement.create() ||
        !open(m_replacement.descriptor(), QIODevice::WriteOnly | QIODevice::Unbuffered,
              QFileDevice::DontCloseHandle)) {
        m_replacement.discard();
        throw FileException(failureText + target + QLatin1Char('!'));
    }
}

ReceivedFile::~ReceivedFile()
{
    discard();
}

qint64 ReceivedFile::writeData(const char *data, qint64 length)
{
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

bool ReceivedFile::commit()
{
    if (isOpen())
        close();
    return !m_replacement.commit();
}

bool ReceivedFile::discard()
{
    if (isOpen())
        close();
    return !m_replacement.discard();
}
