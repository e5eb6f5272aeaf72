// Whose each server answer is, on the real bridge against a simulated
// server that changes requests and answers on the way. The server's
// requests carry no number: an answer reaches a request as surely its own
// only when no other question owed could have had it; where that cannot be
// known, the requests it may have answered say so, and an answer that
// cannot be read is its request's failure.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <string>

#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "zor_sim_rewriting.h"

using namespace bridgetest;
using kavtest::RewritingSim;
using Fate = RewritingSim::Fate;

namespace {

// The identity of the latest request taken.
int lastTaken(const BridgePage& page)
{
    const QList<QJsonObject> taken = notices(page, "taken");
    return taken.isEmpty() ? 0 : taken.last().value("id").toInt();
}

QJsonObject noticeOf(const BridgePage& page, int id, const QString& state)
{
    for (const QJsonObject& notice : notices(page, state)) {
        if (notice.value("id").toInt() == id)
            return notice;
    }
    return QJsonObject();
}

// Why request `id` was held, as each of its "held" notices said in turn.
QStringList heldCodes(const BridgePage& page, int id)
{
    QStringList codes;
    for (const QJsonObject& notice : notices(page, "held")) {
        if (notice.value("id").toInt() == id)
            codes << notice.value("cause").toObject().value("code").toString();
    }
    return codes;
}

bool hasNotice(const BridgePage& page, int id, const QString& state)
{
    return !noticeOf(page, id, state).isEmpty();
}

QString causeCode(const BridgePage& page, int id, const QString& state)
{
    return noticeOf(page, id, state).value("cause").toObject().value("code").toString();
}

} // namespace

class JsAnswerOwnersTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f;
    RewritingSim* m_sim = nullptr;

    QVariant eval(const QString& script) const { return m_f.page->eval(script); }
    const BridgePage& page() const { return *m_f.page; }

    bool link(zorsim::Options options = demoServerOptions(), const zorsim::Faults& faults = zorsim::Faults())
    {
        m_sim = new RewritingSim(options);
        m_f.sim.reset(m_sim);
        m_sim->SetFaults(faults);
        return m_sim->Start() == 0 && connectTo(*m_f.page, *m_sim);
    }
    // A request pressed now, and its identity.
    int press(const QString& script)
    {
        eval(script);
        return lastTaken(page());
    }

private slots:
    void initTestCase() { QVERIFY(m_f.app.isValid()); }
    void init()
    {
        QVERIFY(m_f.openPage());
        setTextAnswerBound(400);
        setCommandLineAnswerBound(400);
        setHoldAnswerBound(400);
    }
    void cleanup()
    {
        m_f.close();
        m_sim = nullptr;
        setTextAnswerBound(kTextAnswerBound);
        setCommandLineAnswerBound(kCommandLineAnswerBound);
        setHoldAnswerBound(kHoldAnswerBound);
    }

    // A server that names a folder in its own form: the answer is the
    // request's of that name, even beside the mark of a lost one, and the
    // next request of that name goes at once.
    void answerNamingTheFolderInTheServersFormIsItsOwn_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("served");
        QTest::newRow("a slash at the end") << "plans/" << "plans";
        QTest::newRow("a dot segment") << "./plans" << "plans";
        QTest::newRow("a doubled slash") << "a//plans" << "a/plans";
    }

    void answerNamingTheFolderInTheServersFormIsItsOwn()
    {
        QFETCH(QString, asked);
        QFETCH(QString, served);
        QVERIFY(link());
        QVERIFY(QDir().mkpath(m_f.serverPath("a")));
        const std::string askedText = asked.toStdString();
        const std::string servedText = served.toStdString();
        m_sim->OnRequest([=](uint32_t command, std::string* text) {
            if (command == zorsim::kCmdFolderCreate && *text == "old")
                return Fate::Drop;
            if (*text == askedText)
                *text = servedText;
            return Fate::Answer;
        });
        const int old = press("zorDesk.ZORCreateFolder('old', 'rec(\"old\")')");
        QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), old, "ended"), 10000);
        QCOMPARE(causeCode(page(), old, "ended"), QString("answer-bound"));

        for (int round = 0; round < 2; ++round) {
            page().clearCalls();
            const int id = press("zorDesk.ZORCreateFolder(" + literal(asked) + ", 'rec(\"own\")')");
            QTRY_COMPARE_WITH_TIMEOUT(page().count("own"), 1, 10000);
            const QJsonArray args = page().argsOf("own").first();
            QCOMPARE(args.at(3).toInt(), id);
            if (round == 0)
                QCOMPARE(args.at(2).toInt(), 0);
            QVERIFY(notices(page(), "held").isEmpty());
            QVERIFY(notices(page(), "ended").isEmpty());
        }
        QVERIFY(QFileInfo(m_f.serverPath(served)).isDir());
        QCOMPARE(page().count("old"), 0);
    }

    // Two forms of one folder are one name: the second waits for the
    // first's answer, and each reads its own.
    void twoFormsOfOneFolderAreAnsweredInTurn()
    {
        QVERIFY(link());
        QVERIFY(QDir().mkpath(m_f.serverPath("plans")));
        std::atomic<int> seen{0};
        m_sim->OnRequest([&](uint32_t command, std::string* text) {
            if (command == zorsim::kCmdFolderDelete) {
                ++seen;
                if (*text == "plans/")
                    *text = "plans";
            }
            return Fate::Answer;
        });
        const int first = press("zorDesk.ZORDeleteFolder('plans/', 'rec(\"first\")')");
        const int second = press("zorDesk.ZORDeleteFolder('plans', 'rec(\"second\")')");
        QCOMPARE(noticeOf(page(), second, "held").value("cause").toObject().value("answer").toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(page().count("second"), 1, 10000);
        QCOMPARE(page().count("first"), 1);
        const QJsonArray firstArgs = page().argsOf("first").first();
        const QJsonArray secondArgs = page().argsOf("second").first();
        QCOMPARE(firstArgs.at(3).toInt(), first);
        QCOMPARE(firstArgs.at(2).toInt(), 0);
        QCOMPARE(secondArgs.at(3).toInt(), second);
        QVERIFY2(secondArgs.at(2).toInt() != 0, qPrintable(secondArgs.at(0).toString()));
        QCOMPARE(seen.load(), 2);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plans")));
    }

    // An answer naming what nobody asked is nobody's: the request it may
    // have been meant for ends at its bound, and never reads done.
    void answerNamingWhatNobodyAskedIsNobodys_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("folder creation") << "ZORCreateFolder";
        QTest::newRow("folder deletion") << "ZORDeleteFolder";
        QTest::newRow("file deletion") << "ZORDeleteFile";
    }

    void answerNamingWhatNobodyAskedIsNobodys()
    {
        QFETCH(QString, call);
        QVERIFY(link());
        const bool folders = call.contains("Folder");
        for (const char* name : {"mine", "somebody-else"}) {
            if (folders)
                QVERIFY(QDir().mkpath(m_f.serverPath(name)));
            else
                QVERIFY(QFile(m_f.serverPath(name)).open(QIODevice::WriteOnly));
        }
        if (call == "ZORCreateFolder")
            QVERIFY(QDir(m_f.serverPath("somebody-else")).removeRecursively() &&
                    QDir(m_f.serverPath("mine")).removeRecursively());
        m_sim->OnRequest([](uint32_t, std::string* text) {
            if (*text == "mine")
                *text = "somebody-else";
            return Fate::Answer;
        });
        const int id = press("zorDesk." + call + "('mine', 'rec(\"mine\")')");
        QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), id, "ended"), 10000);
        QCOMPARE(causeCode(page(), id, "ended"), QString("answer-bound"));
        QCOMPARE(page().count("mine"), 0);
    }

    // A server that named its lines and then leaves one unnamed while
    // another runs: neither line reads that answer as its own, the one
    // still owed reaches nobody when it comes, and from then on lines go
    // one at a time.
    void serverThatStopsNamingItsLinesLeavesBothInDoubt()
    {
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        QVERIFY(link(options));
        QVERIFY(press("zorDesk.ZORExecute('uptime', 'rec(\"exec\")')"));
        QTRY_COMPARE_WITH_TIMEOUT(page().count("exec"), 1, 10000);
        m_sim->OnRequest([](uint32_t, std::string* text) { return *text == "make all" ? Fate::Hold : Fate::Answer; });
        m_sim->OnAnswer([](uint32_t command, const std::string& request, std::string* answer) {
            if (command == zorsim::kCmdExecuteCommandLine && request == "date")
                *answer = R"({"err":0,"info":"Command line recorded: ","cmd":""})";
        });
        const int make = press("zorDesk.ZORExecute('make all', 'rec(\"exec\")')");
        const int date = press("zorDesk.ZORExecute('date', 'rec(\"exec\")')");
        QVERIFY(!hasNotice(page(), date, "held"));
        QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), make, "ended") && hasNotice(page(), date, "ended"), 10000);
        for (const int id : {make, date}) {
            const QJsonObject cause = noticeOf(page(), id, "ended").value("cause").toObject();
            QCOMPARE(cause.value("code").toString(), QString("answer-unsure"));
            QCOMPARE(cause.value("text").toString(), QString("Command line recorded: "));
        }
        m_sim->Release();
        const int after = press("zorDesk.ZORExecute('echo after', 'rec(\"exec\")')");
        QTRY_COMPARE_WITH_TIMEOUT(page().count("exec"), 2, 10000);
        QCOMPARE(page().values("exec").last().toString(), QString("Command line recorded: echo after"));
        QCOMPARE(page().argsOf("exec").last().at(3).toInt(), after);
        const int next = press("zorDesk.ZORExecute('echo next', 'rec(\"exec\")'); zorDesk.ZORConsole('uptime')");
        Q_UNUSED(next);
        QTRY_COMPARE_WITH_TIMEOUT(page().count("exec"), 3, 10000);
        QCOMPARE(page().values("exec").last().toString(), QString("Command line recorded: echo next"));
        QCOMPARE(notices(page(), "ended").size(), 2);
    }

    // An installation that runs beside lines of a server that then leaves a
    // line's answer unnamed asks its next line only once the other line's
    // answer has come: asked beside it, the two answers could not be told
    // apart, and it goes on to its end.
    void installationLineWaitsForALineLeftOwedBesideIt()
    {
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        QVERIFY(link(options));
        QVERIFY(press("zorDesk.ZORExecute('uptime', 'rec(\"exec\")')"));
        QTRY_COMPARE_WITH_TIMEOUT(page().count("exec"), 1, 10000);
        m_sim->OnRequest([](uint32_t command, std::string* text) {
            return command == zorsim::kCmdFileMd5 || *text == "make all" ? Fate::Hold : Fate::Answer;
        });
        m_sim->OnAnswer([](uint32_t command, const std::string& request, std::string* answer) {
            if (command == zorsim::kCmdExecuteCommandLine && request == "date")
                *answer = R"({"err":0,"info":"Command line recorded: "})";
        });
        const QString archive = m_f.app.path("plugin.tar.gz");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 'p')) == 3000);
        file.close();
        eval("zorDesk.ZORInstallPlugin(" + literal(archive) + ", '/opt/zor/logic', 'rec(\"steps\")', "
             "'rec(\"done\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->HeldCount(), size_t(1), 10000);
        const int make = press("zorDesk.ZORExecute('make all', 'rec(\"exec\")')");
        const int date = press("zorDesk.ZORExecute('date', 'rec(\"exec\")')");
        QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), make, "ended") && hasNotice(page(), date, "ended"), 10000);
        m_sim->Release(zorsim::kCmdFileMd5);
        auto reported = [this](const QString& status) {
            for (const QJsonValue& report : page().values("steps")) {
                if (report.toObject().value("status").toString() == status)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reported("complete"), 10000);
        // A line sent now would reach the server within this time.
        QTest::qWait(300);
        const std::vector<std::string> before = m_sim->GetEngine().GetCommandLines();
        QCOMPARE(before.back(), std::string("date"));
        m_sim->Release();
        QTRY_COMPARE_WITH_TIMEOUT(page().count("done"), 1, 10000);
        QCOMPARE(page().values("done").first().toObject().value("status").toString(), QString("install complete"));
        QCOMPARE(page().count("exec"), 1);
    }

    // A question lost while later ones of its kind are pressed, or pressed
    // long after: they wait for it, and once it has ended unanswered and
    // nothing else runs, the bridge makes the link anew, where each goes
    // and reads its own answer. The page hears why the link went.
    void laterQuestionsGoOnANewLinkOnceOneIsLost_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("later");
        QTest::addColumn<bool>("pressedAfterItsEnd");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("answers");
        const QString serial = "zorDesk.ZORSerial('rec(\"later\")')";
        QTest::newRow("serials") << "zorDesk.ZORSerial('rec(\"first\")')" << serial << false << "serial"
                                 << QStringList{"ZOR-SIM-0001"};
        QTest::newRow("a serial pressed after the lost one ended")
            << "zorDesk.ZORSerial('rec(\"first\")')" << serial << true << "serial" << QStringList{"ZOR-SIM-0001"};
        QTest::newRow("database MD5s") << "zorDesk.ZORDatabaseMD5('rec(\"first\")')"
                                       << "zorDesk.ZORDatabaseMD5('rec(\"later\")')" << false << "md5"
                                       << QStringList{"d41d8cd98f00b204e9800998ecf8427e"};
        QTest::newRow("a console line, then the page's")
            << "zorDesk.ZORConsole('watch')"
            << "zorDesk.ZORExecute('echo two', 'rec(\"later\")'); zorDesk.ZORExecute('echo three', 'rec(\"later\")')"
            << false << "line" << QStringList{"Command line recorded: echo two", "Command line recorded: echo three"};
    }

    void laterQuestionsGoOnANewLinkOnceOneIsLost()
    {
        QFETCH(QString, first);
        QFETCH(QString, later);
        QFETCH(bool, pressedAfterItsEnd);
        QFETCH(QString, what);
        QFETCH(QStringList, answers);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        options.engine.commandLineCmd = false;
        options.engine.unansweredCommandLine = "watch";
        QVERIFY(link(options));
        std::atomic<int> asked{0};
        m_sim->OnRequest([&](uint32_t command, std::string*) {
            if (command == zorsim::kCmdServerSerial || command == zorsim::kCmdDbMd5 ||
                command == zorsim::kCmdExecuteCommandLine)
                return ++asked == 1 ? Fate::Drop : Fate::Answer;
            return Fate::Answer;
        });
        const int lost = press(first);
        if (pressedAfterItsEnd) {
            QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), lost, "ended") || what == "line", 10000);
            QTest::qWait(100);
        }
        const int before = notices(page(), "taken").size();
        eval(later);
        const QList<QJsonObject> taken = notices(page(), "taken").mid(before);
        QCOMPARE(taken.size(), answers.size());
        QTRY_COMPARE_WITH_TIMEOUT(page().count("later"), answers.size(), 10000);
        for (int i = 0; i < taken.size(); ++i) {
            const int id = taken[i].value("id").toInt();
            const QJsonArray args = page().argsOf("later")[i];
            QCOMPARE(args.at(0).toString(), answers[i]);
            QCOMPARE(args.at(3).toInt(), id);
            QVERIFY(heldCodes(page(), id).contains("renewing"));
            QVERIFY(hasNotice(page(), id, "sent"));
        }
        QCOMPARE(page().count("first"), 0);
        // The page heard why the link was made anew, and that it is ready.
        const QJsonArray link = page().values("link");
        int renewing = -1;
        for (int i = 0; i < link.size(); ++i) {
            if (link[i].toString() == "Link Renewing")
                renewing = i;
        }
        QVERIFY2(renewing >= 0, qPrintable(QJsonDocument(link).toJson(QJsonDocument::Compact)));
        QCOMPARE(page().argsOf("link")[renewing].at(1).toString(), what);
        QCOMPARE(link.last().toString(), QString("Connection Ready"));
        QCOMPARE(page().eval("zorDesk.ZORIsConnected()").toString(), QString("true"));
    }

    // The link made anew cannot be made (the server has gone): what was
    // held for it ends unsent, saying why the link did not come.
    void heldRequestsEndUnsentWhenTheNewLinkCannotBeMade()
    {
        QVERIFY(link());
        m_sim->OnRequest([](uint32_t command, std::string*) {
            return command == zorsim::kCmdServerSerial ? Fate::Drop : Fate::Answer;
        });
        const int lost = press("zorDesk.ZORSerial('rec(\"first\")')");
        QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), lost, "ended"), 10000);
        m_sim->Stop();
        const int later = press("zorDesk.ZORSerial('rec(\"later\")')");
        QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), later, "not-sent"), 20000);
        const QJsonObject cause = noticeOf(page(), later, "not-sent").value("cause").toObject();
        QCOMPARE(cause.value("code").toString(), QString("link-lost"));
        QCOMPARE(cause.value("state").toString(), QString("Can Not Reach The Host"));
        QCOMPARE(page().count("later"), 0);
        QCOMPARE(page().values("link").last().toString(), QString("Can Not Reach The Host"));
    }

    // Connect stops the link there was, whose workers report their end
    // (the link closed, with no error before): those reports, still queued
    // when a request is taken on the new link, end nothing there.
    void requestTakenRightAfterConnectIsNotEndedByTheLinkBefore_data()
    {
        QTest::addColumn<bool>("droppedByServer");
        QTest::newRow("Connect again") << false;
        QTest::newRow("Connect after the server dropped the link") << true;
    }

    void requestTakenRightAfterConnectIsNotEndedByTheLinkBefore()
    {
        QFETCH(bool, droppedByServer);
        QVERIFY(link());
        // From here on no event is handled until the request is taken.
        if (droppedByServer)
            QCOMPARE(m_sim->DropConnections(), 0);
        eval(connectAsDemo(m_sim->GetPort(), "secret", "rec('link')"));
        QElapsedTimer waited;
        waited.start();
        while (eval("zorDesk.ZORIsConnected()").toString() != "true" && waited.elapsed() < 20000)
            QThread::msleep(5);
        QCOMPARE(eval("zorDesk.ZORIsConnected()").toString(), QString("true"));
        const int id = press("zorDesk.ZORSerial('rec(\"serial\")')");
        QVERIFY(id != 0);
        QTRY_COMPARE_WITH_TIMEOUT(page().count("serial"), 1, 10000);
        QCOMPARE(page().values("serial").first().toString(), QString("ZOR-SIM-0001"));
        QVERIFY2(!hasNotice(page(), id, "ended"),
                 qPrintable(QJsonDocument(noticeOf(page(), id, "ended")).toJson(QJsonDocument::Compact)));
    }

    // A name the server writes in a form of its own, pressed beside the
    // name it resolves to: the two go one after the other, and neither
    // reads the other's answer. The server resolves the first to "a/b",
    // deletes it and names "a/b"; the second finds no folder.
    void formsOfOneNameNeverReadEachOthersAnswer_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::newRow("'..'") << "a/x/../b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("a leading slash") << "/a/b";
        QTest::newRow("a trailing space") << "a/b ";
        QTest::newRow("case") << "A/B";
    }

    void formsOfOneNameNeverReadEachOthersAnswer()
    {
        QFETCH(QString, asked);
        QVERIFY(link());
        QVERIFY(QDir().mkpath(m_f.serverPath("a/b")));
        const std::string askedText = asked.toStdString();
        m_sim->OnRequest([=](uint32_t command, std::string* text) {
            if (command == zorsim::kCmdFolderDelete && *text == askedText)
                *text = "a/b";
            return Fate::Answer;
        });
        const int resolved = press("zorDesk.ZORDeleteFolder(" + literal(asked) + ", 'rec(\"resolved\")')");
        const int plain = press("zorDesk.ZORDeleteFolder('a/b', 'rec(\"plain\")')");
        QCOMPARE(causeCode(page(), plain, "held"), QString("waiting"));
        QTRY_VERIFY_WITH_TIMEOUT(page().count("resolved") == 1 && page().count("plain") == 1, 10000);
        const QJsonArray own = page().argsOf("resolved").first();
        QCOMPARE(own.at(3).toInt(), resolved);
        QCOMPARE(own.at(2).toInt(), 0);
        const QJsonArray other = page().argsOf("plain").first();
        QCOMPARE(other.at(3).toInt(), plain);
        QVERIFY2(other.at(2).toInt() != 0, qPrintable(other.at(0).toString()));
        QVERIFY(notices(page(), "ended").isEmpty());
        QVERIFY(!QFileInfo::exists(m_f.serverPath("a/b")));
    }

    // A restart the server never answers ends its installation "restart
    // not confirmed", and leaves its answer owed. A second installation
    // after it runs to its own end on a link made anew, and so does a
    // command line on a server that names no lines.
    void workAfterAnUnansweredRestartRunsOnANewLink_data()
    {
        QTest::addColumn<bool>("namesLines");
        QTest::addColumn<QString>("after");
        QTest::newRow("a second installation, lines named") << true << "install";
        QTest::newRow("a second installation, no line named") << false << "install";
        QTest::newRow("a command line, no line named") << false << "line";
    }

    void workAfterAnUnansweredRestartRunsOnANewLink()
    {
        QFETCH(bool, namesLines);
        QFETCH(QString, after);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = namesLines;
        options.engine.commandLineCmd = namesLines;
        options.engine.unansweredCommandLine = "kill $(pidof mono)";
        QVERIFY(link(options));
        setRestartAnswerBound(300);
        const QString archive = m_f.app.path("plugin.tar.gz");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 'p')) == 3000);
        file.close();
        const QString install = "zorDesk.ZORInstallPlugin(" + literal(archive) +
                                ", '/opt/zor/logic', 'rec(\"steps\")', 'rec(\"done\")')";
        auto ends = [this] {
            QStringList statuses;
            for (const QJsonValue& end : page().values("done"))
                statuses << end.toObject().value("status").toString();
            return statuses;
        };
        eval(install);
        QTRY_COMPARE_WITH_TIMEOUT(ends(), QStringList{"restart not confirmed"}, 10000);
        if (after == "install") {
            eval(install);
            QTRY_COMPARE_WITH_TIMEOUT(ends(), (QStringList{"restart not confirmed", "restart not confirmed"}), 20000);
            const std::vector<std::string> lines = m_sim->GetEngine().GetCommandLines();
            QCOMPARE(std::count(lines.begin(), lines.end(), std::string("rm plugin.tar.gz")), 2L);
        } else {
            const int id = press("zorDesk.ZORExecute('echo after', 'rec(\"exec\")')");
            QTRY_COMPARE_WITH_TIMEOUT(page().count("exec"), 1, 20000);
            QCOMPARE(page().values("exec").first().toString(), QString("Command line recorded"));
            QCOMPARE(page().argsOf("exec").first().at(3).toInt(), id);
        }
        QVERIFY(notices(page(), "not-sent").isEmpty());
        QCOMPARE(page().values("link").last().toString(), QString("Connection Ready"));
        setRestartAnswerBound(kRestartAnswerBound);
    }

    // Answers that cannot be read are their requests' failures, in the
    // words they came in; none reads done.
    void unreadableAnswersAreFailures()
    {
        zorsim::Faults faults;
        faults.nonJson = true;
        QVERIFY(link(demoServerOptions(), faults));
        const QStringList calls{"zorDesk.ZORCreateFolder('/abs/x', 'rec(\"answer\")')",
                                "zorDesk.ZORDeleteFile('nothere.txt', 'rec(\"answer\")')",
                                "zorDesk.ZORDeleteFolder('../up', 'rec(\"answer\")')",
                                "zorDesk.ZORExecute('echo x', 'rec(\"answer\")')"};
        QList<int> ids;
        for (const QString& call : calls)
            ids << press(call);
        for (const int id : ids) {
            QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), id, "ended"), 10000);
            const QJsonObject cause = noticeOf(page(), id, "ended").value("cause").toObject();
            QCOMPARE(cause.value("code").toString(), QString("unreadable-answer"));
            QVERIFY2(cause.value("text").toString().startsWith("not json: "),
                     qPrintable(cause.value("text").toString()));
        }
        QCOMPARE(page().count("answer"), 0);
    }
};

QTEST_MAIN(JsAnswerOwnersTest)
#include "js_answer_owners_test.moc"
