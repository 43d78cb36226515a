#include "tests/support/ChildProcess.h"

#include "platform/posix/SystemCall.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Leads the child's text, so that a child that died before it sent anything
// is told from one that sent an empty text.
constexpr char kMarker = 'R';

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// A message of one byte that can carry one descriptor.
struct DescriptorMessage
{
    DescriptorMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;

    char byte = 'D';
    iovec data {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
    msghdr message {};
};

} // namespace

ChildProcess::ChildProcess(const Body &body)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ends[0]);
        QByteArray text(1, kMarker);
        try {
            text += body(ends[1]);
        } catch (...) {
            text += "<the child's body threw>";
        }
        SystemCall::sendAll(ends[1], text.constData(), std::size_t(text.size()));
        ::_exit(0);
    }
    ::close(ends[1]);
    if (m_pid < 0)
        ::close(ends[0]);
    else
        m_channel = ends[0];
}

ChildProcess::~ChildProcess()
{
    kill();
}

bool ChildProcess::reap(int &status)
{
    const pid_t pid = m_pid;
    m_pid = -1;
    if (m_channel >= 0)
        ::close(m_channel);
    m_channel = -1;
    return SystemCall::retryOnEintr([&] { return ::waitpid(pid, &status, 0); }) == pid;
}

bool ChildProcess::result(int timeoutMs, QByteArray &text)
{
    if (m_pid <= 0)
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray received;
    for (;;) {
        pollfd wanted {m_channel, POLLIN, 0};
        if (SystemCall::retryOnEintr([&] { return ::poll(&wanted, 1, remainingMs(deadline)); }) !=
            1) {
            kill();
            return false;
        }
        char buffer[4096];
        const ssize_t n = SystemCall::retryOnEintr(
            [&] { return ::recv(m_channel, buffer, sizeof buffer, MSG_DONTWAIT); });
        if (n > 0) {
            received.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EAGAIN)
            continue;
        break; // the end of the stream: the child has gone
    }
    int status = 0;
    if (!reap(status) || !received.startsWith(kMarker))
        return false;
    text = received.mid(1);
    return true;
}

bool ChildProcess::kill()
{
    if (m_pid <= 0)
        return false;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    return reap(status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool sendDescriptor(int channel, int fd)
{
    DescriptorMessage sent;
    cmsghdr *header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    return SystemCall::retryOnEintr(
               [&] { return ::sendmsg(channel, &sent.message, MSG_NOSIGNAL); }) == 1;
}

int receiveDescriptor(int channel, int timeoutMs)
{
    pollfd wanted {channel, POLLIN, 0};
    if (SystemCall::retryOnEintr([&] { return ::poll(&wanted, 1, timeoutMs); }) != 1)
        return -1;
    DescriptorMessage received;
    if (SystemCall::retryOnEintr(
            [&] { return ::recvmsg(channel, &received.message, MSG_CMSG_CLOEXEC); }) != 1)
        return -1;
    const cmsghdr *header = CMSG_FIRSTHDR(&received.message);
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    return fd;
}

bool becomeUser(uid_t user)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 &&
           ::setresuid(user, user, user) == 0;
}
