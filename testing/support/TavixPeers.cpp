#include "testing/support/TavixPeers.h"

#include "platform/posix/SystemCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef TAVIX_SERVER_PROGRAM
#error "TAVIX_SERVER_PROGRAM must name the TavixServer executable"
#endif
#ifndef TAVIX_MSG_SERVER_PROGRAM
#error "TAVIX_MSG_SERVER_PROGRAM must name the TavixMsgServer executable"
#endif

namespace {

// A control line's argument with line ends and backslashes written as escapes.
QString escapedArgument(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return escaped;
}

// Mounts a tmpfs with the options $1 on the directory $0 and runs the rest of
// the arguments there: the mount is seen only by that program, and goes with it.
const char kMountThenRun[] = "options=$1; shift; "
                             "mount -t tmpfs -o \"$options,mode=0700\" tavix-root \"$0\" && "
                             "exec \"$@\"";

// The arguments of unshare that run `program` with its own tmpfs, mounted
// with `options`, on `directory`: a user namespace (the caller becomes its
// root, which may mount) and a mount namespace of its own.
QStringList ownFileSystemArguments(const QString &directory, const QString &options,
                                   const QString &program)
{
    return {QStringLiteral("--user"),
            QStringLiteral("--map-root-user"),
            QStringLiteral("--mount"),
            QStringLiteral("/bin/sh"),
            QStringLiteral("-c"),
            QString::fromLatin1(kMountThenRun),
            directory,
            options,
            program};
}

} // namespace

bool TavixPeers::ownFileSystems(QString *why)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        *why = QStringLiteral("no unshare program (util-linux)");
        return false;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *why = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    const QString mountPoint = scratch.filePath(QStringLiteral("mount"));
    const QString errors = scratch.filePath(QStringLiteral("errors"));
    if (!QDir().mkdir(mountPoint)) {
        *why = QStringLiteral("cannot create a directory in ") + scratch.path();
        return false;
    }
    std::vector<std::string> arguments;
    for (const QString &argument : ownFileSystemArguments(mountPoint, QStringLiteral("size=4096"),
                                                          QStringLiteral("true")))
        arguments.push_back(QFile::encodeName(argument).toStdString());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray errorsPath = QFile::encodeName(errors);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const std::error_code spawned =
        SystemCall::spawn(QFile::encodeName(unshare).toStdString(), arguments, &actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned) {
        *why = unshare + QStringLiteral(": cannot start (") +
               QString::fromStdString(spawned.message()) + QStringLiteral(")");
        return false;
    }
    int status = 0;
    if (SystemCall::retryOnEintr([&] { return ::waitpid(pid, &status, 0); }) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile said(errors);
        said.open(QIODevice::ReadOnly);
        *why = QStringLiteral("no file system of a program's own here (unshare --user --mount, "
                              "mount -t tmpfs): ") +
               QString::fromLocal8Bit(said.readAll()).trimmed();
        return false;
    }
    return true;
}

TavixPeers::TavixPeers()
    : TavixPeers(Options())
{}

TavixPeers::TavixPeers(Options options)
    : m_options(std::move(options))
{}

TavixPeers::~TavixPeers()
{
    m_server.stop();
    m_messageServer.stop();
}

QString TavixPeers::serverProgram()
{
    return QStringLiteral(TAVIX_SERVER_PROGRAM);
}

QString TavixPeers::messageServerProgram()
{
    return QStringLiteral(TAVIX_MSG_SERVER_PROGRAM);
}

bool TavixPeers::start()
{
    if (!m_root.isValid() || !m_messageDirectory.isValid() || !m_configDirectory.isValid()) {
        m_error = QStringLiteral("cannot create temporary directories");
        return false;
    }
    QStringList serverArguments;
    if (m_options.withMessageServer) {
        if (!m_messageServer.start(
                messageServerProgram(),
                QStringList {QStringLiteral("--dir"), m_messageDirectory.path()} +
                    m_options.messageServerArguments,
                &m_error))
            return false;
        serverArguments << QStringLiteral("--msg-server-port") << QString::number(messagePort());
    }

    const QString configPath = m_configDirectory.filePath(QStringLiteral("server.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) ||
        !config.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        m_error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    config.write("handshakeText=" + m_options.handshakeText.toLatin1() +
                 "\nkey=" + m_options.key.toLatin1() + "\n");
    config.close();

    serverArguments << QStringLiteral("--config") << configPath << QStringLiteral("--root")
                    << m_root.path();
    if (m_options.separateSessionPort)
        serverArguments << QStringLiteral("--session-port") << QStringLiteral("0");
    serverArguments << m_options.serverArguments;
    QString program = serverProgram();
    if (m_options.fileSizeLimit > 0) {
        serverArguments.prepend(program);
        serverArguments.prepend(QStringLiteral("--fsize=") +
                                QString::number(m_options.fileSizeLimit));
        program = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    }
    if (!m_options.rootFileSystem.isEmpty()) {
        serverArguments =
            ownFileSystemArguments(m_root.path(), m_options.rootFileSystem, program) +
            serverArguments;
        program = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    }
    if (!m_server.start(program, serverArguments, &m_error))
        return false;

    m_scanEndpoint = "http://127.0.0.1:" + QByteArray::number(scanPort());
    m_sessionEndpoint = "http://127.0.0.1:" + QByteArray::number(sessionPort());
    return true;
}

QString TavixPeers::rootDirectory() const
{
    if (m_options.rootFileSystem.isEmpty() || m_server.processId() <= 0)
        return m_root.path();
    // unshare and the shell run the server in their own process: one id throughout.
    return QStringLiteral("/proc/") + QString::number(m_server.processId()) +
           QStringLiteral("/root") + QFileInfo(m_root.path()).canonicalFilePath();
}

quint16 TavixPeers::scanPort() const
{
    return quint16(m_server.value(QStringLiteral("scan-port")).toUInt());
}

quint16 TavixPeers::sessionPort() const
{
    return quint16(m_server.value(QStringLiteral("session-port")).toUInt());
}

quint16 TavixPeers::registrationPort() const
{
    return quint16(m_messageServer.value(QStringLiteral("registration-port")).toUInt());
}

quint16 TavixPeers::messagePort() const
{
    return quint16(m_messageServer.value(QStringLiteral("message-port")).toUInt());
}

QString TavixPeers::sendSessionMessage(const QString &text)
{
    return m_server.command(QStringLiteral("session-message ") + escapedArgument(text));
}

bool TavixPeers::misbehave(const QString &what)
{
    const QString answer = m_server.command(QStringLiteral("misbehave ") + escapedArgument(what));
    if (answer == QStringLiteral("misbehaving ") + what.section(QLatin1Char(' '), 0, 0))
        return true;
    m_error = QStringLiteral("misbehave ") + what + QStringLiteral(": ") + answer;
    return false;
}

bool TavixPeers::behave()
{
    const QString answer = m_server.command(QStringLiteral("behave"));
    if (answer == QLatin1String("behaving"))
        return true;
    m_error = QStringLiteral("behave: ") + answer;
    return false;
}
