#ifndef SOAPFILE_H
#define SOAPFILE_H

#include "remote/soap/File.h"

// A File over the tavix SOAP service. Made by SoapSession::createFile. Each
// operation sets up a context of its own, proves the session's cookie chain,
// calls the session's endpoint and releases the context before it returns.
// Files travel as DIME attachments streamed through GsoapFile, with a
// checksum: H(MD5 text of the file + session key).
//
// Every failure of the exception family reaches the caller as a plain
// RAPIException with the failure's code and message.
class SoapFile : public File
{
public:
    explicit SoapFile(SoapSession *session);
    ~SoapFile() override;

    void close() override;
    void put(QString source, QString target) override;
    void get(QString source, QString target) override;
    bool exists(QString name) override;
    QString version(QString name) override;
    bool lock() override;
    void unlock() override;

private:
    // The transfer checksum of a file whose MD5 text is `md5`.
    QString checksumOf(const QString &md5) const;
};

#endif
