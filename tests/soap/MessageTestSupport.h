#ifndef MESSAGETESTSUPPORT_H
#define MESSAGETESTSUPPORT_H

// Real-socket helpers for the agent and host-message tests: a relay in front
// of the target server that shows (and can alter) each SOAP exchange, a
// stand-in for the message server's registration port that records the
// blocks it receives, one event log that puts both in order, and looks at
// this process's threads and listening sockets.

#include "tests/soap/ClientTestSupport.h"
#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class Agent;

// Generous: the machine may be loaded.
constexpr std::chrono::seconds kPatience {30};

// What the relay and the stand-in saw, in the order they saw it: "soap
// agent-delete", "listener remove session 1234".
class EventLog
{
public:
    void add(const QString &event);
    QStringList events() const;
    // Whether `condition` held for the events within `timeout`.
    bool waitUntil(const std::function<bool(const QStringList &)> &condition,
                   std::chrono::milliseconds timeout = kPatience);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_events;
};

// A TCP relay on 127.0.0.1 in front of the target server: one HTTP exchange
// per connection, passed on unchanged unless a rewrite is set. The request
// hook runs when a request has arrived and before it goes on, while the
// client waits for its answer.
class SoapRelay
{
public:
    struct Exchange
    {
        QByteArray operation; // local name of the request's operation: "agent-start"
        QByteArray request;
        QByteArray response; // as the client received it
    };
    using RequestHook = std::function<void(const QByteArray &operation)>;
    // Gets the upstream response, returns what the client receives; the
    // Content-Length header is fixed up afterwards.
    using Rewrite = std::function<QByteArray(const QByteArray &operation, QByteArray response)>;

    explicit SoapRelay(quint16 upstreamPort, EventLog *log = nullptr);

    quint16 port() const { return m_server.port(); }
    void setRequestHook(RequestHook hook);
    void setRewrite(Rewrite rewrite);
    std::vector<Exchange> exchanges() const;
    QList<QByteArray> operations() const;

private:
    void relay(int client);

    quint16 m_upstreamPort;
    EventLog *m_log;
    mutable std::mutex m_mutex;
    RequestHook m_hook;
    Rewrite m_rewrite;
    std::vector<Exchange> m_exchanges;
    LoopbackServer m_server;
};

// Stands in for the message server's registration port on 127.0.0.1: reads
// each block (its six lines), records it, and answers a
// registration with a fixed reply, or passes the block on to a real message
// server and its answer back.
class MessageServerStandIn
{
public:
    // Port 0 lets the system pick one; see listening().
    explicit MessageServerStandIn(EventLog *log = nullptr, quint16 port = 0);

    // False when the port could not be bound.
    bool listening() const { return m_server.listening(); }
    quint16 port() const { return m_server.port(); }
    // Sent after a registration block, then the connection is closed. "7\n" by default.
    void setReply(const QByteArray &reply);
    void forwardTo(quint16 registrationPort);
    // Each block as its lines without their line ends: six for a whole block.
    std::vector<QStringList> blocks() const;
    bool waitForBlocks(std::size_t count, std::chrono::milliseconds timeout = kPatience);
    // Writes a port file that names this stand-in into `directory`.
    bool writePortFile(const QString &directory) const;

private:
    void handle(int connection);

    EventLog *m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_reply = "7\n";
    quint16 m_upstream = 0;
    std::vector<QStringList> m_blocks;
    LoopbackServer m_server;
};

// Catches the host-message signals of sessions and agents on whatever thread
// emits them.
class MessageCatcher
{
public:
    void watch(Session &session);
    void watch(Agent &agent);
    QStringList hostMsgs() const;
    int quits() const;
    bool waitForHostMsgs(int count, std::chrono::milliseconds timeout = kPatience);
    bool waitForHostMsg(const QString &msg, std::chrono::milliseconds timeout = kPatience);
    bool waitForQuits(int count, std::chrono::milliseconds timeout = kPatience);

private:
    void addHostMsg(const QString &msg);
    void addQuit();

    QObject m_context; // ends the connections when the catcher goes
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_hostMsgs;
    int m_quits = 0;
};

// Writes the message server's port file into `directory` with exactly these bytes.
bool writePortFile(const QString &directory, const QByteArray &contents);
QString portFilePath(const QString &directory);

// The ids of this process's threads.
std::set<int> threadIds();
// Threads in `after` that are not in `before`.
std::set<int> newThreads(const std::set<int> &before, const std::set<int> &after);
// Whether every thread of `ids` has ended within `timeout` (an ended thread
// leaves the task list a moment after it was joined).
bool threadsEnd(const std::set<int> &ids, std::chrono::milliseconds timeout = kPatience);
bool threadsAlive(const std::set<int> &ids);
// Whether `count` reached `wanted` within `timeout`, looked at without
// ordering this thread after the threads that count.
bool waitUnordered(const std::atomic<int> &count, int wanted,
                   std::chrono::milliseconds timeout = kPatience);
// Whether a socket of this process listens on 127.0.0.1 (or any address) at `port`.
bool listeningHere(quint16 port);

// Both peers and a session logged in to them whose later calls (and those of
// its agents) go through a relay: the relay and any stand-in share `events`.
class RelayedSession : public PeersFixture
{
protected:
    RelayedSession() = default;
    explicit RelayedSession(TavixPeers::Options options)
        : PeersFixture(std::move(options))
    {}

    void SetUp() override;

    // "127.0.0.1:port" of the relay, as failures name the session's server.
    QString relayAddress() const;
    // "http://127.0.0.1:port" of the relay.
    QString relayEndpoint() const;
    // The operations the relay passed on since the `from`th.
    QList<QByteArray> operationsSince(qsizetype from) const;

    EventLog m_events;
    std::unique_ptr<SoapRelay> m_relay;
    std::unique_ptr<Session> m_session;
};

// The value of the cookie Session_ID in the request (Cookie) or response
// (Set-Cookie) headers of an HTTP message; null when there is none.
QString sessionCookie(const QByteArray &message, bool response);
// The decoded text of the first element `name` in the message's body; null
// when there is none.
QString elementText(const QByteArray &message, const QString &name);

#endif
