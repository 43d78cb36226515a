#include "remote/foundation/Cookie.h"

#include "remote/foundation/Latin1Text.h"
#include "remote/foundation/RAPIException.h"

#include <QDataStream>
#include <QFileDevice>
#include <QIODevice>

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_3_3; // version 6

} // namespace

Cookie::Cookie()
    : m_expires(0)
    , m_attribute(0)
{}

Cookie::Cookie(const QString &name)
    : m_name(deepLatin1(name))
    , m_expires(0)
    , m_attribute(0)
{}

Cookie::Cookie(const Cookie &other)
    : m_name(deepLatin1(other.m_name))
    , m_value(deepLatin1(other.m_value))
    , m_path(deepLatin1(other.m_path))
    , m_expires(other.m_expires)
    , m_attribute(other.m_attribute)
    , m_domain(deepLatin1(other.m_domain))
{}

Cookie &Cookie::operator=(const Cookie &other)
{
    m_name = deepLatin1(other.m_name);
    m_value = deepLatin1(other.m_value);
    m_path = deepLatin1(other.m_path);
    m_expires = other.m_expires;
    m_attribute = other.m_attribute;
    m_domain = deepLatin1(other.m_domain);
    return *this;
}

Cookie::~Cookie() = default;

QString Cookie::name() const
{
    return deepLatin1(m_name);
}
QString Cookie::value() const
{
    return deepLatin1(m_value);
}
QString Cookie::path() const
{
    return deepLatin1(m_path);
}
QString Cookie::domain() const
{
    return deepLatin1(m_domain);
}
qint64 Cookie::expires() const
{
    return m_expires;
}
int Cookie::attribute() const
{
    return m_attribute;
}

void Cookie::setValue(const QString &value)
{
    m_value = deepLatin1(value);
}
void Cookie::setPath(const QString &path)
{
    m_path = deepLatin1(path);
}
void Cookie::setDomain(const QString &domain)
{
    m_domain = deepLatin1(domain);
}
void Cookie::setExpires(qint64 expires)
{
    m_expires = expires;
}
void Cookie::setAttribute(int attribute)
{
    m_attribute = attribute;
}

void Cookie::serialize(QIODevice *device) const
{
    bool openedHere = false;
    if (!device || !device->isOpen()) {
        if (!device || !device->open(QIODevice::WriteOnly))
            // Spelling as operators and peers know it; keep it.
            throw IOException(QStringLiteral("Cookie::serialize : Failed to openning QIODevice"));
        openedHere = true;
    }
    QDataStream stream(device);
    stream.setVersion(kStreamVersion);
    writeLatin1String(stream, m_name);
    writeLatin1String(stream, m_value);
    writeLatin1String(stream, m_path);
    stream << qint64(m_expires) << qint32(m_attribute);
    writeLatin1String(stream, m_domain);
    // Of Qt's devices only files keep a write buffer of their own.
    if (auto *file = qobject_cast<QFileDevice *>(device))
        file->flush();
    if (openedHere)
        device->close();
}

void Cookie::deSerialize(QIODevice *device)
{
    bool openedHere = false;
    if (!device || !device->isOpen()) {
        if (!device || !device->open(QIODevice::ReadOnly))
            throw IOException(QStringLiteral("Cookie::deSerialize : Failed to open QIODevice!"));
        openedHere = true;
    }
    QDataStream stream(device);
    stream.setVersion(kStreamVersion);

    // Each item replaces its field at once; a failure leaves the device open.
    const auto readInto = [&stream](QString &field, const char *failure) {
        const QString text = readLatin1String(stream);
        if (text.isNull())
            throw IOException(QString::fromLatin1(failure));
        field = text;
    };
    readInto(m_name, "Cookie::deSerialize : Failed to deserialize cookie name!");
    readInto(m_value, "Cookie::deSerialize : Failed to deserialize cookie value!");
    readInto(m_path, "Cookie::deSerialize : Failed to deserialize cookie path!");
    qint64 expires = 0;
    qint32 attribute = 0;
    stream >> expires >> attribute;
    m_expires = expires;
    m_attribute = attribute;
    readInto(m_domain, "Cookie::deSerialize : Failed to deserialize cookie domain!");

    if (openedHere)
        device->close();
}
