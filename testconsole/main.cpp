// TavixTest: the test console of the client library.
#include "platform/runtime/PrivateRuntimeDirectory.h"
#include "platform/signals/EndingSignals.h"
#include "testconsole/ClientInfo.h"
#include "testconsole/Commander.h"
#include "testconsole/QtDiagnostics.h"

#include <QApplication>
#include <QString>

#include <iostream>

namespace {

void printUsage()
{
    // Spelling as operators and peers know it; keep it.
    std::cout << "Using this application as the following: " << std::endl
              << "  TavixTest <target_host> <temp_work_dir> <target_port>" << std::endl
              << "    target_host   - the host name or ip address, such as 192.0.2.10" << std::endl
              << "    temp_work_dir - the temporay work directory" << std::endl
              << "    target_port   - the port number which should be greater than 1000, such "
                 "as 2080"
              << std::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        printUsage();
        return 1;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[3]);

    // Before any other thread starts, so that each leaves those signals to it.
    EndingSignals endingSignals;
    // The terminal is the dialogue with the user: Qt's own diagnostics go to
    // the application log, and Qt finds a runtime directory of its own.
    // Both outlive the application object.
    PrivateRuntimeDirectory runtimeDirectory("TavixTest-runtime-");
    QtDiagnostics diagnostics;
    QApplication application(argc, argv);
    // The message server's directory, as the bytes of the application's
    // second argument (once Qt has taken its own options out).
    const QByteArray messageServerDirectory(argc > 2 ? argv[2] : "");
    // A viewer's Quit button closes that window only; the program ends at
    // the console's quit.
    QApplication::setQuitOnLastWindowClosed(false);
    ClientInfo agentViewer(QStringLiteral("Agent Message Viewer"));
    ClientInfo sessionViewer(QStringLiteral("Session Message Viewer"));
    Commander commander(host, port, &agentViewer, &sessionViewer, messageServerDirectory);
    commander.start();

    agentViewer.move(50, 50);
    sessionViewer.move(600, 50);
    agentViewer.show();
    sessionViewer.show();
    QApplication::exec();

    // 1 once the command thread has ended.
    return commander.wait() ? 1 : 0;
}
