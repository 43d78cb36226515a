#include "testing/support/PeerProcess.h"

#include "platform/posix/SystemCall.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &arguments, QString *error,
                        int timeoutMs)
{
    // Standard input is a socket, so that writing to a program that has gone
    // fails instead of raising SIGPIPE in the test.
    int input[2];
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        *error = QStringLiteral("socketpair failed");
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        *error = QStringLiteral("pipe failed");
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

    std::vector<std::string> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit().toStdString());
    const std::error_code spawned =
        SystemCall::spawn(QFile::encodeName(program).toStdString(), bytes, &actions, m_pid);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(output[1]);
    m_input = input[0];
    m_output = output[0];
    if (spawned) {
        m_pid = 0;
        *error = program + QStringLiteral(": cannot start (") +
                 QString::fromStdString(spawned.message()) + QStringLiteral(")");
        return false;
    }

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QString line = readLine(int(deadline.remainingTime()));
        if (line == QLatin1String("ready"))
            return true;
        if (line.isNull()) {
            *error = program + QStringLiteral(" did not get ready");
            return false;
        }
        const int space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            m_values.insert(line.left(space), line.mid(space + 1));
    }
}

QString PeerProcess::readLine(int timeoutMs)
{
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    for (;;) {
        const int lineEnd = m_pending.indexOf('\n');
        if (lineEnd >= 0) {
            const QByteArray line = m_pending.left(lineEnd);
            m_pending.remove(0, lineEnd + 1);
            return QString::fromLocal8Bit(line);
        }
        if (m_output < 0 || deadline.hasExpired())
            return QString();
        pollfd ready = {m_output, POLLIN, 0};
        const int polled = SystemCall::retryOnEintr(
            [&] { return ::poll(&ready, 1, int(qMin<qint64>(deadline.remainingTime(), 1000))); });
        if (polled < 0)
            return QString();
        if (polled == 0)
            continue;
        char buffer[4096];
        const ssize_t got =
            SystemCall::retryOnEintr([&] { return ::read(m_output, buffer, sizeof(buffer)); });
        if (got <= 0) {
            ::close(m_output);
            m_output = -1;
            continue;
        }
        m_pending.append(buffer, got);
    }
}

QString PeerProcess::command(const QString &line, int timeoutMs)
{
    if (m_input < 0)
        return QString();
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    if (SystemCall::sendAll(m_input, bytes.constData(), size_t(bytes.size())))
        return QString();
    return readLine(timeoutMs);
}

bool PeerProcess::reap(bool wait)
{
    if (m_pid <= 0 || m_exited)
        return true;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    if (done != m_pid)
        return false;
    m_exited = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool PeerProcess::running()
{
    return m_pid > 0 && !reap(false);
}

bool PeerProcess::waitForExit(int timeoutMs)
{
    if (m_pid <= 0 || reap(false))
        return true;
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    // A process descriptor becomes readable when the process ends.
    const int processFd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    if (processFd < 0) {
        // Without process descriptors (an old kernel, a strict sandbox): look again and again.
        while (!reap(false) && !deadline.hasExpired())
            QThread::msleep(10);
        return m_exited;
    }
    pollfd ended = {processFd, POLLIN, 0};
    const int polled =
        SystemCall::retryOnEintr([&] { return ::poll(&ended, 1, int(deadline.remainingTime())); });
    ::close(processFd);
    return polled > 0 && reap(true);
}

int PeerProcess::stop(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (m_input >= 0) {
        ::close(m_input); // the peers end at the end of their input
        m_input = -1;
    }
    if (!waitForExit(timeoutMs)) {
        ::kill(m_pid, SIGKILL);
        reap(true);
        m_exitCode = -1;
    }
    if (m_output >= 0) {
        ::close(m_output);
        m_output = -1;
    }
    m_pid = 0;
    return m_exitCode;
}
