#include "remote/soap/service/XmlEscape.h"

#include "remote/foundation/Latin1Text.h"

#include <QByteArray>

namespace {

struct EscapePair
{
    char character;
    const char *entity;
};

// In this order: "&" first, so the entities inserted later are not escaped again.
const EscapePair kEscapeTable[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
};

} // namespace

QString xmlEscape(QString text)
{
    if (text.isNull())
        return QString();
    QByteArray work = latin1Bytes(text);
    for (const EscapePair &pair : kEscapeTable) {
        const int at = work.indexOf(pair.character);
        if (at >= 0)
            work.replace(at, 1, pair.entity);
    }
    return QString::fromLatin1(work);
}

QString xmlUnescape(QString text)
{
    if (text.isNull())
        return QString();
    QByteArray work = latin1Bytes(text);
    for (const EscapePair &pair : kEscapeTable) {
        const QByteArray entity(pair.entity);
        const int at = work.indexOf(entity);
        if (at >= 0)
            work.replace(at, entity.size(), QByteArray(1, pair.character));
    }
    return QString::fromLatin1(work);
}
