#include "testconsole/LocaleText.h"

#include "platform/codepage/AnsiCodePage.h"
#include "remote/foundation/Latin1Text.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace {

bool noneAbove(const QString &text, char16_t highest)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [highest](QChar c) { return c.unicode() <= highest; });
}

QStringDecoder localeDecoder()
{
    const QByteArray codeset = AnsiCodePage::localeCodeset();
    if (codeset != "ANSI_X3.4-1968" && codeset != "ASCII" && !codeset.isEmpty()) {
        QStringDecoder named(codeset.constData());
        if (named.isValid())
            return named;
    }
    return QStringDecoder(QStringConverter::Utf8);
}

// The earliest place at or after `from` where one of `kept` appears, and
// which one; -1 when none does.
qsizetype nextKept(const QString &text, qsizetype from, const QStringList &kept, int *which)
{
    qsizetype earliest = -1;
    for (int i = 0; i < kept.size(); ++i) {
        if (kept.at(i).isEmpty())
            continue;
        const qsizetype at = text.indexOf(kept.at(i), from);
        if (at >= 0 && (earliest < 0 || at < earliest ||
                        (at == earliest && kept.at(i).size() > kept.at(*which).size()))) {
            earliest = at;
            *which = i;
        }
    }
    return earliest;
}

} // namespace

QString LocaleText::shown(const QString &text)
{
    // ASCII reads the same in every encoding; wider characters are no bytes.
    if (noneAbove(text, 0x7F) || !noneAbove(text, 0xFF))
        return text;
    QStringDecoder decoder = localeDecoder();
    const QString decoded = decoder.decode(text.toLatin1());
    return decoder.hasError() ? text : decoded;
}

QByteArray LocaleText::forTerminal(const QString &text, const QList<Local> &localTexts)
{
    if (text.isNull())
        return QByteArray();
    QStringList kept;
    for (const Local &local : localTexts)
        kept.append(deepLatin1(local.given));
    QByteArray bytes("");
    qsizetype from = 0;
    int which = 0;
    qsizetype at = 0;
    while ((at = nextKept(text, from, kept, &which)) >= 0) {
        bytes += AnsiCodePage::fromUnicode(shown(text.mid(from, at - from)));
        bytes += localTexts.at(which).typed;
        from = at + kept.at(which).size();
    }
    return bytes + AnsiCodePage::fromUnicode(shown(text.mid(from)));
}
