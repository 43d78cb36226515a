#include "Common/trace/TraceSettings.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::string TraceSettings::HomeDirectory()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return ".";
}

std::string TraceSettings::DefaultTracePath()
{
    return HomeDirectory() + "/vuqsprt.trace";
}

std::string TraceSettings::ToolTracePath()
{
    const char *configured = std::getenv("ORVELKIT_TRACE");
    if (configured && *configured)
        return configured;
    return HomeDirectory() + "/orvelkit.trace";
}
