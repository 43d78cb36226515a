#include "testing/TavixMsgServer/MessageServer.h"

#include "remote/foundation/HostAddress.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/ServerSocket.h"
#include "remote/foundation/Socket.h"
#include "remote/soap/service/SoapFault.h"
#include "soapH.h"
#include "testing/TavixMsgServer/MessageFrame.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>

namespace {

constexpr int kExchangeTimeoutSeconds = 10;

void logLine(const QString &line)
{
    std::fprintf(stderr, "TavixMsgServer: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void setTimeouts(int fd, int seconds)
{
    timeval timeout {};
    timeout.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

QString withoutLineEnd(QString line)
{
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return line;
}

} // namespace

MessageServer::MessageServer(quint16 registrationPort, quint16 messagePort, bool refusing)
    : m_registrationPortWanted(registrationPort)
    , m_soap(soap_new())
    , m_messagePort(messagePort)
    , m_refusing(refusing)
{
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->socket_flags = MSG_NOSIGNAL;
    m_soap->send_timeout = kExchangeTimeoutSeconds;
    m_soap->recv_timeout = kExchangeTimeoutSeconds;
    m_soap->user = this;
}

MessageServer::~MessageServer()
{
    m_registrationNotifier.reset();
    m_messageNotifier.reset();
    m_registrations.reset();
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_done(m_soap);
    soap_free(m_soap);
}

bool MessageServer::start(QString *error)
{
    try {
        // Port 0: the first free port from 1100 upward.
        m_registrations = std::make_unique<ServerSocket>(
            HostAddress(QStringLiteral("127.0.0.1"), m_registrationPortWanted), 20);
    } catch (const RAPIException &e) {
        *error = e.message();
        return false;
    }
    m_registrationNotifier = std::make_unique<QSocketNotifier>(qintptr(m_registrations->socket()),
                                                               QSocketNotifier::Read);
    connect(m_registrationNotifier.get(), &QSocketNotifier::activated, this,
            [this] { acceptRegistration(); });

    if (!soap_valid_socket(soap_bind(m_soap, "127.0.0.1", m_messagePort, 20))) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1 for messages (gSOAP error %2)")
                     .arg(m_messagePort)
                     .arg(m_soap->error);
        return false;
    }
    sockaddr_in address {};
    socklen_t length = sizeof(address);
    ::getsockname(m_soap->master, reinterpret_cast<sockaddr *>(&address), &length);
    m_messagePort = ntohs(address.sin_port);
    m_messageNotifier =
        std::make_unique<QSocketNotifier>(qintptr(m_soap->master), QSocketNotifier::Read);
    connect(m_messageNotifier.get(), &QSocketNotifier::activated, this, [this] { serveMessage(); });
    return true;
}

quint16 MessageServer::registrationPort() const
{
    return m_registrations ? m_registrations->port() : 0;
}

void MessageServer::acceptRegistration()
{
    try {
        std::unique_ptr<Socket> connection = m_registrations->accept();
        setTimeouts(connection->socket(), kExchangeTimeoutSeconds);
        handleBlock(*connection);
        connection->close();
    } catch (const RAPIException &e) {
        logLine(QStringLiteral("registration exchange failed: ") + e.message());
    }
}

void MessageServer::handleBlock(Socket &connection)
{
    const QString command = withoutLineEnd(connection.readLine(256));
    const bool registering = command == QLatin1String("listener register");
    if (!registering && command != QLatin1String("listener remove")) {
        logLine(QStringLiteral("unknown request ") + command);
        return;
    }
    // Cookie, kind, listener port, IP text, and the empty line that ends the block.
    QString lines[5];
    for (QString &line : lines)
        line = connection.readLine(1024);

    RegistrationTable::Registration registration;
    registration.cookie = withoutLineEnd(lines[0]);
    registration.kind = withoutLineEnd(lines[1]);
    bool portOk = false;
    const uint port = withoutLineEnd(lines[2]).trimmed().toUInt(&portOk);
    registration.listenerPort = quint16(port);
    registration.ip = withoutLineEnd(lines[3]);
    const bool wellFormed = lines[4] == QLatin1String("\n") && portOk && port > 0 &&
                            port <= 65535 &&
                            (registration.kind == QLatin1String("session") ||
                             registration.kind == QLatin1String("agent"));

    if (!registering) {
        if (wellFormed) {
            const int removed = m_table.remove(registration);
            logLine(QStringLiteral("removed %1 %2 registration(s) of listener %3")
                        .arg(removed)
                        .arg(registration.kind)
                        .arg(registration.listenerPort));
        }
        return;
    }
    if (m_refusing || !wellFormed) {
        connection.write(QStringLiteral("failed\n"));
        connection.flush();
        logLine(QStringLiteral("registration refused"));
        return;
    }
    const int number = m_table.add(registration);
    connection.write(number == 0 ? QStringLiteral("failed\n")
                                 : QString::number(number) + QLatin1Char('\n'));
    connection.flush();
    logLine(QStringLiteral("registered %1 listener %2 as %3")
                .arg(registration.kind)
                .arg(registration.listenerPort)
                .arg(number));
}

void MessageServer::serveMessage()
{
    if (!soap_valid_socket(soap_accept(m_soap)))
        return;
    soap_serve(m_soap);
    soap_force_closesock(m_soap);
    soap_destroy(m_soap);
    soap_end(m_soap);
}

int MessageServer::deliver(struct soap *soap, const char *kind, const char *id, const char *message,
                           char *&result)
{
    const QString prefix =
        QStringLiteral("TavixMsgServer::") + QLatin1String(kind) + QStringLiteral(" : ");
    try {
        bool numberOk = false;
        const int number = QString::fromLatin1(id ? id : "").trimmed().toInt(&numberOk);
        const std::optional<RegistrationTable::Registration> registration =
            numberOk ? m_table.find(number) : std::nullopt;
        if (!registration || registration->kind != QLatin1String(kind))
            throw RAPIException(prefix + QStringLiteral("No ") + QLatin1String(kind) +
                                QStringLiteral(" listener is registered under ") +
                                QLatin1String(id ? id : "") + QStringLiteral("!"));
        const QString sender = QString::fromLatin1(soap->host);
        if (sender != registration->ip)
            throw RAPIException(prefix + QStringLiteral("Messages for ") + QString::number(number) +
                                QStringLiteral(" come from ") + registration->ip +
                                QStringLiteral(", not from ") + sender + QStringLiteral("!"));

        Socket listener(QStringLiteral("127.0.0.1"), registration->listenerPort);
        setTimeouts(listener.socket(), kExchangeTimeoutSeconds);
        listener.write(
            QString::fromLatin1(MessageFrame::frame(QString::fromLatin1(message ? message : ""))));
        listener.flush();
        listener.close();
        result = soap_strdup(soap, "delivered");
        return SOAP_OK;
    } catch (const RAPIException &e) {
        logLine(QStringLiteral("message not delivered: ") + e.message());
        return raiseSoapFault(soap, e);
    }
}
