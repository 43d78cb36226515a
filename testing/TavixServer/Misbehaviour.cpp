#include "Misbehaviour.h"

#include "ControlChannel.h"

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
    if (kind == QLatin1String("file-get-checksum") && rest.isEmpty())
        m_wrongFileGetChecksum = true;
    else
        return QStringLiteral("error misbehave: unknown or incomplete ") + what;
    return done;
}

QString Misbehaviour::fileGetChecksum(const QString &right) const
{
    return m_wrongFileGetChecksum ? wrongDigest(right) : right;
}
