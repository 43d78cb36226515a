#include "testing/support/ResidentMemory.h"

#include <QByteArray>
#include <QFile>

#include <cstring>

qint64 ResidentMemory::statusKiB(const QString &procDirectory, const char *field)
{
    QFile status(procDirectory + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .front()
                .toLongLong();
    }
    return -1;
}

bool ResidentMemory::resetPeak(const QString &procDirectory)
{
    QFile clearRefs(procDirectory + QStringLiteral("/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}
