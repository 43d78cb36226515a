#include "DataDigestMD5.h"

#include "BufferDigest.h"
#include "Md5State.h"
#include "RAPIException.h"

DataDigestMD5::DataDigestMD5() : m_data(nullptr), m_length(0) {}

DataDigestMD5::DataDigestMD5(const char *data, int length) : m_data(data), m_length(length) {}

DataDigestMD5::~DataDigestMD5() = default;

void DataDigestMD5::setData(const char *data, int length)
{
    m_data = data;
    m_length = length;
    m_digest = QString();
}

QString DataDigestMD5::digest()
{
    // A negative length is no input either.
    if (m_length <= 0)
        throw MemoryException(QStringLiteral("DataDigestMD5::digest : Data is empty!"));
    if (m_digest.isEmpty()) {
        const QString text = bufferDigest<Md5State>(m_data, static_cast<std::size_t>(m_length));
        if (text.isNull())
            throw MemoryException(QStringLiteral("DataDegestMD5::digest : Cache allocation failed!"));
        m_digest = text;
    }
    return QString::fromLatin1(m_digest.toLatin1());
}
