#include "DosDateTime.h"

bool DosDateTime::fromDateTime(const QDateTime &local, uint16_t *dosDate, uint16_t *dosTime)
{
    if (!local.isValid() || !dosDate || !dosTime)
        return false;
    const QDate date = local.date();
    const QTime time = local.time();
    if (date.year() < 1980 || date.year() > 2107)
        return false;
    *dosDate = static_cast<uint16_t>(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    *dosTime = static_cast<uint16_t>((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    return true;
}

bool DosDateTime::currentLocal(uint16_t *dosDate, uint16_t *dosTime)
{
    return fromDateTime(QDateTime::currentDateTime(), dosDate, dosTime);
}
