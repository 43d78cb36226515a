#ifndef HOSTRESOLVER_H
#define HOSTRESOLVER_H

#include <cstdint>
#include <string>
#include <system_error>

// IPv4 host look-up. Results are in host byte order (127.0.0.1 is
// 0x7F000001). Errors follow the convention of platform/
// (platform/README.md): a failed look-up is the resolver's own code (an
// EAI_* value) in category(); the address is left alone.
class HostResolver
{
public:
    // Forward look-up of a host name (IPv4 entries only); the first address wins.
    static std::error_code byName(const char *name, std::uint32_t &address);

    // Dotted IPv4 text in any form the classic parser (inet_aton) takes,
    // accepted only when a reverse look-up finds a name for it. Text that is
    // not such an address fails with EAI_NONAME.
    static std::error_code byDottedText(const char *text, std::uint32_t &address);

    // The resolver's codes; messages are gai_strerror's.
    static const std::error_category &category();
    static std::error_code error(int eaiCode) { return std::error_code(eaiCode, category()); }

    // "a.b.c.d" for an address in host byte order.
    static std::string dotted(std::uint32_t address);

    HostResolver() = delete;
};

#endif
