#include "remote/soap/Host.h"

#include "remote/foundation/Latin1Text.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/SoapSession.h"

#include <algorithm>

namespace {

QString dottedText(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

QString outOfRange(const char *operation, quint32 index, quint32 count)
{
    return QString::fromLatin1(operation) + QStringLiteral(" : The index ") +
           QString::number(index) + QStringLiteral(" is out of the valid range ") +
           QString::number(count) + QLatin1Char('!');
}

} // namespace

Host::Host(const HostAddress &address, int type)
    : m_type(type)
    , m_addresses {address}
{}

Host::~Host() = default;

std::unique_ptr<Session> Host::createSession()
{
    const HostAddress chosen = defaultAddr();
    if (m_type == NoSession)
        return nullptr;
    if (m_type != Windows && m_type != Linux)
        throw RemoteHostException(QStringLiteral("Host::createSession : Unknown host type!"));
    // The session is opened on the dotted address, so that it and its
    // messages name the address, not the name given.
    const HostAddress resolved(dottedText(chosen.ipv4Address()), chosen.port());
    if (m_key.isEmpty())
        throw MemoryException(QStringLiteral("Host::createSession : The key is empty!"));
    return std::make_unique<SoapSession>(resolved, key());
}

void Host::setKey(QString key)
{
    m_key = deepLatin1(key);
}

QString Host::key() const
{
    return deepLatin1(m_key);
}

bool Host::contains(const HostAddress &address) const
{
    return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
}

void Host::appendAddr(const HostAddress &address)
{
    if (contains(address))
        throw DuplicatedException(QStringLiteral("Host::appendAddr : Host address ") +
                                  address.toString() + QStringLiteral(" is duplicated!"));
    m_addresses.push_back(address);
}

HostAddress Host::address(quint32 index) const
{
    if (index >= count())
        throw ViolentException(outOfRange("Host::address", index, count()));
    return m_addresses[index];
}

quint32 Host::count() const
{
    return quint32(m_addresses.size());
}

void Host::removeAddr(quint32 index)
{
    if (index >= count())
        throw ViolentException(outOfRange("Host::removeAddr", index, count()));
    if (int(index) == m_defaultIndex)
        throw ViolentException(
            QStringLiteral("Host::removeAddr : Can't remove the default address ") +
            defaultAddr().toString() + QLatin1Char('!'));
    m_addresses.erase(m_addresses.begin() + index);
    if (int(index) < m_defaultIndex)
        --m_defaultIndex;
}

int Host::setDefaultAddr(const HostAddress &address)
{
    if (!contains(address))
        m_addresses.push_back(address);
    m_defaultIndex =
        int(std::find(m_addresses.begin(), m_addresses.end(), address) - m_addresses.begin());
    return m_defaultIndex;
}

HostAddress Host::defaultAddr() const
{
    return m_addresses[m_defaultIndex];
}
