#include "remote/foundation/Md5State.h"

#include "remote/foundation/DigestPadding.h"

#include <QByteArray>

namespace {

inline std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t loadLe(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The round functions in forms that shorten the dependency chain on b:
// G and I take the parts that do not depend on b first.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_STEP_F(a, b, c, d, x, t, s)                                                            \
    a += MD5_F(b, c, d) + (x) + (t);                                                               \
    a = rotl(a, s) + (b);
#define MD5_STEP_G(a, b, c, d, x, t, s)                                                            \
    a += ((c) & ~(d)) + (x) + (t) + ((b) & (d));                                                   \
    a = rotl(a, s) + (b);
#define MD5_STEP_H(a, b, c, d, x, t, s)                                                            \
    a += ((b) ^ (c) ^ (d)) + (x) + (t);                                                            \
    a = rotl(a, s) + (b);
#define MD5_STEP_I(a, b, c, d, x, t, s)                                                            \
    a += ((c) ^ ((b) | ~(d))) + (x) + (t);                                                         \
    a = rotl(a, s) + (b);

void compress(std::uint32_t state[4], const unsigned char *p, std::size_t blocks)
{
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        const std::uint32_t x0 = loadLe(p), x1 = loadLe(p + 4), x2 = loadLe(p + 8),
                            x3 = loadLe(p + 12), x4 = loadLe(p + 16), x5 = loadLe(p + 20),
                            x6 = loadLe(p + 24), x7 = loadLe(p + 28), x8 = loadLe(p + 32),
                            x9 = loadLe(p + 36), x10 = loadLe(p + 40), x11 = loadLe(p + 44),
                            x12 = loadLe(p + 48), x13 = loadLe(p + 52), x14 = loadLe(p + 56),
                            x15 = loadLe(p + 60);
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_STEP_F(a, b, c, d, x0, 0xd76aa478, 7)
        MD5_STEP_F(d, a, b, c, x1, 0xe8c7b756, 12)
        MD5_STEP_F(c, d, a, b, x2, 0x242070db, 17)
        MD5_STEP_F(b, c, d, a, x3, 0xc1bdceee, 22)
        MD5_STEP_F(a, b, c, d, x4, 0xf57c0faf, 7)
        MD5_STEP_F(d, a, b, c, x5, 0x4787c62a, 12)
        MD5_STEP_F(c, d, a, b, x6, 0xa8304613, 17)
        MD5_STEP_F(b, c, d, a, x7, 0xfd469501, 22)
        MD5_STEP_F(a, b, c, d, x8, 0x698098d8, 7)
        MD5_STEP_F(d, a, b, c, x9, 0x8b44f7af, 12)
        MD5_STEP_F(c, d, a, b, x10, 0xffff5bb1, 17)
        MD5_STEP_F(b, c, d, a, x11, 0x895cd7be, 22)
        MD5_STEP_F(a, b, c, d, x12, 0x6b901122, 7)
        MD5_STEP_F(d, a, b, c, x13, 0xfd987193, 12)
        MD5_STEP_F(c, d, a, b, x14, 0xa679438e, 17)
        MD5_STEP_F(b, c, d, a, x15, 0x49b40821, 22)

        MD5_STEP_G(a, b, c, d, x1, 0xf61e2562, 5)
        MD5_STEP_G(d, a, b, c, x6, 0xc040b340, 9)
        MD5_STEP_G(c, d, a, b, x11, 0x265e5a51, 14)
        MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20)
        MD5_STEP_G(a, b, c, d, x5, 0xd62f105d, 5)
        MD5_STEP_G(d, a, b, c, x10, 0x02441453, 9)
        MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14)
        MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20)
        MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5)
        MD5_STEP_G(d, a, b, c, x14, 0xc33707d6, 9)
        MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14)
        MD5_STEP_G(b, c, d, a, x8, 0x455a14ed, 20)
        MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5)
        MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9)
        MD5_STEP_G(c, d, a, b, x7, 0x676f02d9, 14)
        MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20)

        MD5_STEP_H(a, b, c, d, x5, 0xfffa3942, 4)
        MD5_STEP_H(d, a, b, c, x8, 0x8771f681, 11)
        MD5_STEP_H(c, d, a, b, x11, 0x6d9d6122, 16)
        MD5_STEP_H(b, c, d, a, x14, 0xfde5380c, 23)
        MD5_STEP_H(a, b, c, d, x1, 0xa4beea44, 4)
        MD5_STEP_H(d, a, b, c, x4, 0x4bdecfa9, 11)
        MD5_STEP_H(c, d, a, b, x7, 0xf6bb4b60, 16)
        MD5_STEP_H(b, c, d, a, x10, 0xbebfbc70, 23)
        MD5_STEP_H(a, b, c, d, x13, 0x289b7ec6, 4)
        MD5_STEP_H(d, a, b, c, x0, 0xeaa127fa, 11)
        MD5_STEP_H(c, d, a, b, x3, 0xd4ef3085, 16)
        MD5_STEP_H(b, c, d, a, x6, 0x04881d05, 23)
        MD5_STEP_H(a, b, c, d, x9, 0xd9d4d039, 4)
        MD5_STEP_H(d, a, b, c, x12, 0xe6db99e5, 11)
        MD5_STEP_H(c, d, a, b, x15, 0x1fa27cf8, 16)
        MD5_STEP_H(b, c, d, a, x2, 0xc4ac5665, 23)

        MD5_STEP_I(a, b, c, d, x0, 0xf4292244, 6)
        MD5_STEP_I(d, a, b, c, x7, 0x432aff97, 10)
        MD5_STEP_I(c, d, a, b, x14, 0xab9423a7, 15)
        MD5_STEP_I(b, c, d, a, x5, 0xfc93a039, 21)
        MD5_STEP_I(a, b, c, d, x12, 0x655b59c3, 6)
        MD5_STEP_I(d, a, b, c, x3, 0x8f0ccc92, 10)
        MD5_STEP_I(c, d, a, b, x10, 0xffeff47d, 15)
        MD5_STEP_I(b, c, d, a, x1, 0x85845dd1, 21)
        MD5_STEP_I(a, b, c, d, x8, 0x6fa87e4f, 6)
        MD5_STEP_I(d, a, b, c, x15, 0xfe2ce6e0, 10)
        MD5_STEP_I(c, d, a, b, x6, 0xa3014314, 15)
        MD5_STEP_I(b, c, d, a, x13, 0x4e0811a1, 21)
        MD5_STEP_I(a, b, c, d, x4, 0xf7537e82, 6)
        MD5_STEP_I(d, a, b, c, x11, 0xbd3af235, 10)
        MD5_STEP_I(c, d, a, b, x2, 0x2ad7d2bb, 15)
        MD5_STEP_I(b, c, d, a, x9, 0xeb86d391, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

} // namespace

Md5State::Md5State()
    : m_words {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{}

void Md5State::addBlocks(const unsigned char *data, std::size_t blocks)
{
    compress(m_words, data, blocks);
}

void Md5State::finish(const unsigned char *tail, std::size_t tailLength, std::uint64_t bitCount)
{
    const DigestPadding last(tail, tailLength, bitCount, DigestPadding::LeastSignificantFirst);
    compress(m_words, last.data(), last.blocks());
}

QString Md5State::hexText() const
{
    char bytes[16];
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[4 * w + i] = static_cast<char>(m_words[w] >> (8 * i));
    return QString::fromLatin1(QByteArray(bytes, sizeof bytes).toHex().toUpper());
}
