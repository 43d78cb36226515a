#include "testconsole/ConsoleInput.h"

#include <csignal>
#include <iostream>
#include <limits>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

// The terminal settings to go back to, also from a signal that ends the
// program while the echo is off.
struct termios g_savedTerminal;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEndingSignalCount = int(sizeof kEndingSignals / sizeof kEndingSignals[0]);

extern "C" void restoreTerminalAndEnd(int signalNumber)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Turns the terminal's echo off for as long as it lives, when standard input
// is a terminal. Signals that would end the program with their default
// action give the terminal its echo back first.
class EchoOff
{
public:
    EchoOff()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        for (int i = 0; i < kEndingSignalCount; ++i) {
            struct sigaction action = {};
            action.sa_handler = restoreTerminalAndEnd;
            sigemptyset(&action.sa_mask);
            ::sigaction(kEndingSignals[i], nullptr, &m_previous[i]);
            m_replaced[i] = m_previous[i].sa_handler == SIG_DFL &&
                            ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
        }
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag = (quiet.c_lflag & ~tcflag_t(ECHO)) | ECHONL;
        m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }

    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        for (int i = 0; i < kEndingSignalCount; ++i)
            if (m_replaced[i])
                ::sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }

    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool m_active = false;
    bool m_replaced[kEndingSignalCount] = {};
    struct sigaction m_previous[kEndingSignalCount] = {};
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
