#include "remote/soap/AnswerReading.h"

#include "remote/soap/service/PluginCopy.h"

#include "stdsoap2.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

const char kPluginId[] = "tavix-answer-reading";

struct AnswerReading
{
    // The runtime's own hooks, which ours call.
    SOAP_SOCKET (*fopen)(struct soap *, const char *, const char *, int) = nullptr;
    int (*fsend)(struct soap *, const char *, size_t) = nullptr;
    size_t (*frecv)(struct soap *, char *, size_t) = nullptr;
    int (*fparsehdr)(struct soap *, const char *, const char *) = nullptr;
    int (*fparse)(struct soap *) = nullptr;

    // What the answer's Content-Length declares.
    bool lengthMalformed = false;
    bool tooLarge = false;
    ULONG64 largest = std::numeric_limits<ULONG64>::max();
    bool bounded = false;
    ULONG64 remaining = 0;

    // When the answer must be in.
    int deadlineSeconds = 0;
    bool answering = false; // the answer's first receive has come
    Clock::time_point deadline;
};

AnswerReading *stateOf(struct soap *soap)
{
    return static_cast<AnswerReading *>(soap_lookup_plugin(soap, kPluginId));
}

// A new connection carries a new answer, whose header is read unbounded.
SOAP_SOCKET connectUnbounded(struct soap *soap, const char *endpoint, const char *host, int port)
{
    AnswerReading *state = stateOf(soap);
    state->bounded = false;
    state->answering = false;
    return state->fopen(soap, endpoint, host, port);
}

// Whatever is received after a send belongs to the answer to it.
int sendBeforeAnswer(struct soap *soap, const char *data, size_t length)
{
    AnswerReading *state = stateOf(soap);
    state->answering = false;
    return state->fsend(soap, data, length);
}

// The runtime's receive time-out (seconds when positive, microseconds when
// negative, none when 0), shortened to `left` when that is shorter.
int waitNoLongerThan(int timeout, std::chrono::microseconds left)
{
    const long long own = timeout > 0   ? timeout * 1000000LL
                          : timeout < 0 ? -static_cast<long long>(timeout)
                                        : LLONG_MAX;
    const long long capped = std::min<long long>(left.count(), INT_MAX);
    return own <= capped ? timeout : -static_cast<int>(capped);
}

// The runtime's own check of a whole-message deadline comes only after a
// receive has waited its full time-out; here no wait outlasts the deadline.
size_t receiveInTime(AnswerReading *state, struct soap *soap, char *buffer, size_t length)
{
    if (state->deadlineSeconds <= 0)
        return state->frecv(soap, buffer, length);
    const Clock::time_point now = Clock::now();
    if (!state->answering) {
        state->answering = true;
        state->deadline = now + std::chrono::seconds(state->deadlineSeconds);
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(state->deadline - now);
    if (left.count() <= 0) {
        // Nothing more is read: the runtime takes it for a receive that timed out.
        soap->errnum = 0;
        return 0;
    }
    const int timeout = soap->recv_timeout;
    soap->recv_timeout = waitNoLongerThan(timeout, left);
    const size_t got = state->frecv(soap, buffer, length);
    soap->recv_timeout = timeout;
    return got;
}

size_t receive(struct soap *soap, char *buffer, size_t length)
{
    AnswerReading *state = stateOf(soap);
    if (state->bounded) {
        if (state->remaining == 0)
            return 0;
        if (length > state->remaining)
            length = size_t(state->remaining);
    }
    const size_t got = receiveInTime(state, soap, buffer, length);
    if (state->bounded)
        state->remaining -= got;
    return got;
}

// One or more digits that fit in 64 bits. The runtime reads the length with
// strtoull, which takes a sign, stops at anything else and saturates: "-5"
// would declare 2^64 - 5 bytes, "12abc" 12.
bool isDecimalLength(const char *text)
{
    if (!*text)
        return false;
    ULONG64 value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        const unsigned digit = unsigned(*text - '0');
        if (value > (std::numeric_limits<ULONG64>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

int parseHeaderLine(struct soap *soap, const char *key, const char *value)
{
    AnswerReading *state = stateOf(soap);
    if (::strcasecmp(key, "Content-Length") == 0 && !isDecimalLength(value))
        state->lengthMalformed = true;
    return state->fparsehdr(soap, key, value);
}

// Ends the answer at its headers with `status`. The runtime turns a failure
// there into the answer's HTTP status, and reads the body to its end first,
// unless the answer has no such status; nothing more is read either way.
int refuse(struct soap *soap, int status)
{
    soap->status = 0;
    ::shutdown(soap->socket, SHUT_RDWR);
    return status;
}

// Once the headers are read: a length that cannot be taken refuses the
// answer, whatever the runtime made of the headers (for a status outside 2xx
// it would next allocate the declared length and read the body into it);
// else the header's Content-Length bounds the body, of which the runtime may
// already hold a part in its buffer.
int parseHeaderAndBound(struct soap *soap)
{
    AnswerReading *state = stateOf(soap);
    state->bounded = false;
    state->lengthMalformed = false;
    state->tooLarge = false;
    const int status = state->fparse(soap);
    if (state->lengthMalformed)
        return refuse(soap, SOAP_HDR);
    if (soap->length > state->largest) {
        state->tooLarge = true;
        return refuse(soap, SOAP_LENGTH);
    }
    // Such an answer would pass the bound on what the context receives in
    // all, which the runtime enforces only as the bytes come: refused as it
    // refuses one that passes it.
    if (soap->recv_maxlength && soap->length > soap->recv_maxlength)
        return refuse(soap, SOAP_EOF);
    if (status != SOAP_OK)
        return status;
    if (soap->length == 0 || (soap->imode & SOAP_IO) == SOAP_IO_CHUNK)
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
    delete static_cast<AnswerReading *>(plugin->data);
}

int createPlugin(struct soap *soap, struct soap_plugin *plugin, void *)
{
    auto *state = new (std::nothrow) AnswerReading;
    if (!state)
        return SOAP_EOM;
    state->fopen = soap->fopen;
    state->fsend = soap->fsend;
    state->frecv = soap->frecv;
    state->fparsehdr = soap->fparsehdr;
    state->fparse = soap->fparse;
    plugin->id = kPluginId;
    plugin->data = state;
    plugin->fcopy = refusePluginCopy;
    plugin->fdelete = deletePlugin;
    soap->fopen = connectUnbounded;
    soap->fsend = sendBeforeAnswer;
    soap->frecv = receive;
    soap->fparsehdr = parseHeaderLine;
    soap->fparse = parseHeaderAndBound;
    return SOAP_OK;
}

} // namespace

bool installAnswerReading(struct soap *soap)
{
    return soap_register_plugin_arg(soap, createPlugin, nullptr) == SOAP_OK;
}

void setAnswerDeadline(struct soap *soap, int seconds)
{
    stateOf(soap)->deadlineSeconds = std::max(seconds, 0);
}

int answerDeadline(struct soap *soap)
{
    return stateOf(soap)->deadlineSeconds;
}

void setLargestAnswer(struct soap *soap, unsigned long long bytes)
{
    stateOf(soap)->largest = bytes;
}

bool answerDeclaredTooLarge(struct soap *soap)
{
    return stateOf(soap)->tooLarge;
}
