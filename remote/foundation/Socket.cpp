#include "remote/foundation/Socket.h"

#include "platform/socket/HostResolver.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/SwallowAndLog.h"

#include <QByteArray>

#include <cstring>
#include <system_error>

namespace {

QString dotted(quint32 address)
{
    return QString::fromStdString(HostResolver::dotted(address));
}

QString endpoint(quint32 address, quint16 port)
{
    return dotted(address) + QLatin1Char(':') + QString::number(port) + QLatin1Char('!');
}

// A piece of received bytes becomes text up to its first NUL.
void appendPiece(QByteArray &gathered, const char *from, quint32 length)
{
    gathered.append(from, qsizetype(qstrnlen(from, length)));
}

} // namespace

Socket::Socket()
    : m_readBuf(new char[kBufferSize])
    , m_writeBuf(new char[kBufferSize])
{}

Socket::Socket(int socket)
    : SocketDevice(socket)
    , m_readBuf(new char[kBufferSize])
    , m_writeBuf(new char[kBufferSize])
{}

Socket::Socket(const HostAddress &remote)
    : Socket()
{
    connectTo(remote, nullptr,
              QStringLiteral("Socket::socket : Failed to connect to the target host: "));
}

Socket::Socket(const HostAddress &remote, const HostAddress &local)
    : Socket()
{
    connectTo(remote, &local,
              QStringLiteral("Socket::socket : Failed to connect to the target host: "));
}

Socket::Socket(const QString &remoteHost, quint16 remotePort)
    : Socket()
{
    connectTo(HostAddress(remoteHost, remotePort), nullptr,
              QStringLiteral("Socket::socket : Failed to connect to the target host: "));
}

Socket::Socket(const QString &remoteHost, quint16 remotePort, const QString &localHost,
               quint16 localPort)
    : Socket()
{
    const HostAddress local(localHost, localPort);
    connectTo(HostAddress(remoteHost, remotePort), &local,
              QStringLiteral("Socket::socket : Failed to connect to the target host "));
}

Socket::~Socket()
{
    swallowAndLog(FileLogger::logger(), "Socket::~Socket : Unknown exception!",
                  [this] { close(); });
}

quint32 Socket::resolve(const HostAddress &address) const
{
    const quint32 resolved = address.ipv4Address();
    if (resolved == 0)
        throw IOException(QStringLiteral("Socket::Socket : Nslookup failed on ") + address.host() +
                          QLatin1Char('!'));
    return resolved;
}

void Socket::connectTo(const HostAddress &remote, const HostAddress *local,
                       const QString &connectText)
{
    if (local) {
        const quint32 localAddress = resolve(*local);
        if (SocketDevice::bind(localAddress, local->port()))
            throw IOException(QStringLiteral("Socket::socket : Failed to bind socket on ") +
                              endpoint(localAddress, local->port()));
    }
    const quint32 remoteAddress = resolve(remote);
    if (SocketDevice::connect(remoteAddress, remote.port()))
        throw IOException(connectText + endpoint(remoteAddress, remote.port()));
}

void Socket::bind(const HostAddress &local)
{
    const quint32 address = resolve(local);
    if (SocketDevice::bind(address, local.port()))
        throw IOException(QStringLiteral("Socket::bind : Failed to bind socket on ") +
                          endpoint(address, local.port()));
}

void Socket::connect(const HostAddress &remote)
{
    const quint32 address = resolve(remote);
    if (SocketDevice::connect(address, remote.port()))
        throw IOException(QStringLiteral("Socket::socket : Failed to connect to the target host ") +
                          endpoint(address, remote.port()));
}

// The local endpoint as the failure texts print it.
QString Socket::where() const
{
    return endpoint(address(), port());
}

QString Socket::readLine(quint32 maxLen)
{
    QString line;
    if (readLineBefore(maxLen, nullptr, &line) == LineEnd::TooLong)
        // Spelling as operators and peers know it; keep it.
        throw IOException(QStringLiteral("Socket::readLine : The length of reading "
                                         "line beyonds the max value: ") +
                          QString::number(maxLen) + QStringLiteral(" at ") + where());
    return line;
}

bool Socket::readLineWithin(quint32 maxLen, std::chrono::milliseconds timeout, QString *line)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    return readLineBefore(maxLen, &deadline, line) == LineEnd::Read;
}

Socket::LineEnd Socket::readLineBefore(quint32 maxLen, const Clock::time_point *deadline,
                                       QString *line)
{
    QByteArray gathered;
    bool gatheredAny = false;
    quint64 counted = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_bufferLock);
            if (m_readStart > m_readEnd) {
                m_readStart = m_readEnd = 0;
                throw IOException(QStringLiteral("Socket::readLine : Fatal error at ") + where());
            }
            if (m_readStart < m_readEnd) {
                const char *from = m_readBuf.get() + m_readStart;
                const quint32 available = m_readEnd - m_readStart;
                const auto *lineEnd = static_cast<const char *>(std::memchr(from, '\n', available));
                const quint32 examined = lineEnd ? quint32(lineEnd - from) + 1 : available;
                if (maxLen != 0 && counted + examined > maxLen)
                    return LineEnd::TooLong;
                counted += examined;
                appendPiece(gathered, from, examined);
                gatheredAny = true;
                if (lineEnd) {
                    m_readStart += examined;
                    *line = QString::fromLatin1(gathered.constData(), gathered.size());
                    return LineEnd::Read;
                }
                m_readStart = m_readEnd = 0;
            }
        }
        if (deadline && !readableBefore(*deadline))
            return LineEnd::TimedOut;
        // Buffer used up: refill it from offset 0.
        const qint64 count = readBlock(m_readBuf.get(), kBufferSize);
        std::lock_guard<std::mutex> guard(m_bufferLock);
        if (count < 0) {
            m_readStart = m_readEnd = 0;
            throw IOException(QStringLiteral("Socket::readLine : Reading error at ") + where());
        }
        if (count == 0) {
            *line = gatheredAny ? QString::fromLatin1(gathered.constData(), gathered.size())
                                : QString();
            return LineEnd::Read;
        }
        m_readStart = 0;
        m_readEnd = quint32(count);
    }
}

bool Socket::readableBefore(Clock::time_point deadline) const
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        bool readable = false;
        const std::error_code waited = waitForReadable(socket(), int(left.count()), readable);
        if (waited == std::errc::interrupted)
            continue;
        // A hang-up or failure counts as readable: the read itself reports it.
        return waited || readable;
    }
}

bool Socket::sendAll(const char *data, quint64 length)
{
    while (length > 0) {
        const qint64 sent = writeBlock(data, length);
        if (sent < 0)
            return false;
        if (sent == 0) // the device found the connection closed; the rest is dropped
            break;
        data += sent;
        length -= quint64(sent);
    }
    return true;
}

void Socket::write(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    const quint32 count = quint32(qstrnlen(bytes.constData(), size_t(bytes.size())));
    quint32 room;
    {
        std::lock_guard<std::mutex> guard(m_bufferLock);
        room = kBufferSize - m_writeFill;
        if (count < room) {
            std::memcpy(m_writeBuf.get() + m_writeFill, bytes.constData(), count);
            m_writeFill += count;
            return;
        }
        std::memcpy(m_writeBuf.get() + m_writeFill, bytes.constData(), room);
    }
    // The full buffer leaves first, then the rest straight from the text.
    const bool sent =
        sendAll(m_writeBuf.get(), kBufferSize) && sendAll(bytes.constData() + room, count - room);
    std::lock_guard<std::mutex> guard(m_bufferLock);
    m_writeFill = 0;
    if (!sent)
        throw IOException(QStringLiteral("Socket::write : Writing error at ") + where());
}

void Socket::flush()
{
    quint32 waiting;
    {
        std::lock_guard<std::mutex> guard(m_bufferLock);
        waiting = m_writeFill;
    }
    if (waiting != 0) {
        const bool sent = sendAll(m_writeBuf.get(), waiting);
        {
            std::lock_guard<std::mutex> guard(m_bufferLock);
            m_writeFill = 0;
        }
        if (!sent)
            throw IOException(QStringLiteral("Socket::flush : Writing error at ") + where());
    }
    SocketDevice::flush();
}

void Socket::close()
{
    {
        std::lock_guard<std::mutex> guard(m_bufferLock);
        m_writeFill = m_readEnd = m_readStart = 0;
    }
    SocketDevice::close();
}

bool Socket::isPeerConnected() const
{
    return hasPeer();
}

void Socket::discardInput()
{
    std::lock_guard<std::mutex> guard(m_bufferLock);
    m_readStart = m_readEnd = 0;
}
