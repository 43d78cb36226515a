#include "Common/trace/TraceBanner.h"

#include "Common/trace/Trace.h"

#include <cstdio>

std::string TraceBanner::DateText(const std::tm &local)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d\\%02d\\%04d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return text;
}

std::string TraceBanner::TimeText(const std::tm &local)
{
    int hour = local.tm_hour % 12;
    if (hour == 0)
        hour = 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? "am" : "pm");
    return text;
}

std::string TraceBanner::BeginLine(const char *sourceFile, const std::tm &local)
{
    return BaseName(sourceFile) + ": TRACE session beginning " + DateText(local) + ", " +
           TimeText(local) + "\r\n";
}
