#ifndef SYSTEMCALLFILTER_H
#define SYSTEMCALLFILTER_H

#include <QByteArray>

#include <functional>
#include <vector>

// Filters on the system calls of the calling thread and of what it starts,
// for tests that need the system to answer as a file system or a disk at
// fault would, or to stop a call at a chosen moment. A filter cannot be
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

// From now on every open waits until a watcher has seen it (serveOpens).
// The watcher's end, a descriptor to hand to it, or -1.
int watchOpens();

// Lets the opens of the process watched through `listener` go on, each
// once `beforeOpen` has been called with the path it opens (as it was
// given, relative or not), until `until` becomes readable or hangs up.
// False when that did not happen within `timeoutMs`.
bool serveOpens(int listener, int until, int timeoutMs,
                const std::function<void(const QByteArray &path)> &beforeOpen);

} // namespace SystemCallFilter

#endif
