#ifndef ANSICODEPAGE_H
#define ANSICODEPAGE_H

#include <QByteArray>
#include <QString>

// The locale's 8-bit encoding, standing in for the system's ANSI code page.
class AnsiCodePage
{
public:
    // Encodes in the character set of the process's locale (LC_ALL,
    // LC_CTYPE, LANG), read anew on every call. A null text gives a null array.
    static QByteArray fromUnicode(const QString &text);
    // Encodes in the named character set. The plain ASCII set of the C locale
    // and names nothing here knows fall back to UTF-8, the way Qt itself
    // treats the local 8-bit encoding; characters the set lacks become its
    // substitution character.
    static QByteArray fromUnicode(const QString &text, const char *codeset);
    // The character set name of the process's locale.
    static QByteArray localeCodeset();
};

#endif
