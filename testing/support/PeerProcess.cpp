#include "PeerProcess.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

PeerProcess::PeerProcess() = default;

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &arguments, QString *error, int timeoutMs)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start();
    if (!m_process->waitForStarted(timeoutMs)) {
        *error = program + QStringLiteral(": ") + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QString line = readLine(int(deadline.remainingTime()));
        if (line == QLatin1String("ready"))
            return true;
        if (line.isNull()) {
            *error = program + QStringLiteral(" did not get ready (exit code %1)").arg(m_process->exitCode());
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
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running && m_process->bytesAvailable() == 0)
            return QString();
        if (deadline.hasExpired() || !m_process->waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            if (!m_process->canReadLine())
                return QString();
        }
    }
    QByteArray line = m_process->readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

QString PeerProcess::command(const QString &line, int timeoutMs)
{
    if (!running())
        return QString();
    m_process->write(line.toLocal8Bit() + '\n');
    m_process->waitForBytesWritten(timeoutMs);
    const QString answer = readLine(timeoutMs);
    return answer.isNull() ? QString() : answer;
}

bool PeerProcess::running()
{
    if (!m_process)
        return false;
    // QProcess learns of the end only while it waits.
    if (m_process->state() == QProcess::Running)
        m_process->waitForFinished(0);
    return m_process->state() == QProcess::Running;
}

qint64 PeerProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

int PeerProcess::stop(int timeoutMs)
{
    if (!m_process)
        return -1;
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel(); // the peers end at the end of their input
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
        } else if (m_process->exitStatus() == QProcess::NormalExit) {
            code = m_process->exitCode();
        }
    } else if (m_process->exitStatus() == QProcess::NormalExit) {
        code = m_process->exitCode();
    }
    m_process.reset();
    return code;
}
