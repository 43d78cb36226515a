#ifndef DATADIGESTMD5_H
#define DATADIGESTMD5_H

#include <QString>

// MD5 digest of a byte buffer as 32 upper-case hexadecimal characters.
// The object neither copies nor owns the bytes: the caller keeps them alive
// and unchanged while the object may compute over them. The digest is cached
// until setData.
class DataDigestMD5
{
public:
    DataDigestMD5();
    DataDigestMD5(const char *data, int length);
    ~DataDigestMD5();

    // New input; drops the cached digest.
    void setData(const char *data, int length);
    // Raises MemoryException for empty input or when the work buffer cannot be
    // allocated.
    QString digest();

private:
    const char *m_data;
    int m_length;
    QString m_digest;
};

#endif
