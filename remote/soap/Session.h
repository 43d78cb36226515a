#ifndef SESSION_H
#define SESSION_H

#include "remote/foundation/Cookie.h"
#include "remote/foundation/HostAddress.h"
#include "remote/foundation/ListenerRouter.h"
#include "remote/soap/HostMsgRegistration.h"

#include <QObject>
#include <QString>

#include <memory>

class Agent;
class File;
class QIODevice;

// One logged-in session with the server on a target machine. SoapSession is
// its implementation; a Session exists only once the handshake succeeded.
//
// Host messages: registerHostMsg starts a listener of the session's own and
// registers it with the local message server; each message then arrives,
// whole, as hostMsg on the listener's router thread. The owner ends the
// registration (unregisterHostMsg, close, stopServer, rebootHost) before it
// deletes the session; a listener still running at deletion is stopped
// without telling anyone.
//
// Session file (QDataStream, Qt 3.3 version, big-endian): the session type as
// i32 (always 1), then host, port in decimal and key as 8-bit strings (u32
// length counting the NUL, the bytes, the NUL; null is length 0). The key
// is stored as it is, since a later login needs it: keep the file private.
class Session : public QObject, public ListenerRouter
{
    Q_OBJECT

public:
    Session(const HostAddress &address, const QString &key);
    ~Session() override;

    virtual void enableHostMsg(quint16 port) = 0;
    virtual void disableHostMsg() = 0;
    virtual void close() = 0;
    virtual bool lock() = 0;
    virtual void unlock() = 0;
    virtual std::unique_ptr<Agent> createAgent(quint16 portVal) = 0;
    virtual std::unique_ptr<File> createFile() = 0;
    virtual void stopServer() = 0;
    virtual void rebootHost() = 0;

    HostAddress address() const;
    void setAddress(const HostAddress &address);
    Cookie cookie() const;
    void setCookie(const Cookie &cookie);
    QString ip() const;
    void setIp(const QString &ip);
    QString key() const;
    quint16 msgSvrPort() const { return m_registration.msgSvrPort(); }
    quint16 remoteMsgPort() const { return m_registration.remoteMsgPort(); }

    // Begins host messages: any earlier registration ends first; `directory`
    // holds the message server's port file (msgSvrPort is not used). A
    // failure ends the registration again and leaves as a plain
    // RAPIException.
    void registerHostMsg(const QString &directory, quint16 msgSvrPort);
    // Tells the message server, stops the listener, then asks the target
    // server to stop sending. Does nothing when not registered.
    void unregisterHostMsg();
    void route(const QString &msg) override;

    // Writes the session file to `device`, opening (and closing) it when it
    // is not open. Raises IOException.
    void serialize(QIODevice *device);
    // Reads a session file and opens a new session on the target it names
    // (a full handshake). Raises IOException, or what the handshake raises.
    static std::unique_ptr<Session> deSerialize(QIODevice *device);

    // The cookie value that stands for "no session": MD5 text of "Invalid".
    static QString placeholder();

signals:
    void hostMsg(const QString &msg);

protected:
    // The cookie with its value set back to the placeholder.
    void forgetSessionId();
    // Stops and deletes a listener that still runs, telling no one. The most
    // derived destructor calls it first: the listener's router calls route()
    // until then, and must not meet an object that is being taken apart.
    void stopListening() noexcept;

private:
    HostAddress m_address;
    Cookie m_cookie;
    QString m_ip;
    QString m_key;
    HostMsgRegistration m_registration;
};

#endif
