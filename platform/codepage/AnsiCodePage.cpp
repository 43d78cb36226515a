#include "platform/codepage/AnsiCodePage.h"

#include <QStringEncoder>

#include <clocale>
#include <cstring>
#include <langinfo.h>

QByteArray AnsiCodePage::localeCodeset()
{
    // A locale object of its own, so the process's global locale is untouched.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (locale == locale_t(0))
        return QByteArrayLiteral("ANSI_X3.4-1968");
    const QByteArray name(::nl_langinfo_l(CODESET, locale));
    ::freelocale(locale);
    return name;
}

QByteArray AnsiCodePage::fromUnicode(const QString &text)
{
    return fromUnicode(text, localeCodeset().constData());
}

QByteArray AnsiCodePage::fromUnicode(const QString &text, const char *codeset)
{
    if (text.isNull())
        return QByteArray();
    const bool plainAscii = !codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
                            std::strcmp(codeset, "ASCII") == 0;
    QStringEncoder encoder;
    if (!plainAscii)
        encoder = QStringEncoder(codeset);
    if (plainAscii || !encoder.isValid())
        encoder = QStringEncoder(QStringConverter::Utf8);
    QByteArray bytes = encoder.encode(text);
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}
