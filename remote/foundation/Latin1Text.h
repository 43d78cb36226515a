#ifndef LATIN1TEXT_H
#define LATIN1TEXT_H

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QStringView>

// The 8-bit (Latin-1) form of a text: one byte for each character, "?" for
// a character outside Latin-1 (also for one beyond U+FFFF, which the text
// holds as two UTF-16 units).
QByteArray latin1Bytes(QStringView text);

// Texts kept in objects or passed between threads are deep copies made from
// their 8-bit (Latin-1) form: characters outside Latin-1 become "?", null
// stays null and empty stays empty.
inline QString deepLatin1(const QString &text)
{
    return text.isNull() ? QString() : QString::fromLatin1(latin1Bytes(text));
}

// 8-bit strings in the stream format of cookies and session files: a u32
// length that counts the NUL, the bytes, the NUL; a null text is length 0.
QDataStream &writeLatin1String(QDataStream &stream, const QString &text);
// The text up to its NUL; a null text when the stored length is 0 or the
// data has ended (the stream's status tells the two apart).
QString readLatin1String(QDataStream &stream);
// The same for a string whose stored length (its NUL counted) may not pass
// `maxLength`: a longer one gives a null text with the stream's status
// ReadCorruptData, and nothing after its length is read.
QString readLatin1String(QDataStream &stream, quint32 maxLength);

#endif
