#include "platform/posix/SystemCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Calls to retryOnEintr: what each call returns and the errno it leaves.
struct Outcome
{
    int result;
    int error;
};

struct RetryCase
{
    const char *name;
    std::vector<Outcome> outcomes;
    int calls; // how many of them retryOnEintr makes
};

void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.name;
}

class RetryOnEintr : public ::testing::TestWithParam<RetryCase>
{};

TEST_P(RetryOnEintr, CallsAgainOnlyWhileInterrupted)
{
    const RetryCase &c = GetParam();
    int calls = 0;
    const int result = SystemCall::retryOnEintr([&] {
        const Outcome &o = c.outcomes.at(static_cast<size_t>(calls++));
        errno = o.error;
        return o.result;
    });
    const Outcome &last = c.outcomes.at(static_cast<size_t>(c.calls - 1));
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(result, last.result);
    EXPECT_EQ(errno, last.error);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RetryOnEintr,
    ::testing::Values(RetryCase {"FirstSuccess", {{7, 0}}, 1},
                      RetryCase {"ZeroIsNoFailure", {{0, EINTR}}, 1},
                      RetryCase {"InterruptedTwiceThenDone", {{-1, EINTR}, {-1, EINTR}, {5, 0}}, 3},
                      RetryCase {"OtherFailureReturnsAtOnce", {{-1, EAGAIN}, {1, 0}}, 1},
                      RetryCase {"InterruptedThenFailed", {{-1, EINTR}, {-1, EBADF}, {1, 0}}, 2}),
    [](const ::testing::TestParamInfo<RetryCase> &info) { return std::string(info.param.name); });

std::atomic<int> s_signals {0};

void countSignal(int)
{
    s_signals.fetch_add(1);
}

// A thread blocked on a pipe, and signals for it that interrupt system calls
// instead of restarting them.
class InterruptedTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_signals = 0;
        struct sigaction action = {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &m_previous), 0);
        ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
    }

    void TearDown() override
    {
        if (m_worker.joinable())
            m_worker.join();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
        ::sigaction(SIGUSR1, &m_previous, nullptr);
    }

    // Runs `work` on the worker thread, which publishes its thread id first.
    template <typename Work> void start(Work work)
    {
        m_worker = std::thread([this, work] {
            m_tid = ::gettid();
            work();
        });
        while (m_tid.load() == 0)
            std::this_thread::yield();
    }

    // Waits until the worker is inside system call `number` on descriptor
    // `fd` (blocked in it, or about to block); fails when the worker has
    // ended or after a generous while.
    ::testing::AssertionResult waitForWorkerIn(long number, int fd) const
    {
        const std::string path = "/proc/self/task/" + std::to_string(m_tid.load()) + "/syscall";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::ifstream file(path);
            if (!file)
                return ::testing::AssertionFailure() << "the worker has ended";
            long current = -1;
            std::string first;
            if (file >> current >> first && current == number &&
                std::stol(first, nullptr, 16) == fd)
                return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure()
                       << "the worker never blocked in call " << number;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Interrupts the worker and waits until its handler has run.
    void interruptWorker()
    {
        const int before = s_signals.load();
        ASSERT_EQ(::pthread_kill(m_worker.native_handle(), SIGUSR1), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s_signals.load() == before)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the signal never arrived";
    }

    int m_pipe[2] = {-1, -1};
    std::thread m_worker;
    std::atomic<pid_t> m_tid {0};
    struct sigaction m_previous = {};
};

TEST_F(InterruptedTransfer, ReadAllGoesOnThroughSignalsAndShortReads)
{
    const int in = m_pipe[0];
    char buffer[3] = {};
    std::size_t got = 99;
    std::error_code error = std::make_error_code(std::errc::io_error);
    start([&] { error = SystemCall::readAll(in, buffer, sizeof buffer, got); });

    ASSERT_TRUE(waitForWorkerIn(SYS_read, in));
    interruptWorker();
    // Being in a read again after the handler ran is a read made anew.
    ASSERT_TRUE(waitForWorkerIn(SYS_read, in)) << "the interrupted read was not retried";
    ASSERT_EQ(::write(m_pipe[1], "a", 1), 1);
    ASSERT_TRUE(waitForWorkerIn(SYS_read, in)) << "a short read ended the whole read";
    interruptWorker();
    ASSERT_EQ(::write(m_pipe[1], "bc", 2), 2);
    m_worker.join();

    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "abc");
    EXPECT_EQ(s_signals.load(), 2);
}

TEST_F(InterruptedTransfer, WriteAllGoesOnThroughSignalsIntoAFullPipe)
{
    // The smallest pipe there is, so that the writer blocks after a page.
    ASSERT_GT(::fcntl(m_pipe[1], F_SETPIPE_SZ, 4096), 0);
    std::vector<char> data(256 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + i / 4093);
    const int out = m_pipe[1];
    std::error_code error = std::make_error_code(std::errc::io_error);
    start([&] { error = SystemCall::writeAll(out, data.data(), data.size()); });

    std::vector<char> received;
    int interruptions = 0;
    while (received.size() < data.size()) {
        // An interrupted write that has moved some bytes returns short.
        if (interruptions < 8) {
            ASSERT_TRUE(waitForWorkerIn(SYS_write, out));
            interruptWorker();
            ++interruptions;
        }
        char chunk[6000];
        const ssize_t n = ::read(m_pipe[0], chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        received.insert(received.end(), chunk, chunk + n);
    }
    m_worker.join();

    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(s_signals.load(), 8);
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "bytes were lost, repeated or reordered";
}

// A connected pair of stream sockets.
class SocketPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0);
    }
    void TearDown() override
    {
        for (int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void closeEnd(int index)
    {
        ::close(m_fds[index]);
        m_fds[index] = -1;
    }

    int m_fds[2] = {-1, -1};
};

TEST_F(SocketPair, ReadAllStopsAtTheEndWithWhatCame)
{
    ASSERT_FALSE(SystemCall::sendAll(m_fds[0], "xy", 2));
    closeEnd(0);
    char buffer[10];
    std::size_t got = 0;
    EXPECT_FALSE(SystemCall::readAll(m_fds[1], buffer, sizeof buffer, got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buffer, got), "xy");
}

TEST_F(SocketPair, SendingToAGonePeerFailsWithoutASignal)
{
    closeEnd(1);
    // SIGPIPE would end the whole test program here.
    EXPECT_EQ(SystemCall::sendAll(m_fds[0], "lost", 4), std::errc::broken_pipe);
}

TEST(SystemCallErrors, FailuresCarryTheirErrno)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    char byte = 0;
    std::size_t got = 5;
    EXPECT_EQ(SystemCall::readAll(fds[0], &byte, 1, got), std::errc::bad_file_descriptor);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(SystemCall::writeAll(fds[1], &byte, 1), std::errc::bad_file_descriptor);
    EXPECT_EQ(SystemCall::writeAll(fds[1], nullptr, 1), std::errc::invalid_argument);
    EXPECT_FALSE(SystemCall::writeAll(fds[1], nullptr, 0)) << "nothing to write is no failure";
}

} // namespace
