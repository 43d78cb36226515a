#include "testing/support/ClientFileTransfer.h"

#include "platform/posix/SystemCall.h"
#include "remote/soap/AnswerReading.h"
#include "stdsoap2.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ClientFileTransfer::ClientFileTransfer(struct soap *soap)
    : m_soap(soap)
    , m_maxAnswerLength(soap->recv_maxlength)
    , m_answerDeadline(answerDeadline(soap))
    , m_writeOpen(soap->fdimewriteopen)
    , m_write(soap->fdimewrite)
    , m_writeClose(soap->fdimewriteclose)
{
    // A file's answer may be of any size and take its time; the context's
    // bounds come back with the destructor.
    soap->recv_maxlength = 0;
    setAnswerDeadline(soap, 0);
    soap->user = this;
    soap->fdimereadopen = readOpen;
    soap->fdimeread = read;
    soap->fdimereadclose = readClose;
    soap->fdimewriteopen = writeOpen;
    soap->fdimewrite = write;
    soap->fdimewriteclose = writeClose;
}

ClientFileTransfer::~ClientFileTransfer()
{
    soap_clr_dime(m_soap);
    m_soap->fdimereadopen = nullptr;
    m_soap->fdimeread = nullptr;
    m_soap->fdimereadclose = nullptr;
    m_soap->fdimewriteopen = m_writeOpen;
    m_soap->fdimewrite = m_write;
    m_soap->fdimewriteclose = m_writeClose;
    m_soap->user = nullptr;
    m_soap->recv_maxlength = m_maxAnswerLength;
    setAnswerDeadline(m_soap, m_answerDeadline);
    if (m_fd >= 0)
        ::close(m_fd);
}

ClientFileTransfer *ClientFileTransfer::of(struct soap *soap)
{
    return static_cast<ClientFileTransfer *>(soap->user);
}

bool ClientFileTransfer::attach(const QString &path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
        return false;
    soap_set_dime(m_soap);
    return soap_set_dime_attachment(m_soap, reinterpret_cast<char *>(this), size_t(status.st_size),
                                    "application/binary", "tavix-test-put-file", 0,
                                    "tavix agent's file transportation") == SOAP_OK;
}

bool ClientFileTransfer::receiveInto(const QString &path)
{
    m_fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void *ClientFileTransfer::readOpen(struct soap *soap, void *handle, const char *, const char *,
                                   const char *)
{
    ClientFileTransfer *self = static_cast<ClientFileTransfer *>(handle);
    if (self != of(soap) || self->m_fd < 0) {
        soap->error = SOAP_EOF;
        return nullptr;
    }
    return self;
}

size_t ClientFileTransfer::read(struct soap *soap, void *handle, char *buffer, size_t length)
{
    ClientFileTransfer *self = static_cast<ClientFileTransfer *>(handle);
    size_t got = 0;
    if (const std::error_code error = SystemCall::readAll(self->m_fd, buffer, length, got)) {
        soap->errnum = error.value();
        return 0;
    }
    return got;
}

void ClientFileTransfer::readClose(struct soap *, void *)
{}

void *ClientFileTransfer::writeOpen(struct soap *soap, const char *, const char *, const char *)
{
    ClientFileTransfer *self = of(soap);
    if (!self || self->m_fd < 0) {
        soap->error = SOAP_EOF;
        return nullptr;
    }
    return self;
}

int ClientFileTransfer::write(struct soap *soap, void *handle, const char *buffer, size_t length)
{
    ClientFileTransfer *self = static_cast<ClientFileTransfer *>(handle);
    if (const std::error_code error = SystemCall::writeAll(self->m_fd, buffer, length)) {
        soap->errnum = error.value();
        return SOAP_EOF;
    }
    return SOAP_OK;
}

void ClientFileTransfer::writeClose(struct soap *, void *)
{}
