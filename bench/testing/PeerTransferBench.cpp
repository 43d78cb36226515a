// File transfer through the client library (SoapFile) against a real
// TavixServer over loopback, next to what a transfer cannot beat: a raw
// loopback TCP copy of the same bytes and one FileDigestMD5 pass over them.
// Also calls per second of session-lock through SoapSession and through the
// generated stub called by hand in the session's cookie chain.
//
// A put forms the checksum on the client (one MD5 pass), sends the file, and
// the server checks it (one MD5 pass): each pass needs the whole file at a
// point where the other side cannot go on, so its bound is two MD5 passes
// plus the raw copy. A get has the server form the checksum before it sends
// (one pass the client must wait for), while the client digests the bytes as
// they arrive, beside the copy: its bound is two MD5 passes. Counters of put and
// get: MiB_per_s of the whole call (mean); of_bound, the bound's time divided
// by the call's (1.0 would be the bound itself; it needs the copy and MD5
// benchmarks of the same run), each taken from its fastest iteration, the one
// the machine's other work disturbed least; the peak resident memory of this
// process and of the server during the call, in MiB. Build in Release to
// measure; TMPDIR on a tmpfs leaves the disk's write-back out of all of them
// (a get syncs the file it received before the file replaces its target: on
// a disk, writing it back is part of the get).
#include "remote/foundation/FileDigestMD5.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/File.h"
#include "remote/soap/HandshakeText.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"
#include "remote/soap/SoapSession.h"

#include "platform/posix/SystemCall.h"
#include "soapH.h"
#include "testing/support/PseudoRandomFile.h"
#include "testing/support/RawSessionCalls.h"
#include "testing/support/ResidentMemory.h"
#include "testing/support/TavixPeers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <memory>

namespace {

constexpr qint64 kFileSize = qint64(1) << 30;
constexpr qint64 kBlock = 1 << 20;
constexpr double kMib = 1024.0 * 1024.0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point started)
{
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Everything the benchmarks share: the peers, a session logged in through the
// library with its file service, a second session whose calls are made by
// hand on the generated stubs (the library's cookie chain, nothing else), a 1 GiB file of
// pseudo-random bytes, and the fastest times of the copy and of one MD5 pass once they have been
// measured.
struct Fixture
{
    TavixPeers peers {[] {
        TavixPeers::Options options;
        options.withMessageServer = false;
        options.handshakeText = HandshakeText::value();
        return options;
    }()};
    QTemporaryDir local;
    QString source;
    std::unique_ptr<Session> session;
    std::unique_ptr<File> file;
    std::unique_ptr<Session> rawSession;
    std::unique_ptr<RawSessionCalls> raw;
    QString error;
    double copySeconds = 0;
    double md5Seconds = 0;

    Fixture()
    {
        if (!peers.start()) {
            error = QStringLiteral("peers did not start: ") + peers.error();
            return;
        }
        if (!local.isValid()) {
            error = QStringLiteral("no temporary directory");
            return;
        }
        source = local.filePath(QStringLiteral("source.bin"));
        if (!PseudoRandomFile::write(source, kFileSize, 0x2545F4914F6CDD1DULL)) {
            error = QStringLiteral("cannot write the source file");
            return;
        }
        try {
            Host host(HostAddress(QStringLiteral("127.0.0.1"), peers.scanPort()), Host::Windows);
            host.setKey(peers.key());
            session = host.createSession();
            file = session->createFile();
            rawSession = host.createSession();
        } catch (const RAPIException &e) {
            error = e.message();
            return;
        }
        raw = std::make_unique<RawSessionCalls>(static_cast<SoapSession &>(*rawSession));
    }

    bool ready(benchmark::State &state) const
    {
        if (error.isNull())
            return true;
        state.SkipWithError(error.toStdString().c_str());
        return false;
    }

    QString serverProc() { return QStringLiteral("/proc/%1").arg(peers.server().processId()); }
    // Starts new resident peaks of this process and of the server.
    void resetPeaks()
    {
        ResidentMemory::resetPeak(QStringLiteral("/proc/self"));
        ResidentMemory::resetPeak(serverProc());
    }
};

Fixture &fixture()
{
    static Fixture shared;
    return shared;
}

// Sums over the iterations of one transfer benchmark; reported once at its end.
struct TransferTotals
{
    double seconds = 0;
    double fastest = 0;
    qint64 clientPeakKiB = 0;
    qint64 serverPeakKiB = 0;
    int transfers = 0;

    // One transfer, with the resident peaks since Fixture::resetPeaks.
    void add(benchmark::State &state, double call, Fixture &f)
    {
        state.SetIterationTime(call);
        seconds += call;
        fastest = transfers == 0 ? call : qMin(fastest, call);
        clientPeakKiB =
            qMax(clientPeakKiB, ResidentMemory::statusKiB(QStringLiteral("/proc/self"), "VmHWM:"));
        serverPeakKiB = qMax(serverPeakKiB, ResidentMemory::statusKiB(f.serverProc(), "VmHWM:"));
        ++transfers;
    }

    // `copyOverlapped`: the copy runs beside the second MD5 pass.
    void report(benchmark::State &state, const Fixture &f, bool copyOverlapped) const
    {
        if (transfers == 0)
            return;
        const double mean = seconds / transfers;
        state.counters["MiB_per_s"] = benchmark::Counter(kFileSize / kMib / mean);
        if (f.copySeconds > 0 && f.md5Seconds > 0)
            state.counters["of_bound"] = benchmark::Counter(
                (2 * f.md5Seconds + (copyOverlapped ? 0 : f.copySeconds)) / fastest);
        state.counters["client_peak_MiB"] = benchmark::Counter(clientPeakKiB / 1024.0);
        state.counters["server_peak_MiB"] = benchmark::Counter(serverPeakKiB / 1024.0);
    }
};

void BM_RawLoopbackCopy(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready(state))
        return;
    const QString target = f.local.filePath(QStringLiteral("raw-copy.bin"));
    double totalSeconds = 0;
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (listener >= 0)
                ::close(listener);
            state.SkipWithError("raw copy: no listening socket");
            return;
        }

        const auto started = Clock::now();
        std::atomic<bool> receivedAll {false};
        std::thread receiver([&] {
            const int connection = ::accept(listener, nullptr, nullptr);
            const int out =
                ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            bool ok = connection >= 0 && out >= 0;
            std::unique_ptr<char[]> buffer(new char[kBlock]);
            size_t got = 0;
            while (ok) {
                ok = !SystemCall::readAll(connection, buffer.get(), size_t(kBlock), got) &&
                     !SystemCall::writeAll(out, buffer.get(), got);
                if (got == 0)
                    break;
            }
            receivedAll = ok;
            if (out >= 0)
                ::close(out);
            if (connection >= 0)
                ::close(connection);
        });
        const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int in = ::open(QFile::encodeName(f.source).constData(), O_RDONLY);
        bool sentAll =
            connection >= 0 && in >= 0 &&
            ::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        std::unique_ptr<char[]> buffer(new char[kBlock]);
        size_t got = 0;
        while (sentAll) {
            sentAll = !SystemCall::readAll(in, buffer.get(), size_t(kBlock), got) &&
                      !SystemCall::writeAll(connection, buffer.get(), got);
            if (got == 0)
                break;
        }
        if (in >= 0)
            ::close(in);
        if (connection >= 0)
            ::close(connection);
        // A failed connect leaves the receiver waiting in accept.
        ::shutdown(listener, SHUT_RDWR);
        receiver.join();
        if (!sentAll || !receivedAll) {
            ::close(listener);
            state.SkipWithError("raw copy failed");
            return;
        }
        const double seconds = secondsSince(started);
        ::close(listener);
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        f.copySeconds = f.copySeconds > 0 ? qMin(f.copySeconds, seconds) : seconds;
    }
    state.counters["MiB_per_s"] =
        benchmark::Counter(kFileSize / kMib / (totalSeconds / double(state.iterations())));
    QFile::remove(target);
}

void BM_FileDigestMD5(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready(state))
        return;
    double totalSeconds = 0;
    for (auto _ : state) {
        QFile source(f.source);
        const auto started = Clock::now();
        try {
            benchmark::DoNotOptimize(FileDigestMD5(&source).digest());
        } catch (const RAPIException &e) {
            state.SkipWithError(e.message().toStdString().c_str());
            return;
        }
        const double seconds = secondsSince(started);
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        f.md5Seconds = f.md5Seconds > 0 ? qMin(f.md5Seconds, seconds) : seconds;
    }
    state.counters["MiB_per_s"] =
        benchmark::Counter(kFileSize / kMib / (totalSeconds / double(state.iterations())));
}

// `transfer` is one whole put or get through the library; `copyOverlapped`
// as for TransferTotals::report.
template <typename Transfer>
void measureTransfers(benchmark::State &state, Fixture &f, bool copyOverlapped, Transfer &&transfer)
{
    TransferTotals totals;
    for (auto _ : state) {
        f.resetPeaks();
        const auto started = Clock::now();
        try {
            transfer();
        } catch (const RAPIException &e) {
            state.SkipWithError(e.message().toStdString().c_str());
            return;
        }
        totals.add(state, secondsSince(started), f);
    }
    totals.report(state, f, copyOverlapped);
}

void BM_SoapFilePut1GiB(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready(state))
        return;
    const QString name = QStringLiteral("bench-put.bin");
    measureTransfers(state, f, false, [&] { f.file->put(f.source, name); });
    if (QFileInfo(QDir(f.peers.rootDirectory()).filePath(name)).size() != kFileSize)
        state.SkipWithError("the server does not hold the whole file");
    QFile::remove(QDir(f.peers.rootDirectory()).filePath(name));
}

void BM_SoapFileGet1GiB(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready(state))
        return;
    const QString name = QStringLiteral("bench-get.bin");
    const QString stored = QDir(f.peers.rootDirectory()).filePath(name);
    QFile::remove(stored);
    if (!QFile::copy(f.source, stored)) {
        state.SkipWithError("cannot place the file in the server's root");
        return;
    }
    const QString target = f.local.filePath(QStringLiteral("received.bin"));
    // get checks the received bytes against the server's checksum itself.
    measureTransfers(state, f, true, [&] { f.file->get(name, target); });
    if (QFileInfo(target).size() != kFileSize)
        state.SkipWithError("not every byte arrived");
    QFile::remove(target);
    QFile::remove(stored);
}

void BM_SoapSessionLockCalls(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready(state))
        return;
    for (auto _ : state) {
        try {
            f.session->lock();
        } catch (const RAPIException &e) {
            state.SkipWithError(e.message().toStdString().c_str());
            return;
        }
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawClientSessionLockCalls(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready(state))
        return;
    RawSessionCalls &raw = *f.raw;
    int flag = 0;
    for (auto _ : state) {
        const int status = raw.call([&](struct soap *soap, const char *url) {
            return soap_call_tavix__session_lock(soap, url, nullptr, nullptr, flag);
        });
        if (status != SOAP_OK || !raw.proved()) {
            state.SkipWithError("session-lock failed");
            return;
        }
        raw.freeAnswers();
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawLoopbackCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDigestMD5)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoapFilePut1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoapFileGet1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoapSessionLockCalls)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawClientSessionLockCalls)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
