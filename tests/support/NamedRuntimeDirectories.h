#ifndef NAMEDRUNTIMEDIRECTORIES_H
#define NAMEDRUNTIMEDIRECTORIES_H

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// What XDG_RUNTIME_DIR may name, for the suites that check that a program
// uses only a runtime directory Qt can use as it is and leaves nothing
// behind. Each case is made in a work directory that is also the program's
// temporary directory, where Qt would make a runtime directory of its own.
struct NamedRuntimeDirectory
{
    const char *name;
    // Makes what is named in `work`; the value of XDG_RUNTIME_DIR.
    std::function<std::string(const std::string &work)> prepare;
    bool usable;
    bool needsRoot; // to make a directory of another user's
};

void PrintTo(const NamedRuntimeDirectory &named, std::ostream *os);

// Every case: a usable directory and those Qt cannot use as they are.
const std::vector<NamedRuntimeDirectory> &namedRuntimeDirectories();

// A directory of this mode, and a regular file; each fails the test when it
// cannot be made, and returns `path`.
std::string madeDirectory(const std::string &path, mode_t mode);
std::string madeFile(const std::string &path);

// The names in a directory, as the bytes the file system has ("." and ".."
// left out); none when it cannot be read.
std::set<std::string> entriesOf(const std::string &directory);
// Those of them that begin with `prefix`.
std::set<std::string> entriesStartingWith(const std::string &directory, const std::string &prefix);

#endif
