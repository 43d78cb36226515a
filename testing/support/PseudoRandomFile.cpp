#include "testing/support/PseudoRandomFile.h"

#include <QByteArray>
#include <QFile>

#include <cstring>

bool PseudoRandomFile::write(const QString &path, qint64 size, quint64 seed)
{
    constexpr qint64 kChunk = 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(kChunk, Qt::Uninitialized);
    quint64 state = seed;
    for (qint64 written = 0; written < size; written += kChunk) {
        for (qsizetype i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        const qint64 length = qMin(kChunk, size - written);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    return true;
}
