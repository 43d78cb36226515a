#include "remote/foundation/DigestWorkBuffer.h"

#include <new>

DigestWorkBuffer::DigestWorkBuffer() noexcept
{
    try {
        m_data.reset(new (std::nothrow) unsigned char[kSize]);
    } catch (...) {
        m_data.reset();
    }
}
