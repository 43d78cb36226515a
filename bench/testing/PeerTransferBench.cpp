// File transfer through the tavix service over loopback (the generated stubs
// against a real TavixServer), next to a raw loopback TCP copy of the same
// bytes, and calls per second of session-lock with the full cookie chain.
//
// Counters: MiB_per_s of the DIME streaming (first to last byte through the
// client's callbacks) and call_MiB_per_s of the whole call (which includes
// the server's checksum pass over the file); peak resident memory of this
// process and of the server during the transfer, in MiB.
#include "ClientFileTransfer.h"
#include "PseudoRandomFile.h"
#include "ResidentMemory.h"
#include "TavixCallStatus.h"
#include "TavixPeers.h"
#include "TestSessionClient.h"
#include "platform/posix/SystemCall.h"
#include "soapH.h"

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

constexpr qint64 fileSize = qint64(1) << 30;
constexpr qint64 block = 1 << 20;
constexpr double mib = 1024.0 * 1024.0;

using Clock = std::chrono::steady_clock;

// Everything the transfer benchmarks share: the peers, a logged-in session
// with its file service, and a 1 GiB file of pseudo-random bytes.
struct Fixture
{
    TavixPeers peers{[] {
        TavixPeers::Options options;
        options.withMessageServer = false;
        return options;
    }()};
    QTemporaryDir local;
    QString source;
    QString checksum;
    std::unique_ptr<TestSessionClient> client;
    bool ready = false;

    Fixture()
    {
        if (!peers.start() || !local.isValid())
            return;
        source = local.filePath(QStringLiteral("source.bin"));
        if (!PseudoRandomFile::write(source, fileSize, 0x2545F4914F6CDD1DULL))
            return;
        checksum = TestSessionClient::fileChecksum(source, peers.key());

        client = std::make_unique<TestSessionClient>(peers.handshakeText(), peers.key());
        if (client->login(QStringLiteral("127.0.0.1"), peers.scanPort()) != SOAP_OK)
            return;
        client->prepareCall();
        tavix__voidResponse out;
        ready = tavixCallStatus(client->soap(), soap_call_tavix__file_new(client->soap(), client->url(), nullptr,
                                                                          nullptr, &out))
                == SOAP_OK
            && client->checkAnswer();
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
    double streamSeconds = 0;
    double callSeconds = 0;
    qint64 clientPeakKiB = 0;
    qint64 serverPeakKiB = 0;
    int transfers = 0;

    // One transfer, with the resident peaks of this process and of the server since Fixture::resetPeaks.
    void add(benchmark::State &state, double stream, double call, Fixture &f)
    {
        state.SetIterationTime(call);
        streamSeconds += stream;
        callSeconds += call;
        clientPeakKiB = qMax(clientPeakKiB, ResidentMemory::statusKiB(QStringLiteral("/proc/self"), "VmHWM:"));
        serverPeakKiB = qMax(serverPeakKiB, ResidentMemory::statusKiB(f.serverProc(), "VmHWM:"));
        ++transfers;
    }

    void report(benchmark::State &state) const
    {
        if (transfers == 0)
            return;
        const double total = double(transfers) * fileSize / mib;
        state.counters["MiB_per_s"] = benchmark::Counter(total / streamSeconds);
        state.counters["call_MiB_per_s"] = benchmark::Counter(total / callSeconds);
        state.counters["client_peak_MiB"] = benchmark::Counter(clientPeakKiB / 1024.0);
        state.counters["server_peak_MiB"] = benchmark::Counter(serverPeakKiB / 1024.0);
    }
};

void BM_RawLoopbackCopy(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    const QString target = f.local.filePath(QStringLiteral("raw-copy.bin"));
    double totalSeconds = 0;
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0
            || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (listener >= 0)
                ::close(listener);
            state.SkipWithError("raw copy: no listening socket");
            return;
        }

        const auto started = Clock::now();
        std::atomic<bool> receivedAll{false};
        std::thread receiver([&] {
            const int connection = ::accept(listener, nullptr, nullptr);
            const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            bool ok = connection >= 0 && out >= 0;
            std::unique_ptr<char[]> buffer(new char[block]);
            size_t got = 0;
            while (ok) {
                ok = !SystemCall::readAll(connection, buffer.get(), size_t(block), got)
                     && !SystemCall::writeAll(out, buffer.get(), got);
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
        bool sentAll = connection >= 0 && in >= 0
            && ::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        std::unique_ptr<char[]> buffer(new char[block]);
        size_t got = 0;
        while (sentAll) {
            sentAll = !SystemCall::readAll(in, buffer.get(), size_t(block), got)
                      && !SystemCall::writeAll(connection, buffer.get(), got);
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
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        ::close(listener);
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
    }
    state.counters["MiB_per_s"] = benchmark::Counter(double(state.iterations()) * fileSize / mib / totalSeconds);
    QFile::remove(target);
}

void BM_FilePut1GiB(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    TransferTotals totals;
    for (auto _ : state) {
        TestSessionClient &c = *f.client;
        f.resetPeaks();
        tavix__voidResponse out;
        QByteArray name = "bench-put.bin";
        QByteArray sum = f.checksum.toLatin1();
        qint64 bytes = 0;
        Clock::time_point streamStart;
        Clock::time_point streamEnd;
        const auto started = Clock::now();
        {
            ClientFileTransfer upload(c.soap());
            upload.attach(f.source);
            c.prepareCall();
            const int status = tavixCallStatus(
                c.soap(), soap_call_tavix__file_put(c.soap(), c.url(), nullptr, name.data(), sum.data(), &out));
            if (status != SOAP_OK || !c.checkAnswer()) {
                state.SkipWithError("file-put failed");
                return;
            }
            bytes = upload.bytes();
            streamStart = upload.firstBlock();
            streamEnd = upload.lastBlock();
        }
        const auto finished = Clock::now();
        c.freeAnswers();
        if (bytes != fileSize) {
            state.SkipWithError("not every byte was sent");
            return;
        }
        totals.add(state, std::chrono::duration<double>(streamEnd - streamStart).count(),
                   std::chrono::duration<double>(finished - started).count(), f);
    }
    totals.report(state);
    QFile::remove(QDir(f.peers.rootDirectory()).filePath(QStringLiteral("bench-put.bin")));
}

void BM_FileGet1GiB(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    const QString stored = QDir(f.peers.rootDirectory()).filePath(QStringLiteral("bench-get.bin"));
    QFile::remove(stored);
    if (!QFile::copy(f.source, stored)) {
        state.SkipWithError("cannot place the file in the server's root");
        return;
    }
    const QString target = f.local.filePath(QStringLiteral("received.bin"));
    TransferTotals totals;
    for (auto _ : state) {
        TestSessionClient &c = *f.client;
        f.resetPeaks();
        QByteArray name = "bench-get.bin";
        char *checksum = nullptr;
        qint64 bytes = 0;
        Clock::time_point streamStart;
        Clock::time_point streamEnd;
        const auto started = Clock::now();
        {
            ClientFileTransfer download(c.soap());
            download.receiveInto(target);
            c.prepareCall();
            const int status =
                tavixCallStatus(c.soap(), soap_call_tavix__file_get(c.soap(), c.url(), nullptr, name.data(), checksum));
            if (status != SOAP_OK || !c.checkAnswer() || QString::fromLatin1(checksum) != f.checksum) {
                state.SkipWithError("file-get failed");
                return;
            }
            bytes = download.bytes();
            streamStart = download.firstBlock();
            streamEnd = download.lastBlock();
        }
        const auto finished = Clock::now();
        c.freeAnswers();
        if (bytes != fileSize) {
            state.SkipWithError("not every byte arrived");
            return;
        }
        totals.add(state, std::chrono::duration<double>(streamEnd - streamStart).count(),
                   std::chrono::duration<double>(finished - started).count(), f);
    }
    totals.report(state);
    QFile::remove(target);
    QFile::remove(stored);
}

void BM_SessionLockCalls(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    TestSessionClient &c = *f.client;
    int flag = 0;
    for (auto _ : state) {
        c.prepareCall();
        const int status =
            tavixCallStatus(c.soap(), soap_call_tavix__session_lock(c.soap(), c.url(), nullptr, nullptr, flag));
        if (status != SOAP_OK || !c.checkAnswer()) {
            state.SkipWithError("session-lock failed");
            return;
        }
        c.freeAnswers();
    }
    state.counters["calls_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawLoopbackCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePut1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileGet1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionLockCalls)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
