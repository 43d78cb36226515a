// Opens an archive read-only with the address space limited to what this
// process maps now plus a little, and prints what Open returned. An
// exception escaping Open ends the program by a signal instead.
//
// Arguments: the archive, the headroom in KiB.

#include "configurator/zip/CZipFile.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString archive = QString::fromLocal8Bit(argv[1]);
    const long headroomKiB = std::atol(argv[2]);
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
        return 3;
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(headroomKiB) * 1024;
    const struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0)
        return 4;

    CZipFile zip;
    const int result = zip.Open(archive, true);
    // No stdio from here: its buffer would need memory.
    char line[16];
    const int length = std::snprintf(line, sizeof line, "%d\n", result);
    return write(STDOUT_FILENO, line, static_cast<size_t>(length)) == length ? 0 : 5;
}
