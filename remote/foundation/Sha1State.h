#ifndef SHA1STATE_H
#define SHA1STATE_H

#include <QString>

#include <cstddef>
#include <cstdint>

// SHA-1 chaining state (FIPS 180-1). Fed whole 64-byte blocks by
// DataDigestSHA1 and finished with the last partial block.
class Sha1State
{
public:
    Sha1State();

    // Runs the block function over `blocks` consecutive 64-byte blocks.
    void addBlocks(const unsigned char *data, std::size_t blocks);
    // Pads the last 0..63 bytes with 0x80, zeros and the bit count
    // (most significant byte first) and runs the one or two final blocks.
    void finish(const unsigned char *tail, std::size_t tailLength, std::uint64_t bitCount);
    // The five chaining words, most significant byte first, as 40 upper-case
    // hexadecimal characters.
    QString hexText() const;

private:
    std::uint32_t m_words[5];
};

#endif
