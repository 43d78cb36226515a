// The message server stand-in: port file, registration and removal blocks,
// refusal, and delivery of host messages to a real Listener, directly through
// its tavixMsg service and end to end from the target server, which a
// session of the client library asks to send.
#include "remote/foundation/Listener.h"
#include "remote/foundation/ListenerRouter.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/Socket.h"
#include "remote/soap/Agent.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"
#include "remote/soap/service/SoapContextDeleter.h"
#include "remote/soap/service/TavixCallStatus.h"

#include "soapH.h"
#include "testing/support/TavixPeers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const QString kLocalhost = QStringLiteral("127.0.0.1");

// Collects what a Listener routes to its owner.
class Collector : public ListenerRouter
{
public:
    void route(const QString &message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
        m_arrived.notify_all();
    }

    // The messages once there are `count` of them (or what came within 20 s).
    QStringList waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(20),
                           [&] { return m_messages.size() >= count; });
        return QStringList(m_messages.begin(), m_messages.end());
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<QString> m_messages;
};

// A Listener of the foundation with its collecting owner.
struct RunningListener
{
    Collector collector;
    std::unique_ptr<Listener> listener;

    RunningListener()
        : listener(std::make_unique<Listener>(&collector, 0))
    {
        EXPECT_TRUE(listener->start());
    }
    ~RunningListener()
    {
        listener->stop();
        listener.reset();
    }
    quint16 port() const { return listener->port(); }
};

class MessageServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        peers = std::make_unique<TavixPeers>();
        ASSERT_TRUE(peers->start()) << peers->error().toStdString();
    }
    static void TearDownTestSuite() { peers.reset(); }
    void SetUp() override { ASSERT_TRUE(peers) << "peers did not start"; }

    // Sends a registration or removal block and returns the answer line
    // (null when the server answered nothing).
    static QString exchange(const QString &command, const QString &cookie, const QString &kind,
                            quint16 listenerPort, const QString &ip)
    {
        Socket socket(kLocalhost, peers->registrationPort());
        socket.write(command + QLatin1Char('\n') + cookie + QLatin1Char('\n') + kind +
                     QLatin1Char('\n') + QString::number(listenerPort) + QLatin1Char('\n') + ip +
                     QStringLiteral("\n\n"));
        socket.flush();
        const QString answer = socket.readLine(0);
        socket.close();
        return answer;
    }

    static int registerListener(const QString &cookie, const QString &kind, quint16 listenerPort,
                                const QString &ip = kLocalhost)
    {
        const QString answer =
            exchange(QStringLiteral("listener register"), cookie, kind, listenerPort, ip);
        EXPECT_TRUE(answer.endsWith(QLatin1Char('\n'))) << answer.toStdString();
        return answer.left(answer.size() - 1).toInt();
    }

    // Hands a message to the message server as the target server does.
    static int deliver(bool session, int number, const QString &message,
                       QByteArray *faultDetail = nullptr)
    {
        SoapContextPtr soap(soap_new());
        const QByteArray endpoint = "http://127.0.0.1:" + QByteArray::number(peers->messagePort());
        QByteArray id = QByteArray::number(number);
        QByteArray text = message.toLatin1();
        char *result = nullptr;
        const int rc = session
                           ? soap_call_tavixMsg__session(soap.get(), endpoint.constData(), nullptr,
                                                         id.data(), text.data(), result)
                           : soap_call_tavixMsg__agent(soap.get(), endpoint.constData(), nullptr,
                                                       id.data(), text.data(), result);
        const int status = tavixCallStatus(soap.get(), rc);
        if (status == SOAP_OK) {
            EXPECT_STREQ(result, "delivered");
        }
        if (faultDetail) {
            const char **detail = soap_faultdetail(soap.get());
            *faultDetail = detail && *detail ? QByteArray(*detail) : QByteArray();
        }
        return status;
    }

    static std::unique_ptr<TavixPeers> peers;
};

std::unique_ptr<TavixPeers> MessageServer::peers;

TEST_F(MessageServer, PortFileNamesTheRegistrationPortOnItsFirstLine)
{
    QFile file(QDir(peers->messageServerDirectory())
                   .filePath(QStringLiteral("Tavix-Msg-Svr-Port-File.id")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readLine(), QByteArray::number(peers->registrationPort()) + '\n');
    EXPECT_EQ(file.readLine(), QByteArray::number(peers->messagePort()) + '\n');
}

TEST_F(MessageServer, RegistrationsGetDistinctNumbers)
{
    const int first = registerListener(QStringLiteral("COOKIE-A"), QStringLiteral("session"), 2001);
    const int second = registerListener(QStringLiteral("COOKIE-A"), QStringLiteral("agent"), 2002);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);
}

TEST_F(MessageServer, RefusesWhenToldAndForMalformedBlocks)
{
    ASSERT_EQ(peers->messageServer().command(QStringLiteral("refuse")),
              QStringLiteral("refuse on"));
    EXPECT_EQ(exchange(QStringLiteral("listener register"), QStringLiteral("C"),
                       QStringLiteral("session"), 2003, kLocalhost),
              QStringLiteral("failed\n"));
    ASSERT_EQ(peers->messageServer().command(QStringLiteral("accept")),
              QStringLiteral("refuse off"));
    EXPECT_GT(registerListener(QStringLiteral("C"), QStringLiteral("session"), 2003), 0);

    EXPECT_EQ(exchange(QStringLiteral("listener register"), QStringLiteral("C"),
                       QStringLiteral("neither"), 2003, kLocalhost),
              QStringLiteral("failed\n"));
    EXPECT_EQ(exchange(QStringLiteral("listener register"), QStringLiteral("C"),
                       QStringLiteral("agent"), 0, kLocalhost),
              QStringLiteral("failed\n"));
}

struct FrameCase
{
    const char *name;
    QString message;
    QString received; // what the listener hands its owner
};

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class MessageServerFraming : public MessageServer, public ::testing::WithParamInterface<FrameCase>
{};

TEST_P(MessageServerFraming, ListenerReceivesTheWholeMessage)
{
    RunningListener listener;
    const int number =
        registerListener(QStringLiteral("COOKIE-F"), QStringLiteral("session"), listener.port());
    ASSERT_EQ(deliver(true, number, GetParam().message), SOAP_OK);
    const QStringList received = listener.collector.waitFor(1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.front(), GetParam().received);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageServerFraming,
    ::testing::Values(
        FrameCase {"OneLine", QStringLiteral("hello"), QStringLiteral("hello\n")},
        FrameCase {"EndsWithLineEnd", QStringLiteral("a\nb\n"), QStringLiteral("a\nb\n")},
        FrameCase {"EmptyLineInside", QStringLiteral("one\n\nthree"),
                   QStringLiteral("one\n\r\nthree\n")},
        FrameCase {"LeadingEmptyLines", QStringLiteral("\n\nx"), QStringLiteral("\r\n\r\nx\n")},
        FrameCase {"Empty", QString(), QStringLiteral("\r\n")},
        FrameCase {"Latin1", QString::fromLatin1("caf\xe9 <&>"),
                   QString::fromLatin1("caf\xe9 <&>\n")}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST_F(MessageServer, MessagesArriveInOrder)
{
    RunningListener listener;
    const int number =
        registerListener(QStringLiteral("COOKIE-O"), QStringLiteral("agent"), listener.port());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(deliver(false, number, QStringLiteral("1000line %1").arg(i)), SOAP_OK);
    const QStringList received = listener.collector.waitFor(20);
    ASSERT_EQ(received.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(received.at(i), QStringLiteral("1000line %1\n").arg(i));
}

TEST_F(MessageServer, WrongKindUnknownNumberAndForeignSenderAreRefused)
{
    RunningListener listener;
    const int session =
        registerListener(QStringLiteral("COOKIE-K"), QStringLiteral("session"), listener.port());
    QByteArray detail;
    EXPECT_EQ(deliver(false, session, QStringLiteral("1000x"), &detail), SOAP_SVR_FAULT);
    EXPECT_TRUE(detail.contains("No agent listener is registered under")) << detail.constData();
    EXPECT_EQ(deliver(true, 65000, QStringLiteral("x"), &detail), SOAP_SVR_FAULT);

    const int foreign = registerListener(QStringLiteral("COOKIE-K"), QStringLiteral("session"),
                                         listener.port(), QStringLiteral("10.9.8.7"));
    EXPECT_EQ(deliver(true, foreign, QStringLiteral("x"), &detail), SOAP_SVR_FAULT);
    EXPECT_TRUE(detail.contains("come from 10.9.8.7, not from 127.0.0.1")) << detail.constData();
    EXPECT_TRUE(listener.collector.waitFor(0).isEmpty());
}

TEST_F(MessageServer, RemovalEndsTheRegistration)
{
    RunningListener listener;
    const int number =
        registerListener(QStringLiteral("COOKIE-R"), QStringLiteral("session"), listener.port());
    ASSERT_EQ(deliver(true, number, QStringLiteral("before")), SOAP_OK);
    EXPECT_TRUE(exchange(QStringLiteral("listener remove"), QStringLiteral("COOKIE-R"),
                         QStringLiteral("session"), listener.port(), kLocalhost)
                    .isNull())
        << "a removal is not answered";
    EXPECT_EQ(deliver(true, number, QStringLiteral("after")), SOAP_SVR_FAULT);
    EXPECT_EQ(listener.collector.waitFor(1), QStringList {QStringLiteral("before\n")});
}

// A port nobody listens on: one the system handed out and that was closed
// again (outside the range the listeners search).
quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(MessageServer, UnreachableListenerFailsTheDelivery)
{
    const int number =
        registerListener(QStringLiteral("COOKIE-U"), QStringLiteral("session"), closedPort());
    EXPECT_EQ(deliver(true, number, QStringLiteral("nobody listens")), SOAP_SVR_FAULT);
}

// --- End to end: the target server sends, the message server delivers ------

// The session's and the agent's own listener are registered by hand, under
// the session's id, so that the message server's delivery is what is seen.
class HostMessages : public MessageServer
{
protected:
    void SetUp() override
    {
        MessageServer::SetUp();
        if (HasFatalFailure())
            return;
        Host host(HostAddress(kLocalhost, peers->scanPort()), Host::Windows);
        host.setKey(peers->key());
        try {
            m_session = host.createSession();
        } catch (const RAPIException &e) {
            FAIL() << "login failed: " << e.message().toStdString();
        }
    }

    QString sessionId() const { return m_session->cookie().value(); }

    std::unique_ptr<Session> m_session;
};

TEST_F(HostMessages, SessionMessageSentByTheTargetServerReachesTheListener)
{
    RunningListener listener;
    const int number =
        registerListener(sessionId(), QStringLiteral("session"), listener.port(), m_session->ip());
    m_session->enableHostMsg(quint16(number));

    EXPECT_EQ(peers->sendSessionMessage(QStringLiteral("line one\n\nline three")),
              QStringLiteral("session-message delivered 1"));
    EXPECT_EQ(listener.collector.waitFor(1),
              QStringList {QStringLiteral("line one\n\r\nline three\n")});

    m_session->disableHostMsg();
    EXPECT_EQ(peers->sendSessionMessage(QStringLiteral("not sent")),
              QStringLiteral("session-message delivered 0"));
}

TEST_F(HostMessages, AgentOutputLinesAndItsEndBecomeAgentMessages)
{
    RunningListener listener;
    const std::unique_ptr<Agent> agent = m_session->createAgent(0);
    const int number =
        registerListener(sessionId(), QStringLiteral("agent"), listener.port(), m_session->ip());
    EXPECT_EQ(agent->enableHostMsg(quint16(number), 0), peers->messagePort());

    agent->start(QStringLiteral("/bin/sh -c \"echo first; read x; echo second $x; exit 4\""));
    agent->command(QStringLiteral("go\n"));

    const QStringList received = listener.collector.waitFor(3);
    EXPECT_EQ(received,
              (QStringList {QStringLiteral("1000first\n"), QStringLiteral("1000second go\n"),
                            QStringLiteral("20004\n")}));
}

} // namespace
