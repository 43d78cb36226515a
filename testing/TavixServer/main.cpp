// TavixServer: a test peer serving the tavix service (see --help).
#include "testing/TavixServer/ServerSettings.h"
#include "testing/TavixServer/TargetServer.h"
#include "testing/common/ControlChannel.h"
#include "testing/common/QuitOnSignal.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TavixServer"));
    QuitOnSignal quitOnSignal;
    // An upload beyond a file size limit fails its put (EFBIG) rather than
    // ending the server and every session with it.
    std::signal(SIGXFSZ, SIG_IGN);

    ServerSettings settings;
    QString error;
    if (!settings.parse(app, &error)) {
        std::fprintf(stderr, "TavixServer: %s\n", error.toLocal8Bit().constData());
        return 2;
    }

    TargetServer server(settings);
    if (!server.start(&error)) {
        std::fprintf(stderr, "TavixServer: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    ControlChannel control([&](const QString &command, const QString &argument) -> QString {
        if (command == QLatin1String("session-message")) {
            QString reason;
            const int delivered =
                server.sendSessionMessage(ControlChannel::unescape(argument), &reason);
            if (delivered < 0)
                return QStringLiteral("session-message failed ") + reason;
            return QStringLiteral("session-message delivered ") + QString::number(delivered);
        }
        const QString misbehaviour = server.misbehaviour().control(command, argument);
        if (!misbehaviour.isNull())
            return misbehaviour;
        if (command == QLatin1String("quit")) {
            QCoreApplication::quit();
            return QStringLiteral("quit");
        }
        return QStringLiteral("error unknown command ") + command;
    });

    ControlChannel::answer(QStringLiteral("scan-port ") + QString::number(server.scanPort()));
    ControlChannel::answer(QStringLiteral("session-port ") + QString::number(server.sessionPort()));
    ControlChannel::answer(QStringLiteral("ready"));
    return app.exec();
}
