#ifndef LOCALETEXT_H
#define LOCALETEXT_H

#include <QByteArray>
#include <QList>
#include <QString>

// Texts shown to the user, in the locale's encoding (read anew on every
// call; the plain ASCII of the C locale counts as UTF-8).
//
// Texts from the target arrive as 8-bit text, one character per byte. Such a
// text stands for its bytes decoded in the locale's encoding when they are
// valid in it, and for its Latin-1 letters otherwise; a text with characters
// beyond 8 bits is taken as it is.
class LocaleText
{
public:
    LocaleText() = delete;

    // A text from this side, such as a file name: as the client library was
    // given it, and the bytes it was typed as.
    struct Local
    {
        QString given;
        QByteArray typed;
    };

    // The characters a text from the target stands for. Null stays null.
    static QString shown(const QString &text);
    // shown() in the locale's encoding. Where one of `localTexts` appears in
    // the text in its 8-bit form, as the client library keeps it in its
    // failure texts, that place is written as the bytes it was typed as.
    static QByteArray forTerminal(const QString &text,
                                  const QList<Local> &localTexts = QList<Local>());
};

#endif
