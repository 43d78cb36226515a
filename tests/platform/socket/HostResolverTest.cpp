#include "platform/socket/HostResolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <ostream>
#include <string>

namespace {

struct Lookup
{
    const char *name;
    const char *text;
    bool byName;
    int error;
    std::uint32_t address;
};

void PrintTo(const Lookup &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class HostResolverLookup : public ::testing::TestWithParam<Lookup>
{};

TEST_P(HostResolverLookup, ResolvesOrGivesTheResolverCode)
{
    const Lookup &c = GetParam();
    std::uint32_t address = 0xDEADBEEF;
    const std::error_code error = c.byName ? HostResolver::byName(c.text, address)
                                           : HostResolver::byDottedText(c.text, address);
    EXPECT_EQ(error.value(), c.error) << c.text;
    if (c.error != 0) {
        EXPECT_EQ(error.category(), HostResolver::category()) << c.text;
    }
    if (c.error == 0)
        EXPECT_EQ(address, c.address) << c.text;
    else
        EXPECT_EQ(address, 0xDEADBEEFu) << "untouched on failure";
}

// localhost and the reverse entry of 127.0.0.1 come from /etc/hosts. Dotted
// text takes every form of the classic parser: fewer parts (the last one
// fills the remaining bytes), octal with a leading 0, hexadecimal with 0x.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostResolverLookup,
    ::testing::Values(Lookup {"Localhost", "localhost", true, 0, 0x7F000001u},
                      Lookup {"LoopbackDotted", "127.0.0.1", false, 0, 0x7F000001u},
                      Lookup {"ThreeParts", "127.0.1", false, 0, 0x7F000001u},
                      Lookup {"TwoParts", "127.1", false, 0, 0x7F000001u},
                      Lookup {"OneNumber", "2130706433", false, 0, 0x7F000001u},
                      Lookup {"OctalPart", "0177.0.0.1", false, 0, 0x7F000001u},
                      Lookup {"HexadecimalParts", "0x7f.0.0.0x1", false, 0, 0x7F000001u},
                      Lookup {"HexadecimalNumber", "0X7F000001", false, 0, 0x7F000001u},
                      Lookup {"DigitFirstName", "1abc", false, EAI_NONAME, 0},
                      Lookup {"Empty", "", false, EAI_NONAME, 0},
                      Lookup {"OctetTooLarge", "256.0.0.1", false, EAI_NONAME, 0},
                      Lookup {"LastPartTooLarge", "127.16777216", false, EAI_NONAME, 0},
                      Lookup {"NumberTooLarge", "4294967296", false, EAI_NONAME, 0},
                      Lookup {"NotOctal", "0189.0.0.1", false, EAI_NONAME, 0},
                      Lookup {"FiveParts", "127.0.0.0.1", false, EAI_NONAME, 0},
                      Lookup {"EmptyPart", "127..0.1", false, EAI_NONAME, 0}),
    [](const ::testing::TestParamInfo<Lookup> &info) { return std::string(info.param.name); });

TEST(HostResolver, UnknownNameGivesTheResolversOwnCode)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int expected = ::getaddrinfo("no-such-host.invalid", nullptr, &hints, &res);
    if (res)
        ::freeaddrinfo(res);
    ASSERT_NE(expected, 0) << "the name must not resolve on this machine";
    std::uint32_t address = 0;
    const std::error_code error = HostResolver::byName("no-such-host.invalid", address);
    EXPECT_EQ(error, HostResolver::error(expected));
    EXPECT_EQ(error.message(), ::gai_strerror(expected));
}

TEST(HostResolver, DottedTextMatchesInetNtop)
{
    for (std::uint32_t address : {0x7F000001u, 0u, 0xFFFFFFFFu, 0xC0A80A01u, 0x0A000102u}) {
        in_addr in {htonl(address)};
        char expected[INET_ADDRSTRLEN];
        ASSERT_TRUE(::inet_ntop(AF_INET, &in, expected, sizeof expected));
        EXPECT_EQ(HostResolver::dotted(address), expected);
    }
}

} // namespace
