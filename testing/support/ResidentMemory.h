#ifndef RESIDENTMEMORY_H
#define RESIDENTMEMORY_H

#include <QString>
#include <QtGlobal>

// Resident memory of a process from its /proc directory ("/proc/self",
// "/proc/1234"), for the checks and benchmarks that transfers stream.
class ResidentMemory
{
public:
    // A "Vm...:" field of the process's status in KiB ("VmRSS:", "VmHWM:"),
    // or -1 when it cannot be read.
    static qint64 statusKiB(const QString &procDirectory, const char *field);
    // Starts a new peak measurement: the kernel sets VmHWM back to the
    // current VmRSS. False when that could not be asked.
    static bool resetPeak(const QString &procDirectory);
};

#endif
