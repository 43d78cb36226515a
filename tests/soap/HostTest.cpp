// Host: its address list and key, and the sessions it opens on a real
// TavixServer.
#include "remote/soap/Host.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Session.h"

#include "tests/soap/ClientTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

HostAddress address(const char *host, quint16 port)
{
    return HostAddress(QString::fromLatin1(host), port);
}

// --- The address list ----------------------------------------------------------

TEST(HostAddresses, ConstructorListsTheAddressAsTheDefault)
{
    const Host host(address("target", 8080), 7);
    EXPECT_EQ(host.type(), 7);
    EXPECT_EQ(host.count(), 1u);
    EXPECT_EQ(host.address(0).toString(), QStringLiteral("target:8080"));
    EXPECT_EQ(host.defaultAddr().toString(), QStringLiteral("target:8080"));
    EXPECT_TRUE(host.key().isNull());
}

TEST(HostAddresses, AppendRefusesAnEqualAddressButNotOtherLetterCase)
{
    Host host(address("target", 8080), Host::Windows);
    host.appendAddr(address("target", 8081));
    expectExactThrow<DuplicatedException>(
        [&] { host.appendAddr(address("target", 8080)); }, 3,
        QStringLiteral(
            "DuplicatedException : Host::appendAddr : Host address target:8080 is duplicated!"));
    host.appendAddr(address("Target", 8080));
    EXPECT_EQ(host.count(), 3u);
    EXPECT_TRUE(host.contains(address("Target", 8080)));
    EXPECT_FALSE(host.contains(address("TARGET", 8080)));
    EXPECT_EQ(host.address(2).toString(), QStringLiteral("Target:8080"));
}

TEST(HostAddresses, IndexesOutOfRangeAreRefusedNamingBothNumbers)
{
    Host host(address("target", 8080), Host::Windows);
    host.appendAddr(address("other", 1));
    expectExactThrow<ViolentException>(
        [&] { host.address(2); }, 9,
        QStringLiteral(
            "ViolentException : Host::address : The index 2 is out of the valid range 2!"));
    expectExactThrow<ViolentException>(
        [&] { host.removeAddr(4294967295u); }, 9,
        QStringLiteral("ViolentException : Host::removeAddr : The index 4294967295 is out of the "
                       "valid range 2!"));
    EXPECT_EQ(host.count(), 2u);
}

TEST(HostAddresses, TheDefaultCannotBeRemoved)
{
    Host host(address("target", 8080), Host::Windows);
    host.appendAddr(address("other", 1));
    expectExactThrow<ViolentException>(
        [&] { host.removeAddr(0); }, 9,
        QStringLiteral(
            "ViolentException : Host::removeAddr : Can't remove the default address target:8080!"));
    EXPECT_EQ(host.count(), 2u);
}

TEST(HostAddresses, RemovalKeepsTheOrderAndTheDefaultItsAddress)
{
    Host host(address("a", 1), Host::Windows);
    host.appendAddr(address("b", 2));
    host.appendAddr(address("c", 3));
    host.appendAddr(address("d", 4));
    EXPECT_EQ(host.setDefaultAddr(address("c", 3)), 2);
    host.removeAddr(3);
    host.removeAddr(0);
    ASSERT_EQ(host.count(), 2u);
    EXPECT_EQ(host.address(0).toString(), QStringLiteral("b:2"));
    EXPECT_EQ(host.address(1).toString(), QStringLiteral("c:3"));
    EXPECT_EQ(host.defaultAddr().toString(), QStringLiteral("c:3"));
}

TEST(HostAddresses, SetDefaultAppendsAnAddressThatIsNotListed)
{
    Host host(address("a", 1), Host::Windows);
    host.appendAddr(address("b", 2));
    EXPECT_EQ(host.setDefaultAddr(address("z", 9)), 2);
    EXPECT_EQ(host.count(), 3u);
    EXPECT_EQ(host.defaultAddr().toString(), QStringLiteral("z:9"));
    EXPECT_EQ(host.setDefaultAddr(address("b", 2)), 1);
    EXPECT_EQ(host.count(), 3u);
    EXPECT_EQ(host.defaultAddr().toString(), QStringLiteral("b:2"));
}

TEST(HostKey, IsKeptInItsLatin1Form)
{
    Host host(address("target", 8080), Host::Windows);
    host.setKey(QStringLiteral("K\u00e9y\u20ac"));
    EXPECT_EQ(host.key(), QStringLiteral("K\u00e9y?"));
}

// --- Sessions ----------------------------------------------------------------

class HostSessions : public PeersFixture, public ::testing::WithParamInterface<int>
{};

// Named by a name, the session is opened on the dotted address.
TEST_P(HostSessions, WindowsAndLinuxHostsLogInOnTheDottedAddress)
{
    Host host(address("localhost", m_peers.scanPort()), GetParam());
    host.setKey(m_peers.key());
    auto session = host.createSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->address().toString(), localAddress(m_peers.sessionPort()));
    EXPECT_EQ(session->cookie().domain(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(session->key(), m_peers.key());
    EXPECT_TRUE(session->lock());
}

INSTANTIATE_TEST_SUITE_P(Types, HostSessions, ::testing::Values(0, 1));

using HostLifetime = PeersFixture;

TEST_F(HostLifetime, SessionOutlivesItsHost)
{
    std::unique_ptr<Session> session;
    {
        Host host(address("127.0.0.1", m_peers.scanPort()), Host::Linux);
        host.setKey(m_peers.key());
        session = host.createSession();
    }
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->lock());
}

TEST(HostRefusals, HostWithoutSessionsContactsNothing)
{
    Host host(address("host.invalid", 1), Host::NoSession);
    EXPECT_FALSE(host.createSession());
}

class UnknownHostType : public ::testing::TestWithParam<int>
{};

TEST_P(UnknownHostType, IsRefused)
{
    RefusingPort refusing;
    Host host(address("127.0.0.1", refusing.port()), GetParam());
    expectExactThrow<RemoteHostException>(
        [&] { host.createSession(); }, 8,
        QStringLiteral("RemoteHostException : Host::createSession : Unknown host type!"));
}

INSTANTIATE_TEST_SUITE_P(Types, UnknownHostType, ::testing::Values(-1, 3, 5));

// Nothing is contacted without a key: the port refuses connections, which
// would give another failure.
TEST(HostRefusals, EmptyKeyIsRefusedAfterTheAddressResolves)
{
    RefusingPort refusing;
    for (const QString &key : {QString(), QStringLiteral("")}) {
        Host host(address("localhost", refusing.port()), Host::Linux);
        if (!key.isNull())
            host.setKey(key);
        expectExactThrow<MemoryException>(
            [&] { host.createSession(); }, 4,
            QStringLiteral("MemoryException : Host::createSession : The key is empty!"));
    }
}

TEST(HostRefusals, UnresolvableNameFailsBeforeTheKeyIsLookedAt)
{
    Host host(address("host.invalid", 2080), Host::Windows);
    try {
        host.createSession();
        ADD_FAILURE() << "no exception";
    } catch (const RAPIException &e) {
        EXPECT_EQ(thrownClass(std::current_exception()), "RAPIException");
        EXPECT_EQ(e.code(), 1);
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("\\ARAPIException : HostAddress::ipv4Address : Failed to "
                                       "parse hostname host\\.invalid, WinSock error number is "
                                       "-?[1-9][0-9]*!\\z"))
                        .match(e.message())
                        .hasMatch())
            << e.message().toStdString();
    }
}

} // namespace
