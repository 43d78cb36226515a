// What hostile answers cost the client library: the peak resident memory of
// this process (a small driver) while one call meets a flood from a real
// TavixServer told to misbehave, or a message server whose reply line never
// ends; and the CPU time the runtime spends on the worst answer that still
// fits the answer bound, one element with as many attributes as fit.
//
// Counters: peak_MiB, this process's peak resident memory during the call
// (VmHWM, reset before it); cpu_s, the CPU time of the call. Build in Release
// to measure.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/ClientContext.h"
#include "remote/soap/File.h"
#include "remote/soap/HandshakeText.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"

#include "soapH.h"
#include "testing/support/ResidentMemory.h"
#include "testing/support/TavixPeers.h"
#include "tests/support/LoopbackServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>

namespace {

constexpr double kMib = 1024.0;

const QString kSelf = QStringLiteral("/proc/self");

double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs `call` (which is expected to fail) and reports its peak and CPU time.
void measure(benchmark::State &state, const std::function<void()> &call)
{
    ResidentMemory::resetPeak(kSelf);
    const double cpuBefore = cpuSeconds();
    try {
        call();
        state.SkipWithError("the hostile answer was taken");
    } catch (const RAPIException &) {}
    state.counters["cpu_s"] = cpuSeconds() - cpuBefore;
    state.counters["peak_MiB"] = double(ResidentMemory::statusKiB(kSelf, "VmHWM:")) / kMib;
}

// Peers that hold the handshake text this process's library uses.
TavixPeers::Options peerOptions()
{
    TavixPeers::Options options;
    options.handshakeText = HandshakeText::value();
    return options;
}

std::unique_ptr<Session> login(TavixPeers &peers)
{
    Host host(HostAddress(QStringLiteral("127.0.0.1"), peers.scanPort()), Host::Windows);
    host.setKey(peers.key());
    return host.createSession();
}

enum class Call
{
    Login,
    SessionLock,
    FileVersion
};

// One flood from a fresh TavixServer per iteration.
void BM_Flood(benchmark::State &state, const char *misbehave, Call call)
{
    for (auto _ : state) {
        state.PauseTiming();
        TavixPeers peers(peerOptions());
        if (!peers.start()) {
            state.SkipWithError(peers.error().toStdString().c_str());
            return;
        }
        std::unique_ptr<Session> session;
        std::unique_ptr<File> file;
        try {
            if (call != Call::Login)
                session = login(peers);
            if (call == Call::FileVersion)
                file = session->createFile();
        } catch (const RAPIException &e) {
            state.SkipWithError(e.message().toStdString().c_str());
            return;
        }
        if (!peers.misbehave(QString::fromLatin1(misbehave))) {
            state.SkipWithError(peers.error().toStdString().c_str());
            return;
        }
        state.ResumeTiming();
        measure(state, [&] {
            switch (call) {
            case Call::Login:
                login(peers);
                break;
            case Call::SessionLock:
                session->lock();
                break;
            case Call::FileVersion:
                file->version(QStringLiteral("any.txt"));
                break;
            }
        });
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}

BENCHMARK_CAPTURE(BM_Flood, ScanServerId512MiB, "flood scan text serverID 536870912", Call::Login)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Flood, PreLoginResponse1GiB, "flood session-preNew text response 1073741824",
                  Call::Login)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Flood, FileVersion1GiB, "flood file-version text ver 1073741824",
                  Call::FileVersion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Flood, SessionLockAttachment512MiB, "flood session-lock attachment 536870912",
                  Call::SessionLock)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Flood, Fault64MiBStringAndDetail, "flood session-lock fault 67108864",
                  Call::SessionLock)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A message server that takes the block and answers 1 GiB of digits with no
// line end (made up while they go out).
void BM_RegistrationReplyLine1GiB(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TavixPeers peers(peerOptions());
        if (!peers.start()) {
            state.SkipWithError(peers.error().toStdString().c_str());
            return;
        }
        std::unique_ptr<Session> session;
        try {
            session = login(peers);
        } catch (const RAPIException &e) {
            state.SkipWithError(e.message().toStdString().c_str());
            return;
        }
        LoopbackServer endless(0, [](int connection) {
            QByteArray block;
            while (!block.contains("\n\n") && RawSocket::readMore(connection, block, 10000)) {}
            const QByteArray piece(64 * 1024, '7');
            for (qint64 sent = 0; sent < (qint64(1) << 30) && RawSocket::sendAll(connection, piece);
                 sent += piece.size()) {}
            ::close(connection);
        });
        QTemporaryDir directory;
        QFile portFile(directory.filePath(QStringLiteral("Tavix-Msg-Svr-Port-File.id")));
        if (!portFile.open(QIODevice::WriteOnly) ||
            portFile.write(QByteArray::number(endless.port()) + "\n") < 0) {
            state.SkipWithError("cannot write the port file");
            return;
        }
        portFile.close();
        state.ResumeTiming();
        measure(state, [&] { session->registerHostMsg(directory.path(), 0); });
    }
}
BENCHMARK(BM_RegistrationReplyLine1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

const QByteArray kLockHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
                             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body>"
                             "<tavix:session-lockResponse";
const QByteArray kLockTail =
    "<flag>1</flag></tavix:session-lockResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
constexpr int kHttpHeadRoom = 200;

// The lock answer whose element holds `attributes` and then as many `unit`s
// as the bound leaves room for (numbered in base 36 where `unit` holds "%1").
QByteArray answerUpToTheBound(qint64 bound, const QByteArray &attributes, const QByteArray &unit,
                              int *units)
{
    QByteArray body = kLockHead + attributes + ">";
    *units = 0;
    while (!unit.isEmpty()) {
        const QByteArray next = QByteArray(unit).replace("%1", QByteArray::number(*units, 36));
        if (body.size() + next.size() + kLockTail.size() + kHttpHeadRoom >= bound)
            break;
        body += next;
        ++*units;
    }
    body += kLockTail;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// One session-lock call on a context of the library, answered by a raw peer
// with `answer` (whose bounds are lifted to `bound`): its status, CPU time
// and peak.
void callAnsweredWith(benchmark::State &state, const QByteArray &answer, qint64 bound)
{
    LoopbackServer peer(0, [&answer](int connection) {
        RawSocket::readHttpRequest(connection, 10000);
        RawSocket::sendAll(connection, answer);
        RawSocket::drainAndClose(connection, 10000);
    });
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(peer.port());
    int status = 0;
    for (auto _ : state) {
        ClientContextPtr context = newClientContext({10, 60});
        struct soap *soap = context.get();
        soap->recv_maxlength = (unsigned long long)(bound);
        soap->maxlength = long(bound);
        int flag = 0;
        ResidentMemory::resetPeak(kSelf);
        const double cpuBefore = cpuSeconds();
        status = soap_call_tavix__session_lock(soap, url.constData(), nullptr, nullptr, flag);
        state.counters["cpu_s"] = cpuSeconds() - cpuBefore;
        state.counters["peak_MiB"] = double(ResidentMemory::statusKiB(kSelf, "VmHWM:")) / kMib;
    }
    state.counters["answer_KiB"] = double(answer.size()) / 1024.0;
    state.counters["status"] = status;
}

// The worst answer within the bound: the session-lock answer's element
// carries as many attributes with distinct short names as the bound leaves
// room for (second argument 1: namespace declarations), answered by a raw
// peer to a call on a context of the library.
void BM_AttributesUpToTheBound(benchmark::State &state)
{
    const qint64 bound = state.range(0);
    const bool declarations = state.range(1) != 0;
    int attributes = 0;
    // Attributes come before the element's ">", so they are built by hand.
    QByteArray list;
    while (kLockHead.size() + list.size() + kLockTail.size() + kHttpHeadRoom + 16 < bound) {
        list += (declarations ? " xmlns:a" : " a") + QByteArray::number(attributes, 36) +
                (declarations ? "=\"u\"" : "=\"\"");
        ++attributes;
    }
    int none = 0;
    callAnsweredWith(state, answerUpToTheBound(bound, list, QByteArray(), &none), bound);
    state.counters["attributes"] = attributes;
}
BENCHMARK(BM_AttributesUpToTheBound)
    ->Args({int(AnswerBounds::kMaxAnswerBytes), 0})
    ->Args({int(AnswerBounds::kMaxAnswerBytes), 1})
    ->Args({256 * 1024, 0})
    ->Args({512 * 1024, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Answers that come as close to the nesting and repeat bounds as the answer
// bound leaves room for, all taken: chains of unknown elements nested to
// the deepest level allowed; groups of the most empty elements one element
// may hold; the same with names of a thousand letters; a text of the longest
// character references the runtime reads.
QByteArray nestedChain(const QByteArray &name, int levels)
{
    return QByteArray("<" + name + ">").repeated(levels) +
           QByteArray("</" + name + ">").repeated(levels);
}

void BM_ElementsUpToTheBound(benchmark::State &state, QByteArray unit)
{
    const qint64 bound = qint64(AnswerBounds::kMaxAnswerBytes);
    int units = 0;
    callAnsweredWith(state, answerUpToTheBound(bound, QByteArray(), unit, &units), bound);
    state.counters["units"] = units;
}

// The answer's children stand at depth 4.
constexpr int kDeepestChain = int(AnswerBounds::kMaxNesting) - 3;
BENCHMARK_CAPTURE(BM_ElementsUpToTheBound, DeepestChains, nestedChain("x", kDeepestChain))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ElementsUpToTheBound, WidestGroups,
                  "<g>" + QByteArray("<x/>").repeated(int(AnswerBounds::kMaxRepeats)) + "</g>")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ElementsUpToTheBound, DeepestChainsOfLongNames,
                  nestedChain(QByteArray(1000, 'n'), kDeepestChain))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ElementsUpToTheBound, LongestReferences,
                  "<note>" + QByteArray("&#xFFFD;").repeated(1000) + "</note>")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
