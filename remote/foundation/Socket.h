#ifndef SOCKET_H
#define SOCKET_H

#include "platform/socket/SocketDevice.h"
#include "platform/socket/SocketLibrary.h"
#include "remote/foundation/HostAddress.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <mutex>

// A connected TCP stream with a line reader and a write buffer of 4096 bytes
// each. Text crosses the wire as Latin-1; a NUL byte ends a piece of text.
//
// One thread uses a socket at a time, except that `close` may come from a
// second thread to end a read that the first is blocked in.
class Socket : public SocketDevice
{
public:
    static constexpr quint32 kBufferSize = 4096;

    // Unconnected.
    Socket();
    // Takes over a connected descriptor (as accepted by ServerSocket).
    explicit Socket(int socket);
    // Resolves and connects; the local forms bind first.
    explicit Socket(const HostAddress &remote);
    Socket(const HostAddress &remote, const HostAddress &local);
    Socket(const QString &remoteHost, quint16 remotePort);
    Socket(const QString &remoteHost, quint16 remotePort, const QString &localHost,
           quint16 localPort);
    ~Socket() override;

    // The next line with its "\n", or what is left when the stream ends (a
    // null text when nothing is). maxLen counts the "\n"; 0 means no limit.
    QString readLine(quint32 maxLen);
    // As readLine, waiting at most `timeout` in all: false, with `line` left
    // as it was, when the line does not end in time or runs past maxLen.
    bool readLineWithin(quint32 maxLen, std::chrono::milliseconds timeout, QString *line);
    // Buffers the text; sends when the buffer fills.
    void write(const QString &text);
    // Sends what is buffered.
    void flush() override;
    // Drops unsent and unread bytes and closes the connection.
    void close() override;
    bool isPeerConnected() const;
    void discardInput();
    void bind(const HostAddress &local);
    void connect(const HostAddress &remote);

private:
    using Clock = std::chrono::steady_clock;
    enum class LineEnd { Read, TooLong, TimedOut };

    LineEnd readLineBefore(quint32 maxLen, const Clock::time_point *deadline, QString *line);
    bool readableBefore(Clock::time_point deadline) const;
    void connectTo(const HostAddress &remote, const HostAddress *local, const QString &connectText);
    quint32 resolve(const HostAddress &address) const;
    bool sendAll(const char *data, quint64 length);
    QString where() const;

    std::unique_ptr<char[]> m_readBuf;
    std::unique_ptr<char[]> m_writeBuf;
    // Guards the offsets below; never held across a call into the device.
    mutable std::mutex m_bufferLock;
    quint32 m_readStart = 0;
    quint32 m_readEnd = 0;
    quint32 m_writeFill = 0;
    SocketLibrary::Reference m_library;
};

#endif
