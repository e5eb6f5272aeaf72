// The rules of what may run together on the server link, without a page or a
// server: which requests hold which, that every request keeps an identity of
// its own, whose each record and answer is (one question at a time in each
// stream whose answers cannot be told apart, a late answer of a request that
// ended used up by its mark, never lent to a later one, and an answer that
// could be any of several questions no request's for sure), where each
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
using Taken = ServerLinkLedger::Taken;
using InstallStep = ServerLinkLedger::InstallStep;

// An installation's command lines, in their order, as the bridge asks them
// for a plugin installed in /opt.
const QString kUnpack = "tar -C /opt -xvf plugin.tar.gz";
const QString kChangeOwner = "chown zorweb:zorweb logic/ -R";
const QString kRemove = "rm plugin.tar.gz";
const QString kRestart = "kill $(pidof mono)";

bool asksOne(Kind kind)
{
    return kind == Kind::DatabaseMd5 || kind == Kind::Serial || kind == Kind::FileDelete ||
           kind == Kind::FolderDelete || kind == Kind::FolderCreate || kind == Kind::Command || kind == Kind::Line;
}

// The questions a request of `kind` asks, as the bridge gives them: naming
// `file` (a folder, a file, a line) where its answers name one.
QList<Ask> asksOf(Kind kind, const QString& file)
{
    if (kind == Kind::Copy)
        return {{Answer::FileCreate, file}, {Answer::FileAppend, file}, {Answer::FileMd5, QString()}};
    if (kind == Kind::Install)
        return {{Answer::FileCreate, file},        {Answer::FileAppend, file},
                {Answer::FileMd5, QString()},      {Answer::CommandLine, kUnpack},
                {Answer::CommandLine, kChangeOwner}, {Answer::CommandLine, kRemove},
                {Answer::CommandLine, kRestart}};
    if (kind == Kind::DatabaseMd5 || kind == Kind::Serial)
        return {{ServerLinkLedger::answerOf(kind), QString()}};
    if (asksOne(kind))
        return {{ServerLinkLedger::answerOf(kind), file}};
    return {};
}

QJsonObject waitingForAnswer(Kind kind, const QString& file)
{
    return QJsonObject{{"code", "waiting"}, {"running", ServerLinkLedger::kindName(kind)}, {"file", file},
                       {"answer", true}};
}

QJsonObject outOfStep(Kind kind)
{
    return QJsonObject{{"code", "out-of-step"}, {"what", ServerLinkLedger::kindName(kind)}};
}

// A ledger on a clock the test moves, with bounds the test sets.
struct Fixture {
    qint64 now = 0;
    ServerLinkLedger::Bounds bounds;
    ServerLinkLedger ledger{[this] { return now; }, &bounds};

    // A request that asks one question has asked it once it went.
    int take(Kind kind, const QString& file = QString(), const QString& callback = QString())
    {
        const Taken taken = ledger.take(kind, file, callback, asksOf(kind, file));
        if (!taken.held)
            ask(taken.id);
        return taken.id;
    }
    Taken takeHeld(Kind kind, const QString& file = QString(), const QString& callback = QString())
    {
        return ledger.take(kind, file, callback, asksOf(kind, file));
    }
    void ask(int id)
    {
        const ServerLinkLedger::Request* request = ledger.find(id);
        if (asksOne(request->kind))
            ledger.asked(id, ServerLinkLedger::answerOf(request->kind));
    }
    State state(int id) const { return ledger.find(id)->state; }
    // A record of the transfer of `kind` under way; its last one ends it,
    // as the bridge ends it.
    int record(Kind kind, bool last, QString* callback = nullptr)
    {
        const int id = ledger.transferRecord(kind, callback);
        if (last && id)
            ledger.end(id);
        return id;
    }
    // What the bounds end now, ended as the bridge ends it.
    ServerLinkLedger::Expired expire()
    {
        const ServerLinkLedger::Expired expired = ledger.boundsReached();
        for (const int id : {expired.silentCopy, expired.unconfirmedRestart})
            ledger.end(id);
        for (const auto& ended : expired.dropped + expired.unanswered)
            ledger.end(ended.id);
        return expired;
    }
    // Ends the request of `kind` under way as its last answer would.
    int finish(Kind kind)
    {
        switch (kind) {
        case Kind::Upload:
        case Kind::Download: return record(kind, true);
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
    // surely answers ends with it, as the bridge ends it.
    Came answer(Kind kind, const QString& name = QString())
    {
        const Came came = ledger.answerCame(ServerLinkLedger::answerOf(kind), name);
        if (came.id && !came.late)
            ledger.end(came.id);
        return came;
    }
    // The held ones that go now, each asking its question as it goes.
    QList<int> released()
    {
        QList<int> ids;
        int id;
        while (ledger.takeReleasable(&id)) {
            ids << id;
            ask(id);
        }
        return ids;
    }
    // Takes installation `id` through its chain up to `step`, whose line is
    // then owed: the server answered every question before it, naming the
    // lines or not. False when an answer was not the installation's.
    bool walk(int id, InstallStep step, bool linesNamed)
    {
        ledger.find(id)->chain.step = InstallStep::Copying;
        for (const Answer answer : {Answer::FileCreate, Answer::FileAppend, Answer::FileMd5}) {
            ledger.asked(id, answer);
            if (ledger.answerCame(answer, answer == Answer::FileMd5 ? QString() : "plugin.tar.gz").id != id)
                return false;
        }
        for (int at = int(InstallStep::Unpacking);; ++at) {
            ledger.find(id)->chain.step = InstallStep(at);
            ledger.asked(id, Answer::CommandLine);
            if (at == int(step))
                return ledger.awaiting(id) == 1;
            const ServerLinkLedger::Request* installation = ledger.find(id);
            const QString line = installation->asks.value(installation->asked - 1).name;
            if (ledger.answerCame(Answer::CommandLine, linesNamed ? line : QString()).id != id)
                return false;
        }
    }
    static QList<int> ids(const QList<ServerLinkLedger::Dropped>& dropped)
    {
        QList<int> list;
        for (const auto& one : dropped)
            list << one.id;
        return list;
    }
    static QList<int> ids(const QList<ServerLinkLedger::Owner>& owners)
    {
        QList<int> list;
        for (const auto& one : owners)
            list << one.id;
        return list;
    }
};

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Answer)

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
        QCOMPARE(f.record(Kind::Download, false), 0);
        const int first = f.take(Kind::Upload, "a.db");
        QCOMPARE(f.record(Kind::Download, false), 0);
        QCOMPARE(f.record(Kind::Upload, false), first);
        QCOMPARE(f.record(Kind::Upload, true), first);
        QVERIFY(!f.ledger.isLive(first));
        const ServerLinkLedger::Taken second = f.ledger.take(Kind::Upload, "b.db");
        QVERIFY(!second.held);
        QCOMPARE(f.record(Kind::Upload, false), second.id);
        QCOMPARE(f.record(Kind::Upload, true), second.id);
        QCOMPARE(f.record(Kind::Upload, true), 0);
    }

    // Each answer of a kind goes to the one question of its stream: a
    // second serial waits for the first one's answer and then gets its own;
    // a kind never answers for another, and one nobody waits for is
    // nobody's. An answer that names its folder goes to the request of that
    // folder, whatever the order.
    void answersGoToTheirRequest()
    {
        Fixture f;
        const int serial = f.take(Kind::Serial);
        const int md5 = f.take(Kind::DatabaseMd5);
        const int secondSerial = f.take(Kind::Serial);
        const int folderA = f.take(Kind::FolderCreate, "a");
        const int folderB = f.take(Kind::FolderCreate, "b");
        QCOMPARE(f.ledger.awaiting(serial), 1);
        QCOMPARE(f.state(secondSerial), State::Held);
        QCOMPARE(f.ledger.awaiting(secondSerial), 0);
        QCOMPARE(f.answer(Kind::DatabaseMd5).id, md5);
        QCOMPARE(f.answer(Kind::Serial).id, serial);
        QCOMPARE(f.released(), QList<int>{secondSerial});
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
        QTest::addColumn<Answer>("answer");
        QTest::newRow("a copy's digest") << Kind::Copy << Answer::FileMd5;
        QTest::newRow("a copy's piece") << Kind::Copy << Answer::FileAppend;
        QTest::newRow("a copy's creation") << Kind::Copy << Answer::FileCreate;
        QTest::newRow("an installation's digest") << Kind::Install << Answer::FileMd5;
        QTest::newRow("a serial") << Kind::Serial << Answer::Serial;
        QTest::newRow("a database MD5") << Kind::DatabaseMd5 << Answer::DatabaseMd5;
    }

    void lateAnswerIsUsedUpByTheMarkOfItsEndedRequest()
    {
        QFETCH(Kind, kind);
        QFETCH(Answer, answer);
        const Answer other = answer == Answer::FileMd5 ? Answer::FileAppend : Answer::FileMd5;
        const QString name = answer == Answer::FileCreate || answer == Answer::FileAppend ? "a.bin" : "";
        Fixture f;
        const int first = f.takeHeld(kind, "a.bin", "first(").id;
        f.ledger.asked(first, answer);
        QCOMPARE(f.ledger.awaiting(first), 1);
        QVERIFY(f.ledger.end(first));
        QCOMPARE(f.ledger.marks(), 1);
        // A request that asks only in another stream is not held by the
        // mark, and its answer is its own: the mark waits.
        const Taken second = f.ledger.take(Kind::Copy, "b.bin", QString(), {{other, "b.bin"}});
        QVERIFY(!second.held);
        f.ledger.asked(second.id, other);
        QCOMPARE(f.ledger.answerCame(other, "b.bin").id, second.id);
        QCOMPARE(f.ledger.marks(), 1);
        const Came late = f.ledger.answerCame(answer, name);
        QCOMPARE(late.id, first);
        QVERIFY(late.late);
        QVERIFY(late.doubted.isEmpty());
        QCOMPARE(late.kind, kind);
        QCOMPARE(late.callback, QString("first("));
        QCOMPARE(f.ledger.marks(), 0);
        QCOMPARE(f.ledger.answerCame(answer, name).id, 0);
    }

    // After a request ended unanswered, a later one of the same kind is held
    // while the lost answer may still come: taken in turn, their answers
    // could not be told apart. It goes as soon as the late answer came, and
    // its own answer is then surely its own. If the late answer never
    // comes, it ends unsent at the hold bound, naming what was lost. An
    // answer that names its folder or file lets a request of another name
    // go at once; one of the same name, in any of its forms, waits as well.
    // A new link starts every stream afresh.
    void laterRequestWaitsWhileAnAnswerOfItsStreamIsLost_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("lost");
        QTest::addColumn<QString>("later");
        QTest::addColumn<bool>("held");
        QTest::newRow("serial") << Kind::Serial << "" << "" << true;
        QTest::newRow("database MD5") << Kind::DatabaseMd5 << "" << "" << true;
        QTest::newRow("command line, naming not yet known") << Kind::Command << "echo a" << "echo b" << true;
        QTest::newRow("line no page waits for") << Kind::Line << "uptime" << "echo b" << true;
        QTest::newRow("folder creation, another folder") << Kind::FolderCreate << "folder-a" << "folder-b" << false;
        QTest::newRow("folder creation, the same folder") << Kind::FolderCreate << "folder-a" << "folder-a" << true;
        QTest::newRow("folder creation, the same folder in another form")
            << Kind::FolderCreate << "plans" << "./plans/" << true;
        QTest::newRow("file deletion, the same file in another form") << Kind::FileDelete << "a//b.txt" << "a/b.txt"
                                                                      << true;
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
            const Taken taken = f.takeHeld(kind, later, "later(");
            QCOMPARE(taken.held, held);
            if (!held) {
                // Its answer names it: the mark of the other name waits.
                f.ask(taken.id);
                QCOMPARE(f.answer(kind, later).id, taken.id);
                QCOMPARE(f.ledger.marks(), 1);
                return;
            }
            QCOMPARE(taken.cause, outOfStep(kind));
            QCOMPARE(f.ledger.untilNextBound(), qint64(f.bounds.holdMs));
            f.now = 1000;
            QVERIFY(f.released().isEmpty());
            if (lateAnswerComes) {
                const Came came = kind == Kind::Copy ? f.ledger.answerCame(Answer::FileMd5) : f.answer(kind, lost);
                QCOMPARE(came.id, first);
                QVERIFY(came.late);
                QVERIFY(came.doubted.isEmpty());
                QCOMPARE(f.released(), QList<int>{taken.id});
                if (kind == Kind::Copy)
                    continue;
                const Came own = f.answer(kind, later);
                QCOMPARE(own.id, taken.id);
                QVERIFY(!own.late);
                continue;
            }
            f.now = f.bounds.holdMs;
            const ServerLinkLedger::Expired expired = f.expire();
            QCOMPARE(Fixture::ids(expired.dropped), QList<int>{taken.id});
            QCOMPARE(expired.dropped[0].cause.value("code").toString(), QString("out-of-step"));
            QCOMPARE(expired.dropped[0].cause.value("what").toString(), QString(ServerLinkLedger::kindName(kind)));
            QCOMPARE(expired.dropped[0].cause.value("seconds").toDouble(), f.bounds.holdMs / 1000.0);
            QVERIFY(!f.ledger.isLive(taken.id));
            f.ledger.linkLost();
            QVERIFY(!f.ledger.take(kind, later, "", asksOf(kind, later)).held);
        }
    }

    // Where answers name nothing (a serial, a database MD5, a command line
    // while the server is not known to name its lines), a second question
    // of the kind waits until the first one's answer came or that one ended:
    // it is held, saying whose answer it waits for, with no bound of its own
    // (the first one's answer has one). Answered, the first lets it go at
    // once, and its own answer is then surely its own; ended without its
    // answer (stopped, or at its bound), the first leaves its stream out of
    // step, and the second goes once the late answer came.
    void namelessStreamCarriesOneQuestionAtATime_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("secondName");
        QTest::addColumn<QString>("firstEnds");
        const struct {
            const char* row;
            Kind kind;
            const char* first;
            const char* second;
        } kinds[] = {
            {"serial", Kind::Serial, "", ""},
            {"database MD5", Kind::DatabaseMd5, "", ""},
            {"command line", Kind::Command, "make all", "date"},
            {"line no page waits for", Kind::Line, "uptime", "echo b"},
        };
        for (const auto& kind : kinds) {
            for (const char* ends : {"answered", "stopped", "unanswered"}) {
                QTest::addRow("%s, the first %s", kind.row, ends)
                    << kind.kind << QString(kind.first) << QString(kind.second) << QString(ends);
            }
        }
    }

    void namelessStreamCarriesOneQuestionAtATime()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, firstName);
        QFETCH(QString, secondName);
        QFETCH(QString, firstEnds);
        Fixture f;
        const int bound = kind == Kind::Command || kind == Kind::Line ? f.bounds.commandLineMs : f.bounds.answerMs;
        const int first = f.take(kind, firstName, "first(");
        const Taken second = f.takeHeld(kind, secondName, "second(");
        QVERIFY(second.held);
        QCOMPARE(second.cause, waitingForAnswer(kind, firstName));
        QCOMPARE(f.ledger.awaiting(second.id), 0);
        QVERIFY(f.released().isEmpty());
        QCOMPARE(f.ledger.untilNextBound(), qint64(bound));
        if (firstEnds == "answered") {
            const Came came = f.answer(kind);
            QCOMPARE(came.id, first);
            QVERIFY(!came.late);
        } else {
            if (firstEnds == "stopped") {
                QVERIFY(f.ledger.end(first));
            } else {
                f.now = bound;
                const ServerLinkLedger::Expired expired = f.expire();
                QCOMPARE(Fixture::ids(expired.unanswered), QList<int>{first});
                QVERIFY(expired.dropped.isEmpty());
            }
            const QList<Taken> changed = f.ledger.heldBehindAnother();
            QCOMPARE(changed.size(), 1);
            QCOMPARE(changed[0].cause, outOfStep(kind));
            QVERIFY(f.released().isEmpty());
            const Came late = f.answer(kind);
            QCOMPARE(late.id, first);
            QVERIFY(late.late);
        }
        QCOMPARE(f.released(), QList<int>{second.id});
        const Came own = f.answer(kind);
        QCOMPARE(own.id, second.id);
        QVERIFY(!own.late);
        QCOMPARE(own.callback, QString("second("));
        QCOMPARE(f.ledger.marks(), 0);
    }

    // A copy that ended with a question owed holds the next copy only where
    // their answers could not be told apart: its file's creation or piece
    // holds a copy of that file in any of its forms, never one of another
    // file; its digest, which names nothing, holds every copy. The late
    // answer lets the held one go.
    void copyWaitsOnlyInTheStreamsOfAnEndedCopy_data()
    {
        QTest::addColumn<Answer>("owed");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("held");
        QTest::newRow("creation owed, another file") << Answer::FileCreate << "b.bin" << false;
        QTest::newRow("creation owed, the same file") << Answer::FileCreate << "a.bin" << true;
        QTest::newRow("piece owed, another file") << Answer::FileAppend << "b.bin" << false;
        QTest::newRow("piece owed, the same file in another form") << Answer::FileAppend << "./a.bin" << true;
        QTest::newRow("digest owed, another file") << Answer::FileMd5 << "b.bin" << true;
    }

    void copyWaitsOnlyInTheStreamsOfAnEndedCopy()
    {
        QFETCH(Answer, owed);
        QFETCH(QString, next);
        QFETCH(bool, held);
        const auto named = [](Answer answer) { return answer == Answer::FileMd5 ? QString() : QString("a.bin"); };
        Fixture f;
        const int first = f.take(Kind::Copy, "a.bin");
        for (const Answer answer : {Answer::FileCreate, Answer::FileAppend, Answer::FileMd5}) {
            f.ledger.asked(first, answer);
            if (answer == owed)
                break;
            QCOMPARE(f.ledger.answerCame(answer, named(answer)).id, first);
        }
        f.ledger.end(first);
        const Taken copy = f.takeHeld(Kind::Copy, next);
        QCOMPARE(copy.held, held);
        if (!held) {
            f.ledger.asked(copy.id, Answer::FileCreate);
            QCOMPARE(f.ledger.answerCame(Answer::FileCreate, next).id, copy.id);
            QCOMPARE(f.ledger.marks(), 1);
            return;
        }
        QCOMPARE(copy.cause, outOfStep(Kind::Copy));
        const Came late = f.ledger.answerCame(owed, named(owed));
        QCOMPARE(late.id, first);
        QVERIFY(late.late);
        QCOMPARE(f.released(), QList<int>{copy.id});
    }

    // Where answers name their folder or file, one question is under way per
    // name, compared in the server's form: a trailing "/", "." segments and
    // a doubled "/" name the same folder, so a request of it waits for the
    // one under way, and both answers naming it go each to its own request
    // in turn; so does any name with a ".." segment, which the server may
    // resolve to any other. A different name, or the same name in another
    // kind of answer, goes at once, and each answer is its own request's
    // whatever the order.
    void namedStreamCarriesOneQuestionPerName_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("first");
        QTest::addColumn<Kind>("secondKind");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("answerNames");
        QTest::addColumn<bool>("held");
        const Kind create = Kind::FolderCreate;
        const Kind remove = Kind::FolderDelete;
        const Kind file = Kind::FileDelete;
        QTest::newRow("two folders") << create << "plans" << create << "logs" << "plans" << false;
        QTest::newRow("a trailing slash") << create << "plans/" << create << "plans" << "plans" << true;
        QTest::newRow("a dot segment") << create << "./plans" << create << "plans" << "plans" << true;
        QTest::newRow("a folder's own name, answered in another form")
            << create << "plans" << create << "logs" << "./plans/" << false;
        QTest::newRow("deletions, a trailing slash") << remove << "plans/" << remove << "plans" << "plans" << true;
        QTest::newRow("deletions, a doubled slash") << remove << "a//plans" << remove << "a/plans" << "a/plans"
                                                    << true;
        QTest::newRow("deletions, dots and slashes") << remove << "a/./plans/" << remove << "./a//plans"
                                                     << "a/plans" << true;
        QTest::newRow("files, a dot segment") << file << "./a.txt" << file << "a.txt" << "a.txt" << true;
        QTest::newRow("files of one folder") << file << "dir/a.txt" << file << "dir/b.txt" << "dir/a.txt" << false;
        QTest::newRow("absolute and relative") << create << "/abs/x" << create << "abs/x" << "/abs/x" << true;
        QTest::newRow("case") << create << "Plans" << create << "plans" << "PLANS" << true;
        QTest::newRow("backslashes") << remove << "a\\plans" << remove << "a/plans" << "a/plans" << true;
        QTest::newRow("white space around") << file << " a.txt " << file << "a.txt" << "a.txt " << true;
        QTest::newRow("a '..' segment") << remove << "a/x/../c" << remove << "c" << "c" << true;
        QTest::newRow("a '..' segment, the other way") << remove << "c" << remove << "../c" << "c" << true;
        QTest::newRow("a name left empty") << create << "" << create << "plans" << "plans" << true;
        QTest::newRow("one folder, created and deleted") << create << "plans" << remove << "plans" << "plans"
                                                         << false;
    }

    void namedStreamCarriesOneQuestionPerName()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, first);
        QFETCH(Kind, secondKind);
        QFETCH(QString, second);
        QFETCH(QString, answerNames);
        QFETCH(bool, held);
        Fixture f;
        const int firstId = f.take(kind, first, "first(");
        const Taken secondTaken = f.takeHeld(secondKind, second, "second(");
        QCOMPARE(secondTaken.held, held);
        if (held) {
            QCOMPARE(secondTaken.cause, waitingForAnswer(kind, first));
            QCOMPARE(f.answer(kind, answerNames).id, firstId);
            QCOMPARE(f.released(), QList<int>{secondTaken.id});
            const Came own = f.answer(secondKind, answerNames);
            QCOMPARE(own.id, secondTaken.id);
            QVERIFY(!own.late);
            return;
        }
        f.ask(secondTaken.id);
        QCOMPARE(f.answer(secondKind, second).id, secondTaken.id);
        const Came came = f.answer(kind, answerNames);
        QCOMPARE(came.id, firstId);
        QVERIFY(!came.late);
    }

    // Until an answer shows that the server names its lines, lines go one at
    // a time: an answer that names the only line owed shows it. From then
    // on different lines go together, each answer going by the line it
    // names, and the same line waits for its answer. The first answer that
    // names no line takes the server back to naming none, for the link: one
    // line at a time again, whatever later answers name. A new link learns
    // afresh.
    void commandLinesGoOneAtATimeUntilTheServerNamesThem()
    {
        Fixture f;
        const int uptime = f.take(Kind::Line, "uptime");
        const Taken date = f.takeHeld(Kind::Command, "date", "cb(");
        QVERIFY(date.held);
        QCOMPARE(date.cause, waitingForAnswer(Kind::Line, "uptime"));
        QCOMPARE(f.answer(Kind::Line, "uptime").id, uptime);
        QCOMPARE(f.released(), QList<int>{date.id});

        const int make = f.take(Kind::Command, "make all");
        QCOMPARE(f.state(make), State::Sent);
        const Taken dateAgain = f.takeHeld(Kind::Command, "date");
        QVERIFY(dateAgain.held);
        QCOMPARE(dateAgain.cause, waitingForAnswer(Kind::Command, "date"));
        QCOMPARE(f.answer(Kind::Command, "date").id, date.id);
        QCOMPARE(f.released(), QList<int>{dateAgain.id});
        QCOMPARE(f.answer(Kind::Command, "date").id, dateAgain.id);
        QVERIFY(f.ledger.isLive(make));

        // The long line's answer names nothing; it is the only line owed.
        QCOMPARE(f.answer(Kind::Command).id, make);
        const int one = f.take(Kind::Command, "echo one");
        const Taken two = f.takeHeld(Kind::Command, "echo two");
        QVERIFY(two.held);
        QCOMPARE(two.cause, waitingForAnswer(Kind::Command, "echo one"));
        // A name no longer counts: the answer is the one line owed's.
        QCOMPARE(f.answer(Kind::Command, "echo two").id, one);
        QCOMPARE(f.released(), QList<int>{two.id});
        QCOMPARE(f.answer(Kind::Command, "echo two").id, two.id);

        // A new link learns afresh, also when the old one had learnt that
        // its server names lines.
        for (const bool learn : {true, false}) {
            f.ledger.linkLost();
            const int first = f.take(Kind::Line, "uptime");
            const Taken next = f.takeHeld(Kind::Command, "date");
            QVERIFY(next.held);
            if (!learn)
                break;
            QCOMPARE(f.answer(Kind::Line, "uptime").id, first);
            QCOMPARE(f.released(), QList<int>{next.id});
            QCOMPARE(f.state(f.take(Kind::Command, "make all")), State::Sent);
        }
    }

    // An answer that names what no owed question names is no request's: the
    // request that asked stays owed, and its own answer, when it comes, is
    // still its own.
    void answerNamingWhatNoneAskedIsNobodys_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("named");
        QTest::newRow("folder creation") << Kind::FolderCreate << Answer::FolderCreate << "mine" << "somebody-else";
        QTest::newRow("folder deletion") << Kind::FolderDelete << Answer::FolderDelete << "plans/" << "plan";
        QTest::newRow("file deletion") << Kind::FileDelete << Answer::FileDelete << "a.txt" << "b.txt";
        QTest::newRow("a copy's creation") << Kind::Copy << Answer::FileCreate << "a.bin" << "b.bin";
        QTest::newRow("a copy's piece") << Kind::Copy << Answer::FileAppend << "a.bin" << "b/a.bin";
        QTest::newRow("command line, server naming lines") << Kind::Command << Answer::CommandLine << "make all"
                                                           << "date";
    }

    void answerNamingWhatNoneAskedIsNobodys()
    {
        QFETCH(Kind, kind);
        QFETCH(Answer, answer);
        QFETCH(QString, asked);
        QFETCH(QString, named);
        Fixture f;
        if (kind == Kind::Command) {
            const int uptime = f.take(Kind::Line, "uptime");
            QCOMPARE(f.answer(Kind::Line, "uptime").id, uptime);
        }
        const int id = f.take(kind, asked, "mine(");
        if (kind == Kind::Copy) {
            f.ledger.asked(id, Answer::FileCreate);
            if (answer == Answer::FileAppend) {
                QCOMPARE(f.ledger.answerCame(Answer::FileCreate, asked).id, id);
                f.ledger.asked(id, Answer::FileAppend);
            }
        }
        const Came came = f.ledger.answerCame(answer, named);
        QCOMPARE(came.id, 0);
        QVERIFY(!came.late);
        QVERIFY(came.doubted.isEmpty());
        QVERIFY(f.ledger.isLive(id));
        QCOMPARE(f.ledger.awaiting(id), 1);
        const Came own = f.ledger.answerCame(answer, asked);
        QCOMPARE(own.id, id);
        QVERIFY(!own.late);
    }

    // Where the server names what it answers, several questions of a kind
    // are under way together, and one of its answers that names nothing
    // could be any of theirs. It is no request's for sure: the live ones are
    // given as doubted (the bridge ends them in that doubt), and their
    // questions stay owed as marks, one fewer, as one of them was answered.
    // The kind is taken to name nothing from then on: its stream is out of
    // step until the marks have had their answers, none of which is surely
    // anyone's but the last mark's, late.
    void unnamedAnswerWithSeveralOwedIsNoRequestsForSure_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("firstEnded");
        const QStringList folders{"a", "b", "c"};
        const QStringList lines{"echo lost", "echo one", "echo two"};
        QTest::newRow("folder creations") << Kind::FolderCreate << folders << false;
        QTest::newRow("folder creations, the first ended") << Kind::FolderCreate << folders << true;
        QTest::newRow("folder deletions") << Kind::FolderDelete << folders << false;
        QTest::newRow("file deletions, the first ended") << Kind::FileDelete << QStringList{"a.txt", "b.txt"}
                                                         << true;
        QTest::newRow("command lines") << Kind::Command << lines << false;
        QTest::newRow("command lines, the first ended") << Kind::Command << lines << true;
    }

    void unnamedAnswerWithSeveralOwedIsNoRequestsForSure()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, names);
        QFETCH(bool, firstEnded);
        const Answer answer = ServerLinkLedger::answerOf(kind);
        Fixture f;
        if (kind == Kind::Command) {
            const int uptime = f.take(Kind::Line, "uptime");
            QCOMPARE(f.answer(Kind::Line, "uptime").id, uptime);
        }
        QList<int> ids;
        for (const QString& name : names) {
            ids << f.take(kind, name, name + "(");
            QCOMPARE(f.state(ids.last()), State::Sent);
        }
        QList<int> live = ids;
        if (firstEnded) {
            f.ledger.end(ids.first());
            live.removeFirst();
        }
        const Came came = f.ledger.answerCame(answer, QString());
        QCOMPARE(came.id, 0);
        QVERIFY(!came.late);
        QCOMPARE(Fixture::ids(came.doubted), live);
        for (const ServerLinkLedger::Owner& owner : came.doubted) {
            QCOMPARE(owner.kind, kind);
            QCOMPARE(owner.callback, names.value(ids.indexOf(owner.id)) + "(");
            QVERIFY(f.ledger.isLive(owner.id));
            QCOMPARE(f.ledger.awaiting(owner.id), 0);
            f.ledger.end(owner.id);
        }
        QCOMPARE(f.ledger.marks(), names.size() - 1);
        // Lines are one stream from then on: any other line waits. Folders
        // and files stay named by their answers' form: another name goes,
        // and one whose answer is still owed waits for it.
        const QString nextName = kind == Kind::Command ? QString("another") : names.last();
        if (kind != Kind::Command)
            QVERIFY(!f.ledger.take(kind, "another", "", asksOf(kind, "another")).held);
        const Taken next = f.takeHeld(kind, nextName);
        QVERIFY(next.held);
        QCOMPARE(next.cause, outOfStep(kind));
        // The answers still owed are used up, and reach none of them: which
        // of them each answers cannot be known either.
        for (int i = 1; i < names.size(); ++i) {
            const Came rest = f.ledger.answerCame(answer, names[i]);
            QVERIFY(rest.doubted.isEmpty());
            QCOMPARE(rest.id, 0);
            QVERIFY(!rest.late);
            if (i < names.size() - 1)
                QVERIFY(f.released().isEmpty());
        }
        QCOMPARE(f.ledger.marks(), 0);
        QCOMPARE(f.released(), QList<int>{next.id});
        QCOMPARE(f.answer(kind, nextName).id, next.id);
    }

    // An installation will ask its four lines: on a server not known to
    // name its lines it holds every other line for as long as it is under
    // way, from before it asks its first, and the held line has no bound of
    // its own (the installation has its own). On a server that names them
    // it holds only a line of its own.
    void installationHoldsOtherLinesUnlessTheServerNamesThem_data()
    {
        QTest::addColumn<QString>("naming");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("held");
        QTest::newRow("naming not yet known") << "unknown" << "echo a" << true;
        QTest::newRow("naming no line") << "none" << "echo a" << true;
        QTest::newRow("naming lines, another line") << "lines" << "echo a" << false;
        QTest::newRow("naming lines, one of the installation's") << "lines" << kChangeOwner << true;
    }

    void installationHoldsOtherLinesUnlessTheServerNamesThem()
    {
        QFETCH(QString, naming);
        QFETCH(QString, line);
        QFETCH(bool, held);
        const bool named = naming == "lines";
        Fixture f;
        if (naming != "unknown") {
            const int uptime = f.take(Kind::Line, "uptime");
            QCOMPARE(f.answer(Kind::Line, named ? "uptime" : "").id, uptime);
        }
        const int installation = f.take(Kind::Install, "plugin.tar.gz");
        const Taken page = f.takeHeld(Kind::Command, line, "cb(");
        QCOMPARE(page.held, held);
        if (!held) {
            f.ask(page.id);
            QVERIFY(f.walk(installation, InstallStep::Unpacking, true));
            QCOMPARE(f.answer(Kind::Command, line).id, page.id);
            QCOMPARE(f.ledger.copyId(), installation);
            return;
        }
        QCOMPARE(page.cause, waitingForAnswer(Kind::Install, "plugin.tar.gz"));
        QCOMPARE(f.ledger.untilNextBound(), qint64(f.bounds.copyMs));
        QVERIFY(f.walk(installation, InstallStep::Removing, named));
        QVERIFY(f.released().isEmpty());
        QVERIFY(f.ledger.heldBehindAnother().isEmpty());
        QCOMPARE(f.ledger.answerCame(Answer::CommandLine, named ? kRemove : "").id, installation);
        f.ledger.end(installation);
        QCOMPARE(f.released(), QList<int>{page.id});
    }

    // On a server that names its lines, an installation goes beside lines
    // of other names and asks its own lines later, as its chain goes on. An
    // answer that names nothing, while two of those lines were owed, makes
    // the lines one stream again and leaves one of their questions owed as
    // a mark, whose answer may or may not have come. The installation must
    // then not ask a line into that stream beside the mark: the answer to
    // its line could be the mark's, and it would end in doubt although the
    // server answered it alone. It asks only once no other line is owed:
    // the mark's answer reaches nobody, and then its own is surely its own.
    void installationNeverAsksBesideAMarkOfItsStream()
    {
        Fixture f;
        const int uptime = f.take(Kind::Line, "uptime");
        QCOMPARE(f.answer(Kind::Line, "uptime").id, uptime);
        const int date = f.take(Kind::Line, "date");
        const int echo = f.take(Kind::Command, "echo one");
        const int installation = f.take(Kind::Install, "plugin.tar.gz");
        QCOMPARE(f.state(installation), State::Sent);
        const Came came = f.ledger.answerCame(Answer::CommandLine, QString());
        QCOMPARE(came.id, 0);
        for (const ServerLinkLedger::Owner& owner : came.doubted) {
            QVERIFY(owner.id == date || owner.id == echo || owner.id == installation);
            f.ledger.end(owner.id);
        }
        QCOMPARE(f.ledger.marks(), 1);
        QVERIFY(f.ledger.isLive(installation));
        f.ledger.find(installation)->chain.step = InstallStep::Copying;
        for (const Answer answer : {Answer::FileCreate, Answer::FileAppend, Answer::FileMd5}) {
            QVERIFY(f.ledger.mayAsk(installation, answer));
            f.ledger.asked(installation, answer);
            QCOMPARE(f.ledger.answerCame(answer, answer == Answer::FileMd5 ? QString() : "plugin.tar.gz").id,
                     installation);
        }
        f.ledger.find(installation)->chain.step = InstallStep::Unpacking;
        QVERIFY2(!f.ledger.mayAsk(installation, Answer::CommandLine),
                 "the installation may ask its line while another line's question is owed in the one stream");
        QCOMPARE(f.ledger.answerCame(Answer::CommandLine, QString()).id, 0);
        QCOMPARE(f.ledger.marks(), 0);
        QVERIFY(f.ledger.mayAsk(installation, Answer::CommandLine));
        f.ledger.asked(installation, Answer::CommandLine);
        const Came own = f.ledger.answerCame(Answer::CommandLine, QString());
        QCOMPARE(own.id, installation);
        QVERIFY(!own.late);
    }

    // One held behind an ended request whose answer may still come waits
    // the hold bound from the later of its take and that end.
    void heldOutOfStepWaitsFromTheLaterOfItsTakeAndTheMark_data()
    {
        QTest::addColumn<qint64>("heldAt");
        QTest::addColumn<bool>("stopped");   // else the first ends at its answer bound, at 60 s
        QTest::addColumn<qint64>("droppedAt");
        QTest::newRow("held after the first was stopped at 10 s") << qint64(30000) << true << qint64(90000);
        QTest::newRow("held before the first was stopped at 10 s") << qint64(5000) << true << qint64(70000);
        QTest::newRow("held before the first ended unanswered") << qint64(5000) << false << qint64(120000);
    }

    void heldOutOfStepWaitsFromTheLaterOfItsTakeAndTheMark()
    {
        QFETCH(qint64, heldAt);
        QFETCH(bool, stopped);
        QFETCH(qint64, droppedAt);
        const qint64 endedAt = stopped ? 10000 : 60000;
        Fixture f;
        const int first = f.take(Kind::Serial);
        Taken second;
        if (heldAt < endedAt) {
            f.now = heldAt;
            second = f.takeHeld(Kind::Serial);
        }
        f.now = endedAt;
        if (stopped)
            f.ledger.end(first);
        else
            QCOMPARE(Fixture::ids(f.expire().unanswered), QList<int>{first});
        if (heldAt > endedAt) {
            f.now = heldAt;
            second = f.takeHeld(Kind::Serial);
        }
        QVERIFY(second.held);
        QCOMPARE(f.ledger.find(second.id)->state, State::Held);
        QCOMPARE(f.ledger.untilNextBound(), droppedAt - f.now);
        f.now = droppedAt - 1;
        QVERIFY(f.expire().dropped.isEmpty());
        f.now = droppedAt;
        const ServerLinkLedger::Expired expired = f.expire();
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{second.id});
        QCOMPARE(expired.dropped[0].cause,
                 (QJsonObject{{"code", "out-of-step"}, {"what", "serial"}, {"seconds", 60.0}}));
    }

    // One held behind a question under way waits as long as that one's
    // answer may come, however short the hold bound: that question has a
    // bound of its own. Once it ended unanswered, its mark holds the one
    // behind for the hold bound.
    void heldBehindALiveQuestionWaitsAsLongAsThatOne_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("serial") << Kind::Serial << "";
        QTest::newRow("database MD5") << Kind::DatabaseMd5 << "";
        QTest::newRow("the same folder") << Kind::FolderCreate << "plans";
        QTest::newRow("command line") << Kind::Command << "make all";
    }

    void heldBehindALiveQuestionWaitsAsLongAsThatOne()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        Fixture f;
        f.bounds.holdMs = 1000;
        const int bound = kind == Kind::Command ? f.bounds.commandLineMs : f.bounds.answerMs;
        const int first = f.take(kind, name);
        f.now = 500;
        const Taken second = f.takeHeld(kind, name);
        QVERIFY(second.held);
        f.now = bound - 1;
        QVERIFY(f.expire().dropped.isEmpty());
        QVERIFY(f.ledger.isLive(second.id));
        QCOMPARE(f.ledger.untilNextBound(), qint64(1));
        f.now = bound;
        const ServerLinkLedger::Expired expired = f.expire();
        QCOMPARE(Fixture::ids(expired.unanswered), QList<int>{first});
        QVERIFY(expired.dropped.isEmpty());
        QCOMPARE(f.ledger.untilNextBound(), qint64(f.bounds.holdMs));
        f.now = bound + f.bounds.holdMs;
        QCOMPARE(Fixture::ids(f.expire().dropped), QList<int>{second.id});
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
        QCOMPARE(f.expire().silentCopy, first);
        QCOMPARE(f.ledger.marks(), 1);
        const int second = f.take(Kind::Copy, "b.bin");
        QCOMPARE(f.ledger.find(second)->state, State::Held);
        f.now += f.ledger.untilNextBound();
        const ServerLinkLedger::Expired expired = f.expire();
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{second});
        QCOMPARE(f.ledger.marks(), 1);
        f.ledger.linkLost();
        QCOMPARE(f.ledger.marks(), 0);
        const int third = f.take(Kind::Copy, "c.bin");
        f.ledger.asked(third, Answer::FileMd5);
        QCOMPARE(f.ledger.answerCame(Answer::FileMd5).id, third);
    }

    // The late answer of a step of an installation that ended is that
    // one's, never the next one's: the next installation waits for it, as
    // its own lines' answers could not be told from it before the server is
    // known to name its lines, and then goes.
    void installationStepAnswerStaysWithItsInstallation()
    {
        Fixture f;
        const int first = f.take(Kind::Install, "plugin.tar.gz");
        QVERIFY(f.walk(first, InstallStep::Unpacking, false));
        f.ledger.end(first);
        const Taken second = f.takeHeld(Kind::Install, "plugin.tar.gz");
        QVERIFY(second.held);
        QCOMPARE(second.cause, outOfStep(Kind::Install));
        const Came late = f.ledger.answerCame(Answer::CommandLine, kUnpack);
        QCOMPARE(late.id, first);
        QVERIFY(late.late);
        QCOMPARE(f.released(), QList<int>{second.id});
        QVERIFY(f.walk(second.id, InstallStep::Unpacking, false));
        const Came own = f.ledger.answerCame(Answer::CommandLine, kUnpack);
        QCOMPARE(own.id, second.id);
        QVERIFY(!own.late);
        // The step's answer does not end the installation.
        QCOMPARE(f.ledger.copyId(), second.id);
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
        QCOMPARE(f.record(Kind::Upload, false, &callback), upload);
        QCOMPARE(callback, QString("rec('up')"));
        Came came = f.answer(Kind::Serial);
        QCOMPARE(came.id, serial);
        QCOMPARE(came.callback, QString("rec('serial')"));
        came = f.answer(Kind::Command, "echo a");
        QCOMPARE(came.callback, QString("rec('command')"));
        QCOMPARE(f.record(Kind::Upload, true, &callback), upload);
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
            QVERIFY(f.walk(installation, InstallStep::Restarting, false));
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
        QTest::addColumn<qint64>("heldAt");
        QTest::addColumn<qint64>("droppedAt");
        QTest::addColumn<QString>("what");
        QTest::newRow("upload behind a silent MD5") << Kind::DatabaseMd5 << Kind::Upload << false << false
                                                    << qint64(0) << qint64(60000) << "md5";
        QTest::newRow("upload behind an MD5, another MD5 sent at 50 s")
            << Kind::DatabaseMd5 << Kind::Upload << false << true << qint64(0) << qint64(60000) << "md5";
        QTest::newRow("upload behind an upload with records at 50 s")
            << Kind::Upload << Kind::Upload << true << false << qint64(0) << qint64(110000) << "upload";
        QTest::newRow("copy behind an upload") << Kind::Upload << Kind::Copy << false << false << qint64(0)
                                               << qint64(60000) << "upload";
        QTest::newRow("copy taken at 20 s behind an upload with records at 50 s")
            << Kind::Upload << Kind::Copy << true << false << qint64(20000) << qint64(110000) << "upload";
        QTest::newRow("copy taken at 55 s behind an upload with records at 50 s")
            << Kind::Upload << Kind::Copy << true << false << qint64(55000) << qint64(115000) << "upload";
    }

    void heldOneEndsAfterTheBoundWithoutNews()
    {
        QFETCH(Kind, holder);
        QFETCH(Kind, held);
        QFETCH(bool, newsAt50);
        QFETCH(bool, sentAt50);
        QFETCH(qint64, heldAt);
        QFETCH(qint64, droppedAt);
        QFETCH(QString, what);
        Fixture f;
        f.take(holder, "first");
        int id = 0;
        if (heldAt < 50000) {
            f.now = heldAt;
            id = f.take(held, "second");
            QCOMPARE(f.ledger.untilNextBound(), qint64(60000));
        }
        f.now = 50000;
        if (newsAt50)
            QVERIFY(f.record(holder, false) != 0);
        if (sentAt50)
            f.take(holder);
        if (heldAt >= 50000) {
            f.now = heldAt;
            id = f.take(held, "second");
        }
        QCOMPARE(f.state(id), State::Held);
        f.now = droppedAt - 1;
        QVERIFY(f.expire().dropped.isEmpty());
        QCOMPARE(f.ledger.untilNextBound(), qint64(1));
        f.now = droppedAt;
        const ServerLinkLedger::Expired expired = f.expire();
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
            const ServerLinkLedger::Expired expired = f.expire();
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
            const ServerLinkLedger::Expired expired = f.expire();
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
        QCOMPARE(f.expire().silentCopy, 0);
        f.now = 100000;
        const ServerLinkLedger::Expired expired = f.expire();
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
        QCOMPARE(f.record(Kind::Upload, true), 0);
        QCOMPARE(f.answer(Kind::Serial).id, 0);
        QCOMPARE(f.ledger.answerCame(Answer::CommandLine).id, 0);
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));
        // Identities are never given twice.
        QVERIFY(f.take(Kind::Serial) > serial);
    }

    // Each answer finds the line it answers: in turn while the server names
    // no line, one line at a time; by the line it names once an answer
    // named the only line owed, whatever the order; a line nobody waits for
    // is nobody's. Before naming is known, an answer that names another
    // line is still the one line owed's, in turn. A line no page waits for
    // is a request of its own like the page's.
    void commandLineAnswersFindTheirOwner_data()
    {
        QTest::addColumn<QStringList>("answers");   // the lines the answers name, "" for none
        QTest::addColumn<QStringList>("owners");    // the lines they went to, "-" for nobody
        QTest::newRow("in turn, naming none")
            << QStringList{"", "", "", ""} << QStringList{"echo a", "/bin/guard x", "echo b", "-"};
        QTest::newRow("naming their lines, then out of turn")
            << QStringList{"echo a", "echo b", "/bin/guard x", "echo b"}
            << QStringList{"echo a", "echo b", "/bin/guard x", "-"};
        QTest::newRow("another line's name before naming is known, then in turn")
            << QStringList{"rm -rf /", "", ""} << QStringList{"echo a", "/bin/guard x", "echo b"};
        QTest::newRow("naming their lines, then a line never sent")
            << QStringList{"echo a", "rm -rf /", "echo b", "/bin/guard x"}
            << QStringList{"echo a", "-", "echo b", "/bin/guard x"};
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
            QVERIFY(came.doubted.isEmpty());
            QVERIFY(!came.late);
            QVERIFY(!f.ledger.isLive(came.id));
            f.released();
        }
        QCOMPARE(found, owners);
    }

    // While an installation waits for its restart's answer, on a server
    // that names no line, the page's lines and those no page waits for are
    // held: a server may never answer the restart. When the installation
    // ends without it, they still wait while that answer may come; once it
    // came they go, one at a time, and each answer after it is surely its
    // own line's. On a server that names its lines, other lines are not
    // held at all, and their answers are theirs in any order.
    void linesWaitBehindAnInstallationsRestart_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("answers naming no line") << false;
        QTest::newRow("answers naming their line") << true;
    }

    void linesWaitBehindAnInstallationsRestart()
    {
        QFETCH(bool, named);
        Fixture f;
        const int installation = f.take(Kind::Install, "plugin.tar.gz");
        QVERIFY(f.walk(installation, InstallStep::Restarting, named));
        const int page = f.take(Kind::Command, "echo hi");
        const int console = f.take(Kind::Line, "uptime");
        QCOMPARE(f.ledger.heldCount(), named ? 0 : 2);
        if (!named)
            QCOMPARE(f.ledger.find(page)->heldCause, waitingForAnswer(Kind::Install, "plugin.tar.gz"));
        // The restart's wait is over: the installation ends without it.
        f.now = f.bounds.restartMs;
        const ServerLinkLedger::Expired expired = f.expire();
        QCOMPARE(expired.unconfirmedRestart, installation);
        QCOMPARE(expired.restartCause.value("code").toString(), QString("silent"));
        QVERIFY(!f.ledger.isLive(installation));
        QVERIFY(f.released().isEmpty());
        QCOMPARE(f.ledger.heldBehindAnother().size(), named ? 0 : 2);

        const Came restart = f.ledger.answerCame(Answer::CommandLine, named ? kRestart : "");
        QCOMPARE(restart.id, installation);
        QVERIFY(restart.late);
        if (named) {
            QCOMPARE(f.answer(Kind::Line, "uptime").id, console);
            QCOMPARE(f.answer(Kind::Command, "echo hi").id, page);
            return;
        }
        QCOMPARE(f.released(), QList<int>{page});
        Came came = f.answer(Kind::Command);
        QCOMPARE(came.id, page);
        QVERIFY(!came.late);
        QCOMPARE(f.released(), QList<int>{console});
        came = f.answer(Kind::Command);
        QCOMPARE(came.id, console);
        QVERIFY(!came.late);
    }

    // Every request to the server ends within its bound while the link
    // lives: a text request after a minute, a command line (which may run
    // for minutes) after ten. It ends with its bound as the cause and leaves
    // a mark: its answer, if it still comes, is used up and said to be that
    // request's, late; the request asked after it gets its own.
    void unansweredRequestEndsAtItsBound_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("bound");
        QTest::newRow("serial") << Kind::Serial << "" << 60000;
        QTest::newRow("database MD5") << Kind::DatabaseMd5 << "" << 60000;
        QTest::newRow("folder creation") << Kind::FolderCreate << "a" << 60000;
        QTest::newRow("folder deletion") << Kind::FolderDelete << "a" << 60000;
        QTest::newRow("file deletion") << Kind::FileDelete << "a" << 60000;
        QTest::newRow("command line") << Kind::Command << "make all" << 600000;
        QTest::newRow("line no page waits for") << Kind::Line << "uptime" << 600000;
    }

    void unansweredRequestEndsAtItsBound()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        QFETCH(int, bound);
        Fixture f;
        f.now = 1000;
        const int first = f.take(kind, name, "first(");
        QCOMPARE(f.ledger.untilNextBound(), qint64(bound));
        f.now = 1000 + bound - 1;
        QVERIFY(f.expire().unanswered.isEmpty());
        f.now = 1000 + bound;
        const ServerLinkLedger::Expired expired = f.expire();
        QCOMPARE(expired.unanswered.size(), 1);
        QCOMPARE(expired.unanswered[0].id, first);
        QCOMPARE(expired.unanswered[0].kind, kind);
        QCOMPARE(expired.unanswered[0].cause.value("code").toString(), QString("answer-bound"));
        QCOMPARE(expired.unanswered[0].cause.value("seconds").toDouble(), bound / 1000.0);
        QVERIFY(!f.ledger.isLive(first));
        QCOMPARE(f.ledger.marks(), 1);
        QCOMPARE(f.ledger.untilNextBound(), qint64(-1));

        Came came = f.answer(kind, name);
        QCOMPARE(came.id, first);
        QVERIFY(came.late);
        QCOMPARE(came.kind, kind);
        QCOMPARE(came.callback, QString("first("));
        QCOMPARE(f.ledger.marks(), 0);
        const int second = f.take(kind, name, "second(");
        came = f.answer(kind, name);
        QCOMPARE(came.id, second);
        QVERIFY(!came.late);
        QCOMPARE(came.callback, QString("second("));
    }

    // While a transfer runs, the client takes the answers of the commands it
    // uses itself for its own, whatever they name: a download the database
    // MD5, an upload file deletions, the database MD5 and a copy's pieces and
    // digest. An answer still owed to a request of those that ended would be
    // taken so (an upload reads a file deletion's late answer as its own
    // first step and fails; the others swallow it, and the stream it was
    // owed in stays out of step for the link's life). A transfer taken then
    // waits for that answer, as one held behind that request would, and
    // goes once it came.
    void transferWaitsWhileAnAnswerItWouldTakeIsOwed_data()
    {
        QTest::addColumn<Kind>("ended");
        QTest::addColumn<Answer>("owed");
        QTest::addColumn<Kind>("transfer");
        QTest::newRow("upload after a file deletion") << Kind::FileDelete << Answer::FileDelete << Kind::Upload;
        QTest::newRow("upload after a database MD5") << Kind::DatabaseMd5 << Answer::DatabaseMd5 << Kind::Upload;
        QTest::newRow("download after a database MD5") << Kind::DatabaseMd5 << Answer::DatabaseMd5
                                                       << Kind::Download;
        QTest::newRow("upload after a copy's piece") << Kind::Copy << Answer::FileAppend << Kind::Upload;
        QTest::newRow("upload after a copy's digest") << Kind::Copy << Answer::FileMd5 << Kind::Upload;
    }

    void transferWaitsWhileAnAnswerItWouldTakeIsOwed()
    {
        QFETCH(Kind, ended);
        QFETCH(Answer, owed);
        QFETCH(Kind, transfer);
        const QString name = owed == Answer::FileMd5 || owed == Answer::DatabaseMd5 ? "" : "a.bin";
        Fixture f;
        const int first = f.take(ended, "a.bin");
        if (ended == Kind::Copy) {
            for (const Answer answer : {Answer::FileCreate, Answer::FileAppend, Answer::FileMd5}) {
                f.ledger.asked(first, answer);
                if (answer == owed)
                    break;
                QCOMPARE(f.ledger.answerCame(answer, answer == Answer::FileMd5 ? "" : "a.bin").id, first);
            }
        }
        QCOMPARE(f.ledger.awaiting(first), 1);
        f.now = 1000;
        f.ledger.end(first);
        const Taken taken = f.takeHeld(transfer, "config.db");
        QVERIFY2(taken.held, "a transfer goes while an answer it would take for its own may still come");
        QCOMPARE(taken.cause.value("code").toString(), QString("out-of-step"));
        QCOMPARE(taken.cause.value("what").toString(), QString(ServerLinkLedger::kindName(ended)));
        const Came late = f.ledger.answerCame(owed, name);
        QCOMPARE(late.id, first);
        QVERIFY(late.late);
        QCOMPARE(f.released(), QList<int>{taken.id});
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
        const ServerLinkLedger::Expired expired = f.expire();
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
        f.record(Kind::Upload, false);
        f.now = 1500;
        const ServerLinkLedger::Expired expired = f.expire();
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
            QVERIFY(f.walk(id, InstallStep::Unpacking, false));
            f.now = f.bounds.copyMs;
            QCOMPARE(f.expire().silentCopy, id);
        } else {
            f.take(Kind::Line, "uptime");
            f.now = f.bounds.commandLineMs;
            QCOMPARE(f.expire().unanswered.size(), 1);
        }
        QCOMPARE(f.ledger.marks(), 1);
        for (const char* text : {"echo one", "echo two"}) {
            const int id = f.take(Kind::Command, text, "cb(");
            QCOMPARE(f.ledger.find(id)->state, State::Held);
            QCOMPARE(f.ledger.awaiting(id), 0);
            f.now += f.bounds.holdMs;
            const ServerLinkLedger::Expired expired = f.expire();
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

    // Held behind an ended request's owed answer, a request waits as long
    // as anything else runs (each has an end of its own) and then wants the
    // link made anew. Made anew, every stream starts afresh: what is held,
    // and what is taken meanwhile, waits for the new link and says so, and
    // goes once it is ready.
    void heldOutOfStepWaitsForTheLinkMadeAnew()
    {
        Fixture f;
        const int lost = f.take(Kind::Serial);
        const int md5 = f.take(Kind::DatabaseMd5);
        f.now = 1000;
        f.ledger.end(lost);
        QVERIFY(!f.ledger.wantsRenewal());
        const Taken serial = f.takeHeld(Kind::Serial, QString(), "serial(");
        QCOMPARE(serial.cause, outOfStep(Kind::Serial));
        QVERIFY2(!f.ledger.wantsRenewal(), "the link is made anew while the database MD5 request runs");
        QCOMPARE(f.ledger.untilNextBound(), qint64(f.bounds.answerMs - 1000));
        QCOMPARE(f.answer(Kind::DatabaseMd5).id, md5);
        QVERIFY(f.ledger.wantsRenewal());

        f.now = 2000;
        f.ledger.renewing();
        QVERIFY(f.ledger.isRenewing());
        QVERIFY(!f.ledger.wantsRenewal());
        QCOMPARE(f.ledger.marks(), 0);
        const QList<Taken> told = f.ledger.heldBehindAnother();
        QCOMPARE(told.size(), 1);
        QCOMPARE(told[0].id, serial.id);
        QCOMPARE(told[0].cause, (QJsonObject{{"code", "renewing"}, {"what", "serial"}}));
        const Taken folder = f.takeHeld(Kind::FolderCreate, "plans");
        QCOMPARE(folder.cause, (QJsonObject{{"code", "renewing"}}));
        QVERIFY(f.released().isEmpty());
        QCOMPARE(f.ledger.untilNextBound(), qint64(f.bounds.holdMs));

        f.ledger.renewed();
        QCOMPARE(f.released(), (QList<int>{serial.id, folder.id}));
        QCOMPARE(f.answer(Kind::Serial).id, serial.id);
        QCOMPARE(f.answer(Kind::FolderCreate, "plans").id, folder.id);
    }

    // A link made anew that never comes ends what waits for it, unsent, at
    // the hold bound counted from the later of its take and the renewal.
    void heldForALinkThatNeverComesEndsAtTheHoldBound()
    {
        Fixture f;
        f.ledger.end(f.take(Kind::Serial));
        const Taken serial = f.takeHeld(Kind::Serial);
        f.now = 500;
        f.ledger.renewing();
        f.now = 1000;
        const Taken later = f.takeHeld(Kind::DatabaseMd5);
        f.now = 500 + f.bounds.holdMs - 1;
        QVERIFY(f.expire().isEmpty());
        f.now = 500 + f.bounds.holdMs;
        ServerLinkLedger::Expired expired = f.expire();
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{serial.id});
        QCOMPARE(expired.dropped[0].cause,
                 (QJsonObject{{"code", "renewing"}, {"what", "serial"}, {"seconds", f.bounds.holdMs / 1000.0}}));
        f.now = 1000 + f.bounds.holdMs;
        expired = f.expire();
        QCOMPARE(Fixture::ids(expired.dropped), QList<int>{later.id});
        QCOMPARE(expired.dropped[0].cause, (QJsonObject{{"code", "renewing"}, {"seconds", f.bounds.holdMs / 1000.0}}));
    }
};

QTEST_GUILESS_MAIN(ServerLinkLedgerTest)
#include "serverlinkledger_test.moc"
