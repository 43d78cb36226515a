#include "DataDigestSHA1.h"

#include "BufferDigest.h"
#include "Sha1State.h"
#include "RAPIException.h"

DataDigestSHA1::DataDigestSHA1() : m_data(nullptr), m_length(0) {}

DataDigestSHA1::DataDigestSHA1(const char *data, int length) : m_data(data), m_length(length) {}

DataDigestSHA1::~DataDigestSHA1() = default;

void DataDigestSHA1::setData(const char *data, int length)
{
    m_data = data;
    m_length = length;
    m_digest = QString();
}

QString DataDigestSHA1::digest()
{
    // A negative length is no input either.
    if (m_length <= 0)
        throw MemoryException(QStringLiteral("DataDigestSHA1::digest : Data array is empty!"));
    if (m_digest.isEmpty()) {
        const QString text = bufferDigest<Sha1State>(m_data, static_cast<std::size_t>(m_length));
        if (text.isNull())
            throw MemoryException(QStringLiteral("DataDegestSHA1::digest : Cache allocation failed!"));
        m_digest = text;
    }
    return QString::fromLatin1(m_digest.toLatin1());
}
