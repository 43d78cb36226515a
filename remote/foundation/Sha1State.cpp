#include "remote/foundation/Sha1State.h"

#include "remote/foundation/DigestPadding.h"

#include <QByteArray>

namespace {

inline std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t loadBe(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Message schedule word t (t >= 16) kept in a ring of 16, with the one-bit
// rotation of the revised standard.
#define SHA1_W(t)                                                                                  \
    (w[(t)&15] = rotl(w[((t)-3) & 15] ^ w[((t)-8) & 15] ^ w[((t)-14) & 15] ^ w[(t)&15], 1))

#define SHA1_ROUND(a, b, c, d, e, f, k, wt)                                                        \
    e += rotl(a, 5) + (f) + (k) + (wt);                                                            \
    b = rotl(b, 30);

#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Five rounds rotate the roles of the variables back to where they started.
#define SHA1_FIVE(F, K, t, W)                                                                      \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), K, W(t))                                                 \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), K, W((t) + 1))                                           \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), K, W((t) + 2))                                           \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), K, W((t) + 3))                                           \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), K, W((t) + 4))

#define SHA1_W0(t) w[t]

void compress(std::uint32_t state[5], const unsigned char *p, std::size_t blocks)
{
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    std::uint32_t w[16];
    for (; blocks > 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe(p + 4 * i);
        const std::uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

        SHA1_FIVE(SHA1_F1, 0x5a827999u, 0, SHA1_W0)
        SHA1_FIVE(SHA1_F1, 0x5a827999u, 5, SHA1_W0)
        SHA1_FIVE(SHA1_F1, 0x5a827999u, 10, SHA1_W0)
        SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5a827999u, w[15])
        SHA1_ROUND(e, a, b, c, d, SHA1_F1(a, b, c), 0x5a827999u, SHA1_W(16))
        SHA1_ROUND(d, e, a, b, c, SHA1_F1(e, a, b), 0x5a827999u, SHA1_W(17))
        SHA1_ROUND(c, d, e, a, b, SHA1_F1(d, e, a), 0x5a827999u, SHA1_W(18))
        SHA1_ROUND(b, c, d, e, a, SHA1_F1(c, d, e), 0x5a827999u, SHA1_W(19))

        SHA1_FIVE(SHA1_F2, 0x6ed9eba1u, 20, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1u, 25, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1u, 30, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1u, 35, SHA1_W)

        SHA1_FIVE(SHA1_F3, 0x8f1bbcdcu, 40, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdcu, 45, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdcu, 50, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdcu, 55, SHA1_W)

        SHA1_FIVE(SHA1_F2, 0xca62c1d6u, 60, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6u, 65, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6u, 70, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6u, 75, SHA1_W)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
        e += ee;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

#undef SHA1_W
#undef SHA1_W0
#undef SHA1_ROUND
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_FIVE

} // namespace

Sha1State::Sha1State()
    : m_words {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}
{}

void Sha1State::addBlocks(const unsigned char *data, std::size_t blocks)
{
    compress(m_words, data, blocks);
}

void Sha1State::finish(const unsigned char *tail, std::size_t tailLength, std::uint64_t bitCount)
{
    const DigestPadding last(tail, tailLength, bitCount, DigestPadding::MostSignificantFirst);
    compress(m_words, last.data(), last.blocks());
}

QString Sha1State::hexText() const
{
    char bytes[20];
    for (int w = 0; w < 5; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[4 * w + i] = static_cast<char>(m_words[w] >> (24 - 8 * i));
    return QString::fromLatin1(QByteArray(bytes, sizeof bytes).toHex().toUpper());
}
