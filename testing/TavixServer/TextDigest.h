#ifndef TEXTDIGEST_H
#define TEXTDIGEST_H

#include <QString>

// The digests of the handshake and the cookie chain, over the 8-bit form of a
// text, as 40 upper-case hexadecimal characters, and fresh random nonces.
class TextDigest
{
public:
    // H(text): the SHA-1 digest of the Latin-1 bytes (MemoryException when empty).
    static QString sha1(const QString &text);
    // The file checksum: H(MD5 text of the file + key).
    static QString fileChecksum(const QString &path, const QString &key);
    // `length` upper-case hexadecimal characters from the system's random source.
    static QString randomHex(int length);
};

#endif
