#ifndef PROCESSTABLE_H
#define PROCESSTABLE_H

#include <sys/types.h>

#include <vector>

// A process as /proc/PID/stat shows it: its state letter ('T' when stopped,
// 'Z' once it has ended and waits to be reaped), its parent and its process
// group; state 0 when it has gone.
struct ProcessState
{
    pid_t pid;
    char state;
    pid_t parent;
    pid_t group;
};

ProcessState processState(pid_t pid);

// Every process that has not ended (no zombie among them).
std::vector<ProcessState> runningProcesses();

#endif
