#ifndef HOSTRESOLVER_H
#define HOSTRESOLVER_H

#include <cstdint>
#include <string>

// IPv4 host look-up. Results are in host byte order (127.0.0.1 is
// 0x7F000001); failures give the resolver's own error code (an EAI_* value),
// success gives 0.
class HostResolver
{
public:
    // Forward look-up of a host name (IPv4 entries only); the first address wins.
    static int byName(const char *name, std::uint32_t &address);

    // Dotted IPv4 text in any form the classic parser (inet_aton) takes,
    // accepted only when a reverse look-up finds a name for it. Text that is
    // not such an address fails with EAI_NONAME.
    static int byDottedText(const char *text, std::uint32_t &address);

    // "a.b.c.d" for an address in host byte order.
    static std::string dotted(std::uint32_t address);

    HostResolver() = delete;
};

#endif
