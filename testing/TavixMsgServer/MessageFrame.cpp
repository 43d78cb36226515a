#include "testing/TavixMsgServer/MessageFrame.h"

#include <QList>

QByteArray MessageFrame::frame(const QString &message)
{
    QByteArray bytes = message.toLatin1();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.endsWith('\n'))
        bytes.chop(1);

    QByteArray framed;
    framed.reserve(bytes.size() + 8);
    for (const QByteArray &line : bytes.split('\n')) {
        framed.append(line.isEmpty() ? QByteArray("\r") : line);
        framed.append('\n');
    }
    framed.append('\n');
    return framed;
}
