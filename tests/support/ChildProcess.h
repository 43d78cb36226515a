#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QByteArray>

#include <functional>
#include <sys/types.h>

// A forked copy of the test process that runs one function and sends back
// the text it returns: for work that needs another user, a filter on its
// system calls, or a process to kill. The copy has only the thread that
// forked it, and it must not use the test framework's checks (they would
// count in the copy only): what it found goes back in its text.
class ChildProcess
{
public:
    // The child runs `body` with its end of a socket pair to this process
    // (see sendDescriptor), sends the text, and ends without running any
    // exit handler.
    using Body = std::function<QByteArray(int channel)>;
    explicit ChildProcess(const Body &body);
    ~ChildProcess(); // kills a child that still runs
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // This process's end of the socket pair; readable once the child has
    // sent its text or has ended.
    int channel() const { return m_channel; }

    // The text the child sent, once it has ended. False when the child sent
    // none within `timeoutMs` (it is killed then) or died without one.
    bool result(int timeoutMs, QByteArray &text);
    // Kills the child and waits for it: true when the signal ended it.
    bool kill();

private:
    bool reap(int &status);

    pid_t m_pid = -1;
    int m_channel = -1;
};

// In a child: becomes `user`, with a group of the same number and no other
// groups; false when it cannot.
bool becomeUser(uid_t user);

// Sends a descriptor over a channel; false when it cannot.
bool sendDescriptor(int channel, int fd);
// The descriptor sent next over a channel, or -1 when none came within
// `timeoutMs`.
int receiveDescriptor(int channel, int timeoutMs);

#endif
