#include "remote/soap/service/TavixCallStatus.h"

#include "remote/soap/service/AnswerCheck.h"
#include "soapH.h"

#include <cstring>

namespace {

struct FaultCodeStatus
{
    const char *code;
    int status;
};

// The runtime stores a fault code whose namespace is the envelope's under the
// table's "SOAP-ENV" prefix, whatever prefix the answer itself used.
const FaultCodeStatus kFaultCodeStatuses[] = {
    {"SOAP-ENV:Server", SOAP_SVR_FAULT},
    {"SOAP-ENV:Receiver", SOAP_SVR_FAULT},
    {"SOAP-ENV:Client", SOAP_CLI_FAULT},
    {"SOAP-ENV:Sender", SOAP_CLI_FAULT},
    {"SOAP-ENV:MustUnderstand", SOAP_MUSTUNDERSTAND},
    {"SOAP-ENV:VersionMismatch", SOAP_VERSIONMISMATCH},
};

int statusOfFaultCode(const char *code)
{
    if (code) {
        for (const FaultCodeStatus &entry : kFaultCodeStatuses) {
            if (std::strcmp(code, entry.code) == 0)
                return entry.status;
        }
    }
    return SOAP_FAULT;
}

bool isClientFaultCode(const char *code)
{
    return statusOfFaultCode(code) == SOAP_CLI_FAULT;
}

bool localNameIs(const char *tag, const char *name)
{
    const char *colon = std::strrchr(tag, ':');
    return std::strcmp(colon ? colon + 1 : tag, name) == 0;
}

// Records a failure found after the body was read: fault code Client (Sender),
// the runtime's text for `status`.
int failAfterRead(struct soap *soap, int status)
{
    *soap_faultcode(soap) = soap->version == 2 ? "SOAP-ENV:Sender" : "SOAP-ENV:Client";
    *soap_faultstring(soap) = nullptr;
    soap->error = status;
    soap_set_fault(soap);
    soap->error = status;
    return status;
}

struct StatusNumber
{
    int runtime;
    int known;
};

// The one place where the runtime's number for a failure differs from the
// number the service's callers know and show.
const StatusNumber kStatusNumbers[] = {
    {SOAP_VERSIONMISMATCH, kVersionMismatchStatus},
    {SOAP_OCCURS, kOccursStatus},
};

int knownNumber(int status)
{
    for (const StatusNumber &entry : kStatusNumbers) {
        if (status == entry.runtime)
            return entry.known;
    }
    return status;
}

// The status in the runtime's numbers, settled as the header describes.
int settle(struct soap *soap, int status)
{
    if (const int refusal = tavixAnswerRefusal(soap)) {
        // Whatever the runtime read of a refused answer, a fault included,
        // counts for nothing.
        soap->fault = nullptr;
        return failAfterRead(soap, refusal);
    }
    if (status == SOAP_OK) {
        if (soap->version == 0) {
            // No SOAP envelope: gSOAP 2.8 reads the bare XML as if it were the body.
            failAfterRead(soap, SOAP_TAG_MISMATCH);
            soap_closesock(soap);
            return SOAP_TAG_MISMATCH;
        }
        if (soap->level != 0) {
            // The body was empty: gSOAP 2.8 returns from the fault reader at once,
            // still inside the body and with the connection open.
            failAfterRead(soap, SOAP_NO_TAG);
            soap_closesock(soap);
            return SOAP_NO_TAG;
        }
        if (soap->status < 200 || soap->status > 299) {
            // Only a fault may come with an HTTP failure status (500): an
            // answer under it is that HTTP failure.
            return failAfterRead(soap, soap->status);
        }
        return SOAP_OK;
    }

    if (status == SOAP_FAULT && soap->fault && soap->version != 0) {
        soap->error = statusOfFaultCode(*soap_faultcode(soap));
        return soap->error;
    }

    if (soap->version != 0 && soap->level == 2 && status == soap->status && soap->fault &&
        isClientFaultCode(*soap_faultcode(soap))) {
        // The body held neither the answer nor a fault: 2.8 returns the HTTP status.
        return failAfterRead(soap, *soap->tag ? SOAP_TAG_MISMATCH : SOAP_NO_TAG);
    }

    if (status == SOAP_TAG_MISMATCH && soap->version == 0 && localNameIs(soap->tag, "Envelope"))
        return failAfterRead(soap, SOAP_VERSIONMISMATCH);

    return status;
}

} // namespace

int tavixCallStatus(struct soap *soap, int status)
{
    const int settled = knownNumber(settle(soap, status));
    if (settled != SOAP_OK)
        soap->error = settled;
    return settled;
}
