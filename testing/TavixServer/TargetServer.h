#ifndef TARGETSERVER_H
#define TARGETSERVER_H

#include "testing/TavixServer/MessageSender.h"
#include "testing/TavixServer/Misbehaviour.h"
#include "testing/TavixServer/RootDirectory.h"
#include "testing/TavixServer/ServerSession.h"
#include "testing/TavixServer/ServerSettings.h"
#include "testing/TavixServer/ServiceEndpoint.h"

#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>

class RAPIException;
struct soap;

// A server of the tavix service as the client library relies on it: the scan
// answer and the handshake, sessions and their cookie chain, locks, agents,
// files confined to the root directory, and host messages sent to the
// workstation's message server. Everything runs on the thread of the Qt event
// loop; one connection is served at a time.
//
// Each operation of the service arrives here from the generated dispatcher
// (TavixOperations.cpp) and returns the status the dispatcher answers with. A
// failure is answered as a fault under the RAPI_RemoteException convention.
class TargetServer : public QObject
{
public:
    explicit TargetServer(const ServerSettings &settings);
    ~TargetServer() override;

    // Listens on the scan port (and the session port); false with the reason.
    bool start(QString *error);
    quint16 scanPort() const;
    quint16 sessionPort() const;
    // The wrong answers tests asked for (control lines).
    Misbehaviour &misbehaviour() { return m_misbehaviour; }

    // Sends `text` now as a session message to every session that enabled
    // session messages; returns how many received it, or -1 with the reason
    // in `error` when a delivery failed.
    int sendSessionMessage(const QString &text, QString *error);

    // Discovery and handshake (no cookie).
    int scan(struct soap *soap, const char *clientID, char *&serverID);
    int sessionPreNew(struct soap *soap, const char *request, char *&response);
    int sessionNew(struct soap *soap, const char *token, char *&ip);

    // Operations of a logged-in session (they carry the Session_ID cookie).
    int reboot(struct soap *soap);
    int stop(struct soap *soap);
    int end(struct soap *soap);
    int sessionDelete(struct soap *soap);
    int sessionLock(struct soap *soap, int &flag);
    int sessionUnlock(struct soap *soap);
    int sessionEnableMsg(struct soap *soap, int port);
    int sessionDisableMsg(struct soap *soap);
    int agentNew(struct soap *soap, int portVal, int &outPort);
    int agentDelete(struct soap *soap);
    int agentStart(struct soap *soap, const char *cmdLine);
    int agentRunning(struct soap *soap, int &flag);
    int agentNormalExit(struct soap *soap, int &flag);
    int agentExitStatus(struct soap *soap, int &flag);
    int agentKill(struct soap *soap);
    int agentLock(struct soap *soap, int &flag);
    int agentUnlock(struct soap *soap);
    int agentEnableMsg(struct soap *soap, int msgSvrPort, int port, int &outPort);
    int agentDisableMsg(struct soap *soap);
    int agentCommand0(struct soap *soap, const char *cmd);
    int agentCommand1(struct soap *soap, const char *cmd, char *&result);
    int fileNew(struct soap *soap);
    int fileDelete(struct soap *soap);
    int fileLock(struct soap *soap, int &flag);
    int fileUnlock(struct soap *soap);
    int filePut(struct soap *soap, const char *fileStr, const char *checksum);
    int fileGet(struct soap *soap, const char *fileStr, char *&checksum);
    int fileExists(struct soap *soap, const char *fileStr, int &flag);
    int fileVersion(struct soap *soap, const char *fileStr, char *&ver);

private:
    struct RequestCookie
    {
        QString sessionId;
        QString clientNonce;
        QString token;
        QByteArray domain; // null when the request cookie named none
    };

    void serve(struct soap *soap);
    void keepSessionOfCutRequest(struct soap *soap);
    template <typename Body> int withSession(struct soap *soap, const char *operation, Body body);
    RequestCookie requestCookie(struct soap *soap, const char *operation) const;
    void setAnswerCookie(struct soap *soap, const RequestCookie &cookie, bool success);
    // What was asked to come before `operation`'s own answer: a flood's
    // status (the answer is out), or the fault asked for it, raised; 0 (a
    // drip only slows the answer down) to go on.
    int misbehaveFirst(struct soap *soap, const char *operation) const;
    int fault(struct soap *soap, const RAPIException &exception);

    ServerAgent &requireAgent(ServerSession &session, const char *operation);
    void requireFileService(const ServerSession &session, const char *operation) const;
    QString messageHost(struct soap *soap) const;
    void removeSession(const QString &id);
    void dropAllSessions();
    void deliverAgentMessage(const ServerAgent &agent, const QString &text);

    static QString text(const char *value);
    static char *answerText(struct soap *soap, const QString &value);
    static QString localAddress(struct soap *soap);

    ServerSettings m_settings;
    RootDirectory m_root;
    std::unique_ptr<ServiceEndpoint> m_scanEndpoint;
    std::unique_ptr<ServiceEndpoint> m_sessionEndpoint;
    std::map<QString, std::unique_ptr<ServerSession>> m_sessions;
    std::deque<QString> m_loginNonces; // server nonces of pre-logins not yet used
    QString m_sessionLockHolder;
    QString m_fileLockHolder;
    int m_nextAgentNumber = 1;
    std::optional<MessageSender> m_messages;
    bool m_quitAfterAnswer = false; // stop: the process ends once the answer is out
    Misbehaviour m_misbehaviour;
};

#endif
