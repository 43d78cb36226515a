#include "tests/soap/ClientTestSupport.h"

#include "remote/soap/Host.h"

#include "tests/soap/service/CannedHttpPeer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

std::unique_ptr<Session> PeersFixture::login()
{
    Host host(HostAddress(QStringLiteral("127.0.0.1"), m_peers.scanPort()), Host::Windows);
    host.setKey(m_peers.key());
    try {
        return host.createSession();
    } catch (const RAPIException &e) {
        ADD_FAILURE() << "login failed: " << e.message().toStdString();
    }
    return nullptr;
}

QString localAddress(quint16 port)
{
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

QString sha1Text(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1).toHex().toUpper());
}

QString requestCookie(const QByteArray &request)
{
    static const QRegularExpression cookie(QStringLiteral("Session_ID=\"?([0-9A-F]{112})"));
    const QRegularExpressionMatch match = cookie.match(QString::fromLatin1(request));
    return match.hasMatch() ? match.captured(1) : QString();
}

QByteArray answerCookie(const QByteArray &request, const QString &key, const QString &serverNonce)
{
    const QString value = requestCookie(request);
    if (value.isEmpty())
        return QByteArray();
    const QString proof = sha1Text(value.mid(32, 40) + key);
    return "Set-Cookie: Session_ID=\"" + (value.left(32) + serverNonce + proof).toLatin1() +
           "\";Domain=\"127.0.0.1\";Path=\"/\"\r\n";
}

QByteArray soapAnswer(const QByteArray &body)
{
    return CannedHttpPeer::httpResponse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body>" +
        body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

QByteArray scanAnswer(const QString &handshakeText, const QString &key, const QString &portText)
{
    const QString clientID = sha1Text(handshakeText + key);
    const QString serverID = sha1Text(clientID + key + handshakeText) + portText;
    return soapAnswer("<tavix:scanResponse><serverID>" + serverID.toLatin1() +
                      "</serverID></tavix:scanResponse>");
}

RefusingPort::RefusingPort()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_socket < 0 ||
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (m_socket >= 0)
            ::close(m_socket);
        throw std::runtime_error("RefusingPort: cannot bind a port of 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    ::close(m_socket);
}

std::string thrownClass(const std::exception_ptr &thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const FileException &) {
        return "FileException";
    } catch (const IOException &) {
        return "IOException";
    } catch (const DuplicatedException &) {
        return "DuplicatedException";
    } catch (const MemoryException &) {
        return "MemoryException";
    } catch (const SoapException &) {
        return "SoapException";
    } catch (const UnknownException &) {
        return "UnknownException";
    } catch (const RemoteHostException &) {
        return "RemoteHostException";
    } catch (const ViolentException &) {
        return "ViolentException";
    } catch (const RAPIException &) {
        return "RAPIException";
    } catch (...) {
        return "an exception from outside the family";
    }
}
