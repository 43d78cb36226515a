#include "testing/TavixServer/MessageSender.h"

#include "remote/soap/service/SoapContextDeleter.h"
#include "remote/soap/service/TavixCallStatus.h"
#include "soapH.h"

MessageSender::MessageSender(quint16 port, int timeoutSeconds)
    : m_port(port)
    , m_timeoutSeconds(timeoutSeconds)
{}

bool MessageSender::send(Kind kind, const QString &host, int number, const QString &message,
                         QString *error) const
{
    SoapContextPtr soap(soap_new());
    soap->connect_timeout = m_timeoutSeconds;
    soap->send_timeout = m_timeoutSeconds;
    soap->recv_timeout = m_timeoutSeconds;
    soap->socket_flags = MSG_NOSIGNAL;

    const QByteArray endpoint = "http://" + host.toLatin1() + ':' + QByteArray::number(m_port);
    QByteArray id = QByteArray::number(number);
    QByteArray text = message.toLatin1();
    char *result = nullptr;
    const int rc = kind == Kind::Session
                       ? soap_call_tavixMsg__session(soap.get(), endpoint.constData(), nullptr,
                                                     id.data(), text.data(), result)
                       : soap_call_tavixMsg__agent(soap.get(), endpoint.constData(), nullptr,
                                                   id.data(), text.data(), result);
    const int status = tavixCallStatus(soap.get(), rc);
    if (status == SOAP_OK)
        return true;
    const char **faultString = soap_faultstring(soap.get());
    const char **detail = soap_faultdetail(soap.get());
    *error = QStringLiteral("message server %1 answered status %2")
                 .arg(QString::fromLatin1(endpoint))
                 .arg(status);
    if (faultString && *faultString)
        *error += QStringLiteral(": ") + QString::fromLatin1(*faultString);
    if (detail && *detail)
        *error += QStringLiteral(" (") + QString::fromLatin1(*detail) + QStringLiteral(")");
    return false;
}
