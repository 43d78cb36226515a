// Answers far larger than any real one, answers that trickle in, from a
// real TavixServer told to misbehave, and answers whose Content-Length is no
// number, from a raw peer: every call that carries no file, and a put's
// answer, refuse them with the usual failure text, without holding them in
// memory and without waiting for their end.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/ClientContextSeam.h"
#include "remote/soap/File.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"

#include "testing/support/ResidentMemory.h"
#include "tests/soap/ClientTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"
#include "tests/support/FileBytes.h"

#include "stdsoap2.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

// Resident memory a refused answer may add at its peak: room for what a
// sanitizer adds, and far below the half GiB and more that holding any of
// these answers takes.
constexpr qint64 kResidentGrowthLimitKiB = 128 * 1024;

enum class Call
{
    Login,
    SessionLock,
    FileVersion,
    FilePut,
    AgentCommand,
    AgentRunning
};

// The text remoteCatch gives a failure the runtime recorded with `status` on
// a call to `port` of 127.0.0.1.
QString runtimeFailure(int status, quint16 port)
{
    return QStringLiteral("SoapException : SoapSession::remoteCatch : Failed to catch remote "
                          "exception. gSoap error number is %1 with %2!")
        .arg(status)
        .arg(localAddress(port));
}

// How a failure leaves the call: the session's and agent's operations keep
// the class, the constructor and the file operations pass a plain copy on.
bool keepsClass(Call call)
{
    return call == Call::SessionLock || call == Call::AgentCommand || call == Call::AgentRunning;
}

struct HostileCase
{
    const char *name;
    const char *misbehave; // a "misbehave" control line's argument
    Call call;
    bool atScanPort; // the failure names the scan port, not the session's
    int status;      // the runtime's status the failure text names
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

// A session's peers, and the one call a case makes, with its objects made
// beforehand so that only the call meets the misbehaving server.
class HostileAnswerTest : public PeersFixture, public ::testing::WithParamInterface<HostileCase>
{
protected:
    void prepare(Call call)
    {
        if (call == Call::Login)
            return;
        m_session = login();
        ASSERT_TRUE(m_session);
        if (call == Call::FileVersion || call == Call::FilePut)
            m_file = m_session->createFile();
        if (call == Call::FilePut)
            writeFileBytes(source(), "the bytes of a put");
        if (call == Call::AgentCommand || call == Call::AgentRunning)
            m_agent = m_session->createAgent(0);
    }

    // The case's objects made, and the server told to misbehave.
    void prepareMisbehaving(const HostileCase &c)
    {
        prepare(c.call);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_peers.misbehave(QString::fromLatin1(c.misbehave)))
            << m_peers.error().toStdString();
    }

    void run(Call call)
    {
        switch (call) {
        case Call::Login: {
            Host host(HostAddress(QStringLiteral("127.0.0.1"), m_peers.scanPort()), Host::Windows);
            host.setKey(m_peers.key());
            host.createSession();
            break;
        }
        case Call::SessionLock:
            m_session->lock();
            break;
        case Call::FileVersion:
            m_file->version(QStringLiteral("any.txt"));
            break;
        case Call::FilePut:
            m_file->put(source(), QStringLiteral("put.txt"));
            break;
        case Call::AgentCommand: {
            QString result;
            m_agent->command(QStringLiteral("echo"), result);
            break;
        }
        case Call::AgentRunning:
            m_agent->running();
            break;
        }
    }

    void expectFailure(const HostileCase &c)
    {
        const QString message =
            runtimeFailure(c.status, c.atScanPort ? m_peers.scanPort() : m_peers.sessionPort());
        if (keepsClass(c.call))
            expectExactThrow<SoapException>([&] { run(c.call); }, 5, message);
        else
            expectExactThrow<RAPIException>([&] { run(c.call); }, 5, message);
    }

    QString source() const { return m_local.filePath(QStringLiteral("put.txt")); }

    QTemporaryDir m_local;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<File> m_file;
    std::unique_ptr<Agent> m_agent;
};

// ---------------------------------------------------------------------------
// Floods: the call fails once the answer passes its bound, and this process
// never holds more than a little of it.

class Flood : public HostileAnswerTest
{};

TEST_P(Flood, IsRefusedWithoutBeingHeld)
{
    const HostileCase &c = GetParam();
    prepareMisbehaving(c);
    ASSERT_FALSE(HasFatalFailure());
    const QString self = QStringLiteral("/proc/self");
    ASSERT_TRUE(ResidentMemory::resetPeak(self));
    const qint64 before = ResidentMemory::statusKiB(self, "VmRSS:");

    expectFailure(c);

    const qint64 peak = ResidentMemory::statusKiB(self, "VmHWM:");
    RecordProperty("resident_before_kib", int(before));
    RecordProperty("peak_resident_kib", int(peak));
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, kResidentGrowthLimitKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Flood,
    ::testing::Values(
        HostileCase {"ScanServerIdOf512MiB", "flood scan text serverID 536870912", Call::Login,
                     true, SOAP_EOF},
        HostileCase {"PreLoginResponseOf1GiB", "flood session-preNew text response 1073741824",
                     Call::Login, false, SOAP_EOF},
        HostileCase {"LoginIpOf1GiB", "flood session-new text ip 1073741824", Call::Login, false,
                     SOAP_EOF},
        HostileCase {"VersionOf1GiB", "flood file-version text ver 1073741824", Call::FileVersion,
                     false, SOAP_EOF},
        HostileCase {"AgentResultOf1GiB", "flood agent-command1 text result 1073741824",
                     Call::AgentCommand, false, SOAP_EOF},
        HostileCase {"SessionLockAttachmentOf512MiB", "flood session-lock attachment 536870912",
                     Call::SessionLock, false, SOAP_EOF},
        // A fault comes under HTTP status 500, which names a failure that
        // leaves no fault to read.
        HostileCase {"FaultOf64MiBStringAndDetail", "flood session-lock fault 67108864",
                     Call::SessionLock, false, 500}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// A flood that stays within the bound is read whole: the scan succeeds, and
// only its proof, 120,000 letters "A", is refused.
class FloodWithinTheBound : public HostileAnswerTest
{};

TEST_F(FloodWithinTheBound, IsReadWhole)
{
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("flood scan text serverID 120000")))
        << m_peers.error().toStdString();
    expectExactThrow<RAPIException>(
        [&] { run(Call::Login); }, 8,
        QStringLiteral("RemoteHostException : SoapSession::SoapSession : TavixServer on target "
                       "server ") +
            localAddress(m_peers.scanPort()) + QStringLiteral(" is invalid!"));
}

// ---------------------------------------------------------------------------
// Drips: the whole answer must arrive within the call's time-out. The run
// caps that deadline at a few seconds; the answers below, at one byte every
// 200 ms, would take minutes, and each single byte comes well within the
// time-out of a receive, so only the deadline ends the call.

constexpr int kTestDeadlineSeconds = 2;

class Drip : public HostileAnswerTest
{
protected:
    void SetUp() override
    {
        capAnswerDeadline(kTestDeadlineSeconds);
        HostileAnswerTest::SetUp();
    }
    void TearDown() override { capAnswerDeadline(0); }
};

TEST_P(Drip, EndsAtTheDeadline)
{
    const HostileCase &c = GetParam();
    prepareMisbehaving(c);
    ASSERT_FALSE(HasFatalFailure());

    expectFailure(c);
}

// The drip itself delivers the right answer: one that ends within the
// deadline is taken.
class DripWithinTheDeadline : public Drip
{};

TEST_F(DripWithinTheDeadline, IsTaken)
{
    constexpr int kAmpleDeadlineSeconds = 60;
    capAnswerDeadline(kAmpleDeadlineSeconds);
    prepare(Call::SessionLock);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("drip session-lock 1")))
        << m_peers.error().toStdString();

    bool locked = false;
    try {
        locked = m_session->lock();
    } catch (const RAPIException &e) {
        FAIL() << e.message().toStdString();
    }
    EXPECT_TRUE(locked);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Drip,
    ::testing::Values(HostileCase {"ScanAnswer", "drip scan 200", Call::Login, true, SOAP_EOF},
                      HostileCase {"SessionLockAnswer", "drip session-lock 200", Call::SessionLock,
                                   false, SOAP_EOF},
                      HostileCase {"FileVersionAnswer", "drip file-version 200", Call::FileVersion,
                                   false, SOAP_EOF},
                      HostileCase {"AgentRunningAnswer", "drip agent-running 200",
                                   Call::AgentRunning, false, SOAP_EOF}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// Drips just under a receive's time-out (60 s for the file calls, 120 s for
// the session's calls and a put): every byte comes in time for its own
// receive, so the deadline alone can end the call, and it must end it then,
// not up to a receive's time-out later. A put's answer comes after its
// upload and has the same deadline.

// Ample room past the deadline, however loaded the machine; far below a
// receive's time-out.
constexpr int kEndsWithinSeconds = 20;
// A call that still waits by then has overrun its deadline by far: stopping
// the server ends it, so that the test fails instead of waiting out the drip.
constexpr int kGiveUpSeconds = 40;

// Runs `action` once `seconds` have passed, unless the object goes first.
class Watchdog
{
public:
    Watchdog(int seconds, std::function<void()> action)
        : m_thread([this, seconds, action = std::move(action)] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_called.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_off; }))
                action();
        })
    {}
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_off = true;
        }
        m_called.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_called;
    bool m_off = false;
    std::thread m_thread; // last: it starts once the rest is there
};

class SlowDrip : public Drip
{};

TEST_P(SlowDrip, EndsAtTheDeadlineNotAReceiveLater)
{
    const HostileCase &c = GetParam();
    prepareMisbehaving(c);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t server = m_peers.server().processId();

    const auto started = std::chrono::steady_clock::now();
    {
        const Watchdog giveUp(kGiveUpSeconds, [server] { ::kill(server, SIGKILL); });
        expectFailure(c);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, kEndsWithinSeconds) << "seconds until the call ended";
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, SlowDrip,
    ::testing::Values(HostileCase {"FileVersionAnswer", "drip file-version 59000",
                                   Call::FileVersion, false, SOAP_EOF},
                      HostileCase {"SessionLockAnswer", "drip session-lock 119000",
                                   Call::SessionLock, false, SOAP_EOF},
                      HostileCase {"PutAnswer", "drip file-put 119000", Call::FilePut, false,
                                   SOAP_EOF}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// A get's answer carries the file: each receive keeps its time-out, and the
// whole answer has no deadline. Dripped at a byte a millisecond, these 4000
// bytes take twice the deadline at the least.
class DripOfAFile : public Drip
{};

TEST_F(DripOfAFile, IsTakenPastTheDeadline)
{
    const QByteArray stored(4000, 'g');
    writeFileBytes(QDir(m_peers.rootDirectory()).filePath(QStringLiteral("stored.bin")), stored);
    prepare(Call::FileVersion);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("drip file-get 1")))
        << m_peers.error().toStdString();

    const QString target = m_local.filePath(QStringLiteral("got.bin"));
    try {
        m_file->get(QStringLiteral("stored.bin"), target);
    } catch (const RAPIException &e) {
        FAIL() << e.message().toStdString();
    }
    EXPECT_EQ(readFileBytes(target), stored);
}

// ---------------------------------------------------------------------------
// A Content-Length that is not a decimal number: the runtime would read a
// sign, stop at the first other character or saturate, and take the answer
// at whatever length came of it; under a status outside 2xx it would first
// allocate a buffer of that length for the body (about 2^64 bytes for a
// negative one). The call fails with the runtime's number for a header it
// cannot take, 22, before the body is read, whatever the status. The headers
// are all read: a cookie after the length still renews the token.

struct LengthCase
{
    const char *name;
    const char *declared; // the header's value; "N" stands for the body's length
    const char *status = "200 OK";
    bool cookieFirst = false; // the Set-Cookie before the Content-Length, not after it
};

void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class MalformedContentLength : public PeersFixture, public ::testing::WithParamInterface<LengthCase>
{
protected:
    CannedHttpPeer m_raw;
};

TEST_P(MalformedContentLength, FailsTheCallOnceTheHeadersAreRead)
{
    const LengthCase &c = GetParam();
    const std::unique_ptr<Session> session = login();
    ASSERT_TRUE(session);
    const std::unique_ptr<File> file = session->createFile();
    const QByteArray envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body><tavix:file-versionResponse>"
        "<ver>1</ver></tavix:file-versionResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const QByteArray length =
        "Content-Length: " +
        QByteArray(c.declared).replace("N", QByteArray::number(envelope.size())) + "\r\n";
    const QString key = m_peers.key();
    const QString serverNonce = sha1Text(QStringLiteral("the raw peer's nonce"));
    m_raw.setResponder([&c, envelope, length, key, serverNonce](const QByteArray &request) {
        const QByteArray cookie = answerCookie(request, key, serverNonce);
        return "HTTP/1.1 " + QByteArray(c.status) +
               "\r\nContent-Type: text/xml; charset=utf-8\r\n" +
               (c.cookieFirst ? cookie + length : length + cookie) + "Connection: close\r\n\r\n" +
               envelope;
    });
    session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_raw.port()));

    const QString failure = runtimeFailure(SOAP_HDR, m_raw.port());
    expectExactThrow<RAPIException>([&] { file->version(QStringLiteral("a.txt")); }, 5, failure);
    // A file call renews the token from its failed answer's cookie: the next
    // request carries the token made from the raw peer's nonce.
    expectExactThrow<SoapException>([&] { session->lock(); }, 5, failure);
    const QList<QByteArray> requests = m_raw.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requestCookie(requests[1]).right(40), sha1Text(serverNonce + key));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MalformedContentLength,
    ::testing::Values(LengthCase {"Negative", "-5"}, LengthCase {"Signed", "+N"},
                      LengthCase {"TrailingLetters", "Nabc"}, LengthCase {"Hexadecimal", "0x1F"},
                      LengthCase {"TwoNumbers", "N N"}, LengthCase {"Empty", ""},
                      LengthCase {"BeyondSixtyFourBits", "18446744073709551616"},
                      LengthCase {"NegativeUnder300", "-29876543210", "300 Multiple Choices"},
                      LengthCase {"HexadecimalUnder302", "2FEDCBA987654", "302 Found"},
                      LengthCase {"NegativeUnder404", "-29876543210", "404 Not Found"},
                      LengthCase {"NegativeUnder404CookieFirst", "-29876543210", "404 Not Found",
                                  true},
                      LengthCase {"SignedUnder500", "+N", "500 Internal Server Error"}),
    [](const ::testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

// A get's answer that declares more than the largest file a get takes is
// refused once its headers are read whatever its status: under 404 the
// runtime would first allocate a buffer of the declared length for the body.
class GetAnswerDeclaringTooMuch : public PeersFixture
{
protected:
    QTemporaryDir m_local;
    CannedHttpPeer m_raw;
};

TEST_F(GetAnswerDeclaringTooMuch, IsRefusedUnderAnErrorStatus)
{
    const std::unique_ptr<Session> session = login();
    ASSERT_TRUE(session);
    const std::unique_ptr<File> file = session->createFile();
    m_raw.setResponse("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 600000000000\r\nConnection: close\r\n\r\nnot found");
    session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_raw.port()));

    const QString target = m_local.filePath(QStringLiteral("got.bin"));
    expectExactThrow<RAPIException>(
        [&] { file->get(QStringLiteral("stored.bin"), target); }, FileException().code(),
        QStringLiteral("FileException : SoapFile::get : File stored.bin is too large for the "
                       "transfer!"));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(m_raw.requests().size(), 1);
}

// An answer to a call other than a get that declares more than the bound of
// its answers is refused once its headers are read, whatever its status, as
// one that passes the bound is: under a status outside 2xx the runtime would
// first allocate a buffer of the declared length for the body.
struct DeclaredCase
{
    const char *name;
    const char *status;
    const char *declared;
};

void PrintTo(const DeclaredCase &c, std::ostream *os)
{
    *os << c.name;
}

class AnswerDeclaringTooMuch : public PeersFixture,
                               public ::testing::WithParamInterface<DeclaredCase>
{
protected:
    CannedHttpPeer m_raw;
};

TEST_P(AnswerDeclaringTooMuch, IsRefusedOnceTheHeadersAreRead)
{
    const DeclaredCase &c = GetParam();
    const std::unique_ptr<Session> session = login();
    ASSERT_TRUE(session);
    const std::unique_ptr<File> file = session->createFile();
    m_raw.setResponse("HTTP/1.1 " + QByteArray(c.status) +
                      "\r\nContent-Type: text/xml\r\nContent-Length: " + c.declared +
                      "\r\n\r\n<x/>");
    session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_raw.port()));

    expectExactThrow<RAPIException>([&] { file->version(QStringLiteral("a.txt")); }, 5,
                                    runtimeFailure(SOAP_EOF, m_raw.port()));
    EXPECT_EQ(m_raw.requests().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, AnswerDeclaringTooMuch,
    ::testing::Values(DeclaredCase {"HugeUnder404", "404 Not Found", "600000000000"},
                      DeclaredCase {"JustPastTheBoundUnder302", "302 Found", "131073"}),
    [](const ::testing::TestParamInfo<DeclaredCase> &info) {
        return std::string(info.param.name);
    });

} // namespace
