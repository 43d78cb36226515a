#ifndef PEERPROCESS_H
#define PEERPROCESS_H

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// One peer program (TavixServer or TavixMsgServer) run for a test: started
// with its arguments, its "name value" start-up lines read until "ready",
// driven by control lines on its standard input, and stopped (or killed)
// when the object goes. The child is killed too if the test process dies.
// Use it from one thread; it needs no event loop.
class PeerProcess
{
public:
    PeerProcess();
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Starts the program and waits (up to `timeoutMs`) for its "ready" line;
    // false with the reason (and the program's standard error is forwarded).
    bool start(const QString &program, const QStringList &arguments, QString *error, int timeoutMs = 30000);
    // A value the program printed before "ready" ("scan-port 1234" gives 1234 for "scan-port").
    QString value(const QString &name) const { return m_values.value(name); }

    // Sends one control line and returns the answer line (empty on time-out or end).
    QString command(const QString &line, int timeoutMs = 60000);

    // Asks the program to quit and waits for it (killing it after `timeoutMs`);
    // returns its exit code, or -1 when it had to be killed or crashed.
    int stop(int timeoutMs = 10000);
    bool running();
    qint64 processId() const;

private:
    QString readLine(int timeoutMs);

    std::unique_ptr<QProcess> m_process;
    QMap<QString, QString> m_values;
};

#endif
