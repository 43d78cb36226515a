// The console on a terminal: the password is typed without echo, and the
// terminal gets its echo back, also when a signal ends the program.
#include "platform/posix/SystemCall.h"
#include "tests/testconsole/ConsoleTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

// TavixTest with a pseudo-terminal as its standard input and output.
class TerminalConsole
{
public:
    ~TerminalConsole()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_master, m_slave})
            if (fd >= 0)
                ::close(fd);
    }

    bool start(const std::string &workDirectory)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_slave, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, m_slave, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The program's own handling, whatever this process ignores.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        std::string program = QFile::encodeName(ConsoleRun::program()).toStdString();
        std::string host = "127.0.0.1", port = "2080";
        std::string directory = workDirectory;
        char *arguments[] = {program.data(), host.data(), directory.data(), port.data(), nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int spawned =
            ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        return spawned == 0;
    }

    void type(const std::string &text)
    {
        ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }

    // Reads until `text` appears after what earlier waits found; returns what
    // came before it, since the last wait.
    bool waitFor(const std::string &text, std::string *before = nullptr)
    {
        const QDeadlineTimer deadline(60000);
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

    // The wait status once the program has ended.
    int wait()
    {
        int status = 0;
        const pid_t ended = SystemCall::retryOnEintr([&] { return ::waitpid(m_pid, &status, 0); });
        m_pid = 0;
        return ended > 0 ? status : -1;
    }

    void signal(int number) { ::kill(m_pid, number); }

    bool echoes() const
    {
        termios settings {};
        return ::tcgetattr(m_slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

private:
    int m_master = -1;
    int m_slave = -1;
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
        m_console.type("new windows_host\n");
        ASSERT_TRUE(m_console.waitFor("Input user name: "));
        m_console.type("operator\n");
        std::string typed;
        ASSERT_TRUE(m_console.waitFor("Input password: ", &typed));
        EXPECT_NE(typed.find("operator"), std::string::npos) << "the user name is echoed";
    }

    TerminalConsole m_console;

private:
    QTemporaryDir m_work;
};

TEST_F(ConsoleTerminalTest, PasswordIsNotEchoedButTheRestIs)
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
    EXPECT_TRUE(m_console.echoes());
}

TEST_F(ConsoleTerminalTest, InterruptAtThePasswordPromptGivesTheEchoBack)
{
    EXPECT_FALSE(m_console.echoes()) << "the echo is off while the password is typed";
    m_console.signal(SIGINT);
    const int status = m_console.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_TRUE(m_console.echoes());
}

} // namespace
