#include "remote/foundation/ServerSocket.h"

#include "platform/socket/HostResolver.h"
#include "platform/socket/SocketDevice.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/Socket.h"
#include "remote/foundation/SwallowAndLog.h"

namespace {

constexpr quint16 kFirstSearchedPort = 1100;

QString dotted(quint32 address)
{
    return QString::fromStdString(HostResolver::dotted(address));
}

QString endpoint(quint32 address, quint16 port)
{
    return dotted(address) + QLatin1Char(':') + QString::number(port) + QLatin1Char('!');
}

// Resolves, binds (searching from 1100 when asked) and listens on `device`.
void bindAndListen(SocketDevice &device, const HostAddress &address, int backlog,
                   const QString &nslookupText, bool searchPort)
{
    const quint32 resolved = address.ipv4Address();
    if (resolved == 0)
        throw IOException(nslookupText + address.host() + QLatin1Char('!'));
    const quint16 port = address.port();
    if (port != 0 || !searchPort) {
        if (device.bind(resolved, port))
            throw IOException(
                QStringLiteral("ServerSocket::ServerSocket : Failed to bind socket on ") +
                endpoint(resolved, port));
    } else {
        bool bound = false;
        for (quint32 candidate = kFirstSearchedPort; candidate <= 65535 && !bound; ++candidate)
            bound = !device.bind(resolved, quint16(candidate));
        if (!bound)
            throw IOException(
                QStringLiteral("ServerSocket::ServerSocket : Failed to select a tcp port for ") +
                dotted(resolved) + QLatin1Char('!'));
    }
    if (device.listen(backlog))
        throw IOException(
            QStringLiteral("ServerSocket::ServerSocket : Failed to listen on socket ") +
            endpoint(resolved, device.port()));
}

} // namespace

ServerSocket::ServerSocket(const HostAddress &address, int backlog)
{
    // A failure closes and frees the device before it leaves.
    auto device = std::make_unique<SocketDevice>();
    device->setAddressReusable(false);
    bindAndListen(*device, address, backlog,
                  QStringLiteral("ServerSocket::ServerSocket : Nslookup failed on "), true);
    m_device = std::move(device);
}

ServerSocket::ServerSocket(int socket)
    : m_device(socket == 0 ? std::make_unique<SocketDevice>()
                           : std::make_unique<SocketDevice>(socket))
{
    m_device->setAddressReusable(false);
}

ServerSocket::~ServerSocket()
{
    swallowAndLog(FileLogger::logger(), "ServerSocket::~ServerSocket : Unknown exception!", [this] {
        close();
        m_device.reset();
    });
}

void ServerSocket::listen(const HostAddress &address, int backlog)
{
    bindAndListen(*m_device, address, backlog,
                  QStringLiteral("Socket::Socket : Nslookup failed on "), false);
}

std::unique_ptr<Socket> ServerSocket::accept()
{
    int descriptor = -1;
    if (m_device->accept(descriptor))
        throw IOException(QStringLiteral("ServerSocket::accept : Socket accepting failed on ") +
                          endpoint(m_device->address(), m_device->port()));
    return std::make_unique<Socket>(descriptor);
}

quint16 ServerSocket::port() const
{
    return m_device->port();
}

QString ServerSocket::address() const
{
    return dotted(m_device->address());
}

int ServerSocket::socket() const
{
    return m_device->socket();
}

void ServerSocket::close()
{
    if (m_device)
        m_device->close();
}
