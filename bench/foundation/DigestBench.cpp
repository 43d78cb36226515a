// Throughput of our MD5 and SHA-1 against OpenSSL's on 64 MiB, buffer and
// file, measured in the same run; the ratios are printed at the end.
#include "remote/foundation/DataDigestMD5.h"
#include "remote/foundation/DataDigestSHA1.h"
#include "remote/foundation/FileDigestMD5.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kInputSize = 64u << 20;
constexpr qint64 kPieceSize = 0xA0000; // the same pieces our file digest reads

const std::vector<char> &input()
{
    static const std::vector<char> kBytes = [] {
        std::vector<char> b(kInputSize);
        std::mt19937_64 gen(64);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const std::uint64_t v = gen();
            std::memcpy(&b[i], &v, 8);
        }
        return b;
    }();
    return kBytes;
}

// The same bytes in a file, kept for the whole run (page cache warm).
const QString &inputFile()
{
    static QTemporaryDir dir;
    static const QString kPath = [] {
        const QString p = dir.filePath(QStringLiteral("bench.bin"));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(input().data(), qint64(input().size())) != qint64(input().size()))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        return p;
    }();
    return kPath;
}

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kInputSize));
}

void DataDigestMD5_64MiB(benchmark::State &state)
{
    const std::vector<char> &bytes = input();
    for (auto _ : state) {
        DataDigestMD5 digest(bytes.data(), int(bytes.size()));
        benchmark::DoNotOptimize(digest.digest());
    }
    setBytes(state);
}

void DataDigestSHA1_64MiB(benchmark::State &state)
{
    const std::vector<char> &bytes = input();
    for (auto _ : state) {
        DataDigestSHA1 digest(bytes.data(), int(bytes.size()));
        benchmark::DoNotOptimize(digest.digest());
    }
    setBytes(state);
}

void FileDigestMD5_64MiB(benchmark::State &state)
{
    QFile file(inputFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(FileDigestMD5(&file).digest());
    setBytes(state);
}

void openSslBuffer(benchmark::State &state, const EVP_MD *md)
{
    const std::vector<char> &bytes = input();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}

void OpenSSL_MD5_64MiB(benchmark::State &state)
{
    openSslBuffer(state, EVP_md5());
}
void OpenSSL_SHA1_64MiB(benchmark::State &state)
{
    openSslBuffer(state, EVP_sha1());
}

void OpenSSL_FileMD5_64MiB(benchmark::State &state)
{
    std::vector<char> piece(kPieceSize);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        QFile file(inputFile());
        file.open(QIODevice::ReadOnly);
        EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
        qint64 got;
        while ((got = file.read(piece.data(), kPieceSize)) > 0)
            EVP_DigestUpdate(ctx.get(), piece.data(), std::size_t(got));
        EVP_DigestFinal_ex(ctx.get(), out, &length);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}

BENCHMARK(DataDigestMD5_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSSL_MD5_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(DataDigestSHA1_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSSL_SHA1_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(FileDigestMD5_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSSL_FileMD5_64MiB)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && rate != run.counters.end())
                throughput[run.benchmark_name()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> throughput;
};

void printRatio(const RatioReporter &r, const char *label, const std::string &ours,
                const std::string &theirs)
{
    const auto a = r.throughput.find(ours), b = r.throughput.find(theirs);
    if (a == r.throughput.end() || b == r.throughput.end() || b->second <= 0)
        return;
    std::printf("%-32s %8.1f MiB/s vs OpenSSL %8.1f MiB/s  ratio %.2fx\n", label,
                a->second / (1 << 20), b->second / (1 << 20), a->second / b->second);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printRatio(reporter, "DataDigestMD5", "DataDigestMD5_64MiB", "OpenSSL_MD5_64MiB");
    printRatio(reporter, "DataDigestSHA1", "DataDigestSHA1_64MiB", "OpenSSL_SHA1_64MiB");
    printRatio(reporter, "FileDigestMD5", "FileDigestMD5_64MiB", "OpenSSL_FileMD5_64MiB");
    benchmark::Shutdown();
    return 0;
}
