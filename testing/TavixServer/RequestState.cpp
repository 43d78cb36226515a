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
    , m_spoolDirectory(spoolDirectory)
{
    soap->user = this;
    soap->fresponse = answer;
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

// Every answer, result or fault, starts here.
int RequestState::answer(struct soap *soap, int status, ULONG64 count)
{
    RequestState *state = of(soap);
    state->discardReceived();
    return state->m_answer(soap, status, count);
}

QString RequestState::received() const
{
    return m_receiveFailed ? QString() : m_receivedPath;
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
    if (!state || !state->m_receivedPath.isEmpty()) {
        // One attachment per request.
        soap->error = SOAP_DIME_ERROR;
        return nullptr;
    }
    QByteArray name = QFile::encodeName(state->m_spoolDirectory) + "/.tavix-upload-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        soap->error = SOAP_EOF;
        soap->errnum = errno;
        return nullptr;
    }
    state->m_receiveFd = fd;
    state->m_receivedPath = QFile::decodeName(name);
    return state;
}

int RequestState::write(struct soap *soap, void *handle, const char *buffer, size_t length)
{
    RequestState *state = static_cast<RequestState *>(handle);
    if (const std::error_code error = SystemCall::writeAll(state->m_receiveFd, buffer, length)) {
        soap->errnum = error.value();
        state->m_receiveFailed = true;
        return SOAP_EOF;
    }
    return SOAP_OK;
}

void RequestState::writeClose(struct soap *, void *handle)
{
    RequestState *state = static_cast<RequestState *>(handle);
    if (state->m_receiveFd >= 0 && ::close(state->m_receiveFd) != 0)
        state->m_receiveFailed = true;
    state->m_receiveFd = -1;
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
