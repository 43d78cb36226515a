#ifndef HOST_H
#define HOST_H

#include "remote/foundation/HostAddress.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

class Session;

// A target machine: its kind, the addresses under which it is reached (one
// of them the default) and the key its sessions authenticate with. It makes
// sessions; a session does not refer back to its host.
class Host
{
public:
    enum Type
    {
        Windows = 0,
        Linux = 1,
        NoSession = 2
    };

    // Any type is accepted here; createSession refuses unknown ones.
    Host(const HostAddress &address, int type);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    int type() const { return m_type; }
    // Windows or Linux: resolves the default address and logs in to it as a
    // dotted IPv4 address (MemoryException when no key is set). NoSession:
    // null, nothing is contacted. Other types: RemoteHostException.
    std::unique_ptr<Session> createSession();
    void setKey(QString key);
    QString key() const;

    // Address equality is that of HostAddress: same host text and port.
    bool contains(const HostAddress &address) const;
    // Raises DuplicatedException when an equal address is listed.
    void appendAddr(const HostAddress &address);
    // Raises ViolentException for an index not below count().
    HostAddress address(quint32 index) const;
    quint32 count() const;
    // Raises ViolentException for an index not below count() or the default
    // entry's. The default keeps designating its address.
    void removeAddr(quint32 index);
    // Appends the address when it is not listed and makes the first equal
    // entry the default; returns its index.
    int setDefaultAddr(const HostAddress &address);
    HostAddress defaultAddr() const;

private:
    int m_type;
    std::vector<HostAddress> m_addresses;
    int m_defaultIndex = 0;
    QString m_key;
};

#endif
