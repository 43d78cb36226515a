#include "tests/soap/service/CannedHttpPeer.h"

#include <unistd.h>

#include <stdexcept>

namespace {

constexpr int kRequestPatienceMs = 10000;
constexpr int kDrainPatienceMs = 5000;

} // namespace

CannedHttpPeer::CannedHttpPeer(std::uint16_t port)
    : m_response(httpResponse(QByteArray()))
    , m_server(port, [this](int connection) { answer(connection); })
{
    if (!m_server.listening())
        throw std::runtime_error("CannedHttpPeer: cannot listen on 127.0.0.1");
}

void CannedHttpPeer::setResponse(const QByteArray &response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_response = response;
}

void CannedHttpPeer::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

QByteArray CannedHttpPeer::httpResponse(const QByteArray &body, const QByteArray &status)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray CannedHttpPeer::endpoint() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

QList<QByteArray> CannedHttpPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CannedHttpPeer::answer(int connection)
{
    const QByteArray request = RawSocket::readHttpRequest(connection, kRequestPatienceMs);
    QByteArray response;
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.append(request);
        response = m_response;
        responder = m_responder;
    }
    if (responder)
        response = responder(request);
    RawSocket::sendAll(connection, response);
    // The client reads the whole answer before it closes.
    RawSocket::drainAndClose(connection, kDrainPatienceMs);
}
