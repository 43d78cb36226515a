// Adding a large entry to an archive and writing the result to a new file:
// the archive module against Info-ZIP zip doing the same update, at the same
// compression level, in the same run. Each side runs in a child process of
// its own so that its peak memory can be read.
//
// Arguments of each case: compression level, entry size in MiB.
// Counters:
//   zip_ms, ratio            Info-ZIP's time, and ours divided by it
//   rss_MiB, zip_rss_MiB     whole-process peak resident memory (ours includes
//                            the caller's entry buffer, a mapping of the input)
//   anon_MiB                 our peak anonymous memory (the module's buffers,
//                            zlib's state, the heap): what the module holds
//   saveas_rss_MiB           our peak resident memory while SaveAs copies the
//                            staged data into the new archive
//   size_ratio               our archive's size divided by Info-ZIP's

#include "configurator/zip/CZipFile.h"
#include "configurator/zip/ZipHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Workspace
{
    QTemporaryDir dir;
    QString base; // the archive that gets the new entry

    QString input(int mib) const { return dir.filePath(QString("src%1/big.bin").arg(mib)); }
};

Workspace &workspace()
{
    static Workspace *w = [] {
        auto *ws = new Workspace;
        if (!ws->dir.isValid())
            std::abort();
        ws->base = ws->dir.filePath("base.zip");
        CZipFile zip;
        for (int i = 0; i < 4; ++i) {
            CZipFileEntry *entry = zip.AddEntry(QString("descriptor%1.xml").arg(i));
            const QByteArray text =
                QByteArray("<component><filename>widget.dll</filename></component>\n").repeated(50);
            if (!entry || entry->WriteData(text.constData(), static_cast<uint32_t>(text.size()),
                                           -1) != ZIP_OK)
                std::abort();
        }
        if (zip.SaveAs(ws->base, false) != ZIP_OK)
            std::abort();
        return ws;
    }();
    return *w;
}

// Text-like data that deflate has real work on (about 3:1).
void makeInput(const QString &path, int mib)
{
    if (QFile::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    static const char *const kWords[] = {"component", "archive",   "configuration", "value",
                                         "entry",     "orvelkit",  "page",          "descriptor",
                                         "language",  "encrypted", "filename",      "widget"};
    std::mt19937 random(4711);
    const qint64 total = qint64(mib) << 20;
    QByteArray chunk;
    for (qint64 written = 0; written < total;) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) {
            chunk += kWords[random() % 12];
            chunk += (random() % 9 == 0) ? '\n' : ' ';
            if (random() % 5 == 0)
                chunk += QByteArray::number(static_cast<uint>(random() % 100000));
        }
        const qint64 n = std::min<qint64>(chunk.size(), total - written);
        file.write(chunk.constData(), n);
        written += n;
    }
}

long statusKiB(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// Resident anonymous memory in KiB, from statm (resident minus file-backed).
long anonKiB()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0, resident = 0, shared = 0;
    const int n = std::fscanf(statm, "%ld %ld %ld", &size, &resident, &shared);
    std::fclose(statm);
    return n == 3 ? (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct ChildReport
{
    long anonPeakKiB = 0;
    long writePeakKiB = 0;
    long saveAsPeakKiB = 0;
    int result = -1;
};

// The module's side, in the child: map the input, add it as an entry, SaveAs.
ChildReport addAndSaveAs(const QString &input, const QString &output, int level)
{
    ChildReport report;
    std::atomic<bool> done {false};
    std::atomic<long> anonPeak {0};
    std::thread sampler([&] {
        while (!done.load()) {
            const long anon = anonKiB();
            if (anon > anonPeak.load())
                anonPeak.store(anon);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const int fd = ::open(QFile::encodeName(input).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        CZipFile zip;
        CZipFileEntry *entry = nullptr;
        if (data != MAP_FAILED && zip.Open(workspace().base, true) == ZIP_OK &&
            (entry = zip.AddEntry("big.bin")) != nullptr) {
            report.result = entry->WriteData(data, static_cast<uint32_t>(size), level);
            ::munmap(data, size);
            // Whole-run peak so far, the caller's mapped input included.
            report.writePeakKiB = statusKiB("VmHWM");
            if (report.result == ZIP_OK) {
                // Peak resident memory from here on: the SaveAs alone.
                if (FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
                    std::fputs("5", clear);
                    std::fclose(clear);
                }
                report.result = zip.SaveAs(output, false);
                report.saveAsPeakKiB = statusKiB("VmHWM");
            }
        }
    }
    done.store(true);
    sampler.join();
    report.anonPeakKiB = anonPeak.load();
    return report;
}

struct RunResult
{
    double seconds = 0;
    long maxRssKiB = 0;
    ChildReport report;
};

RunResult runOurs(const QString &input, const QString &output, int level)
{
    int channel[2];
    if (::pipe(channel) != 0)
        std::abort();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        const ChildReport report = addAndSaveAs(input, output, level);
        const ssize_t written = ::write(channel[1], &report, sizeof report);
        ::_exit(written == sizeof report && report.result == ZIP_OK ? 0 : 1);
    }
    ::close(channel[1]);
    RunResult result;
    if (::read(channel[0], &result.report, sizeof result.report) != sizeof result.report)
        result.report.result = -100;
    ::close(channel[0]);
    int status = 0;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.maxRssKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.report.result = -101;
    return result;
}

RunResult runInfoZip(const QString &input, const QString &output, int level)
{
    QFile::remove(output);
    if (!QFile::copy(workspace().base, output))
        std::abort();
    const QByteArray directory = QFile::encodeName(QFileInfo(input).path());
    const QByteArray archive = QFile::encodeName(output);
    const std::string levelFlag = "-" + std::to_string(level);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.constData()) != 0)
            ::_exit(127);
        ::execlp("zip", "zip", "-q", "-X", levelFlag.c_str(), archive.constData(), "big.bin",
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    RunResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.maxRssKiB = usage.ru_maxrss;
    result.report.result = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? ZIP_OK : -102;
    return result;
}

bool archiveTestsClean(const QString &archive)
{
    const std::string command = "unzip -tqq '" + archive.toStdString() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void BM_AddEntryAndSaveAs(benchmark::State &state)
{
    const int level = static_cast<int>(state.range(0));
    const int mib = static_cast<int>(state.range(1));
    Workspace &ws = workspace();
    const QString input = ws.input(mib);
    makeInput(input, mib);
    const QString ours = ws.dir.filePath("ours.zip");
    const QString theirs = ws.dir.filePath("theirs.zip");

    double zipSeconds = 0;
    double ourSeconds = 0;
    long rss = 0, zipRss = 0, anon = 0, saveAsRss = 0;
    for (auto _ : state) {
        const RunResult z = runInfoZip(input, theirs, level);
        const RunResult o = runOurs(input, ours, level);
        if (o.report.result != ZIP_OK || z.report.result != ZIP_OK) {
            state.SkipWithError("an update failed");
            return;
        }
        state.SetIterationTime(o.seconds);
        ourSeconds += o.seconds;
        zipSeconds += z.seconds;
        rss = std::max({rss, o.maxRssKiB, o.report.writePeakKiB});
        zipRss = std::max(zipRss, z.maxRssKiB);
        anon = std::max(anon, o.report.anonPeakKiB);
        saveAsRss = std::max(saveAsRss, o.report.saveAsPeakKiB);
    }
    if (!archiveTestsClean(ours) || !archiveTestsClean(theirs)) {
        state.SkipWithError("an archive does not test clean");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["zip_ms"] = zipSeconds / iterations * 1000.0;
    state.counters["ratio"] = ourSeconds / zipSeconds;
    state.counters["rss_MiB"] = rss / 1024.0;
    state.counters["zip_rss_MiB"] = zipRss / 1024.0;
    state.counters["anon_MiB"] = anon / 1024.0;
    state.counters["saveas_rss_MiB"] = saveAsRss / 1024.0;
    state.counters["size_ratio"] =
        static_cast<double>(QFileInfo(ours).size()) / QFileInfo(theirs).size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t(mib) << 20));
}

BENCHMARK(BM_AddEntryAndSaveAs)
    ->ArgNames({"level", "MiB"})
    ->Args({6, 25})
    ->Args({1, 100})
    ->Args({6, 100})
    ->Args({9, 100})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
