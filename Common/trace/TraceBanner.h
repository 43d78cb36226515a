#ifndef TRACEBANNER_H
#define TRACEBANNER_H

#include <ctime>
#include <string>

// The date and time texts of a trace session's opening line.
class TraceBanner
{
public:
    // "MM\dd\yyyy"
    static std::string DateText(const std::tm &local);
    // "hh:mm:ss ap": 12-hour clock, "am" or "pm"
    static std::string TimeText(const std::tm &local);
    // The opening line for a session started from `sourceFile` at `local`.
    static std::string BeginLine(const char *sourceFile, const std::tm &local);
};

#endif
