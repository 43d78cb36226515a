#ifndef SAMBASHAREENUMERATOR_H
#define SAMBASHAREENUMERATOR_H

#include "platform/shares/ShareEnumerator.h"

#include <QString>

// The default enumerator: answers for the local host from the Samba share
// definitions (each section of the configuration file, other than [global],
// that names a "path"), all in one page. Any other host, or a local host
// without a readable configuration file, gets BadNetworkPath.
class SambaShareEnumerator : public ShareEnumerator
{
public:
    explicit SambaShareEnumerator(QString configFile = QStringLiteral("/etc/samba/smb.conf"));

    std::error_code enumerate(const QString &server, unsigned int &resumeHandle,
                              std::vector<Share> &shares, bool &more) override;

    // Whether `host` names this machine (localhost, a loopback address, or
    // the machine's host name, with or without its domain).
    static bool isLocalHost(const QString &host);

private:
    QString m_configFile;
};

#endif
