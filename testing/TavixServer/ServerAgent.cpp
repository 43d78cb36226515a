#include "testing/TavixServer/ServerAgent.h"

#include "remote/foundation/RAPIException.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

ServerAgent::ServerAgent(int number, const QString &workingDirectory)
    : m_number(number)
{
    m_process.setWorkingDirectory(workingDirectory);
    // Standard error goes to the server's own standard error.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setChildProcessModifier([] {
        // An agent never outlives the server, even when the server is killed,
        // and gets the signals the server itself keeps blocked.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ServerAgent::readOutput);
    connect(&m_process, &QProcess::finished, this, &ServerAgent::processFinished);
}

ServerAgent::~ServerAgent()
{
    disconnect(&m_process, nullptr, this, nullptr);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

void ServerAgent::start(const QString &commandLine)
{
    if (running())
        throw IOException(QStringLiteral("TavixServer::agent-start : Agent is running already!"));
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        throw IOException(QStringLiteral("TavixServer::agent-start : Command line is empty!"));
    const QString program = arguments.takeFirst();
    m_buffer.clear();
    m_finished = false;
    m_normalExit = false;
    m_exitStatus = 0;
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        throw IOException(QStringLiteral("TavixServer::agent-start : Cannot start ") + program +
                          QStringLiteral(": ") + m_process.errorString() + QStringLiteral("!"));
    }
}

bool ServerAgent::running() const
{
    return m_process.state() == QProcess::Running;
}

void ServerAgent::requireRunning(const char *operation) const
{
    if (!running()) {
        throw IOException(QStringLiteral("TavixServer::") + QLatin1String(operation) +
                          QStringLiteral(" : Agent is not running!"));
    }
}

void ServerAgent::command(const QString &command)
{
    requireRunning("agent-command0");
    m_process.write(command.toLatin1());
    m_process.waitForBytesWritten(10000);
}

QString ServerAgent::commandWithReply(const QString &command, int timeoutMs)
{
    requireRunning("agent-command1");
    // Lines the agent wrote before this command may still wait in the pipe,
    // where readOutput does not look: take them in now, so that they are
    // announced and not taken for the answer.
    m_process.waitForReadyRead(0);
    readOutput();
    announceBufferedLines();
    m_awaitingReply = true;
    m_process.write(command.toLatin1());
    m_process.waitForBytesWritten(timeoutMs);
    const QDeadlineTimer deadline(timeoutMs);
    int lineEnd;
    while ((lineEnd = m_buffer.indexOf('\n')) < 0) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired() ||
            !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            // The buffer may have gained bytes from the last read before the end.
            if ((lineEnd = m_buffer.indexOf('\n')) >= 0)
                break;
            m_awaitingReply = false;
            throw IOException(
                QStringLiteral("TavixServer::agent-command1 : Agent gave no answer line!"));
        }
    }
    QByteArray reply = m_buffer.left(lineEnd);
    m_buffer.remove(0, lineEnd + 1);
    m_awaitingReply = false;
    if (reply.endsWith('\r'))
        reply.chop(1);
    // Lines that came after the answer are announced once the call is over.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_awaitingReply)
                announceBufferedLines();
        },
        Qt::QueuedConnection);
    return QString::fromLatin1(reply);
}

void ServerAgent::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

void ServerAgent::readOutput()
{
    m_buffer.append(m_process.readAllStandardOutput());
    if (!m_awaitingReply)
        announceBufferedLines();
}

void ServerAgent::announceBufferedLines()
{
    int lineEnd;
    while ((lineEnd = m_buffer.indexOf('\n')) >= 0) {
        QByteArray line = m_buffer.left(lineEnd);
        m_buffer.remove(0, lineEnd + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        emit outputLine(QString::fromLatin1(line));
    }
}

void ServerAgent::processFinished(int exitCode, QProcess::ExitStatus status)
{
    m_buffer.append(m_process.readAllStandardOutput());
    if (!m_awaitingReply) {
        announceBufferedLines();
        if (!m_buffer.isEmpty()) {
            // A last line without a line end.
            const QString last = QString::fromLatin1(m_buffer);
            m_buffer.clear();
            emit outputLine(last);
        }
    }
    m_finished = true;
    m_normalExit = status == QProcess::NormalExit;
    m_exitStatus = exitCode;
    emit exited(m_exitStatus, m_normalExit);
}
