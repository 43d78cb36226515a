#include "remote/foundation/Latin1Text.h"

#include <cstring>
#include <memory>

QDataStream &writeLatin1String(QDataStream &stream, const QString &text)
{
    if (text.isNull())
        return stream << static_cast<const char *>(nullptr);
    return stream << text.toLatin1().constData();
}

QString readLatin1String(QDataStream &stream)
{
    char *raw = nullptr;
    uint length = 0;
    stream.readBytes(raw, length);
    const std::unique_ptr<char[]> bytes(raw);
    if (!bytes || stream.status() != QDataStream::Ok)
        return QString();
    // Never trust the data to carry its NUL.
    const void *nul = std::memchr(bytes.get(), '\0', length);
    const qsizetype size = nul ? static_cast<const char *>(nul) - bytes.get() : qsizetype(length);
    return QString::fromLatin1(bytes.get(), size);
}
