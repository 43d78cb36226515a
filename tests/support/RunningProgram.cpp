#include "tests/support/RunningProgram.h"

#include "platform/posix/SystemCall.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

RunningProgram::RunningProgram(const QString &path, const QStringList &arguments)
    : m_path(path)
{
    std::vector<std::string> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit().toStdString());
    // posix_spawn returns once the program runs in the new process, or with
    // the reason it could not.
    const std::error_code spawned =
        SystemCall::spawn(QFile::encodeName(path).toStdString(), bytes, nullptr, m_pid);
    if (spawned) {
        m_pid = -1;
        m_error = QString::fromStdString(spawned.message());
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
