// Twenty serial, twenty database MD5 and twenty folder creation requests on
// the real bridge against the simulated server over loopback, pressed at
// once in one script, until every answer has reached its callback. Beside
// it, the same sixty pressed one at a time, each only once the answer
// before it came: what the requests cost when nothing is pressed together.
//
// Every iteration checks that each callback got its own answer: the
// server's serial, the digest of the database, "Folder created", each with
// the identity its request was taken with, once, and no request ended or
// went unsent. A wrong or missing answer ends the benchmark with an error.
//
// The client's send thread sends at most one frame per pass of `sendPause`
// (10 ms), so sixty requests can take no less than 59 passes however they
// are pressed: "floor_ms" is that floor, beside the time of an iteration.
// "held" is how many requests of a round waited in the bridge for the
// answer of another.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "bridge_server.h"
#include "kav_error.h"
#include "velt/kav_velttcpclient_p.h"

using namespace bridgetest;

namespace {

const int kEach = 20;
const int kRequests = 3 * kEach;
const int kWaitMs = 30000;
const QByteArray kDatabase = "the database of the requests benchmark";
const kav::kavVeltTcpClientTiming kPacing;   // the defaults: what the floor is made of

// The page's side. Each request has a slot ("s3", "m3", "f3"); its callback
// keeps the answer's arguments under that slot, and the identity of the
// "taken" notice its slot call gave is kept beside it. Holds are counted;
// notices other than "taken", "held" and "sent" are kept: none may come on a
// sound server.
const char* const kPageScript = R"(
window.bench = {
  reset: function () {
    this.answers = {}; this.calls = {}; this.taken = {}; this.returned = {};
    this.answered = 0; this.lastTaken = 0; this.held = 0; this.otherNotices = [];
  },
  got: function (slot) {
    var self = this;
    return function () {
      self.answers[slot] = Array.prototype.slice.call(arguments);
      self.calls[slot] = (self.calls[slot] || 0) + 1;
      self.answered++;
    };
  },
  ask: function (slot, folder) {
    var callback = 'bench.got(' + JSON.stringify(slot) + ')';
    var before = this.lastTaken;
    var kind = slot.charAt(0);
    this.returned[slot] = kind === 's' ? zorDesk.ZORSerial(callback)
                        : kind === 'm' ? zorDesk.ZORDatabaseMD5(callback)
                        : zorDesk.ZORCreateFolder(folder, callback);
    this.taken[slot] = this.lastTaken !== before ? this.lastTaken : -1;
  }
};
zorRequests.notice = function (n) {
  if (n.state === 'taken') bench.lastTaken = n.id;
  else if (n.state === 'held') bench.held++;
  else if (n.state !== 'held' && n.state !== 'sent') bench.otherNotices.push(n);
};
bench.reset();
)";

QString slotName(char kind, int i)
{
    return QString("%1%2").arg(QLatin1Char(kind)).arg(i);
}

// The slots in the order they are pressed at once: a serial, a digest and
// a folder, twenty times over.
QStringList asksTogether()
{
    QStringList asks;
    for (int i = 0; i < kEach; ++i)
        asks << slotName('s', i) << slotName('m', i) << slotName('f', i);
    return asks;
}

// The slots in the order they are pressed one at a time: every serial, then
// every digest, then every folder.
QStringList asksInTurn()
{
    QStringList asks;
    for (char kind : {'s', 'm', 'f'}) {
        for (int i = 0; i < kEach; ++i)
            asks << slotName(kind, i);
    }
    return asks;
}

// A linked bridge, the server's database with known bytes, and the page's
// side of the benchmark.
class Bench {
public:
    QString error;

    Bench()
    {
        // The kit's reports of links made and dropped would only clutter
        // the table.
        kav::kavErrorMode = 0;
        if (!m_f.app.isValid() || !m_f.openPage()) {
            error = "the page did not load";
            return;
        }
        if (!m_f.link()) {
            error = "the bridge did not link to the simulated server";
            return;
        }
        if (!writeFile(m_f.databasePath(), kDatabase)) {
            error = "the server's database could not be written";
            return;
        }
        eval(kPageScript);
        if (!eval("typeof bench === 'object'").toBool())
            error = "the page's script did not run";
        m_digest = QString::fromLatin1(QCryptographicHash::hash(kDatabase, QCryptographicHash::Md5).toHex());
    }

    QVariant eval(const QString& script) const { return m_f.page->eval(script); }

    // Fresh folder names for the next round, never used before in this run.
    void nextRound()
    {
        m_held += eval("bench.held").toInt();
        ++m_round;
        eval("bench.reset()");
    }
    // The holds of every round so far: how often a request waited in the
    // bridge for another's answer.
    int held() const { return m_held; }
    QString folderOf(const QString& slot) const { return QString("round%1-%2").arg(m_round).arg(slot.mid(1)); }

    QString askScript(const QString& slot) const
    {
        return QString("bench.ask(%1, %2);").arg(literal(slot), literal(folderOf(slot)));
    }
    // Runs the event loop until `count` answers have come; false once the
    // wait is over. A timer wakes the loop to look at the clock.
    bool waitForAnswers(int count) const
    {
        QElapsedTimer waited;
        waited.start();
        QTimer wake;
        wake.start(100);
        while (eval("bench.answered").toInt() < count) {
            if (waited.elapsed() > kWaitMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Empty when every slot of the round got its own answer, once.
    QString checkRound(const QStringList& asks) const
    {
        const QJsonObject state =
            QJsonDocument::fromJson(eval("JSON.stringify(bench)").toString().toUtf8()).object();
        const QJsonObject answers = state.value("answers").toObject();
        const QJsonObject calls = state.value("calls").toObject();
        const QJsonObject taken = state.value("taken").toObject();
        const QJsonObject returned = state.value("returned").toObject();
        const QJsonArray otherNotices = state.value("otherNotices").toArray();
        if (!otherNotices.isEmpty())
            return "a request ended or went unsent: " +
                   QString::fromUtf8(QJsonDocument(otherNotices).toJson(QJsonDocument::Compact));
        if (state.value("answered").toInt() != kRequests)
            return QString("%1 answers came for %2 requests").arg(state.value("answered").toInt()).arg(kRequests);
        QSet<int> ids;
        for (const QString& slot : asks) {
            const int id = taken.value(slot).toInt();
            if (returned.value(slot).toString() != QString() || id <= 0 || ids.contains(id))
                return slot + ": not taken as a request of its own";
            ids.insert(id);
            if (calls.value(slot).toInt() != 1)
                return QString("%1: %2 answers").arg(slot).arg(calls.value(slot).toInt());
            QJsonArray expected;
            switch (slot.at(0).toLatin1()) {
            case 's': expected = QJsonArray{"ZOR-SIM-0001", "serial", 0, id}; break;
            case 'm': expected = QJsonArray{m_digest, "md5", 0, id}; break;
            default: expected = QJsonArray{"Folder created", "folder-create", 0, id}; break;
            }
            const QJsonArray got = answers.value(slot).toArray();
            if (got != expected)
                return slot + " got " + QString::fromUtf8(QJsonDocument(got).toJson(QJsonDocument::Compact)) +
                       ", its own is " + QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact));
            if (slot.startsWith('f') && !QFileInfo(m_f.serverPath(folderOf(slot))).isDir())
                return slot + ": the folder is not on the server";
        }
        return QString();
    }
    // The round's folders go again, so that the server's root stays small.
    void removeFolders(const QStringList& asks) const
    {
        for (const QString& slot : asks) {
            if (slot.startsWith('f'))
                QDir(m_f.serverPath(folderOf(slot))).removeRecursively();
        }
    }

private:
    ServerFixture m_f;
    QString m_digest;
    int m_round = 0;
    int m_held = 0;
};

// One round's end outside the timed part: false, with the benchmark ended,
// when an answer was wrong.
bool endRound(benchmark::State& state, Bench& bench, const QStringList& asks)
{
    state.PauseTiming();
    const QString wrong = bench.checkRound(asks);
    bench.removeFolders(asks);
    bench.nextRound();
    if (!wrong.isEmpty()) {
        state.SkipWithError(qPrintable(wrong));
        return false;
    }
    state.ResumeTiming();
    return true;
}

// The pacing floor, and the holds of a round.
void report(benchmark::State& state, const Bench& bench)
{
    state.counters["floor_ms"] = (kRequests - 1) * double(kPacing.sendPause);
    state.counters["held"] = benchmark::Counter(bench.held(), benchmark::Counter::kAvgIterations);
}

void BM_SixtyRequestsPressedAtOnce(benchmark::State& state)
{
    Bench bench;
    if (!bench.error.isEmpty()) {
        state.SkipWithError(qPrintable(bench.error));
        return;
    }
    const QStringList asks = asksTogether();
    for (auto _ : state) {
        QString script;
        for (const QString& slot : asks)
            script += bench.askScript(slot);
        bench.eval(script);
        if (!bench.waitForAnswers(kRequests)) {
            state.SkipWithError("not every answer came within 30 s");
            break;
        }
        if (!endRound(state, bench, asks))
            break;
    }
    report(state, bench);
}

// The reference: each request pressed once the answer before it came.
void BM_SixtyRequestsOneAtATime(benchmark::State& state)
{
    Bench bench;
    if (!bench.error.isEmpty()) {
        state.SkipWithError(qPrintable(bench.error));
        return;
    }
    const QStringList asks = asksInTurn();
    for (auto _ : state) {
        bool allCame = true;
        for (int i = 0; i < asks.size() && allCame; ++i) {
            bench.eval(bench.askScript(asks[i]));
            allCame = bench.waitForAnswers(i + 1);
        }
        if (!allCame) {
            state.SkipWithError("an answer did not come within 30 s");
            break;
        }
        if (!endRound(state, bench, asks))
            break;
    }
    report(state, bench);
}

} // namespace

BENCHMARK(BM_SixtyRequestsPressedAtOnce)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixtyRequestsOneAtATime)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
