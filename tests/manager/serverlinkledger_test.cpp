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
using Answer = ServerLinkLedger::Answer;
using Ask = ServerLinkLedger::Ask;
using Came = ServerLinkLedger::Came;
using InstallStep = ServerLinkLedger::InstallStep;

bool asksOne(Kind kind)
{
    return kind == Kind::DatabaseMd5 || kind == Kind::Serial || kind == Kind::FileDelete ||
           kind == Kind::FolderDelete || kind == Kind::FolderCreate || kind == Kind::Command || kind == Kind::Line;
}

// The questions a request of `kind` asks, naming `file` (a folder, a file,
// a line) where its answers name one.
QList<Ask> asksOf(Kind kind, const QString& file)
{
    if (kind == Kind::Copy || kind == Kind::Install)
        return {{Answer::FileCreate, file}, {Answer::FileAppend, file}, {Answer::FileMd5, QString()}};
    if (asksOne(kind))
        return {{ServerLinkLedger::answerOf(kind), file}};
    return {};
}

// A ledger on a clock the test moves, with bounds the test sets.
struct Fixture {
    qint64 now = 0;
    ServerLinkLedger::Bounds bounds;
    ServerLinkLedger ledger{[this] { return now; }, &bounds};

    // A request that asks one question has asked it once it went.
    int take(Kind kind, const QString& file = QString(), const QString& callback = QString())
    {
        const ServerLinkLedger::Taken taken = ledger.take(kind, file, callback, asksOf(kind, file));
        if (!taken.held && asksOne(kind))
            ledger.asked(taken.id, ServerLinkLedger::answerOf(kind), file);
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
            ledger.end(id);
            return id;
        }
        default: return answer(kind).id;
        }
    }
    // An answer to a request of `kind` came, naming `name`: the request it
    // answers ends with it.
    Came answer(Kind kind, const QString& name = QString())
    {
        const Came came = ledger.answerCame(ServerLinkLedger::answerOf(kind), name);
        if (came.id && !came.late)
            ledger.end(came.id);
        return came;
    }
    QList<int> released()
    {
        QList<int> ids;
        int id;
        while (ledger.takeReleasable(&id)) {
            ids << id;
            const ServerLinkLedger::Request* request = ledger.find(id);
            if (asksOne(request->kind))
                ledger.asked(id, ServerLinkLedger::answerOf(request->kind), request->asks.value(0).name);
        }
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
    // An answer that names its folder goes to the request of that folder,
    // whatever the order.
    void answersGoToTheirRequest()
    {
        Fixture f;
        const int serial = f.take(Kind::Serial);
        const int md5 = f.take(Kind::DatabaseMd5);
        const int secondSerial = f.take(Kind::Serial);
        const int folderA = f.take(Kind::FolderCreate, "a");
        const int folderB = f.take(Kind::FolderCreate, "b");
        QCOMPARE(f.ledger.awaiting(serial), 1);
        QCOMPARE(f.ledger.awaiting(secondSerial), 1);
        QCOMPARE(f.answer(Kind::DatabaseMd5).id, md5);
        QCOMPARE(f.answer(Kind::Serial).id, serial);
        QCOMPARE(f.answer(Kind::Serial).id, secondSerial);
        QCOMPARE(f.answer(Kind::Serial).id, 0);
        QCOMPARE(f.answer(Kind::FileDelete).id, 0);
        QCOMPARE(f.answer(Kind::FolderCreate, "b").id, folderB);
        QCOMPARE(f.answer(Kind::FolderCreate, "a").id, folderA);
    }

    // The server answers every question, also the question of a request
    // that ended meanwhile: its mark takes that answer, which reaches that
    // request, late. A mark takes only an answer of its own kind.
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
        const int first = f.ledger.take(kind, "a.bin", "first(").id;
        f.ledger.asked(first, asked, "a.bin");
        QVERIFY(f.ledger.end(first));
        QCOMPARE(f.ledger.marks(), 1);
        const int second = f.ledger.take(kind, "b.bin").id;
        f.ledger.asked(second, other, "b.bin");
        // The other kind's answer is the later request's: the mark waits.
        QCOMPARE(f.ledger.answerCame(other, "b.bin").id, second);
        QCOMPARE(f.ledger.marks(), 1);
        const Came late = f.ledger.answerCame(asked, "a.bin");
        QCOMPARE(late.id, first);
        QVERIFY(late.late);
        QVERIFY(!late.unsure);
        QCOMPARE(late.kind, kind);
        QCOMPARE(late.callback, QString("first("));
        QCOMPARE(f.ledger.marks(), 0);
        QCOMPARE(f.ledger.answerCame(asked, "a.bin").id, 0);
    }

    // After a request ended unanswered, a later one of the same kind is held
    // while the lost answer may still come: taken in turn, their answers
    // could not be told apart. It goes as soon as the late answer came, and
    // its own answer is then surely its own. If the late answer never
    // comes, it ends unsent at the hold bound, naming what was lost. An
    // answer that names its folder or file lets a request of another name
    // go at once; one of the same name waits as well. A new link starts
    // every stream afresh.
    void laterRequestWaitsWhileAnAnswerOfItsStreamIsLost_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("lost");
        QTest::addColumn<QString>("later");
        QTest::addColumn<bool>("held");
        QTest::newRow("serial") << Kind::Serial << "" << "" << true;
        QTest::newRow("database MD5") << Kind::DatabaseMd5 << "" << "" << true;
        QTest::newRow("command line, server naming none") << Kind::Command << "echo a" << "echo b" << true;
        QTest::newRow("line no page waits for") << Kind::Line << "uptime" << "echo b" << true;
        QTest::newRow("folder creation, another folder") << Kind::FolderCreate << "folder-a" << "folder-b" << false;
        QTest::newRow("folder creation, the same folder") << Kind::FolderCreate << "folder-a" << "folder-a" << true;
        QTest::newRow("file deletion, another file") << Kind::FileDelete << "a.txt" << "b.txt" << false;
        QTest::newRow("copy, another file") << Kind::Copy << "a.bin" << "b.bin" << true;
    }

    void laterRequestWaitsWhileAnAnswerOfItsStreamIsLost()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, lost);
        QFETCH(QString, later);
        QFETCH(bool, held);
        for (const bool lateAnswerComes : {true, false}) {
            Fixture f;
            const int first = f.take(kind, lost, "first(");
            if (kind == Kind::Copy)
                f.ledger.asked(first, Answer::FileMd5);
            f.ledger.end(first);
            const ServerLinkLedger::Taken taken = f.ledger.take(kind, later, "later(", asksOf(kind, later));
            QCOMPARE(taken.held, held);
            if (!held) {
                // Its answer names it: the mark of the other name waits.
                f.ledger.asked(taken.id, ServerLinkLedger::answerOf(kind), later);
                QCOMPARE(f.answer(kind, later).id, taken.id);
                QCOMPARE(f.ledger.marks(), 1);
                return;
            }
            QCOMPARE(taken.cause.value("code").toString(), QString("out-of-step"));
            QCOMPARE(taken.cause.value("what").toString(), QString(ServerLinkLedger::kindName(kind)));
            QCOMPARE(f.ledger.untilNextBound(), qint64(f.bounds.holdMs));
            f.now = 1000;
            QVERIFY(f.released().isEmpty());
            if (lateAnswerComes) {
                const Came came = kind == Kind::Copy ? f.ledger.answerCame(Answer::FileMd5) : f.answer(kind, lost);
                QCOMPARE(came.id, first);
                QVERIFY(came.late);
                QVERIFY(!came.unsure);
                QCOMPARE(f.released(), QList<int>{taken.id});
                if (kind == Kind::Copy)
                    continue;
                const Came own = f.answer(kind, later);
                QCOMPARE(own.id, taken.id);
                QVERIFY(!own.late);
                QVERIFY(!own.unsure);
                continue;
            }
            f.now = f.bounds.holdMs;
            const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
            QCOMPARE(Fixture::ids(expired.dropped), QList<int>{taken.id});
            QCOMPARE(expired.dropped[0].cause.value("code").toString(), QString("out-of-step"));
            QCOMPARE(expired.dropped[0].cause.value("what").toString(), QString(ServerLinkLedger::kindName(kind)));
            QCOMPARE(expired.dropped[0].cause.value("seconds").toDouble(), f.bounds.holdMs / 1000.0);
            QVERIFY(!f.ledger.isLive(taken.id));
            f.ledger.linkLost();
            QVERIFY(!f.ledger.take(kind, later, "", asksOf(kind, later)).held);
        }
    }

    // Requests already under way when one before them ended unanswered:
    // the first answer in turn may be the lost one or theirs. The mark takes
    // it, said to be unsure, and those behind are in doubt; a request in
    // doubt that gets an answer while another question of its stream is
    // still owed ends unsure; the last question owed of the stream has had
    // every answer counted and is surely answered by its own. One whose
    // answer never comes ends at its bound, saying that an answer shown
    // elsewhere may have been its own.
    void requestsUnderWayBehindALostAnswerAreInDoubtUntilCounted_data()
    {
        QTest::addColumn<int>("answers");
        QTest::addColumn<QList<bool>>("unsure");   // of the mark's, then of each one's answer
        QTest::newRow("every answer came") << 3 << QList<bool>{true, true, false};
        QTest::newRow("one answer lost") << 2 << QList<bool>{true, true};
    }

    void requestsUnderWayBehindALostAnswerAreInDoubtUntilCounted()
    {
        QFETCH(int, answers);
        QFETCH(QList<bool>, unsure);
        Fixture f;
        const int lost = f.take(Kind::Serial);
        const int b = f.take(Kind::Serial);
        const int c = f.take(Kind::Serial);
        f.ledger.end(lost);
        QList<int> owners;
        QList<bool> doubts;
        for (int i = 0; i < answers; ++i) {
            const Came came = f.answer(Kind::Serial);
            owners << came.id;
            doubts << came.unsure;
        }
        QCOMPARE(owners, (QList<int>{lost, b, c}.mid(0, answers)));
        QCOMPARE(doubts, unsure);
        if (answers == 3) {
            QCOMPARE(f.ledger.untilNextBound(), qint64(-1));
            return;
        }
        f.now = f.bounds.answerMs;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(Fixture::ids(expired.unanswered), QList<int>{c});
        QVERIFY(expired.unanswered[0].cause.value("unsure").toBool());
        // Its answer may still come: the stream stays out of step.
        QVERIFY(f.ledger.take(Kind::Serial, QString(), "", asksOf(Kind::Serial, QString())).held);
    }

    // When the server never answers the question of a copy that ended, the
    // next copy does not start while that answer may still come and be
    // taken for its own: it ends unsent at the hold bound. A lost link takes
    // every mark with it: the new link owes nothing of the old one.
    void markOfANeverAnsweredCopyFailsTheNextOneSafely()
    {
        Fixture f;
        f.bounds.holdMs = 1000;
        f.bounds.copyMs = 1000;
        const int first = f.take(Kind::Copy, "a.bin");
        f.ledger.asked(first, Answer::FileMd5);
        f.now = 1000;
        QCOMPARE(f.ledger.boundsReached().silentCopy, first);
        QCOMPARE(f.ledger.marks(), 1);
        const int second = f.take(Kind::Copy, "b.bin");
        QCOMPARE(f.ledger.find(second)->state, State::Held);
        f.now += f.ledger.untilNextBound();
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{second});
        QCOMPARE(f.ledger.marks(), 1);
        f.ledger.linkLost();
        QCOMPARE(f.ledger.marks(), 0);
        const int third = f.take(Kind::Copy, "c.bin");
        f.ledger.asked(third, Answer::FileMd5);
        QCOMPARE(f.ledger.answerCame(Answer::FileMd5).id, third);
    }

    // An installation's command lines name it: the late answer of a step of
    // an installation that ended is still that one's, never the next one's.
    void installationStepAnswerStaysWithItsInstallation()
    {
        Fixture f;
        const QString unpack = "tar -C /opt -xvf plugin.tar.gz";
        const int first = f.take(Kind::Install, "plugin.tar.gz");
        f.ledger.find(first)->chain.step = InstallStep::Unpacking;
        f.ledger.asked(first, Answer::CommandLine, unpack);
        f.ledger.end(first);
        const int second = f.ledger.take(Kind::Install, "plugin.tar.gz").id;
        f.ledger.find(second)->chain.step = InstallStep::Unpacking;
        f.ledger.asked(second, Answer::CommandLine, unpack);
        const Came late = f.ledger.answerCame(Answer::CommandLine, unpack);
        QCOMPARE(late.id, first);
        QVERIFY(late.late);
        const Came own = f.ledger.answerCame(Answer::CommandLine, unpack);
        QCOMPARE(own.id, second);
        QVERIFY(!own.late);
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
        f.take(Kind::Command, "echo a", "rec('command')");
        const int md5 = f.take(Kind::DatabaseMd5, QString(), "rec('md5')");
        QVERIFY(f.ledger.find(md5)->state == State::Held);
        QString callback;
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, false, &callback), upload);
        QCOMPARE(callback, QString("rec('up')"));
        Came came = f.answer(Kind::Serial);
        QCOMPARE(came.id, serial);
        QCOMPARE(came.callback, QString("rec('serial')"));
        came = f.answer(Kind::Command, "echo a");
        QCOMPARE(came.callback, QString("rec('command')"));
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true, &callback), upload);
        QCOMPARE(callback, QString("rec('up')"));
        QCOMPARE(f.released(), QList<int>{md5});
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
            f.ledger.asked(installation, Answer::CommandLine, "kill $(pidof mono)");
            const int page = f.take(Kind::Command, "echo a");
            QCOMPARE(f.ledger.find(page)->state, State::Held);
            QCOMPARE(f.ledger.find(page)->heldCause.value("running").toString(), QString("install"));
            if (released) {
                QVERIFY(f.ledger.answerCame(Answer::CommandLine).id == installation);
                f.ledger.end(installation);
                QCOMPARE(f.released(), QList<int>{page});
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
        f.bounds.holdMs = holdBound;
        f.bounds.copyMs = copyBound;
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
        const int guardian = f.take(Kind::Line, "x");
        const QList<ServerLinkLedger::Request> lost = f.ledger.linkLost();
        QCOMPARE(lost.size(), 4);
        QCOMPARE(lost[0].id, upload);
        QCOMPARE(lost[0].state, State::Sent);
        QCOMPARE(lost[1].id, md5);
        QCOMPARE(lost[1].state, State::Held);
        QCOMPARE(lost[2].id, serial);
        QCOMPARE(lost[3].id, guardian);
        QVERIFY(f.ledger.linkLost().isEmpty());
        QCOMPARE(f.ledger.transferRecord(Kind::Upload, true), 0);
        QCOMPARE(f.answer(Kind::Serial).id, 0);
        QCOMPARE(f.ledger.answerCame(Answer::CommandLine).id, 0);
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));
        // Identities are never given twice.
        QVERIFY(f.take(Kind::Serial) > serial);
    }

    // An answer that names its line is the oldest owed line of that text;
    // one that names none is the oldest of all, as the server answers in
    // turn; a line nobody waits for is nobody's. A line no page waits for
    // is a request of its own like the page's.
    void commandLineAnswersFindTheirOwner_data()
    {
        QTest::addColumn<QStringList>("answers");   // the lines the answers name, "" for none
        QTest::addColumn<QStringList>("owners");    // the lines they went to, "-" for nobody
        QTest::newRow("in turn, naming none")
            << QStringList{"", "", "", ""} << QStringList{"echo a", "/bin/guard x", "echo b", "-"};
        QTest::newRow("naming their lines, out of turn")
            << QStringList{"echo b", "/bin/guard x", "echo a", "echo a"}
            << QStringList{"echo b", "/bin/guard x", "echo a", "-"};
        QTest::newRow("a line never sent, then in turn")
            << QStringList{"rm -rf /", ""} << QStringList{"echo a", "/bin/guard x"};
    }

    void commandLineAnswersFindTheirOwner()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, owners);
        Fixture f;
        const QMap<int, QString> lines{{f.take(Kind::Command, "echo a"), "echo a"},
                                       {f.take(Kind::Line, "/bin/guard x"), "/bin/guard x"},
                                       {f.take(Kind::Command, "echo b"), "echo b"}};
        QStringList found;
        for (const QString& line : answers) {
            const Came came = f.answer(Kind::Command, line);
            found << (came.id ? lines.value(came.id) : "-");
            QVERIFY(!came.unsure);
            QVERIFY(!f.ledger.isLive(came.id));
        }
        QCOMPARE(found, owners);
    }

    // While an installation waits for its restart's answer, the page's lines
    // and those no page waits for are held: a server may never answer the
    // restart. When the installation ends without it, they still wait while
    // that answer may come; once it came, whether it names its line or not,
    // they go, and each answer after it is surely its own line's: every
    // line owed has had its answer.
    void linesWaitBehindAnInstallationsRestart_data()
    {
        QTest::addColumn<QString>("restartAnswerNames");
        QTest::newRow("answers naming no line") << "";
        QTest::newRow("answers naming their line") << "kill $(pidof mono)";
    }

    void linesWaitBehindAnInstallationsRestart()
    {
        QFETCH(QString, restartAnswerNames);
        const bool named = !restartAnswerNames.isEmpty();
        Fixture f;
        const int installation = f.take(Kind::Install, "plugin.tar.gz");
        f.ledger.find(installation)->chain.step = InstallStep::Restarting;
        f.ledger.asked(installation, Answer::CommandLine, "kill $(pidof mono)");
        const int page = f.take(Kind::Command, "echo hi");
        const int console = f.take(Kind::Line, "uptime");
        QCOMPARE(f.ledger.heldCount(), 2);
        // The restart's wait is over: the installation ends without it.
        f.now = f.bounds.restartMs;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(expired.unconfirmedRestart, installation);
        QCOMPARE(expired.restartCause.value("code").toString(), QString("silent"));
        QVERIFY(!f.ledger.isLive(installation));
        QVERIFY(f.released().isEmpty());
        QCOMPARE(f.ledger.heldBehindAnother().size(), 2);

        const Came restart = f.ledger.answerCame(Answer::CommandLine, restartAnswerNames);
        QCOMPARE(restart.id, installation);
        QVERIFY(restart.late);
        QVERIFY(!restart.unsure);
        QCOMPARE(f.released(), (QList<int>{page, console}));
        Came came = f.answer(Kind::Command, named ? "echo hi" : "");
        QCOMPARE(came.id, page);
        QVERIFY(!came.unsure);
        came = f.answer(Kind::Command, named ? "uptime" : "");
        QCOMPARE(came.id, console);
        QVERIFY(!came.unsure);
    }

    // Two lines under way when a line before them ends unanswered, on a
    // server whose answers name no line: the mark takes the first answer,
    // unsure, and the first line's answer may be the second's; neither is
    // told as answered with another line's answer. With answers that name
    // their lines both are answered.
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
        const int lost = f.take(Kind::Command, "echo lost");
        const int one = f.take(Kind::Command, "echo one");
        const int two = f.take(Kind::Command, "echo two");
        f.ledger.end(lost);
        // The lost line is never answered: the answers are the two lines'.
        Came came = f.answer(Kind::Command, named ? "echo one" : "");
        QCOMPARE(came.id, named ? one : lost);
        QCOMPARE(came.late, !named);
        QCOMPARE(came.unsure, !named);
        came = f.answer(Kind::Command, named ? "echo two" : "");
        QCOMPARE(came.id, named ? two : one);
        QCOMPARE(came.unsure, !named);
        QVERIFY(!f.ledger.isLive(one));
        QCOMPARE(f.ledger.isLive(two), !named);
        if (named)
            return;
        // The second line's answer never comes (the first took it): it ends
        // at its bound, in doubt.
        f.now = f.bounds.commandLineMs;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QCOMPARE(Fixture::ids(expired.unanswered), QList<int>{two});
        QVERIFY(expired.unanswered[0].cause.value("unsure").toBool());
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
        QTest::newRow("line no page waits for") << Kind::Line << 600000;
    }

    void unansweredRequestEndsAtItsBound()
    {
        QFETCH(Kind, kind);
        QFETCH(int, bound);
        Fixture f;
        f.now = 1000;
        const int first = f.take(kind, "a", "first(");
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
        QVERIFY(!expired.unanswered[0].cause.contains("unsure"));
        QVERIFY(!f.ledger.isLive(first));
        QCOMPARE(f.ledger.marks(), 1);
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));

        Came came = f.answer(kind, "a");
        QCOMPARE(came.id, first);
        QVERIFY(came.late);
        QCOMPARE(came.kind, kind);
        QCOMPARE(came.callback, QString("first("));
        QCOMPARE(f.ledger.marks(), 0);
        const int second = f.take(kind, "a", "second(");
        came = f.answer(kind, "a");
        QCOMPARE(came.id, second);
        QVERIFY(!came.late);
        QCOMPARE(came.callback, QString("second("));
    }

    // A database MD5 that ends unanswered may still be answered, and a
    // transfer would take that answer for its own: what it held goes with
    // it, even when its own hold would have lasted longer.
    void heldBehindAnUnansweredRequestGoesWithIt()
    {
        Fixture f;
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
        f.bounds.answerMs = 1000;
        f.take(Kind::Upload, "a.db");
        const int md5 = f.take(Kind::DatabaseMd5);
        QCOMPARE(f.ledger.find(md5)->state, State::Held);
        const int serial = f.take(Kind::Serial);
        QCOMPARE(f.answer(Kind::Serial).id, serial);
        f.now = 999;
        f.ledger.transferRecord(Kind::Upload, false);
        f.now = 1500;
        const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
        QVERIFY(expired.unanswered.isEmpty());
        QVERIFY(expired.dropped.isEmpty());
        QVERIFY(f.ledger.isLive(md5));
    }

    // On a server whose answers name no line, a line that is never answered
    // (an installation's unpack ended by the copy's bound, a line no page
    // waits for) holds every later line: none is sent while its answer
    // could be taken for the lost one's, and each ends unsent at the hold
    // bound, never with another line's answer. A renewed link owes nothing
    // of the old one, and its lines go.
    void linesAfterANeverAnsweredLineWaitAndEndUnsent_data()
    {
        QTest::addColumn<bool>("installation");
        QTest::newRow("an installation's unpack, ended by the copy's bound") << true;
        QTest::newRow("a console line") << false;
    }

    void linesAfterANeverAnsweredLineWaitAndEndUnsent()
    {
        QFETCH(bool, installation);
        Fixture f;
        if (installation) {
            const int id = f.take(Kind::Install, "plugin.tar.gz");
            f.ledger.find(id)->chain.step = InstallStep::Unpacking;
            f.ledger.asked(id, Answer::CommandLine, "tar -C /opt -xvf plugin.tar.gz");
            f.now = f.bounds.copyMs;
            QCOMPARE(f.ledger.boundsReached().silentCopy, id);
        } else {
            f.take(Kind::Line, "uptime");
            f.now = f.bounds.commandLineMs;
            QCOMPARE(f.ledger.boundsReached().unanswered.size(), 1);
        }
        QCOMPARE(f.ledger.marks(), 1);
        for (const char* text : {"echo one", "echo two"}) {
            const int id = f.take(Kind::Command, text, "cb(");
            QCOMPARE(f.ledger.find(id)->state, State::Held);
            QCOMPARE(f.ledger.awaiting(id), 0);
            f.now += f.bounds.holdMs;
            const ServerLinkLedger::Expired expired = f.ledger.boundsReached();
            QCOMPARE(Fixture::ids(expired.dropped), QList<int>{id});
            QCOMPARE(expired.dropped[0].cause.value("code").toString(), QString("out-of-step"));
        }
        QCOMPARE(f.ledger.marks(), 1);
        f.ledger.linkLost();
        QCOMPARE(f.ledger.marks(), 0);
        const int id = f.take(Kind::Command, "echo three", "cb(");
        QCOMPARE(f.ledger.find(id)->state, State::Sent);
        QCOMPARE(f.answer(Kind::Command).id, id);
    }

};

QTEST_GUILESS_MAIN(ServerLinkLedgerTest)
#include "serverlinkledger_test.moc"
