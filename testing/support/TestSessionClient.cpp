#include "TestSessionClient.h"

#include "DataDigestMD5.h"
#include "DataDigestSHA1.h"
#include "TavixCallStatus.h"
#include "Uuid.h"
#include "soapH.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

const char cookieName[] = "Session_ID";

} // namespace

TestSessionClient::TestSessionClient(const QString &handshakeText, const QString &key)
    : m_handshakeText(handshakeText)
    , m_key(key)
    , m_soap(soap_new())
{
    m_soap->cookie_domain = "...";
    m_soap->cookie_path = "/";
    m_soap->cookie_max = 10;
    m_soap->connect_timeout = 120;
    m_soap->send_timeout = 120;
    m_soap->recv_timeout = 120;
    m_soap->recv_maxlength = 0;
}

TestSessionClient::~TestSessionClient()
{
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_free_cookies(m_soap);
    soap_free(m_soap);
}

QString TestSessionClient::sha1(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    DataDigestSHA1 digest(bytes.constData(), int(bytes.size()));
    return digest.digest();
}

QString TestSessionClient::placeholder()
{
    DataDigestMD5 digest("Invalid", 7);
    return digest.digest();
}

QString TestSessionClient::fileChecksum(const QString &path, const QString &key)
{
    QFile file(path);
    if (file.size() == 0)
        return sha1(QStringLiteral("0123456789ABCDEFFEDCBA9876543210") + key);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return QString();
    return sha1(QString::fromLatin1(md5.result().toHex().toUpper()) + key);
}

QString TestSessionClient::newNonce()
{
    return sha1(Uuid().toString() + QString::number(++m_counter));
}

int TestSessionClient::login(const QString &host, quint16 port)
{
    m_host = host.toLatin1();
    const QString clientID = sha1(m_handshakeText + m_key);
    const QByteArray scanUrl = "http://" + m_host + ':' + QByteArray::number(port);
    QByteArray id = clientID.toLatin1();
    char *serverID = nullptr;
    int status = tavixCallStatus(m_soap, soap_call_tavix__scan(m_soap, scanUrl.constData(), nullptr, id.data(), serverID));
    if (status != SOAP_OK)
        return status;
    const QString answer = QString::fromLatin1(serverID ? serverID : "");
    if (answer.left(40) != sha1(clientID + m_key + m_handshakeText))
        return -1;
    m_sessionPort = quint16(answer.mid(40).trimmed().toInt());
    m_url = "http://" + m_host + ':' + QByteArray::number(m_sessionPort);

    const QString preNonce = newNonce();
    QByteArray request = preNonce.toLatin1();
    char *response = nullptr;
    status = tavixCallStatus(m_soap, soap_call_tavix__session_preNew(m_soap, url(), nullptr, request.data(), response));
    if (status != SOAP_OK)
        return status;
    const QString r = QString::fromLatin1(response ? response : "");
    if (r.left(40) != sha1(preNonce + m_key))
        return -1;
    m_token = sha1(r.mid(40) + m_key);

    m_sessionId = placeholder();
    prepareCall();
    QByteArray token = m_token.toLatin1();
    char *ip = nullptr;
    status = tavixCallStatus(m_soap, soap_call_tavix__session_new(m_soap, url(), nullptr, token.data(), ip));
    if (status != SOAP_OK)
        return status;
    if (!checkAnswer())
        return -1;
    m_sessionId = storedCookie().left(32);
    m_ip = QString::fromLatin1(ip ? ip : "");
    return SOAP_OK;
}

void TestSessionClient::prepareCall()
{
    m_clientNonce = newNonce();
    const QString value =
        m_cookieOverride.isNull() ? m_sessionId + m_clientNonce + m_token : std::exchange(m_cookieOverride, QString());
    soap_set_cookie(m_soap, cookieName, value.toLatin1().constData(), m_host.constData(), "/");
}

QString TestSessionClient::storedCookie() const
{
    const char *value = soap_cookie_value(m_soap, cookieName, m_host.constData(), "/");
    return value ? QString::fromLatin1(value) : QString();
}

bool TestSessionClient::checkAnswer()
{
    const QString value = storedCookie();
    const QString serverNonce = value.size() >= 72 ? value.mid(32, value.size() - 72) : value.mid(32);
    m_token = sha1(serverNonce + m_key);
    return value.right(40) == sha1(m_clientNonce + m_key);
}

void TestSessionClient::freeAnswers()
{
    soap_destroy(m_soap);
    soap_end(m_soap);
}
