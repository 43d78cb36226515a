#ifndef MISBEHAVIOUR_H
#define MISBEHAVIOUR_H

#include "testing/TavixServer/HostileAnswer.h"

#include <QByteArray>
#include <QString>

#include <map>

// The ways in which tests can have the target server answer wrongly, so that
// a client's refusals can be seen: wrong proofs in the scan answer, in the
// pre-login answer and in the Session_ID cookie, a wrong file-get checksum, an
// empty file version, a fault on a chosen operation, an answer cookie that is
// missing or names another domain, a file-get checksum of zeros formed
// without reading the file, a flood or a drip in place of an operation's
// answer. Each holds from its control line until "behave".
class Misbehaviour
{
public:
    enum class Proof
    {
        Scan,
        PreLogin,
        Cookie
    };

    // Handles "misbehave WHAT" and "behave" (see --help); returns the answer
    // line, or a null text when `command` is neither.
    QString control(const QString &command, const QString &argument);

    // The proof to answer at `place` in place of the right one.
    QString proof(Proof place, const QString &right) const;
    // The checksum file-get announces in place of the right one.
    QString fileGetChecksum(const QString &right) const;
    // Whether file-get announces forty zeros without reading the file.
    bool zeroFileGetChecksum() const { return m_zeroFileGetChecksum; }
    // The version file-version answers for a file in place of the right one.
    QString fileVersion(const QString &right) const;
    // Raises the fault asked for `operation` (the operation's element name
    // without prefix, "session-lock"), if one was asked for.
    void raiseFaultFor(const char *operation) const;
    // Whether an answer sets the Session_ID cookie at all; when it does,
    // `domain` (the request cookie's) may be replaced.
    bool answerCookieDomain(QByteArray *domain) const;
    // The hostile answer asked for `operation`, or null.
    const HostileAnswer *hostileAnswerFor(const char *operation) const;

private:
    QString misbehave(const QString &what);

    bool m_wrongScanProof = false;
    bool m_wrongPreLoginProof = false;
    bool m_wrongCookieProof = false;
    bool m_wrongFileGetChecksum = false;
    bool m_emptyFileVersion = false;
    bool m_noCookie = false;
    QByteArray m_cookieDomain;                         // null: the request cookie's
    std::map<QString, QString> m_faults;               // operation -> the fault's whole message
    std::map<QString, HostileAnswer> m_hostileAnswers; // operation -> its answer
    bool m_zeroFileGetChecksum = false;
};

#endif
