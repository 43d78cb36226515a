#ifndef SERVERAGENT_H
#define SERVERAGENT_H

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

// One remote agent: a real child process started from a command line, fed
// through its standard input. Each line it writes to standard output is
// announced by outputLine (except the line that answers command()); its end
// is announced by exited. Texts are 8-bit (Latin-1) both ways.
class ServerAgent : public QObject
{
    Q_OBJECT

public:
    ServerAgent(int number, const QString &workingDirectory);
    ~ServerAgent() override; // kills a running process without announcing it

    int number() const { return m_number; }

    // Splits the command line into program and arguments (no shell) and starts
    // it. IOException when it is running already or cannot be started.
    void start(const QString &commandLine);
    bool running() const;
    // Whether the process has ended by itself (not by a signal).
    bool normalExit() const { return m_finished && m_normalExit; }
    // Its exit code once ended (the signal number when a signal ended it), else 0.
    int exitStatus() const { return m_finished ? m_exitStatus : 0; }

    // Writes the command text to the agent's standard input exactly as it
    // came: a client that means a line sends the line end with it.
    void command(const QString &command);
    // Writes the command text as command() does, then waits up to `timeoutMs`
    // for the next line the agent writes and returns it without its line end.
    // Lines the agent wrote before the command are announced as output first.
    QString commandWithReply(const QString &command, int timeoutMs);
    // Ends the process with SIGKILL and waits for it.
    void kill();

    bool locked = false;
    int messageNumber = 0; // registration number at the message server; 0: messages off
    QString messageHost;

signals:
    void outputLine(const QString &line);
    void exited(int exitStatus, bool normal);

private:
    void readOutput();
    void announceBufferedLines();
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void requireRunning(const char *operation) const;

    int m_number;
    QProcess m_process;
    QByteArray m_buffer;
    bool m_awaitingReply = false;
    bool m_finished = false;
    bool m_normalExit = false;
    int m_exitStatus = 0;
};

#endif
