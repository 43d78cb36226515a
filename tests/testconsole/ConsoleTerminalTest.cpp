// The console on a terminal: the password is typed without echo, and the
// terminal gets its settings back when the program ends, also through a
// signal, and while it is stopped at the password prompt, also as a job that
// a shell script runs. Whatever way it ends but SIGKILL, nothing of the run
// stays behind.
#include "platform/posix/SystemCall.h"
#include "tests/support/NamedRuntimeDirectories.h"
#include "tests/support/ProcessTable.h"
#include "tests/testconsole/ConsoleTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kWaitMs = 60000;

// A signal that waits for `pid` (for the process, or for any of its threads).
bool signalPending(pid_t pid, int signalNumber)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            pending = pending || (mask >> (signalNumber - 1) & 1) != 0;
        }
    }
    return pending;
}

// The processes of a process group that have not ended.
std::vector<ProcessState> processesOf(pid_t group)
{
    std::vector<ProcessState> found;
    for (const ProcessState &process : runningProcesses())
        if (process.group == group)
            found.push_back(process);
    return found;
}

std::string logPath(const std::string &workDirectory)
{
    return workDirectory + "/TavixTest.log";
}

// The environment of a run of the program: `workDirectory` as its temporary
// directory and the place of its application log, no runtime directory
// named, and `settings` ("NAME=value") on top of the test's own.
std::vector<std::string> runEnvironment(const std::string &workDirectory,
                                        std::vector<std::string> settings)
{
    settings.insert(settings.begin(), {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + workDirectory,
                                       "TAVIXTEST_LOG=" + logPath(workDirectory)});
    std::set<std::string> named {"XDG_RUNTIME_DIR"};
    for (const std::string &setting : settings)
        named.insert(setting.substr(0, setting.find('=')));
    for (char **variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (named.count(entry.substr(0, entry.find('='))) == 0)
            settings.push_back(entry);
    }
    return settings;
}

// The texts as an argument or environment vector for execve; valid while
// they live.
std::vector<char *> execVector(std::vector<std::string> &texts)
{
    std::vector<char *> vector;
    for (std::string &text : texts)
        vector.push_back(text.data());
    vector.push_back(nullptr);
    return vector;
}

// In a forked child, after its terminal is set up: runs the command with
// the terminal as its standard streams and the job control and ending
// signals at their defaults, as a shell starts a job. Only async-signal-safe
// calls.
[[noreturn]] void execOnTerminal(int terminal, char **arguments, char **environment)
{
    for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT})
        ::signal(number, SIG_DFL);
    // An end by SIGQUIT leaves no core file behind.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    sigset_t blocked;
    sigemptyset(&blocked);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    ::execve(arguments[0], arguments, environment);
    ::_exit(127);
}

bool waitUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        ::usleep(1000);
    }
    return true;
}

// A pseudo-terminal as the test sees it: what is typed goes in at its master
// side, and what is shown is read there; its settings are read at the
// terminal's own side, which the test keeps open.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal()
    {
        for (int fd : {m_master, m_slave})
            if (fd >= 0)
                ::close(fd);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool open()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        m_path = ::ptsname(m_master);
        m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return m_slave >= 0;
    }

    const std::string &path() const { return m_path; }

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

    // What the terminal's programs have written since the last wait: a mark
    // that the test writes on the screen itself shows after it.
    bool shownSoFar(std::string *shown)
    {
        static const std::string kMark = "[mark of the test]";
        return ::write(m_slave, kMark.data(), kMark.size()) == ssize_t(kMark.size()) &&
               waitFor(kMark, shown);
    }

    // The process group the terminal's reads belong to.
    pid_t foreground() const { return ::tcgetpgrp(m_master); }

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
        return waitUntil([&] { return echoes() == on; });
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::string m_output;
    size_t m_searchFrom = 0;
};

// TavixTest as the foreground job of a pseudo-terminal that is its
// controlling terminal. A keeper process leads the terminal's session as a
// shell would: it starts the job in a process group of its own, in the
// foreground, and reports each change of the job's state (stopped,
// continued, ended) as a wait status through a pipe. The job is the program,
// or a parent that runs it without exec, as a shell script does.
class TerminalConsole : public PseudoTerminal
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
        if (m_states >= 0)
            ::close(m_states);
    }

    // Runs the program with `workDirectory` as its message server directory
    // and its temporary directory, its application log there, no runtime
    // directory named, and `environment` ("NAME=value") on top; `parent`, when
    // given, is the command that runs it, with the program and its arguments
    // after it.
    bool start(const std::string &workDirectory, std::vector<std::string> environment = {},
               std::vector<std::string> parent = {})
    {
        int states[2];
        if (!open() || ::pipe2(states, O_CLOEXEC) != 0)
            return false;

        parent.insert(parent.end(), {QFile::encodeName(ConsoleRun::program()).toStdString(),
                                     "127.0.0.1", workDirectory, "2080"});
        std::vector<char *> arguments = execVector(parent);
        environment = runEnvironment(workDirectory, std::move(environment));
        std::vector<char *> variables = execVector(environment);

        m_keeper = ::fork();
        if (m_keeper < 0)
            return false;
        if (m_keeper == 0)
            keep(path().c_str(), arguments.data(), variables.data(), states[1]);
        ::close(states[1]);
        m_states = states[0];
        if (!readState(&m_pid) || m_pid <= 0)
            return false;
        m_group = m_pid;
        return true;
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

    // The job's processes, once the program runs in it, its parent's too.
    std::vector<ProcessState> job() const { return processesOf(m_group); }
    // As a shell continues its job: the whole process group.
    void continueJob() { ::killpg(m_group, SIGCONT); }
    // Every process of the job stopped, at least `count` of them.
    bool waitUntilJobStopped(size_t count) const
    {
        return waitUntil([&] {
            const std::vector<ProcessState> processes = job();
            return processes.size() >= count &&
                   std::all_of(processes.begin(), processes.end(),
                               [](const ProcessState &p) { return p.state == 'T'; });
        });
    }
    bool waitUntilJobGone() const
    {
        return waitUntil([&] { return job().empty(); });
    }
    // The process that leads the job: the parent, when there is one.
    pid_t jobLeader() const { return m_group; }
    // The program itself, when a parent runs it.
    pid_t programInJob() const
    {
        for (const ProcessState &process : job())
            if (process.pid != m_group)
                return process.pid;
        return 0;
    }
    bool waitUntilStopped(pid_t pid) const
    {
        return waitUntil([&] { return processState(pid).state == 'T'; });
    }

    // The terminal's foreground goes to the keeper (as a shell's prompt
    // takes it), or back to the program.
    bool moveToBackground() { return moveTerminalTo(SIGUSR1, false); }
    bool moveToForeground() { return moveTerminalTo(SIGUSR2, true); }

private:
    bool moveTerminalTo(int request, bool program)
    {
        if (::kill(m_keeper, request) != 0)
            return false;
        const QDeadlineTimer deadline(kWaitMs);
        while ((foreground() == m_pid) != program) {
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
            execOnTerminal(terminal, arguments, environment);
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

    int m_states = -1;
    pid_t m_keeper = 0;
    pid_t m_pid = 0;
    pid_t m_group = 0;
};

// A program that leads the session of a pseudo-terminal of its own: an
// interactive shell as a person runs one, which runs each job typed at it in
// the foreground, or the console itself, as started straight on a container's
// terminal. Its parent, the reaper, takes in the processes whose own parent
// is gone, so that the test learns how they end: the reaper reports the
// process id and wait status of each process it waited for through a pipe,
// and ends once nothing is left to wait for.
class TerminalSession : public PseudoTerminal
{
public:
    ~TerminalSession()
    {
        // Only what has not been reported ended keeps its process id.
        while (readReport(0)) {}
        for (pid_t pid : m_watched)
            if (m_ended.count(pid) == 0)
                ::kill(pid, SIGKILL);
        if (m_leader > 0 && m_ended.count(m_leader) == 0)
            ::kill(m_leader, SIGKILL);
        if (m_reaper > 0) {
            // The reaper ends once it has waited for all of them.
            while (readReport(kWaitMs)) {}
            ::kill(m_reaper, SIGKILL);
            SystemCall::retryOnEintr([&] { return ::waitpid(m_reaper, nullptr, 0); });
        }
        if (m_reports >= 0)
            ::close(m_reports);
    }

    // Runs `command` with the environment `environment` ("NAME=value").
    bool start(std::vector<std::string> command, std::vector<std::string> environment)
    {
        int reports[2];
        if (!open() || ::pipe2(reports, O_CLOEXEC) != 0)
            return false;
        std::vector<char *> arguments = execVector(command);
        std::vector<char *> variables = execVector(environment);

        m_reaper = ::fork();
        if (m_reaper < 0)
            return false;
        if (m_reaper == 0)
            reap(path().c_str(), arguments.data(), variables.data(), reports[1]);
        ::close(reports[1]);
        m_reports = reports[0];
        pollfd readable {m_reports, POLLIN, 0};
        return SystemCall::retryOnEintr([&] { return ::poll(&readable, 1, kWaitMs); }) > 0 &&
               SystemCall::retryOnEintr([&] {
                   return ::read(m_reports, &m_leader, sizeof m_leader);
               }) == ssize_t(sizeof m_leader) &&
               m_leader > 0;
    }

    pid_t leader() const { return m_leader; }

    // Killed at the end of the test, if it still runs then.
    void watch(pid_t pid) { m_watched.push_back(pid); }

    // The wait status of `pid`, a process the reaper waits for, once it has
    // ended; -1 when it did not end within `timeoutMs`.
    int waitForEnd(pid_t pid, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (m_ended.count(pid) == 0) {
            if (!readReport(int(deadline.remainingTime())))
                return -1;
        }
        return m_ended.at(pid);
    }

private:
    bool readReport(int timeoutMs)
    {
        pollfd readable {m_reports, POLLIN, 0};
        if (SystemCall::retryOnEintr([&] { return ::poll(&readable, 1, timeoutMs); }) <= 0)
            return false;
        int report[2] = {};
        if (SystemCall::retryOnEintr([&] { return ::read(m_reports, report, sizeof report); }) !=
            ssize_t(sizeof report))
            return false;
        m_ended[pid_t(report[0])] = report[1];
        return true;
    }

    // The reaper: only async-signal-safe calls after the fork.
    [[noreturn]] static void reap(const char *terminalPath, char **arguments, char **environment,
                                  int reports)
    {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            ::_exit(1);
        const pid_t leader = ::fork();
        if (leader == 0) {
            ::setsid();
            // Opened by the leader of a session without one, it becomes the
            // session's controlling terminal.
            const int terminal = ::open(terminalPath, O_RDWR);
            if (terminal < 0)
                ::_exit(127);
            execOnTerminal(terminal, arguments, environment);
        }
        if (leader < 0 || ::write(reports, &leader, sizeof leader) != ssize_t(sizeof leader))
            ::_exit(1);
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(-1, &status, 0);
            if (ended < 0 && errno == EINTR)
                continue;
            if (ended < 0)
                ::_exit(0);
            const int report[2] = {int(ended), status};
            if (::write(reports, report, sizeof report) != ssize_t(sizeof report))
                ::_exit(1);
        }
    }

    pid_t m_reaper = 0;
    pid_t m_leader = 0;
    int m_reports = -1;
    std::map<pid_t, int> m_ended;
    std::vector<pid_t> m_watched;
};

constexpr char kRuntimePrefix[] = "TavixTest-runtime-";
constexpr char kLogName[] = "TavixTest.log";

std::set<std::string> runtimeDirectoriesIn(const std::string &directory)
{
    return entriesStartingWith(directory, kRuntimePrefix);
}

std::string logOf(const std::string &directory)
{
    std::ifstream log(logPath(directory));
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

// A work directory for runs of the program: their message server directory,
// temporary directory and the place of their application log.
class TerminalWorkTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_work.isValid()); }

    std::string workDirectory() const { return QFile::encodeName(m_work.path()).toStdString(); }

private:
    QTemporaryDir m_work;
};

class ConsoleTerminalTest : public TerminalWorkTest
{
protected:
    void SetUp() override
    {
        TerminalWorkTest::SetUp();
        ASSERT_TRUE(m_console.start(workDirectory(), {}, parentCommand()));
        ASSERT_TRUE(m_console.echoes());
        m_before = m_console.settings();
        m_console.type("new windows_host\n");
        ASSERT_TRUE(m_console.waitFor("Input user name: "));
        m_console.type("operator\n");
        std::string typed;
        ASSERT_TRUE(m_console.waitFor("Input password: ", &typed));
        EXPECT_NE(typed.find("operator"), std::string::npos) << "the user name is echoed";
    }

    // The command that runs the program, or none.
    virtual std::vector<std::string> parentCommand() const { return {}; }

    // The password typed, the rest of "new windows_host" and quit.
    void typePasswordAndQuit()
    {
        m_console.type("Secret-Pass\n");
        std::string typed;
        ASSERT_TRUE(m_console.waitFor("Input domain: ", &typed));
        EXPECT_EQ(typed.find("Secret-Pass"), std::string::npos) << "the password was echoed";
        EXPECT_NE(typed.find('\n'), std::string::npos) << "the line end is echoed";
        EXPECT_EQ(typed, "\r\n") << "more than the line end was shown";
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

    // The prompt's line was ended: the next thing on the terminal is a line end.
    void expectLineEnded()
    {
        std::string shown;
        ASSERT_TRUE(m_console.waitFor("\r\n", &shown)) << "the prompt's line is not ended";
        EXPECT_EQ(shown, "") << "before the line end";
    }

    void expectNothingLeftBehind() const
    {
        EXPECT_EQ(entriesOf(workDirectory()), std::set<std::string> {kLogName});
    }

    // The password prompt shows again, and nothing else since the last wait.
    void expectPromptAgain()
    {
        std::string shown;
        ASSERT_TRUE(m_console.waitFor("Input password: ", &shown))
            << "the prompt is not shown again";
        EXPECT_EQ(shown, "");
    }

    // Nothing has been shown since the last wait.
    void expectNothingShown()
    {
        std::string shown;
        ASSERT_TRUE(m_console.shownSoFar(&shown));
        EXPECT_EQ(shown, "");
    }

    TerminalConsole m_console;
    termios m_before {};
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
    // Ctrl-Z stops the whole job, which a shell tells about on the screen;
    // a signal may have been sent to the program alone.
    if (stop.typed)
        expectPromptAgain();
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
    expectNothingShown();

    ASSERT_TRUE(m_console.moveToForeground());
    m_console.signal(SIGCONT);
    state = m_console.nextState();
    ASSERT_TRUE(state != -1 && WIFCONTINUED(state)) << "state " << state;
    ASSERT_TRUE(m_console.waitUntilEchoIs(false)) << "the echo stays on in the foreground";
    expectPromptAgain();
    typePasswordAndQuit();
}

// The console run by a shell that waits for it, as a script runs it: the
// shell's job is the whole process group, which the test handles as an
// interactive shell does.
class ConsoleTerminalJobTest : public ConsoleTerminalTest,
                               public ::testing::WithParamInterface<const char *>
{
protected:
    std::vector<std::string> parentCommand() const override
    {
        return {"/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
    }

    // The job's next stop, by `signalNumber`, as the shell sees it through
    // its child; a continue before it may go unreported.
    void expectJobStopped(int signalNumber)
    {
        int state = m_console.nextState();
        if (state != -1 && WIFCONTINUED(state))
            state = m_console.nextState();
        ASSERT_TRUE(state != -1 && WIFSTOPPED(state) && WSTOPSIG(state) == signalNumber)
            << "the job is not stopped; state " << state;
        EXPECT_TRUE(m_console.waitUntilJobStopped(2)) << "not every process of the job stopped";
    }

    // Back at the password prompt: the password typed, or Ctrl-C.
    void finish()
    {
        if (std::string(GetParam()) == "TypePassword") {
            typePasswordAndQuit();
        } else {
            m_console.type("\x03");
            // The shell ends by SIGINT once the program it waits for ended by it.
            const int status = m_console.wait();
            EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
                << "status " << status;
            expectSettingsAsBefore();
            expectLineEnded();
        }
        EXPECT_TRUE(m_console.waitUntilJobGone());
        expectNothingLeftBehind();
    }
};

// Ctrl-Z, bg, fg at the password prompt: the job stops as a whole each time,
// so that the shell's fg continues it, and then the password is read without
// echo, or Ctrl-C ends it.
TEST_P(ConsoleTerminalJobTest, SuspendedContinuedInTheBackgroundAndBroughtBackTheJobGoesOn)
{
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    m_console.type("\x1a");
    expectJobStopped(SIGTSTP);
    expectSettingsAsBefore();

    // bg
    ASSERT_TRUE(m_console.moveToBackground());
    m_console.continueJob();
    expectJobStopped(SIGTTIN);
    expectSettingsAsBefore();
    expectNothingShown();

    // fg
    ASSERT_TRUE(m_console.moveToForeground());
    m_console.continueJob();
    const int continued = m_console.nextState();
    ASSERT_TRUE(continued != -1 && WIFCONTINUED(continued)) << "state " << continued;
    ASSERT_TRUE(m_console.waitUntilEchoIs(false)) << "the echo stays on in the foreground";
    expectPromptAgain();
    finish();
}

// Ctrl-Z and fg at the password prompt: the shell's lines about the job have
// taken the prompt's place on the screen, so it shows again.
TEST_P(ConsoleTerminalJobTest, SuspendedAndBroughtBackItShowsThePromptAgain)
{
    m_console.type("\x1a");
    expectJobStopped(SIGTSTP);
    expectNothingShown();

    // fg: the shell has had the terminal meanwhile.
    ASSERT_TRUE(m_console.moveToBackground());
    ASSERT_TRUE(m_console.moveToForeground());
    m_console.continueJob();
    expectPromptAgain();
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    finish();
}

// A stop sent to the program only (not typed at the terminal, which stops
// the whole job) stops the program only, and once.
TEST_P(ConsoleTerminalJobTest, AStopSentToTheProgramAloneStopsOnlyIt)
{
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    const pid_t program = m_console.programInJob();
    ASSERT_GT(program, 0);
    ::kill(program, SIGTSTP);
    ASSERT_TRUE(m_console.waitUntilStopped(program));
    expectSettingsAsBefore();
    // Whatever the program sent the job before it stopped has arrived.
    EXPECT_NE(processState(m_console.jobLeader()).state, 'T') << "the shell was stopped";
    EXPECT_FALSE(signalPending(m_console.jobLeader(), SIGTSTP)) << "a stop waits for the shell";

    ::kill(program, SIGCONT);
    ASSERT_TRUE(m_console.waitUntilEchoIs(false)) << "the echo stays on after the continue";
    finish();
}

INSTANTIATE_TEST_SUITE_P(ConsoleTerminal, ConsoleTerminalJobTest,
                         ::testing::Values("TypePassword", "InterruptTyped"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// An interactive shell that runs the console through a wrapper that does
// not exec it, as run-main does.
struct ShellOfAPerson
{
    const char *name;
    std::vector<std::string> command;
};

void PrintTo(const ShellOfAPerson &shell, std::ostream *os)
{
    *os << shell.name;
}

// The shell's prompt, and as little else of the shell's own as it can do with.
constexpr char kShellPrompt[] = "shell-prompt> ";
const std::vector<std::string> kShellSettings = {std::string("PS1=") + kShellPrompt,
                                                 "HISTFILE=", "ENV=", "BASH_ENV=", "TERM=dumb"};

// A few seconds, with room for a loaded machine.
constexpr int kOrphanEndMs = 20000;

// Where the console waits: the prompts it passes on its way, each with the
// line typed at it.
struct WaitingAt
{
    const char *name;
    std::vector<std::pair<const char *, const char *>> passed;
    const char *prompt;
    bool hidden; // the password: typed without echo
};

void PrintTo(const WaitingAt &waiting, std::ostream *os)
{
    *os << waiting.name;
}

const WaitingAt kWaitingAt[] = {
    {"Command", {}, "command: ", false},
    {"UserName", {{"command: ", "new windows_host"}}, "Input user name: ", false},
    {"Password",
     {{"command: ", "new windows_host"}, {"Input user name: ", "operator"}},
     "Input password: ",
     true},
};

class ConsoleTerminalOrphanTest
    : public TerminalWorkTest,
      public ::testing::WithParamInterface<std::tuple<ShellOfAPerson, WaitingAt>>
{};

// The wrapper is killed while the console waits at a prompt: the shell takes
// the terminal back, and the console's process group, orphaned, can no longer
// be stopped for a read from the background, nor continued. That is the end
// of its input: it ends, nothing of it stays behind, and the terminal is the
// shell's as before, its settings and its screen.
TEST_P(ConsoleTerminalOrphanTest, WrapperKilledTheConsoleEnds)
{
    const ShellOfAPerson &person = std::get<0>(GetParam());
    const WaitingAt &waiting = std::get<1>(GetParam());
    const std::string directory = workDirectory();
    TerminalSession shell;
    ASSERT_TRUE(shell.start(person.command, runEnvironment(directory, kShellSettings)));
    ASSERT_TRUE(shell.waitFor(kShellPrompt)) << "the shell shows no prompt";
    const termios atPrompt = shell.settings();

    const std::string program = QFile::encodeName(ConsoleRun::program()).toStdString();
    ASSERT_EQ((program + directory).find('\''), std::string::npos);
    shell.type("bash -c '\"$@\"; exit $?' bash '" + program + "' 127.0.0.1 '" + directory +
               "' 2080\n");
    for (const auto &[prompt, line] : waiting.passed) {
        ASSERT_TRUE(shell.waitFor(prompt));
        shell.type(std::string(line) + "\n");
    }
    ASSERT_TRUE(shell.waitFor(waiting.prompt));
    ASSERT_EQ(shell.echoes(), !waiting.hidden);

    // The wrapper leads the job's process group; the console is its other
    // process.
    const pid_t wrapper = shell.foreground();
    ASSERT_GT(wrapper, 0);
    ASSERT_NE(wrapper, shell.leader());
    pid_t console = 0;
    for (const ProcessState &process : processesOf(wrapper))
        if (process.pid != wrapper)
            console = process.pid;
    ASSERT_GT(console, 0) << "no console in the job";
    shell.watch(console);
    ASSERT_EQ(::kill(wrapper, SIGKILL), 0);

    const int status = shell.waitForEnd(console, kOrphanEndMs);
    ASSERT_NE(status, -1) << "the console has not ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(entriesOf(directory), std::set<std::string> {kLogName});

    // Once the shell shows its prompt again, nothing of the console's follows.
    ASSERT_TRUE(shell.waitFor(kShellPrompt)) << "the shell shows no prompt";
    std::string shown;
    ASSERT_TRUE(shell.shownSoFar(&shown));
    EXPECT_EQ(shown, "");
    const termios now = shell.settings();
    EXPECT_EQ(now.c_lflag, atPrompt.c_lflag);
    EXPECT_EQ(now.c_iflag, atPrompt.c_iflag);
    EXPECT_EQ(now.c_oflag, atPrompt.c_oflag);
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleTerminal, ConsoleTerminalOrphanTest,
    ::testing::Combine(
        ::testing::Values(ShellOfAPerson {"Bash", {"/bin/bash", "--norc", "--noprofile", "-i"}},
                          ShellOfAPerson {"Sh", {"/bin/sh", "-i"}}),
        ::testing::ValuesIn(kWaitingAt)),
    [](const ::testing::TestParamInfo<std::tuple<ShellOfAPerson, WaitingAt>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A moment for the console to serve a key typed at it: long enough for what
// it shows then to be there, never needed for it to do right.
constexpr int kServeMs = 500;

// The console leads its terminal's session, as when started straight on a
// container's terminal: nobody does job control, and its process group is
// orphaned. Ctrl-Z at the password prompt stops nothing, so nothing takes the
// prompt's place on the screen: it is not shown again, and the password is
// read without echo.
using ConsoleTerminalSessionLeaderTest = TerminalWorkTest;

TEST_F(ConsoleTerminalSessionLeaderTest, SuspendTypedStopsNothingAndThePromptIsNotShownAgain)
{
    const std::string directory = workDirectory();
    TerminalSession console;
    ASSERT_TRUE(console.start(
        {QFile::encodeName(ConsoleRun::program()).toStdString(), "127.0.0.1", directory, "2080"},
        runEnvironment(directory, {})));
    ASSERT_TRUE(console.waitFor("command: "));
    console.type("new windows_host\n");
    ASSERT_TRUE(console.waitFor("Input user name: "));
    console.type("operator\n");
    ASSERT_TRUE(console.waitFor("Input password: "));
    ASSERT_FALSE(console.echoes()) << "the echo is off while the password is typed";

    console.type("\x1a");
    ::usleep(kServeMs * 1000);
    std::string shown;
    ASSERT_TRUE(console.shownSoFar(&shown));
    EXPECT_EQ(shown, "") << "shown after Ctrl-Z";
    ASSERT_TRUE(console.waitUntilEchoIs(false)) << "the echo stays on after Ctrl-Z";

    console.type("Secret-Pass\n");
    ASSERT_TRUE(console.waitFor("Input domain: ", &shown)) << "the login does not go on";
    EXPECT_EQ(shown, "\r\n") << "more than the line end was shown";
    console.type("lab.example\n");
    ASSERT_TRUE(console.waitFor("Windows_host object created."));
    console.type("quit\n");
    const int status = console.waitForEnd(console.leader(), kWaitMs);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << "status " << status;
    EXPECT_EQ(entriesOf(directory), std::set<std::string> {kLogName});
}

// How the program ends.
struct EndOfRun
{
    const char *name;
    const char *typed; // typed on the terminal, or null to send `endSignal`
    int endSignal;     // the signal that ends it, or 0 when it ends with exit code 1
};

void PrintTo(const EndOfRun &end, std::ostream *os)
{
    *os << end.name;
}

const EndOfRun kEndsBySignal[] = {
    {"InterruptTyped", "\x03", SIGINT}, {"Interrupt", nullptr, SIGINT},
    {"QuitTyped", "\x1c", SIGQUIT},     {"Quit", nullptr, SIGQUIT},
    {"Terminate", nullptr, SIGTERM},    {"Hangup", nullptr, SIGHUP},
};

std::string nameOf(const ::testing::TestParamInfo<EndOfRun> &info)
{
    return info.param.name;
}

void endRun(TerminalConsole &console, const EndOfRun &end)
{
    if (end.typed)
        console.type(end.typed);
    else
        console.signal(end.endSignal);
    const int status = console.wait();
    if (end.endSignal != 0) {
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == end.endSignal)
            << "status " << status;
    } else {
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
            << "status " << status;
    }
}

class ConsoleTerminalEndTest : public ConsoleTerminalTest,
                               public ::testing::WithParamInterface<EndOfRun>
{};

TEST_P(ConsoleTerminalEndTest, EndedTheTerminalIsAsBeforeAndNothingIsLeftBehind)
{
    ASSERT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    endRun(m_console, GetParam());
    expectSettingsAsBefore();
    expectLineEnded();
    expectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(ConsoleTerminal, ConsoleTerminalEndTest, ::testing::ValuesIn([] {
                             std::vector<EndOfRun> ends(std::begin(kEndsBySignal),
                                                        std::end(kEndsBySignal));
                             ends.push_back({"EndOfInputTyped", "\x04", 0});
                             return ends;
                         }()),
                         nameOf);

class ConsoleTerminalCommandEndTest : public TerminalWorkTest,
                                      public ::testing::WithParamInterface<EndOfRun>
{};

// At the command prompt, where a run is most often left.
TEST_P(ConsoleTerminalCommandEndTest, EndedBySignalNothingIsLeftBehind)
{
    const std::string directory = workDirectory();
    TerminalConsole console;
    ASSERT_TRUE(console.start(directory));
    ASSERT_TRUE(console.waitFor("command: "));
    EXPECT_EQ(runtimeDirectoriesIn(directory).size(), 1u) << "no runtime directory made";
    endRun(console, GetParam());
    EXPECT_EQ(entriesOf(directory), std::set<std::string> {kLogName});
}

INSTANTIATE_TEST_SUITE_P(ConsoleTerminal, ConsoleTerminalCommandEndTest,
                         ::testing::ValuesIn(kEndsBySignal), nameOf);

// What is run besides the console: nothing, or Qt's plugin loader telling
// all it does.
struct StartEnvironment
{
    const char *name;
    std::vector<std::string> environment;
    const char *logged; // in the application log, or null
};

class ConsoleTerminalStartTest : public TerminalWorkTest,
                                 public ::testing::WithParamInterface<StartEnvironment>
{};

TEST_P(ConsoleTerminalStartTest, TheTerminalHoldsOnlyTheConsolesDialogue)
{
    const std::string directory = workDirectory();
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

    const std::string logged = logOf(directory);
    EXPECT_NE(logged.find("Logging begins at "), std::string::npos) << "no application log";
    if (GetParam().logged) {
        EXPECT_NE(logged.find(GetParam().logged), std::string::npos) << logged;
    }
    // The runtime directory made for the run was private, and is gone.
    EXPECT_EQ(logged.find("QStandardPaths"), std::string::npos) << logged;
    EXPECT_EQ(entriesOf(directory), std::set<std::string> {kLogName});
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleTerminal, ConsoleTerminalStartTest,
    ::testing::Values(StartEnvironment {"Plain", {}, nullptr},
                      StartEnvironment {"PluginLoaderTalking", {"QT_DEBUG_PLUGINS=1"}, "Qt debug"}),
    [](const ::testing::TestParamInfo<StartEnvironment> &info) { return info.param.name; });

class ConsoleTerminalRuntimeDirectoryTest
    : public TerminalWorkTest,
      public ::testing::WithParamInterface<NamedRuntimeDirectory>
{};

// A runtime directory that Qt cannot use as it is counts as none: the
// console makes its private one, and neither Qt nor the console leave
// anything behind or change what is named.
TEST_P(ConsoleTerminalRuntimeDirectoryTest, OnlyAUsableOneIsUsedAndNothingIsLeftBehind)
{
    const NamedRuntimeDirectory &named = GetParam();
    if (named.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a directory of another user's";
    const std::string directory = workDirectory();
    const std::string runtime = named.prepare(directory);
    const std::set<std::string> prepared = entriesOf(directory);

    TerminalConsole console;
    ASSERT_TRUE(console.start(directory, {"XDG_RUNTIME_DIR=" + runtime}));
    ASSERT_TRUE(console.waitFor("command: "));
    EXPECT_EQ(runtimeDirectoriesIn(directory).size(), named.usable ? 0u : 1u);
    console.type("quit\n");
    const int status = console.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;

    std::set<std::string> expected = prepared;
    expected.insert(kLogName);
    EXPECT_EQ(entriesOf(directory), expected);
    const std::string logged = logOf(directory);
    EXPECT_EQ(logged.find("QStandardPaths"), std::string::npos) << logged;
    // Qt cannot remove what it cannot name.
    ::rmdir(runtime.c_str());
}

INSTANTIATE_TEST_SUITE_P(ConsoleTerminal, ConsoleTerminalRuntimeDirectoryTest,
                         ::testing::ValuesIn(namedRuntimeDirectories()),
                         [](const ::testing::TestParamInfo<NamedRuntimeDirectory> &info) {
                             return info.param.name;
                         });

// A runtime directory that a killed run left is removed by the next start;
// one that a running console uses is not, nor anything of that name that is
// no directory of this user's.
using ConsoleTerminalLeftoverTest = TerminalWorkTest;

TEST_F(ConsoleTerminalLeftoverTest, ALaterStartRemovesWhatAKilledRunLeftAndNothingInUse)
{
    const std::string directory = workDirectory();

    TerminalConsole killed;
    ASSERT_TRUE(killed.start(directory));
    ASSERT_TRUE(killed.waitFor("command: "));
    const std::set<std::string> leftover = runtimeDirectoriesIn(directory);
    ASSERT_EQ(leftover.size(), 1u);
    killed.signal(SIGKILL);
    const int status = killed.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_EQ(runtimeDirectoriesIn(directory), leftover);

    const std::string prefix = directory + "/" + kRuntimePrefix;
    madeDirectory(directory + "/kept", 0700);
    madeFile(directory + "/kept/inside");
    ASSERT_EQ(::symlink("kept", (prefix + "Link00").c_str()), 0);
    madeFile(prefix + "File00");
    if (::geteuid() == 0) {
        madeDirectory(prefix + "Other0", 0700);
        ASSERT_EQ(::chown((prefix + "Other0").c_str(), 65534, 65534), 0);
    }
    std::set<std::string> notLeftovers = runtimeDirectoriesIn(directory);
    notLeftovers.erase(*leftover.begin());

    TerminalConsole running;
    ASSERT_TRUE(running.start(directory));
    ASSERT_TRUE(running.waitFor("command: "));
    std::set<std::string> inUse = runtimeDirectoriesIn(directory);
    EXPECT_EQ(inUse.count(*leftover.begin()), 0u) << "the killed run's directory is still there";
    for (const std::string &name : notLeftovers)
        EXPECT_EQ(inUse.erase(name), 1u) << name << " was removed";
    ASSERT_EQ(inUse.size(), 1u);

    TerminalConsole next;
    ASSERT_TRUE(next.start(directory));
    ASSERT_TRUE(next.waitFor("command: "));
    std::set<std::string> both = runtimeDirectoriesIn(directory);
    EXPECT_EQ(both.count(*inUse.begin()), 1u) << "the running console's directory was removed";
    EXPECT_EQ(both.size(), notLeftovers.size() + 2);

    for (TerminalConsole *console : {&running, &next}) {
        console->type("quit\n");
        const int ended = console->wait();
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << "status " << ended;
    }
    EXPECT_EQ(runtimeDirectoriesIn(directory), notLeftovers);
    EXPECT_EQ(entriesOf(directory + "/kept"), std::set<std::string> {"inside"});
}

} // namespace
