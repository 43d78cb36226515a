#ifndef TRACE_H
#define TRACE_H

#include <string>

// The process-wide, append-only trace of the configuration tool. One session
// runs from TraceBegin to TraceEnd; while none is open every write is dropped.
// Each record is "<source base name>[<line>]: <message>" and CR LF, and every
// piece is handed to the file at once so that the trace survives a crash.

// Opens the trace session. A non-null `tracePath` replaces the trace path for
// the rest of the process; the first default is TraceSettings::DefaultTracePath().
// A begin while a session is open only re-activates it.
void TraceBegin(const char *tracePath, const char *sourceFile);
// Closes the session; does nothing when none is active.
void TraceEnd();
// Formats printf-style and appends the text; never throws.
void __VuqDbgTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes the location prefix "<base name>[<line>]".
void TraceLocation(const char *sourcePath, int line);
// The last non-empty component of `path`, split at "\" and "/"; the whole
// path when it holds neither; at most 511 characters.
std::string BaseName(const char *path);

// One trace record issued from the calling source line. Messages that carry
// outside text pass it as an argument ("%s"), never as the format.
#define TRACE(...)                                                                                 \
    do {                                                                                           \
        TraceLocation(__FILE__, __LINE__);                                                         \
        __VuqDbgTrace(": ");                                                                       \
        __VuqDbgTrace(__VA_ARGS__);                                                                \
        __VuqDbgTrace("\r\n");                                                                     \
    } while (0)

// Opens the trace session on behalf of the calling source file.
#define TRACE_BEGIN(tracePath) TraceBegin((tracePath), __FILE__)

#endif
