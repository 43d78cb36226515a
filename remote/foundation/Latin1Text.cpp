#include "remote/foundation/Latin1Text.h"

#include <cstring>
#include <limits>
#include <memory>

QByteArray latin1Bytes(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    qsizetype length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        bytes[length++] = c.unicode() <= 0xFF ? char(c.unicode()) : '?';
    }
    bytes.truncate(length);
    return bytes;
}

QDataStream &writeLatin1String(QDataStream &stream, const QString &text)
{
    if (text.isNull())
        return stream << static_cast<const char *>(nullptr);
    return stream << text.toLatin1().constData();
}

namespace {

// Never trust the data to carry its NUL.
QString textBeforeNul(const char *bytes, qsizetype length)
{
    const void *nul = std::memchr(bytes, '\0', size_t(length));
    return QString::fromLatin1(bytes, nul ? static_cast<const char *>(nul) - bytes : length);
}

} // namespace

QString readLatin1String(QDataStream &stream)
{
    char *raw = nullptr;
    uint length = 0;
    stream.readBytes(raw, length);
    const std::unique_ptr<char[]> bytes(raw);
    if (!bytes || stream.status() != QDataStream::Ok)
        return QString();
    return textBeforeNul(bytes.get(), qsizetype(length));
}

QString readLatin1String(QDataStream &stream, quint32 maxLength)
{
    quint32 length = 0;
    stream >> length;
    if (stream.status() != QDataStream::Ok || length == 0)
        return QString();
    if (length > maxLength || length > quint32(std::numeric_limits<int>::max())) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return QString();
    }
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (stream.readRawData(bytes.data(), int(length)) != int(length)) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return QString();
    }
    return textBeforeNul(bytes.constData(), bytes.size());
}
