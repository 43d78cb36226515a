#include "platform/file/DosDateTime.h"

std::error_code DosDateTime::fromDateTime(const QDateTime &local, uint16_t &dosDate,
                                          uint16_t &dosTime)
{
    if (!local.isValid())
        return std::make_error_code(std::errc::invalid_argument);
    const QDate date = local.date();
    const QTime time = local.time();
    if (date.year() < 1980 || date.year() > 2107)
        return std::make_error_code(std::errc::result_out_of_range);
    dosDate = static_cast<uint16_t>(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    dosTime =
        static_cast<uint16_t>((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    return std::error_code();
}

std::error_code DosDateTime::currentLocal(uint16_t &dosDate, uint16_t &dosTime)
{
    return fromDateTime(QDateTime::currentDateTime(), dosDate, dosTime);
}
