#ifndef HOSTADDRESS_H
#define HOSTADDRESS_H

#include "platform/socket/SocketLibrary.h"

#include <QString>
#include <QtGlobal>

// A host (name or dotted IPv4 text) and a TCP port. Each object holds one
// reference to the socket library for as long as it lives.
class HostAddress
{
public:
    HostAddress();
    HostAddress(const QString &host, quint16 port);
    HostAddress(const HostAddress &other);
    HostAddress &operator=(const HostAddress &other);
    ~HostAddress();

    // host + ":" + port
    QString toString() const;
    QString host() const;
    quint16 port() const;
    // Compares the text forms: nothing is resolved, letter case counts.
    bool operator==(const HostAddress &other) const;

    // The IPv4 address in host byte order (127.0.0.1 is 0x7F000001). Text
    // that starts with a letter is looked up by name; anything else must be a
    // dotted address that a reverse look-up knows. Raises RAPIException.
    quint32 ipv4Address() const;

private:
    QString m_host;
    quint16 m_port;
    SocketLibrary::Reference m_library;
};

#endif
