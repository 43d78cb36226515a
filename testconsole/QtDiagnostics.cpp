#include "testconsole/QtDiagnostics.h"

#include "remote/foundation/FileLogger.h"

#include <QDir>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<QtMessageHandler> g_previous {nullptr};

const char *kindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

void toLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    FileLogger *log = FileLogger::logger();
    QString line = QStringLiteral("Qt ") + QLatin1String(kindOf(type));
    if (context.category && qstrcmp(context.category, "default") != 0)
        line += QLatin1Char(' ') + QLatin1String(context.category);
    line += QStringLiteral(": ") + text;
    if (log && log->log(line) && type != QtFatalMsg)
        return;
    if (QtMessageHandler previous = g_previous.load())
        previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

QtDiagnostics::QtDiagnostics()
    : m_log(FileLogger::createLogger(logFileName()))
{
    g_previous = qInstallMessageHandler(toLog);
}

QtDiagnostics::~QtDiagnostics()
{
    qInstallMessageHandler(g_previous.load());
    delete m_log;
}

QString QtDiagnostics::logFileName()
{
    const QString named = qEnvironmentVariable(kLogVariable);
    return named.isEmpty() ? QDir::home().filePath(QStringLiteral("TavixTest.log")) : named;
}
