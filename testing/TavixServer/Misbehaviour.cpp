#include "testing/TavixServer/Misbehaviour.h"

#include "remote/foundation/RAPIException.h"
#include "testing/common/ControlChannel.h"

namespace {

// A digest the client must refuse: the right one in lower case (clients
// compare exactly), or with its first digit changed when it has no letter.
QString wrongDigest(const QString &right)
{
    QString wrong = right.toLower();
    if (wrong == right && !wrong.isEmpty())
        wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return wrong;
}

// "first rest" -> first, rest (rest empty when there is no blank).
QString firstWord(const QString &text, QString *rest)
{
    const int space = text.indexOf(QLatin1Char(' '));
    *rest = space < 0 ? QString() : text.mid(space + 1);
    return space < 0 ? text : text.left(space);
}

} // namespace

QString Misbehaviour::control(const QString &command, const QString &argument)
{
    if (command == QLatin1String("behave")) {
        *this = Misbehaviour();
        return QStringLiteral("behaving");
    }
    if (command == QLatin1String("misbehave"))
        return misbehave(ControlChannel::unescape(argument));
    return QString();
}

QString Misbehaviour::misbehave(const QString &what)
{
    QString rest;
    const QString kind = firstWord(what, &rest);
    const QString done = QStringLiteral("misbehaving ") + kind;
    if (kind == QLatin1String("scan-proof") && rest.isEmpty())
        m_wrongScanProof = true;
    else if (kind == QLatin1String("pre-login-proof") && rest.isEmpty())
        m_wrongPreLoginProof = true;
    else if (kind == QLatin1String("cookie-proof") && rest.isEmpty())
        m_wrongCookieProof = true;
    else if (kind == QLatin1String("file-get-checksum") && rest.isEmpty())
        m_wrongFileGetChecksum = true;
    else if (kind == QLatin1String("empty-version") && rest.isEmpty())
        m_emptyFileVersion = true;
    else if (kind == QLatin1String("no-cookie") && rest.isEmpty())
        m_noCookie = true;
    else if (kind == QLatin1String("cookie-domain") && !rest.isEmpty())
        m_cookieDomain = rest.toLatin1();
    else if (kind == QLatin1String("fault") && !rest.isEmpty()) {
        QString message;
        const QString operation = firstWord(rest, &message);
        m_faults[operation] = message;
    } else if ((kind == QLatin1String("flood") || kind == QLatin1String("drip")) &&
               !rest.isEmpty()) {
        QString words;
        const QString operation = firstWord(rest, &words);
        HostileAnswer answer;
        if (!answer.parse(kind == QLatin1String("drip") ? kind + QLatin1Char(' ') + words : words))
            return QStringLiteral("error misbehave: unknown or incomplete ") + what;
        m_hostileAnswers[operation] = answer;
    } else if (kind == QLatin1String("file-get-zero-checksum") && rest.isEmpty())
        m_zeroFileGetChecksum = true;
    else
        return QStringLiteral("error misbehave: unknown or incomplete ") + what;
    return done;
}

QString Misbehaviour::proof(Proof place, const QString &right) const
{
    const bool wrong = (place == Proof::Scan && m_wrongScanProof) ||
                       (place == Proof::PreLogin && m_wrongPreLoginProof) ||
                       (place == Proof::Cookie && m_wrongCookieProof);
    return wrong ? wrongDigest(right) : right;
}

QString Misbehaviour::fileGetChecksum(const QString &right) const
{
    return m_wrongFileGetChecksum ? wrongDigest(right) : right;
}

QString Misbehaviour::fileVersion(const QString &right) const
{
    return m_emptyFileVersion ? QStringLiteral("") : right;
}

void Misbehaviour::raiseFaultFor(const char *operation) const
{
    const auto found = m_faults.find(QString::fromLatin1(operation));
    if (found == m_faults.end())
        return;
    // The detail is the message as given, with no class name put in front.
    RAPIException fault;
    fault.setMessage(found->second);
    throw fault;
}

bool Misbehaviour::answerCookieDomain(QByteArray *domain) const
{
    if (m_noCookie)
        return false;
    if (!m_cookieDomain.isNull())
        *domain = m_cookieDomain;
    return true;
}

const HostileAnswer *Misbehaviour::hostileAnswerFor(const char *operation) const
{
    const auto found = m_hostileAnswers.find(QString::fromLatin1(operation));
    return found == m_hostileAnswers.end() ? nullptr : &found->second;
}
