#ifndef CLIENTCONTEXT_H
#define CLIENTCONTEXT_H

#include <cstddef>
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

// Bounds every answer read on a context of newClientContext is held to. A
// real answer is well below a few KiB; only the answer to a get carries a
// file, and a get lifts the length bound on its own context (recv_maxlength
// = 0) and the deadline (setAnswerDeadline).
struct AnswerBounds
{
    // Whole answer in bytes (HTTP headers, envelope, any attachment).
    static constexpr unsigned long long kMaxAnswerBytes = 128 * 1024;
    // One text of the answer, in characters.
    static constexpr long kMaxTextLength = 128 * 1024;
    // Depth of nested elements, and child elements of one element: every
    // element's, those the readers skip included (AnswerCheck.h).
    static constexpr unsigned int kMaxNesting = 64;
    static constexpr std::size_t kMaxRepeats = 1024;
};

// A new context with the cookie settings every remote object uses (cookie
// domain "...", path "/", at most 10 cookies), the given time-outs, and the
// answer bounds above; an answer is read as AnswerReading.h tells (no further
// than its Content-Length, which must be a decimal number), and the whole of
// it must arrive within the send-and-receive time-out, counted from when the
// request has been sent, however slowly it trickles in. An attachment it
// carries is dropped as it is read (a get installs DIME write callbacks of its
// own). A peer that hangs up mid-request fails the call instead of raising
// SIGPIPE. Raises MemoryException when the runtime cannot allocate it.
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
