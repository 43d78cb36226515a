// The handshake of a session against a real TavixServer: discovery at a known
// port, the server's proofs, the session endpoint its scan answer names, the
// login, and every way a server can fail it.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"
#include "remote/soap/SoapSession.h"

#include "tests/soap/ClientTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

std::unique_ptr<Session> loginTo(quint16 port, const QString &key)
{
    Host host(HostAddress(QStringLiteral("127.0.0.1"), port), Host::Windows);
    host.setKey(key);
    return host.createSession();
}

// What the runtime reports for a refused connection: the system's text.
QString refusedText()
{
    return QString::fromLocal8Bit(std::strerror(ECONNREFUSED)).left(20);
}

using Handshake = PeersFixture;

TEST_F(Handshake, LogsInAtTheSessionEndpointNamedInTheScanAnswer)
{
    ASSERT_NE(m_peers.scanPort(), m_peers.sessionPort());
    auto session = login();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->address().toString(), localAddress(m_peers.sessionPort()));
    const Cookie cookie = session->cookie();
    EXPECT_EQ(cookie.name(), QStringLiteral("Session_ID"));
    EXPECT_EQ(cookie.domain(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cookie.path(), QStringLiteral("/"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\A[0-9A-F]{32}\\z")).match(cookie.value()).hasMatch())
        << cookie.value().toStdString();
    EXPECT_NE(cookie.value(), Session::placeholder());
    EXPECT_EQ(session->ip(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(session->key(), m_peers.key());
    EXPECT_TRUE(session->lock());
}

TEST(SessionPlaceholder, IsTheMd5TextOfInvalid)
{
    EXPECT_EQ(Session::placeholder(),
              QString::fromLatin1(
                  QCryptographicHash::hash("Invalid", QCryptographicHash::Md5).toHex().toUpper()));
}

TEST(SessionNonce, UuidTextsDiffer)
{
    const QString first = SoapSession::newUuidString();
    EXPECT_EQ(first.size(), 36);
    EXPECT_NE(first, SoapSession::newUuidString());
}

// The scan goes to a peer that answers nothing but a canned scan answer; the
// pre-login and login then go wherever its serverID points.
struct EndpointCase
{
    const char *name;
    std::function<QString(quint16 sessionPort)> portText;
    bool reachesServer; // else the number reads as port 0
};

void PrintTo(const EndpointCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionEndpoint : public PeersFixture, public ::testing::WithParamInterface<EndpointCase>
{};

TEST_P(SessionEndpoint, IsTheNumberAfterTheScanProof)
{
    const EndpointCase &c = GetParam();
    CannedHttpPeer scanOnly;
    scanOnly.setResponse(
        scanAnswer(m_peers.handshakeText(), m_peers.key(), c.portText(m_peers.sessionPort())));
    std::unique_ptr<Session> session;
    if (c.reachesServer) {
        session = loginTo(scanOnly.port(), m_peers.key());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->address().toString(), localAddress(m_peers.sessionPort()));
        EXPECT_TRUE(session->lock());
    } else {
        expectExactThrow<RAPIException>(
            [&] { loginTo(scanOnly.port(), m_peers.key()); }, 5,
            QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. Error number "
                           "is 28 with 127.0.0.1:0!") +
                refusedText());
    }
    // The scan carried clientID = H(handshake text + key), and only the scan
    // went to this peer.
    const QList<QByteArray> requests = scanOnly.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].contains("<clientID>" +
                                     sha1Text(m_peers.handshakeText() + m_peers.key()).toLatin1() +
                                     "</clientID>"))
        << requests[0].constData();
}

INSTANTIATE_TEST_SUITE_P(
    ScanAnswers, SessionEndpoint,
    ::testing::Values(
        EndpointCase {"Decimal", [](quint16 p) { return QString::number(p); }, true},
        EndpointCase {"WithBlanks", [](quint16 p) { return QStringLiteral(" %1 ").arg(p); }, true},
        EndpointCase {"CutTo16Bits", [](quint16 p) { return QString::number(p + 65536); }, true},
        EndpointCase {"NegativeCutTo16Bits",
                      [](quint16 p) { return QString::number(int(p) - 65536); }, true},
        EndpointCase {"Missing", [](quint16) { return QString(); }, false},
        EndpointCase {"NotANumber", [](quint16 p) { return QString::number(p) + QLatin1Char('x'); },
                      false},
        EndpointCase {"Beyond32Bits",
                      [](quint16 p) { return QString::number((qint64(1) << 32) + p); }, false}),
    [](const ::testing::TestParamInfo<EndpointCase> &info) {
        return std::string(info.param.name);
    });

// A server that fails the handshake: the constructor leaves a plain
// RAPIException with the failure's code and message.
struct RefusalCase
{
    const char *name;
    const char *misbehaviour;
    int code;
    const char *message; // %1: the port the failing call went to
    bool atScanPort;     // else at the session port
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandshakeRefusal : public PeersFixture, public ::testing::WithParamInterface<RefusalCase>
{};

TEST_P(HandshakeRefusal, LeavesAPlainRAPIException)
{
    const RefusalCase &c = GetParam();
    ASSERT_TRUE(m_peers.misbehave(QString::fromLatin1(c.misbehaviour)))
        << m_peers.error().toStdString();
    expectExactThrow<RAPIException>([&] { loginTo(m_peers.scanPort(), m_peers.key()); }, c.code,
                                    QString::fromLatin1(c.message).arg(
                                        c.atScanPort ? m_peers.scanPort() : m_peers.sessionPort()));
    // The server is fine again once it behaves: nothing of the failed login stays.
    ASSERT_TRUE(m_peers.behave()) << m_peers.error().toStdString();
    EXPECT_TRUE(login());
}

const char kIllegalServer[] = "RemoteHostException : SoapSession::SoapSession : Illegal remote "
                              "server http://127.0.0.1:%1!";

INSTANTIATE_TEST_SUITE_P(
    Misbehaviours, HandshakeRefusal,
    ::testing::Values(
        RefusalCase {"WrongScanProof", "scan-proof", 8,
                     "RemoteHostException : SoapSession::SoapSession : TavixServer on target "
                     "server 127.0.0.1:%1 is invalid!",
                     true},
        RefusalCase {"WrongPreLoginProof", "pre-login-proof", 8, kIllegalServer, false},
        RefusalCase {"WrongLoginCookieProof", "cookie-proof", 8, kIllegalServer, false},
        RefusalCase {"LoginAnswerWithoutCookie", "no-cookie", 8, kIllegalServer, false},
        RefusalCase {"LoginCookieForAnotherDomain", "cookie-domain localhost", 8, kIllegalServer,
                     false},
        RefusalCase {"ScanFault", "fault scan TavixServer::scan : Not now <busy> & tired!", 8,
                     "RemoteHostException : From 127.0.0.1:%1 : TavixServer::scan : Not now "
                     "<busy> & tired!",
                     true},
        RefusalCase {"PreLoginFault", "fault session-preNew TavixServer::session-preNew : No!", 8,
                     "RemoteHostException : From 127.0.0.1:%1 : TavixServer::session-preNew : No!",
                     false},
        RefusalCase {"LoginFault", "fault session-new TavixServer::session-new : No!", 8,
                     "RemoteHostException : From 127.0.0.1:%1 : TavixServer::session-new : No!",
                     false},
        RefusalCase {"ScanFaultWithoutDetail", "fault scan", 5,
                     "SoapException : SoapSession::remoteCatch : Failed to catch remote "
                     "exception. gSoap error number is 2 with 127.0.0.1:%1!",
                     true}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST_F(Handshake, ClientWithAnotherKeyFindsTheServerInvalid)
{
    expectExactThrow<RAPIException>(
        [&] { loginTo(m_peers.scanPort(), m_peers.key() + QLatin1Char('0')); }, 8,
        QStringLiteral("RemoteHostException : SoapSession::SoapSession : TavixServer on target "
                       "server %1 is invalid!")
            .arg(localAddress(m_peers.scanPort())));
}

class OtherHandshakeText : public PeersFixture
{
protected:
    OtherHandshakeText()
        : PeersFixture(peersWith([](TavixPeers::Options &o) {
            o.handshakeText = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        }))
    {}
};

TEST_F(OtherHandshakeText, ServerIsRefusedAsInvalid)
{
    expectExactThrow<RAPIException>(
        [&] { loginTo(m_peers.scanPort(), m_peers.key()); }, 8,
        QStringLiteral("RemoteHostException : SoapSession::SoapSession : TavixServer on target "
                       "server %1 is invalid!")
            .arg(localAddress(m_peers.scanPort())));
}

TEST(HandshakeTransport, RefusedScanIsASoapExceptionWithTheStatus)
{
    RefusingPort refusing;
    expectExactThrow<RAPIException>(
        [&] { loginTo(refusing.port(), QStringLiteral("key")); }, 5,
        QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. Error number is "
                       "28 with %1!")
                .arg(localAddress(refusing.port())) +
            refusedText());
}

} // namespace
