#include "remote/soap/ClientContext.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/service/SoapContextDeleter.h"

#include "stdsoap2.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> answerDeadlineCap {0};

// The operation's time-out, or the cap when one is set and lower.
int answerDeadline(int timeout)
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
    // The domain a cookie gets when the server names none; the session's own
    // cookie always names its host.
    soap->cookie_domain = "...";
    soap->cookie_path = "/";
    soap->cookie_max = 10;
    soap->connect_timeout = timeouts.connect;
    soap->send_timeout = timeouts.sendAndReceive;
    soap->recv_timeout = timeouts.sendAndReceive;
    // An answer that passes a bound fails the call; the runtime stops reading
    // it at once, so no more of it is held than the bound.
    soap->recv_maxlength = AnswerBounds::kMaxAnswerBytes;
    soap->maxlength = AnswerBounds::kMaxTextLength;
    soap->maxlevel = AnswerBounds::kMaxNesting;
    soap->maxoccurs = AnswerBounds::kMaxRepeats;
    // Per-receive time-outs alone let a peer that sends a byte now and then
    // keep a call alive for ever.
    soap->transfer_timeout = answerDeadline(timeouts.sendAndReceive);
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
    return context;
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
