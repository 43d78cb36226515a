#ifndef PEERPROCESS_H
#define PEERPROCESS_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// One peer program (TavixServer or TavixMsgServer) run for a test: started
// with posix_spawn, its "name value" start-up lines read until "ready",
// driven by control lines on its standard input, and stopped (or killed)
// when the object goes. The peers end at the end of their standard input, so
// they also end when the test process dies. Standard error is shared with
// the test. Use it from one thread; it needs no event loop.
//
// (posix_spawn rather than QProcess: QProcess's way of starting a child
// leaves ThreadSanitizer blind to later locking in the test process.)
class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Starts the program and waits (up to `timeoutMs`) for its "ready" line;
    // false with the reason.
    bool start(const QString &program, const QStringList &arguments, QString *error,
               int timeoutMs = 30000);
    // A value the program printed before "ready" ("scan-port 1234" gives 1234 for "scan-port").
    QString value(const QString &name) const { return m_values.value(name); }

    // Sends one control line and returns the answer line (null on time-out or end).
    QString command(const QString &line, int timeoutMs = 60000);

    // Ends the program's input and waits for it (killing it after `timeoutMs`);
    // returns its exit code, or -1 when it had to be killed or was ended by a signal.
    int stop(int timeoutMs = 10000);
    // Waits (up to `timeoutMs`) for the program to end by itself, its input
    // left open; true when it did.
    bool waitForExit(int timeoutMs);
    bool running();
    pid_t processId() const { return m_pid; }

private:
    QString readLine(int timeoutMs);
    bool reap(bool wait);

    pid_t m_pid = 0;
    int m_input = -1;  // our end of the program's standard input
    int m_output = -1; // our end of the program's standard output
    QByteArray m_pending;
    bool m_exited = false;
    int m_exitCode = -1;
    QMap<QString, QString> m_values;
};

#endif
