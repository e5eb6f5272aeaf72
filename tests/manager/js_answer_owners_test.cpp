// Whose each server answer is, on the real bridge against a simulated
// server that changes requests and answers on the way. The server's
// requests carry no number: an answer reaches a request as surely its own
// only when no other question owed could have had it; where that cannot be
// known, the requests it may have answered say so, and an answer that
// cannot be read is its request's failure.
#include <QDir>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <string>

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

    // A question lost while later ones of its kind are pressed: they wait
    // for it, and end unsent when its answer never comes; none reads its
    // answer.
    void laterQuestionsWaitForOneThatIsLost_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("later");
        QTest::addColumn<QString>("callback");
        QTest::newRow("serials") << "zorDesk.ZORSerial('rec(\"first\")')"
                                 << "zorDesk.ZORSerial('rec(\"later\")')" << "later";
        QTest::newRow("database MD5s") << "zorDesk.ZORDatabaseMD5('rec(\"first\")')"
                                       << "zorDesk.ZORDatabaseMD5('rec(\"later\")')" << "later";
        QTest::newRow("a console line, then the page's")
            << "zorDesk.ZORConsole('watch')"
            << "zorDesk.ZORExecute('echo two', 'rec(\"later\")'); zorDesk.ZORExecute('echo three', 'rec(\"later\")')"
            << "later";
    }

    void laterQuestionsWaitForOneThatIsLost()
    {
        QFETCH(QString, first);
        QFETCH(QString, later);
        QFETCH(QString, callback);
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
        eval(first);
        const int before = notices(page(), "taken").size();
        eval(later);
        const QList<QJsonObject> taken = notices(page(), "taken").mid(before);
        QVERIFY(!taken.isEmpty());
        for (const QJsonObject& request : taken) {
            const int id = request.value("id").toInt();
            QTRY_VERIFY_WITH_TIMEOUT(hasNotice(page(), id, "not-sent"), 10000);
            QCOMPARE(causeCode(page(), id, "not-sent"), QString("out-of-step"));
        }
        QCOMPARE(page().count(callback), 0);
        QCOMPARE(asked.load(), 1);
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
