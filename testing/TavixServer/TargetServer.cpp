#include "testing/TavixServer/TargetServer.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/service/SoapFault.h"
#include "remote/soap/service/XmlEscape.h"
#include "soapH.h"
#include "testing/TavixServer/RequestState.h"
#include "testing/TavixServer/TextDigest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int kCookieValueLength = 32 + 40 + 40; // session id, client nonce, token
constexpr int kNonceLength = 40;
constexpr std::size_t kMaxLoginNonces = 64;
const char kCookieName[] = "Session_ID";

QString prefix(const char *operation)
{
    return QStringLiteral("TavixServer::") + QLatin1String(operation) + QStringLiteral(" : ");
}

void logLine(const QString &line)
{
    std::fprintf(stderr, "TavixServer: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Lock semantics shared by the three locks: a lock is taken by the call that
// finds it free (flag 1); a call that finds it taken gets 0, the holder too.
int takeLock(QString &holder, const QString &session)
{
    if (!holder.isEmpty())
        return 0;
    holder = session;
    return 1;
}

void releaseLock(QString &holder, const QString &session, const char *operation)
{
    if (holder.isEmpty())
        return;
    if (holder != session)
        throw RAPIException(prefix(operation) +
                            QStringLiteral("The lock is held by another session!"));
    holder.clear();
}

// A put whose file the server cannot make, write or rename into place.
FileException cannotStore(const QString &name, int error)
{
    return FileException(QStringLiteral("TavixServer::file-put : Cannot store ") + name +
                         QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) +
                         QStringLiteral("!"));
}

} // namespace

TargetServer::TargetServer(const ServerSettings &settings)
    : m_settings(settings)
    , m_root(settings.rootDirectory)
{
    if (settings.messageServerPort != 0)
        m_messages.emplace(settings.messageServerPort, 30);
}

TargetServer::~TargetServer()
{
    dropAllSessions();
}

bool TargetServer::start(QString *error)
{
    const auto handler = [this](struct soap *soap) { serve(soap); };
    m_scanEndpoint = std::make_unique<ServiceEndpoint>(m_settings.scanPort,
                                                       m_settings.ioTimeoutSeconds, handler);
    if (!m_scanEndpoint->listen(error))
        return false;
    if (m_settings.separateSessionPort) {
        m_sessionEndpoint = std::make_unique<ServiceEndpoint>(m_settings.sessionPort,
                                                              m_settings.ioTimeoutSeconds, handler);
        if (!m_sessionEndpoint->listen(error))
            return false;
    }
    return true;
}

quint16 TargetServer::scanPort() const
{
    return m_scanEndpoint->port();
}

quint16 TargetServer::sessionPort() const
{
    return m_sessionEndpoint ? m_sessionEndpoint->port() : m_scanEndpoint->port();
}

void TargetServer::serve(struct soap *soap)
{
    bool answered = false;
    {
        RequestState state(this, m_root.path(), soap);
        soap_serve(soap);
        soap_clr_dime(soap);
        HostileAnswer::endDrip(soap);
        answered = state.answered();
    }
    if (!answered)
        keepSessionOfCutRequest(soap);
    if (std::exchange(m_quitAfterAnswer, false)) {
        logLine(QStringLiteral("stop requested; ending"));
        QCoreApplication::quit();
    }
}

// ---------------------------------------------------------------------------
// Helpers

QString TargetServer::text(const char *value)
{
    return value ? QString::fromLatin1(value) : QString();
}

char *TargetServer::answerText(struct soap *soap, const QString &value)
{
    if (value.isNull())
        return nullptr;
    return soap_strdup(soap, value.toLatin1().constData());
}

QString TargetServer::localAddress(struct soap *soap)
{
    sockaddr_in address {};
    socklen_t length = sizeof(address);
    char text[INET_ADDRSTRLEN] = "127.0.0.1";
    if (::getsockname(soap->socket, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
        address.sin_family == AF_INET)
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

QString TargetServer::messageHost(struct soap *soap) const
{
    if (!m_settings.messageServerHost.isEmpty())
        return m_settings.messageServerHost;
    return QString::fromLatin1(soap->host);
}

int TargetServer::misbehaveFirst(struct soap *soap, const char *operation) const
{
    if (const HostileAnswer *hostile = m_misbehaviour.hostileAnswerFor(operation)) {
        if (const int status = hostile->apply(soap, operation))
            return status;
    }
    m_misbehaviour.raiseFaultFor(operation);
    return SOAP_OK;
}

int TargetServer::fault(struct soap *soap, const RAPIException &exception)
{
    logLine(QStringLiteral("fault: ") + exception.message());
    return raiseSoapFault(soap, exception);
}

TargetServer::RequestCookie TargetServer::requestCookie(struct soap *soap,
                                                        const char *operation) const
{
    for (const struct soap_cookie *cookie = soap->cookies; cookie; cookie = cookie->next) {
        if (!cookie->name || std::strcmp(cookie->name, kCookieName) != 0)
            continue;
        const QString value = text(cookie->value);
        if (value.size() != kCookieValueLength)
            throw RAPIException(prefix(operation) +
                                QStringLiteral("Session_ID cookie is malformed!"));
        RequestCookie result;
        result.sessionId = value.left(32);
        result.clientNonce = value.mid(32, kNonceLength);
        result.token = value.mid(72);
        if (cookie->domain)
            result.domain = QByteArray(cookie->domain);
        return result;
    }
    throw RAPIException(prefix(operation) + QStringLiteral("Session_ID cookie is missing!"));
}

void TargetServer::setAnswerCookie(struct soap *soap, const RequestCookie &cookie, bool success)
{
    const QString nonce = TextDigest::randomHex(kNonceLength);
    const QString proof = m_misbehaviour.proof(
        Misbehaviour::Proof::Cookie, TextDigest::sha1(cookie.clientNonce + m_settings.key));
    const QString value = cookie.sessionId + nonce + proof;
    QByteArray domain = cookie.domain;
    if (m_misbehaviour.answerCookieDomain(&domain))
        soap_set_cookie(soap, kCookieName, value.toLatin1().constData(),
                        domain.isNull() ? nullptr : domain.constData(), "/");
    const auto found = m_sessions.find(cookie.sessionId);
    if (found != m_sessions.end())
        found->second->answered(nonce, success);
}

// A request that a session's token proves and that ended before any byte of
// its answer went out (its client cut it: the source of a put shrank, the
// client was killed, the connection broke) leaves its client renewing the
// token from its own request cookie: H(client nonce + key). That token counts
// next, beside the valid ones. Never after an answer, even a partial one: its
// cookie carried that very digest as the proof.
void TargetServer::keepSessionOfCutRequest(struct soap *soap)
{
    RequestCookie cookie;
    try {
        cookie = requestCookie(soap, "request");
    } catch (const RAPIException &) {
        return;
    }
    const auto found = m_sessions.find(cookie.sessionId);
    if (found == m_sessions.end() || !found->second->acceptsToken(cookie.token, m_settings.key))
        return;
    found->second->requestCut(cookie.clientNonce);
    logLine(QStringLiteral("a request of session ") + cookie.sessionId +
            QStringLiteral(" ended before its answer; the token of its own cookie counts next"));
}

// Runs `body` for the session the request's cookie proves. A request whose
// cookie is missing, unknown or carries a wrong token is refused with a fault
// that sets no cookie: an answer to an unproved request must not carry a proof
// over the client nonce the sender chose. Every other answer, success or
// fault, sets the cookie with a new server nonce.
template <typename Body>
int TargetServer::withSession(struct soap *soap, const char *operation, Body body)
{
    // Whatever follows answers the request (a flood writes past the runtime).
    RequestState::of(soap)->markAnswered();
    RequestCookie cookie;
    ServerSession *session = nullptr;
    try {
        cookie = requestCookie(soap, operation);
        const auto found = m_sessions.find(cookie.sessionId);
        if (found == m_sessions.end())
            throw RAPIException(prefix(operation) + QStringLiteral("Unknown session!"));
        if (!found->second->acceptsToken(cookie.token, m_settings.key))
            throw RAPIException(prefix(operation) + QStringLiteral("Illegal session token!"));
        session = found->second.get();
    } catch (const RAPIException &e) {
        return fault(soap, e);
    }

    int status = SOAP_OK;
    try {
        if (const int hostile = misbehaveFirst(soap, operation))
            return hostile;
        body(*session);
    } catch (const RAPIException &e) {
        status = fault(soap, e);
    }
    // The body may have removed the session; the cookie is answered all the same.
    setAnswerCookie(soap, cookie, status == SOAP_OK);
    return status;
}

ServerAgent &TargetServer::requireAgent(ServerSession &session, const char *operation)
{
    if (!session.agent)
        throw RAPIException(prefix(operation) + QStringLiteral("No agent, call agent-new first!"));
    return *session.agent;
}

void TargetServer::requireFileService(const ServerSession &session, const char *operation) const
{
    if (!session.fileService)
        throw RAPIException(prefix(operation) +
                            QStringLiteral("No file service, call file-new first!"));
}

void TargetServer::removeSession(const QString &id)
{
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return;
    if (m_sessionLockHolder == id)
        m_sessionLockHolder.clear();
    if (m_fileLockHolder == id)
        m_fileLockHolder.clear();
    m_sessions.erase(found); // kills the session's agent quietly
}

void TargetServer::dropAllSessions()
{
    m_sessions.clear();
    m_loginNonces.clear();
    m_sessionLockHolder.clear();
    m_fileLockHolder.clear();
}

void TargetServer::deliverAgentMessage(const ServerAgent &agent, const QString &message)
{
    if (agent.messageNumber == 0 || !m_messages)
        return;
    QString error;
    if (!m_messages->send(MessageSender::Kind::Agent, agent.messageHost, agent.messageNumber,
                          message, &error))
        logLine(QStringLiteral("agent message not delivered: ") + error);
}

int TargetServer::sendSessionMessage(const QString &message, QString *error)
{
    if (!m_messages) {
        *error = QStringLiteral("no message server is configured (--msg-server-port)");
        return -1;
    }
    int delivered = 0;
    for (const auto &entry : m_sessions) {
        const ServerSession &session = *entry.second;
        if (session.messageNumber == 0)
            continue;
        if (!m_messages->send(MessageSender::Kind::Session, session.messageHost,
                              session.messageNumber, message, error))
            return -1;
        ++delivered;
    }
    return delivered;
}

// ---------------------------------------------------------------------------
// Discovery and handshake

int TargetServer::scan(struct soap *soap, const char *clientID, char *&serverID)
{
    try {
        if (const int hostile = misbehaveFirst(soap, "scan"))
            return hostile;
        const QString proof = m_misbehaviour.proof(
            Misbehaviour::Proof::Scan,
            TextDigest::sha1(text(clientID) + m_settings.key + m_settings.handshakeText));
        serverID = answerText(soap, proof + QString::number(sessionPort()));
        return SOAP_OK;
    } catch (const RAPIException &e) {
        return fault(soap, e);
    }
}

int TargetServer::sessionPreNew(struct soap *soap, const char *request, char *&response)
{
    try {
        if (const int hostile = misbehaveFirst(soap, "session-preNew"))
            return hostile;
        const QString clientNonce = text(request);
        // A server nonce handed back as a pre-login request would get its token
        // answered; nobody but an eavesdropper sends one.
        for (const auto &entry : m_sessions) {
            if (entry.second->holdsNonce(clientNonce))
                throw RAPIException(
                    QStringLiteral("TavixServer::session-preNew : Illegal request!"));
        }
        const QString serverNonce = TextDigest::randomHex(kNonceLength);
        const QString proof = m_misbehaviour.proof(Misbehaviour::Proof::PreLogin,
                                                   TextDigest::sha1(clientNonce + m_settings.key));
        response = answerText(soap, proof + serverNonce);
        m_loginNonces.push_back(serverNonce);
        while (m_loginNonces.size() > kMaxLoginNonces)
            m_loginNonces.pop_front();
        return SOAP_OK;
    } catch (const RAPIException &e) {
        return fault(soap, e);
    }
}

int TargetServer::sessionNew(struct soap *soap, const char *token, char *&ip)
{
    RequestCookie cookie;
    try {
        if (const int hostile = misbehaveFirst(soap, "session-new"))
            return hostile;
        cookie = requestCookie(soap, "session-new");
        const QString loginToken = text(token);
        auto used = m_loginNonces.end();
        for (auto it = m_loginNonces.begin(); it != m_loginNonces.end(); ++it) {
            if (TextDigest::sha1(*it + m_settings.key) == loginToken) {
                used = it;
                break;
            }
        }
        if (used == m_loginNonces.end() || cookie.token != loginToken)
            throw RAPIException(QStringLiteral("TavixServer::session-new : Illegal login token!"));
        m_loginNonces.erase(used);
    } catch (const RAPIException &e) {
        return fault(soap, e);
    }

    QString id;
    do {
        id = TextDigest::randomHex(32);
    } while (m_sessions.count(id));
    m_sessions.emplace(id, std::make_unique<ServerSession>(id));
    cookie.sessionId = id;
    ip = answerText(soap, localAddress(soap));
    setAnswerCookie(soap, cookie, true);
    logLine(QStringLiteral("session ") + id + QStringLiteral(" logged in"));
    return SOAP_OK;
}

// ---------------------------------------------------------------------------
// Server and session

// Both forget every session and end every agent before they answer, so that
// a client holding the answer finds them gone; only the end of the process
// waits until the answer is out.
int TargetServer::reboot(struct soap *soap)
{
    return withSession(soap, "reboot", [&](ServerSession &) {
        // A test peer never reboots anything: it forgets its sessions and
        // agents, as a rebooted target would have.
        logLine(QStringLiteral("reboot requested; sessions and agents dropped, nothing rebooted"));
        dropAllSessions();
    });
}

int TargetServer::stop(struct soap *soap)
{
    return withSession(soap, "stop", [&](ServerSession &) {
        dropAllSessions();
        m_quitAfterAnswer = true;
    });
}

int TargetServer::end(struct soap *soap)
{
    return withSession(soap, "end", [&](ServerSession &session) { removeSession(session.id()); });
}

int TargetServer::sessionDelete(struct soap *soap)
{
    return withSession(soap, "session-delete", [&](ServerSession &session) {
        logLine(QStringLiteral("session ") + session.id() + QStringLiteral(" deleted"));
        removeSession(session.id());
    });
}

int TargetServer::sessionLock(struct soap *soap, int &flag)
{
    return withSession(soap, "session-lock", [&](ServerSession &session) {
        flag = takeLock(m_sessionLockHolder, session.id());
    });
}

int TargetServer::sessionUnlock(struct soap *soap)
{
    return withSession(soap, "session-unlock", [&](ServerSession &session) {
        releaseLock(m_sessionLockHolder, session.id(), "session-unlock");
    });
}

int TargetServer::sessionEnableMsg(struct soap *soap, int port)
{
    return withSession(soap, "session-enableMsg", [&](ServerSession &session) {
        if (!m_messages)
            throw RAPIException(QStringLiteral(
                "TavixServer::session-enableMsg : No message server is configured!"));
        session.messageNumber = port;
        session.messageHost = messageHost(soap);
    });
}

int TargetServer::sessionDisableMsg(struct soap *soap)
{
    return withSession(soap, "session-disableMsg", [&](ServerSession &session) {
        session.messageNumber = 0;
        session.messageHost.clear();
    });
}

// ---------------------------------------------------------------------------
// Agents

int TargetServer::agentNew(struct soap *soap, int portVal, int &outPort)
{
    return withSession(soap, "agent-new", [&](ServerSession &session) {
        const int number = portVal > 0 && portVal <= 65535 ? portVal : m_nextAgentNumber++;
        auto agent = std::make_unique<ServerAgent>(number, m_root.path());
        ServerAgent *raw = agent.get();
        connect(raw, &ServerAgent::outputLine, this, [this, raw](const QString &line) {
            deliverAgentMessage(*raw, QStringLiteral("1000") + line);
        });
        connect(raw, &ServerAgent::exited, this, [this, raw](int status, bool) {
            deliverAgentMessage(*raw, QStringLiteral("2000") + QString::number(status));
        });
        session.agent = std::move(agent); // an earlier agent of the session ends here
        outPort = number;
    });
}

int TargetServer::agentDelete(struct soap *soap)
{
    return withSession(soap, "agent-delete", [&](ServerSession &session) {
        requireAgent(session, "agent-delete");
        session.agent.reset();
    });
}

int TargetServer::agentStart(struct soap *soap, const char *cmdLine)
{
    return withSession(soap, "agent-start", [&](ServerSession &session) {
        requireAgent(session, "agent-start").start(xmlUnescape(text(cmdLine)));
    });
}

int TargetServer::agentRunning(struct soap *soap, int &flag)
{
    return withSession(soap, "agent-running", [&](ServerSession &session) {
        flag = requireAgent(session, "agent-running").running();
    });
}

int TargetServer::agentNormalExit(struct soap *soap, int &flag)
{
    return withSession(soap, "agent-normalExit", [&](ServerSession &session) {
        flag = requireAgent(session, "agent-normalExit").normalExit();
    });
}

int TargetServer::agentExitStatus(struct soap *soap, int &flag)
{
    return withSession(soap, "agent-exitStatus", [&](ServerSession &session) {
        flag = requireAgent(session, "agent-exitStatus").exitStatus();
    });
}

int TargetServer::agentKill(struct soap *soap)
{
    return withSession(soap, "agent-kill",
                       [&](ServerSession &session) { requireAgent(session, "agent-kill").kill(); });
}

int TargetServer::agentLock(struct soap *soap, int &flag)
{
    return withSession(soap, "agent-lock", [&](ServerSession &session) {
        ServerAgent &agent = requireAgent(session, "agent-lock");
        flag = agent.locked ? 0 : 1;
        agent.locked = true;
    });
}

int TargetServer::agentUnlock(struct soap *soap)
{
    return withSession(soap, "agent-unlock", [&](ServerSession &session) {
        requireAgent(session, "agent-unlock").locked = false;
    });
}

int TargetServer::agentEnableMsg(struct soap *soap, int msgSvrPort, int, int &outPort)
{
    return withSession(soap, "agent-enableMsg", [&](ServerSession &session) {
        ServerAgent &agent = requireAgent(session, "agent-enableMsg");
        if (!m_messages)
            throw RAPIException(
                QStringLiteral("TavixServer::agent-enableMsg : No message server is configured!"));
        agent.messageNumber = msgSvrPort;
        agent.messageHost = messageHost(soap);
        outPort = m_messages->port();
    });
}

int TargetServer::agentDisableMsg(struct soap *soap)
{
    return withSession(soap, "agent-disableMsg", [&](ServerSession &session) {
        ServerAgent &agent = requireAgent(session, "agent-disableMsg");
        agent.messageNumber = 0;
        agent.messageHost.clear();
    });
}

int TargetServer::agentCommand0(struct soap *soap, const char *cmd)
{
    return withSession(soap, "agent-command0", [&](ServerSession &session) {
        requireAgent(session, "agent-command0").command(xmlUnescape(text(cmd)));
    });
}

int TargetServer::agentCommand1(struct soap *soap, const char *cmd, char *&result)
{
    return withSession(soap, "agent-command1", [&](ServerSession &session) {
        const QString reply =
            requireAgent(session, "agent-command1")
                .commandWithReply(xmlUnescape(text(cmd)), m_settings.replyTimeoutSeconds * 1000);
        result = answerText(soap, xmlEscape(reply));
    });
}

// ---------------------------------------------------------------------------
// Files

int TargetServer::fileNew(struct soap *soap)
{
    return withSession(soap, "file-new",
                       [&](ServerSession &session) { session.fileService = true; });
}

int TargetServer::fileDelete(struct soap *soap)
{
    return withSession(soap, "file-delete", [&](ServerSession &session) {
        requireFileService(session, "file-delete");
        session.fileService = false;
        if (m_fileLockHolder == session.id())
            m_fileLockHolder.clear();
    });
}

int TargetServer::fileLock(struct soap *soap, int &flag)
{
    return withSession(soap, "file-lock", [&](ServerSession &session) {
        requireFileService(session, "file-lock");
        flag = takeLock(m_fileLockHolder, session.id());
    });
}

int TargetServer::fileUnlock(struct soap *soap)
{
    return withSession(soap, "file-unlock", [&](ServerSession &session) {
        requireFileService(session, "file-unlock");
        releaseLock(m_fileLockHolder, session.id(), "file-unlock");
    });
}

int TargetServer::filePut(struct soap *soap, const char *fileStr, const char *checksum)
{
    return withSession(soap, "file-put", [&](ServerSession &session) {
        requireFileService(session, "file-put");
        const QString name = xmlUnescape(text(fileStr));
        const QString target = m_root.resolve(QStringLiteral("file-put"), name);
        RequestState *state = RequestState::of(soap);
        if (const int error = state->receiveError())
            throw cannotStore(name, error);
        const QString received = state->received();
        if (received.isEmpty())
            throw FileException(QStringLiteral("TavixServer::file-put : No file arrived for ") +
                                name + QStringLiteral("!"));
        if (QFileInfo(target).isDir())
            throw FileException(QStringLiteral("TavixServer::file-put : ") + name +
                                QStringLiteral(" is a directory!"));
        if (TextDigest::fileChecksum(received, m_settings.key) != text(checksum))
            throw FileException(QStringLiteral("TavixServer::file-put : Checksum of ") + name +
                                QStringLiteral(" doesn't match, the file is refused!"));
        if (::rename(QFile::encodeName(received).constData(),
                     QFile::encodeName(target).constData()) != 0)
            throw cannotStore(name, errno);
        state->releaseReceived();
        // mkostemp made it owner-only; a stored file gets the usual mode.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::ReadOther);
    });
}

int TargetServer::fileGet(struct soap *soap, const char *fileStr, char *&checksum)
{
    return withSession(soap, "file-get", [&](ServerSession &session) {
        requireFileService(session, "file-get");
        const QString name = xmlUnescape(text(fileStr));
        const QString source = m_root.resolve(QStringLiteral("file-get"), name);
        RequestState *state = RequestState::of(soap);
        const qint64 size = state->openForSending(source);
        if (size < 0)
            throw FileException(QStringLiteral("TavixServer::file-get : File ") + name +
                                QStringLiteral(" doesn't exist!"));
        const QString right = m_misbehaviour.zeroFileGetChecksum()
                                  ? QString(40, QLatin1Char('0'))
                                  : TextDigest::fileChecksum(source, m_settings.key);
        checksum = answerText(soap, m_misbehaviour.fileGetChecksum(right));
        soap_set_dime(soap);
        if (soap_set_dime_attachment(soap, state->sendHandle(), size_t(size), "application/binary",
                                     "tavix-file-get", 0, nullptr) != SOAP_OK) {
            soap_clr_dime(soap);
            throw FileException(QStringLiteral("TavixServer::file-get : Cannot attach ") + name +
                                QStringLiteral("!"));
        }
    });
}

int TargetServer::fileExists(struct soap *soap, const char *fileStr, int &flag)
{
    return withSession(soap, "file-exists", [&](ServerSession &session) {
        requireFileService(session, "file-exists");
        const QString path =
            m_root.resolve(QStringLiteral("file-exists"), xmlUnescape(text(fileStr)));
        flag = QFileInfo(path).isFile() ? 1 : 0;
    });
}

// A file's version on Linux: the time of its last modification in UTC,
// written like a four-part file version, "yyyy.MM.dd.HHmmss", or an empty
// version under "misbehave empty-version". A name that is not a regular file answers
// without a version (null, which is not the same as empty).
int TargetServer::fileVersion(struct soap *soap, const char *fileStr, char *&ver)
{
    return withSession(soap, "file-version", [&](ServerSession &session) {
        requireFileService(session, "file-version");
        const QFileInfo file(
            m_root.resolve(QStringLiteral("file-version"), xmlUnescape(text(fileStr))));
        if (!file.isFile())
            return;
        const QString version = m_misbehaviour.fileVersion(
            file.lastModified().toUTC().toString(QStringLiteral("yyyy.MM.dd.HHmmss")));
        ver = answerText(soap, xmlEscape(version));
    });
}
