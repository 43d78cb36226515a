#ifndef LOOPBACKSERVER_H
#define LOOPBACKSERVER_H

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <thread>

// Accepts connections on 127.0.0.1 on a thread of its own and hands each,
// one after the other, to `handle`, which closes it. An owner that hands in
// its own members declares the server last, so that the thread has ended
// before the rest of the owner goes.
class LoopbackServer
{
public:
    // Port 0 lets the system pick one; see listening().
    LoopbackServer(quint16 port, std::function<void(int connection)> handle);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // False when the port could not be bound.
    bool listening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }

private:
    void serve();

    std::function<void(int)> m_handle;
    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// Raw socket helpers for such handlers.
namespace RawSocket {

// A connection to 127.0.0.1:port; -1 when it cannot be made.
int connectLoopback(quint16 port);
bool sendAll(int fd, const QByteArray &data);
// Appends what arrives next; false at the end of the stream, on a failure or
// when nothing came within `timeoutMs`.
bool readMore(int fd, QByteArray &data, int timeoutMs);
// One HTTP request: the headers and a body of Content-Length bytes (or what
// came of it before the stream ended or stalled for `timeoutMs`).
QByteArray readHttpRequest(int fd, int timeoutMs);
// Ends sending and waits (up to `timeoutMs` for each read) until the peer
// closes, so that it has read everything sent to it; then closes `fd`.
void drainAndClose(int fd, int timeoutMs);

} // namespace RawSocket

#endif
