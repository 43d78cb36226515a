#include "testing/TavixServer/ServerSettings.h"

#include "testing/common/PortNumber.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool toSeconds(const QString &text, int *seconds)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        return false;
    *seconds = value;
    return true;
}

} // namespace

bool ServerSettings::isGuidText(const QString &text)
{
    static const QRegularExpression kGuid(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return kGuid.match(text).hasMatch();
}

bool ServerSettings::readConfigFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the configuration file %1: %2")
                     .arg(path, file.errorString());
        return false;
    }
    bool haveText = false;
    bool haveKey = false;
    int lineNumber = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++lineNumber;
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const int equals = line.indexOf('=');
        if (equals < 0) {
            *error = QStringLiteral("%1:%2: expected name=value").arg(path).arg(lineNumber);
            return false;
        }
        const QByteArray name = line.left(equals).trimmed();
        const QString value = QString::fromLatin1(line.mid(equals + 1));
        if (name == "handshakeText") {
            handshakeText = value;
            haveText = true;
        } else if (name == "key") {
            key = value;
            haveKey = true;
        } else {
            *error = QStringLiteral("%1:%2: unknown setting %3")
                         .arg(path)
                         .arg(lineNumber)
                         .arg(QString::fromLatin1(name));
            return false;
        }
    }
    if (!haveText || !haveKey) {
        *error = QStringLiteral("%1 must set both handshakeText and key").arg(path);
        return false;
    }
    if (!isGuidText(handshakeText)) {
        *error = QStringLiteral("%1: handshakeText must be 36 characters in GUID form "
                                "(8-4-4-4-12 hexadecimal digits)")
                     .arg(path);
        return false;
    }
    return true;
}

bool ServerSettings::parse(const QCoreApplication &app, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A test peer that serves the tavix remote-administration service over SOAP/HTTP on "
        "127.0.0.1:\n"
        "discovery and handshake, sessions with the Session_ID cookie chain, locks, agents (real "
        "child\n"
        "processes), DIME file transfer confined to a root directory, and host messages delivered "
        "to a\n"
        "local message server through its tavixMsg service.\n"
        "\n"
        "Once listening it prints \"scan-port N\", \"session-port N\" and \"ready\" on standard "
        "output.\n"
        "Standard input takes control lines (answers go to standard output):\n"
        "  session-message TEXT  send TEXT now as a host message to every session that enabled\n"
        "                        session messages (\\n, \\r and \\\\ in TEXT are a line feed, a\n"
        "                        carriage return and a backslash); answers \"session-message "
        "delivered N\"\n"
        "                        or \"session-message failed REASON\"\n"
        "  misbehave WHAT        answer wrongly from now on, until \"behave\"; answers "
        "\"misbehaving\"\n"
        "                        and WHAT's first word; a wrong proof or checksum is the right\n"
        "                        digest in lower case. WHAT (\\n, \\r and \\\\ as above):\n"
        "    scan-proof          the scan answer's serverID carries a wrong proof\n"
        "    pre-login-proof     the session-preNew response carries a wrong proof\n"
        "    cookie-proof        every Session_ID cookie answered (the login's too) carries a\n"
        "                        wrong proof\n"
        "    file-get-checksum   file-get announces a wrong checksum\n"
        "    empty-version       file-version answers an empty version for a file\n"
        "    fault OP MESSAGE    operation OP (its element name without prefix: scan,\n"
        "                        session-preNew, session-lock, agent-running, ...) fails with a\n"
        "                        RAPI_RemoteException fault whose detail is MESSAGE (none\n"
        "                        when MESSAGE is empty)\n"
        "    no-cookie           answers set no Session_ID cookie\n"
        "    cookie-domain NAME  answers set the Session_ID cookie for domain NAME\n"
        "                        instead of the request cookie's\n"
        "    file-get-zero-checksum\n"
        "                        file-get announces forty zeros as the checksum, without\n"
        "                        reading the file\n"
        "    flood OP text ELEMENT N\n"
        "                        operation OP answers with N characters (\"A\") in its\n"
        "                        result element ELEMENT (serverID, response, ver, ...)\n"
        "    flood OP attachment N\n"
        "                        operation OP answers as a DIME message whose attachment\n"
        "                        holds N bytes (at most 4294967295)\n"
        "    flood OP fault N    operation OP fails with a fault whose string and detail\n"
        "                        hold N characters each\n"
        "    drip OP MS          operation OP's answer goes out one byte every MS\n"
        "                        milliseconds (at most 300000)\n"
        "                        A flood is made up while it is sent; sending stops when the\n"
        "                        client goes, and so does a drip\n"
        "  behave                answer correctly again; answers \"behaving\"\n"
        "  quit                  end the server (so does the end of standard input)\n"
        "\n"
        "The configuration file holds the secrets, one name=value per line (\"#\" starts a "
        "comment):\n"
        "  handshakeText=<36-character GUID text shared with the clients>\n"
        "  key=<session key the clients prove; the rest of the line, verbatim>\n"
        "Keep it readable by its owner only."));
    parser.addHelpOption();

    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Configuration file with handshakeText and key (required)."),
        QStringLiteral("file"));
    const QCommandLineOption rootOption(
        QStringLiteral("root"),
        QStringLiteral("Root directory: every file name of the service is relative to it "
                       "and may not leave it (required)."),
        QStringLiteral("dir"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port that answers tavix:scan (default 0: a free port the system "
                       "picks)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption sessionPortOption(
        QStringLiteral("session-port"),
        QStringLiteral("A second port for the session endpoint, named in the scan answer "
                       "(0: a free port the system picks). Without it the scan port is the "
                       "session endpoint. Both ports serve every operation."),
        QStringLiteral("port"));
    const QCommandLineOption msgHostOption(
        QStringLiteral("msg-server-host"),
        QStringLiteral("Host of the message server that host messages go to (default: the "
                       "address of the client that enables the messages)."),
        QStringLiteral("host"));
    const QCommandLineOption msgPortOption(
        QStringLiteral("msg-server-port"),
        QStringLiteral("Port of the message server's tavixMsg service. Without it enabling host "
                       "messages fails."),
        QStringLiteral("port"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("io-timeout"),
        QStringLiteral("Send and receive time-out of a connection in seconds "
                       "(default 120)."),
        QStringLiteral("seconds"), QStringLiteral("120"));
    const QCommandLineOption replyOption(
        QStringLiteral("reply-timeout"),
        QStringLiteral("How long agent-command1 waits for the agent's answer line, "
                       "in seconds (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    parser.addOptions({configOption, rootOption, portOption, sessionPortOption, msgHostOption,
                       msgPortOption, timeoutOption, replyOption});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().front());
        return false;
    }
    if (!parser.isSet(configOption) || !parser.isSet(rootOption)) {
        *error = QStringLiteral("--config and --root are required (see --help)");
        return false;
    }
    if (!readConfigFile(parser.value(configOption), error))
        return false;

    const QFileInfo root(parser.value(rootOption));
    if (!root.isDir()) {
        *error = QStringLiteral("root directory %1 does not exist").arg(parser.value(rootOption));
        return false;
    }
    rootDirectory = root.canonicalFilePath();

    if (!PortNumber::parse(parser.value(portOption), &scanPort)) {
        *error = QStringLiteral("--port must be a port number");
        return false;
    }
    if (parser.isSet(sessionPortOption)) {
        separateSessionPort = true;
        if (!PortNumber::parse(parser.value(sessionPortOption), &sessionPort)) {
            *error = QStringLiteral("--session-port must be a port number");
            return false;
        }
    }
    messageServerHost = parser.value(msgHostOption);
    if (parser.isSet(msgPortOption) &&
        (!PortNumber::parse(parser.value(msgPortOption), &messageServerPort) ||
         messageServerPort == 0)) {
        *error = QStringLiteral("--msg-server-port must be a port number from 1 to 65535");
        return false;
    }
    if (!toSeconds(parser.value(timeoutOption), &ioTimeoutSeconds) ||
        !toSeconds(parser.value(replyOption), &replyTimeoutSeconds)) {
        *error = QStringLiteral("time-outs must be positive numbers of seconds");
        return false;
    }
    return true;
}
