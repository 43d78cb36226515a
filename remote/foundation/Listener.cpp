#include "remote/foundation/Listener.h"

#include "platform/socket/SocketDevice.h"
#include "remote/foundation/FailureConvention.h"
#include "remote/foundation/FileLogger.h"
#include "remote/foundation/HostAddress.h"
#include "remote/foundation/Latin1Text.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/ServerSocket.h"
#include "remote/foundation/Socket.h"
#include "remote/foundation/SwallowAndLog.h"

namespace {

// Each wait for a connection lasts at most this long, so that a stop request
// is seen without closing the server socket.
constexpr int kAcceptPollMsecs = 2000;
constexpr int kListenBacklog = 20;

void note(FileLogger *log, const QString &text)
{
    if (log)
        log->log(text);
}

// QThread::wait() that finds the thread already finished orders the thread's
// work before the waiter only through Qt's own mutex, which ThreadSanitizer
// cannot follow. Each body therefore ends by setting its `ended` flag, and the
// waiter reads it after wait(): the same order, stated so that the tool sees it.
void markEnded(std::atomic<bool> &ended)
{
    ended.store(true, std::memory_order_release);
}

bool waitForEnd(QThread &thread, const std::atomic<bool> &ended)
{
    const bool done = thread.wait();
    (void)ended.load(std::memory_order_acquire);
    return done;
}

// Starts the thread, then checks up to 10 times, 10 ms apart, that it runs.
bool startAndCheck(QThread &thread)
{
    thread.QThread::start();
    for (int i = 0; i < 10; ++i) {
        if (thread.isRunning())
            return true;
        QThread::msleep(10);
    }
    return thread.isRunning();
}

} // namespace

// ---- Listener::LstnQueue ----------------------------------------------------

Listener::LstnQueue::LstnQueue() = default;

Listener::LstnQueue::~LstnQueue()
{
    swallowAndLog(FileLogger::logger(), "Listener::LstnQueue::~LstnQueue : Unknown exception!",
                  [this] {
                      stop();
                      m_messages.clear();
                  });
}

void Listener::LstnQueue::putMsg(std::unique_ptr<QString> message)
{
    passOnAsRAPIOrUnknown(
        "Listener::LstnQueue::putMsg : Unknown exception!",
        [&] { m_messages.put(std::move(message)); }, releaseNothing);
}

std::unique_ptr<QString> Listener::LstnQueue::getMsg()
{
    return passOnAsRAPIOrUnknown(
        "Listener::LstnQueue::getMsg : Unknown exception!", [this] { return m_messages.take(); },
        releaseNothing);
}

void Listener::LstnQueue::start()
{
    passOnAsRAPIOrUnknown(
        "Listener::LstnQueue::start : Unknown exception!", [this] { m_messages.start(); },
        releaseNothing);
}

void Listener::LstnQueue::stop()
{
    passOnAsRAPIOrUnknown(
        "Listener::LstnQueue::stop : Unknown exception!", [this] { m_messages.stop(); },
        releaseNothing);
}

bool Listener::LstnQueue::isEmpty()
{
    return passOnAsRAPIOrUnknown(
        "Listener::LstnQueue::isEmpty : Unknown exception!",
        [this] { return m_messages.isEmpty(); }, releaseNothing);
}

// ---- Listener::LstnRouter ---------------------------------------------------

Listener::LstnRouter::LstnRouter(ListenerRouter *target, LstnQueue *queue)
    : m_target(target)
    , m_queue(queue)
    , m_stopRequested(false)
    , m_runEnded(false)
{}

Listener::LstnRouter::~LstnRouter()
{
    swallowAndLogText(FileLogger::logger(),
                      "Listener::LstnRouter::~LstnRouter : Unknown exception!", [this] {
                          if (isRunning()) {
                              // A start that failed half-way left it running.
                              m_queue->stop();
                              stop();
                          }
                          m_messageInHand.reset();
                      });
}

bool Listener::LstnRouter::start()
{
    if (isRunning())
        return false;
    m_stopRequested = false;
    m_runEnded = false;
    return startAndCheck(*this);
}

bool Listener::LstnRouter::stop()
{
    m_stopRequested = true;
    return waitForEnd(*this, m_runEnded);
}

void Listener::LstnRouter::run()
{
    FileLogger *log = FileLogger::logger();
    while (!m_stopRequested) {
        const bool routed =
            swallowAndLog(log, "Listener::LstnRouter::run : Unknown exception!", [this] {
                m_messageInHand = m_queue->getMsg();
                if (!m_messageInHand)
                    return;
                const QString message = deepLatin1(*m_messageInHand);
                m_messageInHand.reset();
                m_target->route(message);
            });
        if (!routed)
            m_messageInHand.reset();
    }
    markEnded(m_runEnded);
}

// ---- Listener -----------------------------------------------------------------

Listener::Listener(ListenerRouter *owner, quint16 port)
    : m_router(owner, &m_queue)
    , m_server(std::make_unique<ServerSocket>(HostAddress(QStringLiteral("127.0.0.1"), port),
                                              kListenBacklog))
    , m_stopRequested(false)
    , m_runEnded(false)
{}

Listener::~Listener()
{
    swallowAndLog(FileLogger::logger(), "Listener::~Listener : Unknown exception!", [this] {
        if (isRunning())
            stop();
        if (m_server) {
            m_server->close();
            m_server.reset();
        }
    });
    // The library reference goes back now (the last member), then the router
    // is stopped and destroyed, then the queue.
}

bool Listener::start()
{
    if (isRunning() || m_router.isRunning())
        return false;
    m_queue.start();
    if (!m_router.start())
        return false;
    m_stopRequested = false;
    m_runEnded = false;
    {
        // A connection left from an earlier run.
        std::lock_guard<std::mutex> guard(m_currentLock);
        if (m_current) {
            m_current->close();
            m_current.reset();
        }
    }
    return startAndCheck(*this);
}

bool Listener::stop()
{
    m_queue.stop();
    m_stopRequested = true;
    if (m_router.isRunning())
        m_router.stop();
    {
        std::lock_guard<std::mutex> guard(m_currentLock);
        if (m_current)
            m_current->close(); // ends a read the accept thread is blocked in
    }
    return waitForEnd(*this, m_runEnded);
}

quint16 Listener::port() const
{
    return m_server->port();
}

bool Listener::isEmpty()
{
    return m_queue.isEmpty();
}

// Closes and frees the connection (if any), with the two log lines.
void Listener::endConnection(FileLogger *log, const QString &id)
{
    std::lock_guard<std::mutex> guard(m_currentLock);
    if (m_current)
        m_current->close();
    note(log, QStringLiteral("Listener::run : Listener ") + id +
                  QStringLiteral(" closed the connection."));
    m_current.reset();
    note(log,
         QStringLiteral("Listener::run : Listener ") + id + QStringLiteral(" deleted the socket."));
}

void Listener::run()
{
    FileLogger *log = FileLogger::logger();
    const QString id = QString::number(quintptr(this));
    const QString failureSuffix = QStringLiteral(" Listener id is ") + id;
    const char *unknownText = "Listener::run : Unknown exception!";

    // The message being framed; it outlives a connection only until that ends.
    QString pending;
    auto deliver = [&] {
        if (pending.isEmpty())
            return;
        note(log, QStringLiteral("Listener::run : Listener ") + id +
                      QStringLiteral(" received message <") + pending + QLatin1Char('>'));
        m_queue.putMsg(std::make_unique<QString>(deepLatin1(pending)));
        pending = QString();
    };

    while (!m_stopRequested) {
        bool leave = false;
        const bool served = swallowAndLog(
            log, unknownText,
            [&] {
                for (;;) {
                    if (m_stopRequested) {
                        leave = true;
                        return;
                    }
                    bool readable = false;
                    if (!SocketDevice::waitForReadable(m_server->socket(), kAcceptPollMsecs,
                                                       readable) &&
                        readable)
                        break;
                }

                std::unique_ptr<Socket> accepted = m_server->accept();
                Socket *connection = accepted.get();
                {
                    std::lock_guard<std::mutex> guard(m_currentLock);
                    m_current = std::move(accepted);
                    // A stop that came before the hand-over found nothing to close.
                    if (m_stopRequested)
                        m_current->close();
                }
                note(log, QStringLiteral("Listener::run : Listener ") + id +
                              QStringLiteral(" accepted a connection at ") + m_server->address() +
                              QLatin1Char(':') + QString::number(m_server->port()));

                while (connection->isPeerConnected()) {
                    const QString line = connection->readLine(0);
                    if (line.isEmpty())
                        continue;
                    if (line == QLatin1String("\n"))
                        deliver();
                    else
                        pending += line;
                }
                deliver();
                endConnection(log, id);
            },
            failureSuffix);
        if (leave)
            break;
        if (!served) {
            swallowAndLog(
                log, unknownText,
                [&] {
                    deliver();
                    endConnection(log, id);
                },
                failureSuffix);
        }
    }
    note(log, QStringLiteral("Listener::run : Listener ") + id + QStringLiteral(" stopped."));
    markEnded(m_runEnded);
}
