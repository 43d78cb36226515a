#include "remote/soap/Session.h"

#include "remote/foundation/DataDigestMD5.h"
#include "remote/foundation/FailureConvention.h"
#include "remote/foundation/Latin1Text.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/PortText.h"
#include "remote/soap/SoapSession.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <sys/stat.h>

namespace {

constexpr qint32 kSessionType = 1;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_3_3;

// Makes the file just opened as `file` private when it is a regular file. The
// mode is changed on what was opened, never through the name again, so a name
// that leads to a device node or elsewhere changes nothing but that file.
bool makePrivate(const QFile &file)
{
    const int fd = file.handle();
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

// Opens a device that is not open yet; true when this call opened it. A file
// that will hold the key is made private before anything is written to it.
bool openIfClosed(QIODevice *device, QIODevice::OpenMode mode, const char *failureText)
{
    if (device->isOpen())
        return false;
    auto *file = qobject_cast<QFile *>(device);
    const QFileDevice::Permissions privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    bool opened = false;
    if (file && (mode & QIODevice::WriteOnly))
        opened = file->open(mode, privateMode) && makePrivate(*file);
    else
        opened = device->open(mode);
    if (!opened) {
        device->close();
        throw IOException(QString::fromLatin1(failureText));
    }
    return true;
}

// The longest items a session file may hold, their NUL counted: a host name
// of at most 255 bytes (as DNS allows), a port text as long, a key of at most
// 4096 bytes. A longer one is refused before its bytes are read, so a file
// cannot make the process read or hold more than that.
constexpr quint32 kMaxHostItem = 255 + 1;
constexpr quint32 kMaxPortItem = 255 + 1;
constexpr quint32 kMaxKeyItem = 4096 + 1;

QString readItem(QDataStream &stream, quint32 maxLength, const char *failureText)
{
    const QString text = readLatin1String(stream, maxLength);
    if (text.isNull())
        throw IOException(QString::fromLatin1(failureText));
    return text;
}

// The host must name something: without one the runtime would talk on the
// program's own standard input and output.
QString readHost(QDataStream &stream)
{
    const char *failureText = "Session::deSerialize : Failed to deserialize hostName!";
    const QString host = readItem(stream, kMaxHostItem, failureText);
    if (host.isEmpty())
        throw IOException(QString::fromLatin1(failureText));
    return host;
}

} // namespace

Session::Session(const HostAddress &address, const QString &key)
    : m_address(address)
    , m_cookie(QStringLiteral("Session_ID"))
    , m_key(deepLatin1(key))
    , m_registration(this, HostMsgRegistration::Kind::Session)
{
    m_cookie.setDomain(m_address.host());
    m_cookie.setPath(QStringLiteral("/"));
    m_cookie.setValue(placeholder());
}

Session::~Session() = default;

QString Session::placeholder()
{
    DataDigestMD5 digest("Invalid", 7);
    return digest.digest();
}

HostAddress Session::address() const
{
    return m_address;
}
void Session::setAddress(const HostAddress &address)
{
    m_address = address;
}
Cookie Session::cookie() const
{
    return m_cookie;
}
void Session::setCookie(const Cookie &cookie)
{
    m_cookie = cookie;
}
QString Session::ip() const
{
    return deepLatin1(m_ip);
}
void Session::setIp(const QString &ip)
{
    m_ip = deepLatin1(ip);
}
QString Session::key() const
{
    return deepLatin1(m_key);
}

void Session::forgetSessionId()
{
    m_cookie.setValue(placeholder());
}

void Session::stopListening() noexcept
{
    m_registration.abandon();
}

void Session::registerHostMsg(const QString &directory, quint16 /*msgSvrPort*/)
{
    passOnAsRAPI(
        [&] {
            unregisterHostMsg();
            m_registration.begin(directory, m_cookie.value(), m_ip);
            enableHostMsg(m_registration.remoteMsgPort());
        },
        [this] { unregisterHostMsg(); });
}

void Session::unregisterHostMsg()
{
    if (!m_registration.active())
        return;
    m_registration.end(m_cookie.value(), m_ip);
    // The target server is told last, once nothing listens any more.
    disableHostMsg();
}

void Session::route(const QString &msg)
{
    emit hostMsg(msg);
}

void Session::serialize(QIODevice *device)
{
    // Spelling as operators and peers know it; keep it.
    const bool opened =
        openIfClosed(device, QIODevice::WriteOnly, "Sesson::serialize : Failed to open QIODevice!");
    QDataStream stream(device);
    stream.setVersion(kStreamVersion);
    stream << kSessionType;
    writeLatin1String(stream, m_address.host());
    writeLatin1String(stream, QString::number(m_address.port()));
    writeLatin1String(stream, m_key);
    const QString writeFailure = QStringLiteral("Session::serialize : Failed to write QIODevice!");
    auto *file = qobject_cast<QFileDevice *>(device);
    // A file keeps what was written in its buffer: only the flush and the
    // close show whether it reached the disk (a full disk fails there).
    if (stream.status() != QDataStream::Ok || (file && !file->flush()))
        throw IOException(writeFailure);
    if (opened) {
        device->close();
        if (file && file->error() != QFileDevice::NoError)
            throw IOException(writeFailure);
    }
}

std::unique_ptr<Session> Session::deSerialize(QIODevice *device)
{
    // Spelling as operators and peers know it; keep it.
    const bool opened = openIfClosed(device, QIODevice::ReadOnly,
                                     "Sesson::deSerialize : Failed to open QIODevice!");
    QDataStream stream(device);
    stream.setVersion(kStreamVersion);
    qint32 type = 0;
    stream >> type;
    if (type != kSessionType)
        throw IOException(QStringLiteral("Session::deSerialize : Unsupported Session type!"));
    const QString host = readHost(stream);
    const QString port =
        readItem(stream, kMaxPortItem, "Session::deSerialize : Failed to deserialize port!");
    const QString key =
        readItem(stream, kMaxKeyItem, "Session::deSerialize : Failed to deserialize session key!");

    std::unique_ptr<Session> session =
        std::make_unique<SoapSession>(HostAddress(host, portFromUnsignedText(port)), key);
    if (opened)
        device->close();
    return session;
}
