#include "tests/support/SystemCallFilter.h"

#include "tests/support/ChildProcess.h"

#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArchitecture = 0;
#endif

// The opens, with the argument that holds the path and the one that holds
// the flags (-1: in a structure the filter cannot read).
struct OpenCall
{
    long number;
    int path;
    int flags;
};

const std::vector<OpenCall> &openCalls()
{
    static const std::vector<OpenCall> calls {
#ifdef SYS_open
        {SYS_open, 0, 1},
#endif
        {SYS_openat, 1, 2},
#ifdef SYS_openat2
        {SYS_openat2, 1, -1},
#endif
    };
    return calls;
}

// Where the low 32 bits of argument `index` lie in the filter's data.
unsigned argumentOffset(int index)
{
    const unsigned offset = offsetof(seccomp_data, args) + 8 * unsigned(index);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return offset + 4;
#else
    return offset;
#endif
}

sock_filter statement(unsigned short code, unsigned value)
{
    return BPF_STMT(code, value);
}

sock_filter jump(unsigned short code, unsigned value, unsigned char ifTrue, unsigned char ifFalse)
{
    return BPF_JUMP(code, value, ifTrue, ifFalse);
}

// A program that lets every call of another architecture through and then
// looks at the call's number.
std::vector<sock_filter> programStart()
{
    return {statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
            statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
}

// Each of `calls` gets `action`; every other call runs.
std::vector<sock_filter> programFor(const std::vector<long> &calls, unsigned action)
{
    std::vector<sock_filter> program = programStart();
    for (const long call : calls) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, action));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
}

long install(std::vector<sock_filter> program, unsigned flags)
{
    if (kArchitecture == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    sock_fprog filter {static_cast<unsigned short>(program.size()), program.data()};
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

namespace SystemCallFilter {

bool available()
{
    return kArchitecture != 0 && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
}

bool failCalls(const std::vector<long> &calls, int error)
{
    return install(programFor(calls, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
                   0) == 0;
}

bool refuseUnnamedFiles()
{
    constexpr unsigned kUnnamed = O_TMPFILE & ~O_DIRECTORY;
    std::vector<sock_filter> program = programStart();
    for (const OpenCall &call : openCalls()) {
        if (call.flags < 0)
            continue;
        // Not this call: on to the next block of five.
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call.number), 0, 4));
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentOffset(call.flags)));
        program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP));
        program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return install(program, 0) == 0;
}

int watchCalls(const std::vector<long> &calls)
{
    return int(
        install(programFor(calls, SECCOMP_RET_USER_NOTIF), SECCOMP_FILTER_FLAG_NEW_LISTENER));
}

bool serveCalls(int listener, int until, int timeoutMs,
                const std::function<int(const WatchedCall &call)> &seen)
{
    seccomp_notif_sizes sizes {};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return false;
    std::vector<char> request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> response(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd wanted[2] = {{until, POLLIN, 0}, {listener, POLLIN, 0}};
        if (SystemCall::retryOnEintr([&] { return ::poll(wanted, 2, remainingMs(deadline)); }) <= 0)
            return false;
        if (wanted[0].revents)
            return true;
        if (!(wanted[1].revents & POLLIN))
            return false; // the watched process has gone without a word
        std::fill(request.begin(), request.end(), 0);
        auto *notification = reinterpret_cast<seccomp_notif *>(request.data());
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notification) != 0)
            continue; // the call was cut short meanwhile
        WatchedCall call {pid_t(notification->pid), long(notification->data.nr), {}};
        std::copy(std::begin(notification->data.args), std::end(notification->data.args),
                  std::begin(call.arguments));
        const int error = seen(call);
        std::fill(response.begin(), response.end(), 0);
        auto *answer = reinterpret_cast<seccomp_notif_resp *>(response.data());
        answer->id = notification->id;
        if (error != 0)
            answer->error = -error;
        else
            answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }
}

// Read page by page, so that a read never runs into memory that is not there.
QByteArray textIn(pid_t pid, unsigned long long address)
{
    constexpr std::size_t kLongest = 4096;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    QByteArray text;
    while (text.size() < qsizetype(kLongest)) {
        char buffer[kLongest];
        const std::size_t length = std::min(kLongest, page - std::size_t(address % page));
        iovec local {buffer, length};
        iovec remote {reinterpret_cast<void *>(address), length};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0)
            break;
        const void *end = std::memchr(buffer, '\0', std::size_t(got));
        if (end) {
            text.append(buffer, static_cast<const char *>(end) - buffer);
            break;
        }
        text.append(buffer, got);
        address += std::size_t(got);
    }
    return text;
}

int watchOpens()
{
    std::vector<long> calls;
    for (const OpenCall &call : openCalls())
        calls.push_back(call.number);
    return watchCalls(calls);
}

bool handOver(int channel, int listener)
{
    if (listener < 0)
        return false;
    const bool sent = sendDescriptor(channel, listener);
    ::close(listener);
    return sent;
}

bool serveOpens(int listener, int until, int timeoutMs,
                const std::function<void(const QByteArray &path)> &beforeOpen)
{
    return serveCalls(listener, until, timeoutMs, [&](const WatchedCall &watched) {
        for (const OpenCall &call : openCalls()) {
            if (call.number == watched.number) {
                beforeOpen(textIn(watched.pid, watched.arguments[call.path]));
                break;
            }
        }
        return 0;
    });
}

} // namespace SystemCallFilter
