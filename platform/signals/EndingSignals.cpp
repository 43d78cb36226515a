#include "platform/signals/EndingSignals.h"

#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The cleanups that exist, oldest first. An ending holds the lock from its
// first step until the program has ended, so nothing is added or taken away
// behind it.
std::mutex g_mutex;
std::vector<EndingSignals::Cleanup *> g_cleanups;

[[noreturn]] void endBy(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    // The default action of each of these signals ends the program.
    ::_exit(128 + signalNumber);
}

} // namespace

EndingSignals::EndingSignals()
{
    sigemptyset(&m_taken);
    for (int signalNumber : kEndingSignals) {
        struct sigaction current = {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            sigaddset(&m_taken, signalNumber);
    }
    ::pthread_sigmask(SIG_BLOCK, &m_taken, &m_mask);
    m_signals = ::signalfd(-1, &m_taken, SFD_CLOEXEC);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_signals < 0 || m_stop < 0) {
        // Without the thread the signals keep their default actions.
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        return;
    }
    // The thread blocks every signal: the others are for the program's other
    // threads, and it may set the terminal from the background without
    // being stopped for it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    m_thread = std::thread([this] { watch(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EndingSignals::~EndingSignals()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        SystemCall::writeAll(m_stop, &one, sizeof one);
        m_thread.join();
    }
    for (int fd : {m_signals, m_stop})
        if (fd >= 0)
            ::close(fd);
    // A signal that came meanwhile is carried out now, by its default action.
    ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
}

void EndingSignals::watch()
{
    for (;;) {
        pollfd ready[2] = {{m_signals, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (SystemCall::retryOnEintr([&] { return ::poll(ready, 2, -1); }) < 0)
            return;
        signalfd_siginfo taken {};
        if ((ready[0].revents & POLLIN) && SystemCall::retryOnEintr([&] {
                                               return ::read(m_signals, &taken, sizeof taken);
                                           }) == ssize_t(sizeof taken)) {
            g_mutex.lock();
            for (auto cleanup = g_cleanups.rbegin(); cleanup != g_cleanups.rend(); ++cleanup) {
                try {
                    (*cleanup)->m_step();
                } catch (...) {
                    // The program ends all the same.
                }
            }
            endBy(int(taken.ssi_signo));
        }
        if (ready[1].revents & POLLIN)
            return;
    }
}

EndingSignals::Cleanup::Cleanup(std::function<void()> step)
    : m_step(std::move(step))
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_cleanups.push_back(this);
}

EndingSignals::Cleanup::~Cleanup()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_cleanups.erase(std::remove(g_cleanups.begin(), g_cleanups.end(), this), g_cleanups.end());
}

void EndingSignals::Cleanup::runNow()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = std::find(g_cleanups.begin(), g_cleanups.end(), this);
    if (found == g_cleanups.end())
        return;
    g_cleanups.erase(found);
    m_step();
}

std::unique_ptr<EndingSignals::Cleanup> EndingSignals::removingFile(
    const std::string &path) noexcept
{
    try {
        return std::make_unique<Cleanup>([path] { ::unlink(path.c_str()); });
    } catch (...) {
        return nullptr;
    }
}
