#ifndef CANNEDHTTPPEER_H
#define CANNEDHTTPPEER_H

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
    ~CannedHttpPeer();
    CannedHttpPeer(const CannedHttpPeer &) = delete;
    CannedHttpPeer &operator=(const CannedHttpPeer &) = delete;

    // The whole response: status line, headers, body.
    void setResponse(const QByteArray &response);
    // A "200 OK" (or other status) response with a text/xml body.
    static QByteArray httpResponse(const QByteArray &body, const QByteArray &status = "200 OK");

    std::uint16_t port() const { return m_port; }
    QByteArray endpoint() const;
    // The requests received so far (headers and body).
    QList<QByteArray> requests() const;

private:
    void serve();
    QByteArray readRequest(int connection);

    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    QByteArray m_response;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

#endif
