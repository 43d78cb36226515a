#include "remote/soap/SoapSession.h"

#include "remote/foundation/DataDigestSHA1.h"
#include "remote/foundation/FailureConvention.h"
#include "remote/foundation/FileLogger.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/SwallowAndLog.h"
#include "remote/foundation/Uuid.h"
#include "remote/soap/HandshakeText.h"
#include "remote/soap/PortText.h"
#include "remote/soap/SoapAgent.h"
#include "remote/soap/SoapFile.h"
#include "remote/soap/service/ReceivedText.h"
#include "remote/soap/service/SoapFault.h"
#include "remote/soap/service/TavixCallStatus.h"
#include "remote/soap/service/XmlEscape.h"

#include "soapH.h"

#include <ctime>
#include <random>

namespace {

constexpr ClientTimeouts kKnownPortTimeouts {120, 120};
constexpr ClientTimeouts kPortSearchTimeouts {60, 300};
constexpr quint16 kFirstSearchPort = 1100;
constexpr quint16 kLastSearchPort = 65534;
constexpr int kDigestLength = 40;
constexpr int kSessionIdLength = 32;

// H(x): SHA-1 of the 8-bit text, 40 upper-case hexadecimal characters.
QString digestOf(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    DataDigestSHA1 digest(bytes.constData(), int(bytes.size()));
    return digest.digest();
}

// A nonce that is never used twice: the UUID differs even when two nonces are
// formed within the same second and draw the same number.
QString newNonce()
{
    std::minstd_rand generator(std::minstd_rand::result_type(std::time(nullptr)));
    return digestOf(SoapSession::newUuidString() + QString::number(generator()));
}

QByteArray urlOf(const HostAddress &address)
{
    return "http://" + address.toString().toLatin1();
}

// The fault string and detail of a failed call, unescaped; false when the
// context holds no fault or the fault lacks the members read.
bool readFault(struct soap *soap, QString *faultString, QString *detail)
{
    const SOAP_ENV__Fault *fault = soap->fault;
    if (!fault)
        return false;
    if (soap->version == 2) {
        if (!fault->SOAP_ENV__Reason || !fault->SOAP_ENV__Detail)
            return false;
        *faultString = receivedText(fault->SOAP_ENV__Reason->SOAP_ENV__Text);
        *detail = receivedText(fault->SOAP_ENV__Detail->__any);
    } else {
        if (!fault->detail)
            return false;
        *faultString = receivedText(fault->faultstring);
        *detail = receivedText(fault->detail->__any);
    }
    *faultString = xmlUnescape(*faultString);
    *detail = xmlUnescape(*detail);
    return true;
}

} // namespace

SoapSession::SoapSession(const HostAddress &address, const QString &key)
    : Session(address, key)
{
    passOnAsRAPIOrUnknown(
        "SoapSession::SoapSession : Unknown exception!", [&] { handshake(address); },
        [this] { m_context.reset(); });
}

SoapSession::~SoapSession()
{
    stopListening();
    // Spelling as operators and peers know it; keep it.
    swallowAndLogText(FileLogger::logger(), "SoapSession::~SoapSession : Unkonwn exception!",
                      [this] { m_context.reset(); });
}

QString SoapSession::newUuidString()
{
    return Uuid().toString();
}

QByteArray SoapSession::endpoint() const
{
    return urlOf(address());
}

QString SoapSession::proofOf(const QString &nonce) const
{
    return digestOf(nonce + key());
}

void SoapSession::handshake(const HostAddress &given)
{
    const QString handshakeText = HandshakeText::value();
    if (!HandshakeText::isGuidText(handshakeText))
        throw RAPIException(QStringLiteral("SoapSession::SoapSession : The handshake text (") +
                            QLatin1String(HandshakeText::kEnvironmentVariable) +
                            QStringLiteral(") is not 36 characters in GUID form!"));
    const QString clientID = digestOf(handshakeText + key());

    // The server proves it knows the handshake text and the key, and names
    // the port of the session endpoint.
    const QString serverID = findServer(given, clientID);
    if (serverID.left(kDigestLength) != digestOf(clientID + key() + handshakeText))
        throw RemoteHostException(
            QStringLiteral("SoapSession::SoapSession : TavixServer on target server ") +
            given.toString() + QStringLiteral(" is invalid!"));
    setAddress(HostAddress(given.host(), portFromSignedText(serverID.mid(kDigestLength))));
    const QByteArray url = endpoint();
    const QString illegalServer =
        QStringLiteral("SoapSession::SoapSession : Illegal remote server ") +
        QString::fromLatin1(url) + QLatin1Char('!');
    struct soap *soap = m_context.get();

    // Pre-login: the server proves the key on a nonce of ours and hands back
    // the nonce from which the first token is made.
    const QString preLoginNonce = newNonce();
    QByteArray request = preLoginNonce.toLatin1();
    char *response = nullptr;
    if (refuseHostlessEndpoint(soap, url.constData()) ||
        tavixCallStatus(soap, soap_call_tavix__session_preNew(soap, url.constData(), nullptr,
                                                              request.data(), response)) != SOAP_OK)
        remoteCatch(soap);
    const QString answer = receivedText(response);
    if (answer.left(kDigestLength) != proofOf(preLoginNonce))
        throw RemoteHostException(illegalServer);
    m_token = proofOf(answer.mid(kDigestLength));

    // Login: the first cookie carries the placeholder; the answer's cookie
    // starts with the session id.
    setSoapCookie(soap);
    QByteArray token = m_token.toLatin1();
    char *ip = nullptr;
    if (refuseHostlessEndpoint(soap, url.constData()) ||
        tavixCallStatus(soap, soap_call_tavix__session_new(soap, url.constData(), nullptr,
                                                           token.data(), ip)) != SOAP_OK)
        remoteCatch(soap);
    if (!checkSoapCookie(soap))
        throw RemoteHostException(illegalServer);
    Cookie session = getSoapCookie(soap);
    session.setValue(session.value().left(kSessionIdLength));
    setCookie(session);
    setIp(receivedText(ip));
}

QString SoapSession::findServer(const HostAddress &given, const QString &clientID)
{
    QByteArray id = clientID.toLatin1();
    char *serverID = nullptr;
    // A scan in a fresh context, which the session keeps with its time-outs.
    const auto scan = [&](const HostAddress &address, ClientTimeouts timeouts) {
        m_context = newClientContext(timeouts);
        const QByteArray url = urlOf(address);
        if (refuseHostlessEndpoint(m_context.get(), url.constData()))
            return m_context->error;
        return tavixCallStatus(
            m_context.get(),
            soap_call_tavix__scan(m_context.get(), url.constData(), nullptr, id.data(), serverID));
    };
    if (given.port() != 0) {
        if (scan(given, kKnownPortTimeouts) != SOAP_OK)
            remoteCatch(m_context.get());
        return receivedText(serverID);
    }
    // The first port whose scan succeeds ends the search, whatever it answers.
    for (quint32 port = kFirstSearchPort; port <= kLastSearchPort; ++port) {
        if (scan(HostAddress(given.host(), quint16(port)), kPortSearchTimeouts) == SOAP_OK)
            return receivedText(serverID);
    }
    throw RemoteHostException(
        QStringLiteral("SoapSession::SoapSession : Cannot detect TavixServer on target server ") +
        given.host() + QLatin1Char('!'));
}

void SoapSession::setSoapCookie(struct soap *soap)
{
    const Cookie session = cookie();
    m_clientNonce = newNonce();
    const QByteArray name = session.name().toLatin1();
    const QByteArray value = (session.value() + m_clientNonce + m_token).toLatin1();
    const QByteArray domain = session.domain().toLatin1();
    const QByteArray path = session.path().toLatin1();
    struct soap_cookie *stored = soap_set_cookie(soap, name.constData(), value.constData(),
                                                 domain.constData(), path.constData());
    if (!stored)
        throw MemoryException(QStringLiteral("SoapSession::setSoapCookie : Failed to set cookie!"));
    // An expiry the server gave at the login stops the cookie once it has
    // passed; 0 (and the -1 of "none") mean no expiry.
    const qint32 expires = qint32(session.expires());
    stored->expire = expires > 0 ? ULONG64(expires) : 0;
}

Cookie SoapSession::getSoapCookie(struct soap *soap) const
{
    Cookie stored = cookie();
    const QByteArray name = stored.name().toLatin1();
    const QByteArray domain = stored.domain().toLatin1();
    const QByteArray path = stored.path().toLatin1();
    // A cookie is an HTTP header's bytes, not XML text.
    const char *value =
        soap_cookie_value(soap, name.constData(), domain.constData(), path.constData());
    stored.setValue(value ? QString::fromLatin1(value) : QString());
    stored.setExpires(
        soap_cookie_expire(soap, name.constData(), domain.constData(), path.constData()));
    return stored;
}

bool SoapSession::checkSoapCookie(struct soap *soap)
{
    const QString value = getSoapCookie(soap).value();
    // Between the session id and the proof; all after the id when the value
    // is too short to hold a proof.
    const int proofStart = value.size() - kDigestLength;
    const QString serverNonce = proofStart >= kSessionIdLength
                                    ? value.mid(kSessionIdLength, proofStart - kSessionIdLength)
                                    : value.mid(kSessionIdLength);
    m_token = proofOf(serverNonce);
    return value.right(kDigestLength) == proofOf(m_clientNonce);
}

void SoapSession::remoteCatch(struct soap *soap) const
{
    const int status = soap->error;
    if (status == SOAP_OK)
        return;
    const QString where = address().toString();
    QString faultString;
    QString detail;
    bool read = false;
    try {
        read = readFault(soap, &faultString, &detail);
    } catch (...) {
        read = false;
    }
    if (!read)
        throw SoapException(QStringLiteral("SoapSession::remoteCatch : Failed to catch remote "
                                           "exception. gSoap error number is ") +
                            QString::number(status) + QStringLiteral(" with ") + where +
                            QLatin1Char('!'));
    const QString prefix = faultString.left(kRapiRemoteExceptionLength);
    if (prefix != QLatin1String(kRapiRemoteException))
        throw SoapException(
            QStringLiteral("SoapSession::remoteCatch : gSoap error. Error number is ") +
            QString::number(status) + QStringLiteral(" with ") + where + QLatin1Char('!') + prefix);
    throw RemoteHostException(QStringLiteral("From ") + where + QStringLiteral(" : ") + detail);
}

void SoapSession::callRemote(struct soap *soap, TokenOnFailure onFailure,
                             const char *illegalServerText,
                             const std::function<int(const char *url)> &stub)
{
    setSoapCookie(soap);
    const QByteArray url = endpoint();
    // Nothing was sent, so no answer's cookie renews the token.
    if (refuseHostlessEndpoint(soap, url.constData()))
        remoteCatch(soap);
    if (tavixCallStatus(soap, stub(url.constData())) != SOAP_OK) {
        if (onFailure == TokenOnFailure::Renew)
            checkSoapCookie(soap);
        remoteCatch(soap);
    }
    if (!checkSoapCookie(soap))
        throw RemoteHostException(QString::fromLatin1(illegalServerText) +
                                  QString::fromLatin1(url) + QLatin1Char('!'));
}

void SoapSession::callOwn(const char *illegalServerText,
                          const std::function<int(const char *url)> &stub)
{
    freeAnswers(m_context.get());
    callRemote(m_context.get(), TokenOnFailure::Keep, illegalServerText, stub);
}

void SoapSession::enableHostMsg(quint16 port)
{
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::enableHostMsg : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__session_enableMsg(soap, url, nullptr, port, &out);
    });
}

void SoapSession::disableHostMsg()
{
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::disableHostMsg : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__session_disableMsg(soap, url, nullptr, nullptr, &out);
    });
}

void SoapSession::close()
{
    unregisterHostMsg();
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::close : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__session_delete(soap, url, nullptr, nullptr, &out);
    });
    forgetSessionId();
}

bool SoapSession::lock()
{
    struct soap *soap = m_context.get();
    int flag = 0;
    callOwn("SoapSession::lock : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__session_lock(soap, url, nullptr, nullptr, flag);
    });
    return flag != 0;
}

void SoapSession::unlock()
{
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::unlock : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__session_unlock(soap, url, nullptr, nullptr, &out);
    });
}

std::unique_ptr<Agent> SoapSession::createAgent(quint16 portVal)
{
    struct soap *soap = m_context.get();
    int outPort = 0;
    callOwn("SoapSession::createAgent : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_new(soap, url, nullptr, portVal, outPort);
    });
    return std::make_unique<SoapAgent>(this, quint16(outPort));
}

std::unique_ptr<File> SoapSession::createFile()
{
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::createFile : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__file_new(soap, url, nullptr, nullptr, &out);
    });
    return std::make_unique<SoapFile>(this);
}

void SoapSession::stopServer()
{
    unregisterHostMsg();
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::stopServer : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__stop(soap, url, nullptr, nullptr, &out);
    });
    forgetSessionId();
}

void SoapSession::rebootHost()
{
    unregisterHostMsg();
    struct soap *soap = m_context.get();
    tavix__voidResponse out;
    callOwn("SoapSession::rebootHost : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__reboot(soap, url, nullptr, nullptr, &out);
    });
    forgetSessionId();
}
