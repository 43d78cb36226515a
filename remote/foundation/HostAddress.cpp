#include "remote/foundation/HostAddress.h"

#include "platform/socket/HostResolver.h"
#include "remote/foundation/Latin1Text.h"
#include "remote/foundation/RAPIException.h"

HostAddress::HostAddress()
    : m_port(0)
{}

HostAddress::HostAddress(const QString &host, quint16 port)
    : m_host(deepLatin1(host))
    , m_port(port)
{}

HostAddress::HostAddress(const HostAddress &other)
    : m_host(deepLatin1(other.m_host))
    , m_port(other.m_port)
{}

HostAddress &HostAddress::operator=(const HostAddress &other)
{
    m_host = deepLatin1(other.m_host);
    m_port = other.m_port;
    return *this;
}

HostAddress::~HostAddress() = default;

QString HostAddress::toString() const
{
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

QString HostAddress::host() const
{
    return deepLatin1(m_host);
}

quint16 HostAddress::port() const
{
    return m_port;
}

bool HostAddress::operator==(const HostAddress &other) const
{
    return toString() == other.toString();
}

quint32 HostAddress::ipv4Address() const
{
    const QByteArray text = m_host.toLatin1();
    const char first = text.isEmpty() ? '\0' : text.at(0);
    const bool byName = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    std::uint32_t address = 0;
    const std::error_code error = byName ? HostResolver::byName(text.constData(), address)
                                         : HostResolver::byDottedText(text.constData(), address);
    if (error)
        throw RAPIException(QStringLiteral("HostAddress::ipv4Address : Failed to parse hostname ") +
                            m_host + QStringLiteral(", WinSock error number is ") +
                            QString::number(error.value()) + QLatin1Char('!'));
    return address;
}
