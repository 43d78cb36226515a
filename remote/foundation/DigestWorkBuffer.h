#ifndef DIGESTWORKBUFFER_H
#define DIGESTWORKBUFFER_H

#include <cstddef>
#include <memory>

// The one heap buffer a digest computation works in: 640 KiB, a whole number
// of 64-byte blocks, so memory stays bounded whatever the input size.
class DigestWorkBuffer
{
public:
    static constexpr std::size_t kSize = 0xA0000;

    // Allocates the buffer; isNull() tells whether that failed (an allocator
    // that throws counts as a failure too).
    DigestWorkBuffer() noexcept;

    bool isNull() const noexcept { return !m_data; }
    unsigned char *data() const noexcept { return m_data.get(); }

private:
    std::unique_ptr<unsigned char[]> m_data;
};

#endif
