#ifndef HOSTMSGREGISTRATION_H
#define HOSTMSGREGISTRATION_H

#include <QString>
#include <QtGlobal>

#include <memory>

class IOException;
class Listener;
class ListenerRouter;

// The name of the file in which the local message server publishes its port.
extern const QString kMessageServerPortFileName; // "Tavix-Msg-Svr-Port-File.id"

// One owner's registration with the local message server: a Listener of its
// own on 127.0.0.1, announced to the message server in a registration block,
// and withdrawn in a removal block. The owner (a Session or an Agent) adds the
// remote half: it asks the target server to send or stop sending messages.
//
// Block lines, each ended by "\n": "listener register" (or "listener
// remove"), the session cookie's value, the kind ("session" or "agent"), the
// listener's port, the session's IP text, an empty line.
class HostMsgRegistration
{
public:
    enum class Kind
    {
        Session,
        Agent
    };

    HostMsgRegistration(ListenerRouter *owner, Kind kind);
    // Stops and deletes a listener that still runs; nothing is sent.
    ~HostMsgRegistration();
    HostMsgRegistration(const HostMsgRegistration &) = delete;
    HostMsgRegistration &operator=(const HostMsgRegistration &) = delete;

    // Reads the message server's port from the port file in `directory`,
    // starts the listener and registers it. A reply that does not end within
    // 5 s, or that runs past 4096 bytes, is a refusal. On a refusal or any
    // failure the listener may already be set: the owner ends the
    // registration to clean up. Raises FileException, IOException or the
    // socket's failures.
    void begin(const QString &directory, const QString &cookieValue, const QString &ip);
    // Sends the removal block when the message server's port is known, stops
    // and deletes the listener and clears the numbers. Raises the socket's
    // failures (the listener then stays).
    void end(const QString &cookieValue, const QString &ip);
    // Stops and deletes the listener without telling anyone.
    void abandon() noexcept;

    bool active() const { return m_listener != nullptr; }
    quint16 msgSvrPort() const { return m_msgSvrPort; }
    quint16 remoteMsgPort() const { return m_remoteMsgPort; }

private:
    QString operationName() const;
    // "registration failed at 127.0.0.1:port!"
    IOException refused(quint16 port) const;
    quint16 readPortFile(const QString &directory) const;
    void sendBlock(quint16 port, const char *firstLine, const QString &cookieValue,
                   const QString &ip, QString *reply) const;

    ListenerRouter *m_owner;
    Kind m_kind;
    std::unique_ptr<Listener> m_listener;
    quint16 m_msgSvrPort = 0;
    quint16 m_remoteMsgPort = 0;
};

#endif
