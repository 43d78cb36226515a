#include "remote/foundation/DataDigestSHA1.h"

#include "remote/foundation/BufferDigest.h"
#include "remote/foundation/Sha1State.h"

DataDigestSHA1::DataDigestSHA1()
    : m_data(nullptr)
    , m_length(0)
{}

DataDigestSHA1::DataDigestSHA1(const char *data, int length)
    : m_data(data)
    , m_length(length)
{}

DataDigestSHA1::~DataDigestSHA1() = default;

void DataDigestSHA1::setData(const char *data, int length)
{
    m_data = data;
    m_length = length;
    m_digest = QString();
}

QString DataDigestSHA1::digest()
{
    // Spelling as operators and peers know it; keep it.
    return cachedBufferDigest<Sha1State>(m_data, m_length, m_digest,
                                         "DataDigestSHA1::digest : Data array is empty!",
                                         "DataDegestSHA1::digest : Cache allocation failed!");
}
