// The program's own page against the simulated server: what the page says
// stays true to what happened. The state line while the server is silent and
// when the heartbeat restarts the link; while a link that did not come, or
// went, is tried again: why, and which attempt it is; a request left unanswered that the
// server may have carried out all the same; and the small texts of the
// tools: a wait counted on, the entries of an archive a cancel left in
// place, an upload's end that names its file.
#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "scripted_dialogs.h"
#include "zip_archive.h"
#include "zor_client_timing.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;
using kavtest::PausableSim;

namespace {

// The heartbeat gives up on a silent server after more than 3 s, and the
// bridge looks at the silence ten times a second.
HeartBeatTiming shortHeartBeat()
{
    HeartBeatTiming timing;
    timing.timeOut = 1500;
    timing.period = 200;
    timing.silenceCheck = 100;
    return timing;
}

// The kit tries again in a tenth of a second, and gives a login 300 ms to
// be answered: a few attempts take a second or two.
void quickAttempts(kav::kavVeltTcpClientZor& client)
{
    kavtest::UseShortTiming(client, 300);
}

// A server on loopback that takes every connection and never says a word:
// each login waits until its time-out.
class SilentListener {
public:
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress("127.0.0.1"), port); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Whether every text the state line showed from its first that `tried`
// matches on reads `tried`, and the attempt numbers it gives (its first
// capture) begin at 2 and go up one at a time, to at least `upTo`. Texts
// before that one must match `before`.
QString triedAgainInTurn(const QStringList& shown, const QRegularExpression& before, const QRegularExpression& tried,
                         int upTo)
{
    int attempt = 0;
    for (const QString& text : shown) {
        const QRegularExpressionMatch match = tried.match(text);
        if (!match.hasMatch()) {
            if (attempt == 0 && before.match(text).hasMatch())
                continue;
            return "unexpected: " + text;
        }
        const int number = match.captured(1).toInt();
        if (attempt == 0 ? number != 2 : (number != attempt && number != attempt + 1))
            return "attempt " + QString::number(number) + " after " + QString::number(attempt);
        attempt = number;
    }
    return attempt >= upTo ? QString() : "only up to attempt " + QString::number(attempt);
}

} // namespace

class JsPageLinkTextsTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f{AppFolder::Program};

    // A server that can be paused, as a stopped process is, and the page
    // linked to it.
    PausableSim* startLinked(PageUser& user)
    {
        PausableSim* sim = new PausableSim(demoServerOptions());
        m_f.sim.reset(sim);
        if (sim->Start() != 0 || !user.waitForPage() || !user.login(*sim))
            return nullptr;
        user.eval("window.confirm = function () { return true; }");
        // The heartbeat counts the silence from the link's first answer.
        user.click("serial");
        if (!QTest::qWaitFor([&user] { return user.text("#serial-answer") == "Serial: ZOR-SIM-0001"; }, 20000))
            return nullptr;
        return sim;
    }

private slots:
    void initTestCase()
    {
        quietTraces();
        QVERIFY(m_f.app.isValid());
    }

    void cleanup()
    {
        m_f.close();
        setHeartBeatTiming(HeartBeatTiming());
        setLinkStartHook(nullptr);
    }

    // A server that takes the connections and never answers the login: the
    // link is tried again and again, and the state line keeps why each try
    // failed and counts the tries as a person does, one per try at the
    // whole link, though each is two connections.
    void aSilentLoginKeepsItsCauseWhileTriedAgain()
    {
        setLinkStartHook(quickAttempts);
        SilentListener server;
        QVERIFY(server.listen());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        watchTexts(user, {"state"});
        user.type("port", QString::number(server.port()));
        user.click("connect");
        const QRegularExpression tried(
            "^Not connected: the server answered too slowly; trying again \\(attempt (\\d+)\\)\\.\\.\\.$");
        QTRY_VERIFY2_WITH_TIMEOUT(
            triedAgainInTurn(shownIn(user, "state"), QRegularExpression("^Connecting$"), tried, 4).isEmpty(),
            qPrintable(shownIn(user, "state").join(" | ")), 20000);
        QCOMPARE(user.look("state"), QString("failed"));
        user.click("disconnect");
        QCOMPARE(user.text("#state"), QString("Disconnected"));
    }

    // A name that does not resolve is named as such, never as a server that
    // does not answer. ".invalid" names never resolve.
    void aNameThatDoesNotResolveIsNamed()
    {
        if (resolves("nosuchhost.invalid"))
            QSKIP("This machine's resolver gives .invalid names an address");

        setLinkStartHook(quickAttempts);
        SilentListener server;
        QVERIFY(server.listen());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        watchTexts(user, {"state"});
        user.type("address", "nosuchhost.invalid");
        user.type("port", QString::number(server.port()));
        user.click("connect");
        const QRegularExpression tried("^Not connected: nosuchhost\\.invalid does not resolve to an address; "
                                       "trying again \\(attempt (\\d+)\\)\\.\\.\\.$");
        QTRY_VERIFY2_WITH_TIMEOUT(
            triedAgainInTurn(shownIn(user, "state"), QRegularExpression("^Connecting$"), tried, 3).isEmpty(),
            qPrintable(shownIn(user, "state").join(" | ")), 20000);
        user.click("disconnect");
    }

    // A link that was ready and went keeps why it went, and says why each
    // try to make it anew failed and which try it is.
    void aLostLinkKeepsItsCauseWhileReconnecting_data()
    {
        QTest::addColumn<bool>("silentServerBack");
        QTest::newRow("nothing answers") << false;
        QTest::newRow("a server takes the connections and never answers") << true;
    }

    void aLostLinkKeepsItsCauseWhileReconnecting()
    {
        QFETCH(bool, silentServerBack);
        HeartBeatTiming heartBeat;
        heartBeat.timeOut = 500;   // the link is made anew after a second of silence
        heartBeat.period = 100;
        setHeartBeatTiming(heartBeat);
        setLinkStartHook(quickAttempts);
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked(user);
        QVERIFY(sim);
        const quint16 port = sim->GetPort();
        watchTexts(user, {"state"});

        QCOMPARE(sim->DropConnections(), 0);
        m_f.sim.reset();
        SilentListener server;
        if (silentServerBack && !server.listen(port))
            QSKIP("The server's port was taken meanwhile");
        const QRegularExpression lost("^Link lost: closed by the server\\. (It (is reconnecting|reconnects) by itself|"
                                      "Reconnecting \\(attempt 1\\)\\.\\.\\.$)");
        const QRegularExpression tried(QString("^Link lost: closed by the server\\. Reconnecting: %1; trying again "
                                               "\\(attempt (\\d+)\\)\\.\\.\\.$")
                                           .arg(silentServerBack ? "the server answered too slowly"
                                                                 : "nothing answers at 127\\.0\\.0\\.1:" +
                                                                       QString::number(port)));
        QTRY_VERIFY2_WITH_TIMEOUT(triedAgainInTurn(shownIn(user, "state"), lost, tried, 3).isEmpty(),
                                  qPrintable(shownIn(user, "state").join(" | ")), 20000);
        QCOMPARE(user.look("state"), QString("failed"));
        user.click("disconnect");
    }

    // A server that stops answering during a copy: the state line counts
    // the silence once it passes the heartbeat's period, and reads
    // "Connection Ready" again once the server answers; when the heartbeat
    // restarts the link first, the line says so at once.
    void stateLineCountsTheSilenceAndTheRestart_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("the server answers again") << false;
        QTest::newRow("the heartbeat restarts the link") << true;
    }

    void stateLineCountsTheSilenceAndTheRestart()
    {
        QFETCH(bool, restarted);
        HeartBeatTiming timing = shortHeartBeat();
        if (!restarted)
            timing.timeOut = 60000;
        setHeartBeatTiming(timing);
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked(user);
        QVERIFY(sim);
        QVERIFY(writeFile(m_f.app.path("big.bin"), QByteArray(4 * 1024 * 1024, 'b')));
        watchTexts(user, {"state"});

        sim->Pause();
        user.eval(pressScript("copy-local", m_f.app.path("big.bin"), "copy"));
        const QRegularExpression silent(QString("^The server has been silent for (\\d+) s\\. The link is restarted "
                                                "after more than %1 of silence; Connect reconnects at once\\.$")
                                            .arg(restarted ? "3 s" : "2 min 0 s"));
        QTRY_VERIFY2_WITH_TIMEOUT(silent.match(user.text("#state")).hasMatch(), qPrintable(user.text("#state")),
                                  20000);
        QCOMPARE(user.look("state"), QString("warning"));
        const QString restartText =
            "Link lost: the server was silent for more than 3 s and the link was restarted. ";
        // Until the restart, or for a few seconds of silence.
        const auto ended = [&] {
            const QStringList shown = shownIn(user, "state");
            return restarted ? !shown.filter(restartText).isEmpty()
                             : silent.match(shown.last()).captured(1).toInt() >= 3;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(shownIn(user, "state").join(" | ")), 20000);

        // Counted on, second by second, with no "Connection Ready" on the
        // way.
        const QStringList shown = shownIn(user, "state");
        int firstSilent = 0;
        while (!silent.match(shown[firstSilent]).hasMatch())
            ++firstSilent;
        int end = firstSilent;
        while (end < shown.size() && !shown[end].startsWith(restartText))
            ++end;
        QCOMPARE(end < shown.size(), restarted);
        QStringList counted;
        for (const QString& text : shown.mid(firstSilent, end - firstSilent)) {
            const QRegularExpressionMatch match = silent.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(shown.join(" | ")));
            if (!counted.contains(match.captured(1)))
                counted << match.captured(1);
        }
        QVERIFY2(counted.size() >= 2 && counted.first() == "1", qPrintable(shown.join(" | ")));

        sim->GoOn();
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 20000);
        QCOMPARE(user.look("state"), QString("done"));
        if (!restarted)
            QVERIFY2(shownIn(user, "state").filter("Link lost").isEmpty(), qPrintable(shownIn(user, "state").join(" | ")));
        user.click("disconnect");
    }

    // A request sent and left unanswered when the link ends (the heartbeat
    // restarts it, Disconnect stops it) may have been carried out: its box
    // says so, and the server shows that it was.
    void anUnansweredRequestMayStillHaveBeenDone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shown");
        QTest::newRow("folder, heartbeat restart")
            << "restart" << "folder-create"
            << "No answer: the server was silent and the link was restarted; the folder may still have been created";
        QTest::newRow("folder, Disconnect")
            << "disconnect" << "folder-create" << "No answer: disconnected; the folder may still have been created";
        QTest::newRow("file deletion, Disconnect")
            << "disconnect" << "file-delete" << "No answer: disconnected; the file may still have been deleted";
    }

    void anUnansweredRequestMayStillHaveBeenDone()
    {
        QFETCH(QString, how);
        QFETCH(QString, button);
        QFETCH(QString, shown);
        setHeartBeatTiming(shortHeartBeat());
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked(user);
        QVERIFY(sim);
        QVERIFY(writeFile(m_f.serverPath("made-in-silence"), "old"));
        if (button == "folder-create")
            QVERIFY(QFile::remove(m_f.serverPath("made-in-silence")));

        sim->Pause();
        user.eval(pressScript("files-path", "made-in-silence", qPrintable(button)));
        // Sent: the server has it.
        QTRY_COMPARE_WITH_TIMEOUT(sim->Held(), size_t(1), 20000);
        if (how == "disconnect")
            user.click("disconnect");
        // Marked as of the earlier link once the restarted one is ready.
        QTRY_VERIFY2_WITH_TIMEOUT(QStringList({shown, "Earlier link: " + shown}).contains(user.text("#files-answer")),
                                  qPrintable(user.text("#files-answer")), 20000);
        QCOMPARE(user.look("files-answer"), QString("out failed"));

        sim->GoOn();
        if (button == "folder-create")
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_f.serverPath("made-in-silence")).isDir(), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_f.serverPath("made-in-silence")), 20000);
        if (how != "disconnect")
            user.click("disconnect");
    }

    // The end of a copy or transfer of the link before stays after a new
    // link is made, marked as the earlier link's, naming that link's server
    // when the new one goes to another; work done keeps its full bar.
    void anEarlierLinksEndNamesItsServer_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("otherServer");
        QTest::addColumn<bool>("sameFirst");  // a new link to the same server comes before
        QTest::addColumn<QString>("shown");   // "@" stands for the first server's port, "#" for the folder
        QTest::newRow("copy, another server")
            << "copy" << true << false << "Earlier link to 127.0.0.1:@: Copy complete: db1M.bin";
        QTest::newRow("copy, the same server, then another")
            << "copy" << true << true << "Earlier link to 127.0.0.1:@: Copy complete: db1M.bin";
        QTest::newRow("download, another server")
            << "download" << true << false << "Earlier link to 127.0.0.1:@: Download done: saved to #/saved.db";
        QTest::newRow("download, the same server")
            << "download" << false << false << "Earlier link: Download done: saved to #/saved.db";
        QTest::newRow("download, the same server twice")
            << "download" << false << true << "Earlier link: Download done: saved to #/saved.db";
    }

    void anEarlierLinksEndNamesItsServer()
    {
        QFETCH(QString, tool);
        QFETCH(bool, otherServer);
        QFETCH(bool, sameFirst);
        QFETCH(QString, shown);
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked(user);
        QVERIFY(sim);
        QVERIFY(writeFile(m_f.databasePath(), QByteArray(300000, 'd')));
        QVERIFY(writeFile(m_f.app.path("db1M.bin"), QByteArray(1024 * 1024, 'c')));
        const bool copy = tool == "copy";
        const QString line = copy ? "copy-state" : "download-transfer-state";
        const QString bar = copy ? "copy-progress" : "download-transfer-progress";
        if (copy)
            user.eval(typeScript("copy-server", "db1M.bin") + pressScript("copy-local", m_f.app.path("db1M.bin"), "copy"));
        else
            user.eval(pressScript("download-path", m_f.app.path("saved.db"), "download"));
        QTRY_COMPARE_WITH_TIMEOUT(user.look(line), QString("out done"), 20000);
        const QString ended = user.text("#" + line);

        if (sameFirst) {
            QVERIFY(user.login(*sim));
            QCOMPARE(user.text("#" + line), "Earlier link: " + ended);
        }
        std::unique_ptr<zorsim::ZorSim> other;
        if (otherServer) {
            other.reset(new zorsim::ZorSim(demoServerOptions()));
            QCOMPARE(other->Start(), 0);
        }
        QVERIFY(user.login(otherServer ? *other : *sim));
        QCOMPARE(user.text("#" + line),
                 shown.replace("@", QString::number(sim->GetPort())).replace("#", m_f.app.root()));
        QVERIFY2(user.text("#" + line).endsWith(ended), qPrintable(ended));
        QCOMPARE(user.value(bar), 100.0);
        user.click("disconnect");
    }

    // The small texts of the tools, each as a person reads it. "@" stands
    // for the folder beside the application.
    void toolTextsSayWhatHappened_data()
    {
        QTest::addColumn<bool>("paused");     // the server takes requests and answers none
        QTest::addColumn<QString>("dialog");  // what the file dialogs answer, in turn; "" cancels
        QTest::addColumn<QString>("script");  // what the person does
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");   // a pattern of the whole text

        const auto press = [](const char* field, const QString& text, const char* button) {
            return pressScript(field, text, button);
        };
        const QString wait = QRegularExpression::escape(": the server may be busy or unreachable. Still waiting...");
        QTest::newRow("ETS open cancelled after an archive")
            << false << "@/site.knxproj|"
            << "document.getElementById('ets-open').click(); document.getElementById('ets-open').click();"
            << "ets-state" << "Not opened: cancelled; the entries below are still those of @/site\\.knxproj";
        QTest::newRow("ETS open cancelled, nothing open")
            << false << "" << "document.getElementById('ets-open').click();" << "ets-state"
            << "Not opened: cancelled";
        QTest::newRow("serial unanswered, counted on")
            << true << "" << "document.getElementById('serial').click();" << "serial-answer"
            << "Serial: no answer yet after [1-9]\\d* s" + wait;
        QTest::newRow("command unanswered, counted on")
            << true << "" << press("command-line", "echo late", "command-run") << "command-answer"
            << "No answer yet after [1-9]\\d* s" + wait;
        QTest::newRow("upload unanswered, counted on")
            << true << "" << press("upload-path", "@/house.db", "upload") << "upload-transfer-state"
            << "Upload started \u2014 nothing has come for [1-9]\\d* s" + wait;
        QTest::newRow("upload done names its file")
            << false << "" << press("upload-path", "@/house.db", "upload") << "upload-transfer-state"
            << "Upload done \\(house\\.db\\): Database changed";
    }

    void toolTextsSayWhatHappened()
    {
        QFETCH(bool, paused);
        QFETCH(QString, dialog);
        QFETCH(QString, script);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        const QString root = m_f.app.root();
        ScriptedDialogs dialogs;
        if (!dialog.isEmpty()) {
            for (const QString& answer : QString(dialog).replace("@", root).split('|'))
                dialogs.answers << answer;
        }
        QVERIFY(writeArchive(m_f.app.path("site.knxproj"), {{"P-01/0.xml", "<KNX/>"}}));
        QVERIFY(writeFile(m_f.app.path("house.db"), QByteArray(200000, 'u')));
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked(user);
        QVERIFY(sim);
        user.eval("zorRequests.settings.quietAfter = 300");
        if (paused)
            sim->Pause();

        user.eval(script.replace("@", root));
        const QRegularExpression whole(
            QRegularExpression::anchoredPattern(shown.replace("@", QRegularExpression::escape(root))));
        QTRY_VERIFY2_WITH_TIMEOUT(whole.match(user.text("#" + box)).hasMatch(), qPrintable(user.text("#" + box)),
                                  20000);
        if (box == "ets-state")
            QCOMPARE(user.text("#ets-entries"), dialog.isEmpty() ? QString() : QString("P-01/0.xml"));
        sim->GoOn();
        user.click("disconnect");
    }
};

QTEST_MAIN(JsPageLinkTextsTest)
#include "js_page_link_texts_test.moc"
