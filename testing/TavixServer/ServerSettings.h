#ifndef SERVERSETTINGS_H
#define SERVERSETTINGS_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QCoreApplication;

// Everything the target server is started with. The handshake text and the
// session key are secrets: they come from a configuration file (never from
// the command line, where other users could read them, and never built in).
class ServerSettings
{
public:
    quint16 scanPort = 0; // 0: the system picks a free port
    bool separateSessionPort = false;
    quint16 sessionPort = 0;       // only with separateSessionPort; 0: picked
    QString rootDirectory;         // canonical; every file name stays inside it
    QString handshakeText;         // G, 36 characters in GUID form
    QString key;                   // the session key the clients prove
    QString messageServerHost;     // empty: the address of the client that enables messages
    quint16 messageServerPort = 0; // 0: host messages cannot be enabled
    int ioTimeoutSeconds = 120;    // send and receive time-out of every connection
    int replyTimeoutSeconds = 30;  // how long agent-command1 waits for the agent's line

    // Parses the command line (and the configuration file it names). On a
    // usage error returns false with the text in `error`; --help and --version
    // are handled by the parser itself (they print and exit).
    bool parse(const QCoreApplication &app, QString *error);

    // Reads "name=value" lines; "#" starts a comment line. Known names:
    // handshakeText, key. The value is everything after the first "=" (a
    // trailing carriage return is dropped), so keys may hold any character.
    bool readConfigFile(const QString &path, QString *error);

    static bool isGuidText(const QString &text);
};

#endif
