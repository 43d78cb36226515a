#include "Common/trace/Trace.h"

#include "Common/trace/TraceBanner.h"
#include "Common/trace/TraceSettings.h"
#include "platform/posix/SystemCall.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFormatStep = 1024;
constexpr size_t kBaseNameMax = 511;
const char kSlashLine[] =
    "//////////////////////////////////////////////////////////////////////\r\n";
static_assert(sizeof kSlashLine - 1 == 72, "70 slashes and CR LF");

struct TraceState
{
    std::mutex mutex;
    bool haveFile = false; // a file was set up, even if it could not be opened
    int fd = -1;
    bool active = false;
    bool pathSet = false;
    std::string path;
};

// Never destroyed, so that traces from late destructors find it intact.
TraceState &state()
{
    static TraceState *const kInstance = new TraceState;
    return *kInstance;
}

bool writeAll(int fd, const char *text, size_t length)
{
    return fd >= 0 && !SystemCall::writeAll(fd, text, length);
}

void releaseFile(TraceState &s)
{
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.haveFile = false;
}

} // namespace

std::string BaseName(const char *path)
{
    if (!path)
        return std::string();
    const size_t length = std::strlen(path);
    size_t end = length;
    while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/'))
        --end;
    size_t begin = end;
    while (begin > 0 && path[begin - 1] != '\\' && path[begin - 1] != '/')
        --begin;
    std::string name;
    if (end == begin)
        name.assign(path, length); // nothing but separators
    else
        name.assign(path + begin, end - begin);
    if (name.size() > kBaseNameMax)
        name.resize(kBaseNameMax);
    return name;
}

void TraceBegin(const char *tracePath, const char *sourceFile)
{
    TraceState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.haveFile) {
        if (s.fd >= 0) {
            s.active = true;
            return;
        }
        releaseFile(s);
    }

    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    const std::string beginLine = TraceBanner::BeginLine(sourceFile, local);

    if (tracePath) {
        s.path = tracePath;
        s.pathSet = true;
    } else if (!s.pathSet) {
        s.path = TraceSettings::DefaultTracePath();
        s.pathSet = true;
    }

    // Appending: the trace is never truncated, and every write lands at the
    // end even when another run of the tool appends to the same file.
    s.fd = ::open(s.path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    s.haveFile = true;
    s.active = true;

    writeAll(s.fd, kSlashLine, sizeof kSlashLine - 1);
    writeAll(s.fd, beginLine.data(), beginLine.size());
    writeAll(s.fd, kSlashLine, sizeof kSlashLine - 1);
}

void TraceEnd()
{
    TraceState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.active)
        return;
    static const char kEnding[] = "TRACE session ending\r\n";
    writeAll(s.fd, kSlashLine, sizeof kSlashLine - 1);
    writeAll(s.fd, kEnding, sizeof kEnding - 1);
    writeAll(s.fd, kSlashLine, sizeof kSlashLine - 1);
    s.active = false;
    releaseFile(s);
}

void __VuqDbgTrace(const char *format, ...)
{
    TraceState &s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.active)
            return;
        try {
            if (!format)
                throw std::invalid_argument("no format");
            std::vector<char> buffer(kFormatStep);
            for (;;) {
                va_list args;
                va_start(args, format);
                const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, args);
                va_end(args);
                if (needed < 0)
                    throw std::runtime_error("format failed");
                if (static_cast<size_t>(needed) < buffer.size()) {
                    if (!writeAll(s.fd, buffer.data(), static_cast<size_t>(needed)))
                        throw std::runtime_error("write failed");
                    return;
                }
                // Grow in whole steps until the text fits; it is never cut.
                const size_t steps = static_cast<size_t>(needed) / kFormatStep + 1;
                buffer.assign(steps * kFormatStep, '\0');
            }
        } catch (...) {
            static const char kFailure[] = "Exception occurred in __VuqDbgTrace";
            writeAll(s.fd, kFailure, sizeof kFailure - 1);
        }
    } catch (...) {
        // Nothing escapes the writer.
    }
}

void TraceLocation(const char *sourcePath, int line)
{
    const std::string base = BaseName(sourcePath);
    __VuqDbgTrace("%s[%d]", base.c_str(), line);
}
