#include "remote/soap/DeclaredLength.h"

#include "stdsoap2.h"

#include <new>

namespace {

const char kPluginId[] = "tavix-declared-length";

struct DeclaredLength
{
    SOAP_SOCKET (*fopen)(struct soap *, const char *, const char *, int) = nullptr;
    size_t (*frecv)(struct soap *, char *, size_t) = nullptr;
    int (*fparse)(struct soap *) = nullptr;
    bool bounded = false;
    ULONG64 remaining = 0;
};

DeclaredLength *stateOf(struct soap *soap)
{
    return static_cast<DeclaredLength *>(soap_lookup_plugin(soap, kPluginId));
}

// A new connection carries a new answer, whose header is read unbounded.
SOAP_SOCKET connectUnbounded(struct soap *soap, const char *endpoint, const char *host, int port)
{
    DeclaredLength *state = stateOf(soap);
    state->bounded = false;
    return state->fopen(soap, endpoint, host, port);
}

size_t boundedReceive(struct soap *soap, char *buffer, size_t length)
{
    DeclaredLength *state = stateOf(soap);
    if (!state->bounded)
        return state->frecv(soap, buffer, length);
    if (state->remaining == 0)
        return 0;
    if (length > state->remaining)
        length = size_t(state->remaining);
    const size_t got = state->frecv(soap, buffer, length);
    state->remaining -= got;
    return got;
}

// The header's Content-Length bounds the body, of which the runtime may
// already hold a part in its buffer.
int parseHeaderAndBound(struct soap *soap)
{
    DeclaredLength *state = stateOf(soap);
    state->bounded = false;
    const int status = state->fparse(soap);
    if (status != SOAP_OK || soap->length == 0 || (soap->imode & SOAP_IO) == SOAP_IO_CHUNK)
        return status;
    const ULONG64 buffered = soap->buflen - soap->bufidx;
    if (buffered > soap->length) {
        soap->buflen = soap->bufidx + size_t(soap->length);
        state->remaining = 0;
    } else {
        state->remaining = soap->length - buffered;
    }
    state->bounded = true;
    return status;
}

void deletePlugin(struct soap *, struct soap_plugin *plugin)
{
    delete static_cast<DeclaredLength *>(plugin->data);
}

int createPlugin(struct soap *soap, struct soap_plugin *plugin, void *)
{
    auto *state = new (std::nothrow) DeclaredLength;
    if (!state)
        return SOAP_EOM;
    state->fopen = soap->fopen;
    state->frecv = soap->frecv;
    state->fparse = soap->fparse;
    plugin->id = kPluginId;
    plugin->data = state;
    plugin->fcopy = nullptr;
    plugin->fdelete = deletePlugin;
    soap->fopen = connectUnbounded;
    soap->frecv = boundedReceive;
    soap->fparse = parseHeaderAndBound;
    return SOAP_OK;
}

} // namespace

bool readNoFurtherThanDeclared(struct soap *soap)
{
    return soap_register_plugin_arg(soap, createPlugin, nullptr) == SOAP_OK;
}
