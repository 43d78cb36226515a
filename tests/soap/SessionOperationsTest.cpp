// The nine operations of a logged-in session against a real TavixServer: what
// each does there, how each refuses a server whose proof is wrong, how a fault
// raised on the target and a transport failure arrive, and which failed calls
// renew the token.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/ClientContext.h"
#include "remote/soap/File.h"
#include "remote/soap/Session.h"
#include "remote/soap/SoapSession.h"

#include "tests/soap/ClientTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace {

class LoggedIn : public PeersFixture
{
protected:
    void SetUp() override
    {
        PeersFixture::SetUp();
        m_session = login();
        ASSERT_TRUE(m_session);
    }

    QString endpoint() const
    {
        return QStringLiteral("http://") + localAddress(m_peers.sessionPort());
    }

    std::unique_ptr<Session> m_session;
};

// --- What each operation does on the server ---------------------------------

using SessionOperations = LoggedIn;

TEST_F(SessionOperations, LockIsHeldByOneSessionUntilUnlocked)
{
    auto other = login();
    ASSERT_TRUE(other);
    EXPECT_TRUE(m_session->lock());
    EXPECT_FALSE(other->lock());
    m_session->unlock();
    EXPECT_TRUE(other->lock());
}

TEST_F(SessionOperations, CloseEndsTheSessionAndPutsThePlaceholderBack)
{
    const Cookie before = m_session->cookie();
    m_session->close();
    const Cookie after = m_session->cookie();
    EXPECT_EQ(after.value(), Session::placeholder());
    EXPECT_EQ(after.domain(), before.domain());
    EXPECT_EQ(after.path(), before.path());
    EXPECT_EQ(after.expires(), before.expires());
    // Later calls carry the placeholder, which the server does not know.
    expectExactThrow<RemoteHostException>(
        [&] { m_session->lock(); }, 8,
        QStringLiteral("RemoteHostException : From %1 : RAPIException : TavixServer::session-lock "
                       ": Unknown session!")
            .arg(localAddress(m_peers.sessionPort())));
}

TEST_F(SessionOperations, RebootHostEndsEverySession)
{
    auto other = login();
    ASSERT_TRUE(other);
    m_session->rebootHost();
    EXPECT_EQ(m_session->cookie().value(), Session::placeholder());
    expectExactThrow<RemoteHostException>(
        [&] { other->unlock(); }, 8,
        QStringLiteral("RemoteHostException : From %1 : RAPIException : "
                       "TavixServer::session-unlock : Unknown session!")
            .arg(localAddress(m_peers.sessionPort())));
    EXPECT_TRUE(login());
}

TEST_F(SessionOperations, StopServerEndsTheServer)
{
    m_session->stopServer();
    EXPECT_EQ(m_session->cookie().value(), Session::placeholder());
    EXPECT_TRUE(m_peers.server().waitForExit(30000));
}

TEST_F(SessionOperations, HostMessagesAreEnabledAndDisabled)
{
    // With messages enabled the server tries to deliver to the number it was
    // given, which the message server does not know.
    m_session->enableHostMsg(4711);
    EXPECT_TRUE(m_peers.sendSessionMessage(QStringLiteral("hello"))
                    .startsWith(QLatin1String("session-message failed")));
    m_session->disableHostMsg();
    EXPECT_EQ(m_peers.sendSessionMessage(QStringLiteral("hello")),
              QStringLiteral("session-message delivered 0"));
}

TEST_F(SessionOperations, CreateAgentAndCreateFileMakeObjectsOfThisSession)
{
    auto agent = m_session->createAgent(4711);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->session(), m_session.get());
    EXPECT_EQ(agent->port(), 4711);
    auto file = m_session->createFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->session(), m_session.get());
    // The server has a file service for the session now.
    EXPECT_FALSE(file->exists(QStringLiteral("nothing-here")));
}

// --- How each operation fails ------------------------------------------------

struct Operation
{
    const char *name;    // SoapSession's operation
    const char *element; // the service operation it calls
    std::function<void(Session &)> call;
};

void PrintTo(const Operation &o, std::ostream *os)
{
    *os << o.name;
}

const Operation kOperations[] = {
    {"enableHostMsg", "session-enableMsg", [](Session &s) { s.enableHostMsg(4711); }},
    {"disableHostMsg", "session-disableMsg", [](Session &s) { s.disableHostMsg(); }},
    {"close", "session-delete", [](Session &s) { s.close(); }},
    {"lock", "session-lock", [](Session &s) { s.lock(); }},
    {"unlock", "session-unlock", [](Session &s) { s.unlock(); }},
    {"createAgent", "agent-new", [](Session &s) { s.createAgent(0); }},
    {"createFile", "file-new", [](Session &s) { s.createFile(); }},
    {"stopServer", "stop", [](Session &s) { s.stopServer(); }},
    {"rebootHost", "reboot", [](Session &s) { s.rebootHost(); }},
};

class FailingOperation : public LoggedIn, public ::testing::WithParamInterface<Operation>
{};

TEST_P(FailingOperation, WrongProofInTheAnswerIsAnIllegalServer)
{
    const Operation &op = GetParam();
    const QString sessionId = m_session->cookie().value();
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("cookie-proof"))) << m_peers.error().toStdString();
    expectExactThrow<RemoteHostException>(
        [&] { op.call(*m_session); }, 8,
        QStringLiteral("RemoteHostException : SoapSession::%1 : Illegal remote server %2!")
            .arg(QLatin1String(op.name), endpoint()));
    EXPECT_EQ(m_session->cookie().value(), sessionId);
}

TEST_P(FailingOperation, FaultRaisedOnTheTargetArrivesAsRemoteHostException)
{
    const Operation &op = GetParam();
    const QString sessionId = m_session->cookie().value();
    const QString detail =
        QStringLiteral("RemoteHostException : TavixServer::%1 : <Refused> & \"not\" 'now'!")
            .arg(QLatin1String(op.element));
    ASSERT_TRUE(
        m_peers.misbehave(QStringLiteral("fault %1 %2").arg(QLatin1String(op.element), detail)))
        << m_peers.error().toStdString();
    expectExactThrow<RemoteHostException>([&] { op.call(*m_session); }, 8,
                                          QStringLiteral("RemoteHostException : From %1 : ")
                                                  .arg(localAddress(m_peers.sessionPort())) +
                                              detail);
    EXPECT_EQ(m_session->cookie().value(), sessionId);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FailingOperation, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SessionOperations, RefusedConnectionIsASoapExceptionWithTheStatus)
{
    RefusingPort refusing;
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), refusing.port()));
    expectExactThrow<SoapException>(
        [&] { m_session->lock(); }, 5,
        QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. Error number is "
                       "28 with %1!")
                .arg(localAddress(refusing.port())) +
            QString::fromLocal8Bit(std::strerror(ECONNREFUSED)).left(20));
}

// --- Where the fault's texts are read from ------------------------------------

// A failed answer: a SOAP envelope around `body`, its namespace bound to `prefix`.
QByteArray failedAnswer(const QByteArray &prefix, const QByteArray &ns, const QByteArray &body)
{
    return CannedHttpPeer::httpResponse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + prefix +
                                            ":Envelope xmlns:" + prefix + "=\"" + ns + "\"><" +
                                            prefix + ":Body>" + body + "</" + prefix + ":Body></" +
                                            prefix + ":Envelope>",
                                        "500 Internal Server Error");
}

QByteArray fault11(const QByteArray &code, const QByteArray &string, const QByteArray &detail)
{
    return failedAnswer("SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/",
                        "<SOAP-ENV:Fault><faultcode>SOAP-ENV:" + code + "</faultcode>" + string +
                            detail + "</SOAP-ENV:Fault>");
}

QByteArray fault12(const QByteArray &reason, const QByteArray &detail)
{
    return failedAnswer("env", "http://www.w3.org/2003/05/soap-envelope",
                        "<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code>" +
                            reason + detail + "</env:Fault>");
}

struct FaultCase
{
    const char *name;
    QByteArray answer;
    bool remote;  // RemoteHostException "From ..." + text, else SoapException
    QString text; // the detail, or what follows "with host:port"
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

const QByteArray kEscapedDetail = "RemoteHostException : a &lt; b &amp;&amp; c &gt; d";
const QString kDetail = QStringLiteral("RemoteHostException : a < b &&amp; c > d");

class FaultPlaces : public LoggedIn, public ::testing::WithParamInterface<FaultCase>
{};

TEST_P(FaultPlaces, DecideTheException)
{
    const FaultCase &c = GetParam();
    CannedHttpPeer faulting;
    faulting.setResponse(c.answer);
    const HostAddress server = m_session->address();
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), faulting.port()));
    const QString where = localAddress(faulting.port());
    if (c.remote)
        expectExactThrow<RemoteHostException>([&] { m_session->lock(); }, 8,
                                              QStringLiteral("RemoteHostException : From ") +
                                                  where + QStringLiteral(" : ") + c.text);
    else
        expectExactThrow<SoapException>(
            [&] { m_session->lock(); }, 5,
            QStringLiteral("SoapException : SoapSession::remoteCatch : ") + c.text.arg(where));
    // The session goes on with its server afterwards, whatever the answer's
    // SOAP version was.
    m_session->setAddress(server);
    EXPECT_TRUE(m_session->lock());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FaultPlaces,
    ::testing::Values(
        FaultCase {"Soap11Convention",
                   fault11("Server", "<faultstring>RAPI_RemoteException:8</faultstring>",
                           "<detail>" + kEscapedDetail + "</detail>"),
                   true, kDetail},
        FaultCase {"Soap11ConventionWithoutCode",
                   fault11("Server", "<faultstring>RAPI_RemoteException</faultstring>",
                           "<detail>" + kEscapedDetail + "</detail>"),
                   true, kDetail},
        FaultCase {"Soap11ClientFaultUnderTheConvention",
                   fault11("Client", "<faultstring>RAPI_RemoteException:1</faultstring>",
                           "<detail>x</detail>"),
                   true, QStringLiteral("x")},
        FaultCase {"Soap12Convention",
                   fault12("<env:Reason><env:Text xml:lang=\"en\">RAPI_RemoteException:8</env:Text>"
                           "</env:Reason>",
                           "<env:Detail>" + kEscapedDetail + "</env:Detail>"),
                   true, kDetail},
        FaultCase {
            "Soap11OtherFault",
            fault11("Server", "<faultstring>Server is busy &amp; cannot answer</faultstring>",
                    "<detail>x</detail>"),
            false, QStringLiteral("gSoap error. Error number is 2 with %1!Server is busy & can")},
        FaultCase {
            "Soap11ClientOtherFault",
            fault11("Client", "<faultstring>Bad request</faultstring>", "<detail>x</detail>"),
            false, QStringLiteral("gSoap error. Error number is 1 with %1!Bad request")},
        FaultCase {
            "Soap12OtherFault",
            fault12("<env:Reason><env:Text xml:lang=\"en\">Receiver is busy right now</env:Text>"
                    "</env:Reason>",
                    "<env:Detail>x</env:Detail>"),
            false, QStringLiteral("gSoap error. Error number is 2 with %1!Receiver is busy rig")},
        FaultCase {
            "Soap11WithoutDetail",
            fault11("Server", "<faultstring>RAPI_RemoteException:8</faultstring>", ""), false,
            QStringLiteral("Failed to catch remote exception. gSoap error number is 2 with %1!")},
        FaultCase {
            "Soap12WithoutDetail",
            fault12("<env:Reason><env:Text xml:lang=\"en\">RAPI_RemoteException:8</env:Text>"
                    "</env:Reason>",
                    ""),
            false,
            QStringLiteral("Failed to catch remote exception. gSoap error number is 2 with %1!")},
        FaultCase {// Reading the fault code through the fault accessors gives the
                   // fault an empty Reason: the fault string is null, not missing.
                   "Soap12WithoutReason", fault12("", "<env:Detail>x</env:Detail>"), false,
                   QStringLiteral("gSoap error. Error number is 2 with %1!")},
        // An HTTP failure without a SOAP fault records no detail.
        FaultCase {"HttpErrorWithoutFault", CannedHttpPeer::httpResponse("", "404 Not Found"),
                   false,
                   QStringLiteral(
                       "Failed to catch remote exception. gSoap error number is 404 with %1!")}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// --- Token renewal after a failed call -----------------------------------------
//
// The failed answer sets no cookie the client can see, so a call that renews
// the token from it takes its own request cookie: the next request carries a
// token the server never made. A call that does not renew keeps the token of
// the last answer it read, which the server still accepts.

struct RenewalCase
{
    const char *name;
    const char *cookieMisbehaviour;
    const char *failing; // the operation the server fails
    bool renews;
};

void PrintTo(const RenewalCase &c, std::ostream *os)
{
    *os << c.name;
}

class TokenRenewal : public LoggedIn, public ::testing::WithParamInterface<RenewalCase>
{};

TEST_P(TokenRenewal, FollowsTheKindOfTheFailedCall)
{
    const RenewalCase &c = GetParam();
    auto agent = m_session->createAgent(0);
    auto file = m_session->createFile();
    const std::map<QString, std::function<void()>> calls = {
        {QStringLiteral("session-lock"), [&] { m_session->lock(); }},
        {QStringLiteral("agent-running"), [&] { agent->running(); }},
        {QStringLiteral("file-exists"), [&] { file->exists(QStringLiteral("x")); }},
    };
    const QString failing = QString::fromLatin1(c.failing);
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault ") + failing + QStringLiteral(" refused")))
        << m_peers.error().toStdString();
    ASSERT_TRUE(m_peers.misbehave(QString::fromLatin1(c.cookieMisbehaviour)))
        << m_peers.error().toStdString();
    EXPECT_THROW(calls.at(failing)(), RAPIException);
    ASSERT_TRUE(m_peers.behave()) << m_peers.error().toStdString();

    if (c.renews)
        expectExactThrow<RemoteHostException>(
            [&] { m_session->unlock(); }, 8,
            QStringLiteral("RemoteHostException : From %1 : RAPIException : "
                           "TavixServer::session-unlock : Illegal session token!")
                .arg(localAddress(m_peers.sessionPort())));
    else
        EXPECT_NO_THROW(m_session->unlock());
}

INSTANTIATE_TEST_SUITE_P(
    FailedCalls, TokenRenewal,
    ::testing::Values(RenewalCase {"SessionCallWithoutCookie", "no-cookie", "session-lock", false},
                      RenewalCase {"SessionCallWithForeignCookie",
                                   "cookie-domain elsewhere.invalid", "session-lock", false},
                      RenewalCase {"AgentCallWithoutCookie", "no-cookie", "agent-running", true},
                      RenewalCase {"AgentCallWithForeignCookie", "cookie-domain elsewhere.invalid",
                                   "agent-running", true},
                      RenewalCase {"FileCallWithoutCookie", "no-cookie", "file-exists", true},
                      RenewalCase {"FileCallWithForeignCookie", "cookie-domain elsewhere.invalid",
                                   "file-exists", true}),
    [](const ::testing::TestParamInfo<RenewalCase> &info) { return std::string(info.param.name); });

TEST_F(SessionOperations, FailedAgentCallRenewsTheTokenFromTheServersCookie)
{
    // The failed answer carries the server's cookie: the renewed token is one
    // the server made, and the chain goes on.
    auto agent = m_session->createAgent(0);
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault agent-running refused")))
        << m_peers.error().toStdString();
    EXPECT_THROW(agent->running(), RemoteHostException);
    ASSERT_TRUE(m_peers.behave()) << m_peers.error().toStdString();
    EXPECT_NO_THROW(m_session->unlock());
}

// The cookie a call leaves in its context, read and checked through the
// session: a check renews the token whatever its outcome.
TEST_F(SessionOperations, CheckOfAForeignCookieFailsAndItsTokenIsRefused)
{
    auto *soapSession = dynamic_cast<SoapSession *>(m_session.get());
    ASSERT_TRUE(soapSession);
    ClientContextPtr context = newClientContext({120, 120});
    // A context that holds no cookie yet: no value, no expiry.
    const Cookie none = soapSession->getSoapCookie(context.get());
    EXPECT_TRUE(none.value().isNull());
    EXPECT_EQ(none.expires(), -1);
    EXPECT_EQ(none.domain(), QStringLiteral("127.0.0.1"));
    soapSession->setSoapCookie(context.get());
    const Cookie sent = soapSession->getSoapCookie(context.get());
    EXPECT_EQ(sent.value().left(32), m_session->cookie().value());
    EXPECT_EQ(sent.value().size(), 112);
    // Nobody answered: the context holds the request cookie, whose last 40
    // characters are the token, not the proof.
    EXPECT_FALSE(soapSession->checkSoapCookie(context.get()));
    // The token is now H(client nonce + key), which the server never made.
    expectExactThrow<RemoteHostException>(
        [&] { m_session->lock(); }, 8,
        QStringLiteral("RemoteHostException : From %1 : RAPIException : TavixServer::session-lock "
                       ": Illegal session token!")
            .arg(localAddress(m_peers.sessionPort())));
}

} // namespace
