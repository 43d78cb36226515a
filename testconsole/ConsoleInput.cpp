#include "testconsole/ConsoleInput.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <limits>
#include <vector>

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal settings to go back to, also from a signal that ends or stops
// the program while the echo is off, and the settings without echo.
struct termios g_savedTerminal;
struct termios g_quietTerminal;
// Set while a hidden line is being read; g_echoOff while this program has the
// echo off (only ever in the foreground).
volatile sig_atomic_t g_hiding = 0;
volatile sig_atomic_t g_echoOff = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kEndingSignalCount = int(sizeof kEndingSignals / sizeof kEndingSignals[0]);
constexpr int kStopSignalCount = int(sizeof kStopSignals / sizeof kStopSignals[0]);
constexpr int kHandledSignalCount = kEndingSignalCount + kStopSignalCount + 1;

// A terminal that is nobody's controlling terminal has no foreground.
bool inForeground()
{
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == ::getpgrp();
}

void giveEchoBack()
{
    if (g_echoOff) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_echoOff = 0;
    }
}

// Another job may own the terminal now; its settings are left alone.
void takeEchoAgain()
{
    if (g_hiding && inForeground() && ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quietTerminal) == 0)
        g_echoOff = 1;
}

extern "C" void restoreTerminalAndEnd(int signalNumber)
{
    giveEchoBack();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void installHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    // No handler of these runs inside another; interrupted reads go on.
    sigemptyset(&action.sa_mask);
    for (int stopSignal : kStopSignals)
        sigaddset(&action.sa_mask, stopSignal);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

// A stop at the password prompt hands the terminal back as it was, then
// stops the program the way the signal would have.
extern "C" void restoreTerminalAndStop(int signalNumber)
{
    const int savedErrno = errno;
    giveEchoBack();
    ::signal(signalNumber, SIG_DFL);
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
    ::raise(signalNumber);
    // Continued (or the stop was not carried out).
    if (g_hiding)
        installHandler(signalNumber, restoreTerminalAndStop);
    takeEchoAgain();
    errno = savedErrno;
}

// A shell puts its own settings back when a job stops, also on a stop that
// cannot be caught: the echo goes off again before the line is read on.
extern "C" void takeEchoAgainOnContinue(int)
{
    const int savedErrno = errno;
    takeEchoAgain();
    errno = savedErrno;
}

// Turns the terminal's echo off for as long as it lives, when standard input
// is a terminal. Signals that would end the program with their default
// action give the terminal its echo back first; those that would stop it
// give it back while it is stopped and take it again on continue.
class EchoOff
{
public:
    EchoOff()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        g_quietTerminal = g_savedTerminal;
        g_quietTerminal.c_lflag = (g_quietTerminal.c_lflag & ~tcflag_t(ECHO)) | ECHONL;
        int index = 0;
        for (int signalNumber : kEndingSignals)
            replace(index++, signalNumber, restoreTerminalAndEnd);
        for (int signalNumber : kStopSignals)
            replace(index++, signalNumber, restoreTerminalAndStop);
        replace(index, SIGCONT, takeEchoAgainOnContinue);
        m_active = true;
        g_hiding = 1;
        takeEchoAgain();
    }

    ~EchoOff()
    {
        if (!m_active)
            return;
        g_hiding = 0;
        giveEchoBack();
        for (int i = 0; i < kHandledSignalCount; ++i)
            if (m_replaced[i])
                ::sigaction(m_signals[i], &m_previous[i], nullptr);
    }

    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    // Only signals left to their default action get a handler.
    void replace(int index, int signalNumber, void (*handler)(int))
    {
        m_signals[index] = signalNumber;
        if (::sigaction(signalNumber, nullptr, &m_previous[index]) != 0 ||
            m_previous[index].sa_handler != SIG_DFL)
            return;
        installHandler(signalNumber, handler);
        m_replaced[index] = true;
    }

    bool m_active = false;
    int m_signals[kHandledSignalCount] = {};
    bool m_replaced[kHandledSignalCount] = {};
    struct sigaction m_previous[kHandledSignalCount] = {};
};

} // namespace

QByteArray ConsoleInput::readLine(int bufferSize, int limit)
{
    std::cout.flush();
    std::vector<char> buffer(size_t(bufferSize), '\0');
    std::cin.getline(buffer.data(), limit);
    // A read error ends the input as its end does: nothing more will come.
    if (std::cin.bad() || (std::cin.eof() && std::cin.gcount() == 0))
        throw EndOfInput();
    if (std::cin.fail() && !std::cin.eof()) {
        // The line is longer than the limit.
        std::cin.clear();
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return QByteArray(buffer.data());
}

QByteArray ConsoleInput::readHiddenLine(const char *prompt)
{
    EchoOff echoOff;
    std::cout << prompt;
    return readLine();
}
