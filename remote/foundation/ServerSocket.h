#ifndef SERVERSOCKET_H
#define SERVERSOCKET_H

#include "remote/foundation/HostAddress.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class Socket;
class SocketDevice;

// A listening TCP socket that hands out each accepted connection as a Socket.
class ServerSocket
{
public:
    // Listens on the address; port 0 takes the first port from 1100 upward
    // that binds.
    ServerSocket(const HostAddress &address, int backlog);
    // Takes over a descriptor, or makes a new unbound socket when it is 0.
    explicit ServerSocket(int socket);
    ~ServerSocket();

    ServerSocket(const ServerSocket &) = delete;
    ServerSocket &operator=(const ServerSocket &) = delete;

    // Binds to exactly this address and port (no search) and listens.
    void listen(const HostAddress &address, int backlog);
    // Blocks for the next connection.
    std::unique_ptr<Socket> accept();
    quint16 port() const;
    // The local address as dotted text.
    QString address() const;
    int socket() const;
    void close();

private:
    std::unique_ptr<SocketDevice> m_device;
};

#endif
