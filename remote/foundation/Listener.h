#ifndef LISTENER_H
#define LISTENER_H

#include "platform/socket/SocketLibrary.h"
#include "remote/foundation/ListenerRouter.h"
#include "remote/foundation/MessageQueue.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

class FileLogger;
class ServerSocket;
class Socket;

// Receives messages for one owner on 127.0.0.1. The listener's own thread
// accepts one connection at a time and frames its lines into messages: one or
// more lines, each ended by "\n", closed by a line that is exactly "\n". The
// router thread hands them to the owner's `route`. Neither thread lets a
// failure out; both write what went wrong to the application log, when one
// exists, and go on.
//
// The owner constructs, `start`s, sends `port` to the message server, and
// before it goes away `stop`s (when running) and deletes the listener.
class Listener : public QThread
{
public:
    // Messages from the accept thread to the router. Owns every string in it.
    class LstnQueue
    {
    public:
        LstnQueue();
        ~LstnQueue();
        LstnQueue(const LstnQueue &) = delete;
        LstnQueue &operator=(const LstnQueue &) = delete;

        // Appends the message and wakes the reader; a stopped queue frees it.
        void putMsg(std::unique_ptr<QString> message);
        // The first message, waiting while the queue is empty and not
        // stopped; null once it is stopped and empty.
        std::unique_ptr<QString> getMsg();
        // Frees what is queued and accepts messages again.
        void start();
        // Refuses further messages and wakes the reader; queued ones can still be taken.
        void stop();
        bool isEmpty();

    private:
        MessageQueue m_messages;
    };

    // The thread that takes messages from the queue and routes them.
    class LstnRouter : public QThread
    {
    public:
        LstnRouter(ListenerRouter *target, LstnQueue *queue);
        ~LstnRouter() override;

        // Starts the thread and checks up to 10 times, 10 ms apart, that it
        // runs; false when it already ran or did not come up.
        bool start();
        // Asks the thread to end and waits for it. A router waiting for a
        // message ends only once its queue is stopped.
        bool stop();

    protected:
        void run() override;

    private:
        ListenerRouter *m_target;
        LstnQueue *m_queue;
        std::unique_ptr<QString> m_messageInHand;
        std::atomic<bool> m_stopRequested;
        std::atomic<bool> m_runEnded;
    };

    // Listens on 127.0.0.1 at `port`; 0 takes the first free port from 1100.
    Listener(ListenerRouter *owner, quint16 port);
    ~Listener() override;

    // Starts the queue, the router and the accept thread; false when a
    // thread already runs or one did not come up.
    bool start();
    // Stops the queue, the router and the accept thread (which notices
    // within one 2-second wait) and closes an open connection.
    bool stop();
    quint16 port() const;
    // No message waits in the queue.
    bool isEmpty();

protected:
    void run() override;

private:
    void endConnection(FileLogger *log, const QString &id);

    LstnQueue m_queue;
    LstnRouter m_router;
    std::unique_ptr<ServerSocket> m_server;
    // The connection being served. Only the accept thread sets and frees it;
    // `stop` closes it from its own thread to end a blocked read.
    std::unique_ptr<Socket> m_current;
    std::mutex m_currentLock;
    std::atomic<bool> m_stopRequested;
    std::atomic<bool> m_runEnded;
    SocketLibrary::Reference m_library;
};

#endif
