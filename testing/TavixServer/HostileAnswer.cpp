#include "testing/TavixServer/HostileAnswer.h"

#include "stdsoap2.h"

#include <QStringList>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

constexpr qint64 kPiece = 64 * 1024;
// A drip just under a receive time-out of the client's longest (300 s).
constexpr qint64 kLongestDripMs = 300000;
constexpr qint64 kMaxDimeRecord = 0xFFFFFFFFLL;

const QByteArray kEnvelopeStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
                                  "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body>";
const QByteArray kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The socket's own send, while a drip is on (the server has one thread).
int (*dripSend)(struct soap *, const char *, size_t) = nullptr;
int dripMilliseconds = 0;

// The runtime may have left the socket non-blocking: a full send buffer is
// waited out, a client that reads nothing for that long has gone.
constexpr int kSendPatienceMs = 30000;

bool sendAll(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable = {fd, POLLOUT, 0};
            if (::poll(&writable, 1, kSendPatienceMs) != 1)
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    return sendAll(fd, bytes.constData(), bytes.size());
}

// `count` copies of `fill`, made up piece by piece.
bool sendFill(int fd, qint64 count, char fill)
{
    const QByteArray piece(int(std::min(count, kPiece)), fill);
    while (count > 0) {
        const qint64 now = std::min(count, qint64(piece.size()));
        if (!sendAll(fd, piece.constData(), now))
            return false;
        count -= now;
    }
    return true;
}

QByteArray httpHead(const QByteArray &status, const QByteArray &type)
{
    // No length: the answer ends where the connection does.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n";
}

QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

QByteArray padded(const QByteArray &field)
{
    return field + QByteArray((4 - field.size() % 4) % 4, '\0');
}

// A DIME record header with its id and type; the data follows.
QByteArray dimeHeader(bool first, bool last, char typeFormat, const QByteArray &id,
                      const QByteArray &type, quint32 length)
{
    QByteArray header;
    header.append(char(0x08 | (first ? 0x04 : 0) | (last ? 0x02 : 0)));
    header.append(typeFormat);
    header += bigEndian(0, 2) + bigEndian(quint32(id.size()), 2) +
              bigEndian(quint32(type.size()), 2) + bigEndian(length, 4);
    return header + padded(id) + padded(type);
}

// Waits out the drip's interval; false when the client hangs up meanwhile,
// so that a drip of minutes does not hold the server once nobody listens.
bool clientStaysFor(int fd, int milliseconds)
{
    pollfd hangUp = {fd, POLLRDHUP, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const int ready = ::poll(&hangUp, 1, int(left.count()));
        if (ready > 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return true;
    }
}

int sendDrip(struct soap *soap, const char *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (!clientStaysFor(soap->socket, dripMilliseconds))
            return SOAP_EOF;
        if (const int status = dripSend(soap, data + i, 1))
            return status;
    }
    return SOAP_OK;
}

} // namespace

bool HostileAnswer::parse(const QString &words)
{
    const QStringList parts = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool number = false;
    const qint64 count = parts.isEmpty() ? 0 : parts.last().toLongLong(&number);
    if (!number || count < 0)
        return false;
    const QString kind = parts.front();
    if (kind == QLatin1String("text") && parts.size() == 3) {
        m_kind = Kind::TextFlood;
        m_element = parts[1].toLatin1();
    } else if (kind == QLatin1String("attachment") && parts.size() == 2 && count <= kMaxDimeRecord)
        m_kind = Kind::AttachmentFlood;
    else if (kind == QLatin1String("fault") && parts.size() == 2)
        m_kind = Kind::FaultFlood;
    else if (kind == QLatin1String("drip") && parts.size() == 2 && count <= kLongestDripMs)
        m_kind = Kind::Drip;
    else
        return false;
    m_count = count;
    return true;
}

int HostileAnswer::apply(struct soap *soap, const char *operation) const
{
    if (m_kind != Kind::Drip)
        return flood(soap, operation);
    if (soap->fsend != sendDrip) {
        dripSend = soap->fsend;
        soap->fsend = sendDrip;
    }
    dripMilliseconds = int(m_count);
    return SOAP_OK;
}

void HostileAnswer::endDrip(struct soap *soap)
{
    if (soap->fsend == sendDrip)
        soap->fsend = dripSend;
}

int HostileAnswer::flood(struct soap *soap, const char *operation) const
{
    const int fd = soap->socket;
    const QByteArray response = QByteArray("tavix:") + operation + "Response";
    switch (m_kind) {
    case Kind::TextFlood:
        (void)(sendAll(fd, httpHead("200 OK", "text/xml; charset=utf-8") + kEnvelopeStart + "<" +
                               response + "><" + m_element + ">") &&
               sendFill(fd, m_count, 'A') &&
               sendAll(fd, "</" + m_element + "></" + response + ">" + kEnvelopeEnd));
        break;
    case Kind::AttachmentFlood: {
        const QByteArray envelope = kEnvelopeStart + "<" + response + "/>" + kEnvelopeEnd;
        const QByteArray id = "flood";
        (void)(sendAll(fd, httpHead("200 OK", "application/dime") +
                               dimeHeader(true, false, 0x20, QByteArray(),
                                          "http://schemas.xmlsoap.org/soap/envelope/",
                                          quint32(envelope.size())) +
                               padded(envelope) +
                               dimeHeader(false, true, 0x10, id, "application/binary",
                                          quint32(m_count))) &&
               sendFill(fd, m_count, 'A') &&
               sendAll(fd, QByteArray(int((4 - m_count % 4) % 4), '\0')));
        break;
    }
    case Kind::FaultFlood:
        (void)(sendAll(fd, httpHead("500 Internal Server Error", "text/xml; charset=utf-8") +
                               kEnvelopeStart +
                               "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                               "<faultstring>RAPI_RemoteException:9") &&
               sendFill(fd, m_count, 'A') && sendAll(fd, "</faultstring><detail>") &&
               sendFill(fd, m_count, 'B') &&
               sendAll(fd, "</detail></SOAP-ENV:Fault>" + kEnvelopeEnd));
        break;
    case Kind::Drip:
        break;
    }
    ::shutdown(fd, SHUT_WR);
    soap->keep_alive = 0;
    return soap->error = SOAP_STOP;
}
