// Every operation of the tavix service through the generated client stubs,
// against a real TavixServer process.
#include "ClientFileTransfer.h"
#include "FileBytes.h"
#include "TavixCallStatus.h"
#include "TavixPeers.h"
#include "TestSessionClient.h"
#include "XmlEscape.h"
#include "soapH.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

const char localhost[] = "127.0.0.1";

QByteArray faultString(struct soap *soap)
{
    const char **text = soap_faultstring(soap);
    return text && *text ? QByteArray(*text) : QByteArray();
}

QByteArray faultDetail(struct soap *soap)
{
    const char **text = soap_faultdetail(soap);
    return text && *text ? QByteArray(*text) : QByteArray();
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(4242);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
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
            const int polled = ::poll(&readable, 1, int(deadline.remainingTime()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::read(m_read, buffer, sizeof(buffer));
            if (got > 0)
                m_pending.append(buffer, got);
            else if (got < 0 && errno != EAGAIN && errno != EINTR)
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
        client = newClient();
    }

    static std::unique_ptr<TestSessionClient> newClient()
    {
        auto c = std::make_unique<TestSessionClient>(peers->handshakeText(), peers->key());
        const int status = c->login(QString::fromLatin1(localhost), peers->scanPort());
        EXPECT_EQ(status, SOAP_OK) << "login failed";
        return c;
    }

    // One call of the session's cookie pattern: cookie in, call, settle,
    // proof checked (and the token renewed) when asked.
    template <typename Stub>
    int call(TestSessionClient &c, Stub stub, bool readAnswerCookie = true)
    {
        c.prepareCall();
        const int status = tavixCallStatus(c.soap(), stub(c.soap(), c.url()));
        if (status == SOAP_OK || readAnswerCookie)
            lastProofOk = c.checkAnswer();
        return status;
    }

    int lock(TestSessionClient &c, int &flag)
    {
        return call(c, [&](struct soap *s, const char *url) {
            return soap_call_tavix__session_lock(s, url, nullptr, nullptr, flag);
        });
    }

    int unlock(TestSessionClient &c, bool readAnswerCookie = true)
    {
        return call(
            c,
            [](struct soap *s, const char *url) {
                tavix__voidResponse out;
                return soap_call_tavix__session_unlock(s, url, nullptr, nullptr, &out);
            },
            readAnswerCookie);
    }

    template <int (*Stub)(struct soap *, const char *, const char *, void *, tavix__voidResponse *)>
    int voidCall(TestSessionClient &c)
    {
        return call(c, [](struct soap *s, const char *url) {
            tavix__voidResponse out;
            return Stub(s, url, nullptr, nullptr, &out);
        });
    }

    template <int (*Stub)(struct soap *, const char *, const char *, void *, int &)>
    int flagCall(TestSessionClient &c, int &flag)
    {
        return call(c, [&flag](struct soap *s, const char *url) { return Stub(s, url, nullptr, nullptr, flag); });
    }

    static std::unique_ptr<TavixPeers> peers;
    std::unique_ptr<TestSessionClient> client;
    bool lastProofOk = false;
};

std::unique_ptr<TavixPeers> TargetServer::peers;

// --- Discovery and handshake ------------------------------------------------

TEST_F(TargetServer, ScanAnswersTheProofAndTheSessionPort)
{
    const QString clientID = TestSessionClient::sha1(peers->handshakeText() + peers->key());
    QByteArray id = clientID.toLatin1();
    for (const char *endpoint : {peers->scanEndpoint(), peers->sessionEndpoint()}) {
        char *serverID = nullptr;
        ASSERT_EQ(tavixCallStatus(client->soap(),
                                  soap_call_tavix__scan(client->soap(), endpoint, nullptr, id.data(), serverID)),
                  SOAP_OK);
        ASSERT_NE(serverID, nullptr);
        const QString answer = QString::fromLatin1(serverID);
        EXPECT_EQ(answer.left(40), TestSessionClient::sha1(clientID + peers->key() + peers->handshakeText()));
        EXPECT_EQ(answer.mid(40), QString::number(peers->sessionPort())) << "session endpoint port";
    }
    EXPECT_NE(peers->scanPort(), peers->sessionPort());
}

TEST_F(TargetServer, LoginGivesSessionIdIpAndAProvedCookie)
{
    EXPECT_EQ(client->sessionPort(), peers->sessionPort());
    EXPECT_EQ(client->sessionId().size(), 32);
    EXPECT_NE(client->sessionId(), TestSessionClient::placeholder());
    EXPECT_EQ(client->ip(), QLatin1String(localhost));
    // The cookie is set for the domain the request cookie named.
    EXPECT_EQ(client->storedCookie().left(32), client->sessionId());
    EXPECT_EQ(client->storedCookie().size(), 32 + 40 + 40);
}

TEST_F(TargetServer, ClientWithAnotherHandshakeTextSeesAnInvalidServer)
{
    TestSessionClient stranger(QStringLiteral("00000000-0000-0000-0000-000000000000"), peers->key());
    EXPECT_EQ(stranger.login(QString::fromLatin1(localhost), peers->scanPort()), -1);
}

TEST_F(TargetServer, ClientWithAnotherKeyFailsThePreLoginProof)
{
    TestSessionClient stranger(peers->handshakeText(), QStringLiteral("not the key"));
    EXPECT_EQ(stranger.login(QString::fromLatin1(localhost), peers->scanPort()), -1);
}

TEST_F(TargetServer, PreLoginAnswersTheProofAndAFreshNonceEachTime)
{
    QByteArray request = TestSessionClient::sha1(QStringLiteral("some nonce")).toLatin1();
    QString nonces[2];
    for (QString &nonce : nonces) {
        char *response = nullptr;
        ASSERT_EQ(tavixCallStatus(client->soap(), soap_call_tavix__session_preNew(client->soap(), client->url(),
                                                                                  nullptr, request.data(), response)),
                  SOAP_OK);
        const QString r = QString::fromLatin1(response);
        EXPECT_EQ(r.left(40), TestSessionClient::sha1(QString::fromLatin1(request) + peers->key()));
        nonce = r.mid(40);
    }
    EXPECT_EQ(nonces[0].size(), 40);
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(TargetServer, PreLoginOfAServerNonceIsRefused)
{
    // A server nonce a session may still use must not get its token answered.
    int flag = 0;
    ASSERT_EQ(lock(*client, flag), SOAP_OK);
    QByteArray liveNonce = client->storedCookie().mid(32, 40).toLatin1();
    char *response = nullptr;
    EXPECT_EQ(tavixCallStatus(client->soap(), soap_call_tavix__session_preNew(client->soap(), client->url(), nullptr,
                                                                              liveNonce.data(), response)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("TavixServer::session-preNew : Illegal request!"));
    ASSERT_EQ(unlock(*client), SOAP_OK);
}

TEST_F(TargetServer, LoginWithAWrongTokenIsRefused)
{
    TestSessionClient other(peers->handshakeText(), peers->key());
    other.setToken(TestSessionClient::sha1(QStringLiteral("made up")));
    other.setSessionId(TestSessionClient::placeholder());
    other.prepareCall();
    QByteArray token = other.token().toLatin1();
    char *ip = nullptr;
    EXPECT_EQ(tavixCallStatus(other.soap(), soap_call_tavix__session_new(other.soap(), peers->sessionEndpoint(),
                                                                         nullptr, token.data(), ip)),
              SOAP_SVR_FAULT);
    EXPECT_EQ(faultString(other.soap()), "RAPI_RemoteException:1");
}

// --- Cookie chain -----------------------------------------------------------

TEST_F(TargetServer, CookieChainHoldsAcrossManyCalls)
{
    QString lastToken = client->token();
    for (int i = 0; i < 60; ++i) {
        int flag = -1;
        ASSERT_EQ(lock(*client, flag), SOAP_OK) << "call " << i;
        ASSERT_TRUE(lastProofOk) << "call " << i;
        ASSERT_EQ(flag, 1) << "call " << i;
        ASSERT_EQ(unlock(*client), SOAP_OK) << "call " << i;
        ASSERT_TRUE(lastProofOk) << "call " << i;
        EXPECT_NE(client->token(), lastToken) << "each answer brings a new server nonce";
        lastToken = client->token();
        client->freeAnswers();
    }
}

TEST_F(TargetServer, RequestWithAnOldTokenIsRefusedWithoutAProof)
{
    const QString oldToken = client->token();
    int flag = 0;
    ASSERT_EQ(lock(*client, flag), SOAP_OK);
    ASSERT_EQ(unlock(*client), SOAP_OK);

    client->setToken(oldToken);
    EXPECT_EQ(lock(*client, flag), SOAP_SVR_FAULT);
    EXPECT_EQ(faultString(client->soap()), "RAPI_RemoteException:1");
    EXPECT_EQ(xmlUnescape(QString::fromLatin1(faultDetail(client->soap()))),
              QStringLiteral("RAPIException : TavixServer::session-lock : Illegal session token!"));
    // No Set-Cookie: the context still holds the request's own cookie.
    EXPECT_EQ(client->storedCookie().left(32 + 40), client->sessionId() + client->clientNonce());
    EXPECT_FALSE(lastProofOk);
}

TEST_F(TargetServer, MissingOrUnknownCookieIsRefused)
{
    client->setCookieValue(TestSessionClient::placeholder() + client->clientNonce() + client->token());
    int flag = 0;
    EXPECT_EQ(lock(*client, flag), SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("Unknown session!"));

    client->setCookieValue(QStringLiteral("short"));
    EXPECT_EQ(lock(*client, flag), SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("Session_ID cookie is malformed!"));

    soap_clr_cookie(client->soap(), "Session_ID", localhost, "/");
    tavix__voidResponse out;
    EXPECT_EQ(tavixCallStatus(client->soap(), soap_call_tavix__session_unlock(client->soap(), client->url(), nullptr,
                                                                              nullptr, &out)),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("Session_ID cookie is missing!"));
}

TEST_F(TargetServer, FailedSessionOperationLeavesTheEarlierTokenValid)
{
    auto holder = newClient();
    int flag = 0;
    ASSERT_EQ(lock(*holder, flag), SOAP_OK);
    ASSERT_EQ(flag, 1);

    // Unlocking another session's lock fails; like the library's own session
    // operations, this client does not read the failed answer's cookie.
    const QString tokenBefore = client->token();
    EXPECT_EQ(unlock(*client, false), SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("The lock is held by another session!"));
    EXPECT_EQ(client->token(), tokenBefore);
    EXPECT_EQ(lock(*client, flag), SOAP_OK) << "the token of the last successful answer still counts";
    EXPECT_EQ(flag, 0);

    // Reading a failed answer's cookie (as agent and file calls do) works as well.
    EXPECT_EQ(unlock(*client, true), SOAP_SVR_FAULT);
    EXPECT_TRUE(lastProofOk) << "a fault answer carries the proof too";
    EXPECT_EQ(lock(*client, flag), SOAP_OK);

    ASSERT_EQ(unlock(*holder), SOAP_OK);
}

// --- Session operations -----------------------------------------------------

TEST_F(TargetServer, SessionLockIsHeldByOneSessionAtATime)
{
    auto other = newClient();
    int flag = -1;
    ASSERT_EQ(lock(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(lock(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 0) << "already locked";
    ASSERT_EQ(lock(*other, flag), SOAP_OK);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(unlock(*client), SOAP_OK);
    ASSERT_EQ(lock(*other, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    // Deleting the session releases its lock.
    ASSERT_EQ(voidCall<soap_call_tavix__session_delete>(*other), SOAP_OK);
    EXPECT_TRUE(lastProofOk);
    ASSERT_EQ(lock(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(unlock(*client), SOAP_OK);
}

TEST_F(TargetServer, DeletedSessionIsGone)
{
    ASSERT_EQ(voidCall<soap_call_tavix__session_delete>(*client), SOAP_OK);
    EXPECT_TRUE(lastProofOk) << "the answer to the delete carries the proof";
    int flag = 0;
    EXPECT_EQ(lock(*client, flag), SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("Unknown session!"));
}

TEST_F(TargetServer, EndEndsTheSession)
{
    ASSERT_EQ(voidCall<soap_call_tavix__end>(*client), SOAP_OK);
    int flag = 0;
    EXPECT_EQ(lock(*client, flag), SOAP_SVR_FAULT);
}

TEST_F(TargetServer, EnablingAndDisablingSessionMessages)
{
    ASSERT_EQ(call(*client,
                   [](struct soap *s, const char *url) {
                       tavix__voidResponse out;
                       return soap_call_tavix__session_enableMsg(s, url, nullptr, 77, &out);
                   }),
              SOAP_OK);
    ASSERT_EQ(voidCall<soap_call_tavix__session_disableMsg>(*client), SOAP_OK);
    EXPECT_TRUE(lastProofOk);
}

TEST_F(TargetServer, MessageServerOperationsAreNotServedHere)
{
    QByteArray id = "1";
    QByteArray text = "x";
    char *result = nullptr;
    EXPECT_NE(tavixCallStatus(client->soap(), soap_call_tavixMsg__session(client->soap(), client->url(), nullptr,
                                                                          id.data(), text.data(), result)),
              SOAP_OK);
}

// --- Agents -----------------------------------------------------------------

// Commands go out as the console sends them: the typed line and its line end.
class TargetServerAgent : public TargetServer
{
protected:
    int agentNew(int portVal, int &outPort)
    {
        return call(*client, [&](struct soap *s, const char *url) {
            return soap_call_tavix__agent_new(s, url, nullptr, portVal, outPort);
        });
    }
    int start(const QString &commandLine)
    {
        QByteArray escaped = xmlEscape(commandLine).toLatin1();
        return call(*client, [&](struct soap *s, const char *url) {
            tavix__voidResponse out;
            return soap_call_tavix__agent_start(s, url, nullptr, escaped.data(), &out);
        });
    }
    int command0(const QString &command)
    {
        QByteArray escaped = xmlEscape(command).toLatin1();
        return call(*client, [&](struct soap *s, const char *url) {
            tavix__voidResponse out;
            return soap_call_tavix__agent_command0(s, url, nullptr, escaped.data(), &out);
        });
    }
    int command1(const QString &command, QString &result)
    {
        QByteArray escaped = xmlEscape(command).toLatin1();
        char *answer = nullptr;
        const int status = call(*client, [&](struct soap *s, const char *url) {
            return soap_call_tavix__agent_command1(s, url, nullptr, escaped.data(), answer);
        });
        if (status == SOAP_OK)
            result = xmlUnescape(answer ? QString::fromLatin1(answer) : QString());
        return status;
    }
    int running()
    {
        int flag = -1;
        EXPECT_EQ(flagCall<soap_call_tavix__agent_running>(*client, flag), SOAP_OK);
        return flag;
    }
    // The agent's end reaches the server on its own time: ask until it knows.
    int waitUntilEnded()
    {
        const QDeadlineTimer deadline(30000);
        while (running() == 1 && !deadline.hasExpired())
            QThread::msleep(10);
        return running();
    }
};

TEST_F(TargetServerAgent, AgentRunsCommandsAndAnswersWithItsLine)
{
    int port = 0;
    ASSERT_EQ(agentNew(0, port), SOAP_OK);
    EXPECT_GT(port, 0);
    EXPECT_EQ(running(), 0) << "not started yet";
    // The agent also notes each line it has answered, in a pipe of the test's own.
    NotePipe answered;
    ASSERT_TRUE(answered.isValid());
    // Double quotes group an argument (the command line is not run through a shell).
    ASSERT_EQ(start(QStringLiteral("/bin/sh -c \"while read line; do echo got $line; echo $line >> %1; done\"")
                        .arg(answered.path())),
              SOAP_OK);
    EXPECT_EQ(running(), 1);

    QString result;
    ASSERT_EQ(command1(QStringLiteral("hello\n"), result), SOAP_OK);
    EXPECT_EQ(result, QStringLiteral("got hello"));
    // Free text with special characters travels escaped (first occurrence only) both ways.
    ASSERT_EQ(command1(QStringLiteral("a<b<c & \"d\" 'e' > f\n"), result), SOAP_OK);
    EXPECT_EQ(result, QStringLiteral("got a<b<c & \"d\" 'e' > f"));
    // command0 answers nothing; its line is not the answer of the next
    // command1, even when it waits in the pipe as that command arrives.
    ASSERT_EQ(command0(QStringLiteral("ignored\n")), SOAP_OK);
    ASSERT_TRUE(answered.waitForLine("ignored", 30000)) << "the agent did not answer the line";
    ASSERT_EQ(command1(QStringLiteral("next\n"), result), SOAP_OK);
    EXPECT_EQ(result, QStringLiteral("got next"));

    ASSERT_EQ(voidCall<soap_call_tavix__agent_kill>(*client), SOAP_OK);
    EXPECT_EQ(running(), 0);
    int flag = -1;
    ASSERT_EQ(flagCall<soap_call_tavix__agent_normalExit>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 0) << "killed";
    ASSERT_EQ(flagCall<soap_call_tavix__agent_exitStatus>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 9) << "ended by SIGKILL";
    ASSERT_EQ(voidCall<soap_call_tavix__agent_delete>(*client), SOAP_OK);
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
    int port = 0;
    ASSERT_EQ(agentNew(0, port), SOAP_OK);
    ASSERT_EQ(start(QStringLiteral("python3 \"%1\"").arg(recorder)), SOAP_OK);

    ASSERT_EQ(command0(QStringLiteral("abc\n")), SOAP_OK);
    ASSERT_EQ(command0(QStringLiteral("xyz\n")), SOAP_OK);
    QString result;
    ASSERT_EQ(command1(QStringLiteral("end\n"), result), SOAP_OK);
    EXPECT_EQ(QByteArray::fromHex(result.toLatin1()), QByteArray("abc\nxyz\nend\n"));
}

TEST_F(TargetServerAgent, ExitStatusAndNormalExitOfAnAgentThatEnds)
{
    int port = 0;
    ASSERT_EQ(agentNew(4711, port), SOAP_OK);
    EXPECT_EQ(port, 4711);
    ASSERT_EQ(start(QStringLiteral("/bin/sh -c \"exit 3\"")), SOAP_OK);
    EXPECT_EQ(waitUntilEnded(), 0);
    int flag = -1;
    ASSERT_EQ(flagCall<soap_call_tavix__agent_normalExit>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(flagCall<soap_call_tavix__agent_exitStatus>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 3);
    // A command to an agent that has ended is refused.
    EXPECT_EQ(command0(QStringLiteral("late\n")), SOAP_SVR_FAULT);
    EXPECT_TRUE(lastProofOk) << "an agent call reads the failed answer's cookie";
    EXPECT_EQ(xmlUnescape(QString::fromLatin1(faultDetail(client->soap()))),
              QStringLiteral("IOException : TavixServer::agent-command0 : Agent is not running!"));
    // It can be started again.
    ASSERT_EQ(start(QStringLiteral("/bin/sh -c \"exit 0\"")), SOAP_OK);
    EXPECT_EQ(waitUntilEnded(), 0);
    ASSERT_EQ(flagCall<soap_call_tavix__agent_exitStatus>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 0);
}

TEST_F(TargetServerAgent, AgentLockAndMissingAgent)
{
    int flag = -1;
    EXPECT_EQ(flagCall<soap_call_tavix__agent_lock>(*client, flag), SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("No agent, call agent-new first!"));

    int port = 0;
    ASSERT_EQ(agentNew(0, port), SOAP_OK);
    ASSERT_EQ(flagCall<soap_call_tavix__agent_lock>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(flagCall<soap_call_tavix__agent_lock>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(voidCall<soap_call_tavix__agent_unlock>(*client), SOAP_OK);
    ASSERT_EQ(flagCall<soap_call_tavix__agent_lock>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
}

TEST_F(TargetServerAgent, StartOfAMissingProgramFails)
{
    int port = 0;
    ASSERT_EQ(agentNew(0, port), SOAP_OK);
    EXPECT_EQ(start(QStringLiteral("/nonexistent/program --flag")), SOAP_SVR_FAULT);
    EXPECT_EQ(faultString(client->soap()), "RAPI_RemoteException:6");
    EXPECT_TRUE(faultDetail(client->soap()).startsWith("IOException : TavixServer::agent-start : Cannot start"));
}

TEST_F(TargetServerAgent, EnableMsgAnswersTheMessagePort)
{
    int port = 0;
    ASSERT_EQ(agentNew(0, port), SOAP_OK);
    int outPort = -1;
    ASSERT_EQ(call(*client,
                   [&](struct soap *s, const char *url) {
                       return soap_call_tavix__agent_enableMsg(s, url, nullptr, 12, 0, outPort);
                   }),
              SOAP_OK);
    EXPECT_EQ(outPort, peers->messagePort());
    ASSERT_EQ(voidCall<soap_call_tavix__agent_disableMsg>(*client), SOAP_OK);
}

// --- Files ------------------------------------------------------------------

class TargetServerFile : public TargetServer
{
protected:
    void SetUp() override
    {
        TargetServer::SetUp();
        ASSERT_EQ(voidCall<soap_call_tavix__file_new>(*client), SOAP_OK);
    }

    // The file checksum as the client forms it: H(MD5 text of the file + key).
    static QString checksumOf(const QString &path)
    {
        return TestSessionClient::fileChecksum(path, peers->key());
    }

    int put(const QString &source, const QString &target, const QString &checksum)
    {
        ClientFileTransfer upload(client->soap());
        EXPECT_TRUE(upload.attach(source));
        QByteArray name = xmlEscape(target).toLatin1();
        QByteArray sum = checksum.toLatin1();
        return call(*client, [&](struct soap *s, const char *url) {
            tavix__voidResponse out;
            return soap_call_tavix__file_put(s, url, nullptr, name.data(), sum.data(), &out);
        });
    }

    int get(const QString &source, const QString &target, QString &checksum)
    {
        ClientFileTransfer download(client->soap());
        EXPECT_TRUE(download.receiveInto(target));
        QByteArray name = xmlEscape(source).toLatin1();
        char *answer = nullptr;
        const int status = call(*client, [&](struct soap *s, const char *url) {
            return soap_call_tavix__file_get(s, url, nullptr, name.data(), answer);
        });
        checksum = answer ? QString::fromLatin1(answer) : QString();
        return status;
    }

    int exists(const QString &name, int &flag)
    {
        QByteArray escaped = xmlEscape(name).toLatin1();
        return call(*client, [&](struct soap *s, const char *url) {
            return soap_call_tavix__file_exists(s, url, nullptr, escaped.data(), flag);
        });
    }

    int version(const QString &name, QString &ver)
    {
        QByteArray escaped = xmlEscape(name).toLatin1();
        char *answer = nullptr;
        const int status = call(*client, [&](struct soap *s, const char *url) {
            return soap_call_tavix__file_version(s, url, nullptr, escaped.data(), answer);
        });
        ver = answer ? xmlUnescape(QString::fromLatin1(answer)) : QString();
        return status;
    }

    QString inRoot(const QString &name) const { return QDir(peers->rootDirectory()).filePath(name); }

    QTemporaryDir local;
};

struct TransferCase
{
    const char *name;
    int size;
};

void PrintTo(const TransferCase &c, std::ostream *os) { *os << c.name; }

class TargetServerTransfer : public TargetServerFile, public ::testing::WithParamInterface<TransferCase>
{
};

TEST_P(TargetServerTransfer, PutThenGetGivesTheSameBytesAndChecksum)
{
    const QByteArray content = randomBytes(GetParam().size);
    const QString source = local.filePath(QStringLiteral("source.bin"));
    writeFileBytes(source, content);
    const QString remote = QStringLiteral("put-%1.bin").arg(GetParam().size);

    ASSERT_EQ(put(source, remote, checksumOf(source)), SOAP_OK);
    EXPECT_TRUE(lastProofOk);
    EXPECT_EQ(readFileBytes(inRoot(remote)), content);

    const QString target = local.filePath(QStringLiteral("target.bin"));
    QString checksum;
    ASSERT_EQ(get(remote, target, checksum), SOAP_OK);
    EXPECT_TRUE(lastProofOk);
    EXPECT_EQ(readFileBytes(target), content);
    EXPECT_EQ(QFileInfo(target).size(), GetParam().size);
    EXPECT_EQ(checksum, checksumOf(target));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TargetServerTransfer,
                         ::testing::Values(TransferCase{"Empty", 0}, TransferCase{"OneByte", 1},
                                           TransferCase{"FewKiB", 5 * 1024 + 17}, TransferCase{"TwoMiB", 2 << 20}),
                         [](const ::testing::TestParamInfo<TransferCase> &info) { return std::string(info.param.name); });

// A refused put stores nothing, and by the time its answer arrives the
// upload the server spooled into the root is gone too.
struct PutRefusalCase
{
    const char *name;
    const char *target;
    const char *faultDetail;
    bool wrongChecksum;
    bool unknownSession; // refused before the operation itself runs
};

void PrintTo(const PutRefusalCase &c, std::ostream *os) { *os << c.name; }

class TargetServerPutRefusal : public TargetServerFile, public ::testing::WithParamInterface<PutRefusalCase>
{
protected:
    QStringList rootEntries() const
    {
        return QDir(peers->rootDirectory())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_P(TargetServerPutRefusal, LeavesTheRootAsItWas)
{
    const PutRefusalCase &c = GetParam();
    ASSERT_TRUE(QDir(peers->rootDirectory()).mkpath(QStringLiteral("folder")));
    const QStringList before = rootEntries();
    const QString source = local.filePath(QStringLiteral("source.bin"));
    writeFileBytes(source, randomBytes(64 * 1024));
    if (c.unknownSession)
        client->setCookieValue(TestSessionClient::placeholder() + client->clientNonce() + client->token());

    const QString checksum = c.wrongChecksum ? TestSessionClient::sha1(QStringLiteral("wrong")) : checksumOf(source);
    EXPECT_EQ(put(source, QString::fromLatin1(c.target), checksum), SOAP_SVR_FAULT);
    EXPECT_EQ(lastProofOk, !c.unknownSession) << "only a proved request gets a proof";
    EXPECT_EQ(xmlUnescape(QString::fromLatin1(faultDetail(client->soap()))), QString::fromLatin1(c.faultDetail));
    EXPECT_EQ(rootEntries(), before) << "nothing stored, no spooled upload left";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TargetServerPutRefusal,
    ::testing::Values(
        PutRefusalCase{"WrongChecksum", "refused.bin",
                       "FileException : TavixServer::file-put : Checksum of refused.bin doesn't match, the file is "
                       "refused!",
                       true, false},
        PutRefusalCase{"TargetIsADirectory", "folder",
                       "FileException : TavixServer::file-put : folder is a directory!", false, false},
        PutRefusalCase{"NameLeavesTheRoot", "folder/../../refused.bin",
                       "FileException : TavixServer::file-put : File name folder/../../refused.bin leaves the root "
                       "directory!",
                       false, false},
        PutRefusalCase{"UnknownSession", "refused.bin", "RAPIException : TavixServer::file-put : Unknown session!",
                       false, true}),
    [](const ::testing::TestParamInfo<PutRefusalCase> &info) { return std::string(info.param.name); });

TEST_F(TargetServerFile, PutWithoutAttachmentIsRefused)
{
    QByteArray name = "nothing.bin";
    QByteArray sum = TestSessionClient::sha1(QStringLiteral("x")).toLatin1();
    EXPECT_EQ(call(*client,
                   [&](struct soap *s, const char *url) {
                       tavix__voidResponse out;
                       return soap_call_tavix__file_put(s, url, nullptr, name.data(), sum.data(), &out);
                   }),
              SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("No file arrived for nothing.bin!"));
    EXPECT_FALSE(QFileInfo::exists(inRoot(QStringLiteral("nothing.bin"))));
}

TEST_F(TargetServerFile, NameWithSpecialCharactersTravelsEscaped)
{
    const QString source = local.filePath(QStringLiteral("source.txt"));
    writeFileBytes(source, "x");
    const QString remote = QStringLiteral("a&b&c <1>.txt");
    ASSERT_EQ(put(source, remote, checksumOf(source)), SOAP_OK);
    EXPECT_TRUE(QFileInfo::exists(inRoot(remote)));
    int flag = 0;
    ASSERT_EQ(exists(remote, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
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

    int flag = -1;
    ASSERT_EQ(exists(QStringLiteral("present.txt"), flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(exists(QStringLiteral("absent.txt"), flag), SOAP_OK);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(exists(QStringLiteral("folder"), flag), SOAP_OK);
    EXPECT_EQ(flag, 0) << "a directory is not a file";

    QString ver;
    ASSERT_EQ(version(QStringLiteral("present.txt"), ver), SOAP_OK);
    EXPECT_EQ(ver, QStringLiteral("2021.03.04.050607"));
    ASSERT_EQ(version(QStringLiteral("absent.txt"), ver), SOAP_OK);
    EXPECT_TRUE(ver.isNull()) << "no version for a file that does not exist";
}

// --- Texts on the wire --------------------------------------------------------

// One HTTP exchange on a plain socket: the request as given and the answer as
// the server wrote it, read until the server closes the connection. No SOAP
// reader stands between the server and the test.
QByteArray rawExchange(quint16 port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QByteArray();
    const timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0 || (got < 0 && errno == EINTR))
            answer.append(buffer, qMax<ssize_t>(got, 0));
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

struct WireCase
{
    const char *name;
    bool unversionedFiles;  // the server answers every file with an empty version
    const char *fileName;   // "present.txt" is a file in the root, "absent.txt" is not
    const char *answer;     // the response element exactly as written
    const char *version;    // what the client reads; null for no version
};

void PrintTo(const WireCase &c, std::ostream *os) { *os << c.name; }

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
        own = std::make_unique<TavixPeers>(options);
        ASSERT_TRUE(own->start()) << own->error().toStdString();
        if (GetParam().unversionedFiles) {
            ASSERT_TRUE(own->misbehave(QStringLiteral("empty-version")));
        }
        const QString present = QDir(own->rootDirectory()).filePath(QStringLiteral("present.txt"));
        writeFileBytes(present, "here");
        QFile file(present);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC),
                                     QFileDevice::FileModificationTime));
        c = std::make_unique<TestSessionClient>(own->handshakeText(), own->key());
        ASSERT_EQ(c->login(QString::fromLatin1(localhost), own->scanPort()), SOAP_OK);
        c->prepareCall();
        tavix__voidResponse out;
        ASSERT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__file_new(c->soap(), c->url(), nullptr, nullptr, &out)),
                  SOAP_OK);
        ASSERT_TRUE(c->checkAnswer());
    }

    // file-version of `name` sent by hand with the session's cookie; returns
    // the whole answer and carries the answer's cookie on to the client.
    QByteArray rawFileVersion(const QByteArray &name)
    {
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body><tavix:file-version>"
                                "<fileStr>"
            + name + "</fileStr></tavix:file-version></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        c->prepareCall();
        const QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(own->scanPort())
            + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\nCookie: Session_ID=" + c->storedCookie().toLatin1() + "\r\n\r\n" + body;
        const QByteArray answer = rawExchange(own->scanPort(), request);
        const QByteArray cookie = span(answer, "Session_ID=", ";").mid(11).chopped(1);
        soap_set_cookie(c->soap(), "Session_ID", cookie.constData(), localhost, "/");
        EXPECT_TRUE(c->checkAnswer()) << "the hand-made call keeps the cookie chain";
        return answer;
    }

    std::unique_ptr<TavixPeers> own;
    std::unique_ptr<TestSessionClient> c;
};

TEST_P(TargetServerWire, NullVersionIsLeftOutEmptyVersionKeepsBothTags)
{
    const WireCase &wire = GetParam();
    const QByteArray answer = rawFileVersion(wire.fileName);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    EXPECT_EQ(span(answer, "<tavix:file-versionResponse", "</tavix:file-versionResponse>").toStdString(),
              std::string(wire.answer));

    // The client's own reader tells the same apart.
    QByteArray name = wire.fileName;
    char *ver = nullptr;
    c->prepareCall();
    ASSERT_EQ(tavixCallStatus(c->soap(),
                              soap_call_tavix__file_version(c->soap(), c->url(), nullptr, name.data(), ver)),
              SOAP_OK);
    if (wire.version) {
        ASSERT_NE(ver, nullptr);
        EXPECT_STREQ(ver, wire.version);
    } else {
        EXPECT_EQ(ver, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TargetServerWire,
    ::testing::Values(
        WireCase{"Version", false, "present.txt",
                 "<tavix:file-versionResponse><ver>2021.03.04.050607</ver></tavix:file-versionResponse>",
                 "2021.03.04.050607"},
        WireCase{"NoFile", false, "absent.txt", "<tavix:file-versionResponse></tavix:file-versionResponse>",
                 nullptr},
        WireCase{"EmptyVersion", true, "present.txt",
                 "<tavix:file-versionResponse><ver></ver></tavix:file-versionResponse>", ""},
        WireCase{"NoFileWithoutVersions", true, "absent.txt",
                 "<tavix:file-versionResponse></tavix:file-versionResponse>", nullptr}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

TEST_F(TargetServerFile, GetOfAMissingFileFails)
{
    QString checksum;
    EXPECT_EQ(get(QStringLiteral("absent.bin"), local.filePath(QStringLiteral("t")), checksum), SOAP_SVR_FAULT);
    EXPECT_TRUE(lastProofOk);
    EXPECT_EQ(xmlUnescape(QString::fromLatin1(faultDetail(client->soap()))),
              QStringLiteral("FileException : TavixServer::file-get : File absent.bin doesn't exist!"));
}

struct EscapeCase
{
    const char *name;
    const char *fileName;
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

class TargetServerConfinement : public TargetServerFile, public ::testing::WithParamInterface<EscapeCase>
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
    int flag = -1;
    EXPECT_EQ(exists(name, flag), SOAP_SVR_FAULT);
    EXPECT_EQ(faultString(client->soap()), "RAPI_RemoteException:2");

    const QString source = local.filePath(QStringLiteral("source.txt"));
    writeFileBytes(source, "payload");
    EXPECT_EQ(put(source, name, checksumOf(source)), SOAP_SVR_FAULT);
    QString checksum;
    EXPECT_EQ(get(name, local.filePath(QStringLiteral("t")), checksum), SOAP_SVR_FAULT);
    QString ver;
    EXPECT_EQ(version(name, ver), SOAP_SVR_FAULT);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TargetServerConfinement,
    ::testing::Values(EscapeCase{"Absolute", "/etc/passwd"}, EscapeCase{"ParentDirectory", "../outside.txt"},
                      EscapeCase{"ParentInTheMiddle", "folder/../../outside.txt"}, EscapeCase{"Empty", ""},
                      EscapeCase{"ThroughSymbolicLink", "link-out/passwd"}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

TEST_F(TargetServerFile, FileLockAndFileServiceLifetime)
{
    int flag = -1;
    ASSERT_EQ(flagCall<soap_call_tavix__file_lock>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(flagCall<soap_call_tavix__file_lock>(*client, flag), SOAP_OK);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(voidCall<soap_call_tavix__file_unlock>(*client), SOAP_OK);
    ASSERT_EQ(voidCall<soap_call_tavix__file_delete>(*client), SOAP_OK);
    EXPECT_EQ(flagCall<soap_call_tavix__file_lock>(*client, flag), SOAP_SVR_FAULT);
    EXPECT_TRUE(faultDetail(client->soap()).contains("No file service, call file-new first!"));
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
        own = std::make_unique<TavixPeers>(options);
        ASSERT_TRUE(own->start()) << own->error().toStdString();
        c = std::make_unique<TestSessionClient>(own->handshakeText(), own->key());
        ASSERT_EQ(c->login(QString::fromLatin1(localhost), own->scanPort()), SOAP_OK);
    }

    // Starts an agent of the session and returns its process id, which the
    // agent itself answers.
    pid_t startAgent()
    {
        int number = 0;
        c->prepareCall();
        EXPECT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__agent_new(c->soap(), c->url(), nullptr, 0, number)),
                  SOAP_OK);
        EXPECT_TRUE(c->checkAnswer());
        QByteArray commandLine = xmlEscape(QStringLiteral("/bin/sh -c \"read x; echo $$; exec cat\"")).toLatin1();
        c->prepareCall();
        tavix__voidResponse out;
        EXPECT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__agent_start(c->soap(), c->url(), nullptr,
                                                                          commandLine.data(), &out)),
                  SOAP_OK);
        EXPECT_TRUE(c->checkAnswer());
        QByteArray command = "pid\n";
        char *answer = nullptr;
        c->prepareCall();
        EXPECT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__agent_command1(c->soap(), c->url(), nullptr,
                                                                             command.data(), answer)),
                  SOAP_OK);
        EXPECT_TRUE(c->checkAnswer());
        return answer ? pid_t(QByteArray(answer).toInt()) : 0;
    }

    static bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

    std::unique_ptr<TavixPeers> own;
    std::unique_ptr<TestSessionClient> c;
};

TEST_F(TargetServerLifetime, StopEndsTheAgentsAnswersThenTheServerEnds)
{
    const pid_t agent = startAgent();
    ASSERT_GT(agent, 0);
    c->prepareCall();
    tavix__voidResponse out;
    EXPECT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__stop(c->soap(), c->url(), nullptr, nullptr, &out)), SOAP_OK);
    EXPECT_TRUE(c->checkAnswer());
    EXPECT_FALSE(processExists(agent)) << "the agent has ended when the stop is answered";
    EXPECT_TRUE(own->server().waitForExit(30000));
    EXPECT_EQ(own->server().stop(), 0);
}

TEST_F(TargetServerLifetime, RebootIsAnsweredAndOnlyForgetsTheSessionsAndAgents)
{
    const pid_t agent = startAgent();
    ASSERT_GT(agent, 0);
    c->prepareCall();
    tavix__voidResponse out;
    EXPECT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__reboot(c->soap(), c->url(), nullptr, nullptr, &out)),
              SOAP_OK);
    EXPECT_TRUE(c->checkAnswer());
    EXPECT_FALSE(processExists(agent)) << "the agent has ended when the reboot is answered";
    EXPECT_TRUE(own->server().running());

    c->prepareCall();
    int flag = 0;
    EXPECT_EQ(tavixCallStatus(c->soap(), soap_call_tavix__session_lock(c->soap(), c->url(), nullptr, nullptr, flag)),
              SOAP_SVR_FAULT);
    TestSessionClient again(own->handshakeText(), own->key());
    EXPECT_EQ(again.login(QString::fromLatin1(localhost), own->scanPort()), SOAP_OK);
}

} // namespace
