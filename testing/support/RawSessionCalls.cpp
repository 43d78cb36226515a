#include "testing/support/RawSessionCalls.h"

#include "remote/soap/SoapSession.h"
#include "remote/soap/service/TavixCallStatus.h"

#include "soapH.h"

namespace {

constexpr ClientTimeouts kTimeouts {120, 120};

QByteArray textOf(const char **text)
{
    return text && *text ? QByteArray(*text) : QByteArray();
}

} // namespace

RawSessionCalls::RawSessionCalls(SoapSession &session)
    : m_session(session)
    , m_context(newClientContext(kTimeouts))
    , m_url(session.endpoint())
{}

RawSessionCalls::~RawSessionCalls() = default;

int RawSessionCalls::call(const Stub &stub, bool readFailedAnswer)
{
    m_session.setSoapCookie(soap());
    const int status = tavixCallStatus(soap(), stub(soap(), url()));
    m_proved = (status == SOAP_OK || readFailedAnswer) && m_session.checkSoapCookie(soap());
    return status;
}

QString RawSessionCalls::prepareCookie()
{
    m_session.setSoapCookie(soap());
    return storedCookie();
}

bool RawSessionCalls::takeAnswerCookie(const QString &value)
{
    setCookie(value);
    return m_session.checkSoapCookie(soap());
}

int RawSessionCalls::callWithCookie(const QString &value, const Stub &stub)
{
    setCookie(value);
    return tavixCallStatus(soap(), stub(soap(), url()));
}

void RawSessionCalls::freeAnswers()
{
    ::freeAnswers(soap());
}

QString RawSessionCalls::storedCookie() const
{
    return m_session.getSoapCookie(soap()).value();
}

QByteArray RawSessionCalls::faultString() const
{
    return textOf(soap_faultstring(soap()));
}

QByteArray RawSessionCalls::faultDetail() const
{
    return textOf(soap_faultdetail(soap()));
}

void RawSessionCalls::setCookie(const QString &value)
{
    const Cookie cookie = m_session.cookie();
    const QByteArray name = cookie.name().toLatin1();
    const QByteArray domain = cookie.domain().toLatin1();
    const QByteArray path = cookie.path().toLatin1();
    if (value.isNull()) {
        soap_clr_cookie(soap(), name.constData(), domain.constData(), path.constData());
        return;
    }
    soap_set_cookie(soap(), name.constData(), value.toLatin1().constData(), domain.constData(),
                    path.constData());
}
