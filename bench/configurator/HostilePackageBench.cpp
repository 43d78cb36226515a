// orvelkit on component packages built to exhaust memory or time, beside an
// ordinary package. Each run is a child process of its own, without a
// display (so no dialog: the package is loaded and its page and data are
// read); the packages come from tests/configurator/hostile_package.py.
//
// Counters:
//   rss_MiB       the child's peak resident memory
//   package_KiB   the size of the package

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case
{
    const char *name;
    std::vector<std::string> generator; // arguments after the archive
};

const Case kCases[] = {
    {"ordinary", {"nested", "1"}},
    {"entries_share_a_local_header_with_64KiB_name_and_extra",
     {"amplified", "20000", "65535", "65535", "empty"}},
    {"entries_share_a_local_header_with_64KiB_extra", {"amplified", "20000", "1", "65535", "same"}},
    {"data_inflates_to_1GiB", {"bomb", "1073741824"}},
    {"descriptor_nested_100000_deep", {"nested", "100000"}},
    // The largest packages the tool still reads whole.
    {"descriptors_of_1MiB_empty_elements", {"filled", "elements", "1048576"}},
    {"descriptors_of_1MiB_elements_with_256_attributes", {"filled", "attributes", "1048576"}},
    {"page_and_data_of_4MiB", {"filled", "texts", "4194304"}},
};

// A fresh directory for the packages and the trace, removed at exit.
const std::string &workspace()
{
    static const struct Workspace
    {
        Workspace()
        {
            char pattern[] = "/tmp/hostile-package-bench-XXXXXX";
            if (!::mkdtemp(pattern))
                std::abort();
            path = pattern;
        }
        ~Workspace() { std::filesystem::remove_all(path); }
        std::string path;
    } kDir;
    return kDir.path;
}

// Runs `argv` to its end in a child; the child's exit status, -1 when it did
// not exit normally.
int run(const std::vector<std::string> &argv, bool toolEnvironment, double *seconds,
        long *maxRssKiB)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (toolEnvironment) {
            ::setenv("ORVELKIT_TRACE", (workspace() + "/orvelkit.trace").c_str(), 1);
            ::setenv("TMPDIR", workspace().c_str(), 1);
            ::setenv("LANG", "en_US.UTF-8", 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return -1;
    if (seconds)
        *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (maxRssKiB)
        *maxRssKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The case's package, made once: a directory of its own, so that the
// archive can carry the name its descriptor is looked up by.
std::string package(const Case &c)
{
    const std::string dir = workspace() + "/" + c.name;
    const std::string archive = dir + "/widget.zip";
    struct stat st;
    if (::stat(archive.c_str(), &st) == 0)
        return archive;
    ::mkdir(dir.c_str(), 0700);
    std::vector<std::string> argv {PYTHON_PROGRAM, HOSTILE_PACKAGE, c.generator.front(), archive};
    argv.insert(argv.end(), c.generator.begin() + 1, c.generator.end());
    if (run(argv, false, nullptr, nullptr) != 0)
        std::abort();
    return archive;
}

void BM_LoadPackage(benchmark::State &state)
{
    const Case &c = kCases[state.range(0)];
    const std::string archive = package(c);
    state.SetLabel(c.name);
    long peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        long rss = 0;
        if (run({ORVELKIT_PROGRAM, archive}, true, &seconds, &rss) != 0) {
            state.SkipWithError("the tool did not end normally with 0");
            return;
        }
        std::remove((workspace() + "/orvelkit.trace").c_str());
        state.SetIterationTime(seconds);
        peak = std::max(peak, rss);
    }
    struct stat st;
    ::stat(archive.c_str(), &st);
    state.counters["rss_MiB"] = peak / 1024.0;
    state.counters["package_KiB"] = st.st_size / 1024.0;
}

BENCHMARK(BM_LoadPackage)
    ->DenseRange(0, static_cast<int>(sizeof kCases / sizeof kCases[0]) - 1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
