#ifndef BUFFERDIGEST_H
#define BUFFERDIGEST_H

#include "remote/foundation/DigestWorkBuffer.h"
#include "remote/foundation/RAPIException.h"

#include <QString>

#include <cstdint>
#include <cstring>

// Digest text of `length` (> 0) bytes at `data` with the chaining state
// `State` (Md5State or Sha1State). The input is copied chunk by chunk into
// one work buffer; only the last chunk can end in a partial block. Returns a
// null text when the work buffer cannot be allocated.
template <typename State> QString bufferDigest(const char *data, std::size_t length)
{
    State state;
    std::uint64_t bitCount = 0;
    const DigestWorkBuffer work;
    if (work.isNull())
        return QString();
    unsigned char *const buffer = work.data();
    std::size_t offset = 0;
    for (;;) {
        const std::size_t chunk =
            length - offset < DigestWorkBuffer::kSize ? length - offset : DigestWorkBuffer::kSize;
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

// The digest() of DataDigestMD5 and DataDigestSHA1: the digest text of
// `length` bytes at `data`, computed once into `cache` and handed out as a
// copy of its own. Raises MemoryException with `emptyText` when there is no
// input (a negative length is none either; tested before the cache) and with
// `allocationText` when the work buffer cannot be allocated.
template <typename State>
QString cachedBufferDigest(const char *data, int length, QString &cache, const char *emptyText,
                           const char *allocationText)
{
    if (length <= 0)
        throw MemoryException(QString::fromLatin1(emptyText));
    if (cache.isEmpty()) {
        const QString text = bufferDigest<State>(data, static_cast<std::size_t>(length));
        if (text.isNull())
            throw MemoryException(QString::fromLatin1(allocationText));
        cache = text;
    }
    return QString::fromLatin1(cache.toLatin1());
}

#endif
