#include "platform/socket/SocketDevice.h"

#include "platform/posix/SystemCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(address);
    sin.sin_port = htons(port);
    return sin;
}

std::error_code closedError()
{
    return std::make_error_code(std::errc::bad_file_descriptor);
}

// Errors after which the connection is gone for good.
bool connectionLost(int error)
{
    return error == ECONNRESET || error == ECONNABORTED || error == EPIPE || error == ETIMEDOUT ||
           error == ENOTCONN || error == ESHUTDOWN;
}

} // namespace

SocketDevice::SocketDevice()
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{}

SocketDevice::SocketDevice(int socket)
    : m_fd(socket < 0 ? -1 : socket)
{
    fetchLocalAddress();
}

SocketDevice::~SocketDevice()
{
    closeDescriptor();
}

// The descriptor for one call, counted as in use; -1 when closed.
int SocketDevice::acquire() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0)
        return -1;
    ++m_users;
    return m_fd;
}

void SocketDevice::release() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_users == 0 && m_closedInUse >= 0) {
        ::close(m_closedInUse);
        m_closedInUse = -1;
    }
}

void SocketDevice::closeDescriptor()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    if (m_users == 0) {
        ::close(fd);
    } else {
        // Wake whoever is blocked on it; the last of them closes it.
        ::shutdown(fd, SHUT_RDWR);
        m_closedInUse = fd;
    }
}

void SocketDevice::fetchLocalAddress()
{
    const int fd = acquire();
    if (fd < 0)
        return;
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) == 0 &&
        sin.sin_family == AF_INET) {
        m_address = ntohl(sin.sin_addr.s_addr);
        m_port = ntohs(sin.sin_port);
    }
    release();
}

bool SocketDevice::isValid() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fd >= 0;
}

int SocketDevice::socket() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fd;
}

std::error_code SocketDevice::setAddressReusable(bool enable)
{
    const int fd = acquire();
    if (fd < 0)
        return closedError();
    const int on = enable ? 1 : 0;
    const std::error_code error = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
                                      ? std::error_code()
                                      : SystemCall::lastError();
    release();
    return error;
}

bool SocketDevice::addressReusable() const
{
    const int fd = acquire();
    if (fd < 0)
        return false;
    int on = 0;
    socklen_t len = sizeof on;
    const bool ok = ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &len) == 0;
    release();
    return ok && on != 0;
}

std::error_code SocketDevice::bind(std::uint32_t address, std::uint16_t port)
{
    const int fd = acquire();
    if (fd < 0)
        return closedError();
    const sockaddr_in sin = makeAddress(address, port);
    const std::error_code error =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&sin), sizeof sin) == 0
            ? std::error_code()
            : SystemCall::lastError();
    release();
    if (!error)
        fetchLocalAddress();
    return error;
}

std::error_code SocketDevice::listen(int backlog)
{
    const int fd = acquire();
    if (fd < 0)
        return closedError();
    const std::error_code error =
        ::listen(fd, backlog) == 0 ? std::error_code() : SystemCall::lastError();
    release();
    if (!error)
        fetchLocalAddress();
    return error;
}

std::error_code SocketDevice::accept(int &descriptor)
{
    const int fd = acquire();
    if (fd < 0)
        return closedError();
    const int client =
        SystemCall::retryOnEintr([fd] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
    const std::error_code error = client < 0 ? SystemCall::lastError() : std::error_code();
    release();
    if (!error)
        descriptor = client;
    return error;
}

std::error_code SocketDevice::connect(std::uint32_t address, std::uint16_t port)
{
    const int fd = acquire();
    if (fd < 0)
        return closedError();
    const sockaddr_in sin = makeAddress(address, port);
    std::error_code error;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sin), sizeof sin) != 0) {
        error = SystemCall::lastError();
        if (errno == EINTR) {
            // An interrupted connect goes on in the background: wait for its outcome.
            pollfd p {fd, POLLOUT, 0};
            int outcome = 0;
            socklen_t len = sizeof outcome;
            if (SystemCall::retryOnEintr([&p] { return ::poll(&p, 1, -1); }) < 0 ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &len) != 0)
                error = SystemCall::lastError();
            else
                error = std::error_code(outcome, std::generic_category());
        }
    }
    release();
    if (!error)
        fetchLocalAddress();
    return error;
}

std::int64_t SocketDevice::readBlock(char *data, std::uint64_t maxlen)
{
    if (maxlen == 0)
        return 0;
    const int fd = acquire();
    if (fd < 0)
        return -1;
    const ssize_t r = SystemCall::retryOnEintr([&] { return ::recv(fd, data, maxlen, 0); });
    const int error = errno;
    release();
    if (r == 0) {
        close();
        return 0;
    }
    if (r < 0) {
        if (connectionLost(error))
            close();
        return -1;
    }
    return r;
}

std::int64_t SocketDevice::writeBlock(const char *data, std::uint64_t len)
{
    if (len == 0)
        return 0;
    const int fd = acquire();
    if (fd < 0)
        return -1;
    const ssize_t r = SystemCall::retryOnEintr([&] { return ::send(fd, data, len, MSG_NOSIGNAL); });
    const int error = errno;
    release();
    if (r < 0) {
        if (connectionLost(error)) {
            close();
            return 0;
        }
        return -1;
    }
    return r;
}

void SocketDevice::close()
{
    closeDescriptor();
}

void SocketDevice::flush()
{}

std::uint32_t SocketDevice::address() const
{
    return m_address;
}

std::uint16_t SocketDevice::port() const
{
    return m_port;
}

bool SocketDevice::hasPeer() const
{
    const int fd = acquire();
    if (fd < 0)
        return false;
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    const bool ok = ::getpeername(fd, reinterpret_cast<sockaddr *>(&sin), &len) == 0;
    release();
    return ok;
}

std::error_code SocketDevice::waitForReadable(int socket, int msecs, bool &readable)
{
    readable = false;
    pollfd p {socket, POLLIN, 0};
    const int rc = ::poll(&p, 1, msecs);
    if (rc < 0)
        return SystemCall::lastError();
    if (rc == 0)
        return std::error_code();
    if (p.revents & POLLNVAL)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (!(p.revents & POLLIN))
        return std::make_error_code(std::errc::connection_aborted); // an error or hang-up only
    readable = true;
    return std::error_code();
}
