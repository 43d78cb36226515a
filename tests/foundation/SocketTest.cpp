#include "remote/foundation/Socket.h"
#include "platform/socket/SocketLibrary.h"
#include "remote/foundation/HostAddress.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/ServerSocket.h"

#include "tests/foundation/ExpectRAPIThrow.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

QString at(quint16 port)
{
    return "127.0.0.1:" + QString::number(port) + "!";
}

// Everything the raw end receives until the other end closes.
std::string drain(SocketDevice &device)
{
    std::string all;
    char buf[8192];
    for (;;) {
        const std::int64_t n = device.readBlock(buf, sizeof buf);
        if (n <= 0)
            return all;
        all.append(buf, std::size_t(n));
    }
}

void sendRaw(SocketDevice &device, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = device.writeBlock(bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += std::size_t(n);
    }
}

// A connected pair over a kernel-chosen loopback port: `m_client` was made by
// the connecting constructor, `m_accepted` by ServerSocket::accept. Tests use
// one side through Socket and the other through the raw device operations.
class SocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.listen(HostAddress(kLoopback, 0), 5);
        m_client = std::make_unique<Socket>(HostAddress(kLoopback, m_server.port()));
        m_accepted = m_server.accept();
        ASSERT_TRUE(m_accepted);
    }

    // The raw peer sends the bytes and closes; the reader finds them queued.
    void peerSendsAndCloses(const std::string &bytes)
    {
        sendRaw(*m_client, bytes);
        m_client->SocketDevice::close();
    }

    ServerSocket m_server {0};
    std::unique_ptr<Socket> m_client;
    std::unique_ptr<Socket> m_accepted;
};

struct Framing
{
    const char *name;
    std::string sent;
    std::vector<std::string> lines; // Latin-1 bytes of each readLine result
};

void PrintTo(const Framing &c, std::ostream *os)
{
    *os << c.name;
}

class SocketFraming : public SocketTest, public ::testing::WithParamInterface<Framing>
{};

TEST_P(SocketFraming, ReadLineSplitsTheStream)
{
    const Framing &c = GetParam();
    peerSendsAndCloses(c.sent);
    // Lines until the end of the stream; a partial last line uses up the end,
    // so the call after it fails instead.
    std::vector<std::string> lines;
    try {
        for (QString line = m_accepted->readLine(0); !line.isNull(); line = m_accepted->readLine(0))
            lines.push_back(line.toLatin1().toStdString());
    } catch (const IOException &) {
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().back(), '\n');
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(m_accepted->isPeerConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketFraming,
    ::testing::Values(Framing {"TwoLinesInOneBlock", "one\ntwo\n", {"one\n", "two\n"}},
                      Framing {"LineAcrossSeveralReads",
                               std::string(10000, 'x') + "\n",
                               {std::string(10000, 'x') + "\n"}},
                      Framing {"LineEndsAtTheBlockEnd",
                               std::string(4095, 'a') + "\nnext\n",
                               {std::string(4095, 'a') + "\n", "next\n"}},
                      Framing {"LineEndsRightAfterTheBlock",
                               std::string(4096, 'b') + "\nc\n",
                               {std::string(4096, 'b') + "\n", "c\n"}},
                      Framing {"PartialLastLine", "abc", {"abc"}},
                      Framing {"PartialLineAcrossReads",
                               "x\n" + std::string(5000, 'y'),
                               {"x\n", std::string(5000, 'y')}},
                      Framing {"CarriageReturnStays", "a\r\n\r\n", {"a\r\n", "\r\n"}},
                      Framing {"NulEndsThePiece", std::string("ab\0cd\nef\n", 9), {"ab", "ef\n"}},
                      Framing {"Latin1Bytes", "caf\xe9\n", {"caf\xe9\n"}},
                      Framing {"NothingSent", "", {}}),
    [](const ::testing::TestParamInfo<Framing> &info) { return std::string(info.param.name); });

TEST_F(SocketTest, ReadingAfterTheEndOfTheStreamFails)
{
    peerSendsAndCloses("abc");
    EXPECT_EQ(m_accepted->readLine(0), QStringLiteral("abc"));
    expectRAPIThrow<IOException>([&] { m_accepted->readLine(0); }, 6,
                                 "IOException : Socket::readLine : Reading error at " +
                                     at(m_server.port()));
}

struct Limit
{
    const char *name;
    std::string sent;
    quint32 maxLen;
    bool fails;
    std::string afterwards; // what readLine(0) gives next
};

void PrintTo(const Limit &c, std::ostream *os)
{
    *os << c.name;
}

class SocketLineLimit : public SocketTest, public ::testing::WithParamInterface<Limit>
{};

TEST_P(SocketLineLimit, CountsTheLineEndAndKeepsTheBufferOnFailure)
{
    const Limit &c = GetParam();
    peerSendsAndCloses(c.sent);
    if (c.fails) {
        expectRAPIThrow<IOException>(
            [&] { m_accepted->readLine(c.maxLen); }, 6,
            "IOException : Socket::readLine : The length of reading line beyonds the max value: " +
                QString::number(c.maxLen) + " at " + at(m_server.port()));
    } else {
        EXPECT_EQ(m_accepted->readLine(c.maxLen).toLatin1().toStdString(),
                  c.sent.substr(0, c.sent.find('\n') + 1));
    }
    EXPECT_EQ(m_accepted->readLine(0).toLatin1().toStdString(), c.afterwards);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketLineLimit,
    ::testing::Values(Limit {"ExactlyTheLimit", "123456789\nz\n", 10, false, "z\n"},
                      Limit {"OneOver", "1234567890\nz\n", 10, true, "1234567890\n"},
                      Limit {"NoLineEndWithinTheLimit", "12345678901", 10, true, "12345678901"},
                      // The first block was gathered and is lost; the rest stays buffered.
                      Limit {"OverInTheSecondBlock", std::string(5000, 'x') + "\n", 4500, true,
                             std::string(904, 'x') + "\n"}),
    [](const ::testing::TestParamInfo<Limit> &info) { return std::string(info.param.name); });

// A line read within a time: the peer sends `sent` and then closes, or stays
// silent with the connection open.
struct Within
{
    const char *name;
    std::string sent;
    bool closes;
    quint32 maxLen;
    bool read;             // false: too long or not ended in time
    std::string line;      // what was read
    // What readLine(0) gives next, once the peer has closed; none where the
    // read already met the end of the stream.
    std::optional<std::string> afterwards;
};

void PrintTo(const Within &c, std::ostream *os)
{
    *os << c.name;
}

class SocketLineWithin : public SocketTest, public ::testing::WithParamInterface<Within>
{};

TEST_P(SocketLineWithin, GivesUpAtTheDeadlineOrTheLimit)
{
    const Within &c = GetParam();
    sendRaw(*m_client, c.sent);
    if (c.closes)
        m_client->SocketDevice::close();
    const QString untouched = QStringLiteral("untouched");
    QString line = untouched;
    EXPECT_EQ(m_accepted->readLineWithin(c.maxLen, std::chrono::milliseconds(200), &line),
              c.read);
    if (c.read) {
        EXPECT_EQ(line.toLatin1().toStdString(), c.line);
    } else {
        EXPECT_EQ(line, untouched);
    }
    if (!c.closes)
        m_client->SocketDevice::close();
    if (c.afterwards) {
        EXPECT_EQ(m_accepted->readLine(0).toLatin1().toStdString(), *c.afterwards);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketLineWithin,
    ::testing::Values(Within {"LineWaiting", "42\nrest", false, 4096, true, "42\n", "rest"},
                      Within {"SilentPeer", "", false, 4096, false, "", ""},
                      Within {"LineNeverEnds", "abc", false, 4096, false, "", ""},
                      Within {"StreamEndsTheLine", "abc", true, 4096, true, "abc", std::nullopt},
                      Within {"NothingBeforeTheEnd", "", true, 4096, true, "", std::nullopt},
                      Within {"PastTheLimit", std::string(5000, 'x') + "\n", true, 4096, false,
                              "", std::string(904, 'x') + "\n"}),
    [](const ::testing::TestParamInfo<Within> &info) { return std::string(info.param.name); });

TEST_F(SocketTest, LineWithinTheTimeMayComeInPieces)
{
    auto sender = std::async(std::launch::async, [&] {
        sendRaw(*m_client, "4");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendRaw(*m_client, "2\n");
    });
    QString line;
    EXPECT_TRUE(m_accepted->readLineWithin(4096, std::chrono::seconds(30), &line));
    EXPECT_EQ(line, QStringLiteral("42\n"));
    sender.get();
}

struct Writes
{
    const char *name;
    std::vector<int> sizes; // write() calls of that many bytes; -1 is a flush()
    std::size_t received;   // bytes the peer has when the writer then closes
};

void PrintTo(const Writes &c, std::ostream *os)
{
    *os << c.name;
}

class SocketWriteBuffer : public SocketTest, public ::testing::WithParamInterface<Writes>
{};

TEST_P(SocketWriteBuffer, SendsOnlyWhenFullOrFlushed)
{
    const Writes &c = GetParam();
    std::string all;
    for (int size : c.sizes) {
        if (size < 0) {
            m_client->flush();
            continue;
        }
        std::string piece;
        for (int i = 0; i < size; ++i)
            piece += char('a' + (all.size() + piece.size()) % 26);
        all += piece;
        m_client->write(QString::fromLatin1(piece.data(), int(piece.size())));
    }
    m_client->close(); // drops whatever is still buffered
    EXPECT_EQ(drain(*m_accepted), all.substr(0, c.received));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketWriteBuffer,
    ::testing::Values(Writes {"BelowTheBuffer", {4095}, 0},
                      Writes {"FillsTheBuffer", {4095, 1}, 4096},
                      Writes {"OneByteBeyond", {4095, 2}, 4097},
                      Writes {"LargeWriteGoesOutWhole", {10, 5000}, 5010},
                      Writes {"FlushSendsTheRest", {10, 5000, 7, -1}, 5017},
                      Writes {"FlushWithNothingWaiting", {-1}, 0},
                      Writes {"SmallWritesGatherUntilFlush", {3, 4, 5, -1, 6}, 12}),
    [](const ::testing::TestParamInfo<Writes> &info) { return std::string(info.param.name); });

TEST_F(SocketTest, WriteSendsLatin1UpToTheFirstNul)
{
    m_client->write(QString::fromUtf8("caf\u00e9 \u20ac\n"));
    m_client->write(QString::fromLatin1("ab\0cd", 5));
    m_client->write(QString());
    m_client->flush();
    m_client->close();
    EXPECT_EQ(drain(*m_accepted), "caf\xe9 ?\nab");
}

TEST_F(SocketTest, FlushOnAClosedConnectionFails)
{
    peerSendsAndCloses("");
    EXPECT_TRUE(m_accepted->readLine(0).isNull()); // the device closed itself
    m_accepted->write(QStringLiteral("late\n"));
    expectRAPIThrow<IOException>([&] { m_accepted->flush(); }, 6,
                                 "IOException : Socket::flush : Writing error at " +
                                     at(m_server.port()));
    m_accepted->flush(); // nothing waits any more
}

TEST_F(SocketTest, DiscardInputDropsWhatIsBuffered)
{
    peerSendsAndCloses("first\nsecond\n");
    EXPECT_EQ(m_accepted->readLine(0), QStringLiteral("first\n"));
    m_accepted->discardInput();
    EXPECT_TRUE(m_accepted->readLine(0).isNull());
}

TEST_F(SocketTest, PeerConnectedUntilTheStreamEnds)
{
    EXPECT_TRUE(m_accepted->isPeerConnected());
    EXPECT_TRUE(m_client->isPeerConnected());
    EXPECT_FALSE(Socket().isPeerConnected());
    m_client->close();
    EXPECT_TRUE(m_accepted->readLine(0).isNull());
    EXPECT_FALSE(m_accepted->isPeerConnected());
}

// A client sends a block of lines ended by an empty line; the server answers
// with one line.
TEST_F(SocketTest, RequestAndOneLineAnswer)
{
    auto serverSide = std::async(std::launch::async, [this] {
        std::vector<QString> got;
        for (QString line = m_accepted->readLine(1024); line != QStringLiteral("\n");
             line = m_accepted->readLine(1024)) {
            if (line.isNull())
                break;
            got.push_back(line);
        }
        m_accepted->write(QStringLiteral("42\n"));
        m_accepted->flush();
        return got;
    });
    for (const char *line : {"listener register\n", "cookie\n", "session\n", "1100\n", "\n"})
        m_client->write(QString::fromLatin1(line));
    m_client->flush();
    EXPECT_EQ(m_client->readLine(0), QStringLiteral("42\n"));
    const std::vector<QString> got = serverSide.get();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], QStringLiteral("listener register\n"));
    EXPECT_EQ(got[3], QStringLiteral("1100\n"));
}

TEST_F(SocketTest, LocalAddressFormsBindFirst)
{
    Socket bound(HostAddress(kLoopback, m_server.port()), HostAddress(kLoopback, 0));
    EXPECT_EQ(bound.address(), 0x7F000001u);
    EXPECT_NE(bound.port(), 0);
    Socket byText(kLoopback, m_server.port(), QStringLiteral("localhost"), 0);
    EXPECT_TRUE(byText.isPeerConnected());
    Socket later;
    later.bind(HostAddress(kLoopback, 0));
    later.connect(HostAddress(QStringLiteral("localhost"), m_server.port()));
    EXPECT_TRUE(later.isPeerConnected());
}

TEST_F(SocketTest, EachSocketHoldsOneLibraryReference)
{
    const int before = SocketLibrary::references();
    {
        Socket s(HostAddress(kLoopback, m_server.port()));
        EXPECT_EQ(SocketLibrary::references(), before + 1);
    }
    EXPECT_EQ(SocketLibrary::references(), before);
}

// Forms that fail, each with its own text; nothing stays referenced.
TEST_F(SocketTest, ConnectAndBindFailures)
{
    const quint16 taken = m_server.port();
    quint16 closed;
    {
        ServerSocket gone(0);
        gone.listen(HostAddress(kLoopback, 0), 1);
        closed = gone.port();
    }
    const int before = SocketLibrary::references();
    const QString connectColon =
        "IOException : Socket::socket : Failed to connect to the target host: " + at(closed);
    const QString connectNoColon =
        "IOException : Socket::socket : Failed to connect to the target host " + at(closed);
    expectRAPIThrow<IOException>([&] { Socket s(HostAddress(kLoopback, closed)); }, 6,
                                 connectColon);
    expectRAPIThrow<IOException>([&] { Socket s(kLoopback, closed); }, 6, connectColon);
    expectRAPIThrow<IOException>(
        [&] { Socket s(HostAddress(kLoopback, closed), HostAddress(kLoopback, 0)); }, 6,
        connectColon);
    expectRAPIThrow<IOException>([&] { Socket s(kLoopback, closed, kLoopback, 0); }, 6,
                                 connectNoColon);
    expectRAPIThrow<IOException>([&] { Socket().connect(HostAddress(kLoopback, closed)); }, 6,
                                 connectNoColon);
    expectRAPIThrow<IOException>(
        [&] { Socket s(HostAddress(kLoopback, closed), HostAddress(kLoopback, taken)); }, 6,
        "IOException : Socket::socket : Failed to bind socket on " + at(taken));
    expectRAPIThrow<IOException>([&] { Socket().bind(HostAddress(kLoopback, taken)); }, 6,
                                 "IOException : Socket::bind : Failed to bind socket on " +
                                     at(taken));
    // A resolution failure passes through unchanged.
    expectRAPIThrow<RAPIException>(
        [&] { Socket s(HostAddress(QStringLiteral("1abc"), 1)); }, 1,
        "RAPIException : HostAddress::ipv4Address : Failed to parse hostname 1abc, WinSock error "
        "number is -2!");
    EXPECT_EQ(SocketLibrary::references(), before);
}

TEST(ServerSocket, ListensOnTheGivenPortWithoutAddressReuse)
{
    ServerSocket probe(0);
    probe.listen(HostAddress(kLoopback, 0), 1);
    const quint16 port = probe.port();
    probe.close();

    ServerSocket server(HostAddress(kLoopback, port), 5);
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(server.address(), kLoopback);
    int reuse = 1;
    socklen_t len = sizeof reuse;
    ASSERT_EQ(::getsockopt(server.socket(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_EQ(reuse, 0);
    Socket client(HostAddress(kLoopback, port));
    EXPECT_TRUE(server.accept()->isPeerConnected());
}

TEST(ServerSocket, Failures)
{
    ServerSocket taken(0);
    taken.listen(HostAddress(kLoopback, 0), 1);
    const quint16 port = taken.port();
    expectRAPIThrow<IOException>(
        [&] { ServerSocket s(HostAddress(kLoopback, port), 5); }, 6,
        "IOException : ServerSocket::ServerSocket : Failed to bind socket on " + at(port));
    expectRAPIThrow<IOException>(
        [&] { ServerSocket(0).listen(HostAddress(kLoopback, port), 5); }, 6,
        "IOException : ServerSocket::ServerSocket : Failed to bind socket on " + at(port));
    expectRAPIThrow<RAPIException>(
        [&] { ServerSocket s(HostAddress(QStringLiteral("1abc"), 0), 5); }, 1,
        "RAPIException : HostAddress::ipv4Address : Failed to parse hostname 1abc, WinSock error "
        "number is -2!");
    taken.close();
    expectRAPIThrow<IOException>(
        [&] { taken.accept(); }, 6,
        "IOException : ServerSocket::accept : Socket accepting failed on " + at(port));
}

} // namespace
