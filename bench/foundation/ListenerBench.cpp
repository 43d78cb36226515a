// Listener throughput: messages per second from one connection through the
// framing, the queue and the router thread to an owner that only counts.
// Peak and current resident memory are reported at the start and the end of
// each run, so a long run shows whether memory stays flat.
#include "remote/foundation/HostAddress.h"
#include "remote/foundation/Listener.h"
#include "remote/foundation/ListenerRouter.h"
#include "remote/foundation/Socket.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

class CountingOwner : public ListenerRouter
{
public:
    void route(const QString &message) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_bytes += quint64(message.size());
        m_changed.notify_all();
    }

    // False when the count is not reached within a minute.
    bool waitFor(quint64 count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::minutes(1), [&] { return m_count >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    quint64 m_count = 0;
    quint64 m_bytes = 0;
};

// A field of /proc/self/status in KiB (VmHWM: peak resident, VmRSS: current).
double statusKiB(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double value = -1;
    const std::size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            value = std::atof(line + len + 1);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// One message of `lines` lines of 40 bytes each, then its empty line.
QString message(int lines)
{
    QString m;
    for (int i = 0; i < lines; ++i)
        m +=
            QStringLiteral("host message line with some text %1\n").arg(i, 4, 10, QLatin1Char('0'));
    return m + QLatin1Char('\n');
}

// Each iteration sends one batch of messages on the one connection and
// waits until the owner has counted all of them.
void BM_ListenerThroughput(benchmark::State &state)
{
    const int lines = int(state.range(0));
    const int batch = int(state.range(1));
    CountingOwner owner;
    Listener listener(&owner, 0);
    if (!listener.start()) {
        state.SkipWithError("the listener did not start");
        return;
    }
    const QString text = message(lines);
    quint64 sent = 0;
    {
        Socket client(HostAddress(QStringLiteral("127.0.0.1"), listener.port()));
        state.counters["peak_rss_start_KiB"] = statusKiB("VmHWM");
        state.counters["rss_start_KiB"] = statusKiB("VmRSS");
        for (auto _ : state) {
            for (int i = 0; i < batch; ++i)
                client.write(text);
            client.flush();
            sent += quint64(batch);
            if (!owner.waitFor(sent)) {
                state.SkipWithError("messages were lost");
                break;
            }
        }
        state.counters["peak_rss_end_KiB"] = statusKiB("VmHWM");
        state.counters["rss_end_KiB"] = statusKiB("VmRSS");
        client.close();
    }
    listener.stop();
    state.SetItemsProcessed(int64_t(sent));
    state.SetBytesProcessed(int64_t(sent) * text.size());
}

// Arguments: lines per message, messages per batch.
BENCHMARK(BM_ListenerThroughput)
    ->Args({1, 1000})
    ->Args({10, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A long run of two million small messages for the memory figures.
BENCHMARK(BM_ListenerThroughput)
    ->Name("BM_ListenerLongRun")
    ->Args({1, 10000})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
BENCHMARK_MAIN();
