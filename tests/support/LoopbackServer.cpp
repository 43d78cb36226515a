#include "tests/support/LoopbackServer.h"

#include "platform/posix/SystemCall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// A listening socket on 127.0.0.1:port (0: the system picks); -1 when the
// port cannot be bound.
int listenOn(quint16 port, quint16 *bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 32) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

} // namespace

LoopbackServer::LoopbackServer(quint16 port, std::function<void(int connection)> handle)
    : m_handle(std::move(handle))
{
    m_listener = listenOn(port, &m_port);
    if (m_listener < 0)
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::close(m_listener);
        throw std::runtime_error("LoopbackServer: cannot make a pipe");
    }
    m_wakeRead = ends[0];
    m_wakeWrite = ends[1];
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    if (m_listener < 0)
        return;
    const char stop = 's';
    (void)!::write(m_wakeWrite, &stop, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void LoopbackServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (SystemCall::retryOnEintr([&fds] { return ::poll(fds, 2, -1); }) < 0)
            return;
        if (fds[1].revents)
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            m_handle(connection);
    }
}

namespace RawSocket {

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &data)
{
    return !SystemCall::sendAll(fd, data.constData(), size_t(data.size()));
}

bool readMore(int fd, QByteArray &data, int timeoutMs)
{
    pollfd wanted = {fd, POLLIN, 0};
    if (::poll(&wanted, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
        return false;
    data.append(buffer, n);
    return true;
}

QByteArray readHttpRequest(int fd, int timeoutMs)
{
    QByteArray data;
    for (;;) {
        const qsizetype headerEnd = data.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QByteArray headers = data.left(headerEnd).toLower();
            const qsizetype at = headers.indexOf("content-length:");
            qsizetype length = 0;
            if (at >= 0) {
                const qsizetype lineEnd = headers.indexOf("\r\n", at);
                length = headers.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15)
                             .trimmed()
                             .toLongLong();
            }
            if (data.size() >= headerEnd + 4 + length)
                return data;
        }
        if (!readMore(fd, data, timeoutMs))
            return data;
    }
}

void drainAndClose(int fd, int timeoutMs)
{
    ::shutdown(fd, SHUT_WR);
    QByteArray sink;
    while (readMore(fd, sink, timeoutMs))
        sink.clear();
    ::close(fd);
}

} // namespace RawSocket
