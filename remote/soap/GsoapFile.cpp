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
#include <sys/socket.h>

namespace {

constexpr int kNoFile = 100;
constexpr int kCannotRead = 101;
constexpr int kCannotWrite = 102;
constexpr int kSecondAttachment = 103;
constexpr int kCutShort = 104;

// One thread's registration, in the thread's own storage, so a thread sees
// only its file and nothing is left behind for a later thread.
struct Registration
{
    QFile *file = nullptr;
    // The file a receive with nothing registered made for itself. It has this
    // one owner: it goes when the registration moves on or the thread ends.
    std::unique_ptr<QFile> made;
    // Whether a receive has opened the file since it was registered.
    bool received = false;
    // Whether the file of a send ended before its announced size.
    bool cutShort = false;
};

thread_local Registration registration;

// Removes the registration of `file` and deletes the object.
void dropRegistered(QFile *file)
{
    const std::unique_ptr<QFile> gone(file == registration.made.get() ? registration.made.release()
                                                                      : file);
    if (registration.file == file) {
        registration.file = nullptr;
        registration.received = false;
    }
}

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
    dropRegistered(file);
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
    registration.file = file;
    registration.received = false;
    registration.cutShort = false;
    if (registration.made && registration.made.get() != file)
        registration.made.reset();
}

QFile *GsoapFile::getFile()
{
    return registration.file;
}

bool GsoapFile::sendCutShort()
{
    return registration.cutShort;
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
        if (got == 0 && length > 0) {
            // The runtime asks only for bytes within the announced size: the
            // file became shorter or unreadable. The peer still waits for the
            // rest, so the connection goes now instead of waiting for an
            // answer that cannot come.
            registration.cutShort = true;
            soap->errnum = kCutShort;
            soap->error = SOAP_EOF;
            if (soap_valid_socket(soap->socket))
                ::shutdown(soap->socket, SHUT_RDWR);
            throw SoapException(QStringLiteral("GsoapFile::dime_read : File ") + file->fileName() +
                                QStringLiteral(" ended before its size was sent!"));
        }
    });
    return got;
}

void GsoapFile::dime_read_close(struct soap *soap, void *)
{
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_read_close : Unknown exception!", [&] {
        QFile *file = registeredOrFail(soap, "GsoapFile::dime_read_close : Invalid file pointer!");
        file->close();
        dropRegistered(file);
    });
}

void *GsoapFile::dime_write_open(struct soap *soap, const char *, const char *, const char *)
{
    void *handle = nullptr;
    swallowAndLog(FileLogger::logger(), "GsoapFile::dime_write_open : Unknown exception!", [&] {
        QFile *file = getFile();
        if (file && registration.received) {
            // A receive takes one attachment; a later one would replace or
            // follow the first. The call ends instead of keeping it in memory.
            soap->errnum = kSecondAttachment;
            soap->error = SOAP_DIME_ERROR;
            throw SoapException(
                QStringLiteral("GsoapFile::dime_write_open : More than one attachment for file ") +
                file->fileName() + QLatin1Char('!'));
        }
        if (!file) {
            std::unique_ptr<QFile> made =
                DirUtil::createTempFile(QDir::currentPath() + QStringLiteral("/tmp"));
            file = made.get();
            if (file) {
                setFile(file);
                registration.made = std::move(made);
            }
        }
        if (!file) {
            soap->errnum = kNoFile;
            throw SoapException(
                QStringLiteral("GsoapFile::dime_write_open : Invalid file pointer!"));
        }
        openForWriting(soap, file, "GsoapFile::dime_write_open : Failed to open file ");
        registration.received = true;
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
