#ifndef DOSDATETIME_H
#define DOSDATETIME_H

#include <QDateTime>

#include <cstdint>

// The 16-bit date and time words of the DOS format (two-second resolution),
// as archive headers store them.
class DosDateTime
{
public:
    // False, leaving the words alone, for a date outside 1980 to 2107 or an
    // invalid one.
    static bool fromDateTime(const QDateTime &local, uint16_t *dosDate, uint16_t *dosTime);
    // The current local time.
    static bool currentLocal(uint16_t *dosDate, uint16_t *dosTime);
};

#endif
