#include "remote/soap/SoapFile.h"

#include "remote/foundation/DataDigestSHA1.h"
#include "remote/foundation/FailureConvention.h"
#include "remote/foundation/FileDigestMD5.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/ClientContext.h"
#include "remote/soap/GsoapFile.h"
#include "remote/soap/SoapSession.h"
#include "remote/soap/service/ReceivedText.h"
#include "remote/soap/service/XmlEscape.h"

#include "soapH.h"

#include <QFile>

#include <memory>

namespace {

constexpr ClientTimeouts kPutTimeouts {120, 120};
constexpr ClientTimeouts kFileTimeouts {60, 60};

// The DIME record of a put: its type, a fixed content id and one option.
constexpr char kAttachmentType[] = "application/binary";
constexpr char kAttachmentId[] = "tavix-file-transfer"; // 19 characters, the same for every put
constexpr char kAttachmentOption[] = "tavix agent's file transportation";
constexpr unsigned short kAttachmentOptionType = 0;

// A request text in its 8-bit form; a null text leaves its element out.
class RequestText
{
public:
    explicit RequestText(const QString &text)
        : m_null(text.isNull())
        , m_bytes(text.toLatin1())
    {}
    char *data() { return m_null ? nullptr : m_bytes.data(); }

private:
    bool m_null;
    QByteArray m_bytes;
};

// One file operation: a context of its own for the whole operation, released
// on every path; failures of the family leave as plain RAPIException copies,
// others as UnknownException `unknownText`.
template <typename Body>
auto inOwnContext(ClientTimeouts timeouts, const char *unknownText, Body &&body)
{
    ClientContextPtr context = newClientContext(timeouts);
    return passOnAsRAPIOrUnknown(
        unknownText, [&] { return body(context.get()); }, [&] { context.reset(); });
}

void installReadCallbacks(struct soap *soap)
{
    soap->fdimereadopen = GsoapFile::dime_read_open;
    soap->fdimeread = GsoapFile::dime_read;
    soap->fdimereadclose = GsoapFile::dime_read_close;
}

void installWriteCallbacks(struct soap *soap)
{
    soap->fdimewriteopen = GsoapFile::dime_write_open;
    soap->fdimewrite = GsoapFile::dime_write;
    soap->fdimewriteclose = GsoapFile::dime_write_close;
}

// A put's source that the runtime never got to close stays registered.
void releaseSource(QFile *source)
{
    if (GsoapFile::getFile() == source) {
        GsoapFile::setFile(nullptr);
        delete source;
    }
}

// Closes and deletes whatever file the thread has registered.
void releaseRegistered()
{
    if (QFile *file = GsoapFile::getFile()) {
        GsoapFile::setFile(nullptr);
        file->close();
        delete file;
    }
}

} // namespace

SoapFile::SoapFile(SoapSession *session)
    : File(session)
{}

SoapFile::~SoapFile() = default;

QString SoapFile::checksumOf(const QString &path) const
{
    QFile file(path);
    const QByteArray text = (FileDigestMD5(&file).digest() + session()->key()).toLatin1();
    DataDigestSHA1 digest(text.constData(), int(text.size()));
    return digest.digest();
}

void SoapFile::put(QString source, QString target)
{
    inOwnContext(kPutTimeouts, "SoapFile::put : Unknown exception!", [&](struct soap *soap) {
        if (source.isEmpty())
            throw FileException(QStringLiteral("SoapFile::put : Source file name is empty!"));
        if (target.isEmpty())
            throw FileException(QStringLiteral("SoapFile::put : Target file name is empty!"));
        auto file = std::make_unique<QFile>(source);
        if (!file->exists())
            throw FileException(QStringLiteral("SoapFile::put : Source file ") + source +
                                QStringLiteral(" doesn't exist!"));
        RequestText checksum(checksumOf(source));

        // The request goes out as a DIME message: the envelope, then the
        // file, read through the callbacks from the registered file.
        soap_set_dime(soap);
        installReadCallbacks(soap);
        if (soap_set_dime_attachment(soap, reinterpret_cast<char *>(file.get()),
                                     size_t(file->size()), kAttachmentType, kAttachmentId,
                                     kAttachmentOptionType, kAttachmentOption) != SOAP_OK) {
            soap_clr_dime(soap);
            throw SoapException(QStringLiteral("SoapFile::put : Setting dime attachment error!"));
        }
        QFile *registeredSource = file.release();
        GsoapFile::setFile(registeredSource);

        RequestText targetName(xmlEscape(target));
        passOnAsRAPIOrUnknown(
            "SoapFile::put : Unknown exception!",
            [&] {
                tavix__voidResponse out;
                session()->callRemote(
                    soap, SoapSession::TokenOnFailure::Renew,
                    "SoapFile::put : Illegal remote server ", [&](const char *url) {
                        return soap_call_tavix__file_put(soap, url, nullptr, targetName.data(),
                                                         checksum.data(), &out);
                    });
            },
            [&] {
                soap_clr_dime(soap);
                releaseSource(registeredSource);
            });
        soap_clr_dime(soap);
        releaseSource(registeredSource);
    });
}

void SoapFile::get(QString source, QString target)
{
    inOwnContext(kFileTimeouts, "SoapFile::get : Unknown exception!", [&](struct soap *soap) {
        if (source.isEmpty())
            throw FileException(QStringLiteral("SoapFile::get : Source file name is empty!"));
        if (target.isEmpty())
            throw FileException(QStringLiteral("SoapFile::get : Target file name is empty!"));
        auto file = std::make_unique<QFile>(target);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw FileException(QStringLiteral("SoapFile::get : Failed to open target file") +
                                target + QLatin1Char('!'));

        // The answer's attachment streams into the registered, open target.
        installWriteCallbacks(soap);
        GsoapFile::setFile(file.release());
        RequestText sourceName(xmlEscape(source));
        QString announced;
        passOnAsRAPIOrUnknown(
            "GsoapFile::get : Unknown exception!",
            [&] {
                char *checksum = nullptr;
                session()->callRemote(soap, SoapSession::TokenOnFailure::Renew,
                                      "SoapFile::get : Illegal remote server ",
                                      [&](const char *url) {
                                          return soap_call_tavix__file_get(
                                              soap, url, nullptr, sourceName.data(), checksum);
                                      });
                announced = receivedText(checksum);
            },
            [&] {
                soap_clr_dime(soap);
                releaseRegistered();
            });
        releaseRegistered();
        soap_clr_dime(soap);

        // What lies on disk must be what the server announced.
        if (announced != checksumOf(target)) {
            if (QFile::remove(target))
                throw FileException(QStringLiteral("RAPIFile::put : File ") + target +
                                    QStringLiteral("is illegal and is deleted!"));
            throw FileException(QStringLiteral("RAPIFile::put : File ") + target +
                                QStringLiteral("is illegal, but cannot be deleted!"));
        }
    });
}

bool SoapFile::exists(QString name)
{
    return inOwnContext(
        kFileTimeouts, "SoapFile::exists : Unknown exception!", [&](struct soap *soap) {
            RequestText fileName(xmlEscape(name));
            int flag = 0;
            session()->callRemote(
                soap, SoapSession::TokenOnFailure::Renew,
                "SoapFile::exists : Illegal remote server ", [&](const char *url) {
                    return soap_call_tavix__file_exists(soap, url, nullptr, fileName.data(), flag);
                });
            return flag != 0;
        });
}

QString SoapFile::version(QString name)
{
    return inOwnContext(
        kFileTimeouts, "GsoapFile::version : Unknown exception!", [&](struct soap *soap) {
            RequestText fileName(xmlEscape(name));
            char *ver = nullptr;
            session()->callRemote(
                soap, SoapSession::TokenOnFailure::Renew,
                "SoapFile::version : Illegal remote server ", [&](const char *url) {
                    return soap_call_tavix__file_version(soap, url, nullptr, fileName.data(), ver);
                });
            return xmlUnescape(receivedText(ver));
        });
}

bool SoapFile::lock()
{
    return inOwnContext(
        kFileTimeouts, "GsoapFile::lock : Unknown exception!", [&](struct soap *soap) {
            int flag = 0;
            session()->callRemote(soap, SoapSession::TokenOnFailure::Renew,
                                  "SoapFile::lock : Illegal remote server ", [&](const char *url) {
                                      return soap_call_tavix__file_lock(soap, url, nullptr, nullptr,
                                                                        flag);
                                  });
            return flag != 0;
        });
}

void SoapFile::unlock()
{
    inOwnContext(kFileTimeouts, "GsoapFile::unlock : Unknown exception!", [&](struct soap *soap) {
        tavix__voidResponse out;
        session()->callRemote(soap, SoapSession::TokenOnFailure::Renew,
                              "SoapFile::unlock : Illegal remote server ", [&](const char *url) {
                                  return soap_call_tavix__file_unlock(soap, url, nullptr, nullptr,
                                                                      &out);
                              });
    });
}

void SoapFile::close()
{
    inOwnContext(kFileTimeouts, "GsoapFile::close : Unknown exception!", [&](struct soap *soap) {
        tavix__voidResponse out;
        session()->callRemote(soap, SoapSession::TokenOnFailure::Renew,
                              "SoapFile::close : Illegal remote server ", [&](const char *url) {
                                  return soap_call_tavix__file_delete(soap, url, nullptr, nullptr,
                                                                      &out);
                              });
    });
}
