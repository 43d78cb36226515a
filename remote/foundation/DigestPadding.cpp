#include "remote/foundation/DigestPadding.h"

#include <QtGlobal>

#include <cstring>

DigestPadding::DigestPadding(const unsigned char *tail, std::size_t tailLength,
                             std::uint64_t bitCount, CountOrder order)
{
    Q_ASSERT(tailLength < 64);
    if (tailLength > 0)
        std::memcpy(m_bytes, tail, tailLength);
    m_bytes[tailLength] = 0x80;
    const std::size_t length = tailLength > 55 ? 128 : 64;
    for (int i = 0; i < 8; ++i) {
        const std::size_t at = order == LeastSignificantFirst ? length - 8 + i : length - 1 - i;
        m_bytes[at] = static_cast<unsigned char>(bitCount >> (8 * i));
    }
    m_blocks = length / 64;
}
