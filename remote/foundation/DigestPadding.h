#ifndef DIGESTPADDING_H
#define DIGESTPADDING_H

#include <cstddef>
#include <cstdint>

// The one or two final 64-byte blocks of MD5 and SHA-1: the last 0..63 bytes
// of the input, 0x80, zeros, and the bit count in the last eight bytes. The
// two digests differ only in the byte order of that count.
class DigestPadding
{
public:
    enum CountOrder
    {
        LeastSignificantFirst,
        MostSignificantFirst
    };

    DigestPadding(const unsigned char *tail, std::size_t tailLength, std::uint64_t bitCount,
                  CountOrder order);

    const unsigned char *data() const { return m_bytes; }
    std::size_t blocks() const { return m_blocks; }

private:
    // Room for two final blocks, whatever the caller's buffer holds.
    unsigned char m_bytes[128] = {};
    std::size_t m_blocks;
};

#endif
