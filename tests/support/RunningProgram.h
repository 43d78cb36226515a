#ifndef RUNNINGPROGRAM_H
#define RUNNINGPROGRAM_H

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A program run from a file of a test's own, for tests that need a running
// program in a file's place (its file is busy: it cannot be opened for
// writing while it runs). Killed and waited for when the object goes.
class RunningProgram
{
public:
    // Runs the program in the file `path` with `arguments`. Once the object
    // is made, the program runs (or could not be started: see error()).
    RunningProgram(const QString &path, const QStringList &arguments);
    ~RunningProgram();
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    // Why the program could not be started; empty when it was.
    QString error() const { return m_error; }
    pid_t pid() const { return m_pid; }
    // Whether it has not ended.
    bool running();
    // Whether its file cannot be opened for writing while it runs (ETXTBSY),
    // as the system keeps a running program's file.
    bool fileIsBusy() const;

private:
    QString m_path;
    pid_t m_pid = -1;
    QString m_error;
};

#endif
