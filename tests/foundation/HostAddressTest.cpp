#include "remote/foundation/HostAddress.h"
#include "platform/socket/SocketLibrary.h"
#include "remote/foundation/RAPIException.h"

#include "tests/foundation/ExpectRAPIThrow.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <ostream>
#include <string>

namespace {

QString parseFailure(const QString &host, int error)
{
    return "RAPIException : HostAddress::ipv4Address : Failed to parse hostname " + host +
           ", WinSock error number is " + QString::number(error) + "!";
}

struct TextForm
{
    const char *name;
    const char *host; // nullptr: default-constructed
    quint16 port;
    const char *text;
};

void PrintTo(const TextForm &c, std::ostream *os)
{
    *os << c.text;
}

class HostAddressText : public ::testing::TestWithParam<TextForm>
{};

TEST_P(HostAddressText, IsHostColonPort)
{
    const TextForm &c = GetParam();
    const HostAddress a = c.host ? HostAddress(QString::fromLatin1(c.host), c.port) : HostAddress();
    EXPECT_EQ(a.toString(), QString::fromLatin1(c.text));
    EXPECT_EQ(a.port(), c.port);
    EXPECT_EQ(a.host().isNull(), c.host == nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostAddressText,
    ::testing::Values(TextForm {"Default", nullptr, 0, ":0"},
                      TextForm {"Name", "target", 8080, "target:8080"},
                      TextForm {"DottedHighestPort", "10.0.0.7", 65535, "10.0.0.7:65535"},
                      TextForm {"EmptyHost", "", 0, ":0"}),
    [](const ::testing::TestParamInfo<TextForm> &info) { return std::string(info.param.name); });

TEST(HostAddress, EqualityComparesTextWithoutResolving)
{
    EXPECT_TRUE(HostAddress() == HostAddress());
    EXPECT_TRUE(HostAddress("target", 80) == HostAddress("target", 80));
    EXPECT_FALSE(HostAddress("Target", 80) == HostAddress("target", 80));
    EXPECT_FALSE(HostAddress("localhost", 80) == HostAddress("127.0.0.1", 80));
    EXPECT_FALSE(HostAddress("target", 80) == HostAddress("target", 81));
}

TEST(HostAddress, KeepsOnlyLatin1)
{
    const HostAddress a(QString::fromUtf8("h\u20acst"), 1);
    EXPECT_EQ(a.host(), QStringLiteral("h?st"));
}

TEST(HostAddress, CopiesTakeTheirOwnLibraryReference)
{
    const int before = SocketLibrary::references();
    {
        HostAddress first("target", 1);
        EXPECT_EQ(SocketLibrary::references(), before + 1);
        {
            HostAddress copy(first);
            HostAddress assigned;
            assigned = first;
            EXPECT_EQ(SocketLibrary::references(), before + 3);
            EXPECT_TRUE(copy == first);
            EXPECT_TRUE(assigned == first);
        }
        EXPECT_EQ(SocketLibrary::references(), before + 1);
        EXPECT_EQ(first.toString(), QStringLiteral("target:1"));
    }
    EXPECT_EQ(SocketLibrary::references(), before);
}

class HostAddressLoopback : public ::testing::TestWithParam<const char *>
{};

// The name and the reverse entry of 127.0.0.1 both come from /etc/hosts;
// dotted text is read in every form the classic parser takes.
TEST_P(HostAddressLoopback, Resolves)
{
    EXPECT_EQ(HostAddress(QString::fromLatin1(GetParam()), 0).ipv4Address(), 0x7F000001u)
        << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Forms, HostAddressLoopback,
                         ::testing::Values("localhost", "127.0.0.1", "127.0.1", "127.1",
                                           "2130706433", "0177.0.0.1", "0x7f.0.0.1", "0x7F000001"));

struct Unresolvable
{
    const char *name;
    const char *host; // nullptr: default-constructed
};

void PrintTo(const Unresolvable &c, std::ostream *os)
{
    *os << (c.host ? c.host : "(null)");
}

class HostAddressUnresolvable : public ::testing::TestWithParam<Unresolvable>
{};

// Text that does not start with a letter must be a dotted address.
TEST_P(HostAddressUnresolvable, FailsWithTheNotDottedCode)
{
    const char *host = GetParam().host;
    const HostAddress a = host ? HostAddress(QString::fromLatin1(host), 1) : HostAddress();
    expectRAPIThrow<RAPIException>([&] { a.ipv4Address(); }, 1,
                                   parseFailure(QString::fromLatin1(host), EAI_NONAME));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostAddressUnresolvable,
                         ::testing::Values(Unresolvable {"NameStartingWithADigit", "1und1.example"},
                                           Unresolvable {"OctetTooLarge", "127.0.0.256"},
                                           Unresolvable {"Empty", ""},
                                           Unresolvable {"Null", nullptr}),
                         [](const ::testing::TestParamInfo<Unresolvable> &info) {
                             return std::string(info.param.name);
                         });

TEST(HostAddress, UnknownNameFailsWithTheResolverCode)
{
    const char *name = "no-such-host.invalid";
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int expected = ::getaddrinfo(name, nullptr, &hints, &res);
    if (res)
        ::freeaddrinfo(res);
    ASSERT_NE(expected, 0);
    expectRAPIThrow<RAPIException>([&] { HostAddress(name, 80).ipv4Address(); }, 1,
                                   parseFailure(QString::fromLatin1(name), expected));
}

} // namespace
