#include "remote/soap/PortText.h"

quint16 portFromUnsignedText(const QString &text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    return ok ? quint16(value) : 0;
}

quint16 portFromSignedText(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? quint16(value) : 0;
}
