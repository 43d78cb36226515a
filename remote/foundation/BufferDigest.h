#ifndef BUFFERDIGEST_H
#define BUFFERDIGEST_H

#include "DigestWorkBuffer.h"

#include <QString>

#include <cstdint>
#include <cstring>

// Digest text of `length` (> 0) bytes at `data` with the chaining state
// `State` (Md5State or Sha1State). The input is copied chunk by chunk into
// one work buffer; only the last chunk can end in a partial block. Returns a
// null text when the work buffer cannot be allocated.
template <typename State>
QString bufferDigest(const char *data, std::size_t length)
{
    State state;
    std::uint64_t bitCount = 0;
    const DigestWorkBuffer work;
    if (work.isNull())
        return QString();
    unsigned char *const buffer = work.data();
    std::size_t offset = 0;
    for (;;) {
        const std::size_t chunk = length - offset < DigestWorkBuffer::size
            ? length - offset
            : DigestWorkBuffer::size;
        std::memcpy(buffer, data + offset, chunk);
        bitCount += std::uint64_t(chunk) * 8;
        const std::size_t whole = chunk / 64;
        state.addBlocks(buffer, whole);
        offset += chunk;
        if (offset == length) {
            state.finish(buffer + whole * 64, chunk - whole * 64, bitCount);
            return state.hexText();
        }
    }
}

#endif
