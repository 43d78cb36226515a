#include "remote/soap/HostMsgRegistration.h"

#include "remote/foundation/HostAddress.h"
#include "remote/foundation/Listener.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/Socket.h"
#include "remote/soap/PortText.h"

#include <QFile>

#include <chrono>

const QString kMessageServerPortFileName = QStringLiteral("Tavix-Msg-Svr-Port-File.id");

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

// The local message server answers at once with a number and a line end.
constexpr quint32 kMaxReplyBytes = 4096;
constexpr std::chrono::milliseconds kReplyTimeout(5000);

} // namespace

HostMsgRegistration::HostMsgRegistration(ListenerRouter *owner, Kind kind)
    : m_owner(owner)
    , m_kind(kind)
{}

HostMsgRegistration::~HostMsgRegistration()
{
    abandon();
}

QString HostMsgRegistration::operationName() const
{
    return m_kind == Kind::Session ? QStringLiteral("Session::registerHostMsg : ")
                                   : QStringLiteral("Agent::registerHostMsg : ");
}

IOException HostMsgRegistration::refused(quint16 port) const
{
    return IOException(operationName() + QStringLiteral("registration failed at ") +
                       HostAddress(kLoopback, port).toString() + QLatin1Char('!'));
}

quint16 HostMsgRegistration::readPortFile(const QString &directory) const
{
    const QString path = directory + QLatin1Char('/') + kMessageServerPortFileName;
    QFile file(path);
    if (!file.exists())
        throw FileException(operationName() + QStringLiteral("File ") + path +
                            QStringLiteral(" doesn't exist!"));
    if (!file.open(QIODevice::ReadOnly))
        throw FileException(operationName() + QStringLiteral("Failed to open file ") + path +
                            QLatin1Char('!'));
    // Only the first line counts, and of it at most 9 bytes.
    char line[10] = {};
    if (file.readLine(line, sizeof line) < 1)
        throw FileException(operationName() +
                            QStringLiteral("Failed to read tcp port of TavixMsgServer from file ") +
                            path + QLatin1Char('!'));
    return portFromUnsignedText(QString::fromLatin1(line));
}

void HostMsgRegistration::sendBlock(quint16 port, const char *firstLine, const QString &cookieValue,
                                    const QString &ip, QString *reply) const
{
    Socket socket(kLoopback, port);
    const QChar end = QLatin1Char('\n');
    const QString kindLine =
        m_kind == Kind::Session ? QStringLiteral("session") : QStringLiteral("agent");
    socket.write(QString::fromLatin1(firstLine) + end + cookieValue + end + kindLine + end +
                 QString::number(m_listener->port()) + end + ip + end + end);
    socket.flush();
    // A message server that does not answer in time, or answers more than a
    // line holds, refuses the registration.
    if (reply && !socket.readLineWithin(kMaxReplyBytes, kReplyTimeout, reply))
        throw refused(port);
    socket.close();
}

void HostMsgRegistration::begin(const QString &directory, const QString &cookieValue,
                                const QString &ip)
{
    const quint16 filePort = readPortFile(directory);

    m_listener = std::make_unique<Listener>(m_owner, 0);
    if (!m_listener->start())
        throw IOException(operationName() + QStringLiteral("Cannot start listener!"));

    QString reply;
    sendBlock(filePort, "listener register", cookieValue, ip, &reply);
    if (reply == QLatin1String("failed\n"))
        throw refused(filePort);

    m_msgSvrPort = filePort;
    reply.chop(1); // the line end, or whatever stands last
    m_remoteMsgPort = portFromUnsignedText(reply);
}

void HostMsgRegistration::end(const QString &cookieValue, const QString &ip)
{
    if (!m_listener)
        return;
    if (m_msgSvrPort != 0)
        sendBlock(m_msgSvrPort, "listener remove", cookieValue, ip, nullptr);
    abandon();
}

void HostMsgRegistration::abandon() noexcept
{
    // The listener's destructor stops both of its threads before it returns,
    // so no route() call is running afterwards.
    m_listener.reset();
    m_msgSvrPort = 0;
    m_remoteMsgPort = 0;
}
