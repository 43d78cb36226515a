#include "testing/support/TavixPeers.h"

#include <QFile>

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

} // namespace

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
    if (!m_server.start(serverProgram(), serverArguments, &m_error))
        return false;

    m_scanEndpoint = "http://127.0.0.1:" + QByteArray::number(scanPort());
    m_sessionEndpoint = "http://127.0.0.1:" + QByteArray::number(sessionPort());
    return true;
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
