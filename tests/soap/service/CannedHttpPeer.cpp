#include "CannedHttpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

CannedHttpPeer::CannedHttpPeer(std::uint16_t port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    int pipeEnds[2];
    // A given port may still hold connections of an earlier peer in TIME_WAIT.
    const int reuse = 1;
    if (m_listener >= 0 && port != 0)
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        throw std::runtime_error("CannedHttpPeer: cannot listen on 127.0.0.1");
    }
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
    m_port = ntohs(address.sin_port);
    m_response = httpResponse(QByteArray());
    m_thread = std::thread([this] { serve(); });
}

CannedHttpPeer::~CannedHttpPeer()
{
    const char stop = 's';
    (void)!::write(m_wakeWrite, &stop, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void CannedHttpPeer::setResponse(const QByteArray &response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_response = response;
}

QByteArray CannedHttpPeer::httpResponse(const QByteArray &body, const QByteArray &status)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray CannedHttpPeer::endpoint() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

QList<QByteArray> CannedHttpPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CannedHttpPeer::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        const QByteArray request = readRequest(connection);
        QByteArray response;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.append(request);
            response = m_response;
        }
        sendAll(connection, response);
        ::shutdown(connection, SHUT_WR);
        // Drain until the client closes, so it reads the whole answer first.
        char sink[4096];
        pollfd done = {connection, POLLIN, 0};
        while (::poll(&done, 1, 5000) > 0 && ::recv(connection, sink, sizeof(sink), 0) > 0) {
        }
        ::close(connection);
    }
}

QByteArray CannedHttpPeer::readRequest(int connection)
{
    QByteArray data;
    char buffer[4096];
    qsizetype headerEnd = -1;
    qsizetype wanted = -1;
    for (;;) {
        if (headerEnd < 0) {
            headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const QByteArray headers = data.left(headerEnd).toLower();
                const qsizetype at = headers.indexOf("content-length:");
                qsizetype length = 0;
                if (at >= 0) {
                    const qsizetype lineEnd = headers.indexOf("\r\n", at);
                    length = headers.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
                }
                wanted = headerEnd + 4 + length;
            }
        }
        if (wanted >= 0 && data.size() >= wanted)
            return data;
        pollfd fds = {connection, POLLIN, 0};
        if (::poll(&fds, 1, 10000) <= 0)
            return data;
        const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return data;
        data.append(buffer, n);
    }
}
