#include "platform/socket/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

class ResolverCategory : public std::error_category
{
public:
    const char *name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

} // namespace

const std::error_category &HostResolver::category()
{
    static const ResolverCategory kInstance;
    return kInstance;
}

std::error_code HostResolver::byName(const char *name, std::uint32_t &address)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0)
        return error(rc);
    std::error_code result = error(EAI_NONAME);
    for (const addrinfo *ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            address = ntohl(sin.sin_addr.s_addr);
            result = std::error_code();
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

std::error_code HostResolver::byDottedText(const char *text, std::uint32_t &address)
{
    // The classic parser: "127.1", "0177.0.0.1" and "2130706433" are
    // addresses too, as they are to every other program on the system.
    in_addr parsed;
    if (!text || ::inet_aton(text, &parsed) == 0)
        return error(EAI_NONAME);
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr = parsed;
    char name[NI_MAXHOST];
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, name,
                                 sizeof name, nullptr, 0, NI_NAMEREQD);
    if (rc != 0)
        return error(rc);
    address = ntohl(parsed.s_addr);
    return std::error_code();
}

std::string HostResolver::dotted(std::uint32_t address)
{
    return std::to_string((address >> 24) & 0xFF) + '.' + std::to_string((address >> 16) & 0xFF) +
           '.' + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}
