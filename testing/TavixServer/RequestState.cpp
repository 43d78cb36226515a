#include "testing/TavixServer/RequestState.h"

#include "platform/posix/SystemCall.h"
#include "stdsoap2.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RequestState::RequestState(TargetServer *server, const QString &spoolDirectory, struct soap *soap)
    : m_server(server)
    , m_soap(soap)
    , m_answer(soap->fresponse)
    , m_send(soap->fsend)
    , m_spoolDirectory(spoolDirectory)
{
    soap->user = this;
    soap->fresponse = answer;
    soap->fsend = send;
    soap->fdimewriteopen = writeOpen;
    soap->fdimewrite = write;
    soap->fdimewriteclose = writeClose;
    soap->fdimereadopen = readOpen;
    soap->fdimeread = read;
    soap->fdimereadclose = readClose;
}

RequestState::~RequestState()
{
    m_soap->fresponse = m_answer;
    m_soap->fsend = m_send;
    m_soap->user = nullptr;
    if (m_sendFd >= 0)
        ::close(m_sendFd);
    discardReceived(); // a request that got no answer
}

void RequestState::discardReceived()
{
    if (m_receiveFd >= 0)
        ::close(m_receiveFd);
    m_receiveFd = -1;
    if (!m_receivedPath.isEmpty())
        QFile::remove(m_receivedPath);
    m_receivedPath.clear();
}

// The upload cannot be stored: what it wrote goes now, so that a full disk
// gets its room back, and the rest of the attachment is dropped as it comes.
void RequestState::failReceiving(int error)
{
    if (m_receiveError == 0)
        m_receiveError = error;
    discardReceived();
}

// Every answer, result or fault, starts here.
int RequestState::answer(struct soap *soap, int status, ULONG64 count)
{
    RequestState *state = of(soap);
    state->discardReceived();
    return state->m_answer(soap, status, count);
}

// Every byte of an answer goes out here.
int RequestState::send(struct soap *soap, const char *data, size_t length)
{
    RequestState *state = of(soap);
    state->m_answered = true;
    return state->m_send(soap, data, length);
}

QString RequestState::received() const
{
    return m_receiveError != 0 ? QString() : m_receivedPath;
}

void RequestState::releaseReceived()
{
    m_receivedPath.clear();
}

namespace {

constexpr std::size_t kSendBlock = 64 * 1024;

} // namespace

qint64 RequestState::openForSending(const QString &path)
{
    if (m_sendFd >= 0)
        ::close(m_sendFd);
    m_sendStart = m_sendEnd = 0;
    m_sendFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_sendFd < 0)
        return -1;
    struct stat status;
    if (::fstat(m_sendFd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(m_sendFd);
        m_sendFd = -1;
        return -1;
    }
    return qint64(status.st_size);
}

RequestState *RequestState::of(struct soap *soap)
{
    return static_cast<RequestState *>(soap->user);
}

void *RequestState::writeOpen(struct soap *soap, const char *, const char *, const char *)
{
    RequestState *state = of(soap);
    if (!state || state->m_attachmentArrived) {
        // One attachment per request.
        soap->error = SOAP_DIME_ERROR;
        return nullptr;
    }
    state->m_attachmentArrived = true;
    QByteArray name = QFile::encodeName(state->m_spoolDirectory) + "/.tavix-upload-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        state->failReceiving(errno);
        return state; // the attachment is still read, into nothing
    }
    state->m_receiveFd = fd;
    state->m_receivedPath = QFile::decodeName(name);
    return state;
}

int RequestState::write(struct soap *, void *handle, const char *buffer, size_t length)
{
    RequestState *state = static_cast<RequestState *>(handle);
    if (state->m_receiveError != 0)
        return SOAP_OK;
    if (const std::error_code error = SystemCall::writeAll(state->m_receiveFd, buffer, length))
        state->failReceiving(error.value());
    return SOAP_OK;
}

void RequestState::writeClose(struct soap *, void *handle)
{
    RequestState *state = static_cast<RequestState *>(handle);
    if (state->m_receiveFd < 0)
        return;
    const int closed = ::close(state->m_receiveFd);
    state->m_receiveFd = -1;
    // Some file systems (NFS, quotas) tell of a write that failed only here.
    if (closed != 0 && errno != EINTR)
        state->failReceiving(errno);
}

void *RequestState::readOpen(struct soap *soap, void *handle, const char *, const char *,
                             const char *)
{
    RequestState *state = static_cast<RequestState *>(handle);
    if (!state || state->m_sendFd < 0) {
        soap->error = SOAP_EOF;
        return nullptr;
    }
    return state;
}

size_t RequestState::read(struct soap *soap, void *handle, char *buffer, size_t length)
{
    RequestState *state = static_cast<RequestState *>(handle);
    // A send that failed (the client went) ends the attachment here; the
    // runtime would otherwise go on reading the whole file for nobody.
    if (soap->error != SOAP_OK)
        return 0;
    if (state->m_sendStart == state->m_sendEnd) {
        if (!state->m_sendBuffer)
            state->m_sendBuffer.reset(new char[kSendBlock]);
        size_t got = 0;
        if (const std::error_code error =
                SystemCall::readAll(state->m_sendFd, state->m_sendBuffer.get(), kSendBlock, got)) {
            soap->errnum = error.value();
            return 0;
        }
        state->m_sendStart = 0;
        state->m_sendEnd = got;
    }
    const size_t piece = std::min(length, state->m_sendEnd - state->m_sendStart);
    std::memcpy(buffer, state->m_sendBuffer.get() + state->m_sendStart, piece);
    state->m_sendStart += piece;
    return piece;
}

void RequestState::readClose(struct soap *, void *handle)
{
    RequestState *state = static_cast<RequestState *>(handle);
    if (state->m_sendFd >= 0)
        ::close(state->m_sendFd);
    state->m_sendFd = -1;
}
