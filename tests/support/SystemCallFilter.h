#ifndef SYSTEMCALLFILTER_H
#define SYSTEMCALLFILTER_H

#include <QByteArray>

#include <functional>
#include <sys/types.h>
#include <vector>

// Filters on the system calls of the calling thread and of what it starts,
// for tests that need the system to answer as a file system or a disk at
// fault would, to stop a call at a chosen moment, or to see which calls are
// made in which order. A filter cannot be
// taken back: install it in a ChildProcess.
namespace SystemCallFilter {

// Whether filters can be installed on this machine and build.
bool available();

// From now on the system calls `calls` (SYS_ numbers) fail with `error`
// without running. False when the filter cannot be installed.
bool failCalls(const std::vector<long> &calls, int error);

// From now on no file without a name (O_TMPFILE) can be made: an open that
// asks for one fails with EOPNOTSUPP, as on a file system that has none.
bool refuseUnnamedFiles();

// A system call stopped until a watcher has seen it: the process that made
// it, its number (SYS_) and its arguments.
struct WatchedCall
{
    pid_t pid;
    long number;
    unsigned long long arguments[6];
};

// From now on each of the system calls `calls` waits until a watcher has
// seen it (serveCalls). The watcher's end, a descriptor to hand to it, or -1.
int watchCalls(const std::vector<long> &calls);

// Lets the calls of the process watched through `listener` go on, each once
// `seen` has been called with it, until `until` becomes readable or hangs
// up. A call for which `seen` returns an error number fails with it without
// running; 0 lets it run. False when that did not happen within `timeoutMs`.
bool serveCalls(int listener, int until, int timeoutMs,
                const std::function<int(const WatchedCall &call)> &seen);

// The NUL-ended text at `address` in process `pid`, such as a path that a
// watched call was given.
QByteArray textIn(pid_t pid, unsigned long long address);

// watchCalls for every kind of open.
int watchOpens();

// In a ChildProcess: hands the watcher's end `listener` (of watchCalls or
// watchOpens) over `channel` to the test process, which takes it with
// receiveDescriptor, and closes it here. False when there is no watcher's
// end or it could not be sent.
bool handOver(int channel, int listener);

// serveCalls for watchOpens: `beforeOpen` gets the path each open opens (as
// it was given, relative or not), and every open runs.
bool serveOpens(int listener, int until, int timeoutMs,
                const std::function<void(const QByteArray &path)> &beforeOpen);

} // namespace SystemCallFilter

#endif
