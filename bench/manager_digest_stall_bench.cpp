// How long the window's event loop stands still while a local file is
// digested: an upload of a 1 GiB file from the call of Upload until its
// first record reached the page ("Upload in progress"), and a copy of a
// 256 MiB file from the call of Copy until the page reads "complete" (its
// end follows the local digest of the file). A 1 ms timer on the GUI thread
// notes the widest gap between its ticks. Each runs twice in the same
// program: "worker:0" is the reference, with every digest read on the
// window's thread at the same step, as it once was; "worker:1" is the
// program as it is, with the digest read on a worker.
//
// Counters: "stall_ms" the widest gap of all iterations, "total_ms" the
// mean time of an iteration (the measured span above).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "manager_bench_support.h"
#include "FileDigest_p.h"
#include "JS.h"
#include "zor_sim.h"

namespace {

const qint64 kMiB = 1024 * 1024;
const int kWaitMs = 300000;

using benchsupport::StallMeter;

// Runs the event loop until `done` or the wait is over; false on time-out.
bool runUntil(const std::function<bool()>& done)
{
    return benchsupport::runUntil(done, kWaitMs);
}

// A file of `size` bytes that differ from place to place, written a MiB at
// a time.
bool writeFile(const QString& path, qint64 size)
{
    QByteArray piece(static_cast<int>(kMiB), Qt::Uninitialized);
    for (int i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 left = size; left > 0; left -= piece.size()) {
        piece[0] = static_cast<char>(left / kMiB);
        const qint64 n = qMin<qint64>(left, piece.size());
        if (file.write(piece.constData(), n) != n)
            return false;
    }
    return true;
}

// A bridge in a temporary application folder, linked to a simulated server,
// whose page notes the link, the upload's records and the copy's reports.
struct Workspace {
    QTemporaryDir root;
    std::unique_ptr<zorsim::ZorSim> server;
    std::unique_ptr<JS> bridge;

    Workspace()
    {
        const QString app = root.path() + "/app";
        QDir().mkpath(app + "/data/html");
        QFile page(app + "/data/html/index.html");
        if (page.open(QIODevice::WriteOnly)) {
            page.write("<!DOCTYPE html><html><head><script>"
                       "window.linked = false; window.firstRecord = null; window.uploadEnded = false;"
                       "window.copyStatus = ''; window.ended = '';"
                       "window.onLink = function (t) { if (t === 'Connection Ready') window.linked = true; };"
                       "window.onUpload = function (r) {"
                       "  if (!window.firstRecord) window.firstRecord = r;"
                       "  if (r.IsEnd === 'true') window.uploadEnded = true; };"
                       "window.onCopy = function (r) { window.copyStatus = r.status; };"
                       "window.zorRequests = { notice: function (n) {"
                       "  if (n.state === 'ended' || n.state === 'not-sent') window.ended = JSON.stringify(n); } };"
                       "</script></head><body>bench</body></html>");
        }
        page.close();
        zorsim::Options options;
        options.port = 0;
        options.root = (root.path() + "/server").toStdString();
        server.reset(new zorsim::ZorSim(options));
        JS::setInspectorServerPort(0);
        bridge.reset(new JS(app));
    }
    ~Workspace()
    {
        // The bridge's link first, then its server.
        bridge.reset();
        server.reset();
    }
    QWebFrame* frame() const { return bridge->findChild<QWebView*>("webView")->page()->mainFrame(); }
    QVariant eval(const QString& script) const { return frame()->evaluateJavaScript(script); }
    QString file(const QString& name) const { return root.path() + "/" + name; }

    // The page loaded and linked to the server; the reason when not.
    QString link()
    {
        if (!runUntil([this] { return eval("typeof window.onLink === 'function' && "
                                           "typeof window.zorDesk === 'object'").toBool(); }))
            return "the page did not load";
        if (server->Start() != 0)
            return "the server did not start";
        bridge->ZORConnect("127.0.0.1", QString::number(server->GetPort()), "admin", "admin", "onLink");
        if (!runUntil([this] { return eval("window.linked").toBool(); }))
            return "no link to the server";
        return QString();
    }
};

// One transfer of a file of `size` bytes an iteration: `begin` starts it
// on the file, `arrived` says when it is where it is timed to, and
// `failure` then gives why it did not get there, or an empty text. The
// window's longest stall over every iteration is reported beside the time.
void timeTransfers(benchmark::State& state, qint64 size, const QString& reset,
                   const std::function<void(Workspace&, const QString&)>& begin,
                   const std::function<bool(Workspace&)>& arrived,
                   const std::function<QString(Workspace&)>& failure)
{
    setDigestsOnCallersThread(state.range(0) == 0);
    Workspace work;
    const QString path = work.file("transferred.bin");
    const QString trouble = writeFile(path, size) ? work.link() : "the file could not be written";
    if (!trouble.isEmpty())
        state.SkipWithError(qPrintable(trouble));
    StallMeter meter;
    double stallMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        if (!trouble.isEmpty())
            break;
        work.eval(reset);
        QElapsedTimer clock;
        meter.start();
        clock.start();
        begin(work, path);
        const bool came = runUntil([&] { return arrived(work); });
        const double elapsed = clock.nsecsElapsed() / 1e6;
        const double stall = meter.stop();
        const QString failed = came ? failure(work) : "no end within " + QString::number(kWaitMs / 1000) + " s";
        if (!failed.isEmpty()) {
            state.SkipWithError(qPrintable(failed));
            break;
        }
        state.SetIterationTime(elapsed / 1e3);
        stallMs = qMax(stallMs, stall);
        totalMs += elapsed;
    }
    state.counters["stall_ms"] = stallMs;
    state.counters["total_ms"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
    setDigestsOnCallersThread(false);
}

// Until the upload's first record is on the page; the upload then ends on
// its own (the file is larger than the server takes) before the next one.
void BM_UploadUntilInProgress(benchmark::State& state)
{
    timeTransfers(
        state, 1024 * kMiB, "window.firstRecord = null; window.uploadEnded = false; window.ended = ''",
        [](Workspace& work, const QString& path) { work.bridge->ZORUpload(path, "onUpload"); },
        [](Workspace& work) {
            return !work.eval("window.firstRecord === null").toBool() ||
                   !work.eval("window.ended").toString().isEmpty();
        },
        [](Workspace& work) {
            if (!work.eval("window.ended").toString().isEmpty() ||
                !runUntil([&] { return work.eval("window.uploadEnded").toBool(); }))
                return "the upload did not start: " + work.eval("window.ended").toString();
            return QString();
        });
}

// A whole copy, whose end waits for the local digest of the file.
void BM_CopyUntilComplete(benchmark::State& state)
{
    const qint64 size = 256 * kMiB;
    timeTransfers(
        state, size, "window.copyStatus = ''; window.ended = ''",
        [](Workspace& work, const QString& path) { work.bridge->ZORCopyFile(path, "copied.bin", "onCopy"); },
        [](Workspace& work) {
            const QString status = work.eval("window.copyStatus").toString();
            return status == "complete" || status == "MD5 Error" || !work.eval("window.ended").toString().isEmpty();
        },
        [](Workspace& work) {
            if (work.eval("window.copyStatus").toString() != "complete")
                return "the copy did not complete: " + work.eval("window.ended").toString();
            return QString();
        });
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

} // namespace

BENCHMARK(BM_UploadUntilInProgress)
    ->ArgName("worker")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CopyUntilComplete)
    ->ArgName("worker")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
