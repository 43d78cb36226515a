#ifndef MD5STATE_H
#define MD5STATE_H

#include <QString>

#include <cstddef>
#include <cstdint>

// MD5 chaining state (RFC 1321). The digest classes feed it whole 64-byte
// blocks out of their work buffer and finish it with the last partial block.
class Md5State
{
public:
    Md5State();

    // Runs the block function over `blocks` consecutive 64-byte blocks.
    void addBlocks(const unsigned char *data, std::size_t blocks);
    // Pads the last 0..63 bytes with 0x80, zeros and the bit count
    // (least significant byte first) and runs the one or two final blocks.
    void finish(const unsigned char *tail, std::size_t tailLength, std::uint64_t bitCount);
    // The four chaining words, least significant byte first, as 32 upper-case
    // hexadecimal characters.
    QString hexText() const;

private:
    std::uint32_t m_words[4];
};

#endif
