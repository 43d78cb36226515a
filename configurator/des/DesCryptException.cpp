#include "configurator/des/DesCryptException.h"

#include <cstring>

DesCryptException::DesCryptException(const char *message)
{
    const size_t length = message ? std::strlen(message) : 0;
    const size_t kept = length < sizeof m_message ? length : sizeof m_message - 1;
    if (kept > 0)
        std::memcpy(m_message, message, kept);
    m_message[kept] = '\0';
}

const char *DesCryptException::what() const noexcept
{
    return m_message;
}
