#include "testing/TavixServer/TextDigest.h"

#include "remote/foundation/DataDigestSHA1.h"
#include "remote/foundation/FileDigestMD5.h"

#include <QFile>
#include <QRandomGenerator>

QString TextDigest::sha1(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    DataDigestSHA1 digest(bytes.constData(), int(bytes.size()));
    return digest.digest();
}

QString TextDigest::fileChecksum(const QString &path, const QString &key)
{
    QFile file(path);
    FileDigestMD5 md5(&file);
    return sha1(md5.digest() + key);
}

QString TextDigest::randomHex(int length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(kDigits[QRandomGenerator::system()->bounded(16)]));
    return text;
}
