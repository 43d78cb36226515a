#include "remote/soap/GsoapFile.h"

#include "remote/foundation/DirUtil.h"
#include "remote/foundation/FileLogger.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/SwallowAndLog.h"

#include "stdsoap2.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <memory>

namespace {

constexpr int kNoFile = 100;
constexpr int kCannotRead = 101;
constexpr int kCannotWrite = 102;

// Each thread's registration lives in the thread's own storage, so a thread
// sees only its file and nothing is left behind for a later thread.
thread_local QFile *registered = nullptr;
// A receive that found nothing registered writes into a temporary file made
// for it; that file object belongs to the thread and goes when it ends.
thread_local std::unique_ptr<QFile> temporaryTarget;

// The runtime takes any non-null value as the attachment's handle; the
// callbacks find their file through the registration.
void *handleOf(QFile *file)
{
    return file;
}

// Deletes the registered file after a failed open and removes the
// registration; raises the failure with the file's name.
[[noreturn]] void dropUnopenable(struct soap *soap, QFile *file, int errnum, const char *text)
{
    soap->errnum = errnum;
    const QString name = file->fileName();
    if (file == temporaryTarget.get())
        temporaryTarget.reset();
    else
        delete file;
    GsoapFile::setFile(nullptr);
    throw SoapException(QString::fromLatin1(text) + name + QLatin1Char('!'));
}

QFile *registeredOrFail(struct soap *soap, const char *text)
{
    QFile *file = GsoapFile::getFile();
    if (!file) {
        soap->errnum = kNoFile;
        throw SoapException(QString::fromLatin1(text));
    }
    return file;
}

// Read buffered: the runtime asks for its DIME pieces 2 KiB at a time, and a
// system call for each of them halves the speed of a send. The buffer is
// Qt's fixed 16 KiB, whatever the file's size.
void openForReading(struct soap *soap, QFile *file, const char *failureText)
{
    if (!file->isOpen() && !file->open(QIODevice::ReadOnly))
        dropUnopenable(soap, file, kCannotRead, failureText);
}

// The runtime hands over what it received, up to 64 KiB at a time: written
// straight through.
void openForWriting(struct soap *soap, QFile *file, const char *failureText)
{
    if (!file->isOpen() && !file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        dropUnopenable(soap, file, kCannotWrite, failureText);
}

} // namespace

void GsoapFile::setFile(QFile *file)
{
    registered = file;
}

QFile *GsoapFile::getFile()
{
    return registered;
}

void *GsoapFile::dime_read_open(struct soap *soap, void *, const char *, const char *, const char *)
{
    void *handle = nullptr;
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_read_open : Unknown exception!", [&] {
        QFile *file = registeredOrFail(soap, "GsoapFile::dime_read_open : Invalid file pointer!");
        openForReading(soap, file, "GsoapFile::dime_read_open : Failed to open file ");
        handle = handleOf(file);
    });
    // With no error the runtime would send the attachment's data handle as
    // if it were the data.
    if (!handle && soap->error == SOAP_OK)
        soap->error = SOAP_DIME_ERROR;
    return handle;
}

size_t GsoapFile::dime_read(struct soap *soap, void *, char *buffer, size_t length)
{
    size_t got = 0;
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_read : Unknown exception!", [&] {
        QFile *file = registeredOrFail(soap, "GsoapFile::dime_read : Invalid file pointer!");
        openForReading(soap, file, "GsoapFile::dime_read : Failed to open file ");
        const qint64 read = file->read(buffer, qint64(length));
        got = read > 0 ? size_t(read) : 0;
    });
    return got;
}

void GsoapFile::dime_read_close(struct soap *soap, void *)
{
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_read_close : Unknown exception!", [&] {
        QFile *file = registeredOrFail(soap, "GsoapFile::dime_read_close : Invalid file pointer!");
        file->close();
        if (file == temporaryTarget.get())
            temporaryTarget.reset();
        else
            delete file;
        setFile(nullptr);
    });
}

void *GsoapFile::dime_write_open(struct soap *soap, const char *, const char *, const char *)
{
    void *handle = nullptr;
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_write_open : Unknown exception!", [&] {
        QFile *file = getFile();
        if (!file) {
            temporaryTarget = DirUtil::createTempFile(QDir::currentPath() + QStringLiteral("/tmp"));
            file = temporaryTarget.get();
        }
        if (!file) {
            soap->errnum = kNoFile;
            throw SoapException(
                QStringLiteral("GsoapFile::dime_write_open : Invalid file pointer!"));
        }
        openForWriting(soap, file, "GsoapFile::dime_write_open : Failed to open file ");
        setFile(file);
        handle = handleOf(file);
    });
    return handle;
}

int GsoapFile::dime_write(struct soap *soap, void *, const char *buffer, size_t length)
{
    int result = kNoFile;
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_write : Unknown exception!", [&] {
        QFile *file = registeredOrFail(soap, "GsoapFile::dime_write : Invalid file pointer!");
        result = kCannotWrite;
        openForWriting(soap, file, "GsoapFile::dime_write : Failed to open file ");
        result = -1;
        while (length > 0) {
            errno = 0;
            const qint64 written = file->write(buffer, qint64(length));
            if (written <= 0) {
                soap->errnum = errno;
                return;
            }
            buffer += written;
            length -= size_t(written);
        }
        result = 0;
    });
    return result;
}

void GsoapFile::dime_write_close(struct soap *soap, void *)
{
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_write_close : Unknown exception!", [&] {
        registeredOrFail(soap, "GsoapFile::dime_write_close : Invalid file pointer!")->close();
    });
}
