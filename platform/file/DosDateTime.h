#ifndef DOSDATETIME_H
#define DOSDATETIME_H

#include <QDateTime>

#include <cstdint>
#include <system_error>

// The 16-bit date and time words of the DOS format (two-second resolution),
// as archive headers store them. Errors follow the convention of platform/
// (platform/README.md).
class DosDateTime
{
public:
    // Leaves the words alone on failure: an invalid date is EINVAL, one
    // outside 1980 to 2107 ERANGE.
    static std::error_code fromDateTime(const QDateTime &local, uint16_t &dosDate,
                                        uint16_t &dosTime);
    // The current local time.
    static std::error_code currentLocal(uint16_t &dosDate, uint16_t &dosTime);
};

#endif
