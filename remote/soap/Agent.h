#ifndef AGENT_H
#define AGENT_H

#include "remote/foundation/ListenerRouter.h"
#include "remote/soap/HostMsgRegistration.h"

#include <QObject>
#include <QString>

class Session;

// A process on the target machine that the client starts, commands, watches
// and kills through the session that created it. SoapAgent is its
// implementation; the session must outlive the agent.
//
// Host messages (after registerHostMsg) arrive on the listener's router
// thread: a message whose first character is 1 is emitted as hostMsg without
// its first four characters, 2 as quitMsg; any other is dropped. The owner
// ends the registration (unregisterHostMsg or close) before it deletes the
// agent; a listener still running at deletion is stopped without telling
// anyone.
class Agent : public QObject, public ListenerRouter
{
    Q_OBJECT

public:
    Agent(Session *session, quint16 port);
    ~Agent() override;

    virtual quint16 enableHostMsg(quint16 msgSvrPort, quint16 port) = 0;
    virtual void disableHostMsg() = 0;
    virtual void start(QString cmdLine) = 0;
    // Sends a command and takes the agent's answer into `result`.
    virtual void command(QString cmd, QString &result) = 0;
    virtual void command(QString cmd) = 0;
    virtual void kill() = 0;
    virtual bool running() = 0;
    virtual bool normalExit() = 0;
    virtual int exitStatus() = 0;
    // Ends the registration, then the remote agent; the object stays.
    virtual void close() = 0;
    virtual bool lock() = 0;
    virtual void unlock() = 0;

    Session *session() const { return m_session; }
    // The command port the server gave the agent.
    quint16 port() const { return m_port; }
    quint16 msgPort() const { return m_msgPort; }
    quint16 msgSvrPort() const { return m_registration.msgSvrPort(); }
    quint16 remoteMsgPort() const { return m_registration.remoteMsgPort(); }

    // Begins host messages: any earlier registration ends first; `directory`
    // holds the message server's port file (msgSvrPort is not used), `port`
    // goes to the target server. A failure ends the registration again and
    // leaves as a plain RAPIException.
    void registerHostMsg(const QString &directory, quint16 msgSvrPort, quint16 port);
    // Asks the target server to stop sending, then tells the message server
    // and stops the listener. Does nothing when not registered.
    void unregisterHostMsg();
    void route(const QString &msg) override;

signals:
    void hostMsg(const QString &msg);
    void quitMsg();

protected:
    // Stops and deletes a listener that still runs, telling no one. The most
    // derived destructor calls it first: the listener's router calls route()
    // until then, and must not meet an object that is being taken apart.
    void stopListening() noexcept;

private:
    Session *m_session;
    quint16 m_port;
    quint16 m_msgPort = 0;
    HostMsgRegistration m_registration;
};

#endif
