#include "tests/support/NamedRuntimeDirectories.h"

#include <gtest/gtest.h>

#include <fstream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

void PrintTo(const NamedRuntimeDirectory &named, std::ostream *os)
{
    *os << named.name;
}

std::string madeDirectory(const std::string &path, mode_t mode)
{
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

std::string madeFile(const std::string &path)
{
    std::ofstream file(path);
    file << "not a directory";
    EXPECT_TRUE(file.good()) << path;
    return path;
}

const std::vector<NamedRuntimeDirectory> &namedRuntimeDirectories()
{
    static const std::vector<NamedRuntimeDirectory> kCases = {
        {"Usable", [](const std::string &work) { return madeDirectory(work + "/mine", 0700); },
         true, false},
        {"Empty", [](const std::string &) { return std::string(); }, false, false},
        {"RegularFile", [](const std::string &work) { return madeFile(work + "/file"); }, false,
         false},
        {"OpenToOthers",
         [](const std::string &work) { return madeDirectory(work + "/open", 0755); }, false, false},
        {"NotWritable",
         [](const std::string &work) { return madeDirectory(work + "/read-only", 0500); }, false,
         false},
        {"Missing", [](const std::string &work) { return work + "/missing"; }, false, false},
        {"NotCreatable", [](const std::string &work) { return madeFile(work + "/file") + "/sub"; },
         false, false},
        {"Link",
         [](const std::string &work) {
             madeDirectory(work + "/target", 0700);
             EXPECT_EQ(::symlink("target", (work + "/link").c_str()), 0);
             return work + "/link";
         },
         false, false},
        // Qt would take the name as UTF-8, and make the directory it then names.
        {"NotUtf8", [](const std::string &work) { return madeDirectory(work + "/r\xe9", 0700); },
         false, false},
        {"OtherUsers",
         [](const std::string &work) {
             const std::string path = madeDirectory(work + "/theirs", 0700);
             EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
             return path;
         },
         false, true},
    };
    return kCases;
}

std::set<std::string> entriesOf(const std::string &directory)
{
    std::set<std::string> names;
    DIR *listed = ::opendir(directory.c_str());
    if (!listed)
        return names;
    while (const dirent *entry = ::readdir(listed)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    ::closedir(listed);
    return names;
}

std::set<std::string> entriesStartingWith(const std::string &directory, const std::string &prefix)
{
    std::set<std::string> found;
    for (const std::string &name : entriesOf(directory))
        if (name.rfind(prefix, 0) == 0)
            found.insert(name);
    return found;
}
