#include "remote/foundation/DataDigestMD5.h"

#include "remote/foundation/BufferDigest.h"
#include "remote/foundation/Md5State.h"

DataDigestMD5::DataDigestMD5()
    : m_data(nullptr)
    , m_length(0)
{}

DataDigestMD5::DataDigestMD5(const char *data, int length)
    : m_data(data)
    , m_length(length)
{}

DataDigestMD5::~DataDigestMD5() = default;

void DataDigestMD5::setData(const char *data, int length)
{
    m_data = data;
    m_length = length;
    m_digest = QString();
}

QString DataDigestMD5::digest()
{
    // Spelling as operators and peers know it; keep it.
    return cachedBufferDigest<Md5State>(m_data, m_length, m_digest,
                                        "DataDigestMD5::digest : Data is empty!",
                                        "DataDegestMD5::digest : Cache allocation failed!");
}
