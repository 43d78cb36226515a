// Every operation of the tavix service against a real TavixServer process.
// Sessions log in through the client library, and requests go through it
// wherever it sends them and shows what a test checks. Requests the library
// never sends, and answers it does not show (fault strings, cookies, the
// proof of a fault answer, an announced checksum), go by hand in the library
// session's own cookie chain.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/File.h"
#include "remote/soap/Host.h"
#include "remote/soap/SoapSession.h"
#include "remote/soap/service/TavixCallStatus.h"
#include "remote/soap/service/XmlEscape.h"

#include "platform/posix/SystemCall.h"
#include "soapH.h"
#include "testing/support/ClientFileTransfer.h"
#include "testing/support/RawSessionCalls.h"
#include "testing/support/TavixPeers.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/QStringPrinter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

const char kLocalhost[] = "127.0.0.1";

// H(text) with Qt's SHA-1, independent of the digests the library and the
// server share.
QString sha1Text(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1).toHex().toUpper());
}

// The checksum of a file-put or file-get, H(MD5 text of the file + key), with
// Qt's MD5. An empty file's MD5 text is the four initial chaining words, as
// the foundation gives it. Null when the file cannot be read.
QString independentChecksum(const QString &path, const QString &key)
{
    QFile file(path);
    if (file.size() == 0)
        return sha1Text(QStringLiteral("0123456789ABCDEFFEDCBA9876543210") + key);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return QString();
    return sha1Text(QString::fromLatin1(md5.result().toHex().toUpper()) + key);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(4242);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// A session logged in through the library (a Windows host at the scan port);
// null, with the failure reported, when the login fails.
std::unique_ptr<SoapSession> login(const TavixPeers &peers, const QString &key)
{
    Host host(HostAddress(QString::fromLatin1(kLocalhost), peers.scanPort()), Host::Windows);
    host.setKey(key);
    try {
        std::unique_ptr<Session> session = host.createSession();
        if (auto *soapSession = dynamic_cast<SoapSession *>(session.get())) {
            session.release();
            return std::unique_ptr<SoapSession>(soapSession);
        }
        ADD_FAILURE() << "the library's session is no SoapSession";
    } catch (const RAPIException &e) {
        ADD_FAILURE() << "login failed: " << e.message().toStdString();
    }
    return nullptr;
}

// The message of the failure that `body` raises; null, with a failure
// reported, when it raises none. The library's failures are all
// RAPIExceptions, some passed on as plain copies: the message's start names
// the class.
template <typename Body> QString failureOf(Body &&body)
{
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const RAPIException &e) {
        return e.message();
    }
    return QString();
}

// Whether a failure's message is that of a fault the server raised under the
// RAPI_RemoteException convention.
bool isServerFault(const QString &failure)
{
    return failure.startsWith(QLatin1String("RemoteHostException : From "));
}

// Stubs of calls by hand: a call without parameters, answering nothing or a flag.
template <int (*Stub)(struct soap *, const char *, const char *, void *, tavix__voidResponse *)>
RawSessionCalls::Stub voidCall()
{
    return [](struct soap *s, const char *url) {
        tavix__voidResponse out;
        return Stub(s, url, nullptr, nullptr, &out);
    };
}

template <int (*Stub)(struct soap *, const char *, const char *, void *, int &)>
RawSessionCalls::Stub flagCall(int &flag)
{
    return
        [&flag](struct soap *s, const char *url) { return Stub(s, url, nullptr, nullptr, flag); };
}

QString unescapedDetail(const RawSessionCalls &raw)
{
    return xmlUnescape(QString::fromLatin1(raw.faultDetail()));
}

// A named pipe that an agent appends its notes to: the test blocks on it until
// a note arrives, rather than looking at a file again and again.
class NotePipe
{
public:
    NotePipe()
        : m_path(m_directory.filePath(QStringLiteral("notes")))
    {
        const QByteArray path = QFile::encodeName(m_path);
        if (!m_directory.isValid() || ::mkfifo(path.constData(), 0600) != 0)
            return;
        m_read = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A writer of our own keeps the pipe from reporting its end between
        // the agent's notes.
        m_write = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~NotePipe()
    {
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    NotePipe(const NotePipe &) = delete;
    NotePipe &operator=(const NotePipe &) = delete;

    bool isValid() const { return m_read >= 0 && m_write >= 0; }
    const QString &path() const { return m_path; }

    // Reads notes until one is `line` (true) or `timeoutMs` have passed.
    bool waitForLine(const QByteArray &line, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            int lineEnd;
            while ((lineEnd = m_pending.indexOf('\n')) >= 0) {
                const QByteArray note = m_pending.left(lineEnd);
                m_pending.remove(0, lineEnd + 1);
                if (note == line)
                    return true;
            }
            pollfd readable = {m_read, POLLIN, 0};
            const int polled = SystemCall::retryOnEintr(
                [&] { return ::poll(&readable, 1, int(deadline.remainingTime())); });
            if (polled <= 0)
                return false;
            char buffer[4096];
            const ssize_t got =
                SystemCall::retryOnEintr([&] { return ::read(m_read, buffer, sizeof(buffer)); });
            if (got > 0)
                m_pending.append(buffer, got);
            else if (got < 0 && errno != EAGAIN)
                return false;
        }
    }

private:
    QTemporaryDir m_directory;
    QString m_path;
    int m_read = -1;
    int m_write = -1;
    QByteArray m_pending;
};

// One HTTP exchange on a plain socket: the request as given and the answer
// as the server wrote it, read until the server closes the connection or,
// when `enough` is not null, until the answer holds it. With `endSending`
// the end of the request follows it at once (a request cut short ends
// there); the runtime takes a client that has ended its sending for gone and
// writes it no fault. No SOAP reader stands between the server and the test.
QByteArray rawExchange(quint16 port, const QByteArray &request,
                       const QByteArray &enough = QByteArray(), bool endSending = false)
{
    const int fd = RawSocket::connectLoopback(port);
    if (fd < 0)
        return QByteArray();
    QByteArray answer;
    if (RawSocket::sendAll(fd, request)) {
        if (endSending)
            ::shutdown(fd, SHUT_WR);
        // Every read waits at most 60 s.
        while ((enough.isNull() || !answer.contains(enough)) &&
               RawSocket::readMore(fd, answer, 60000)) {}
    }
    ::close(fd);
    return answer;
}

// The text between `start` and `end` in `text` (both included), null when absent.
QByteArray span(const QByteArray &text, const QByteArray &start, const QByteArray &end)
{
    const qsizetype from = text.indexOf(start);
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    return to < 0 ? QByteArray() : text.mid(from, to + end.size() - from);
}

// The Session_ID cookie value that an answer sets; null when it sets none.
QString answerCookieValue(const QByteArray &answer)
{
    const QByteArray cookie = span(answer, "Session_ID=", ";");
    return cookie.isNull() ? QString() : QString::fromLatin1(cookie.mid(11).chopped(1));
}

// A request of the tavix service to 127.0.0.1:`port` whose body holds
// `operation`, with `cookie` as its Session_ID cookie.
QByteArray soapRequest(quint16 port, const QByteArray &operation, const QString &cookie)
{
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body>" +
        operation + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) +
           "\r\nConnection: close\r\nCookie: Session_ID=" + cookie.toLatin1() + "\r\n\r\n" +
           body;
}

class TargetServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        peers = std::make_unique<TavixPeers>();
        ASSERT_TRUE(peers->start()) << peers->error().toStdString();
    }
    static void TearDownTestSuite() { peers.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(peers) << "peers did not start";
        m_session = newSession();
        ASSERT_TRUE(m_session);
        m_raw = std::make_unique<RawSessionCalls>(*m_session);
    }

    static std::unique_ptr<SoapSession> newSession() { return login(*peers, peers->key()); }

    int rawLock(int &flag) { return m_raw->call(flagCall<soap_call_tavix__session_lock>(flag)); }
    int rawUnlock(bool readFailedAnswer = true)
    {
        return m_raw->call(voidCall<soap_call_tavix__session_unlock>(), readFailedAnswer);
    }

    static std::unique_ptr<TavixPeers> peers;
    std::unique_ptr<SoapSession> m_session;
    std::unique_ptr<RawSessionCalls> m_raw;
};

std::unique_ptr<TavixPeers> TargetServer::peers;

// --- Discovery and handshake ------------------------------------------------

TEST_F(TargetServer, ScanAnswersTheProofAndTheSessionPort)
{
    const QString clientID = sha1Text(peers->handshakeText() + peers->key());
    QByteArray id = clientID.toLatin1();
    for (const char *endpoint : {peers->scanEndpoint(), peers->sessionEndpoint()}) {
        char *serverID = nullptr;
        ASSERT_EQ(
            tavixCallStatus(m_raw->soap(), soap_call_tavix__scan(m_raw->soap(), endpoint, nullptr,
                                                                 id.data(), serverID)),
            SOAP_OK);
        ASSERT_NE(serverID, nullptr);
        const QString answer = QString::fromLatin1(serverID);
        EXPECT_EQ(answer.left(40), sha1Text(clientID + peers->key() + peers->handshakeText()));
        EXPECT_EQ(answer.mid(40), QString::number(peers->sessionPort())) << "session endpoint port";
    }
    EXPECT_NE(peers->scanPort(), peers->sessionPort());
}

TEST_F(TargetServer, LoginGivesSessionIdIpAndAProvedCookie)
{
    EXPECT_EQ(m_session->address().port(), peers->sessionPort()) << "the endpoint the scan named";
    const QString sessionId = m_session->cookie().value();
    EXPECT_EQ(sessionId.size(), 32);
    EXPECT_NE(sessionId, Session::placeholder());
    EXPECT_EQ(m_session->ip(), QLatin1String(kLocalhost));
    // Each answer's cookie is set for the domain the request cookie named:
    // the session id, a server nonce and the proof.
    int flag = 0;
    ASSERT_EQ(rawLock(flag), SOAP_OK);
    EXPECT_TRUE(m_raw->proved());
    EXPECT_EQ(m_raw->storedCookie().left(32), sessionId);
    EXPECT_EQ(m_raw->storedCookie().size(), 32 + 40 + 40);
    ASSERT_EQ(rawUnlock(), SOAP_OK);
}

// A client and a server that do not share the handshake text and the key:
// the scan answer proves nothing to the client.
struct StrangerCase
{
    const char *name;
    const char *serverHandshakeText; // null: the one the client has
    const char *clientKey;           // null: the server's
};

void PrintTo(const StrangerCase &c, std::ostream *os)
{
    *os << c.name;
}

class TargetServerStranger : public ::testing::TestWithParam<StrangerCase>
{};

TEST_P(TargetServerStranger, SeesAnInvalidServer)
{
    const StrangerCase &c = GetParam();
    TavixPeers::Options options;
    options.withMessageServer = false;
    if (c.serverHandshakeText)
        options.handshakeText = QString::fromLatin1(c.serverHandshakeText);
    TavixPeers server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Host host(HostAddress(QString::fromLatin1(kLocalhost), server.scanPort()), Host::Windows);
    host.setKey(c.clientKey ? QString::fromLatin1(c.clientKey) : server.key());
    EXPECT_EQ(
        failureOf([&] { host.createSession(); }),
        QStringLiteral(
            "RemoteHostException : SoapSession::SoapSession : TavixServer on target server ") +
            host.defaultAddr().toString() + QStringLiteral(" is invalid!"));
}

INSTANTIATE_TEST_SUITE_P(Handshake, TargetServerStranger,
                         ::testing::Values(StrangerCase {"AnotherHandshakeText",
                                                         "00000000-0000-0000-0000-000000000000",
                                                         nullptr},
                                           StrangerCase {"AnotherKey", nullptr, "not the key"}),
                         [](const ::testing::TestParamInfo<StrangerCase> &info) {
                             return std::string(info.param.name);
                         });

// A second pre-login in a session is a request of this test's own.
TEST_F(TargetServer, PreLoginAnswersTheProofAndAFreshNonceEachTime)
{
    QByteArray request = sha1Text(QStringLiteral("some nonce")).toLatin1();
    QString nonces[2];
    for (QString &nonce : nonces) {
        char *response = nullptr;
        ASSERT_EQ(tavixCallStatus(m_raw->soap(), soap_call_tavix__session_preNew(
                                                     m_raw->soap(), m_raw->url(), nullptr,
                                                     request.data(), response)),
                  SOAP_OK);
        const QString r = QString::fromLatin1(response);
        EXPECT_EQ(r.left(40), sha1Text(QString::fromLatin1(request) + peers->key()));
        nonce = r.mid(40);
    }
    EXPECT_EQ(nonces[0].size(), 40);
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(TargetServer, PreLoginOfAServerNonceIsRefused)
{
    // A server nonce a session may still use must not get its token answered.
    int flag = 0;
    ASSERT_EQ(rawLock(flag), SOAP_OK);
    QByteArray liveNonce = m_raw->storedCookie().mid(32, 40).toLatin1();
    char *response = nullptr;
    EXPECT_EQ(tavixCallStatus(m_raw->soap(),
                              soap_call_tavix__session_preNew(m_raw->soap(), m_raw->url(), nullptr,
                                                              liveNonce.data(), response)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("TavixServer::session-preNew : Illegal request!"));
    m_session->unlock();
}

TEST_F(TargetServer, LoginWithAWrongTokenIsRefused)
{
    QByteArray token = sha1Text(QStringLiteral("made up")).toLatin1();
    const QString cookie =
        Session::placeholder() + sha1Text(QStringLiteral("a nonce")) + QString::fromLatin1(token);
    char *ip = nullptr;
    EXPECT_EQ(m_raw->callWithCookie(cookie,
                                    [&](struct soap *s, const char *url) {
                                        return soap_call_tavix__session_new(s, url, nullptr,
                                                                            token.data(), ip);
                                    }),
              SOAP_SVR_FAULT);
    EXPECT_EQ(m_raw->faultString(), "RAPI_RemoteException:1");
}

// --- Cookie chain -----------------------------------------------------------

// By hand, to see each answer's server nonce.
TEST_F(TargetServer, CookieChainHoldsAcrossManyCalls)
{
    QString lastNonce;
    for (int i = 0; i < 60; ++i) {
        int flag = -1;
        ASSERT_EQ(rawLock(flag), SOAP_OK) << "call " << i;
        ASSERT_TRUE(m_raw->proved()) << "call " << i;
        ASSERT_EQ(flag, 1) << "call " << i;
        ASSERT_EQ(rawUnlock(), SOAP_OK) << "call " << i;
        ASSERT_TRUE(m_raw->proved()) << "call " << i;
        const QString nonce = m_raw->storedCookie().mid(32, 40);
        EXPECT_NE(nonce, lastNonce) << "each answer brings a new server nonce";
        lastNonce = nonce;
        m_raw->freeAnswers();
    }
}

TEST_F(TargetServer, RequestWithAnOldTokenIsRefusedWithoutAProof)
{
    const QString oldToken = m_raw->prepareCookie().mid(32 + 40);
    int flag = 0;
    ASSERT_EQ(rawLock(flag), SOAP_OK);
    ASSERT_EQ(rawUnlock(), SOAP_OK);

    const QString nonce = sha1Text(QStringLiteral("late nonce"));
    const QString request = m_session->cookie().value() + nonce + oldToken;
    EXPECT_EQ(m_raw->callWithCookie(request, flagCall<soap_call_tavix__session_lock>(flag)),
              SOAP_SVR_FAULT);
    EXPECT_EQ(m_raw->faultString(), "RAPI_RemoteException:1");
    EXPECT_EQ(unescapedDetail(*m_raw),
              QStringLiteral("RAPIException : TavixServer::session-lock : Illegal session token!"));
    // No Set-Cookie: the context still holds the request's own cookie, so no proof.
    EXPECT_EQ(m_raw->storedCookie(), request);
    EXPECT_NE(m_raw->storedCookie().right(40), sha1Text(nonce + peers->key()));
}

TEST_F(TargetServer, MissingOrUnknownCookieIsRefused)
{
    // The nonce and the token the chain would send next.
    const QString nonceAndToken = m_raw->prepareCookie().mid(32);
    int flag = 0;
    EXPECT_EQ(m_raw->callWithCookie(Session::placeholder() + nonceAndToken,
                                    flagCall<soap_call_tavix__session_lock>(flag)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("Unknown session!"));

    EXPECT_EQ(m_raw->callWithCookie(QStringLiteral("short"),
                                    flagCall<soap_call_tavix__session_lock>(flag)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("Session_ID cookie is malformed!"));

    EXPECT_EQ(m_raw->callWithCookie(QString(), voidCall<soap_call_tavix__session_unlock>()),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("Session_ID cookie is missing!"));
}

TEST_F(TargetServer, FailedSessionOperationLeavesTheEarlierTokenValid)
{
    auto holder = newSession();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->lock());

    // Unlocking another session's lock fails; the library's session
    // operations do not read the failed answer's cookie.
    const QString failure = failureOf([&] { m_session->unlock(); });
    EXPECT_TRUE(failure.contains("The lock is held by another session!")) << failure.toStdString();
    EXPECT_FALSE(m_session->lock()) << "the token of the last successful answer still counts";

    // Reading a failed answer's cookie (as agent and file calls do) works as well.
    EXPECT_EQ(rawUnlock(true), SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->proved()) << "a fault answer carries the proof too";
    EXPECT_FALSE(m_session->lock());

    holder->unlock();
}

// A client that read no answer renews its token from its own request
// cookie: H(client nonce + key). The server takes that token only after a
// request that ended before any byte of its answer went out. An answer's
// cookie carries that very digest as its proof, so after an answer, read in
// full or in part, the token stays refused. The requests go by hand on plain
// sockets, to end them where the test chooses.
enum class RequestEnd
{
    CutBeforeTheAnswer, // the request ends inside its body
    AnswerReadInPart,   // a file-get answer, read up to its headers
    AnswerReadInFull
};

struct RequestEndCase
{
    const char *name;
    RequestEnd end;
    bool ownTokenCounts;
};

void PrintTo(const RequestEndCase &c, std::ostream *os)
{
    *os << c.name;
}

class TargetServerRequestEnd : public TargetServer,
                               public ::testing::WithParamInterface<RequestEndCase>
{
protected:
    // The detail of the fault with which a request proved by `token` is
    // answered. It asks for the state of an agent the session does not have:
    // a fault after the token was taken, which leaves the valid tokens as
    // they were and changes nothing on the server.
    QString faultWithToken(const QString &token)
    {
        const QString cookie =
            m_session->cookie().value() + sha1Text(QStringLiteral("probe nonce")) + token;
        int flag = -1;
        EXPECT_EQ(m_raw->callWithCookie(cookie, flagCall<soap_call_tavix__agent_running>(flag)),
                  SOAP_SVR_FAULT);
        return unescapedDetail(*m_raw);
    }

    static QString noAgent()
    {
        return QStringLiteral(
            "RAPIException : TavixServer::agent-running : No agent, call agent-new first!");
    }
    static QString illegalToken()
    {
        return QStringLiteral("RAPIException : TavixServer::agent-running : Illegal session token!");
    }
};

TEST_P(TargetServerRequestEnd, TheTokenOfTheRequestsOwnCookieCountsOnlyWhenNothingWasAnswered)
{
    const RequestEndCase &c = GetParam();
    const quint16 port = peers->sessionPort();
    const std::unique_ptr<File> file = m_session->createFile();
    // Far more than the sockets hold, so that the answer is still going out
    // when the test stops reading; holes take no room on disk.
    const QString large = QStringLiteral("request-end.bin");
    ASSERT_TRUE(writeHoles(QDir(peers->rootDirectory()).filePath(large), qint64(64) << 20));

    const QString cookie = m_raw->prepareCookie();
    const QString earlierToken = cookie.mid(72);
    const QString ownToken = sha1Text(cookie.mid(32, 40) + peers->key());
    const QByteArray unlock = soapRequest(
        port, "<tavix:session-unlock></tavix:session-unlock>", cookie);
    QByteArray answer;
    switch (c.end) {
    case RequestEnd::CutBeforeTheAnswer:
        answer = rawExchange(port, unlock.chopped(20), QByteArray(), true);
        break;
    case RequestEnd::AnswerReadInPart:
        answer = rawExchange(port,
                             soapRequest(port,
                                         "<tavix:file-get><fileStr>" + large.toLatin1() +
                                             "</fileStr></tavix:file-get>",
                                         cookie),
                             "\r\n\r\n");
        break;
    case RequestEnd::AnswerReadInFull:
        answer = rawExchange(port, unlock);
        break;
    }

    if (c.ownTokenCounts) {
        EXPECT_TRUE(answer.isEmpty()) << answer.constData();
        EXPECT_EQ(faultWithToken(earlierToken), noAgent()) << "the earlier token still counts";
        EXPECT_EQ(faultWithToken(ownToken), noAgent());
    } else {
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
        EXPECT_EQ(answerCookieValue(answer).right(40), ownToken)
            << "the answer's proof is the token a client would renew from its own cookie";
        EXPECT_EQ(faultWithToken(ownToken), illegalToken());
    }
    QFile::remove(QDir(peers->rootDirectory()).filePath(large));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TargetServerRequestEnd,
    ::testing::Values(RequestEndCase {"CutBeforeTheAnswer", RequestEnd::CutBeforeTheAnswer, true},
                      RequestEndCase {"AnswerReadInPart", RequestEnd::AnswerReadInPart, false},
                      RequestEndCase {"AnswerReadInFull", RequestEnd::AnswerReadInFull, false}),
    [](const ::testing::TestParamInfo<RequestEndCase> &info) {
        return std::string(info.param.name);
    });

// --- Session operations -----------------------------------------------------

TEST_F(TargetServer, SessionLockIsHeldByOneSessionAtATime)
{
    auto other = newSession();
    ASSERT_TRUE(other);
    EXPECT_TRUE(m_session->lock());
    EXPECT_FALSE(m_session->lock()) << "already locked";
    EXPECT_FALSE(other->lock());
    m_session->unlock();
    EXPECT_TRUE(other->lock());
    // Deleting the session releases its lock.
    other->close();
    EXPECT_TRUE(m_session->lock());
    m_session->unlock();
}

TEST_F(TargetServer, DeletedSessionIsGone)
{
    const QString sessionId = m_session->cookie().value();
    m_session->close();
    // The library forgets the id; a request that still names it is sent by hand.
    int flag = 0;
    const QString cookie =
        sessionId + sha1Text(QStringLiteral("nonce")) + sha1Text(QStringLiteral("token"));
    EXPECT_EQ(m_raw->callWithCookie(cookie, flagCall<soap_call_tavix__session_lock>(flag)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("Unknown session!"));
}

// The library never sends "end".
TEST_F(TargetServer, EndEndsTheSession)
{
    ASSERT_EQ(m_raw->call(voidCall<soap_call_tavix__end>()), SOAP_OK);
    EXPECT_TRUE(m_raw->proved());
    EXPECT_PRED1(isServerFault, failureOf([&] { m_session->lock(); }));
}

TEST_F(TargetServer, EnablingAndDisablingSessionMessages)
{
    m_session->enableHostMsg(77);
    m_session->disableHostMsg();
}

TEST_F(TargetServer, MessageServerOperationsAreNotServedHere)
{
    QByteArray id = "1";
    QByteArray text = "x";
    char *result = nullptr;
    EXPECT_NE(tavixCallStatus(m_raw->soap(),
                              soap_call_tavixMsg__session(m_raw->soap(), m_raw->url(), nullptr,
                                                          id.data(), text.data(), result)),
              SOAP_OK);
}

// --- Agents -----------------------------------------------------------------

class TargetServerAgent : public TargetServer
{
protected:
    // The agent's end reaches the server on its own time: ask until it knows.
    static bool waitUntilEnded(Agent &agent)
    {
        const QDeadlineTimer deadline(30000);
        while (agent.running() && !deadline.hasExpired())
            QThread::msleep(10);
        return !agent.running();
    }
};

TEST_F(TargetServerAgent, AgentRunsCommandsAndAnswersWithItsLine)
{
    const std::unique_ptr<Agent> agent = m_session->createAgent(0);
    EXPECT_GT(agent->port(), 0);
    EXPECT_FALSE(agent->running()) << "not started yet";
    // The agent also notes each line it has answered, in a pipe of the test's own.
    NotePipe answered;
    ASSERT_TRUE(answered.isValid());
    // Double quotes group an argument (the command line is not run through a shell).
    agent->start(
        QStringLiteral("/bin/sh -c \"while read line; do echo got $line; echo $line >> %1; done\"")
            .arg(answered.path()));
    EXPECT_TRUE(agent->running());

    // Commands go out as the console sends them: the typed line and its line end.
    QString result;
    agent->command(QStringLiteral("hello\n"), result);
    EXPECT_EQ(result, QStringLiteral("got hello"));
    // Free text with special characters travels escaped (first occurrence only) both ways.
    agent->command(QStringLiteral("a<b<c & \"d\" 'e' > f\n"), result);
    EXPECT_EQ(result, QStringLiteral("got a<b<c & \"d\" 'e' > f"));
    // command0 answers nothing; its line is not the answer of the next
    // command1, even when it waits in the pipe as that command arrives.
    agent->command(QStringLiteral("ignored\n"));
    ASSERT_TRUE(answered.waitForLine("ignored", 30000)) << "the agent did not answer the line";
    agent->command(QStringLiteral("next\n"), result);
    EXPECT_EQ(result, QStringLiteral("got next"));

    agent->kill();
    EXPECT_FALSE(agent->running());
    EXPECT_FALSE(agent->normalExit()) << "killed";
    EXPECT_EQ(agent->exitStatus(), 9) << "ended by SIGKILL";
    agent->close();
}

// A client sends each command as a line with its line end (the console sends
// the typed line and "\n"); the agent reads exactly the texts sent, nothing added.
TEST_F(TargetServerAgent, AgentReadsTheCommandTextsExactlyAsSent)
{
    // The agent reads its standard input up to "end\n" and answers what it
    // read, in hexadecimal.
    QTemporaryDir scripts;
    ASSERT_TRUE(scripts.isValid());
    const QString recorder = scripts.filePath(QStringLiteral("record.py"));
    writeFileBytes(recorder, "import os\n"
                             "data = b''\n"
                             "while b'end\\n' not in data:\n"
                             "    chunk = os.read(0, 4096)\n"
                             "    if not chunk:\n"
                             "        break\n"
                             "    data += chunk\n"
                             "print(data.hex(), flush=True)\n");
    const std::unique_ptr<Agent> agent = m_session->createAgent(0);
    agent->start(QStringLiteral("python3 \"%1\"").arg(recorder));

    agent->command(QStringLiteral("abc\n"));
    agent->command(QStringLiteral("xyz\n"));
    QString result;
    agent->command(QStringLiteral("end\n"), result);
    EXPECT_EQ(QByteArray::fromHex(result.toLatin1()), QByteArray("abc\nxyz\nend\n"));
}

TEST_F(TargetServerAgent, ExitStatusAndNormalExitOfAnAgentThatEnds)
{
    const std::unique_ptr<Agent> agent = m_session->createAgent(4711);
    EXPECT_EQ(agent->port(), 4711);
    agent->start(QStringLiteral("/bin/sh -c \"exit 3\""));
    EXPECT_TRUE(waitUntilEnded(*agent));
    EXPECT_TRUE(agent->normalExit());
    EXPECT_EQ(agent->exitStatus(), 3);
    // A command to an agent that has ended is refused; by hand, to see the
    // proof of the fault answer that an agent call reads.
    QByteArray late = "late\n";
    const int status = m_raw->call([&](struct soap *s, const char *url) {
        tavix__voidResponse out;
        return soap_call_tavix__agent_command0(s, url, nullptr, late.data(), &out);
    });
    EXPECT_EQ(status, SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->proved()) << "an agent call reads the failed answer's cookie";
    EXPECT_EQ(unescapedDetail(*m_raw),
              QStringLiteral("IOException : TavixServer::agent-command0 : Agent is not running!"));
    // It can be started again.
    agent->start(QStringLiteral("/bin/sh -c \"exit 0\""));
    EXPECT_TRUE(waitUntilEnded(*agent));
    EXPECT_EQ(agent->exitStatus(), 0);
}

TEST_F(TargetServerAgent, AgentLockAndMissingAgent)
{
    // Before agent-new, which the library always sends first.
    int flag = -1;
    EXPECT_EQ(m_raw->call(flagCall<soap_call_tavix__agent_lock>(flag)), SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("No agent, call agent-new first!"));

    const std::unique_ptr<Agent> agent = m_session->createAgent(0);
    EXPECT_TRUE(agent->lock());
    EXPECT_FALSE(agent->lock());
    agent->unlock();
    EXPECT_TRUE(agent->lock());
}

TEST_F(TargetServerAgent, StartOfAMissingProgramFails)
{
    const std::unique_ptr<Agent> agent = m_session->createAgent(0);
    // By hand, to see the fault string.
    QByteArray commandLine = xmlEscape(QStringLiteral("/nonexistent/program --flag")).toLatin1();
    const int status = m_raw->call([&](struct soap *s, const char *url) {
        tavix__voidResponse out;
        return soap_call_tavix__agent_start(s, url, nullptr, commandLine.data(), &out);
    });
    EXPECT_EQ(status, SOAP_SVR_FAULT);
    EXPECT_EQ(m_raw->faultString(), "RAPI_RemoteException:6");
    EXPECT_TRUE(
        m_raw->faultDetail().startsWith("IOException : TavixServer::agent-start : Cannot start"));
}

TEST_F(TargetServerAgent, EnableMsgAnswersTheMessagePort)
{
    const std::unique_ptr<Agent> agent = m_session->createAgent(0);
    EXPECT_EQ(agent->enableHostMsg(12, 0), peers->messagePort());
    agent->disableHostMsg();
}

// --- Files ------------------------------------------------------------------

class TargetServerFile : public TargetServer
{
protected:
    void SetUp() override
    {
        TargetServer::SetUp();
        if (!HasFatalFailure())
            m_file = m_session->createFile();
    }

    // The file checksum as the server must form it, with Qt's digests.
    static QString checksumOf(const QString &path)
    {
        return independentChecksum(path, peers->key());
    }

    // file-put by hand with `checksum`; `cookie`, when not null, replaces the chain's.
    int rawPut(const QString &source, const QString &target, const QString &checksum,
               const QString &cookie = QString())
    {
        ClientFileTransfer upload(m_raw->soap());
        EXPECT_TRUE(upload.attach(source));
        QByteArray name = xmlEscape(target).toLatin1();
        QByteArray sum = checksum.toLatin1();
        const RawSessionCalls::Stub stub = [&](struct soap *s, const char *url) {
            tavix__voidResponse out;
            return soap_call_tavix__file_put(s, url, nullptr, name.data(), sum.data(), &out);
        };
        return cookie.isNull() ? m_raw->call(stub) : m_raw->callWithCookie(cookie, stub);
    }

    // file-get by hand, to see the checksum the server announces.
    int rawGet(const QString &source, const QString &target, QString &checksum)
    {
        ClientFileTransfer download(m_raw->soap());
        EXPECT_TRUE(download.receiveInto(target));
        QByteArray name = xmlEscape(source).toLatin1();
        char *answer = nullptr;
        const int status = m_raw->call([&](struct soap *s, const char *url) {
            return soap_call_tavix__file_get(s, url, nullptr, name.data(), answer);
        });
        checksum = answer ? QString::fromLatin1(answer) : QString();
        return status;
    }

    // file-exists by hand, to see the fault string.
    int rawExists(const QString &name)
    {
        QByteArray escaped = xmlEscape(name).toLatin1();
        int flag = -1;
        return m_raw->call([&](struct soap *s, const char *url) {
            return soap_call_tavix__file_exists(s, url, nullptr, escaped.data(), flag);
        });
    }

    QString inRoot(const QString &name) const
    {
        return QDir(peers->rootDirectory()).filePath(name);
    }

    QTemporaryDir m_local;
    std::unique_ptr<File> m_file;
};

struct TransferCase
{
    const char *name;
    int size;
};

void PrintTo(const TransferCase &c, std::ostream *os)
{
    *os << c.name;
}

class TargetServerTransfer : public TargetServerFile,
                             public ::testing::WithParamInterface<TransferCase>
{};

TEST_P(TargetServerTransfer, PutThenGetGivesTheSameBytesAndChecksum)
{
    const QByteArray content = randomBytes(GetParam().size);
    const QString source = m_local.filePath(QStringLiteral("source.bin"));
    writeFileBytes(source, content);
    const QString remote = QStringLiteral("put-%1.bin").arg(GetParam().size);

    m_file->put(source, remote);
    EXPECT_EQ(readFileBytes(inRoot(remote)), content);

    // The checksum the server announces, against Qt's digests, in a get by hand.
    const QString rawTarget = m_local.filePath(QStringLiteral("raw-target.bin"));
    QString checksum;
    ASSERT_EQ(rawGet(remote, rawTarget, checksum), SOAP_OK);
    EXPECT_TRUE(m_raw->proved());
    EXPECT_EQ(readFileBytes(rawTarget), content);
    EXPECT_EQ(checksum, checksumOf(source));

    // The library's get checks that checksum itself.
    const QString target = m_local.filePath(QStringLiteral("target.bin"));
    m_file->get(remote, target);
    EXPECT_EQ(readFileBytes(target), content);
    EXPECT_EQ(QFileInfo(target).size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TargetServerTransfer,
                         ::testing::Values(TransferCase {"Empty", 0}, TransferCase {"OneByte", 1},
                                           TransferCase {"FewKiB", 5 * 1024 + 17},
                                           TransferCase {"TwoMiB", 2 << 20}),
                         [](const ::testing::TestParamInfo<TransferCase> &info) {
                             return std::string(info.param.name);
                         });

// A refused put stores nothing, and by the time its answer arrives the
// upload the server spooled into the root is gone too. The puts go by hand,
// for the requests the library never sends and for the proof of the answers.
struct PutRefusalCase
{
    const char *name;
    const char *target;
    const char *faultDetail;
    bool wrongChecksum;
    bool unknownSession; // refused before the operation itself runs
};

void PrintTo(const PutRefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class TargetServerPutRefusal : public TargetServerFile,
                               public ::testing::WithParamInterface<PutRefusalCase>
{
protected:
    QStringList rootEntries() const { return directoryEntries(peers->rootDirectory()); }
};

TEST_P(TargetServerPutRefusal, LeavesTheRootAsItWas)
{
    const PutRefusalCase &c = GetParam();
    ASSERT_TRUE(QDir(peers->rootDirectory()).mkpath(QStringLiteral("folder")));
    const QStringList before = rootEntries();
    const QString source = m_local.filePath(QStringLiteral("source.bin"));
    writeFileBytes(source, randomBytes(64 * 1024));
    const QString nonce = sha1Text(QStringLiteral("put nonce"));
    const QString cookie =
        c.unknownSession ? Session::placeholder() + nonce + m_raw->prepareCookie().mid(32 + 40)
                         : QString();

    const QString checksum =
        c.wrongChecksum ? sha1Text(QStringLiteral("wrong")) : checksumOf(source);
    EXPECT_EQ(rawPut(source, QString::fromLatin1(c.target), checksum, cookie), SOAP_SVR_FAULT);
    const bool proved = c.unknownSession
                            ? m_raw->storedCookie().right(40) == sha1Text(nonce + peers->key())
                            : m_raw->proved();
    EXPECT_EQ(proved, !c.unknownSession) << "only a proved request gets a proof";
    EXPECT_EQ(unescapedDetail(*m_raw), QString::fromLatin1(c.faultDetail));
    EXPECT_EQ(rootEntries(), before) << "nothing stored, no spooled upload left";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TargetServerPutRefusal,
    ::testing::Values(
        PutRefusalCase {"WrongChecksum", "refused.bin",
                        "FileException : TavixServer::file-put : Checksum of refused.bin doesn't "
                        "match, the file is "
                        "refused!",
                        true, false},
        PutRefusalCase {"TargetIsADirectory", "folder",
                        "FileException : TavixServer::file-put : folder is a directory!", false,
                        false},
        PutRefusalCase {"NameLeavesTheRoot", "folder/../../refused.bin",
                        "FileException : TavixServer::file-put : File name "
                        "folder/../../refused.bin leaves the root "
                        "directory!",
                        false, false},
        PutRefusalCase {"UnknownSession", "refused.bin",
                        "RAPIException : TavixServer::file-put : Unknown session!", false, true}),
    [](const ::testing::TestParamInfo<PutRefusalCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(TargetServerFile, PutWithoutAttachmentIsRefused)
{
    QByteArray name = "nothing.bin";
    QByteArray sum = sha1Text(QStringLiteral("x")).toLatin1();
    const int status = m_raw->call([&](struct soap *s, const char *url) {
        tavix__voidResponse out;
        return soap_call_tavix__file_put(s, url, nullptr, name.data(), sum.data(), &out);
    });
    EXPECT_EQ(status, SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->faultDetail().contains("No file arrived for nothing.bin!"));
    EXPECT_FALSE(QFileInfo::exists(inRoot(QStringLiteral("nothing.bin"))));
}

TEST_F(TargetServerFile, NameWithSpecialCharactersTravelsEscaped)
{
    const QString source = m_local.filePath(QStringLiteral("source.txt"));
    writeFileBytes(source, "x");
    const QString remote = QStringLiteral("a&b&c <1>.txt");
    m_file->put(source, remote);
    EXPECT_TRUE(QFileInfo::exists(inRoot(remote)));
    EXPECT_TRUE(m_file->exists(remote));
}

TEST_F(TargetServerFile, ExistsAndVersion)
{
    writeFileBytes(inRoot(QStringLiteral("present.txt")), "here");
    {
        QFile present(inRoot(QStringLiteral("present.txt")));
        ASSERT_TRUE(present.open(QIODevice::ReadWrite));
        ASSERT_TRUE(present.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC),
                                        QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QDir(peers->rootDirectory()).mkpath(QStringLiteral("folder")));

    EXPECT_TRUE(m_file->exists(QStringLiteral("present.txt")));
    EXPECT_FALSE(m_file->exists(QStringLiteral("absent.txt")));
    EXPECT_FALSE(m_file->exists(QStringLiteral("folder"))) << "a directory is not a file";

    EXPECT_EQ(m_file->version(QStringLiteral("present.txt")), QStringLiteral("2021.03.04.050607"));
    EXPECT_TRUE(m_file->version(QStringLiteral("absent.txt")).isNull())
        << "no version for a file that does not exist";
}

// --- Texts on the wire --------------------------------------------------------

// A fault's detail goes into the UTF-8 envelope as it stands: a letter
// beyond ASCII is written in UTF-8, so that any XML reader reads it back.
TEST(TargetServerFaultWire, DetailIsUtf8)
{
    TavixPeers own;
    ASSERT_TRUE(own.start()) << own.error().toStdString();
    const QString message = QStringLiteral("Grüße, Ærø & <Ü>");
    ASSERT_TRUE(own.misbehave(QStringLiteral("fault scan ") + message));
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body><tavix:scan>"
        "<clientID>x</clientID></tavix:scan></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const QByteArray answer = rawExchange(
        own.scanPort(), "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; "
                        "charset=utf-8\r\nContent-Length: " +
                            QByteArray::number(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    ASSERT_GT(headerEnd, 0) << answer.constData();
    QXmlStreamReader reader(answer.mid(headerEnd + 4));
    QString detail;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"detail")
            detail = reader.readElementText();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(detail, message);
}

struct WireCase
{
    const char *name;
    bool unversionedFiles; // the server answers every file with an empty version
    const char *fileName;  // "present.txt" is a file in the root, "absent.txt" is not
    const char *answer;    // the response element exactly as written
    const char *version;   // what the client reads; null for no version
};

void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << c.name;
}

// file-version answers null for a name that is no file and an empty text for
// a file without version information: the two must stay apart on the wire.
class TargetServerWire : public ::testing::TestWithParam<WireCase>
{
protected:
    void SetUp() override
    {
        TavixPeers::Options options;
        options.separateSessionPort = false;
        options.withMessageServer = false;
        m_own = std::make_unique<TavixPeers>(options);
        ASSERT_TRUE(m_own->start()) << m_own->error().toStdString();
        if (GetParam().unversionedFiles) {
            ASSERT_TRUE(m_own->misbehave(QStringLiteral("empty-version")));
        }
        const QString present =
            QDir(m_own->rootDirectory()).filePath(QStringLiteral("present.txt"));
        writeFileBytes(present, "here");
        QFile file(present);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC),
                                     QFileDevice::FileModificationTime));
        m_session = login(*m_own, m_own->key());
        ASSERT_TRUE(m_session);
        m_raw = std::make_unique<RawSessionCalls>(*m_session);
        m_remoteFile = m_session->createFile();
    }

    // file-version of `name` sent by hand in the session's cookie chain;
    // returns the whole answer.
    QByteArray rawFileVersion(const QByteArray &name)
    {
        const QByteArray answer = rawExchange(
            m_own->sessionPort(),
            soapRequest(m_own->sessionPort(),
                        "<tavix:file-version><fileStr>" + name + "</fileStr></tavix:file-version>",
                        m_raw->prepareCookie()));
        EXPECT_TRUE(m_raw->takeAnswerCookie(answerCookieValue(answer)))
            << "the hand-made call keeps the cookie chain";
        return answer;
    }

    std::unique_ptr<TavixPeers> m_own;
    std::unique_ptr<SoapSession> m_session;
    std::unique_ptr<RawSessionCalls> m_raw;
    std::unique_ptr<File> m_remoteFile;
};

TEST_P(TargetServerWire, NullVersionIsLeftOutEmptyVersionKeepsBothTags)
{
    const WireCase &wire = GetParam();
    const QByteArray answer = rawFileVersion(wire.fileName);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    EXPECT_EQ(
        span(answer, "<tavix:file-versionResponse", "</tavix:file-versionResponse>").toStdString(),
        std::string(wire.answer));

    // The client library's reader tells the same apart.
    const QString version = m_remoteFile->version(QString::fromLatin1(wire.fileName));
    if (wire.version) {
        EXPECT_FALSE(version.isNull());
        EXPECT_EQ(version, QString::fromLatin1(wire.version));
    } else {
        EXPECT_TRUE(version.isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TargetServerWire,
    ::testing::Values(
        WireCase {
            "Version", false, "present.txt",
            "<tavix:file-versionResponse><ver>2021.03.04.050607</ver></tavix:file-versionResponse>",
            "2021.03.04.050607"},
        WireCase {"NoFile", false, "absent.txt",
                  "<tavix:file-versionResponse></tavix:file-versionResponse>", nullptr},
        WireCase {"EmptyVersion", true, "present.txt",
                  "<tavix:file-versionResponse><ver></ver></tavix:file-versionResponse>", ""},
        WireCase {"NoFileWithoutVersions", true, "absent.txt",
                  "<tavix:file-versionResponse></tavix:file-versionResponse>", nullptr}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

// By hand, for the proof of the fault answer.
TEST_F(TargetServerFile, GetOfAMissingFileFails)
{
    QString checksum;
    EXPECT_EQ(rawGet(QStringLiteral("absent.bin"), m_local.filePath(QStringLiteral("t")), checksum),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(m_raw->proved());
    EXPECT_EQ(
        unescapedDetail(*m_raw),
        QStringLiteral("FileException : TavixServer::file-get : File absent.bin doesn't exist!"));
}

struct EscapeCase
{
    const char *name;
    const char *fileName;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class TargetServerConfinement : public TargetServerFile,
                                public ::testing::WithParamInterface<EscapeCase>
{
protected:
    void SetUp() override
    {
        TargetServerFile::SetUp();
        // A link inside the root that points out of it.
        const QString link = inRoot(QStringLiteral("link-out"));
        if (!QFileInfo(link).isSymLink()) {
            ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), link));
        }
    }
};

TEST_P(TargetServerConfinement, NameLeavingTheRootIsRefused)
{
    const QString name = QString::fromLatin1(GetParam().fileName);
    EXPECT_EQ(rawExists(name), SOAP_SVR_FAULT);
    EXPECT_EQ(m_raw->faultString(), "RAPI_RemoteException:2");

    const QString source = m_local.filePath(QStringLiteral("source.txt"));
    writeFileBytes(source, "payload");
    EXPECT_PRED1(isServerFault, failureOf([&] { m_file->put(source, name); }));
    EXPECT_PRED1(isServerFault,
                 failureOf([&] { m_file->get(name, m_local.filePath(QStringLiteral("t"))); }));
    EXPECT_PRED1(isServerFault, failureOf([&] { m_file->version(name); }));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TargetServerConfinement,
    ::testing::Values(EscapeCase {"Absolute", "/etc/passwd"},
                      EscapeCase {"ParentDirectory", "../outside.txt"},
                      EscapeCase {"ParentInTheMiddle", "folder/../../outside.txt"},
                      EscapeCase {"ThroughSymbolicLink", "link-out/passwd"}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

// The library sends no put or get of an empty name; these go by hand.
TEST_F(TargetServerFile, EmptyNameIsRefused)
{
    EXPECT_EQ(rawExists(QString("")), SOAP_SVR_FAULT);
    EXPECT_EQ(m_raw->faultString(), "RAPI_RemoteException:2");

    const QString source = m_local.filePath(QStringLiteral("source.txt"));
    writeFileBytes(source, "payload");
    EXPECT_EQ(rawPut(source, QString(""), checksumOf(source)), SOAP_SVR_FAULT);
    QString checksum;
    EXPECT_EQ(rawGet(QString(""), m_local.filePath(QStringLiteral("t")), checksum), SOAP_SVR_FAULT);
    EXPECT_PRED1(isServerFault, failureOf([&] { m_file->version(QString("")); }));
}

TEST_F(TargetServerFile, FileLockAndFileServiceLifetime)
{
    EXPECT_TRUE(m_file->lock());
    EXPECT_FALSE(m_file->lock());
    m_file->unlock();
    m_file->close();
    const QString failure = failureOf([&] { m_file->lock(); });
    EXPECT_TRUE(failure.contains("No file service, call file-new first!")) << failure.toStdString();
}

// --- Stop and reboot (each with peers of its own) ---------------------------

class TargetServerLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TavixPeers::Options options;
        options.separateSessionPort = false;
        options.withMessageServer = false;
        m_own = std::make_unique<TavixPeers>(options);
        ASSERT_TRUE(m_own->start()) << m_own->error().toStdString();
        m_session = login(*m_own, m_own->key());
        ASSERT_TRUE(m_session);
    }

    // Starts an agent of the session and returns its process id, which the
    // agent itself answers.
    pid_t startAgent()
    {
        m_agent = m_session->createAgent(0);
        m_agent->start(QStringLiteral("/bin/sh -c \"read x; echo $$; exec cat\""));
        QString answer;
        m_agent->command(QStringLiteral("pid\n"), answer);
        return pid_t(answer.toInt());
    }

    static bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

    std::unique_ptr<TavixPeers> m_own;
    std::unique_ptr<SoapSession> m_session;
    std::unique_ptr<Agent> m_agent;
};

TEST_F(TargetServerLifetime, StopEndsTheAgentsAnswersThenTheServerEnds)
{
    const pid_t agentProcess = startAgent();
    ASSERT_GT(agentProcess, 0);
    m_session->stopServer();
    EXPECT_FALSE(processExists(agentProcess)) << "the agent has ended when the stop is answered";
    EXPECT_TRUE(m_own->server().waitForExit(30000));
    EXPECT_EQ(m_own->server().stop(), 0);
}

TEST_F(TargetServerLifetime, RebootIsAnsweredAndOnlyForgetsTheSessionsAndAgents)
{
    const pid_t agentProcess = startAgent();
    ASSERT_GT(agentProcess, 0);
    const QString sessionId = m_session->cookie().value();
    m_session->rebootHost();
    EXPECT_FALSE(processExists(agentProcess)) << "the agent has ended when the reboot is answered";
    EXPECT_TRUE(m_own->server().running());

    // The library forgets the id; a request that still names it is sent by hand.
    RawSessionCalls raw(*m_session);
    int flag = 0;
    const QString cookie =
        sessionId + sha1Text(QStringLiteral("nonce")) + sha1Text(QStringLiteral("token"));
    EXPECT_EQ(raw.callWithCookie(cookie, flagCall<soap_call_tavix__session_lock>(flag)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(raw.faultDetail().contains("Unknown session!"));
    EXPECT_TRUE(login(*m_own, m_own->key()));
}

} // namespace
