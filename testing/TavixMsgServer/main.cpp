// TavixMsgServer: the local message server stand-in (see --help).
#include "testing/TavixMsgServer/MessageServer.h"
#include "testing/TavixMsgServer/PortFile.h"
#include "testing/common/ControlChannel.h"
#include "testing/common/PortNumber.h"
#include "testing/common/QuitOnSignal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

int fail(const QString &text, int code)
{
    std::fprintf(stderr, "TavixMsgServer: %s\n", text.toLocal8Bit().constData());
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TavixMsgServer"));
    QuitOnSignal quitOnSignal;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A test peer standing in for the workstation's local message server, on 127.0.0.1.\n"
        "\n"
        "Listeners register on the registration port with the block \"listener register\", the "
        "cookie\n"
        "value, \"session\" or \"agent\", the listener's port, the IP text and an empty line (each "
        "line\n"
        "ended by \\n); the answer is the registration number and \\n, or \"failed\\n\" while "
        "refusing or\n"
        "for a malformed block. \"listener remove\" with the same five lines removes the "
        "registration\n"
        "(no answer). The target server hands in host messages through the tavixMsg service on "
        "the\n"
        "message port (tavixMsg:session / tavixMsg:agent, id = the registration number), accepted "
        "only\n"
        "from the IP text the registration named. Each message is delivered to its listener as "
        "lines\n"
        "ended by \\n followed by an empty line; an empty line of the message itself is sent as "
        "\"\\r\\n\"\n"
        "so that it does not end the message early.\n"
        "\n"
        "Writes \"Tavix-Msg-Svr-Port-File.id\" into the directory (first line: the registration "
        "port;\n"
        "second line: the message port), removed again at the end, and prints \"registration-port "
        "N\",\n"
        "\"message-port N\" and \"ready\" on standard output. Standard input takes control lines:\n"
        "  refuse   answer every registration with \"failed\" from now on\n"
        "  accept   answer registrations with numbers again\n"
        "  quit     end the server (so does the end of standard input)"));
    parser.addHelpOption();
    const QCommandLineOption dirOption(
        QStringLiteral("dir"), QStringLiteral("Directory that receives the port file (required)."),
        QStringLiteral("dir"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Registration port (default 0: the first free port from 1100 "
                       "upward)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption messagePortOption(
        QStringLiteral("message-port"),
        QStringLiteral("Port of the tavixMsg service (default 0: a free port "
                       "the system picks)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption refuseOption(QStringLiteral("refuse"),
                                          QStringLiteral("Start refusing registrations."));
    parser.addOptions({dirOption, portOption, messagePortOption, refuseOption});
    parser.process(app);

    quint16 registrationPort = 0;
    quint16 messagePort = 0;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument ") + parser.positionalArguments().front(),
                    2);
    if (!parser.isSet(dirOption) || !QFileInfo(parser.value(dirOption)).isDir())
        return fail(QStringLiteral("--dir must name an existing directory (see --help)"), 2);
    if (!PortNumber::parse(parser.value(portOption), &registrationPort) ||
        !PortNumber::parse(parser.value(messagePortOption), &messagePort))
        return fail(QStringLiteral("ports must be numbers from 0 to 65535"), 2);

    MessageServer server(registrationPort, messagePort, parser.isSet(refuseOption));
    QString error;
    if (!server.start(&error))
        return fail(error, 1);
    PortFile portFile(parser.value(dirOption));
    if (!portFile.write(server.registrationPort(), server.messagePort(), &error))
        return fail(error, 1);

    ControlChannel control([&](const QString &command, const QString &) -> QString {
        if (command == QLatin1String("refuse")) {
            server.setRefusing(true);
            return QStringLiteral("refuse on");
        }
        if (command == QLatin1String("accept")) {
            server.setRefusing(false);
            return QStringLiteral("refuse off");
        }
        if (command == QLatin1String("quit")) {
            QCoreApplication::quit();
            return QStringLiteral("quit");
        }
        return QStringLiteral("error unknown command ") + command;
    });

    ControlChannel::answer(QStringLiteral("registration-port ") +
                           QString::number(server.registrationPort()));
    ControlChannel::answer(QStringLiteral("message-port ") + QString::number(server.messagePort()));
    ControlChannel::answer(QStringLiteral("ready"));
    return app.exec();
}
