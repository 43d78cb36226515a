#ifndef CLIENTCONTEXT_H
#define CLIENTCONTEXT_H

#include <memory>

struct soap;

// The gSOAP contexts of the remote objects. Each is released completely:
// what the runtime allocated in it, its temporary data, its cookies, itself.
struct ClientContextDeleter
{
    void operator()(struct soap *soap) const;
};

using ClientContextPtr = std::unique_ptr<struct soap, ClientContextDeleter>;

// Time-outs of one context, in seconds.
struct ClientTimeouts
{
    int connect;
    int sendAndReceive;
};

// A new context with the cookie settings every remote object uses (cookie
// domain "...", path "/", at most 10 cookies), the given time-outs and no
// limit on the length of an answer, so that large files can be received; a
// peer that hangs up mid-request fails the call instead of raising SIGPIPE.
// Raises MemoryException when the runtime cannot allocate it.
ClientContextPtr newClientContext(ClientTimeouts timeouts);

// True, with the context's status set to a connection failure (SOAP_TCP_ERROR,
// fault string "No host in the endpoint"), when `url` names no host; call it
// before a stub, which would otherwise talk on the program's own standard
// input and output.
bool refuseHostlessEndpoint(struct soap *soap, const char *url);

// Frees what the runtime allocated for earlier answers of a long-lived
// context; its cookies stay. Texts read from those answers become invalid.
void freeAnswers(struct soap *soap);

#endif
