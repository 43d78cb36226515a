#include "remote/foundation/Listener.h"
#include "platform/socket/SocketLibrary.h"
#include "remote/foundation/FileLogger.h"
#include "remote/foundation/HostAddress.h"
#include "remote/foundation/ListenerRouter.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/ServerSocket.h"
#include "remote/foundation/Socket.h"

#include "tests/foundation/ExpectRAPIThrow.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kLoopback = QStringLiteral("127.0.0.1");
// Generous: the machine may be loaded.
constexpr auto kPatience = 30s;

// Records what it is handed; some texts make it fail, and it can be held.
class RecordingOwner : public ListenerRouter
{
public:
    void route(const QString &message) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_messages.push_back(message);
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return !m_held; });
        if (message == QLatin1String("bad\n"))
            throw IOException(QStringLiteral("Owner::route : Cannot take it!"));
        if (message == QLatin1String("worse\n"))
            throw std::runtime_error("not of the family");
    }

    // The messages once there are at least `count` (or what came in time).
    std::vector<QString> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kPatience, [&] { return m_messages.size() >= count; });
        return m_messages;
    }

    std::vector<QString> messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }

    void hold(bool held)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held = held;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<QString> m_messages;
    bool m_held = false;
};

// Connects, sends the bytes and closes (the peer's end of a delivery).
void sendAndClose(quint16 port, const std::string &bytes)
{
    Socket client(HostAddress(kLoopback, port));
    client.write(QString::fromLatin1(bytes.data(), int(bytes.size())));
    client.flush();
    client.close();
}

// The application log on a temporary file; `contents` ends it and reads it.
class TestLog
{
public:
    TestLog()
        : m_path(m_dir.filePath(QStringLiteral("app.log")))
    {
        m_log = FileLogger::createLogger(m_path);
    }
    ~TestLog() { delete m_log; }

    bool ok() const { return m_log != nullptr; }

    // What the writer has put on disk so far; the log goes on.
    QString written() const
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(f.readAll());
    }

    QString contents()
    {
        delete m_log;
        m_log = nullptr;
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(f.readAll());
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    FileLogger *m_log = nullptr;
};

// An entry as the log writes it, after its time stamp.
QString entry(const QString &message)
{
    return QStringLiteral(" : ") + message + QStringLiteral("\r\n");
}

// The entries must appear in this order.
void expectInOrder(const QString &log, const std::vector<QString> &messages)
{
    qsizetype from = 0;
    for (const QString &m : messages) {
        const qsizetype at = log.indexOf(entry(m), from);
        EXPECT_GE(at, 0) << "missing or out of order: " << m.toStdString() << "\nlog:\n"
                         << log.toStdString();
        if (at < 0)
            return;
        from = at + 1;
    }
}

QString idOf(const Listener &listener)
{
    return QString::number(quintptr(&listener));
}

class ListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_listener = std::make_unique<Listener>(&m_owner, 0);
        ASSERT_TRUE(m_listener->start());
    }

    void TearDown() override
    {
        m_owner.hold(false);
        m_listener.reset();
    }

    RecordingOwner m_owner;
    std::unique_ptr<Listener> m_listener;
};

// The application log exists before the listener starts, so it gets every entry.
class LoggedListenerTest : public ListenerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_log.ok());
        ListenerTest::SetUp();
    }

    TestLog m_log;
};

struct Framing
{
    const char *name;
    std::string sent; // on one connection, then closed
    std::vector<std::string> messages;
};

void PrintTo(const Framing &c, std::ostream *os)
{
    *os << c.name;
}

class ListenerFraming : public ListenerTest, public ::testing::WithParamInterface<Framing>
{};

TEST_P(ListenerFraming, DeliversEachMessageWithoutItsEmptyLine)
{
    const Framing &c = GetParam();
    sendAndClose(m_listener->port(), c.sent);
    // Connections are served one after the other: this one marks the end.
    sendAndClose(m_listener->port(), "END\n\n");
    std::vector<QString> expected;
    for (const std::string &m : c.messages)
        expected.push_back(QString::fromLatin1(m.data(), qsizetype(m.size())));
    expected.push_back(QStringLiteral("END\n"));
    EXPECT_EQ(m_owner.waitFor(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerFraming,
    ::testing::Values(Framing {"TwoLines", "first\nsecond\n\n", {"first\nsecond\n"}},
                      Framing {"EmptyLinesAlone", "\n\n\n", {}},
                      Framing {"TwoMessagesInOrder", "m1\n\nm2\nx\n\n", {"m1\n", "m2\nx\n"}},
                      Framing {"EmptyLinesBetween", "\nA\n\n\n\nB\n\n", {"A\n", "B\n"}},
                      Framing {"CarriageReturnLinesDoNotEnd", "a\r\n\r\nb\n\n", {"a\r\n\r\nb\n"}},
                      Framing {"PartialAtClose", "tail\nlast", {"tail\nlast"}},
                      Framing {"LongLineAcrossReads",
                               std::string(10000, 'L') + "\n\n",
                               {std::string(10000, 'L') + "\n"}},
                      Framing {"ManyMessagesAcrossReads",
                               [] {
                                   std::string s;
                                   for (int i = 0; i < 500; ++i)
                                       s += "message " + std::to_string(i) + "\nsecond line\n\n";
                                   return s;
                               }(),
                               [] {
                                   std::vector<std::string> v;
                                   for (int i = 0; i < 500; ++i)
                                       v.push_back("message " + std::to_string(i) +
                                                   "\nsecond line\n");
                                   return v;
                               }()}),
    [](const ::testing::TestParamInfo<Framing> &info) { return std::string(info.param.name); });

TEST_F(LoggedListenerTest, LogsTheLifeOfAConnection)
{
    const QString id = idOf(*m_listener);
    const QString port = QString::number(m_listener->port());
    sendAndClose(m_listener->port(), "a\nb\n\n");
    ASSERT_EQ(m_owner.waitFor(1).size(), 1u);
    m_listener.reset();
    const QString prefix = "Listener::run : Listener " + id;
    expectInOrder(m_log.contents(),
                  {prefix + " accepted a connection at 127.0.0.1:" + port,
                   prefix + " received message <a\nb\n>", prefix + " closed the connection.",
                   prefix + " deleted the socket.", prefix + " stopped."});
}

TEST_F(ListenerTest, ServesOneConnectionAtATime)
{
    Socket first(HostAddress(kLoopback, m_listener->port()));
    first.write(QStringLiteral("one\n"));
    first.flush();
    sendAndClose(m_listener->port(), "two\n\n"); // waits in the backlog
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(m_owner.messages().empty());
    first.close();
    const std::vector<QString> expected {QStringLiteral("one\n"), QStringLiteral("two\n")};
    EXPECT_EQ(m_owner.waitFor(2), expected);
}

TEST_F(ListenerTest, StartWhileRunningIsRefusedAndRestartWorks)
{
    EXPECT_FALSE(m_listener->start());
    sendAndClose(m_listener->port(), "before\n\n");
    ASSERT_EQ(m_owner.waitFor(1).size(), 1u);
    EXPECT_TRUE(m_listener->stop());
    EXPECT_FALSE(m_listener->isRunning());
    ASSERT_TRUE(m_listener->start());
    EXPECT_TRUE(m_listener->isEmpty());
    sendAndClose(m_listener->port(), "after\n\n");
    const std::vector<QString> expected {QStringLiteral("before\n"), QStringLiteral("after\n")};
    EXPECT_EQ(m_owner.waitFor(2), expected);
}

// Messages still queued when the router ends are dropped at the next start.
TEST_F(ListenerTest, RestartBeginsWithAnEmptyQueue)
{
    m_owner.hold(true);
    sendAndClose(m_listener->port(), "held\n\nq1\n\nq2\n\n");
    ASSERT_EQ(m_owner.waitFor(1).size(), 1u); // the router holds "held"
    for (int i = 0; i < 3000 && m_listener->isEmpty(); ++i)
        std::this_thread::sleep_for(10ms);
    auto stopped = std::async(std::launch::async, [this] { return m_listener->stop(); });
    std::this_thread::sleep_for(200ms);
    m_owner.hold(false);
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    const std::size_t routedBeforeRestart = m_owner.messages().size();
    ASSERT_TRUE(m_listener->start());
    EXPECT_TRUE(m_listener->isEmpty());
    sendAndClose(m_listener->port(), "fresh\n\n");
    const std::vector<QString> got = m_owner.waitFor(routedBeforeRestart + 1);
    ASSERT_EQ(got.size(), routedBeforeRestart + 1);
    EXPECT_EQ(got.back(), QStringLiteral("fresh\n"));
}

TEST_F(ListenerTest, StopWhileWaitingReturnsWithinOnePoll)
{
    std::this_thread::sleep_for(300ms); // into its wait for a connection
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_listener->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "a poll lasts 2 s";
    EXPECT_FALSE(m_listener->isRunning());
}

TEST_F(ListenerTest, StopClosesAnOpenConnectionAndDropsItsPendingMessage)
{
    Socket client(HostAddress(kLoopback, m_listener->port()));
    client.write(QStringLiteral("unfinished\n"));
    client.flush();
    sendAndClose(m_listener->port(), ""); // queued behind; proves nothing, harmless
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(m_listener->stop());
    EXPECT_TRUE(client.readLine(0).isNull()) << "the listener closed the connection";
    EXPECT_TRUE(m_owner.messages().empty());
}

TEST_F(LoggedListenerTest, AFailingRouteIsLoggedAndTheNextMessageStillArrives)
{
    sendAndClose(m_listener->port(), "bad\n\nworse\n\ngood\n\n");
    const std::vector<QString> expected {QStringLiteral("bad\n"), QStringLiteral("worse\n"),
                                         QStringLiteral("good\n")};
    EXPECT_EQ(m_owner.waitFor(3), expected);
    m_listener.reset();
    expectInOrder(m_log.contents(),
                  {QStringLiteral("IOException : Owner::route : Cannot take it!"),
                   QStringLiteral("Listener::LstnRouter::run : Unknown exception!")});
}

TEST_F(LoggedListenerTest, AFailedReadIsLoggedAndTheListenerGoesOn)
{
    const QString id = idOf(*m_listener);
    const QString port = QString::number(m_listener->port());
    const QString readError =
        "IOException : Socket::readLine : Reading error at 127.0.0.1:" + port +
        "! Listener id is " + id;
    const QString socketDeleted = entry("Listener::run : Listener " + id + " deleted the socket.");
    // A reset that arrives before the listener is back in its read is seen as
    // the peer having gone, which is a plain close: try again until a read
    // itself fails.
    bool readFailed = false;
    for (int attempt = 1; attempt <= 20 && !readFailed; ++attempt) {
        {
            Socket client(HostAddress(kLoopback, m_listener->port()));
            client.write(QStringLiteral("first\n\n"));
            client.flush();
            ASSERT_EQ(m_owner.waitFor(std::size_t(attempt)).size(), std::size_t(attempt));
            std::this_thread::sleep_for(20ms); // most often into its read by now
            linger abort {1, 0};
            ASSERT_EQ(::setsockopt(client.socket(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort),
                      0);
            client.close(); // reset
        }
        QString log;
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while ((log = m_log.written()).count(socketDeleted) < attempt &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(log.count(socketDeleted), attempt) << log.toStdString();
        readFailed = log.contains(entry(readError));
    }
    ASSERT_TRUE(readFailed);
    const std::size_t routed = m_owner.messages().size();
    sendAndClose(m_listener->port(), "next\n\n");
    ASSERT_EQ(m_owner.waitFor(routed + 1).size(), routed + 1);
    m_listener.reset();
    const QString prefix = "Listener::run : Listener " + id;
    expectInOrder(m_log.contents(),
                  {readError, prefix + " closed the connection.", prefix + " deleted the socket.",
                   prefix + " accepted a connection at 127.0.0.1:" + port,
                   prefix + " received message <next\n>"});
}

TEST(Listener, ConstructionFailurePassesThrough)
{
    RecordingOwner owner;
    ServerSocket taken(0);
    taken.listen(HostAddress(kLoopback, 0), 1);
    const int before = SocketLibrary::references();
    expectRAPIThrow<IOException>(
        [&] { Listener l(&owner, taken.port()); }, 6,
        "IOException : ServerSocket::ServerSocket : Failed to bind socket on 127.0.0.1:" +
            QString::number(taken.port()) + "!");
    EXPECT_EQ(SocketLibrary::references(), before);
}

TEST(Listener, SearchesFrom1100AndHoldsOneLibraryReference)
{
    RecordingOwner owner;
    const int before = SocketLibrary::references();
    {
        Listener listener(&owner, 0);
        EXPECT_GE(listener.port(), 1100);
        EXPECT_EQ(SocketLibrary::references(), before + 1);
        EXPECT_TRUE(listener.isEmpty());
        // Destroying a listener that runs stops it first.
        ASSERT_TRUE(listener.start());
    }
    EXPECT_EQ(SocketLibrary::references(), before);
}

} // namespace
