#include "remote/soap/service/SoapFault.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/service/XmlEscape.h"
#include "soapH.h"

thread_local QByteArray faultStringHolder;
thread_local QByteArray faultDetailHolder;

int raiseSoapFault(struct soap *soap, const RAPIException &exception)
{
    const QString faultString =
        QLatin1String(kRapiRemoteException) + QLatin1Char(':') + QString::number(exception.code());
    faultStringHolder = xmlEscape(faultString).toLatin1();
    // The detail goes into the UTF-8 envelope as it stands (literal XML), so
    // it is held in that form; the fault string is an ordinary text.
    faultDetailHolder = xmlEscape(exception.message()).toUtf8();
    // The runtime copies both texts into the context.
    return soap_receiver_fault(soap, faultStringHolder.constData(),
                               faultDetailHolder.isEmpty() ? nullptr
                                                           : faultDetailHolder.constData());
}
