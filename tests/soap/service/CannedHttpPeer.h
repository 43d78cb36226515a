#ifndef CANNEDHTTPPEER_H
#define CANNEDHTTPPEER_H

#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>
#include <mutex>

// A raw HTTP peer on 127.0.0.1 (port chosen by the system unless given) that answers every
// request with the same canned response, exactly as given, and keeps the
// requests it received. It speaks just enough HTTP to read one request with a
// Content-Length body per connection.
class CannedHttpPeer
{
public:
    // Listens on `port`, or on a port the system picks when it is 0; throws
    // std::runtime_error when it cannot.
    explicit CannedHttpPeer(std::uint16_t port = 0);

    // The whole response: status line, headers, body.
    void setResponse(const QByteArray &response);
    // Answers each request with what `responder` makes of it (the request's
    // headers and body) in place of the canned response.
    using Responder = std::function<QByteArray(const QByteArray &request)>;
    void setResponder(Responder responder);
    // A "200 OK" (or other status) response with a text/xml body.
    static QByteArray httpResponse(const QByteArray &body, const QByteArray &status = "200 OK");

    std::uint16_t port() const { return m_server.port(); }
    QByteArray endpoint() const;
    // The requests received so far (headers and body).
    QList<QByteArray> requests() const;

private:
    void answer(int connection);

    mutable std::mutex m_mutex;
    QByteArray m_response;
    Responder m_responder;
    QList<QByteArray> m_requests;
    LoopbackServer m_server;
};

#endif
