// A session opened without a port searches for the server from port 1100
// upward. The server listens a few ports above 1100 with nothing in between,
// so the search passes over ports that refuse before it finds it.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"

#include "tests/soap/ClientTestSupport.h"

#include <QBuffer>
#include <QDataStream>

#include <memory>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 kFirstSearchPort = 1100;
// The server takes the first of these ports that it can bind; a port that a
// closed connection of an earlier suite still holds is passed over. Listeners
// of other suites take ports from 1100 upward, so after a full run the first
// few dozen can all be held for a minute.
constexpr quint16 kFirstServerPort = 1103;
constexpr quint16 kLastServerPort = 1499;

bool answers(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

TavixPeers::Options serverAt(quint16 port)
{
    TavixPeers::Options options;
    options.withMessageServer = false;
    options.serverArguments = QStringList {QStringLiteral("--port"), QString::number(port)};
    return options;
}

std::unique_ptr<Session> searchingLogin(const QString &key)
{
    Host host(HostAddress(QStringLiteral("127.0.0.1"), 0), Host::Windows);
    host.setKey(key);
    return host.createSession();
}

// Starts a server on the first port from `first` to kLastServerPort that it
// can bind; null, with the last failure in `error`, when none.
std::unique_ptr<TavixPeers> serverFrom(quint16 first, QString &error)
{
    for (quint16 port = first; port <= kLastServerPort; ++port) {
        auto server = std::make_unique<TavixPeers>(serverAt(port));
        if (server->start())
            return server;
        error = server->error();
    }
    return nullptr;
}

class PortSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (quint16 port = kFirstSearchPort; port < kFirstServerPort; ++port) {
            if (answers(port))
                GTEST_SKIP() << "port " << port << " of 127.0.0.1 answers; the port search "
                             << "needs the ports below the server free";
        }
        QString error;
        m_peers = serverFrom(kFirstServerPort, error);
        if (!m_peers)
            GTEST_SKIP() << "no server on ports " << kFirstServerPort << " to " << kLastServerPort
                         << ": " << error.toStdString();
        // Ports the server could not bind are held by closed connections,
        // which refuse; anything else that answers would end the search first.
        for (quint16 port = kFirstServerPort; port < m_peers->scanPort(); ++port) {
            if (answers(port))
                GTEST_SKIP() << "port " << port << " of 127.0.0.1 answers below the server";
        }
    }

    std::unique_ptr<TavixPeers> m_peers;
    TavixPeers &peers() { return *m_peers; }
};

TEST_F(PortSearch, FindsTheServerAndItsSessionFileNamesTheSessionPort)
{
    ASSERT_GE(peers().scanPort(), kFirstServerPort);
    auto session = searchingLogin(peers().key());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->address().toString(), localAddress(peers().sessionPort()));
    EXPECT_TRUE(session->lock());

    QBuffer file;
    session->serialize(&file);
    const QByteArray port = QByteArray::number(peers().sessionPort());
    EXPECT_TRUE(file.data().contains(QByteArray(1, char(port.size() + 1)) + port + '\0'))
        << file.data().toHex().constData();
    auto restored = Session::deSerialize(&file);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->address().toString(), localAddress(peers().sessionPort()));
}

// A session file without a usable port searches too.
class PortSearchFromFile : public PortSearch, public ::testing::WithParamInterface<const char *>
{};

TEST_P(PortSearchFromFile, LogsIn)
{
    const QByteArray port(GetParam());
    const QByteArray host("127.0.0.1");
    const QByteArray key = peers().key().toLatin1();
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_3_3);
    stream << qint32(1) << host.constData() << port.constData() << key.constData();
    QBuffer file(&bytes);
    auto restored = Session::deSerialize(&file);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->address().toString(), localAddress(peers().sessionPort()));
    EXPECT_TRUE(restored->lock());
}

INSTANTIATE_TEST_SUITE_P(PortTexts, PortSearchFromFile,
                         ::testing::Values("0", "none", "4294967296"));

// The first server that answers the scan ends the search, even when its
// answer then fails the check; a good server further up is not tried.
TEST_F(PortSearch, EndsAtTheFirstServerThatAnswers)
{
    QString error;
    const auto further = serverFrom(quint16(peers().scanPort() + 1), error);
    if (!further)
        GTEST_SKIP() << "no second server above the first: " << error.toStdString();
    ASSERT_TRUE(peers().misbehave(QStringLiteral("scan-proof"))) << peers().error().toStdString();
    expectExactThrow<RAPIException>(
        [&] { searchingLogin(peers().key()); }, 8,
        QStringLiteral("RemoteHostException : SoapSession::SoapSession : TavixServer on target "
                       "server 127.0.0.1:0 is invalid!"));
    ASSERT_TRUE(peers().behave()) << peers().error().toStdString();
    EXPECT_TRUE(searchingLogin(peers().key()));
}

} // namespace
