// Host-message registration of sessions and agents over real sockets: the
// port file, the blocks the message server receives (seen by a stand-in that
// records them and may pass them on to the real TavixMsgServer), the SOAP
// calls the target server receives (seen by a relay), in the order both saw
// them, and the messages that come back.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/Session.h"

#include "testing/support/ResidentMemory.h"
#include "tests/soap/MessageTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

// What the agent passes on to tavix:agent-enableMsg as its port.
constexpr quint16 kAgentPortArgument = 77;
// Resident memory a failed registration may add at its peak: room for a
// listener's threads under a sanitizer, and far below the GiB that taking an
// endless reply line would hold.
constexpr qint64 kResidentGrowthLimitKiB = 128 * 1024;

enum class Kind
{
    Session,
    Agent
};

std::string kindName(Kind kind)
{
    return kind == Kind::Session ? "Session" : "Agent";
}

// The registering object, a session or an agent of that session, through
// the operations both have.
class Owner
{
public:
    Owner(Kind kind, Session &session)
        : m_kind(kind)
        , m_session(session)
    {
        if (kind == Kind::Agent)
            m_agent = session.createAgent(0);
    }

    Kind kind() const { return m_kind; }
    Agent *agent() { return m_agent.get(); }
    void registerAt(const QString &directory)
    {
        if (m_agent)
            m_agent->registerHostMsg(directory, 0, kAgentPortArgument);
        else
            m_session.registerHostMsg(directory, 0);
    }
    void unregister() { m_agent ? m_agent->unregisterHostMsg() : m_session.unregisterHostMsg(); }
    quint16 msgSvrPort() const { return m_agent ? m_agent->msgSvrPort() : m_session.msgSvrPort(); }
    quint16 remoteMsgPort() const
    {
        return m_agent ? m_agent->remoteMsgPort() : m_session.remoteMsgPort();
    }
    // True when every number is back at 0.
    bool clear() const
    {
        return msgSvrPort() == 0 && remoteMsgPort() == 0 && (!m_agent || m_agent->msgPort() == 0);
    }
    void watch(MessageCatcher &catcher)
    {
        m_agent ? catcher.watch(*m_agent) : catcher.watch(m_session);
    }
    void countHostMsgs(std::atomic<int> &count)
    {
        const auto add = [&count](const QString &) {
            count.fetch_add(1, std::memory_order_relaxed);
        };
        if (m_agent)
            QObject::connect(m_agent.get(), &Agent::hostMsg, add);
        else
            QObject::connect(&m_session, &Session::hostMsg, add);
    }
    // Ends the object without ending its registration.
    void destroy() { m_agent ? m_agent.reset() : m_destroySession(); }
    void setSessionDestroyer(std::function<void()> destroy)
    {
        m_destroySession = std::move(destroy);
    }

    QString kindLine() const
    {
        return m_agent ? QStringLiteral("agent") : QStringLiteral("session");
    }
    QString operation() const
    {
        return m_agent ? QStringLiteral("Agent::registerHostMsg : ")
                       : QStringLiteral("Session::registerHostMsg : ");
    }
    QByteArray enableOperation() const { return m_agent ? "agent-enableMsg" : "session-enableMsg"; }
    QByteArray disableOperation() const
    {
        return m_agent ? "agent-disableMsg" : "session-disableMsg";
    }
    // A block as the message server should receive it.
    QStringList block(const char *firstLine, quint16 listenerPort) const
    {
        return {QString::fromLatin1(firstLine),
                m_session.cookie().value(),
                kindLine(),
                QString::number(listenerPort),
                m_session.ip(),
                QString()};
    }

private:
    Kind m_kind;
    Session &m_session;
    std::unique_ptr<Agent> m_agent;
    std::function<void()> m_destroySession;
};

// A session through the relay, a stand-in for the message server sharing its
// event log, and a directory of the test's own for the port file.
class RegistrationTest : public RelayedSession
{
protected:
    RegistrationTest() = default;
    explicit RegistrationTest(TavixPeers::Options options)
        : RelayedSession(std::move(options))
    {}

    void SetUp() override
    {
        RelayedSession::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_portDirectory.isValid());
        ASSERT_TRUE(m_standIn.listening());
    }

    // Port file naming the stand-in, which passes blocks on to the real
    // message server.
    void forwardThroughStandIn()
    {
        m_standIn.forwardTo(m_peers.registrationPort());
        ASSERT_TRUE(m_standIn.writePortFile(m_portDirectory.path()));
    }

    // Listener port named in the stand-in's `index`th block.
    quint16 listenerPortOfBlock(std::size_t index) const
    {
        const std::vector<QStringList> blocks = m_standIn.blocks();
        return index < blocks.size() ? quint16(blocks[index].value(3).toUInt()) : 0;
    }

    // Makes the relay hold `operation` until the stand-in has `count` blocks:
    // blocks the client sent before the call may still be on their way, while
    // blocks it would send only after the call cannot come in the meantime.
    void holdUntilBlocks(const QByteArray &operation, std::size_t count,
                         std::function<void()> then = {})
    {
        m_relay->setRequestHook([this, operation, count, then](const QByteArray &arrived) {
            if (arrived != operation)
                return;
            m_standIn.waitForBlocks(count);
            if (then)
                then();
        });
    }

    QTemporaryDir m_portDirectory;
    MessageServerStandIn m_standIn {&m_events};
};

// A message server that takes the block and then never ends its reply line:
// it says nothing, or it sends digits without end (up to 1 GiB, made up while
// they go out). It notes whether the client hung up before it gave up itself,
// which takes a minute.
class HostileMessageServer
{
public:
    enum class Reply
    {
        Silence,
        EndlessLine
    };

    explicit HostileMessageServer(Reply reply)
        : m_reply(reply)
    {}

    bool listening() const { return m_server.listening(); }
    quint16 port() const { return m_server.port(); }
    bool writePortFile(const QString &directory) const
    {
        return ::writePortFile(directory, QByteArray::number(port()) + "\n");
    }
    // Whether a client hung up while this server still waited or sent; waits
    // until the server has seen the end of its connection.
    bool clientHungUp()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait_for(lock, kPatience, [this] { return m_connectionEnded; });
        return m_connectionEnded && m_clientHungUp;
    }

private:
    static constexpr int kGiveUpMs = 60000;
    static constexpr qint64 kEndlessBytes = qint64(1) << 30;

    void handle(int connection)
    {
        QByteArray block;
        while (!block.contains("\n\n") && RawSocket::readMore(connection, block, kGiveUpMs)) {}
        bool hungUp = false;
        if (m_reply == Reply::Silence) {
            pollfd wanted = {connection, POLLIN, 0};
            char byte = 0;
            hungUp = ::poll(&wanted, 1, kGiveUpMs) == 1 && ::recv(connection, &byte, 1, 0) <= 0;
        } else {
            const QByteArray piece(64 * 1024, '7');
            qint64 sent = 0;
            while (sent < kEndlessBytes && RawSocket::sendAll(connection, piece))
                sent += piece.size();
            hungUp = sent < kEndlessBytes;
        }
        ::close(connection);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clientHungUp = hungUp;
        m_connectionEnded = true;
        m_ended.notify_all();
    }

    Reply m_reply;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_connectionEnded = false;
    bool m_clientHungUp = false;
    LoopbackServer m_server {0, [this](int connection) { handle(connection); }};
};

struct OwnerCase
{
    Kind kind;
};

void PrintTo(const OwnerCase &c, std::ostream *os)
{
    *os << kindName(c.kind);
}

const auto kBothOwners = ::testing::Values(OwnerCase {Kind::Session}, OwnerCase {Kind::Agent});

std::string ownerName(const ::testing::TestParamInfo<OwnerCase> &info)
{
    return kindName(info.param.kind);
}

// ---------------------------------------------------------------------------
// The port file's first line names the message server's port.

struct PortFileCase
{
    const char *name;
    QByteArray contents;
    quint16 port;
};

void PrintTo(const PortFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortFile : public RegistrationTest, public ::testing::WithParamInterface<PortFileCase>
{};

TEST_P(PortFile, NamesThePortTheBlockGoesTo)
{
    const PortFileCase &c = GetParam();
    MessageServerStandIn atPort(&m_events, c.port);
    if (!atPort.listening())
        GTEST_SKIP() << "port " << c.port << " is in use here";
    ASSERT_TRUE(writePortFile(m_portDirectory.path(), c.contents));
    Owner owner(Kind::Session, *m_session);
    owner.registerAt(m_portDirectory.path());

    EXPECT_EQ(owner.msgSvrPort(), c.port);
    EXPECT_EQ(owner.remoteMsgPort(), 7) << "the stand-in's reply";
    const std::vector<QStringList> blocks = atPort.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    const quint16 listenerPort = quint16(blocks[0].value(3).toUInt());
    EXPECT_GE(listenerPort, 1100);
    EXPECT_TRUE(listeningHere(listenerPort));
    EXPECT_EQ(blocks[0], owner.block("listener register", listenerPort));

    owner.unregister();
    ASSERT_TRUE(atPort.waitForBlocks(2));
    EXPECT_EQ(atPort.blocks()[1], owner.block("listener remove", listenerPort));
    EXPECT_TRUE(owner.clear());
}

INSTANTIATE_TEST_SUITE_P(HostMsg, PortFile,
                         ::testing::Values(PortFileCase {"NumberAndLineEnd", "4000\n1234\n", 4000},
                                           PortFileCase {"AboveSixteenBits", "70000", 4464},
                                           PortFileCase {"TenDigitsReadAsNine", "1234567890",
                                                         52501}),
                         [](const ::testing::TestParamInfo<PortFileCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Failures end the registration again and leave as plain RAPIException.

enum class Failure
{
    Missing,
    Empty,
    CannotOpen,
    Letters,
    Refused,
    Silence,
    EndlessReply
};

struct FailureCase
{
    const char *name;
    Failure failure;
    Kind kind;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name << kindName(c.kind);
}

class RegistrationFailure : public RegistrationTest,
                            public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(RegistrationFailure, LeavesNothingRegistered)
{
    const FailureCase &c = GetParam();
    Owner owner(c.kind, *m_session);
    QString directory = m_portDirectory.path();
    const QString path = portFilePath(directory);
    int code = 2;
    QString text;
    bool listenerWasStarted = true;
    std::unique_ptr<HostileMessageServer> hostile;
    switch (c.failure) {
    case Failure::Missing:
        text = QStringLiteral("FileException : ") + owner.operation() + QStringLiteral("File ") +
               path + QStringLiteral(" doesn't exist!");
        listenerWasStarted = false;
        break;
    case Failure::Empty:
        ASSERT_TRUE(writePortFile(directory, QByteArray()));
        text = QStringLiteral("FileException : ") + owner.operation() +
               QStringLiteral("Failed to read tcp port of TavixMsgServer from file ") + path +
               QLatin1Char('!');
        listenerWasStarted = false;
        break;
    case Failure::CannotOpen:
        ASSERT_TRUE(QDir().mkdir(path)) << "a directory where the file should be";
        text = QStringLiteral("FileException : ") + owner.operation() +
               QStringLiteral("Failed to open file ") + path + QLatin1Char('!');
        listenerWasStarted = false;
        break;
    case Failure::Letters:
        ASSERT_TRUE(writePortFile(directory, "port\n"));
        code = 6;
        text = QStringLiteral(
            "IOException : Socket::socket : Failed to connect to the target host: 127.0.0.1:0!");
        break;
    case Failure::Refused:
        directory = m_peers.messageServerDirectory();
        ASSERT_EQ(m_peers.messageServer().command(QStringLiteral("refuse")),
                  QStringLiteral("refuse on"));
        code = 6;
        text = QStringLiteral("IOException : ") + owner.operation() +
               QStringLiteral("registration failed at 127.0.0.1:") +
               QString::number(m_peers.registrationPort()) + QLatin1Char('!');
        break;
    case Failure::Silence:
    case Failure::EndlessReply:
        hostile = std::make_unique<HostileMessageServer>(
            c.failure == Failure::Silence ? HostileMessageServer::Reply::Silence
                                          : HostileMessageServer::Reply::EndlessLine);
        ASSERT_TRUE(hostile->listening());
        ASSERT_TRUE(hostile->writePortFile(directory));
        code = 6;
        text = QStringLiteral("IOException : ") + owner.operation() +
               QStringLiteral("registration failed at 127.0.0.1:") +
               QString::number(hostile->port()) + QLatin1Char('!');
        break;
    }
    const qsizetype callsBefore = m_relay->exchanges().size();
    const std::set<int> threadsBefore = threadIds();
    const QString self = QStringLiteral("/proc/self");
    ASSERT_TRUE(ResidentMemory::resetPeak(self));
    const qint64 residentBefore = ResidentMemory::statusKiB(self, "VmRSS:");

    expectExactThrow<RAPIException>([&] { owner.registerAt(directory); }, code, text);

    // A reply is never held beyond its bound, and one that does not come is
    // given up long before the message server would give up itself.
    const qint64 peak = ResidentMemory::statusKiB(self, "VmHWM:");
    RecordProperty("peak_resident_kib", int(peak));
    ASSERT_GT(residentBefore, 0);
    EXPECT_LT(peak - residentBefore, kResidentGrowthLimitKiB);
    if (hostile) {
        EXPECT_TRUE(hostile->clientHungUp());
    }
    EXPECT_TRUE(owner.clear());
    EXPECT_TRUE(threadsEnd(newThreads(threadsBefore, threadIds()))) << "a listener thread is left";
    // The clean-up ends a started listener's registration as any other: the
    // target server is told, the message server (which never registered it) is not.
    const QList<QByteArray> expectedCalls =
        listenerWasStarted ? QList<QByteArray> {owner.disableOperation()} : QList<QByteArray> {};
    EXPECT_EQ(operationsSince(callsBefore), expectedCalls);
    EXPECT_TRUE(m_standIn.blocks().empty());
}

INSTANTIATE_TEST_SUITE_P(
    HostMsg, RegistrationFailure,
    ::testing::Values(FailureCase {"PortFileMissing", Failure::Missing, Kind::Session},
                      FailureCase {"PortFileMissing", Failure::Missing, Kind::Agent},
                      FailureCase {"PortFileEmpty", Failure::Empty, Kind::Session},
                      FailureCase {"PortFileEmpty", Failure::Empty, Kind::Agent},
                      FailureCase {"PortFileCannotBeOpened", Failure::CannotOpen, Kind::Session},
                      FailureCase {"PortFileCannotBeOpened", Failure::CannotOpen, Kind::Agent},
                      FailureCase {"PortFileWithLetters", Failure::Letters, Kind::Session},
                      FailureCase {"PortFileWithLetters", Failure::Letters, Kind::Agent},
                      FailureCase {"MessageServerRefuses", Failure::Refused, Kind::Session},
                      FailureCase {"MessageServerRefuses", Failure::Refused, Kind::Agent},
                      FailureCase {"MessageServerSilent", Failure::Silence, Kind::Session},
                      FailureCase {"MessageServerSilent", Failure::Silence, Kind::Agent},
                      FailureCase {"EndlessReplyLine", Failure::EndlessReply, Kind::Session},
                      FailureCase {"EndlessReplyLine", Failure::EndlessReply, Kind::Agent}),
    [](const ::testing::TestParamInfo<FailureCase> &info) {
        return std::string(info.param.name) + kindName(info.param.kind);
    });

// Without a message server at the target, the remote half fails after the
// message server registered the listener: the clean-up removes it there too.
class RegistrationWithoutRemoteMessages : public RegistrationTest,
                                          public ::testing::WithParamInterface<OwnerCase>
{
protected:
    static TavixPeers::Options withoutMessageServer()
    {
        TavixPeers::Options options;
        options.withMessageServer = false;
        return options;
    }
    RegistrationWithoutRemoteMessages()
        : RegistrationTest(withoutMessageServer())
    {}
};

TEST_P(RegistrationWithoutRemoteMessages, RemovesTheBlockItSent)
{
    Owner owner(GetParam().kind, *m_session);
    ASSERT_TRUE(m_standIn.writePortFile(m_portDirectory.path()));
    const qsizetype callsBefore = m_relay->exchanges().size();
    const std::set<int> threadsBefore = threadIds();
    const QString server =
        owner.agent() ? QStringLiteral("agent-enableMsg") : QStringLiteral("session-enableMsg");

    expectExactThrow<RAPIException>([&] { owner.registerAt(m_portDirectory.path()); }, 8,
                                    QStringLiteral("RemoteHostException : From ") + relayAddress() +
                                        QStringLiteral(" : RAPIException : TavixServer::") +
                                        server +
                                        QStringLiteral(" : No message server is configured!"));

    EXPECT_TRUE(owner.clear());
    EXPECT_TRUE(threadsEnd(newThreads(threadsBefore, threadIds())));
    ASSERT_TRUE(m_standIn.waitForBlocks(2));
    const quint16 listenerPort = listenerPortOfBlock(0);
    EXPECT_EQ(m_standIn.blocks()[1], owner.block("listener remove", listenerPort));
    EXPECT_EQ(operationsSince(callsBefore),
              (QList<QByteArray> {owner.enableOperation(), owner.disableOperation()}));
}

INSTANTIATE_TEST_SUITE_P(HostMsg, RegistrationWithoutRemoteMessages, kBothOwners, ownerName);

// ---------------------------------------------------------------------------
// The message server's reply carries the number the target server is given.

struct ReplyCase
{
    const char *name;
    QByteArray reply; // then the stand-in closes the connection
    quint16 number;
    Kind kind;
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name << kindName(c.kind);
}

class RegistrationReply : public RegistrationTest, public ::testing::WithParamInterface<ReplyCase>
{};

TEST_P(RegistrationReply, GivesTheNumberToTheTargetServer)
{
    const ReplyCase &c = GetParam();
    Owner owner(c.kind, *m_session);
    m_standIn.setReply(c.reply);
    ASSERT_TRUE(m_standIn.writePortFile(m_portDirectory.path()));
    const qsizetype callsBefore = m_relay->exchanges().size();

    owner.registerAt(m_portDirectory.path());

    EXPECT_EQ(owner.msgSvrPort(), m_standIn.port());
    EXPECT_EQ(owner.remoteMsgPort(), c.number);
    ASSERT_EQ(m_standIn.blocks().size(), 1u);
    EXPECT_EQ(m_standIn.blocks()[0], owner.block("listener register", listenerPortOfBlock(0)));
    const std::vector<SoapRelay::Exchange> calls = m_relay->exchanges();
    ASSERT_EQ(qsizetype(calls.size()), callsBefore + 1);
    const SoapRelay::Exchange &enable = calls.back();
    EXPECT_EQ(enable.operation, owner.enableOperation());
    if (owner.agent()) {
        EXPECT_EQ(elementText(enable.request, QStringLiteral("msgSvrPort")),
                  QString::number(c.number));
        EXPECT_EQ(elementText(enable.request, QStringLiteral("port")),
                  QString::number(kAgentPortArgument));
        EXPECT_EQ(QString::number(owner.agent()->msgPort()),
                  elementText(enable.response, QStringLiteral("outPort")));
    } else {
        EXPECT_EQ(elementText(enable.request, QStringLiteral("port")), QString::number(c.number));
    }
    owner.unregister();
    EXPECT_TRUE(owner.clear());
}

INSTANTIATE_TEST_SUITE_P(
    HostMsg, RegistrationReply,
    ::testing::Values(ReplyCase {"Number", "5000\n", 5000, Kind::Session},
                      ReplyCase {"Number", "5000\n", 5000, Kind::Agent},
                      ReplyCase {"NumberCutTo16Bits", "123456\n", 57920, Kind::Session},
                      ReplyCase {"FailedWithoutLineEnd", "failed", 0, Kind::Session},
                      ReplyCase {"FailedWithoutLineEnd", "failed", 0, Kind::Agent},
                      ReplyCase {"NoReply", "", 0, Kind::Session},
                      ReplyCase {"NoReply", "", 0, Kind::Agent},
                      ReplyCase {"LongestLineTaken", QByteArray(4091, ' ') + "5000\n", 5000,
                                 Kind::Session}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) {
        return std::string(info.param.name) + kindName(info.param.kind);
    });

// ---------------------------------------------------------------------------

class Registration : public RegistrationTest, public ::testing::WithParamInterface<OwnerCase>
{};

TEST_P(Registration, SecondRegistrationReplacesTheFirst)
{
    Owner owner(GetParam().kind, *m_session);
    MessageCatcher catcher;
    owner.watch(catcher);
    forwardThroughStandIn();
    const std::set<int> threadsBefore = threadIds();
    owner.registerAt(m_portDirectory.path());
    const std::set<int> firstListener = newThreads(threadsBefore, threadIds());
    const quint16 firstPort = listenerPortOfBlock(0);
    const QStringList eventsBefore = m_events.events();

    // The session tells the target server after it has removed the block.
    if (owner.kind() == Kind::Session)
        holdUntilBlocks("session-disableMsg", 2);
    owner.registerAt(m_portDirectory.path());

    EXPECT_EQ(firstListener.size(), 2u) << "the accept and the router thread";
    EXPECT_TRUE(threadsEnd(firstListener));
    ASSERT_EQ(m_standIn.blocks().size(), 3u);
    const quint16 secondPort = listenerPortOfBlock(2);
    EXPECT_GE(secondPort, 1100);
    EXPECT_TRUE(listeningHere(secondPort));
    // The new listener takes the first free port, which may be the one just released.
    if (secondPort != firstPort) {
        EXPECT_FALSE(listeningHere(firstPort));
    }
    EXPECT_EQ(m_standIn.blocks()[1], owner.block("listener remove", firstPort));
    EXPECT_EQ(m_standIn.blocks()[2], owner.block("listener register", secondPort));
    const QString kind = owner.kindLine();
    const QString removal =
        QStringLiteral("listener remove ") + kind + QLatin1Char(' ') + QString::number(firstPort);
    const QString registration = QStringLiteral("listener register ") + kind + QLatin1Char(' ') +
                                 QString::number(secondPort);
    const QStringList expected =
        owner.kind() == Kind::Session
            ? QStringList {removal, QStringLiteral("soap session-disableMsg"), registration,
                           QStringLiteral("soap session-enableMsg")}
            : QStringList {QStringLiteral("soap agent-disableMsg"), removal, registration,
                           QStringLiteral("soap agent-enableMsg")};
    EXPECT_EQ(m_events.events().mid(eventsBefore.size()), expected);
    EXPECT_EQ(owner.msgSvrPort(), m_standIn.port());
    EXPECT_NE(owner.remoteMsgPort(), 0) << "the real message server's number";

    // Messages arrive through the new listener.
    if (owner.agent()) {
        owner.agent()->start(QStringLiteral("/bin/cat"));
        owner.agent()->command(QStringLiteral("after\n"));
    } else {
        EXPECT_EQ(m_peers.sendSessionMessage(QStringLiteral("after")),
                  QStringLiteral("session-message delivered 1"));
    }
    ASSERT_TRUE(catcher.waitForHostMsgs(1));
    EXPECT_EQ(catcher.hostMsgs().front(), QStringLiteral("after\n"));
    owner.unregister();
}

TEST_P(Registration, UnregisteringWhatIsNotRegisteredSendsNothing)
{
    Owner owner(GetParam().kind, *m_session);
    const qsizetype callsBefore = m_relay->exchanges().size();
    owner.unregister();
    m_session->lock(); // a call that marks where the unregistration ended
    EXPECT_EQ(operationsSince(callsBefore), QList<QByteArray> {"session-lock"});

    // Once ended, a registration is not ended twice.
    ASSERT_TRUE(m_standIn.writePortFile(m_portDirectory.path()));
    owner.registerAt(m_portDirectory.path());
    owner.unregister();
    owner.unregister();
    ASSERT_TRUE(m_standIn.waitForBlocks(2));
    m_session->unlock();
    EXPECT_EQ(m_standIn.blocks().size(), 2u);
    EXPECT_EQ(operationsSince(callsBefore),
              (QList<QByteArray> {"session-lock", owner.enableOperation(), owner.disableOperation(),
                                  "session-unlock"}));
}

TEST_P(Registration, DestroyedOwnerLeavesNoListenerBehind)
{
    std::unique_ptr<Session> doomed = login();
    ASSERT_TRUE(doomed);
    Owner owner(GetParam().kind, *doomed);
    owner.setSessionDestroyer([&] { doomed.reset(); });
    // Counted without a lock: a lock taken for each message would order every
    // routed message before the destruction, and ThreadSanitizer would no
    // longer see a message routed into an object that is being destroyed.
    std::atomic<int> routed {0};
    owner.countHostMsgs(routed);
    forwardThroughStandIn();
    const std::set<int> threadsBefore = threadIds();
    owner.registerAt(m_portDirectory.path());
    const std::set<int> listenerThreads = newThreads(threadsBefore, threadIds());
    const quint16 listenerPort = listenerPortOfBlock(0);
    ASSERT_TRUE(listeningHere(listenerPort));

    // Messages keep arriving while the owner goes, on one connection that
    // ends with the listener (a new one could reach another test's listener).
    std::atomic<bool> stop {false};
    std::thread sender([&] {
        const int fd = RawSocket::connectLoopback(listenerPort);
        while (fd >= 0 && !stop && RawSocket::sendAll(fd, "1000tick\n\n")) {}
        if (fd >= 0)
            ::close(fd);
    });
    const bool flowing = waitUnordered(routed, 3);
    if (flowing)
        owner.destroy();
    stop = true;
    sender.join();
    ASSERT_TRUE(flowing) << "no message arrived";
    EXPECT_TRUE(threadsEnd(listenerThreads));
    EXPECT_FALSE(listeningHere(listenerPort));
    // Nothing was sent on the way out.
    EXPECT_EQ(m_standIn.blocks().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HostMsg, Registration, kBothOwners, ownerName);

using HostMsgRegistration = RegistrationTest;

// An agent whose remote half cannot be ended keeps its registration, and
// still leaves no listener behind when it is destroyed.
TEST_F(HostMsgRegistration, AgentThatCannotEndItsRegistrationKeepsItUntilDestroyed)
{
    Owner owner(Kind::Agent, *m_session);
    ASSERT_TRUE(m_standIn.writePortFile(m_portDirectory.path()));
    const std::set<int> threadsBefore = threadIds();
    owner.registerAt(m_portDirectory.path());
    const std::set<int> listenerThreads = newThreads(threadsBefore, threadIds());
    const quint16 registeredAt = owner.msgSvrPort();

    // The answer to agent-disableMsg never comes.
    m_relay->setRewrite([](const QByteArray &operation, QByteArray response) {
        return operation == "agent-disableMsg" ? QByteArray() : response;
    });
    EXPECT_THROW(owner.unregister(), SoapException);
    EXPECT_EQ(owner.msgSvrPort(), registeredAt);
    EXPECT_TRUE(threadsAlive(listenerThreads));
    EXPECT_EQ(m_standIn.blocks().size(), 1u) << "no removal block after the failure";

    owner.destroy();
    EXPECT_TRUE(threadsEnd(listenerThreads));
    EXPECT_EQ(m_standIn.blocks().size(), 1u);
}

// ---------------------------------------------------------------------------
// Ending a session or an agent ends its registration first.

struct EndingCase
{
    const char *name;
    std::function<void(Session &)> end;
    QByteArray operation;
};

void PrintTo(const EndingCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionEnding : public RegistrationTest, public ::testing::WithParamInterface<EndingCase>
{};

TEST_P(SessionEnding, RemovesStopsAndDisablesBeforeItsOwnCall)
{
    const EndingCase &c = GetParam();
    forwardThroughStandIn();
    const std::set<int> threadsBefore = threadIds();
    m_session->registerHostMsg(m_portDirectory.path(), 0);
    const std::set<int> listenerThreads = newThreads(threadsBefore, threadIds());
    const quint16 listenerPort = listenerPortOfBlock(0);
    const QStringList registrationBlock = m_standIn.blocks()[0];
    const QStringList eventsBefore = m_events.events();

    std::atomic<bool> stoppedBeforeDisable {false};
    holdUntilBlocks("session-disableMsg", 2,
                    [&] { stoppedBeforeDisable = threadsEnd(listenerThreads); });
    c.end(*m_session);

    EXPECT_TRUE(stoppedBeforeDisable) << "the listener ran when the target server was told";
    const QStringList expected = {QStringLiteral("listener remove session ") +
                                      QString::number(listenerPort),
                                  QStringLiteral("soap session-disableMsg"),
                                  QStringLiteral("soap ") + QString::fromLatin1(c.operation)};
    EXPECT_EQ(m_events.events().mid(eventsBefore.size()), expected);
    QStringList removal = registrationBlock;
    removal[0] = QStringLiteral("listener remove");
    ASSERT_EQ(m_standIn.blocks().size(), 2u);
    EXPECT_EQ(m_standIn.blocks()[1], removal) << "the block names the session id it registered";
    EXPECT_EQ(m_session->msgSvrPort(), 0);
    EXPECT_EQ(m_session->cookie().value(), Session::placeholder());
}

INSTANTIATE_TEST_SUITE_P(
    HostMsg, SessionEnding,
    ::testing::Values(EndingCase {"Close", [](Session &s) { s.close(); }, "session-delete"},
                      EndingCase {"StopServer", [](Session &s) { s.stopServer(); }, "stop"},
                      EndingCase {"RebootHost", [](Session &s) { s.rebootHost(); }, "reboot"}),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

TEST_F(HostMsgRegistration, AgentCloseDisablesRemovesAndStopsBeforeTheDelete)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    forwardThroughStandIn();
    const std::set<int> threadsBefore = threadIds();
    agent->registerHostMsg(m_portDirectory.path(), 0, 0);
    const std::set<int> listenerThreads = newThreads(threadsBefore, threadIds());
    const quint16 listenerPort = listenerPortOfBlock(0);
    const QStringList eventsBefore = m_events.events();

    std::atomic<bool> runningAtDisable {false};
    std::atomic<bool> stoppedBeforeDelete {false};
    m_relay->setRequestHook([&](const QByteArray &operation) {
        if (operation == "agent-disableMsg") {
            runningAtDisable = threadsAlive(listenerThreads) && m_standIn.blocks().size() == 1;
        } else if (operation == "agent-delete") {
            m_standIn.waitForBlocks(2);
            stoppedBeforeDelete = threadsEnd(listenerThreads);
        }
    });
    agent->close();

    EXPECT_TRUE(runningAtDisable) << "the target server is told first";
    EXPECT_TRUE(stoppedBeforeDelete);
    const QStringList expected = {QStringLiteral("soap agent-disableMsg"),
                                  QStringLiteral("listener remove agent ") +
                                      QString::number(listenerPort),
                                  QStringLiteral("soap agent-delete")};
    EXPECT_EQ(m_events.events().mid(eventsBefore.size()), expected);
    EXPECT_EQ(agent->msgSvrPort(), 0);
    EXPECT_EQ(agent->msgPort(), 0);
}

// ---------------------------------------------------------------------------
// Messages from the target.

struct SessionMessageCase
{
    const char *name;
    QString sent;
    QString received;
};

void PrintTo(const SessionMessageCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionMessages : public PeersFixture,
                        public ::testing::WithParamInterface<SessionMessageCase>
{};

TEST_P(SessionMessages, ArriveWhole)
{
    const SessionMessageCase &c = GetParam();
    std::unique_ptr<Session> session = login();
    ASSERT_TRUE(session);
    MessageCatcher catcher;
    catcher.watch(*session);
    session->registerHostMsg(m_peers.messageServerDirectory(), 0);
    EXPECT_EQ(session->msgSvrPort(), m_peers.registrationPort());

    EXPECT_EQ(m_peers.sendSessionMessage(c.sent), QStringLiteral("session-message delivered 1"));
    ASSERT_TRUE(catcher.waitForHostMsgs(1));
    EXPECT_EQ(catcher.hostMsgs(), QStringList {c.received});
    session->close();
}

INSTANTIATE_TEST_SUITE_P(
    HostMsg, SessionMessages,
    ::testing::Values(
        SessionMessageCase {"OneLine", QStringLiteral("Hello"), QStringLiteral("Hello\n")},
        SessionMessageCase {"TypeCharacterKept", QStringLiteral("1000Hello"),
                            QStringLiteral("1000Hello\n")},
        SessionMessageCase {"QuitTypeIsJustText", QStringLiteral("2000"), QStringLiteral("2000\n")},
        SessionMessageCase {"TwoLines", QStringLiteral("one\ntwo"), QStringLiteral("one\ntwo\n")}),
    [](const ::testing::TestParamInfo<SessionMessageCase> &info) {
        return std::string(info.param.name);
    });

// The agent's output lines come as host messages, its end as a quit message.
using AgentMessages = PeersFixture;

TEST_F(AgentMessages, OutputAndEndArriveAsSignals)
{
    std::unique_ptr<Session> session = login();
    ASSERT_TRUE(session);
    std::unique_ptr<Agent> agent = session->createAgent(0);
    MessageCatcher catcher;
    catcher.watch(*agent);
    agent->registerHostMsg(m_peers.messageServerDirectory(), 0, 0);
    agent->start(QStringLiteral("/bin/cat"));
    // As the console sends them: the line and its line end.
    agent->command(QStringLiteral("hello\n"));
    agent->command(QStringLiteral("2000\n"));
    ASSERT_TRUE(catcher.waitForHostMsg(QStringLiteral("2000\n")));
    EXPECT_EQ(catcher.hostMsgs().front(), QStringLiteral("hello\n"));
    agent->kill();
    ASSERT_TRUE(catcher.waitForQuits(1));
    // The output's own "2000" is a line of text, not the end. Messages arrive
    // in order, so every line came before the quit message; empty ones
    // (lines the agent wrote for an empty command) carry nothing here.
    QStringList lines = catcher.hostMsgs();
    lines.removeAll(QStringLiteral("\n"));
    EXPECT_EQ(lines, (QStringList {QStringLiteral("hello\n"), QStringLiteral("2000\n")}));
    EXPECT_EQ(catcher.quits(), 1);
    agent->close();
}

// Messages written straight to an agent's listener follow the same types.
TEST_F(HostMsgRegistration, AgentListenerRoutesByType)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    MessageCatcher catcher;
    catcher.watch(*agent);
    ASSERT_TRUE(m_standIn.writePortFile(m_portDirectory.path()));
    agent->registerHostMsg(m_portDirectory.path(), 0, 0);

    const int fd = RawSocket::connectLoopback(listenerPortOfBlock(0));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(RawSocket::sendAll(fd, "3000x\n\nx000y\n\n1000Hello\n\n2000\n\n"));
    ::close(fd);

    ASSERT_TRUE(catcher.waitForQuits(1));
    EXPECT_EQ(catcher.hostMsgs(), QStringList {QStringLiteral("Hello\n")});
    agent->unregisterHostMsg();
}

} // namespace
