#ifndef MESSAGESERVER_H
#define MESSAGESERVER_H

#include "testing/TavixMsgServer/RegistrationTable.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class ServerSocket;
class Socket;
struct soap;

// The local message server: listeners register here over a short line
// exchange; the target server hands in host messages through the tavixMsg
// service; each message goes to the listener registered under its number.
// Everything runs on the thread of the Qt event loop.
//
// Registration port, on 127.0.0.1 (lines end with "\n"):
//   "listener register", cookie value, "session" or "agent", listener port,
//   IP text, ""   -> answered with the registration number and "\n", or with
//                    "failed\n" (refusing, or a malformed block)
//   "listener remove", the same five lines and ""  -> no answer
// Message port, on 127.0.0.1: tavixMsg:session and tavixMsg:agent with `id`
// = the number; answered with `result` "delivered". A message is accepted only
// from the IP text its registration named, and only for a registration of
// the operation's kind.
class MessageServer : public QObject
{
public:
    MessageServer(quint16 registrationPort, quint16 messagePort, bool refusing);
    ~MessageServer() override;

    bool start(QString *error);
    quint16 registrationPort() const;
    quint16 messagePort() const { return m_messagePort; }

    void setRefusing(bool refusing) { m_refusing = refusing; }
    bool refusing() const { return m_refusing; }

    // Called by the tavixMsg operations; returns the SOAP status.
    int deliver(struct soap *soap, const char *kind, const char *id, const char *message,
                char *&result);

private:
    void acceptRegistration();
    void handleBlock(Socket &connection);
    void serveMessage();

    quint16 m_registrationPortWanted;
    std::unique_ptr<ServerSocket> m_registrations;
    std::unique_ptr<QSocketNotifier> m_registrationNotifier;
    struct soap *m_soap;
    quint16 m_messagePort;
    std::unique_ptr<QSocketNotifier> m_messageNotifier;
    RegistrationTable m_table;
    bool m_refusing;
};

#endif
