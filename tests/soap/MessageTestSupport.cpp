#include "tests/soap/MessageTestSupport.h"

#include "remote/soap/Agent.h"
#include "remote/soap/HostMsgRegistration.h"
#include "remote/soap/Session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <unistd.h>

#include <stdexcept>

namespace {

constexpr int kReadPatienceMs = 60000;

QByteArray readToEnd(int fd)
{
    QByteArray data;
    while (RawSocket::readMore(fd, data, kReadPatienceMs)) {}
    return data;
}

QByteArray operationOf(const QByteArray &request)
{
    const qsizetype body = request.indexOf("\r\n\r\n");
    const qsizetype at = request.indexOf("<tavix:", body < 0 ? 0 : body);
    if (at < 0)
        return QByteArray();
    qsizetype end = at + 7;
    while (end < request.size() && request.at(end) != '>' && request.at(end) != '/' &&
           request.at(end) != ' ' && request.at(end) != '\r' && request.at(end) != '\n')
        ++end;
    return request.mid(at + 7, end - at - 7);
}

void fixContentLength(QByteArray &response)
{
    const qsizetype headerEnd = response.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const qsizetype at = response.left(headerEnd).toLower().indexOf("content-length:");
    if (at < 0)
        return;
    const qsizetype lineEnd = response.indexOf("\r\n", at);
    const qsizetype bodySize = response.size() - headerEnd - 4;
    response.replace(at, lineEnd - at, "Content-Length: " + QByteArray::number(bodySize));
}

} // namespace

// ---------------------------------------------------------------------------

void EventLog::add(const QString &event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.append(event);
    m_changed.notify_all();
}

QStringList EventLog::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool EventLog::waitUntil(const std::function<bool(const QStringList &)> &condition,
                         std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_events); });
}

// ---------------------------------------------------------------------------

SoapRelay::SoapRelay(quint16 upstreamPort, EventLog *log)
    : m_upstreamPort(upstreamPort)
    , m_log(log)
    , m_server(0, [this](int client) { relay(client); })
{
    if (!m_server.listening())
        throw std::runtime_error("SoapRelay: cannot listen on 127.0.0.1");
}

void SoapRelay::setRequestHook(RequestHook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

void SoapRelay::setRewrite(Rewrite rewrite)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rewrite = std::move(rewrite);
}

std::vector<SoapRelay::Exchange> SoapRelay::exchanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exchanges;
}

QList<QByteArray> SoapRelay::operations() const
{
    QList<QByteArray> names;
    for (const Exchange &exchange : exchanges())
        names.append(exchange.operation);
    return names;
}

void SoapRelay::relay(int client)
{
    Exchange exchange;
    exchange.request = RawSocket::readHttpRequest(client, kReadPatienceMs);
    exchange.operation = operationOf(exchange.request);
    RequestHook hook;
    Rewrite rewrite;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_hook;
        rewrite = m_rewrite;
    }
    if (hook)
        hook(exchange.operation);
    if (m_log)
        m_log->add(QStringLiteral("soap ") + QString::fromLatin1(exchange.operation));

    const int upstream = RawSocket::connectLoopback(m_upstreamPort);
    if (upstream >= 0) {
        RawSocket::sendAll(upstream, exchange.request);
        exchange.response = readToEnd(upstream);
        ::close(upstream);
    }
    if (rewrite) {
        exchange.response = rewrite(exchange.operation, exchange.response);
        fixContentLength(exchange.response);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exchanges.push_back(exchange);
    }
    RawSocket::sendAll(client, exchange.response);
    RawSocket::drainAndClose(client, kReadPatienceMs);
}

// ---------------------------------------------------------------------------

MessageServerStandIn::MessageServerStandIn(EventLog *log, quint16 port)
    : m_log(log)
    , m_server(port, [this](int connection) { handle(connection); })
{}

void MessageServerStandIn::setReply(const QByteArray &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = reply;
}

void MessageServerStandIn::forwardTo(quint16 registrationPort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upstream = registrationPort;
}

std::vector<QStringList> MessageServerStandIn::blocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks;
}

bool MessageServerStandIn::waitForBlocks(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_blocks.size() >= count; });
}

bool MessageServerStandIn::writePortFile(const QString &directory) const
{
    return ::writePortFile(directory, QByteArray::number(port()) + '\n');
}

void MessageServerStandIn::handle(int connection)
{
    // The six lines of a block (the last one empty), or what came before the end.
    constexpr int kBlockLines = 6;
    QByteArray received;
    QStringList lines;
    while (lines.size() < kBlockLines) {
        const qsizetype lineEnd = received.indexOf('\n');
        if (lineEnd >= 0) {
            lines.append(QString::fromLatin1(received.left(lineEnd)));
            received.remove(0, lineEnd + 1);
        } else if (!RawSocket::readMore(connection, received, kReadPatienceMs)) {
            if (!received.isEmpty())
                lines.append(QString::fromLatin1(received));
            break;
        }
    }
    QByteArray reply;
    quint16 upstream = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(lines);
        reply = m_reply;
        upstream = m_upstream;
        m_changed.notify_all();
    }
    if (m_log)
        m_log->add(lines.mid(0, 1).join(QString()) + QLatin1Char(' ') + lines.value(2) +
                   QLatin1Char(' ') + lines.value(3));

    const bool registering = lines.value(0) == QLatin1String("listener register");
    if (upstream != 0) {
        const int forward = RawSocket::connectLoopback(upstream);
        if (forward >= 0) {
            RawSocket::sendAll(forward,
                               (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1());
            QByteArray answer;
            while (registering && !answer.contains('\n') &&
                   RawSocket::readMore(forward, answer, kReadPatienceMs)) {}
            ::close(forward);
            reply = answer;
        }
    }
    if (registering)
        RawSocket::sendAll(connection, reply);
    ::close(connection);
}

// ---------------------------------------------------------------------------

void MessageCatcher::watch(Session &session)
{
    QObject::connect(
        &session, &Session::hostMsg, &m_context, [this](const QString &msg) { addHostMsg(msg); },
        Qt::DirectConnection);
}

void MessageCatcher::watch(Agent &agent)
{
    QObject::connect(
        &agent, &Agent::hostMsg, &m_context, [this](const QString &msg) { addHostMsg(msg); },
        Qt::DirectConnection);
    QObject::connect(
        &agent, &Agent::quitMsg, &m_context, [this] { addQuit(); }, Qt::DirectConnection);
}

void MessageCatcher::addHostMsg(const QString &msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostMsgs.append(msg);
    m_changed.notify_all();
}

void MessageCatcher::addQuit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_quits;
    m_changed.notify_all();
}

QStringList MessageCatcher::hostMsgs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostMsgs;
}

int MessageCatcher::quits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quits;
}

bool MessageCatcher::waitForHostMsgs(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_hostMsgs.size() >= count; });
}

bool MessageCatcher::waitForHostMsg(const QString &msg, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_hostMsgs.contains(msg); });
}

bool MessageCatcher::waitForQuits(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_quits >= count; });
}

// ---------------------------------------------------------------------------

void RelayedSession::SetUp()
{
    PeersFixture::SetUp();
    if (HasFatalFailure())
        return;
    m_relay = std::make_unique<SoapRelay>(m_peers.sessionPort(), &m_events);
    m_session = login();
    ASSERT_TRUE(m_session);
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_relay->port()));
}

QString RelayedSession::relayAddress() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_relay->port());
}

QString RelayedSession::relayEndpoint() const
{
    return QStringLiteral("http://") + relayAddress();
}

QList<QByteArray> RelayedSession::operationsSince(qsizetype from) const
{
    return m_relay->operations().mid(from);
}

// ---------------------------------------------------------------------------

QString portFilePath(const QString &directory)
{
    return directory + QLatin1Char('/') + kMessageServerPortFileName;
}

bool writePortFile(const QString &directory, const QByteArray &contents)
{
    QFile file(portFilePath(directory));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

std::set<int> threadIds()
{
    std::set<int> ids;
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        ids.insert(entry.toInt());
    return ids;
}

std::set<int> newThreads(const std::set<int> &before, const std::set<int> &after)
{
    std::set<int> added;
    for (int id : after) {
        if (before.count(id) == 0)
            added.insert(id);
    }
    return added;
}

bool threadsAlive(const std::set<int> &ids)
{
    const std::set<int> now = threadIds();
    for (int id : ids) {
        if (now.count(id) == 0)
            return false;
    }
    return true;
}

bool threadsEnd(const std::set<int> &ids, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::set<int> now = threadIds();
        bool anyLeft = false;
        for (int id : ids)
            anyLeft = anyLeft || now.count(id) != 0;
        if (!anyLeft)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A joined thread leaves the task list only when the kernel has
        // released it, a moment later: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool waitUnordered(const std::atomic<int> &count, int wanted, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count.load(std::memory_order_relaxed) < wanted) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool listeningHere(quint16 port)
{
    // The socket inodes of this process.
    std::set<QByteArray> inodes;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::symLinkTarget(fds.filePath(entry)).toLatin1();
        const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
        if (name.startsWith("socket:["))
            inodes.insert(name.mid(8, name.size() - 9));
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    table.readLine(); // the column names
    const QByteArray hexPort = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QByteArray &local = fields.at(1);
        const bool listening = fields.at(3) == "0A";
        if (listening && local.endsWith(':' + hexPort) && inodes.count(fields.at(9)))
            return true;
    }
    return false;
}

QString sessionCookie(const QByteArray &message, bool response)
{
    const qsizetype headerEnd = message.indexOf("\r\n\r\n");
    const QList<QByteArray> headers = message.left(headerEnd).split('\n');
    const QByteArray wanted = response ? "set-cookie:" : "cookie:";
    for (const QByteArray &header : headers) {
        if (!header.toLower().startsWith(wanted))
            continue;
        const qsizetype at = header.indexOf("Session_ID=");
        if (at < 0)
            continue;
        QByteArray value = header.mid(at + 11);
        const qsizetype end = value.indexOf(';');
        value = value.left(end).trimmed();
        if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
            value = value.mid(1, value.size() - 2);
        return QString::fromLatin1(value);
    }
    return QString();
}

QString elementText(const QByteArray &message, const QString &name)
{
    const qsizetype headerEnd = message.indexOf("\r\n\r\n");
    QXmlStreamReader reader(message.mid(headerEnd < 0 ? 0 : headerEnd + 4));
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name) {
            const QString text = reader.readElementText();
            return text.isNull() ? QStringLiteral("") : text;
        }
    }
    return QString();
}
