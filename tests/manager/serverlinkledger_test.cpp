// The rules of what may run together on the server link, without a page or a
// server: which requests hold which, that every request keeps an identity of
// its own, whose each record and answer is (a late answer of a request that
// ended is used up by its mark, never lent to a later one), where each
// request's records and answers go, how long a held one waits for what
// holds it, and what a lost link ends.
#include <QtTest>

#include <algorithm>

#include "ServerLinkLedger.h"

namespace {

using Operation = ServerLinkLedger::Operation;
using Kind = ServerLinkLedger::Kind;
using State = ServerLinkLedger::State;
using Owner = ServerLinkLedger::CommandLineOwner;
using Answer = ServerLinkLedger::Answer;
using InstallStep = ServerLinkLedger::InstallStep;

bool isTextRequest(Kind kind)
{
    return kind == Kind::DatabaseMd5 || kind == Kind::Serial || kind == Kind::FileDelete ||
           kind == Kind::FolderDelete || kind == Kind::FolderCreate;
}

// A ledger on a clock the test moves.
struct Fixture {
    qint64 now = 0;
    ServerLinkLedger ledger{[this] { return now; }};

    Fixture() { ledger.setBounds(60000, 60000); }

    // A text request that goes at once has asked the server its question.
    int take(Kind kind, const QString& file = QString(), const QString& callback = QString())
    {
        const ServerLinkLedger::Taken taken = ledger.take(kind, file, callback);
        if (!taken.held && isTextRequest(kind))
            ledger.asked(taken.id, ServerLinkLedger::answerOf(kind));
        return taken.id;
    }
    // Ends the request of `kind` under way as its last answer would.
    int finish(Kind kind)
    {
        switch (kind) {
        case Kind::Upload:
        case Kind::Download: return ledger.transferRecord(kind, true);
        case Kind::Copy:
        case Kind::Install: {
            const int id = ledger.copyId();
            ledger.copyEnded();
            return id;
        }
        default: return ledger.answered(kind);
        }
    }
    QList<int> released()
    {
        QList<int> ids;
        int id;
        while (ledger.takeReleasable(&id))
            ids << id;
        return ids;
    }
    static QList<int> ids(const QList<ServerLinkLedger::Dropped>& dropped)
    {
        QList<int> list;
        for (const auto& one : dropped)
            list << one.id;
        return list;
    }
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class ServerLinkLedgerTest : public QObject {
    Q_OBJECT

private slots:
    // Every pair, in both orders: the later one is held exactly when the
    // client would take the answers of one for the other's, refuse a second
    // transfer of one direction, or mix two copies; it goes once the earlier
    // one ends, and says what it waits for.
    void clashTable_data()
    {
        QTest::addColumn<Kind>("running");
        QTest::addColumn<Kind>("asked");
        QTest::addColumn<bool>("held");
        const Kind kinds[] = {Kind::Upload, Kind::Download, Kind::Copy, Kind::Install, Kind::DatabaseMd5,
                              Kind::FileDelete, Kind::Serial, Kind::FolderCreate};
        const QList<QPair<Kind, Kind>> clashing{
            {Kind::Upload, Kind::Upload},       {Kind::Download, Kind::Download},  {Kind::Copy, Kind::Copy},
            {Kind::Copy, Kind::Install},        {Kind::Install, Kind::Copy},       {Kind::Install, Kind::Install},
            {Kind::Upload, Kind::Copy},         {Kind::Copy, Kind::Upload},        {Kind::Upload, Kind::Install},
            {Kind::Install, Kind::Upload},      {Kind::Upload, Kind::FileDelete},  {Kind::FileDelete, Kind::Upload},
            {Kind::Upload, Kind::DatabaseMd5},  {Kind::DatabaseMd5, Kind::Upload},
            {Kind::Download, Kind::DatabaseMd5}, {Kind::DatabaseMd5, Kind::Download},
        };
        for (const Kind running : kinds) {
            for (const Kind asked : kinds) {
                QTest::addRow("%s running, %s asked", ServerLinkLedger::kindName(running),
                              ServerLinkLedger::kindName(asked))
                    << running << asked << clashing.contains({running, asked});
            }
        }
    }

    void clashTable()
    {
        QFETCH(Kind, running);
        QFETCH(Kind, asked);
        QFETCH(bool, held);
        Fixture f;
        const int first = f.take(running, "first.bin");
        const ServerLinkLedger::Taken taken = f.ledger.take(asked, "second.bin");
        QVERIFY(taken.id > first);
        QCOMPARE(taken.held, held);
        if (held) {
            QCOMPARE(taken.cause.value("code").toString(), QString("waiting"));
            QCOMPARE(taken.cause.value("running").toString(), QString(ServerLinkLedger::kindName(running)));
            QCOMPARE(taken.cause.value("file").toString(), QString("first.bin"));
        }
        QVERIFY(f.released().isEmpty());
        QCOMPARE(f.finish(running), first);
        QCOMPARE(f.released(), held ? QList<int>{taken.id} : QList<int>{});
        QCOMPARE(f.ledger.heldCount(), 0);
    }

    // Held ones go in the order they came, each as soon as nothing under
    // way clashes with it; a later one of a direction waits for the earlier
    // held one once that one goes.
    void heldOnesGoInTurn()
    {
        Fixture f;
        const int md5 = f.take(Kind::DatabaseMd5);
        const int upload = f.take(Kind::Upload, "a.db");
        const int download = f.take(Kind::Download, "b.db");
        const int secondUpload = f.take(Kind::Upload, "c.db");
        QCOMPARE(f.ledger.heldCount(), 3);
        QCOMPARE(f.finish(Kind::DatabaseMd5), md5);
        QCOMPARE(f.released(), (QList<int>{upload, download}));
        QCOMPARE(f.ledger.find(secondUpload)->state, State::Held);
        QCOMPARE(f.finish(Kind::Upload), upload);
        QCOMPARE(f.released(), QList<int>{secondUpload});
    }

    // A request that stays held when what held it ends is told what holds
    // it now, once: an installation held behind an upload waits for the copy
    // that went when the upload ended; one still held behind the same
    // request hears nothing new.
    void heldOneIsToldWhatHoldsItNow()
    {
        Fixture f;
        f.take(Kind::Upload, "a.db");
        const int md5 = f.take(Kind::DatabaseMd5);
        const int copy = f.take(Kind::Copy, "big.bin");
        const int install = f.take(Kind::Install, "plugin.tar.gz");
        QVERIFY(f.ledger.heldBehindAnother().isEmpty());

        f.finish(Kind::Upload);
        QCOMPARE(f.released(), (QList<int>{md5, copy}));
        const QList<ServerLinkLedger::Taken> changed = f.ledger.heldBehindAnother();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0].id, install);
        QVERIFY(changed[0].held);
        QCOMPARE(changed[0].cause.value("code").toString(), QString("waiting"));
        QCOMPARE(changed[0].cause.value("running").toString(), QString("copy"));
        QCOMPARE(changed[0].cause.value("file").toString(), QString("big.bin"));
        QVERIFY(f.ledger.heldBehindAnother().isEmpty());

        QCOMPARE(f.finish(Kind::Copy), copy);
        QCOMPARE(f.released(), QList<int>{install});
        QVERIFY(f.ledger.heldBehindAnother().isEmpty());
    }

    // A record belongs to the transfer of its direction under way; one that
    // comes once its transfer ended here belongs to none, also when a new
    // transfer of the direction was taken meanwhile: it never lands on that
    // one.
    void recordsBelongToTheirOwnTransfer()
    {
        Fixture f;
        QCOMPARE(f.ledger.transferRecord(Kind::Download, false), 0);
        const int first = f.take(Kind::Upload, "a.db");
        QCOMPARE(f.ledger.transferRecord(Kind::Download, false), 0);
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, false), first);
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true), first);
        QVERIFY(!f.ledger.isLive(first));
        const ServerLinkLedger::Taken second = f.ledger.take(Kind::Upload, "b.db");
        QVERIFY(!second.held);
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, false), second.id);
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true), second.id);
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true), 0);
    }

    // Each answer of a kind is the oldest sent request's of that kind; a
    // kind never answers for another, and one nobody waits for is nobody's.
    void answersGoToTheirRequest()
    {
        Fixture f;
        const int serial = f.take(Kind::Serial);
        const int md5 = f.take(Kind::DatabaseMd5);
        const int secondSerial = f.take(Kind::Serial);
        QCOMPARE(f.ledger.awaiting(serial), 1);
        QCOMPARE(f.ledger.awaiting(secondSerial), 1);
        QCOMPARE(f.ledger.answered(Kind::DatabaseMd5), md5);
        QCOMPARE(f.ledger.answered(Kind::Serial), serial);
        QCOMPARE(f.ledger.answered(Kind::Serial), secondSerial);
        QCOMPARE(f.ledger.answered(Kind::Serial), 0);
        QCOMPARE(f.ledger.answered(Kind::FileDelete), 0);
    }

    // The server answers every question in the order it came, also the
    // question of a request that ended meanwhile: its mark takes that
    // answer, and the next answer of the kind is the later request's own.
    // A mark takes only an answer of its own kind.
    void lateAnswerIsUsedUpByTheMarkOfItsEndedRequest_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("answer");
        QTest::newRow("a copy's digest") << Kind::Copy << int(Answer::FileMd5);
        QTest::newRow("a copy's piece") << Kind::Copy << int(Answer::FileAppend);
        QTest::newRow("a copy's creation") << Kind::Copy << int(Answer::FileCreate);
        QTest::newRow("an installation's digest") << Kind::Install << int(Answer::FileMd5);
        QTest::newRow("a serial") << Kind::Serial << int(Answer::Serial);
        QTest::newRow("a database MD5") << Kind::DatabaseMd5 << int(Answer::DatabaseMd5);
    }

    void lateAnswerIsUsedUpByTheMarkOfItsEndedRequest()
    {
        QFETCH(Kind, kind);
        QFETCH(int, answer);
        const auto asked = static_cast<Answer>(answer);
        const Answer other = asked == Answer::FileMd5 ? Answer::FileAppend : Answer::FileMd5;
        Fixture f;
        const int first = f.ledger.take(kind, "a.bin").id;
        f.ledger.asked(first, asked);
        QVERIFY(f.ledger.end(first));
        QCOMPARE(f.ledger.marks(), 1);
        const int second = f.ledger.take(kind, "b.bin").id;
        QVERIFY(second != first);
        f.ledger.asked(second, other);
        f.ledger.asked(second, asked);
        // The other kind's answer is the later request's: the mark waits.
        QCOMPARE(f.ledger.answerCame(other), second);
        QCOMPARE(f.ledger.marks(), 1);
        QCOMPARE(f.ledger.answerCame(asked), 0);
        QCOMPARE(f.ledger.marks(), 0);
        QCOMPARE(f.ledger.awaiting(second), 1);
        QCOMPARE(f.ledger.answerCame(asked), second);
        QCOMPARE(f.ledger.awaiting(second), 0);
        QCOMPARE(f.ledger.answerCame(asked), 0);
    }

    // When the server never answers the question of a copy that ended, its
    // mark takes the next copy's answer: that copy is never told done on
    // another's answer; it waits, ends for its silence and leaves a mark of
    // its own. A lost link takes every mark with it: the new link owes
    // nothing of the old one.
    void markOfANeverAnsweredCopyFailsTheNextOneSafely()
    {
        Fixture f;
        f.ledger.setBounds(1000, 1000);
        const int first = f.take(Kind::Copy, "a.bin");
        f.ledger.asked(first, Answer::FileMd5);
        f.now = 1000;
        QCOMPARE(f.ledger.boundsReached().silentCopy, first);
        QCOMPARE(f.ledger.marks(), 1);
        const int second = f.take(Kind::Copy, "b.bin");
        f.ledger.asked(second, Answer::FileMd5);
        QCOMPARE(f.ledger.answerCame(Answer::FileMd5), 0);
        QVERIFY(f.ledger.isLive(second));
        QCOMPARE(f.ledger.awaiting(second), 1);
        f.now += f.ledger.untilNextBound();
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(expired.silentCopy, second);
        QCOMPARE(expired.silentCause.value("code").toString(), QString("silent"));
        QCOMPARE(f.ledger.marks(), 1);
        f.ledger.linkLost();
        QCOMPARE(f.ledger.marks(), 0);
        const int third = f.take(Kind::Copy, "c.bin");
        f.ledger.asked(third, Answer::FileMd5);
        QCOMPARE(f.ledger.answerCame(Answer::FileMd5), third);
    }

    // An installation's command lines name it: the late answer of a step of
    // an installation that ended is still that one's, never the next one's.
    void installationStepAnswerStaysWithItsInstallation()
    {
        Fixture f;
        const int first = f.take(Kind::Install, "plugin.tar.gz");
        f.ledger.find(first)->chain.step = InstallStep::Unpacking;
        f.ledger.commandLineSent(Owner::Unpack, "tar -C /opt -xvf plugin.tar.gz", first);
        f.ledger.copyEnded();
        const int second = f.take(Kind::Install, "plugin.tar.gz");
        f.ledger.find(second)->chain.step = InstallStep::Unpacking;
        f.ledger.commandLineSent(Owner::Unpack, "tar -C /opt -xvf plugin.tar.gz", second);
        CommandLine owed;
        QVERIFY(f.ledger.commandLineAnswered("", &owed));
        QCOMPARE(owed.id, first);
        QVERIFY(f.ledger.commandLineAnswered("tar -C /opt -xvf plugin.tar.gz", &owed));
        QCOMPARE(owed.id, second);
        // The step's answer does not end the installation.
        QCOMPARE(f.ledger.copyId(), second);
    }

    // Each request keeps the callback it came with: records and answers go
    // there, whichever request came last.
    void eachRequestKeepsItsOwnCallback()
    {
        Fixture f;
        const int upload = f.take(Kind::Upload, "a.db", "rec('up')");
        const int serial = f.take(Kind::Serial, QString(), "rec('serial')");
        const int command = f.take(Kind::Command, QString(), "rec('command')");
        f.ledger.commandLineSent(Owner::Execute, "echo a", command);
        const int md5 = f.take(Kind::DatabaseMd5, QString(), "rec('md5')");
        QVERIFY(f.ledger.find(md5)->state == State::Held);
        QString callback;
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, false, &callback), upload);
        QCOMPARE(callback, QString("rec('up')"));
        QCOMPARE(f.ledger.answered(Kind::Serial, &callback), serial);
        QCOMPARE(callback, QString("rec('serial')"));
        CommandLine owed;
        QVERIFY(f.ledger.commandLineAnswered("echo a", &owed, &callback));
        QCOMPARE(callback, QString("rec('command')"));
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true, &callback), upload);
        QCOMPARE(callback, QString("rec('up')"));
        int released = 0;
        QVERIFY(f.ledger.takeReleasable(&released));
        QCOMPARE(released, md5);
        QCOMPARE(f.ledger.find(md5)->callback, QString("rec('md5')"));
    }

    // The page's line that waits behind an installation's restart was never
    // sent: a lost link finds it held, and once it goes it is sent.
    void lineWaitingBehindARestartIsHeld()
    {
        for (const bool released : {false, true}) {
            Fixture f;
            const int installation = f.take(Kind::Install, "plugin.tar.gz");
            f.ledger.find(installation)->chain.step = InstallStep::Restarting;
            const int page = f.take(Kind::Command);
            f.ledger.holdCommandLine(Owner::Execute, "echo a", page);
            QCOMPARE(f.ledger.find(page)->state, State::Held);
            if (released) {
                f.ledger.copyEnded();
                QCOMPARE(f.ledger.releaseCommandLines().size(), 1);
            }
            const QList<ServerLinkLedger::Request> lost = f.ledger.linkLost();
            const auto found = std::find_if(lost.cbegin(), lost.cend(),
                                            [page](const ServerLinkLedger::Request& r) { return r.id == page; });
            QVERIFY(found != lost.cend());
            QCOMPARE(found->state, released ? State::Sent : State::Held);
        }
    }

    // A held one ends after the bound of quiet of what holds it. Only what
    // the server sends is news: a request the page sends meanwhile is none.
    void heldOneEndsAfterTheBoundWithoutNews_data()
    {
        QTest::addColumn<Kind>("holder");
        QTest::addColumn<Kind>("held");
        QTest::addColumn<bool>("newsAt50");    // the server sends news of the holder at 50 s
        QTest::addColumn<bool>("sentAt50");    // the page sends another of the holder's kind at 50 s
        QTest::addColumn<qint64>("droppedAt");
        QTest::addColumn<QString>("what");
        QTest::newRow("upload behind a silent MD5") << Kind::DatabaseMd5 << Kind::Upload << false << false
                                                    << qint64(60000) << "md5";
        QTest::newRow("upload behind an MD5, another MD5 sent at 50 s")
            << Kind::DatabaseMd5 << Kind::Upload << false << true << qint64(60000) << "md5";
        QTest::newRow("upload behind an upload with records at 50 s")
            << Kind::Upload << Kind::Upload << true << false << qint64(110000) << "upload";
        QTest::newRow("copy behind an upload") << Kind::Upload << Kind::Copy << false << false << qint64(60000)
                                               << "upload";
    }

    void heldOneEndsAfterTheBoundWithoutNews()
    {
        QFETCH(Kind, holder);
        QFETCH(Kind, held);
        QFETCH(bool, newsAt50);
        QFETCH(bool, sentAt50);
        QFETCH(qint64, droppedAt);
        QFETCH(QString, what);
        Fixture f;
        f.take(holder, "first");
        const int id = f.take(held, "second");
        QCOMPARE(f.ledger.untilNextBound(), qint64(60000));
        f.now = 50000;
        if (newsAt50)
            QVERIFY(f.ledger.transferRecord(holder, false) != 0);
        if (sentAt50)
            f.take(holder);
        f.now = droppedAt - 1;
        QVERIFY(f.ledger.boundsReached().dropped.isEmpty());
        QCOMPARE(f.ledger.untilNextBound(), qint64(1));
        f.now = droppedAt;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{id});
        const QJsonObject cause = expired.dropped[0].cause;
        QCOMPARE(cause.value("code").toString(), QString("hold-bound"));
        QCOMPARE(cause.value("what").toString(), what);
        QCOMPARE(cause.value("seconds").toDouble(), 60.0);
        QVERIFY(!f.ledger.isLive(id));
        QVERIFY(f.released().isEmpty());
    }

    // What is held behind a copy whose server falls silent always ends the
    // same way: dropped with the copy's silence as its cause, never sent
    // after the copy fails, whichever bound is due first.
    void heldBehindASilentCopyIsAlwaysDropped_data()
    {
        QTest::addColumn<int>("holdBound");
        QTest::addColumn<int>("copyBound");
        QTest::addColumn<qint64>("heldAt");
        // When the copy ends for its silence: with the held ones, or later,
        // at its own bound.
        QTest::addColumn<qint64>("copyEndsAt");
        QTest::newRow("equal bounds, held at the copy's start") << 600 << 600 << qint64(0) << qint64(600);
        QTest::newRow("equal bounds, held later") << 600 << 600 << qint64(100) << qint64(600);
        QTest::newRow("shorter hold") << 300 << 600 << qint64(0) << qint64(600);
        QTest::newRow("shorter copy bound") << 600 << 300 << qint64(0) << qint64(300);
    }

    void heldBehindASilentCopyIsAlwaysDropped()
    {
        QFETCH(int, holdBound);
        QFETCH(int, copyBound);
        QFETCH(qint64, heldAt);
        QFETCH(qint64, copyEndsAt);
        Fixture f;
        f.ledger.setBounds(holdBound, copyBound);
        const int copy = f.take(Kind::Copy, "first.bin");
        f.now = heldAt;
        const int upload = f.take(Kind::Upload, "a.db");
        const int secondCopy = f.take(Kind::Copy, "second.bin");
        QList<int> dropped;
        int silentCopy = 0;
        for (int step = 0; step < 10 && f.ledger.heldCount() > 0; ++step) {
            f.now += f.ledger.untilNextBound();
            const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
            if (expired.silentCopy) {
                silentCopy = expired.silentCopy;
                QCOMPARE(f.now, copyEndsAt);
                QCOMPARE(expired.silentCause.value("code").toString(), QString("silent"));
            }
            dropped << Fixture::ids(expired.dropped);
            for (const auto& one : expired.dropped)
                QCOMPARE(one.cause.value("what").toString(), QString("copy"));
            QVERIFY(f.released().isEmpty());
        }
        QCOMPARE(dropped, (QList<int>{upload, secondCopy}));
        QCOMPARE(f.ledger.heldCount(), 0);
        // A copy that outlives what it held still ends for its silence.
        if (silentCopy == 0) {
            QVERIFY(f.ledger.isLive(copy));
            f.now += f.ledger.untilNextBound();
            QCOMPARE(f.now, copyEndsAt);
            const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
            silentCopy = expired.silentCopy;
            QVERIFY(expired.dropped.isEmpty());
        }
        QCOMPARE(silentCopy, copy);
        QVERIFY(!f.ledger.copyRunning());
    }

    // A copy that hears nothing for its bound ends; each answer of the
    // server starts its wait afresh.
    void silentCopyEnds()
    {
        Fixture f;
        const int copy = f.take(Kind::Install, "plugin.tar.gz");
        f.now = 40000;
        f.ledger.copyHeard();
        f.now = 99999;
        QCOMPARE(f.ledger.boundsReached().silentCopy, 0);
        f.now = 100000;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(expired.silentCopy, copy);
        QCOMPARE(expired.silentKind, Kind::Install);
        QCOMPARE(expired.silentCause.value("seconds").toDouble(), 60.0);
        QVERIFY(!f.ledger.copyRunning());
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));
    }

    // A lost link ends everything: each request once, with its identity and
    // whether it was sent or still held; nothing goes after it.
    void lostLinkEndsEveryRequest()
    {
        Fixture f;
        const int upload = f.take(Kind::Upload, "a.db");
        const int md5 = f.take(Kind::DatabaseMd5);
        const int serial = f.take(Kind::Serial);
        f.ledger.commandLineSent(Owner::Guardian, "x");
        const QList<ServerLinkLedger::Request> lost = f.ledger.linkLost();
        QCOMPARE(lost.size(), 3);
        QCOMPARE(lost[0].id, upload);
        QCOMPARE(lost[0].state, State::Sent);
        QCOMPARE(lost[1].id, md5);
        QCOMPARE(lost[1].state, State::Held);
        QCOMPARE(lost[2].id, serial);
        QVERIFY(f.ledger.linkLost().isEmpty());
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true), 0);
        QCOMPARE(f.ledger.answered(Kind::Serial), 0);
        CommandLine owed;
        QVERIFY(!f.ledger.commandLineAnswered("", &owed));
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));
        // Identities are never given twice.
        QVERIFY(f.take(Kind::Serial) > serial);
    }

    // An answer that names its line is the oldest owed line of that text;
    // one that names none is the oldest of all, as the server answers in
    // turn; a line nobody waits for is nobody's. The page's line answers its
    // own request.
    void commandLineAnswersFindTheirOwner_data()
    {
        QTest::addColumn<QStringList>("answers");   // the lines the answers name, "" for none
        QTest::addColumn<QList<int>>("owners");     // -1: nobody's
        QTest::newRow("in turn, naming none")
            << QStringList{"", "", "", ""}
            << QList<int>{int(Owner::Execute), int(Owner::Guardian), int(Owner::Execute), -1};
        QTest::newRow("naming their lines, out of turn")
            << QStringList{"echo b", "/bin/guard x", "echo a", "echo a"}
            << QList<int>{int(Owner::Execute), int(Owner::Guardian), int(Owner::Execute), -1};
        QTest::newRow("a line never sent") << QStringList{"rm -rf /", ""} << QList<int>{-1, int(Owner::Execute)};
    }

    void commandLineAnswersFindTheirOwner()
    {
        QFETCH(QStringList, answers);
        QFETCH(QList<int>, owners);
        Fixture f;
        const int a = f.take(Kind::Command);
        f.ledger.commandLineSent(Owner::Execute, "echo a", a);
        f.ledger.commandLineSent(Owner::Guardian, "/bin/guard x");
        const int b = f.take(Kind::Command);
        f.ledger.commandLineSent(Owner::Execute, "echo b", b);
        QList<int> found;
        for (const QString& line : answers) {
            CommandLine owed;
            const bool known = f.ledger.commandLineAnswered(line.toStdString(), &owed);
            found << (known ? int(owed.owner) : -1);
            if (known && owed.owner == Owner::Execute) {
                QCOMPARE(owed.id, owed.line == "echo a" ? a : b);
                QVERIFY(!f.ledger.isLive(owed.id));
            }
        }
        QCOMPARE(found, owners);
    }

    // While an installation waits for its restart's answer, the page's lines
    // wait; they go once it is answered or its wait is over. A restart
    // answered after that wait is used up by its mark, never taken for the
    // first line sent after it, whether its answer names its line or not.
    // An answer that names no line cannot say whether the mark's line was
    // answered at all: the line after it then ends in that doubt, never as
    // answered.
    void linesWaitBehindAnInstallationsRestart_data()
    {
        QTest::addColumn<QString>("restartAnswerNames");
        QTest::newRow("answers naming no line") << "";
        QTest::newRow("answers naming their line") << "kill $(pidof mono)";
    }

    void linesWaitBehindAnInstallationsRestart()
    {
        QFETCH(QString, restartAnswerNames);
        Fixture f;
        const int installation = f.take(Kind::Install, "plugin.tar.gz");
        QVERIFY(!f.ledger.commandLineMustWait());
        f.ledger.find(installation)->chain.step = InstallStep::Restarting;
        f.ledger.commandLineSent(Owner::Restart, "kill $(pidof mono)", installation);
        QVERIFY(f.ledger.commandLineMustWait());
        const int page = f.take(Kind::Command);
        f.ledger.holdCommandLine(Owner::Execute, "echo a", page);
        f.ledger.holdCommandLine(Owner::Console, "uptime");
        // The restart's wait is over: the installation ends without it.
        f.ledger.copyEnded();
        QVERIFY(!f.ledger.commandLineMustWait());
        const QList<ServerLinkLedger::CommandLine> lines = f.ledger.releaseCommandLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].line, std::string("echo a"));
        QCOMPARE(lines[0].id, page);
        QCOMPARE(lines[1].owner, Owner::Console);
        QVERIFY(f.ledger.releaseCommandLines().isEmpty());
        for (const ServerLinkLedger::CommandLine& line : lines)
            f.ledger.commandLineSent(line.owner, line.line, line.id);

        CommandLine owed;
        QVERIFY(f.ledger.commandLineAnswered(restartAnswerNames.toStdString(), &owed));
        QCOMPARE(owed.owner, Owner::Restart);
        QVERIFY(owed.ended);
        QVERIFY(f.ledger.isLive(page));
        QVERIFY(f.ledger.commandLineAnswered(restartAnswerNames.isEmpty() ? "" : "echo a", &owed));
        QCOMPARE(owed.id, page);
        QVERIFY(!owed.ended);
        QCOMPARE(owed.doubtful, restartAnswerNames.isEmpty());
        QVERIFY(!f.ledger.isLive(page));
    }

    // Two lines under way behind a line the server never answers, on a
    // server whose answers name no line: the mark takes the first line's
    // answer, and the second line's would read as the first's. Neither is
    // ever told as answered; with answers that name their lines both are.
    void linesUnderWayBehindAMarkAreNeverToldAnotherLinesAnswer_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("answers naming no line") << false;
        QTest::newRow("answers naming their line") << true;
    }

    void linesUnderWayBehindAMarkAreNeverToldAnotherLinesAnswer()
    {
        QFETCH(bool, named);
        Fixture f;
        const int installation = f.take(Kind::Install, "plugin.tar.gz");
        f.ledger.find(installation)->chain.step = InstallStep::Restarting;
        f.ledger.commandLineSent(Owner::Restart, "kill $(pidof mono)", installation);
        f.ledger.copyEnded();
        const int one = f.take(Kind::Command);
        f.ledger.commandLineSent(Owner::Execute, "echo one", one);
        const int two = f.take(Kind::Command);
        f.ledger.commandLineSent(Owner::Execute, "echo two", two);
        // The restart is never answered: the answers are the two lines'.
        CommandLine owed;
        QVERIFY(f.ledger.commandLineAnswered(named ? "echo one" : "", &owed));
        QCOMPARE(owed.ended, !named);
        if (named) {
            QCOMPARE(owed.id, one);
            QVERIFY(!owed.doubtful);
        }
        QVERIFY(f.ledger.commandLineAnswered(named ? "echo two" : "", &owed));
        QCOMPARE(owed.id, named ? two : one);
        QCOMPARE(owed.doubtful, !named);
        QVERIFY(!f.ledger.isLive(one));
        QCOMPARE(f.ledger.isLive(two), !named);
        if (named)
            return;
        // The second line's answer never comes (the first took it): it ends
        // at its bound.
        f.now = 600000;
        QCOMPARE(Fixture::ids(f.ledger.boundsReached().unanswered), QList<int>{two});
    }

    // Every request to the server ends within its bound while the link
    // lives: a text request after a minute, a command line (which may run
    // for minutes) after ten. It ends with its bound as the cause and leaves
    // a mark: its answer, if it still comes, is used up and said to be that
    // request's, late; the request asked after it gets its own.
    void unansweredRequestEndsAtItsBound_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("bound");
        QTest::newRow("serial") << Kind::Serial << 60000;
        QTest::newRow("database MD5") << Kind::DatabaseMd5 << 60000;
        QTest::newRow("folder creation") << Kind::FolderCreate << 60000;
        QTest::newRow("folder deletion") << Kind::FolderDelete << 60000;
        QTest::newRow("file deletion") << Kind::FileDelete << 60000;
        QTest::newRow("command line") << Kind::Command << 600000;
    }

    void unansweredRequestEndsAtItsBound()
    {
        QFETCH(Kind, kind);
        QFETCH(int, bound);
        Fixture f;
        f.ledger.setAnswerBounds(60000, 600000);
        const bool command = kind == Kind::Command;
        auto ask = [&](const QString& callback) {
            const int id = f.take(kind, QString(), callback);
            if (command)
                f.ledger.commandLineSent(Owner::Execute, "echo a", id);
            return id;
        };
        // The answer as it comes; `late` is filled when a mark took it.
        auto answer = [&](ServerLinkLedger::Late* late, QString* callback) {
            if (!command)
                return f.ledger.answered(kind, callback, late);
            CommandLine owed;
            if (!f.ledger.commandLineAnswered("echo a", &owed, callback, late))
                return -1;
            return owed.ended ? 0 : owed.id;
        };
        f.now = 1000;
        const int first = ask("first(");
        QCOMPARE(f.ledger.untilNextBound(), qint64(bound));
        f.now = 1000 + bound - 1;
        QVERIFY(f.ledger.boundsReached().unanswered.isEmpty());
        f.now = 1000 + bound;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(expired.unanswered.size(), 1);
        QCOMPARE(expired.unanswered[0].id, first);
        QCOMPARE(expired.unanswered[0].kind, kind);
        QCOMPARE(expired.unanswered[0].cause.value("code").toString(), QString("answer-bound"));
        QCOMPARE(expired.unanswered[0].cause.value("seconds").toDouble(), bound / 1000.0);
        QVERIFY(!f.ledger.isLive(first));
        QCOMPARE(f.ledger.marks(), 1);
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));

        const int second = ask("second(");
        ServerLinkLedger::Late late;
        QString callback;
        QCOMPARE(answer(&late, &callback), 0);
        QCOMPARE(late.id, first);
        QCOMPARE(late.kind, kind);
        QCOMPARE(late.callback, QString("first("));
        QCOMPARE(f.ledger.marks(), 0);
        QVERIFY(f.ledger.isLive(second));
        late = ServerLinkLedger::Late();
        QCOMPARE(answer(&late, &callback), second);
        QCOMPARE(callback, QString("second("));
        QCOMPARE(late.id, 0);
    }

    // A database MD5 that ends unanswered may still be answered, and a
    // transfer would take that answer for its own: what it held goes with
    // it, even when its own hold would have lasted longer.
    void heldBehindAnUnansweredRequestGoesWithIt()
    {
        Fixture f;
        f.ledger.setAnswerBounds(60000, 600000);
        const int md5 = f.take(Kind::DatabaseMd5);
        f.now = 30000;
        const int upload = f.take(Kind::Upload, "a.db");
        QCOMPARE(f.ledger.find(upload)->state, State::Held);
        f.now = 60000;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(Fixture::ids(expired.unanswered), QList<int>{md5});
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{upload});
        QCOMPARE(expired.dropped[0].cause.value("what").toString(), QString("md5"));
        QVERIFY(f.released().isEmpty());
        QVERIFY(!f.ledger.isLive(upload));
    }

    // A request that got its answer, or that is still held (it never went
    // out), has no bound of its answer to wait out.
    void onlyASentRequestWaitsOutItsAnswerBound()
    {
        Fixture f;
        f.ledger.setAnswerBounds(1000, 1000);
        f.take(Kind::Upload, "a.db");
        const int md5 = f.take(Kind::DatabaseMd5);
        QCOMPARE(f.ledger.find(md5)->state, State::Held);
        const int serial = f.take(Kind::Serial);
        QCOMPARE(f.ledger.answered(Kind::Serial), serial);
        f.now = 999;
        f.ledger.transferRecord(Kind::Upload, false);
        f.now = 1500;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QVERIFY(expired.unanswered.isEmpty());
        QVERIFY(expired.dropped.isEmpty());
        QVERIFY(f.ledger.isLive(md5));
    }

    // On a server whose answers name no line, answers are taken in turn: an
    // ended line's mark takes the next one. A line that is never answered
    // (an installation's unpack ended by the copy's bound, a line no page
    // waits for) makes every later line end at its bound, unanswered, but
    // none ever ends with another line's answer, and no late answer that
    // may be another line's is said to be an ended line's. A renewed link
    // owes nothing of the old one.
    void unnamedAnswersAfterANeverAnsweredLineAreNeverAnotherLines_data()
    {
        QTest::addColumn<int>("neverAnswered");
        QTest::newRow("an installation's unpack, ended by the copy's bound") << int(Owner::Unpack);
        QTest::newRow("a console line") << int(Owner::Console);
    }

    void unnamedAnswersAfterANeverAnsweredLineAreNeverAnotherLines()
    {
        QFETCH(int, neverAnswered);
        Fixture f;
        f.ledger.setAnswerBounds(60000, 600000);
        if (Owner(neverAnswered) == Owner::Unpack) {
            const int installation = f.take(Kind::Install, "plugin.tar.gz");
            f.ledger.find(installation)->chain.step = InstallStep::Unpacking;
            f.ledger.commandLineSent(Owner::Unpack, "tar -C /opt -xvf plugin.tar.gz", installation);
            f.now = 60000;
            QCOMPARE(f.ledger.boundsReached().silentCopy, installation);
            QCOMPARE(f.ledger.marks(), 1);
        } else {
            f.ledger.commandLineSent(Owner::Console, "uptime");
        }
        // The lines a person runs after it, each once the one before ended:
        // the answer that comes for each is the one before's.
        QList<int> lines;
        for (const char* text : {"echo one", "echo two", "echo three"}) {
            const int id = f.take(Kind::Command, QString(), "cb(");
            f.ledger.commandLineSent(Owner::Execute, text, id);
            lines << id;
            CommandLine owed;
            ServerLinkLedger::Late late;
            QVERIFY(f.ledger.commandLineAnswered("", &owed, nullptr, &late));
            QVERIFY2(owed.id != id, text);
            // Nor is it said to be the ended line's, late: it may not be.
            QCOMPARE(late.id, 0);
            QVERIFY(f.ledger.isLive(id));
            f.now += 600000;
            const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
            QCOMPARE(Fixture::ids(expired.unanswered), QList<int>{id});
        }
        QCOMPARE(f.ledger.marks(), 1);
        f.ledger.linkLost();
        QCOMPARE(f.ledger.marks(), 0);
        CommandLine owed;
        QVERIFY(!f.ledger.commandLineAnswered("", &owed));
    }

private:
    using CommandLine = ServerLinkLedger::CommandLine;
};

QTEST_GUILESS_MAIN(ServerLinkLedgerTest)
#include "serverlinkledger_test.moc"
