#ifndef DATADIGESTSHA1_H
#define DATADIGESTSHA1_H

#include <QString>

// SHA-1 digest of a byte buffer as 40 upper-case hexadecimal characters.
// The object neither copies nor owns the bytes: the caller keeps them alive
// and unchanged while the object may compute over them. The digest is cached
// until setData.
class DataDigestSHA1
{
public:
    DataDigestSHA1();
    DataDigestSHA1(const char *data, int length);
    ~DataDigestSHA1();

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
