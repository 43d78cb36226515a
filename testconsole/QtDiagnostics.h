#ifndef QTDIAGNOSTICS_H
#define QTDIAGNOSTICS_H

#include <QString>

class FileLogger;

// Keeps Qt's own diagnostics off the console's terminal: while this object
// lives, they go to the application log, created on the file that
// TAVIXTEST_LOG names, else on "TavixTest.log" in the user's home directory.
// Each becomes one line: "Qt", its kind ("debug", "info", "warning",
// "critical", "fatal"), its category unless it is the default one, ": " and
// the text. When the log cannot be created they go to standard error as
// before; a fatal one also goes there, since the program then ends.
class QtDiagnostics
{
public:
    static constexpr char kLogVariable[] = "TAVIXTEST_LOG";

    QtDiagnostics();
    // Hands Qt's diagnostics back to standard error and closes the log,
    // after writing what is queued. Only once every thread that writes to
    // the log has ended.
    ~QtDiagnostics();
    QtDiagnostics(const QtDiagnostics &) = delete;
    QtDiagnostics &operator=(const QtDiagnostics &) = delete;

    // The file the log is created on.
    static QString logFileName();

private:
    FileLogger *m_log;
};

#endif
