// The rules of what may run together on the server link, without a page or a
// server: which operations hold which, how long a held one waits for what
// holds it, what a lost link ends, and whose answer each answer is.
#include <QtTest>

#include "ServerLinkLedger.h"

namespace {

using Operation = ServerLinkLedger::Operation;
using AnswerKind = ServerLinkLedger::AnswerKind;
using Transfer = ServerLinkLedger::Transfer;
using Owner = ServerLinkLedger::CommandLineOwner;

const Operation kOperations[] = {Operation::Upload, Operation::Download, Operation::Copy, Operation::DatabaseMd5,
                                 Operation::FileDelete};

const char* name(Operation operation)
{
    switch (operation) {
    case Operation::Upload: return "upload";
    case Operation::Download: return "download";
    case Operation::Copy: return "copy";
    case Operation::DatabaseMd5: return "database MD5";
    case Operation::FileDelete: return "file deletion";
    }
    return "";
}

// A ledger on a clock the test moves.
struct Fixture {
    qint64 now = 0;
    ServerLinkLedger ledger{[this] { return now; }};

    // Puts `operation` under way as its slot would.
    void start(Operation operation)
    {
        switch (operation) {
        case Operation::Upload: ledger.transferSent(Transfer::Upload); break;
        case Operation::Download: ledger.transferSent(Transfer::Download); break;
        case Operation::Copy: ledger.copyStarted("The copy of a.bin", false); break;
        case Operation::DatabaseMd5: ledger.owe(AnswerKind::DatabaseMd5); break;
        case Operation::FileDelete: ledger.owe(AnswerKind::FileDeletion); break;
        }
    }
    // Ends it as its last answer would.
    void end(Operation operation)
    {
        switch (operation) {
        case Operation::Upload: QVERIFY(ledger.transferRecord(Transfer::Upload, true)); break;
        case Operation::Download: QVERIFY(ledger.transferRecord(Transfer::Download, true)); break;
        case Operation::Copy: ledger.copyEnded(); break;
        case Operation::DatabaseMd5: QVERIFY(ledger.answered(AnswerKind::DatabaseMd5)); break;
        case Operation::FileDelete: QVERIFY(ledger.answered(AnswerKind::FileDeletion)); break;
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(Operation)

class ServerLinkLedgerTest : public QObject {
    Q_OBJECT

private slots:
    // Every pair, in both orders: the later one is held exactly when the
    // client would take the answers of one for the other's, or refuse a
    // second transfer of one direction; it goes once the earlier one ends.
    void clashTable_data()
    {
        QTest::addColumn<Operation>("running");
        QTest::addColumn<Operation>("asked");
        QTest::addColumn<QString>("word");   // empty: it goes at once
        const QString upload = "Waiting for the upload to end...";
        const QString download = "Waiting for the download to end...";
        const QString copy = "Waiting for the copy to end...";
        const QString md5 = "Waiting for the database MD5 request to end...";
        const QString deletion = "Waiting for the file deletion to end...";
        const struct {
            Operation running;
            Operation asked;
            QString word;
        } rows[] = {
            {Operation::Upload, Operation::Upload, upload},
            {Operation::Upload, Operation::Download, ""},
            {Operation::Upload, Operation::Copy, upload},
            {Operation::Upload, Operation::DatabaseMd5, upload},
            {Operation::Upload, Operation::FileDelete, upload},
            {Operation::Download, Operation::Upload, ""},
            {Operation::Download, Operation::Download, download},
            {Operation::Download, Operation::Copy, ""},
            {Operation::Download, Operation::DatabaseMd5, download},
            {Operation::Download, Operation::FileDelete, ""},
            {Operation::Copy, Operation::Upload, copy},
            {Operation::Copy, Operation::Download, ""},
            {Operation::Copy, Operation::DatabaseMd5, ""},
            {Operation::Copy, Operation::FileDelete, ""},
            {Operation::DatabaseMd5, Operation::Upload, md5},
            {Operation::DatabaseMd5, Operation::Download, md5},
            {Operation::DatabaseMd5, Operation::Copy, ""},
            {Operation::DatabaseMd5, Operation::DatabaseMd5, ""},
            {Operation::DatabaseMd5, Operation::FileDelete, ""},
            {Operation::FileDelete, Operation::Upload, deletion},
            {Operation::FileDelete, Operation::Download, ""},
            {Operation::FileDelete, Operation::Copy, ""},
            {Operation::FileDelete, Operation::DatabaseMd5, ""},
            {Operation::FileDelete, Operation::FileDelete, ""},
        };
        for (const auto& row : rows) {
            QTest::addRow("%s running, %s asked", name(row.running), name(row.asked))
                << row.running << row.asked << row.word;
        }
    }

    void clashTable()
    {
        QFETCH(Operation, running);
        QFETCH(Operation, asked);
        QFETCH(QString, word);
        QCOMPARE(ServerLinkLedger::clashes(running, asked), !word.isEmpty());
        QCOMPARE(ServerLinkLedger::clashes(asked, running), !word.isEmpty());
        Fixture f;
        f.start(running);
        const ServerLinkLedger::Hold hold = f.ledger.holdIfClashing(asked);
        QCOMPARE(hold.held, !word.isEmpty());
        QCOMPARE(hold.word, word);
        int id = 0;
        Operation released;
        QVERIFY(!f.ledger.takeReleasable(&id, &released));
        f.end(running);
        QCOMPARE(f.ledger.takeReleasable(&id, &released), hold.held);
        if (hold.held) {
            QCOMPARE(id, hold.id);
            QCOMPARE(released, asked);
        }
        QCOMPARE(f.ledger.heldCount(), 0);
    }

    // Held ones go in the order they came, each as soon as nothing running
    // holds it: one that starts holds up those after it that clash with it.
    void heldOnesGoInTurn()
    {
        Fixture f;
        f.start(Operation::Upload);
        const auto md5 = f.ledger.holdIfClashing(Operation::DatabaseMd5);
        const auto second = f.ledger.holdIfClashing(Operation::Upload);
        const auto deletion = f.ledger.holdIfClashing(Operation::FileDelete);
        QVERIFY(md5.held && second.held && deletion.held);
        f.end(Operation::Upload);
        int id = 0;
        Operation operation;
        QVERIFY(f.ledger.takeReleasable(&id, &operation));
        QCOMPARE(id, md5.id);
        f.start(Operation::DatabaseMd5);
        // The second upload waits for the digest; the deletion does not.
        QVERIFY(f.ledger.takeReleasable(&id, &operation));
        QCOMPARE(id, deletion.id);
        f.start(Operation::FileDelete);
        QVERIFY(!f.ledger.takeReleasable(&id, &operation));
        f.end(Operation::DatabaseMd5);
        QVERIFY(!f.ledger.takeReleasable(&id, &operation));
        f.end(Operation::FileDelete);
        QVERIFY(f.ledger.takeReleasable(&id, &operation));
        QCOMPARE(id, second.id);
        QCOMPARE(operation, Operation::Upload);
    }

    // A held one waits for what holds it as long as that one gives news
    // within the bound; after the bound without any, it ends unsent with
    // the reason, and it also waits the whole bound itself.
    void heldOneEndsAfterTheBoundWithoutNews_data()
    {
        QTest::addColumn<Operation>("running");
        QTest::addColumn<Operation>("asked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("upload behind a database MD5")
            << Operation::DatabaseMd5 << Operation::Upload
            << "Not sent: the database MD5 request has had no answer for 60 s";
        QTest::newRow("upload behind a file deletion")
            << Operation::FileDelete << Operation::Upload << "Not sent: the file deletion has had no answer for 60 s";
        QTest::newRow("database MD5 behind an upload")
            << Operation::Upload << Operation::DatabaseMd5 << "Not sent: the upload has had no answer for 60 s";
        QTest::newRow("upload behind a copy")
            << Operation::Copy << Operation::Upload << "Not sent: the copy has had no answer for 60 s";
    }

    void heldOneEndsAfterTheBoundWithoutNews()
    {
        QFETCH(Operation, running);
        QFETCH(Operation, asked);
        QFETCH(QString, reason);
        const int bound = 60000;
        Fixture f;
        QCOMPARE(f.ledger.untilNextBound(bound), qint64(-1));
        f.start(running);
        f.now = 50000;
        const auto hold = f.ledger.holdIfClashing(asked);
        QVERIFY(hold.held);
        QCOMPARE(f.ledger.untilNextBound(bound), qint64(60000));
        // What holds it gives news now and then (a transfer's record, a
        // copy's answer); a request that is owed one answer gives none.
        f.now = 100000;
        if (running == Operation::Upload)
            QVERIFY(f.ledger.transferRecord(Transfer::Upload, false));
        if (running == Operation::Copy)
            f.ledger.copyHeard();
        const bool heard = running == Operation::Upload || running == Operation::Copy;
        const qint64 due = heard ? 160000 : 110000;
        QCOMPARE(f.ledger.untilNextBound(bound), due - f.now);
        f.now = due - 1;
        QVERIFY(f.ledger.boundReached(bound).isEmpty());
        f.now = due;
        const QList<ServerLinkLedger::Dropped> dropped = f.ledger.boundReached(bound);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped[0].id, hold.id);
        QCOMPARE(dropped[0].operation, asked);
        QCOMPARE(dropped[0].reason, reason);
        QCOMPARE(f.ledger.heldCount(), 0);
        QCOMPARE(f.ledger.untilNextBound(bound), qint64(-1));
        // What held it still runs.
        QVERIFY(f.ledger.isRunning(running));
    }

    // Everything of a link that is gone ends at once: the held ones are not
    // sent, the owed answers and command lines are owed no more, the
    // transfers and the copy have ended; a new link starts from nothing.
    void lostLinkDropsEverything()
    {
        Fixture f;
        f.start(Operation::Upload);
        f.start(Operation::Download);
        f.start(Operation::Copy);
        f.ledger.owe(AnswerKind::Serial);
        f.ledger.owe(AnswerKind::Serial);
        f.ledger.owe(AnswerKind::CommandLine);
        f.ledger.commandLineSent(Owner::Execute, "echo a");
        f.ledger.setInstallStep(ServerLinkLedger::InstallStep::Restarting);
        f.ledger.holdCommandLine(Owner::Console, "uptime");
        const auto md5 = f.ledger.holdIfClashing(Operation::DatabaseMd5);
        const auto deletion = f.ledger.holdIfClashing(Operation::FileDelete);

        const ServerLinkLedger::Loss loss = f.ledger.linkLost();
        QCOMPARE(loss.heldDropped, (QList<int>{md5.id, deletion.id}));
        QCOMPARE(loss.kindsDropped, (QList<AnswerKind>{AnswerKind::Serial, AnswerKind::CommandLine}));
        QVERIFY(loss.downloadEnded && loss.uploadEnded && loss.copyEnded);
        for (const Operation operation : kOperations)
            QVERIFY2(!f.ledger.isRunning(operation), name(operation));
        QCOMPARE(f.ledger.installStep(), ServerLinkLedger::InstallStep::None);
        QVERIFY(f.ledger.copyNotEnded().isEmpty());
        QVERIFY(f.ledger.releaseCommandLines().isEmpty());
        Owner owner;
        QVERIFY(!f.ledger.commandLineAnswered("", &owner));
        QVERIFY(!f.ledger.answered(AnswerKind::Serial));
        QVERIFY(!f.ledger.transferRecord(Transfer::Upload, true));

        const ServerLinkLedger::Loss again = f.ledger.linkLost();
        QVERIFY(again.heldDropped.isEmpty() && again.kindsDropped.isEmpty());
        QVERIFY(!again.downloadEnded && !again.uploadEnded && !again.copyEnded);
    }

    // Each kind counts its own: an answer of a kind that owes none (sent on
    // a link that is gone) is nobody's and takes nothing from another kind.
    void answersAreOwedByKind()
    {
        Fixture f;
        f.ledger.owe(AnswerKind::DatabaseMd5);
        f.ledger.owe(AnswerKind::Serial);
        f.ledger.owe(AnswerKind::Serial);
        QVERIFY(!f.ledger.answered(AnswerKind::FileDeletion));
        QVERIFY(!f.ledger.answered(AnswerKind::CommandLine));
        QVERIFY(f.ledger.answered(AnswerKind::Serial));
        QCOMPARE(f.ledger.owed(AnswerKind::Serial), 1);
        QCOMPARE(f.ledger.owed(AnswerKind::DatabaseMd5), 1);
        QVERIFY(f.ledger.answered(AnswerKind::DatabaseMd5));
        QVERIFY(!f.ledger.answered(AnswerKind::DatabaseMd5));
        QVERIFY(f.ledger.answered(AnswerKind::Serial));
        QVERIFY(!f.ledger.answered(AnswerKind::Serial));
    }

    // A record of a transfer that ended here (the link went) is not shown;
    // one of a transfer that runs is, and the last one ends it.
    void transferRecordsBelongToARunningTransfer()
    {
        Fixture f;
        QVERIFY(!f.ledger.transferRecord(Transfer::Download, false));
        f.ledger.transferSent(Transfer::Download);
        QVERIFY(!f.ledger.transferRecord(Transfer::Upload, false));
        QVERIFY(f.ledger.transferRecord(Transfer::Download, false));
        QVERIFY(f.ledger.isRunning(Operation::Download));
        QVERIFY(f.ledger.transferRecord(Transfer::Download, true));
        QVERIFY(!f.ledger.isRunning(Operation::Download));
        QVERIFY(!f.ledger.transferRecord(Transfer::Download, true));
    }

    // An answer that names its line is the oldest owed line of that text;
    // one that names none is the oldest of all, as the server answers in
    // turn; a line nobody waits for is nobody's.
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
        f.ledger.commandLineSent(Owner::Execute, "echo a");
        f.ledger.commandLineSent(Owner::Guardian, "/bin/guard x");
        f.ledger.commandLineSent(Owner::Execute, "echo b");
        QList<int> found;
        for (const QString& line : answers) {
            Owner owner;
            found << (f.ledger.commandLineAnswered(line.toStdString(), &owner) ? int(owner) : -1);
        }
        QCOMPARE(found, owners);
    }

    // While an installation waits for its restart's answer, the page's lines
    // wait; they go once it is answered or its wait is over, and the
    // restart's answer is owed no more after that wait.
    void linesWaitBehindAnInstallationsRestart()
    {
        Fixture f;
        f.ledger.copyStarted("The plugin installation", true);
        QVERIFY(!f.ledger.commandLineMustWait());
        f.ledger.setInstallStep(ServerLinkLedger::InstallStep::Restarting);
        f.ledger.commandLineSent(Owner::Restart, "kill $(pidof mono)");
        QVERIFY(f.ledger.commandLineMustWait());
        f.ledger.holdCommandLine(Owner::Execute, "echo a");
        f.ledger.holdCommandLine(Owner::Console, "uptime");
        f.ledger.forgetRestartLines();
        Owner owner;
        QVERIFY(!f.ledger.commandLineAnswered("", &owner));
        const QList<ServerLinkLedger::CommandLine> lines = f.ledger.releaseCommandLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].line, std::string("echo a"));
        QCOMPARE(lines[1].owner, Owner::Console);
        QVERIFY(f.ledger.releaseCommandLines().isEmpty());
        f.ledger.copyEnded();
        QVERIFY(!f.ledger.commandLineMustWait());
    }

    // One copy at a time, an installation's too, whether it runs or waits;
    // the refusal names the one under way.
    void oneCopyAtATime()
    {
        Fixture f;
        QVERIFY(f.ledger.copyNotEnded().isEmpty());
        f.ledger.copyStarted("The copy of a.bin", false);
        QCOMPARE(f.ledger.copyNotEnded(), QString("The copy of a.bin has not ended"));
        QCOMPARE(f.ledger.runningName(Operation::Copy), QString("the copy"));
        f.ledger.copyEnded();
        f.ledger.transferSent(Transfer::Upload);
        QVERIFY(f.ledger.holdIfClashing(Operation::Copy, "The plugin installation").held);
        QCOMPARE(f.ledger.copyNotEnded(), QString("The plugin installation has not ended"));
        int id;
        Operation operation;
        QVERIFY(f.ledger.transferRecord(Transfer::Upload, true));
        QVERIFY(f.ledger.takeReleasable(&id, &operation));
        f.ledger.copyStarted("The plugin installation", true);
        QCOMPARE(f.ledger.runningName(Operation::Copy), QString("the plugin installation"));
        QCOMPARE(f.ledger.installStep(), ServerLinkLedger::InstallStep::Copying);
    }
};

QTEST_GUILESS_MAIN(ServerLinkLedgerTest)
#include "serverlinkledger_test.moc"
