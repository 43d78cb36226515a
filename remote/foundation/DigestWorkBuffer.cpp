#include "remote/foundation/DigestWorkBuffer.h"

#include <new>

DigestWorkBuffer::DigestWorkBuffer() noexcept
{
    try {
        m_data.reset(new (std::nothrow) unsigned char[size]);
    } catch (...) {
        m_data.reset();
    }
}
