#include "remote/soap/ClientContext.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/AnswerReading.h"
#include "remote/soap/ClientContextSeam.h"
#include "remote/soap/service/SoapContextDeleter.h"

#include "stdsoap2.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> answerDeadlineCap {0};

// The operation's time-out, or the cap when one is set and lower.
int cappedDeadline(int timeout)
{
    const int cap = answerDeadlineCap.load();
    return cap > 0 ? std::min(timeout, cap) : timeout;
}

// What a peer attaches to the answer of a call that carries no file is read
// past and dropped, never gathered in memory.
char droppedAttachment;

void *openDroppedAttachment(struct soap *, const char *, const char *, const char *)
{
    return &droppedAttachment;
}

int writeDroppedAttachment(struct soap *, void *, const char *, size_t)
{
    return SOAP_OK;
}

void closeDroppedAttachment(struct soap *, void *)
{}

} // namespace

void ClientContextDeleter::operator()(struct soap *soap) const
{
    soap_free_cookies(soap);
    SoapContextDeleter()(soap);
}

ClientContextPtr newClientContext(ClientTimeouts timeouts)
{
    ClientContextPtr context(soap_new());
    if (!context)
        throw MemoryException(
            QStringLiteral("newClientContext : Failed to create a gSOAP context!"));
    struct soap *soap = context.get();
    if (!installAnswerReading(soap))
        throw MemoryException(
            QStringLiteral("newClientContext : Failed to create a gSOAP context!"));
    // The domain a cookie gets when the server names none; the session's own
    // cookie always names its host.
    soap->cookie_domain = "...";
    soap->cookie_path = "/";
    soap->cookie_max = 10;
    soap->connect_timeout = timeouts.connect;
    soap->send_timeout = timeouts.sendAndReceive;
    soap->recv_timeout = timeouts.sendAndReceive;
    // Texts of answers are kept as UTF-8, so that no character is cut to its
    // low byte; requests still go out as 8-bit (Latin-1) texts.
    soap_set_imode(soap, SOAP_C_UTFSTRING);
    // An answer that passes a bound fails the call; the runtime stops reading
    // it at once, so no more of it is held than the bound.
    soap->recv_maxlength = AnswerBounds::kMaxAnswerBytes;
    soap->maxlength = AnswerBounds::kMaxTextLength;
    soap->maxlevel = AnswerBounds::kMaxNesting;
    soap->maxoccurs = AnswerBounds::kMaxRepeats;
    // Per-receive time-outs alone let a peer that sends a byte now and then
    // keep a call alive for ever. The runtime's own whole-message deadline
    // (transfer_timeout) would let each receive wait its full time-out past
    // it, and would count a put's upload in.
    setAnswerDeadline(soap, cappedDeadline(timeouts.sendAndReceive));
    // A get installs its own callbacks for the file it receives.
    soap->fdimewriteopen = openDroppedAttachment;
    soap->fdimewrite = writeDroppedAttachment;
    soap->fdimewriteclose = closeDroppedAttachment;
    // A peer that hangs up while a request is still going out is a failed
    // call, not a broken-pipe signal that ends the program.
    soap->socket_flags = MSG_NOSIGNAL;
    // The runtime would fix both socket buffers at 64 KiB, which turns off
    // the kernel's tuning and halves a file transfer's speed; 0 leaves them.
    soap->sndbuf = 0;
    soap->rcvbuf = 0;
    // The runtime falls back on these descriptors for an endpoint without a
    // host; none is the process's own standard input or output.
    soap->recvfd = -1;
    soap->sendfd = -1;
    return context;
}

bool refuseHostlessEndpoint(struct soap *soap, const char *url)
{
    soap_set_endpoint(soap, url);
    if (*soap->host)
        return false;
    // Recorded as the failure of a SOAP 1.1 request, as every request is.
    soap->version = 1;
    soap_set_receiver_error(soap, "No host in the endpoint", "The endpoint names no host.",
                            SOAP_TCP_ERROR);
    return true;
}

void capAnswerDeadline(int seconds)
{
    answerDeadlineCap.store(std::max(seconds, 0));
}

void freeAnswers(struct soap *soap)
{
    soap_destroy(soap);
    soap_end(soap);
}
