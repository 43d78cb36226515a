#ifndef SWALLOWANDLOG_H
#define SWALLOWANDLOG_H

#include "remote/foundation/FileLogger.h"
#include "remote/foundation/RAPIException.h"

#include <QString>

#include <utility>

// Destructors, thread bodies and callbacks that must not let a failure out run
// their guarded work through one of these. Nothing escapes; when `log` is not
// null one entry is written for a failure, otherwise it leaves no trace.
//
// Fetch the log before the guarded work, e.g. as the first argument:
//     Socket::~Socket()
//     {
//         swallowAndLog(FileLogger::logger(), "Socket::~Socket : Unknown exception!",
//                       [this] { close(); });
//     }
// A thread body takes the log once when it starts and passes it on each pass.
// Both return true when `body` completed, false after a failure.

// A failure of the family is logged with its message, any other failure with
// `unknownText`; `suffix` (for instance " Listener id is " + id) follows either.
template <typename Body>
bool swallowAndLog(FileLogger *log, const char *unknownText, Body &&body,
                   const QString &suffix = QString()) noexcept
{
    try {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (const RAPIException &e) {
            if (log)
                log->log(e.message() + suffix);
        } catch (...) {
            if (log)
                log->log(QString::fromLatin1(unknownText) + suffix);
        }
    } catch (...) {
        // Forming the entry failed (out of memory): the failure stays unlogged.
    }
    return false;
}

// Every failure, of the family or not, is logged with the fixed `text`.
template <typename Body>
bool swallowAndLogText(FileLogger *log, const char *text, Body &&body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        try {
            if (log)
                log->log(QString::fromLatin1(text));
        } catch (...) {}
    }
    return false;
}

#endif
