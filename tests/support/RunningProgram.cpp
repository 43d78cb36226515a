#include "tests/support/RunningProgram.h"

#include "platform/posix/SystemCall.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

RunningProgram::RunningProgram(const QString &path, const QStringList &arguments)
    : m_path(path)
{
    std::vector<QByteArray> storage {QFile::encodeName(path)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    // posix_spawn returns once the program runs in the new process, or with
    // the reason it could not.
    const int spawned =
        ::posix_spawn(&m_pid, storage.front().constData(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        m_pid = -1;
        m_error = QString::fromLocal8Bit(std::strerror(spawned));
    }
}

RunningProgram::~RunningProgram()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    SystemCall::retryOnEintr([this] { return ::waitpid(m_pid, nullptr, 0); });
}

bool RunningProgram::running()
{
    if (m_pid <= 0)
        return false;
    if (SystemCall::retryOnEintr([this] { return ::waitpid(m_pid, nullptr, WNOHANG); }) == 0)
        return true;
    m_pid = -1; // waited for: the number is no longer its own
    return false;
}

bool RunningProgram::fileIsBusy() const
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
}
