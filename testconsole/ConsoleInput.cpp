#include "testconsole/ConsoleInput.h"

#include "platform/posix/SystemCall.h"
#include "platform/signals/EndingSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kHandledSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kHandledSignalCount = int(sizeof kHandledSignals / sizeof kHandledSignals[0]);

// The handlers only note a signal and wake the reading thread through a
// pipe; the echo is only ever switched off by that thread, so that a handler
// running in another thread cannot switch it off behind it.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");
std::atomic<bool> g_caught[NSIG] = {};
// Sent by the kernel: typed at the terminal (Ctrl-Z), or for a read or write
// from the background; to the whole process group, then.
std::atomic<bool> g_byKernel[NSIG] = {};
// Made once and never closed: a handler in another thread may still write
// to it after a read has ended.
int g_wakeRead = -1;
std::atomic<int> g_wakeWrite {-1};

extern "C" void noteSignal(int signalNumber, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    if (info && info->si_code == SI_KERNEL)
        g_byKernel[signalNumber] = true;
    g_caught[signalNumber] = true;
    const int wake = g_wakeWrite.load();
    if (wake >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
    }
    errno = savedErrno;
}

bool takeCaught(int signalNumber, bool *byKernel = nullptr)
{
    if (!g_caught[signalNumber].exchange(false))
        return false;
    const bool kernel = g_byKernel[signalNumber].exchange(false);
    if (byKernel)
        *byKernel = kernel;
    return true;
}

// Losing the terminal's foreground wakes nobody: a wait for input looks at
// it this often.
constexpr int kForegroundCheckMs = 250;

// A terminal that is nobody's controlling terminal has no foreground.
bool inForeground()
{
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == ::getpgrp();
}

// A read of nothing from the terminal, out of its foreground, is what the
// kernel makes of a read from the background: it stops the whole job, again
// while the job is continued in the background, and returns once it is
// continued in the foreground. Where it stops nothing (an orphaned process
// group, which nobody would continue; or SIGTTIN ignored or blocked), the read
// fails with EIO: false then, as nothing can be read any more.
bool readFromBackground()
{
    char none = 0;
    return ::read(STDIN_FILENO, &none, 0) == 0 || errno != EIO;
}

[[noreturn]] void endOfInput()
{
    throw ConsoleInput::EndOfInput {!inForeground()};
}

bool sameSettings(const termios &one, const termios &other)
{
    return one.c_iflag == other.c_iflag && one.c_oflag == other.c_oflag &&
           one.c_cflag == other.c_cflag && one.c_lflag == other.c_lflag &&
           std::memcmp(one.c_cc, other.c_cc, sizeof one.c_cc) == 0;
}

// Bytes of standard input that stdio has already read ahead.
bool inputBuffered()
{
#ifdef __GLIBC__
    return stdin->_IO_read_ptr < stdin->_IO_read_end;
#else
    return false;
#endif
}

void setDefault(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void setNoted(int signalNumber)
{
    struct sigaction action = {};
    action.sa_sigaction = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(signalNumber, &action, nullptr);
}

void setThreadMask(int how, int signalNumber)
{
    sigset_t chosen;
    sigemptyset(&chosen);
    sigaddset(&chosen, signalNumber);
    ::pthread_sigmask(how, &chosen, nullptr);
}

// Standard input's terminal with its echo off while this object lives, and
// a line read from it by the same thread. A signal that would stop the
// program gives the terminal its settings back while it is stopped, and the
// echo goes off again when it is continued in the foreground (also after a
// stop that cannot be caught, where the shell put its own settings back);
// continued after a stop of the whole job, the prompt shows again. Where the
// stop stops nothing (an orphaned process group), it does not.
// When the program ends by one of the EndingSignals, the terminal gets its
// settings back and the prompt's line is ended first.
class HiddenInput
{
public:
    HiddenInput()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        m_quiet = m_saved;
        m_quiet.c_lflag = (m_quiet.c_lflag & ~tcflag_t(ECHO)) | ECHONL;
        int wake[2];
        if (g_wakeRead < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            g_wakeRead = wake[0];
            g_wakeWrite = wake[1];
        }
        drainWake();
        for (int signalNumber : kHandledSignals) {
            g_caught[signalNumber] = false;
            g_byKernel[signalNumber] = false;
        }
        // A read in the background fails instead of raising SIGTTIN again and
        // again, and the settings can be put back from the background.
        sigset_t jobControl;
        sigemptyset(&jobControl);
        sigaddset(&jobControl, SIGTTIN);
        sigaddset(&jobControl, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &jobControl, &m_mask);
        for (int i = 0; i < kHandledSignalCount; ++i) {
            // Only signals left to their default action are taken over.
            if (::sigaction(kHandledSignals[i], nullptr, &m_previous[i]) != 0 ||
                m_previous[i].sa_handler != SIG_DFL)
                continue;
            setNoted(kHandledSignals[i]);
            m_replaced[i] = true;
        }
        m_active = true;
        m_ending.emplace([this] { endLine(); });
        takeEcho();
    }

    ~HiddenInput()
    {
        if (!m_active)
            return;
        // The terminal first: whatever comes from here on finds it as it was.
        giveEcho();
        m_ending.reset();
        for (int i = 0; i < kHandledSignalCount; ++i)
            if (m_replaced[i])
                ::sigaction(kHandledSignals[i], &m_previous[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        // A stop that came while the line was finished is carried out now.
        for (int i = 0; i < kHandledSignalCount; ++i)
            if (m_replaced[i] && kHandledSignals[i] != SIGCONT && takeCaught(kHandledSignals[i]))
                ::raise(kHandledSignals[i]);
    }

    HiddenInput(const HiddenInput &) = delete;
    HiddenInput &operator=(const HiddenInput &) = delete;

    bool active() const { return m_active; }

    // One line as ConsoleInput::readLine reads it, after `prompt`, which is
    // shown again when a stop has displaced it.
    QByteArray readLine(const char *prompt, int limit)
    {
        QByteArray line;
        bool any = false;
        for (;;) {
            int c = EOF;
            if (inputBuffered()) {
                c = std::getc(stdin);
            } else {
                serveSignals();
                if (!inForeground()) {
                    // As a read in the background: it fails where SIGTTIN is
                    // not left to its default action or the kernel stops
                    // nothing; else the job stops until it is continued.
                    if (!isReplaced(SIGTTIN) || !stopJobForInput())
                        endOfInput();
                    if (!inForeground())
                        waitForWake(kForegroundCheckMs);
                    continue;
                }
                if (m_displaced) {
                    // The shell's lines about the stopped job took its place.
                    // Shown again now, it needs no showing for the continue
                    // that a stop of the job still awaits: that note may come
                    // late, from another thread, after a read from the
                    // background has already been continued in the foreground.
                    m_displaced = false;
                    m_continueAwaited = false;
                    SystemCall::writeAll(STDOUT_FILENO, prompt, std::strlen(prompt));
                }
                if (!waitForInput(kForegroundCheckMs))
                    continue;
                c = std::getc(stdin);
                if (c == EOF && std::ferror(stdin) && !inForeground()) {
                    std::clearerr(stdin);
                    continue;
                }
            }
            if (c == EOF) {
                if (!any || std::ferror(stdin))
                    endOfInput();
                break;
            }
            any = true;
            if (c == '\n')
                break;
            if (line.size() < limit - 1)
                line.append(char(c));
        }
        endOfLine();
        // The line ends at a zero byte, as a C string does.
        return QByteArray(line.constData());
    }

private:
    void takeEcho()
    {
        const std::lock_guard<std::mutex> lock(m_terminal);
        if (!m_ended && inForeground() && ::tcsetattr(STDIN_FILENO, TCSANOW, &m_quiet) == 0)
            m_echoOff = true;
    }

    void giveEcho()
    {
        const std::lock_guard<std::mutex> lock(m_terminal);
        giveEchoLocked();
    }

    void giveEchoLocked()
    {
        if (!m_echoOff)
            return;
        m_echoOff = false;
        // Out of the foreground the terminal is another job's: settings that
        // its shell has set meanwhile stay.
        termios current {};
        if (!inForeground() &&
            (::tcgetattr(STDIN_FILENO, &current) != 0 || !sameSettings(current, m_quiet)))
            return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }

    // The line end was typed, and echoed.
    void endOfLine()
    {
        const std::lock_guard<std::mutex> lock(m_terminal);
        m_lineOpen = false;
    }

    // The program ends: the terminal as it was, and what follows on a line
    // of its own, as after the line end that was not typed.
    void endLine()
    {
        const std::lock_guard<std::mutex> lock(m_terminal);
        m_ended = true;
        giveEchoLocked();
        if (m_lineOpen) {
            m_lineOpen = false;
            SystemCall::writeAll(STDOUT_FILENO, "\n", 1);
        }
    }

    static void drainWake()
    {
        char bytes[64];
        while (g_wakeRead >= 0 && ::read(g_wakeRead, bytes, sizeof bytes) > 0) {}
    }

    // True when standard input is ready; false on a wake-up, a signal or
    // the time-out.
    bool waitForInput(int timeoutMs)
    {
        pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wakeRead, POLLIN, 0}};
        // Without the pipe the notes are looked at every tenth of a second.
        if (g_wakeRead < 0 && (timeoutMs < 0 || timeoutMs > 100))
            timeoutMs = 100;
        const int count = ::poll(ready, 2, timeoutMs);
        if (count <= 0 || (ready[1].revents & POLLIN))
            return false;
        return ready[0].revents != 0;
    }

    static void waitForWake(int timeoutMs)
    {
        pollfd ready {g_wakeRead, POLLIN, 0};
        ::poll(&ready, g_wakeRead < 0 ? 0 : 1, timeoutMs);
    }

    void serveSignals()
    {
        drainWake();
        bool byKernel = false;
        for (int signalNumber : kStopSignals)
            if (takeCaught(signalNumber, &byKernel))
                stopFor(signalNumber, byKernel);
        if (takeCaught(SIGCONT)) {
            takeEcho();
            if (m_continueAwaited) {
                m_continueAwaited = false;
                m_displaced = true;
            }
        }
    }

    // A stop that was sent to this program, carried out by this thread once
    // the terminal has its settings back. Only this program stops again: a
    // stop meant for the whole job reached the job already. Returns once
    // continued (or at once, where the stop is not carried out). A stop the
    // kernel sent stopped the whole job, which the shell tells about, unless
    // it stopped nothing (an orphaned process group): the continue tells.
    // Its handler may run in another thread after the raise has returned, so
    // its note is served when it comes.
    void stopFor(int signalNumber, bool byKernel)
    {
        giveEcho();
        if (byKernel) {
            if (isReplaced(SIGCONT)) {
                // A continue noted before this stop is not its continue.
                takeCaught(SIGCONT);
                m_continueAwaited = true;
            } else {
                m_displaced = true;
            }
        }
        setDefault(signalNumber);
        setThreadMask(SIG_UNBLOCK, signalNumber);
        ::raise(signalNumber);
        if (signalNumber == SIGTTIN || signalNumber == SIGTTOU ||
            ::sigismember(&m_mask, signalNumber) == 1)
            setThreadMask(SIG_BLOCK, signalNumber);
        setNoted(signalNumber);
        takeEcho();
    }

    // The kernel stops the whole process group for a read from the
    // background, so that the shell sees its job stopped and its fg
    // continues it: a read of nothing, with SIGTTIN at its default action
    // for this thread meanwhile. False where the kernel stops nothing.
    bool stopJobForInput()
    {
        giveEcho();
        setDefault(SIGTTIN);
        setThreadMask(SIG_UNBLOCK, SIGTTIN);
        const bool stops = readFromBackground();
        setThreadMask(SIG_BLOCK, SIGTTIN);
        setNoted(SIGTTIN);
        // The shell has had the terminal, and told about the job on it.
        m_displaced = true;
        takeEcho();
        return stops;
    }

    bool isReplaced(int signalNumber) const
    {
        for (int i = 0; i < kHandledSignalCount; ++i)
            if (kHandledSignals[i] == signalNumber)
                return m_replaced[i];
        return false;
    }

    bool m_active = false;
    termios m_saved {};
    termios m_quiet {};
    sigset_t m_mask {};
    bool m_replaced[kHandledSignalCount] = {};
    struct sigaction m_previous[kHandledSignalCount] = {};
    // The terminal's state, shared with the ending's cleanup.
    std::mutex m_terminal;
    bool m_echoOff = false;
    bool m_lineOpen = true;
    // The job has stopped since the prompt showed.
    bool m_displaced = false;
    // A stop of the whole job waits for its continue, which displaces the
    // prompt.
    bool m_continueAwaited = false;
    bool m_ended = false;
    std::optional<EndingSignals::Cleanup> m_ending;
};

// Standard input is a terminal: waits until it has something to read.
// Having lost the foreground meanwhile, it reads as from the background: the
// job stops until it is continued, and the input has ended where the kernel
// stops nothing.
void waitForTerminalInput()
{
    while (!inputBuffered()) {
        if (!inForeground() && !readFromBackground())
            throw ConsoleInput::EndOfInput {true};
        pollfd ready {STDIN_FILENO, POLLIN, 0};
        const int count = ::poll(&ready, 1, kForegroundCheckMs);
        // Ready, hung up or failed: the read tells which.
        if (count > 0 || (count < 0 && errno != EINTR))
            return;
    }
}

} // namespace

QByteArray ConsoleInput::readLine(int bufferSize, int limit)
{
    std::cout.flush();
    if (::isatty(STDIN_FILENO))
        waitForTerminalInput();
    std::vector<char> buffer(size_t(bufferSize), '\0');
    std::cin.getline(buffer.data(), limit);
    // A read error ends the input as its end does: nothing more will come.
    if (std::cin.bad() || (std::cin.eof() && std::cin.gcount() == 0))
        endOfInput();
    if (std::cin.fail() && !std::cin.eof()) {
        // The line is longer than the limit.
        std::cin.clear();
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return QByteArray(buffer.data());
}

QByteArray ConsoleInput::readHiddenLine(const char *prompt)
{
    HiddenInput hidden;
    std::cout << prompt;
    if (!hidden.active())
        return readLine();
    std::cout.flush();
    return hidden.readLine(prompt, kLineLimit);
}
