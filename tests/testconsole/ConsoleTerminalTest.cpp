// The console on a terminal: the password is typed without echo, and the
// terminal gets its settings back when the program ends, also through a
// signal, and while it is stopped at the password prompt.
#include "platform/posix/SystemCall.h"
#include "tests/testconsole/ConsoleTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kWaitMs = 60000;

// TavixTest as the foreground job of a pseudo-terminal that is its
// controlling terminal. A keeper process leads the terminal's session as a
// shell would: it starts the program in a process group of its own, in the
// foreground, and reports each change of the program's state (stopped,
// continued, ended) as a wait status through a pipe.
class TerminalConsole
{
public:
    ~TerminalConsole()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        if (m_keeper > 0) {
            ::kill(m_keeper, SIGKILL);
            SystemCall::retryOnEintr([&] { return ::waitpid(m_keeper, nullptr, 0); });
        }
        for (int fd : {m_master, m_slave, m_states})
            if (fd >= 0)
                ::close(fd);
    }

    // Runs the program with `workDirectory` as its message server directory
    // and its temporary directory, its application log there, no runtime
    // directory named, and `environment` ("NAME=value") on top.
    bool start(const std::string &workDirectory, std::vector<std::string> environment = {})
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        const std::string terminalPath = ::ptsname(m_master);
        m_slave = ::open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int states[2];
        if (m_slave < 0 || ::pipe2(states, O_CLOEXEC) != 0)
            return false;

        std::string program = QFile::encodeName(ConsoleRun::program()).toStdString();
        std::string host = "127.0.0.1", port = "2080";
        std::string directory = workDirectory;
        char *arguments[] = {program.data(), host.data(), directory.data(), port.data(), nullptr};
        environment.insert(environment.begin(),
                           {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + workDirectory,
                            "TAVIXTEST_LOG=" + logPath(workDirectory)});
        for (char **variable = environ; *variable; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "QT_QPA_PLATFORM" && name != "TMPDIR" && name != "TAVIXTEST_LOG" &&
                name != "XDG_RUNTIME_DIR")
                environment.push_back(entry);
        }
        std::vector<char *> variables;
        for (std::string &entry : environment)
            variables.push_back(entry.data());
        variables.push_back(nullptr);

        m_keeper = ::fork();
        if (m_keeper < 0)
            return false;
        if (m_keeper == 0)
            keep(terminalPath.c_str(), arguments, variables.data(), states[1]);
        ::close(states[1]);
        m_states = states[0];
        return readState(&m_pid) && m_pid > 0;
    }

    static std::string logPath(const std::string &workDirectory)
    {
        return workDirectory + "/TavixTest.log";
    }

    void type(const std::string &text)
    {
        ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }

    // Reads until `text` appears after what earlier waits found; returns what
    // came before it, since the last wait.
    bool waitFor(const std::string &text, std::string *before = nullptr)
    {
        const QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            const size_t found = m_output.find(text, m_searchFrom);
            if (found != std::string::npos) {
                if (before)
                    *before = m_output.substr(m_searchFrom, found - m_searchFrom);
                m_searchFrom = found + text.size();
                return true;
            }
            pollfd readable {m_master, POLLIN, 0};
            if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            m_output.append(buffer, size_t(got));
        }
    }

    // The next change of the program's state, as a wait status; -1 when none
    // came in time.
    int nextState()
    {
        int status = -1;
        return readState(&status) ? status : -1;
    }

    // The wait status once the program has ended.
    int wait()
    {
        for (;;) {
            const int status = nextState();
            if (status == -1 || WIFEXITED(status) || WIFSIGNALED(status)) {
                m_pid = 0;
                return status;
            }
        }
    }

    void signal(int number) { ::kill(m_pid, number); }

    // The terminal's foreground goes to the keeper (as a shell's prompt
    // takes it), or back to the program.
    bool moveToBackground() { return moveTerminalTo(SIGUSR1, false); }
    bool moveToForeground() { return moveTerminalTo(SIGUSR2, true); }

    termios settings() const
    {
        termios current {};
        EXPECT_EQ(::tcgetattr(m_slave, &current), 0);
        return current;
    }
    void setSettings(const termios &wanted)
    {
        EXPECT_EQ(::tcsetattr(m_slave, TCSANOW, &wanted), 0);
    }
    bool echoes() const { return (settings().c_lflag & ECHO) != 0; }

    // The program changes the settings on its own time after a continue.
    bool waitUntilEchoIs(bool on) const
    {
        const QDeadlineTimer deadline(kWaitMs);
        while (echoes() != on) {
            if (deadline.hasExpired())
                return false;
            ::usleep(1000);
        }
        return true;
    }

private:
    bool moveTerminalTo(int request, bool program)
    {
        if (::kill(m_keeper, request) != 0)
            return false;
        const QDeadlineTimer deadline(kWaitMs);
        while ((::tcgetpgrp(m_master) == m_pid) != program) {
            if (deadline.hasExpired())
                return false;
            ::usleep(1000);
        }
        return true;
    }

    // The keeper: only async-signal-safe calls after the fork.
    [[noreturn]] static void keep(const char *terminalPath, char **arguments, char **environment,
                                  int states)
    {
        ::setsid();
        // Opened by the leader of a session without one, it becomes the
        // session's controlling terminal.
        const int terminal = ::open(terminalPath, O_RDWR);
        if (terminal < 0)
            ::_exit(127);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGTTOU);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
            ::tcsetpgrp(terminal, ::getpid());
            for (int number :
                 {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT})
                ::signal(number, SIG_DFL);
            sigemptyset(&blocked);
            ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
            ::dup2(terminal, STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            ::dup2(terminal, STDERR_FILENO);
            ::execve(arguments[0], arguments, environment);
            ::_exit(127);
        }
        if (child < 0)
            ::_exit(1);
        // As a shell's bg and fg: SIGUSR1 takes the terminal from the
        // program, SIGUSR2 gives it back.
        s_terminal = terminal;
        s_child = child;
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        struct sigaction action = {};
        action.sa_handler = moveTerminal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR1, &action, nullptr);
        ::sigaction(SIGUSR2, &action, nullptr);
        if (::write(states, &child, sizeof child) != ssize_t(sizeof child))
            ::_exit(1);
        for (;;) {
            int status = 0;
            const pid_t changed = ::waitpid(child, &status, WUNTRACED | WCONTINUED);
            if (changed < 0 && errno == EINTR)
                continue;
            if (changed < 0 || ::write(states, &status, sizeof status) != ssize_t(sizeof status))
                ::_exit(1);
            if (WIFEXITED(status) || WIFSIGNALED(status))
                ::_exit(0);
        }
    }

    static void moveTerminal(int signalNumber)
    {
        ::tcsetpgrp(s_terminal, signalNumber == SIGUSR1 ? ::getpgrp() : s_child);
    }

    static inline volatile sig_atomic_t s_terminal = -1;
    static inline volatile pid_t s_child = 0;

    template <typename T> bool readState(T *value)
    {
        pollfd readable {m_states, POLLIN, 0};
        if (SystemCall::retryOnEintr([&] { return ::poll(&readable, 1, kWaitMs); }) <= 0)
            return false;
        return SystemCall::retryOnEintr([&] { return ::read(m_states, value, sizeof *value); }) ==
               ssize_t(sizeof *value);
    }

    int m_master = -1;
    int m_slave = -1;
    int m_states = -1;
    pid_t m_keeper = 0;
    pid_t m_pid = 0;
    std::string m_output;
    size_t m_searchFrom = 0;
};

class ConsoleTerminalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        ASSERT_TRUE(m_console.start(QFile::encodeName(m_work.path()).toStdString()));
        ASSERT_TRUE(m_console.echoes());
        m_before = m_console.settings();
        m_console.type("new windows_host\n");
        ASSERT_TRUE(m_console.waitFor("Input user name: "));
        m_console.type("operator\n");
        std::string typed;
        ASSERT_TRUE(m_console.waitFor("Input password: ", &typed));
        EXPECT_NE(typed.find("operator"), std::string::npos) << "the user name is echoed";
    }

    // The password typed, the rest of "new windows_host" and quit.
    void typePasswordAndQuit()
    {
        m_console.type("Secret-Pass\n");
        std::string typed;
        ASSERT_TRUE(m_console.waitFor("Input domain: ", &typed));
        EXPECT_EQ(typed.find("Secret-Pass"), std::string::npos) << "the password was echoed";
        EXPECT_NE(typed.find('\n'), std::string::npos) << "the line end is echoed";
        m_console.type("lab.example\n");
        ASSERT_TRUE(m_console.waitFor("Windows_host object created.", &typed));
        EXPECT_NE(typed.find("lab.example"), std::string::npos) << "the domain is echoed";
        m_console.type("quit\n");
        const int status = m_console.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        expectSettingsAsBefore();
    }

    void expectSettingsAsBefore() const
    {
        const termios now = m_console.settings();
        EXPECT_EQ(now.c_lflag, m_before.c_lflag);
        EXPECT_EQ(now.c_iflag, m_before.c_iflag);
        EXPECT_EQ(now.c_oflag, m_before.c_oflag);
    }

    TerminalConsole m_console;
    termios m_before {};

private:
    QTemporaryDir m_work;
};

TEST_F(ConsoleTerminalTest, PasswordIsNotEchoedButTheRestIs)
{
    EXPECT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    typePasswordAndQuit();
}

// How the program is stopped at the password prompt.
struct StopAtPrompt
{
    const char *name;
    const char *typed; // typed on the terminal, or null to send `stopSignal`
    int stopSignal;
    // A stop that cannot be caught: the shell puts the settings back itself.
    bool shellRestores;
};

class ConsoleTerminalStopTest : public ConsoleTerminalTest,
                                public ::testing::WithParamInterface<StopAtPrompt>
{};

TEST_P(ConsoleTerminalStopTest, StoppedTheTerminalIsAsBeforeAndContinuedTheEchoIsOffAgain)
{
    const StopAtPrompt &stop = GetParam();
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    if (stop.typed)
        m_console.type(stop.typed);
    else
        m_console.signal(stop.stopSignal);
    const int stopped = m_console.nextState();
    ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped) && WSTOPSIG(stopped) == stop.stopSignal)
        << "state " << stopped;
    if (stop.shellRestores)
        m_console.setSettings(m_before);
    else
        expectSettingsAsBefore();

    m_console.signal(SIGCONT);
    const int continued = m_console.nextState();
    ASSERT_TRUE(continued != -1 && WIFCONTINUED(continued)) << "state " << continued;
    ASSERT_TRUE(m_console.waitUntilEchoIs(false)) << "the echo stays on after the continue";
    typePasswordAndQuit();
}

INSTANTIATE_TEST_SUITE_P(ConsoleTerminal, ConsoleTerminalStopTest,
                         ::testing::Values(StopAtPrompt {"SuspendTyped", "\x1a", SIGTSTP, false},
                                           StopAtPrompt {"Tstp", nullptr, SIGTSTP, false},
                                           StopAtPrompt {"Ttin", nullptr, SIGTTIN, false},
                                           StopAtPrompt {"Ttou", nullptr, SIGTTOU, false},
                                           StopAtPrompt {"Stop", nullptr, SIGSTOP, true}),
                         [](const ::testing::TestParamInfo<StopAtPrompt> &info) {
                             return info.param.name;
                         });

// Continued in the background, the program stops again when it would read
// the password, with the terminal left to the shell, until it is continued
// in the foreground.
TEST_F(ConsoleTerminalTest, ContinuedInTheBackgroundItStopsForTheTerminalUntilBroughtBack)
{
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    m_console.signal(SIGTSTP);
    int state = m_console.nextState();
    ASSERT_TRUE(state != -1 && WIFSTOPPED(state) && WSTOPSIG(state) == SIGTSTP)
        << "state " << state;
    ASSERT_TRUE(m_console.moveToBackground());

    m_console.signal(SIGCONT);
    state = m_console.nextState();
    // Stopped again before the keeper looked, the continue goes unreported.
    if (state != -1 && WIFCONTINUED(state))
        state = m_console.nextState();
    ASSERT_TRUE(state != -1 && WIFSTOPPED(state) && WSTOPSIG(state) == SIGTTIN)
        << "state " << state;
    expectSettingsAsBefore();

    ASSERT_TRUE(m_console.moveToForeground());
    m_console.signal(SIGCONT);
    state = m_console.nextState();
    ASSERT_TRUE(state != -1 && WIFCONTINUED(state)) << "state " << state;
    ASSERT_TRUE(m_console.waitUntilEchoIs(false)) << "the echo stays on in the foreground";
    typePasswordAndQuit();
}

// How the program ends at the password prompt.
struct EndAtPrompt
{
    const char *name;
    const char *typed; // typed on the terminal, or null to send `endSignal`
    int endSignal;     // the signal that ends it, or 0 when it ends with exit code 1
};

class ConsoleTerminalEndTest : public ConsoleTerminalTest,
                               public ::testing::WithParamInterface<EndAtPrompt>
{};

TEST_P(ConsoleTerminalEndTest, EndedTheTerminalIsAsBefore)
{
    const EndAtPrompt &end = GetParam();
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    if (end.typed)
        m_console.type(end.typed);
    else
        m_console.signal(end.endSignal);
    const int status = m_console.wait();
    if (end.endSignal != 0) {
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == end.endSignal)
            << "status " << status;
    } else {
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
            << "status " << status;
    }
    expectSettingsAsBefore();
}

INSTANTIATE_TEST_SUITE_P(ConsoleTerminal, ConsoleTerminalEndTest,
                         ::testing::Values(EndAtPrompt {"InterruptTyped", "\x03", SIGINT},
                                           EndAtPrompt {"Interrupt", nullptr, SIGINT},
                                           EndAtPrompt {"Terminate", nullptr, SIGTERM},
                                           EndAtPrompt {"Hangup", nullptr, SIGHUP},
                                           EndAtPrompt {"EndOfInputTyped", "\x04", 0}),
                         [](const ::testing::TestParamInfo<EndAtPrompt> &info) {
                             return info.param.name;
                         });

// What is run besides the console: nothing, or Qt's plugin loader telling
// all it does.
struct StartEnvironment
{
    const char *name;
    std::vector<std::string> environment;
    const char *logged; // in the application log, or null
};

class ConsoleTerminalStartTest : public ::testing::TestWithParam<StartEnvironment>
{};

TEST_P(ConsoleTerminalStartTest, TheTerminalHoldsOnlyTheConsolesDialogue)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const std::string directory = QFile::encodeName(work.path()).toStdString();
    TerminalConsole console;
    ASSERT_TRUE(console.start(directory, GetParam().environment));

    const std::string rule = "\r\n" + std::string(48, '-') + "\r\n";
    std::string shown;
    ASSERT_TRUE(console.waitFor("command: ", &shown));
    EXPECT_EQ(shown, rule);
    console.type("delete host\n");
    ASSERT_TRUE(console.waitFor("command: ", &shown));
    EXPECT_EQ(shown, "delete host\r\nHost object deleted.\r\n" + rule);
    console.type("quit\n");
    const int status = console.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;

    QFile log(QFile::decodeName(QByteArray::fromStdString(TerminalConsole::logPath(directory))));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "no application log";
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("Logging begins at "));
    if (GetParam().logged) {
        EXPECT_TRUE(logged.contains(GetParam().logged)) << logged.toStdString();
    }
    // The runtime directory made for the run was private, and is gone.
    EXPECT_FALSE(logged.contains("QStandardPaths")) << logged.toStdString();
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList {QStringLiteral("TavixTest.log")});
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleTerminal, ConsoleTerminalStartTest,
    ::testing::Values(StartEnvironment {"Plain", {}, nullptr},
                      StartEnvironment {"PluginLoaderTalking", {"QT_DEBUG_PLUGINS=1"}, "Qt debug"}),
    [](const ::testing::TestParamInfo<StartEnvironment> &info) { return info.param.name; });

} // namespace
