#include "tests/support/ProcessTable.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// /proc/PID/stat; empty when the process has gone (a read then fails).
std::string statOf(pid_t pid)
{
    std::string text;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    ::close(fd);
    return got < 0 ? std::string() : text;
}

} // namespace

ProcessState processState(pid_t pid)
{
    const std::string line = statOf(pid);
    // After the name in parentheses (which may hold anything): the state,
    // the parent, the process group.
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos || name + 2 >= line.size())
        return {pid, 0, 0, 0};
    const char *rest = line.c_str() + name + 2;
    ProcessState state {pid, *rest, 0, 0};
    char *end = nullptr;
    state.parent = pid_t(std::strtol(rest + 1, &end, 10));
    state.group = pid_t(std::strtol(end, nullptr, 10));
    return state;
}

std::vector<ProcessState> runningProcesses()
{
    std::vector<ProcessState> found;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        const ProcessState state = processState(pid_t(pid));
        if (state.state != 0 && state.state != 'Z' && state.state != 'X')
            found.push_back(state);
    }
    ::closedir(proc);
    return found;
}
