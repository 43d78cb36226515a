#include "remote/soap/SoapFile.h"

#include "remote/foundation/DataDigestSHA1.h"
#include "remote/foundation/FailureConvention.h"
#include "remote/foundation/FileDigestMD5.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/AnswerReading.h"
#include "remote/soap/ClientContext.h"
#include "remote/soap/GsoapFile.h"
#include "remote/soap/ReceivedFile.h"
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

// A get's answer carries the file, which streams to disk through the
// callbacks: no bound on its length and no deadline for the whole of it; each
// receive keeps its time-out. One that announces more than a transfer can
// carry is refused once its headers (and so its cookie) are read.
void liftForGet(struct soap *soap)
{
    soap->recv_maxlength = 0;
    setAnswerDeadline(soap, 0);
    setLargestAnswer(soap, GsoapFile::kLargestFile);
}

} // namespace

SoapFile::SoapFile(SoapSession *session)
    : File(session)
{}

SoapFile::~SoapFile() = default;

QString SoapFile::checksumOf(const QString &md5) const
{
    const QByteArray text = (md5 + session()->key()).toLatin1();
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
        // The size the record announces; the runtime sends that many bytes,
        // and the checksum covers those, however the file grows meanwhile.
        const qint64 size = file->size();
        if (size > GsoapFile::kLargestFile)
            throw FileException(QStringLiteral("SoapFile::put : Source file ") + source +
                                QStringLiteral(" is too large for the transfer!"));
        RequestText checksum(checksumOf(FileDigestMD5(file.get()).digest(size)));

        // The request goes out as a DIME message: the envelope, then the
        // file, read through the callbacks from the registered file.
        soap_set_dime(soap);
        installReadCallbacks(soap);
        if (soap_set_dime_attachment(soap, reinterpret_cast<char *>(file.get()), size_t(size),
                                     kAttachmentType, kAttachmentId, kAttachmentOptionType,
                                     kAttachmentOption) != SOAP_OK) {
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
                try {
                    session()->callRemote(
                        soap, SoapSession::TokenOnFailure::Renew,
                        "SoapFile::put : Illegal remote server ", [&](const char *url) {
                            return soap_call_tavix__file_put(soap, url, nullptr, targetName.data(),
                                                             checksum.data(), &out);
                        });
                } catch (const RAPIException &) {
                    if (GsoapFile::sendCutShort())
                        throw FileException(
                            QStringLiteral("SoapFile::put : Source file ") + source +
                            QStringLiteral(" became shorter or unreadable while it was sent!"));
                    throw;
                }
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
        liftForGet(soap);
        // The answer goes into a new file beside the target; the target is
        // replaced only by a whole answer whose checksum matches.
        ReceivedFile received(target, QStringLiteral("SoapFile::get : Failed to open target file"));

        installWriteCallbacks(soap);
        GsoapFile::setFile(&received);
        RequestText sourceName(xmlEscape(source));
        QString announced;
        passOnAsRAPIOrUnknown(
            "GsoapFile::get : Unknown exception!",
            [&] {
                char *checksum = nullptr;
                try {
                    session()->callRemote(soap, SoapSession::TokenOnFailure::Renew,
                                          "SoapFile::get : Illegal remote server ",
                                          [&](const char *url) {
                                              return soap_call_tavix__file_get(
                                                  soap, url, nullptr, sourceName.data(), checksum);
                                          });
                } catch (const RAPIException &) {
                    if (answerDeclaredTooLarge(soap) || received.tooLarge())
                        throw FileException(QStringLiteral("SoapFile::get : File ") + source +
                                            QStringLiteral(" is too large for the transfer!"));
                    throw;
                }
                announced = receivedText(checksum);
            },
            [&] {
                soap_clr_dime(soap);
                GsoapFile::setFile(nullptr);
            });
        GsoapFile::setFile(nullptr);
        soap_clr_dime(soap);

        // What arrived must be what the server announced.
        if (announced != checksumOf(received.md5())) {
            if (received.discard())
                throw FileException(QStringLiteral("RAPIFile::put : File ") + target +
                                    QStringLiteral("is illegal and is deleted!"));
            throw FileException(QStringLiteral("RAPIFile::put : File ") + target +
                                QStringLiteral("is illegal, but cannot be deleted!"));
        }
        if (!received.commit())
            throw FileException(QStringLiteral("SoapFile::get : Failed to replace target file") +
                                target + QLatin1Char('!'));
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
