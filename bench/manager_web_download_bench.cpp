// A large web download over loopback into the application folder, with the
// longest time the window's event loop stood still while it ran: a 1 ms timer
// on the GUI thread notes the widest gap between its ticks. Beside it, the
// same bytes fetched by a bare network access manager with the bridge's read
// buffer that throws them away, which is what the loop and the network cost
// without the bridge, the page and the disk.
//
// Counters: "stall_ms" the widest gap of all iterations, "total_ms" the mean
// time from the call to the download's last record (the iteration time),
// "peak_rss_mb" the process's peak resident size so far.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "manager_bench_support.h"
#include "JS.h"
#include "JS_web_p.h"
#include "http_test_server.h"

namespace {

const qint64 kMiB = 1024 * 1024;
const int kWaitMs = 300000;

// Writes `size` bytes after the head, a piece at a time as the socket drains,
// so that the server never holds the whole body either.
void serveBody(QTcpSocket* socket, qint64 size)
{
    static const QByteArray piece = [] {
        QByteArray bytes(int(kMiB), '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char('a' + i % 26);
        return bytes;
    }();
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) +
                  "\r\nConnection: close\r\n\r\n");
    auto left = std::make_shared<qint64>(size);
    auto pump = [socket, left] {
        while (*left > 0 && socket->bytesToWrite() < 4 * kMiB) {
            const qint64 n = qMin<qint64>(*left, piece.size());
            socket->write(piece.constData(), n);
            *left -= n;
        }
        if (*left == 0 && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

using benchsupport::StallMeter;

// Runs the event loop until `done` or the wait is over; false on time-out.
bool runUntil(const std::function<bool()>& done)
{
    return benchsupport::runUntil(done, kWaitMs);
}

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void report(benchmark::State& state, double stallMs, double totalMs, qint64 size)
{
    state.counters["stall_ms"] = stallMs;
    state.counters["total_ms"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_mb"] = peakRssMb();
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// A bridge in a temporary application folder whose page only notes how the
// download ended.
struct Workspace {
    QTemporaryDir root;
    std::unique_ptr<JS> bridge;
    HttpTestServer server;

    explicit Workspace(qint64 size)
    {
        const QString app = root.path() + "/app";
        QDir().mkpath(app + "/data/html");
        QFile page(app + "/data/html/index.html");
        if (page.open(QIODevice::WriteOnly)) {
            page.write("<!DOCTYPE html><html><head><script>"
                       "window.ended = '';"
                       "window.onDownload = function (r) {"
                       "  if (r.status !== 'download in progress') window.ended = r.status; };"
                       "</script></head><body>bench</body></html>");
        }
        page.close();
        server.route("/big", [size](QTcpSocket* socket, const HttpTestServer::Request&) {
            serveBody(socket, size);
        });
        JS::setInspectorServerPort(0);
        bridge.reset(new JS(app));
    }
    QWebFrame* frame() const { return bridge->findChild<QWebView*>("webView")->page()->mainFrame(); }
    QString ended() const { return frame()->evaluateJavaScript("window.ended").toString(); }
    bool pageReady() const
    {
        return frame()->evaluateJavaScript("typeof window.onDownload === 'function' && "
                                           "typeof window.zorDesk === 'object'").toBool();
    }
    QString target() const { return root.path() + "/app/data/downloads/big.bin"; }
};

void BM_WebDownload(benchmark::State& state)
{
    const qint64 size = state.range(0) * kMiB;
    Workspace work(size);
    if (!runUntil([&] { return work.pageReady(); })) {
        state.SkipWithError("the page did not load");
        return;
    }
    StallMeter meter;
    double stallMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        QFile::remove(work.target());
        work.frame()->evaluateJavaScript("window.ended = ''");
        QElapsedTimer clock;
        meter.start();
        clock.start();
        work.bridge->downloadFile(work.server.url("/big"), "", "/data/downloads/big.bin", "onDownload");
        const bool ended = runUntil([&] { return !work.ended().isEmpty(); });
        const double elapsed = clock.nsecsElapsed() / 1e6;
        const double stall = meter.stop();
        if (!ended || work.ended() != "download complete" || QFileInfo(work.target()).size() != size) {
            state.SkipWithError(qPrintable("the download did not end well: " + work.ended()));
            break;
        }
        state.SetIterationTime(elapsed / 1e3);
        stallMs = qMax(stallMs, stall);
        totalMs += elapsed;
    }
    report(state, stallMs, totalMs, size);
}

// The reference: the same bytes read and dropped as they arrive.
void BM_ReferenceFetchAndDrop(benchmark::State& state)
{
    const qint64 size = state.range(0) * kMiB;
    Workspace work(size);
    QNetworkAccessManager manager;
    StallMeter meter;
    double stallMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        meter.start();
        clock.start();
        qint64 received = 0;
        QPointer<QNetworkReply> reply = manager.get(QNetworkRequest(QUrl(work.server.url("/big"))));
        reply->setReadBufferSize(kDownloadReadBuffer);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll().size(); });
        const bool ended = runUntil([&] { return reply->isFinished(); });
        received += reply->readAll().size();
        const double elapsed = clock.nsecsElapsed() / 1e6;
        const double stall = meter.stop();
        reply->deleteLater();
        if (!ended || received != size) {
            state.SkipWithError("the reference fetch did not end well");
            break;
        }
        state.SetIterationTime(elapsed / 1e3);
        stallMs = qMax(stallMs, stall);
        totalMs += elapsed;
    }
    report(state, stallMs, totalMs, size);
}

} // namespace

BENCHMARK(BM_WebDownload)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReferenceFetchAndDrop)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
