// The program's own page driven as a person drives it, against the simulated
// server: the link state after a Disconnect or a loss, requests that the
// link takes with it, the link after the server restarts, the transfer, copy,
// plugin, folder, command-line, MD5 and serial tools, messages between two
// managers, the log window button, the checks of a value before it is
// written and the question before a folder or file is deleted.
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "modal_answerer.h"
#include "scripted_dialogs.h"
#include "zip_archive.h"
#include "zor_sim.h"
#include "zor_sim_cli.h"
#include "zor_sim_demo.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;

namespace {

// The page's user, with the parameter form and table.
class ParameterUser : public PageUser {
public:
    using PageUser::PageUser;

    // Fills in the write form and presses Set.
    void write(const QString& id, const QString& kind, const QString& value) const
    {
        type("write-id", id);
        eval(QString("document.getElementById('write-type').value = %1").arg(literal(kind)));
        type("write-value", value);
        click("write-send");
    }
    // The message beside the write form, when a person can see it.
    QString writeMessage() const
    {
        return eval("var s = document.getElementById('write-state');"
                    "s && s.offsetHeight > 0 ? s.textContent : ''")
            .toString();
    }
    // The parameter table as "id=value" texts, in its order.
    QString table() const
    {
        return eval("Array.prototype.map.call(document.querySelectorAll('#rows tr'),"
                    " function (r) { return r.cells[0].textContent + '=' + r.cells[1].textContent; }).join(',')")
            .toString();
    }
};

// A parameter as the simulated server holds it: its type and value, or
// nothing when the server has no such parameter.
QString held(zorsim::ZorSim& sim, uint32_t uid)
{
    kav::kavVeltFrame value;
    if (!sim.GetEngine().GetParameter(uid, &value))
        return "nothing";
    switch (value.GetValueType()) {
    case kav::kavValue_UChar: return QString("byte %1").arg(value.GetAsUChar());
    case kav::kavValue_UInt: return QString("uint %1").arg(value.GetAsUInt());
    case kav::kavValue_ULong: return QString("ulong %1").arg(value.GetAsULong());
    case kav::kavValue_Float: {
        float number = 0;
        value.GetAsFloat(&number);
        return QString("float %1").arg(double(number));
    }
    case kav::kavValue_CharString: return "string " + QString::fromUtf8(value.GetAsString());
    default: return QString("type %1").arg(value.GetValueType());
    }
}

// Records in window.requestsReached the name of each slot of the manager
// that sends or starts something, as the page calls it.
const char* const kWatchRequestSlots = R"js(
(function () {
  window.requestsReached = [];
  var real = window.zorDesk, watched = {};
  ["ZORDownload", "ZORUpload", "ZORInstallPlugin", "ZORCopyFile", "ZORMessageSend", "downloadFile", "ZORExecute",
   "ZORCreateFolder", "ZORDeleteFolder", "ZORDeleteFile", "ZORSerial"].forEach(function (name) {
    watched[name] = true;
  });
  // The bridge lists its slots by signature, "ZORSerial(QString)", too.
  var spy = {};
  for (var key in real) {
    (function (name) {
      if (spy[name] || typeof real[name] !== "function") return;
      spy[name] = function () {
        if (watched[name]) requestsReached.push(name);
        return real[name].apply(real, arguments);
      };
    })(key.split("(")[0]);
  }
  window.zorDesk = spy;
  return window.zorDesk === spy && typeof spy.ZORSerial === "function" ? "watched"
      : [window.zorDesk === spy, typeof spy.ZORSerial, Object.keys(spy).length, typeof real.ZORSerial].join();
})())js";

zorsim::Options serverWith(std::initializer_list<const char*> parameters, quint16 port = 0)
{
    zorsim::Options options = demoServerOptions();
    options.port = port;
    for (const char* text : parameters) {
        zorsim::Parameter parameter;
        if (zorsim::ParseParameter(text, &parameter))
            options.engine.parameters.push_back(parameter);
    }
    return options;
}

// A server that holds the requests a rule names and, once told, reads a
// download's database as its request comes but keeps the answers back until
// SendDownload: one that streams a large database slowly while it handles
// the requests that come after.
class SlowDownloadSim : public kavtest::HoldingSim {
public:
    using kavtest::HoldingSim::HoldingSim;
    ~SlowDownloadSim() override { Stop(); }

    void SetSlowDownload(bool slow)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slow = slow;
    }
    bool DownloadRead()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_answers.empty();
    }
    void SendDownload()
    {
        std::vector<zorsim::Reply> answers;
        uint32_t handle = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answers.swap(m_answers);
            handle = m_handle;
        }
        for (zorsim::Reply& answer : answers)
            SendFrame(answer.target == zorsim::kToEveryone ? 0 : handle, &answer.frame);
    }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        if (frame && frame->GetCommand() == zorsim::kCmdDownloadConfiguration) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_slow) {
                GetEngine().Handle(*frame, zorsim::RequestContext(), &m_answers);
                m_handle = handle;
                return;
            }
        }
        kavtest::HoldingSim::OnClientCommand(handle, frame);
    }

private:
    std::mutex m_mutex;
    bool m_slow = false;
    uint32_t m_handle = 0;
    std::vector<zorsim::Reply> m_answers;
};

} // namespace

class JsPageServerLinkTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f{AppFolder::Program};

private slots:
    void initTestCase() { QVERIFY(m_f.app.isValid()); }

    void cleanup()
    {
        m_f.close();
        setHeartBeatTiming(HeartBeatTiming());
        setRestartAnswerBound(kRestartAnswerBound);
    }

    void linkStateAsAPersonReadsIt_data()
    {
        QTest::addColumn<bool>("byServer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("look");
        QTest::newRow("Disconnect") << false << "Disconnected" << "off";
        QTest::newRow("server loss") << true << "Link lost" << "failed";
    }

    void linkStateAsAPersonReadsIt()
    {
        QFETCH(bool, byServer);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QCOMPARE(user.text("#state"), QString("Not connected"));
        // Every state text the manager hands over, with what the page showed
        // right after it.
        user.eval("window.seen = []; var shown = zorPage.onConnection;"
                  "zorPage.onConnection = function (t) { shown(t);"
                  " var s = document.getElementById('state'); seen.push([t, s.textContent, s.className]); };");
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.look("state"), QString("done"));
        const int before = user.eval("seen.length").toInt();

        if (byServer) {
            m_f.sim->SetSilent(true);   // it admits the reconnection but never answers
            QCOMPARE(m_f.sim->DropConnections(), 0);
        } else {
            user.click("disconnect");
        }
        if (byServer) {
            // The closing workers' texts, "ConnectionState_Ok" among them,
            // come after the loss.
            QTRY_VERIFY_WITH_TIMEOUT(
                user.eval(QString("seen.slice(%1).some(function(s){return s[0]==='ConnectionState_Ok';})").arg(before))
                    .toBool(),
                20000);
        } else {
            // Those of a link the manager stopped end in the manager: the
            // page, which asked for the stop, hears none of them.
            QTest::qWait(500);
            QCOMPARE(user.eval(QString("seen.length - %1").arg(before)).toInt(), 0);
        }
        QVERIFY2(user.text("#state").startsWith(shown), qPrintable(user.text("#state")));
        QCOMPARE(user.look("state"), look);
        // Not one of them made the link look neutral, waiting or ready.
        QCOMPARE(user.eval(QString("JSON.stringify(seen.slice(%1).filter(function(s){"
                                   "return ['', 'waiting', 'done'].indexOf(s[2]) >= 0;}))")
                               .arg(before))
                     .toString(),
                 QString("[]"));
        user.click("disconnect");
    }

    // A table that no longer follows the server says so: after a
    // Disconnect or a loss it keeps its last values, greyed, with the time
    // of the last one, until the next link is ready and it is live again.
    void tableSaysItIsOldOnceTheLinkGoes_data()
    {
        QTest::addColumn<bool>("byServer");
        QTest::newRow("Disconnect") << false;
        QTest::newRow("server loss") << true;
    }

    void tableSaysItIsOldOnceTheLinkGoes()
    {
        QFETCH(bool, byServer);
        QVERIFY(m_f.startServer(serverWith({zorsim::DemoTicker::SensorParameter().c_str()})));
        zorsim::DemoTicker ticker(m_f.sim.get(), 50);
        QVERIFY(ticker.Start());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        const QString sensorValue = "document.querySelector('#rows tr:last-child td:nth-child(2)').textContent";
        QTRY_VERIFY_WITH_TIMEOUT(user.table().contains("105="), 20000);
        const QString first = user.eval(sensorValue).toString();
        QTRY_VERIFY_WITH_TIMEOUT(user.eval(sensorValue).toString() != first, 20000);   // it changes
        const QString cellColour = "getComputedStyle(document.querySelector('#rows td')).color";
        const QString liveColour = user.eval(cellColour).toString();
        QCOMPARE(user.look("rows-box"), QString("list-box"));
        QCOMPARE(user.text("#rows-age"), QString());

        const QTime before = QTime::currentTime();
        if (byServer) {
            m_f.sim->SetSilent(true);
            QCOMPARE(m_f.sim->DropConnections(), 0);
        } else {
            user.click("disconnect");
        }
        QTRY_COMPARE_WITH_TIMEOUT(user.look("rows-box"), QString("list-box stale"), 20000);
        const QTime after = QTime::currentTime();
        const QString table = user.table();
        QVERIFY2(table.contains("105="), qPrintable(table));
        QVERIFY(user.eval(cellColour).toString() != liveColour);
        const QRegularExpressionMatch age =
            QRegularExpression("^Last value at (\\d\\d:\\d\\d:\\d\\d); the table no longer follows the server$")
                .match(user.text("#rows-age"));
        QVERIFY2(age.hasMatch(), qPrintable(user.text("#rows-age")));
        const QTime shown = QTime::fromString(age.captured(1), "hh:mm:ss");
        // The sensor changed until the link went.
        QVERIFY2(shown >= before.addSecs(-2) && shown <= after, qPrintable(age.captured(1)));

        m_f.sim->SetSilent(false);
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.look("rows-box"), QString("list-box"));
        QCOMPARE(user.text("#rows-age"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(user.table().contains("105="), 20000);
        QCOMPARE(user.eval(cellColour).toString(), liveColour);
        ticker.Stop();
        user.click("disconnect");
    }

    void requestsTheLinkTakesWithItEnd()
    {
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        // Asked, and never answered.
        m_f.sim->SetSilent(true);
        user.eval("window.commandIds = [];"
                  "(function (notice) { zorRequests.notice = function (n) {"
                  "  if (n.kind === 'command' && n.state === 'taken') commandIds.push(n.id);"
                  "  return notice.apply(this, arguments); }; })(zorRequests.notice);");
        user.type("command-line", "echo unanswered");
        user.click("command-run");
        QCOMPARE(user.eval("commandIds.length").toInt(), 1);
        const int commandId = user.eval("commandIds[0]").toInt();
        QCOMPARE(user.text("#command-answer"), QString("Running..."));
        user.type("files-path", "unanswered");
        user.click("folder-create");
        user.click("db-md5");
        user.click("serial");
        QCOMPARE(m_f.sim->DropConnections(), 0);

        // The database MD5 and the serial share a panel: each of their texts
        // begins with the tool's label.
        const struct {
            const char* box;
            const char* noAnswer;
            const char* notSent;
        } boxes[] = {
            {"#command-answer", "No answer: the link to the server was lost", "Not sent: the link to the server is lost"},
            {"#files-answer", "No answer: the link to the server was lost", "Not sent: the link to the server is lost"},
            {"#db-md5-answer", "Database MD5: no answer: the link to the server was lost",
             "Database MD5: not sent: the link to the server is lost"},
            {"#serial-answer", "Serial: no answer: the link to the server was lost",
             "Serial: not sent: the link to the server is lost"},
        };
        // The cause follows in brackets: the server closed the link.
        for (const auto& b : boxes)
            QTRY_VERIFY2_WITH_TIMEOUT(user.text(b.box).startsWith(b.noAnswer), qPrintable(user.text(b.box)), 20000);
        QVERIFY2(user.text("#state").startsWith("Link lost: "), qPrintable(user.text("#state")));
        // With the time-out of 120 s the heartbeat gives up on the silence
        // after twice that.
        QVERIFY2(QRegularExpression("It reconnects by itself in (4 min 0|3 min \\d+) s; Connect reconnects at once\\.$")
                     .match(user.text("#state"))
                     .hasMatch(),
                 qPrintable(user.text("#state")));
        // An answer that would still come is no longer the box's.
        const QString ended = user.text("#command-answer");
        user.eval(QString("zorRequests.onCommandLine('late', 'command', 0, %1)").arg(commandId));
        QCOMPARE(user.text("#command-answer"), ended);

        // While the page says the link is lost, nothing is sent: the manager
        // may still count the dead link as connected.
        QCOMPARE(user.eval("zorDesk.ZORIsConnected()").toString(), QString("true"));
        user.type("command-line", "echo while lost");
        for (const char* tool : {"command-run", "db-md5", "serial", "folder-create", "copy"})
            user.click(tool);
        for (const auto& b : boxes)
            QCOMPARE(user.text(b.box), QString(b.notSent));
        QCOMPARE(user.text("#copy-state"), QString("Not sent: the link to the server is lost"));
        user.write("100", "byte", "7");
        QCOMPARE(user.writeMessage(), QString("Not sent: the link to the server is lost"));

        // Connect brings the link back at once, and requests are answered.
        m_f.sim->SetSilent(false);
        QVERIFY(user.login(*m_f.sim));
        user.click("command-run");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded"), 20000);
        const std::vector<std::string> lines = m_f.sim->GetEngine().GetCommandLines();
        QCOMPARE(std::count(lines.begin(), lines.end(), std::string("echo while lost")), 1L);
        QVERIFY(held(*m_f.sim, 100) != "byte 7");
        user.click("disconnect");
    }

    void linkAfterTheServerRestarts()
    {
        HeartBeatTiming shortHeartBeat;
        shortHeartBeat.timeOut = 1000;
        shortHeartBeat.period = 100;
        setHeartBeatTiming(shortHeartBeat);
        QVERIFY(m_f.startServer(serverWith({"300:uint:1:Before", "301:text:old:Both"})));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QTRY_COMPARE_WITH_TIMEOUT(user.table(), QString("300=1,301=old"), 20000);

        const quint16 port = m_f.sim->GetPort();
        m_f.sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#state").startsWith("Link lost"), 20000);
        QVERIFY2(QRegularExpression("It (reconnects by itself in [12] s|is reconnecting by itself); Connect reconnects at once\\.$")
                     .match(user.text("#state"))
                     .hasMatch(),
                 qPrintable(user.text("#state")));
        QCOMPARE(user.look("state"), QString("failed"));

        // The same port, other parameters: the link comes back by itself and
        // the table holds what the server lists now.
        QVERIFY(m_f.startServer(serverWith({"301:text:new:Both", "302:uint:7:After"}, port)));
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(user.table(), QString("301=new,302=7"), 20000);
        user.click("disconnect");
    }

    // A new link, whether it came back by itself after the server restarted
    // or Connect made it to another server, begins without the answers of
    // the old one: no digest, transfer line or bar of a server that may hold
    // something else now. The local tools and the login form keep theirs,
    // and a request asked on the new link before its Ready reached the page
    // still gets its answer.
    void aNewLinkClearsTheOldLinksAnswers_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("the server restarted") << true;
        QTest::newRow("Connect to another server") << false;
    }

    void aNewLinkClearsTheOldLinksAnswers()
    {
        QFETCH(bool, restarted);
        HeartBeatTiming shortHeartBeat;
        shortHeartBeat.timeOut = 1000;
        shortHeartBeat.period = 100;
        setHeartBeatTiming(shortHeartBeat);
        QVERIFY(m_f.startServer());
        QVERIFY(writeFile(m_f.databasePath(), QByteArray(300000, 'd')));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));

        const QString local = m_f.app.path("old-link.db");
        QVERIFY(writeFile(local, QByteArray(200000, 'u')));
        user.type("upload-path", local);
        user.click("upload");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"),
                                  QString("Upload done (old-link.db): Database changed"), 20000);
        QCOMPARE(user.value("upload-transfer-progress"), 100.0);
        const quint16 oldPort = m_f.sim->GetPort();
        user.click("db-md5");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#db-md5-answer").size(), 14 + 32, 20000);
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        user.type("command-line", "echo old link");
        user.click("command-run");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded"), 20000);
        // A local tool's answer.
        user.click("query-run");
        QTRY_VERIFY_WITH_TIMEOUT(!user.text("#query-state").isEmpty(), 20000);
        const QString query = user.text("#query-state");

        std::unique_ptr<zorsim::ZorSim> other;
        if (restarted) {
            const quint16 port = m_f.sim->GetPort();
            m_f.sim.reset();
            QTRY_VERIFY_WITH_TIMEOUT(user.text("#state").startsWith("Link lost"), 20000);
            // The same port, an empty database: the link comes back by itself.
            QVERIFY(m_f.startServer(serverWith({}, port)));
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 20000);
        } else {
            other.reset(new zorsim::ZorSim(demoServerOptions()));
            QCOMPARE(other->Start(), 0);
            QVERIFY(user.login(*other));
        }
        // How the old link's upload ended stays, marked as of that link, which
        // is named when it went to another server, and the bar of work done
        // stays full.
        QCOMPARE(user.text("#upload-transfer-state"),
                 (restarted ? QString("Earlier link: ") : QString("Earlier link to 127.0.0.1:%1: ").arg(oldPort)) +
                     "Upload done (old-link.db): Database changed");
        QCOMPARE(user.value("upload-transfer-progress"), 100.0);
        QStringList stale;
        for (const char* box : {"#db-md5-answer", "#serial-answer", "#command-answer"}) {
            if (!user.text(box).isEmpty())
                stale << QString(box) + " \"" + user.text(box) + "\"";
        }
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join("; ")));
        QCOMPARE(user.text("#query-state"), query);
        QCOMPARE(user.eval("document.getElementById('user').value").toString(), QString("demo"));

        // The client counts the new link as up before its Ready has come
        // through to the page: what is asked meanwhile is the new link's.
        user.eval("document.getElementById('db-md5').click(); zorPage.onConnection('Connection Ready')");
        QCOMPARE(user.text("#db-md5-answer"), QString("Database MD5: waiting for the server..."));
        QTRY_COMPARE_WITH_TIMEOUT(user.look("db-md5-answer"), QString("out done"), 20000);
        QVERIFY2(user.text("#db-md5-answer").startsWith("Database MD5: "), qPrintable(user.text("#db-md5-answer")));
        user.click("disconnect");
    }

    void toolsReachTheServer()
    {
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        // Not linked: the tools say so instead of doing nothing, each after
        // its label where two share a panel.
        user.click("serial");
        QCOMPARE(user.text("#serial-answer"), QString("Serial: not connected to a server"));
        user.click("db-md5");
        QCOMPARE(user.text("#db-md5-answer"), QString("Database MD5: not connected to a server"));
        QVERIFY(user.login(*m_f.sim));

        // Copy with a progress bar and its final state.
        const QByteArray bytes(400000, 'c');
        QVERIFY(writeFile(m_f.app.path("page-copy.bin"), bytes));
        user.type("copy-local", m_f.app.path("page-copy.bin"));
        user.type("copy-server", "page-copy.bin");
        user.click("copy");
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#copy-state").startsWith("Copy complete: "),
                                  qPrintable(user.text("#copy-state")), 20000);
        QCOMPARE(user.value("copy-progress"), 100.0);
        QCOMPARE(readFile(m_f.serverPath("page-copy.bin")), bytes);

        // Download and upload with their progress bar.
        QVERIFY(writeFile(m_f.databasePath(), QByteArray(600000, 'd')));
        user.type("download-path", m_f.app.path("page-download.db"));
        user.click("download");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#download-transfer-state").startsWith("Download done"), 20000);
        QCOMPARE(user.value("download-transfer-progress"), 100.0);
        QCOMPARE(readFile(m_f.app.path("page-download.db")).size(), 600000);
        QVERIFY(writeFile(m_f.app.path("page-upload.db"), QByteArray(300000, 'u')));
        user.type("upload-path", m_f.app.path("page-upload.db"));
        user.click("upload");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#upload-transfer-state").startsWith("Upload done"), 20000);
        QCOMPARE(user.value("upload-transfer-progress"), 100.0);
        QCOMPARE(readFile(m_f.databasePath()).size(), 300000);

        // Plugin installation with its steps.
        QVERIFY(writeFile(m_f.app.path("plugin.tar.gz"), QByteArray(1000, 'p')));
        user.type("plugin-archive", m_f.app.path("plugin.tar.gz"));
        user.click("plugin-install");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#plugin-steps").contains("install complete"), 20000);
        for (const char* step : {"archive copied", "files unpacked", "restarting logic"})
            QVERIFY2(user.text("#plugin-steps").contains(step), step);
        QTRY_COMPARE_WITH_TIMEOUT(m_f.sim->GetEngine().GetCommandLines().size(), size_t(4), 20000);

        // Folder and file actions, the command line, MD5 and serial.
        user.type("files-path", "page-folder");
        user.click("folder-create");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_f.serverPath("page-folder")).isDir() && !user.text("#files-answer").isEmpty(), 20000);
        user.type("files-path", "page-copy.bin");
        user.eval("window.confirm = function () { return true; }");   // the question has its own test
        user.click("file-delete");
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_f.serverPath("page-copy.bin")), 20000);
        user.type("command-line", "echo from the page");
        user.click("command-run");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded"), 20000);
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines().back(), std::string("echo from the page"));
        user.click("db-md5");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#db-md5-answer").startsWith("Database MD5: ") &&
                                     user.text("#db-md5-answer").size() == 14 + 32,
                                 20000);
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);

        // The log window button opens a window.
        const int windows = QGuiApplication::topLevelWindows().size();
        user.click("log-open");
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windows + 1);
        user.click("disconnect");
    }

    // The value-write slot drops, unseen, a value that does not read as its
    // type, and sends any ID it can read: a command code or a number past 20
    // bits writes something else. The page checks first and says why.
    void valueWritesAreCheckedBeforeSending()
    {
        zorsim::Options options = demoServerOptions();
        for (const char* text : {"100:uchar:1", "101:uint:2200", "102:ulong:123456", "103:float:21.5",
                                 "104:text:Hello", "105:uint:0"}) {
            zorsim::Parameter parameter;
            QVERIFY(zorsim::ParseParameter(text, &parameter));
            options.engine.parameters.push_back(parameter);
        }
        QVERIFY(m_f.startServer(options));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.eval("[].map.call(document.getElementById('write-type').options,"
                           " function (o) { return o.value; }).join(' ')")
                     .toString(),
                 QString("byte uint float string"));

        // What the server holds that a stray write could change; 105 is the
        // page's own proof that everything sent before it has arrived.
        const QString madeFolder = m_f.serverPath("made-by-a-write");
        auto serverState = [&] {
            QStringList state;
            for (uint32_t uid : {0u, 100u, 101u, 102u, 103u, 104u})
                state << held(*m_f.sim, uid);
            return state.join(", ") + (QFileInfo::exists(madeFolder) ? ", folder made" : "");
        };
        const QString before = serverState();
        QStringList faults;
        int proof = 0;

        struct Refused {
            const char* id;
            const char* type;
            const char* value;
            const char* why;   // part of the message the page must show
        };
        const Refused refused[] = {
            {"100", "byte", "256", "0 to 255"},
            {"100", "byte", "-1", "0 to 255"},
            {"100", "byte", "1.5", "0 to 255"},
            {"100", "byte", "0x10", "0 to 255"},
            {"100", "byte", "", "0 to 255"},
            {"101", "uint", "4294967296", "0 to 4294967295"},
            {"101", "uint", "-1", "0 to 4294967295"},
            {"101", "uint", "12abc", "0 to 4294967295"},
            {"101", "uint", "1e3", "0 to 4294967295"},
            {"103", "float", "abc", "float"},
            {"103", "float", "1,5", "float"},
            {"103", "float", "", "float"},
            {"103", "float", "NaN", "float"},
            {"103", "float", "Infinity", "float"},
            {"103", "float", "1e39", "float"},
            {"103", "float", "-1e39", "float"},
            {"103", "float", "1e-50", "float"},
            {"abc", "uint", "1", "1 to 999999"},
            {"", "uint", "1", "no parameter ID given (a number from 1 to 999999)"},
            {"   ", "uint", "1", "no parameter ID given (a number from 1 to 999999)"},
            {"0", "uint", "1", "1 to 999999"},
            {"104.5", "string", "x", "1 to 999999"},
            {"1048680", "string", "x", "1 to 999999"},                 // 104 in its low 20 bits
            {"1010011", "string", "made-by-a-write", "1 to 999999"},   // FolderCreate
        };
        for (const Refused& r : refused) {
            const QString name = QString("%1 %2 \"%3\"").arg(r.id, r.type, r.value);
            user.write(r.id, r.type, r.value);
            const QString shown = user.writeMessage();
            if (!shown.startsWith("Not sent") || !shown.contains(r.why) ||
                user.look("write-state") != "failed")
                faults << name + ": shown \"" + shown + "\"";
            ++proof;
            user.write("105", "uint", QString::number(proof));
            if (!QTest::qWaitFor([&] { return held(*m_f.sim, 105) == QString("uint %1").arg(proof); }, 20000))
                faults << name + ": the next write never arrived";
            if (serverState() != before)
                faults << name + ": reached the server: " + serverState();
        }

        struct Written {
            const char* id;
            const char* type;
            const char* value;
            uint32_t uid;
            const char* held;
        };
        const Written written[] = {
            {"100", "byte", "255", 100, "byte 255"},
            {" 100 ", "byte", " 0 ", 100, "byte 0"},
            {"101", "uint", "4294967295", 101, "uint 4294967295"},
            {"102", "uint", "7", 102, "uint 7"},
            {"103", "float", "-1.5e3", 103, "float -1500"},
            {"103", "float", ".25", 103, "float 0.25"},
            {"104", "string", " Hi \"there\" <b> ", 104, "string  Hi \"there\" <b> "},
            {"104", "string", "", 104, "string "},
        };
        for (const Written& w : written) {
            const QString name = QString("%1 %2 \"%3\"").arg(w.id, w.type, w.value);
            user.write(w.id, w.type, w.value);
            if (!QTest::qWaitFor([&] { return held(*m_f.sim, w.uid) == w.held; }, 20000))
                faults << name + ": the server holds " + held(*m_f.sim, w.uid);
            if (!user.writeMessage().startsWith("Sent") || user.look("write-state") != "done")
                faults << name + ": shown \"" + user.writeMessage() + "\"";
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
        user.click("disconnect");
    }

    // The server deletes a folder with everything in it, and no answer
    // says beforehand whether a folder holds anything; a deleted file is as
    // gone. The page asks before every deletion, and a Cancel sends nothing.
    void deletionAsksFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("holdsFiles");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("deleted");   // the answer to a deletion
        QTest::newRow("full folder, Cancel keeps it") << "folder-delete" << true << false << "Folder deleted";
        QTest::newRow("full folder, OK deletes it") << "folder-delete" << true << true << "Folder deleted";
        QTest::newRow("empty folder, Cancel keeps it") << "folder-delete" << false << false << "Folder deleted";
        QTest::newRow("empty folder, OK deletes it") << "folder-delete" << false << true << "Folder deleted";
        QTest::newRow("file, Cancel keeps it") << "file-delete" << false << false << "File deleted";
        QTest::newRow("file, OK deletes it") << "file-delete" << false << true << "File deleted";
    }

    void deletionAsksFirst()
    {
        QFETCH(QString, button);
        QFETCH(bool, holdsFiles);
        QFETCH(bool, confirmed);
        QFETCH(QString, deleted);
        QVERIFY(m_f.startServer());
        // "old plans" is a folder or a file, as the button deletes.
        const QString folder = m_f.serverPath("old plans");
        if (button == "file-delete") {
            QVERIFY(writeFile(folder, "walls"));
        } else {
            QVERIFY(QDir().mkpath(folder));
            if (holdsFiles)
                QVERIFY(writeFile(folder + "/ground floor.txt", "walls"));
        }
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));

        // The page's confirm() comes up as the web view's question box.
        QString question, title;
        ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
            question = box->text();
            title = box->windowTitle();
            if (QAbstractButton* button = box->button(confirmed ? QMessageBox::Ok : QMessageBox::Cancel))
                button->click();
            else
                box->reject();
        });
        user.type("files-path", "old plans");
        user.click(button);
        QVERIFY2(answerer.acted(), "deleted without asking");
        QVERIFY2(question.contains("old plans"), qPrintable(question));
        QCOMPARE(title, QString("ZORManager"));

        if (confirmed) {
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#files-answer"), deleted, 20000);
            QVERIFY(!QFileInfo::exists(folder));
        } else {
            QVERIFY2(user.text("#files-answer").startsWith("Not deleted"), qPrintable(user.text("#files-answer")));
            // A later request arriving proves that no deletion went before it.
            user.type("files-path", "new plans");
            user.click("folder-create");
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_f.serverPath("new plans")).isDir(), 20000);
            QVERIFY(QFileInfo::exists(folder));
            if (button == "folder-delete")
                QCOMPARE(QFileInfo::exists(folder + "/ground floor.txt"), holdsFiles);
        }
        user.click("disconnect");
    }

    // Every message of an installation, a refusal too, goes to the plugin's
    // own list; the copy panel keeps what it showed. A refusal for want of a
    // link goes once the link is back, as the other tools' do.
    void refusedInstallationReportsInThePluginPanel_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("shown");
        QTest::newRow("not connected") << false << "1. Not connected to a server";
        QTest::newRow("link lost") << true << "1. Not sent: the link to the server is lost";
    }

    void refusedInstallationReportsInThePluginPanel()
    {
        QFETCH(bool, lost);
        QFETCH(QString, shown);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        if (lost) {
            QVERIFY(user.login(*m_f.sim));
            m_f.sim->SetSilent(true);
            QCOMPARE(m_f.sim->DropConnections(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(user.text("#state").startsWith("Link lost"), 20000);
        }
        QVERIFY(writeFile(m_f.app.path("refused.tar.gz"), QByteArray(1000, 'p')));
        user.type("plugin-archive", m_f.app.path("refused.tar.gz"));
        user.click("plugin-install");
        QCOMPARE(user.text("#plugin-steps"), shown);
        QCOMPARE(user.eval("document.querySelector('#plugin-steps li').className").toString(), QString("failed"));
        QCOMPARE(user.text("#copy-state"), QString(""));
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());

        m_f.sim->SetSilent(false);
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.text("#plugin-steps"), QString(""));
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
        user.click("disconnect");
    }

    // A server that never answers the restart of the logic runtime: the
    // plugin panel still ends, with a warning that the plugin is installed
    // and its restart not confirmed, never as complete; a command run
    // meanwhile gets its own answer.
    void installationEndsWhenTheRestartIsNotAnswered()
    {
        setRestartAnswerBound(500);
        // The server as a person starts it to try this by hand.
        const char* const argv[] = {"zor-sim", "--unanswered-command", "kill $(pidof mono)"};
        zorsim::CommandLineSettings settings;
        settings.options = demoServerOptions();
        std::string error;
        QVERIFY2(zorsim::ParseCommandLine(3, argv, &settings, &error), error.c_str());
        zorsim::Options options = settings.options;
        options.engine.commandLineInAnswer = true;
        QVERIFY(m_f.startServer(options));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(writeFile(m_f.app.path("plugin.tar.gz"), QByteArray(1000, 'p')));
        user.type("plugin-archive", m_f.app.path("plugin.tar.gz"));
        m_f.sim->HoldCommandLine("kill $(pidof mono)");
        user.click("plugin-install");
        QVERIFY(QTest::qWaitFor([&] { return m_f.sim->IsHoldingCommandLine(); }, 20000));
        user.type("command-line", "echo meanwhile");
        user.click("command-run");
        m_f.sim->ReleaseCommandLine();

        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded: echo meanwhile"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(user.eval("document.querySelector('#plugin-steps li:last-child').className")
                                         .toString() == "warning",
                                 20000);
        QCOMPARE(user.text("#plugin-steps li:last-child"),
                 QString("6. installed; the restart of the logic is not confirmed: the server has not answered for "
                         "0.5 s"));
        QVERIFY2(!user.text("#plugin-steps").contains("complete"), qPrintable(user.text("#plugin-steps")));
        // Its own look: neither done nor failed.
        QVERIFY(user.eval("var last = document.querySelector('#plugin-steps li:last-child'),"
                          " done = document.createElement('li'); done.className = 'done';"
                          " last.parentNode.appendChild(done);"
                          " var differs = getComputedStyle(last).color !== getComputedStyle(done).color;"
                          " done.parentNode.removeChild(done); differs")
                    .toBool());
        user.click("disconnect");
    }

    // The page says why a copy did not start where it can know: the path, a
    // copy or installation of its own that has not ended, the local file.
    void copyNotStartedSaysWhy_data()
    {
        QTest::addColumn<QString>("local");      // "@" stands for the temporary root
        QTest::addColumn<QString>("running");    // "copy" or "plugin" started first, or ""
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("look");
        QTest::newRow("no path") << "" << "" << "Copy not started: no local file given" << "out failed";
        QTest::newRow("missing file") << "@/no-such.bin" << "" << "Copy not started: there is no file @/no-such.bin"
                                      << "out failed";
        QTest::newRow("a folder") << "@" << "" << "Copy not started: @ is not a plain file (a folder)" << "out failed";
        // One under way holds it: it waits, and says for what.
        QTest::newRow("a copy still running")
            << "@/second.bin" << "copy" << "Copy of copied.bin: waiting for the copy of first.bin to end..."
            << "out waiting";
        QTest::newRow("an installation still running")
            << "@/second.bin" << "plugin" << "Copy of copied.bin: waiting for the plugin installation to end..."
            << "out waiting";
    }

    void copyNotStartedSaysWhy()
    {
        QFETCH(QString, local);
        QFETCH(QString, running);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        local.replace("@", m_f.app.root());
        shown.replace("@", m_f.app.root());
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(writeFile(m_f.app.path("first.bin"), QByteArray(1000, 'f')));
        QVERIFY(writeFile(m_f.app.path("second.bin"), QByteArray(1000, 's')));
        // What runs first waits for the server's creation of its file.
        m_f.sim->SetSilent(true);
        if (running == "copy") {
            user.type("copy-local", m_f.app.path("first.bin"));
            user.click("copy");
            QCOMPARE(user.text("#copy-state"), QString("Copy started"));
        } else if (running == "plugin") {
            user.type("plugin-archive", m_f.app.path("first.bin"));
            user.click("plugin-install");
        }
        user.type("copy-local", local);
        user.type("copy-server", "copied.bin");
        user.click("copy");
        // The manager's word on a copy under way comes in its report.
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#copy-state"), shown, 20000);
        QCOMPARE(user.look("copy-state"), look);
        // No report of the manager comes to say anything else.
        user.eval("zorDesk.ZORManagerDebug('after')");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#log").contains("after"), 20000);
        QCOMPARE(user.text("#copy-state"), shown);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("copied.bin")));
        user.click("disconnect");
    }

    // An empty field names nothing to send, and one of blanks no more: the
    // page refuses them in the tool's own box, red, before any question or
    // request, and nothing reaches the manager or the server.
    void emptyFieldsAreRefusedOnThePage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("lookAt");   // the element whose class shows the failure
        QTest::addColumn<QString>("look");
        const QString noPath = "Not sent: no path on the server given";
        const QString noCommand = "Not sent: no command line given";
        const QString noFile = "Not sent: no file path given";
        const QString noArchive = "Not sent: no plugin archive given";
        const QString noMessage = "Not sent: no message given";
        const QString noAddress = "Not sent: no address given";
        const QString noLocal = "Copy not started: no local file given";
        const QString out = "out failed";
        QTest::newRow("Create folder") << "files-path" << "" << "folder-create" << "files-answer" << noPath << "" << out;
        QTest::newRow("Create folder, blanks") << "files-path" << "  " << "folder-create" << "files-answer" << noPath
                                               << "" << out;
        QTest::newRow("Delete folder") << "files-path" << "" << "folder-delete" << "files-answer" << noPath << "" << out;
        QTest::newRow("Delete file") << "files-path" << "" << "file-delete" << "files-answer" << noPath << "" << out;
        QTest::newRow("Run, nothing typed") << "command-line" << "" << "command-run" << "command-answer" << noCommand
                                            << "" << out;
        QTest::newRow("Run, blanks") << "command-line" << " \t " << "command-run" << "command-answer" << noCommand
                                     << "" << out;
        QTest::newRow("Download, nothing typed") << "download-path" << "" << "download" << "download-transfer-state"
                                                 << noFile << "" << out;
        QTest::newRow("Download, blanks") << "download-path" << "   " << "download" << "download-transfer-state"
                                          << noFile << "" << out;
        QTest::newRow("Upload, nothing typed") << "upload-path" << "" << "upload" << "upload-transfer-state" << noFile
                                               << "" << out;
        QTest::newRow("Upload, blanks") << "upload-path" << " \t" << "upload" << "upload-transfer-state" << noFile
                                        << "" << out;
        QTest::newRow("Install, nothing typed") << "plugin-archive" << "" << "plugin-install" << "plugin-steps"
                                                << "1. " + noArchive << "#plugin-steps li" << "failed";
        QTest::newRow("Install, blanks") << "plugin-archive" << "  " << "plugin-install" << "plugin-steps"
                                         << "1. " + noArchive << "#plugin-steps li" << "failed";
        QTest::newRow("Send, nothing typed") << "message-text" << "" << "message-send" << "message-state"
                                             << noMessage << "" << out;
        QTest::newRow("Send, blanks") << "message-text" << "   " << "message-send" << "message-state" << noMessage
                                      << "" << out;
        QTest::newRow("Copy, blanks") << "copy-local" << "  " << "copy" << "copy-state" << noLocal << "" << out;
        QTest::newRow("web Download, nothing typed") << "download-url" << "" << "web-download" << "download-state"
                                                     << noAddress << "" << "failed";
        QTest::newRow("web Download, blanks") << "download-url" << "  " << "web-download" << "download-state"
                                              << noAddress << "" << "failed";
    }

    void emptyFieldsAreRefusedOnThePage()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QString, lookAt);
        QFETCH(QString, look);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        // Every request slot the page calls from now on, by name.
        QCOMPARE(user.eval(kWatchRequestSlots).toString(), QString("watched"));
        QString question;
        ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
            question = box->text();
            box->reject();
        });
        user.type(field, typed);
        user.click(button);
        QVERIFY2(!answerer.acted(), qPrintable("asked: " + question));
        QCOMPARE(user.text("#" + box), shown);
        if (lookAt.isEmpty())
            lookAt = "#" + box;
        QCOMPARE(user.eval(QString("document.querySelector(%1).className").arg(literal(lookAt))).toString(), look);
        QCOMPARE(user.eval("requestsReached.join()").toString(), QString());
        // The serial's answer comes after that of any request sent before it.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QCOMPARE(user.text("#" + box), shown);
        QCOMPARE(user.eval("requestsReached.join()").toString(), QString("ZORSerial"));
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
        user.click("disconnect");
    }

    // A copy to a name the server refuses ends with the server's words, as
    // a failure, not as a copy that differs.
    void copyRefusedByTheServerSaysWhy_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::newRow("above the root") << "../up.txt";
        QTest::newRow("absolute") << "/abs-name.txt";
    }

    void copyRefusedByTheServerSaysWhy()
    {
        QFETCH(QString, serverName);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(writeFile(m_f.app.path("up.txt"), QByteArray(1000, 'u')));
        user.type("copy-local", m_f.app.path("up.txt"));
        user.type("copy-server", serverName);
        user.click("copy");
        QTRY_VERIFY_WITH_TIMEOUT(user.look("copy-state") == "out failed", 20000);
        QCOMPARE(user.text("#copy-state"), QString("Copy failed: File name refused"));
        QCOMPARE(user.value("copy-progress"), 0.0);
        user.click("disconnect");
    }

    // The installation list says what each step did, in order, and calls
    // the installation complete only at its end; a step that fails on the
    // server shows on its own line, red, with the server's words, and ends
    // the list.
    void installationListSaysWhatEachStepDid_data()
    {
        QTest::addColumn<QString>("failing");   // the command line the server fails
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("look");      // of the last line
        const QStringList copied{"started", "checking the archive's copy", "archive copied"};
        QTest::newRow("every step done") << ""
                                         << copied + QStringList{"files unpacked", "restarting logic",
                                                                 "install complete"}
                                         << "done";
        QTest::newRow("unpack fails") << "tar -C /opt/zor/logic -xvf plugin.tar.gz"
                                      << copied + QStringList{"unpacking the files failed: Command line failed"}
                                      << "failed";
        QTest::newRow("change of owner fails")
            << "chown zorweb:zorweb logic/ -R"
            << copied + QStringList{"files unpacked", "changing the owner failed: Command line failed"} << "failed";
        QTest::newRow("restart fails") << "kill $(pidof mono)"
                                       << copied + QStringList{"files unpacked", "restarting logic",
                                                               "restarting logic failed: Command line failed"}
                                       << "failed";
    }

    void installationListSaysWhatEachStepDid()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, steps);
        QFETCH(QString, look);
        zorsim::Options options = demoServerOptions();
        options.engine.failingCommandLine = failing.toStdString();
        QVERIFY(m_f.startServer(options));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(writeFile(m_f.app.path("plugin.tar.gz"), QByteArray(1000, 'p')));
        user.type("plugin-archive", m_f.app.path("plugin.tar.gz"));
        user.type("plugin-path", "/opt/zor/logic");
        user.click("plugin-install");
        const QString lastLook = "(function () { var last = document.querySelector('#plugin-steps li:last-child');"
                                 " return last ? last.className : ''; })()";
        QTRY_VERIFY_WITH_TIMEOUT(user.eval(lastLook).toString() == "done" || user.eval(lastLook).toString() == "failed",
                                 20000);
        // Once the serial's answer is in, anything the installation still
        // sent would have been answered.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        const QStringList shown = user.eval("Array.prototype.map.call(document.querySelectorAll('#plugin-steps li'),"
                                            " function (li) { return li.textContent; })")
                                      .toStringList();
        QStringList numbered;
        for (int i = 0; i < steps.size(); ++i)
            numbered << QString("%1. %2").arg(i + 1).arg(steps[i]);
        QCOMPARE(shown, numbered);
        QCOMPARE(user.eval(lastLook).toString(), look);
        user.click("disconnect");
    }

    // A multi-MB archive is copied in dozens of pieces: the list still has
    // one line per step, the copy's line follows its progress in place, and
    // every line carries its whole number.
    void installationListHasOneLinePerStep_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("3 MB archive") << 3 * 1024 * 1024;
        QTest::newRow("6 MB archive, last piece short") << 6000000;
    }

    void installationListHasOneLinePerStep()
    {
        QFETCH(int, size);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(writeFile(m_f.app.path("plugin.tar.gz"), QByteArray(size, 'p')));
        // Every text each line has shown, and the most lines at once.
        user.eval("window.lineTexts = []; window.mostLines = 0;"
                  "var steps = document.getElementById('plugin-steps');"
                  "new MutationObserver(function () {"
                  "  mostLines = Math.max(mostLines, steps.children.length);"
                  "  Array.prototype.forEach.call(steps.children, function (li, i) {"
                  "    lineTexts[i] = lineTexts[i] || [];"
                  "    if (lineTexts[i].indexOf(li.textContent) < 0) lineTexts[i].push(li.textContent);"
                  "  });"
                  "}).observe(steps, {childList: true, subtree: true, characterData: true})");
        user.type("plugin-archive", m_f.app.path("plugin.tar.gz"));
        user.click("plugin-install");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#plugin-steps li:last-child").endsWith("install complete"), 60000);
        const QStringList shown = user.eval("Array.prototype.map.call(document.querySelectorAll('#plugin-steps li'),"
                                            " function (li) { return li.textContent; })")
                                      .toStringList();
        QCOMPARE(shown, (QStringList{"1. started", "2. copying the archive (100 %)", "3. checking the archive's copy",
                                     "4. archive copied", "5. files unpacked", "6. restarting logic",
                                     "7. install complete"}));
        QCOMPARE(user.eval("mostLines").toInt(), 7);
        // The copy's line went through its percentages, each shown once.
        const QStringList copying = user.eval("lineTexts[1]").toStringList();
        QVERIFY2(copying.size() > 10, qPrintable(copying.join(" | ")));
        for (const QString& text : copying)
            QVERIFY2(QRegularExpression("^2\\. copying the archive \\(\\d+ %\\)$").match(text).hasMatch(),
                     qPrintable(text));
        user.click("disconnect");
    }

    // An archive that is not there is refused before anything starts, in
    // the page's words, as an empty field is: no line calls it started. A
    // folder is named as the manager names it, as the copy names it.
    void missingArchiveIsRefusedBeforeAnythingStarts_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("refusal");   // "@" stands for the archive's path
        QTest::newRow("no such archive") << "no-such.tar.gz" << "1. Not sent: there is no plugin archive @";
        QTest::newRow("a folder of the archive's name")
            << "folder.tar.gz" << "1. Not sent: @ is not a plain file (a folder)";
    }

    void missingArchiveIsRefusedBeforeAnythingStarts()
    {
        QFETCH(QString, archive);
        QFETCH(QString, refusal);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(QDir().mkpath(m_f.app.path("folder.tar.gz")));
        user.eval("window.linesAdded = [];"
                  "new MutationObserver(function () {"
                  "  Array.prototype.forEach.call(document.querySelectorAll('#plugin-steps li'), function (li) {"
                  "    if (linesAdded.indexOf(li.textContent) < 0) linesAdded.push(li.textContent);"
                  "  });"
                  "}).observe(document.getElementById('plugin-steps'),"
                  " {childList: true, subtree: true, characterData: true})");
        user.type("plugin-archive", m_f.app.path(archive));
        user.click("plugin-install");
        refusal.replace("@", m_f.app.path(archive));
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#plugin-steps"), refusal, 20000);
        QCOMPARE(user.eval("document.querySelector('#plugin-steps li').className").toString(), QString("failed"));
        // Once the serial's answer is in, anything sent before it would be.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QCOMPARE(user.eval("linesAdded").toStringList(), QStringList{refusal});
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plugin.tar.gz")));
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
        user.click("disconnect");
    }

    // A copy or installation that fails once part of the file reached the
    // server says what stays there, in the box that shows its end.
    void failedCopyNamesThePartialFileOnThePage_data()
    {
        QTest::addColumn<QString>("tool");   // "copy" or "plugin"
        // "md5": every byte confirmed, the server's digest differs; "half":
        // the server writes and confirms half of each chunk it is sent, so
        // its digest differs too; "disconnect"
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");  // "@" stands for the bytes confirmed
        QTest::newRow("copy, MD5 differs")
            << "copy" << "md5"
            << "The server's MD5 of the copy differs from the file's (MD5 Error); all @ bytes were written to part.bin "
               "on the server";
        QTest::newRow("copy, half written, MD5 differs")
            << "copy" << "half"
            << "The server's MD5 of the copy differs from the file's (MD5 Error); a partial file of at least @ bytes "
               "stays at part.bin on the server";
        QTest::newRow("copy, Disconnect")
            << "copy" << "disconnect"
            << "Copy failed: disconnected; a partial file of at least @ bytes stays at part.bin on the server";
        QTest::newRow("installation, MD5 differs")
            << "plugin" << "md5"
            << "4. the server's MD5 of the archive's copy differs from the file's (MD5 Error); all @ bytes were written "
               "to plugin.tar.gz on the server";
        QTest::newRow("installation, half written, MD5 differs")
            << "plugin" << "half"
            << "4. the server's MD5 of the archive's copy differs from the file's (MD5 Error); a partial file of at "
               "least @ bytes stays at plugin.tar.gz on the server";
    }

    void failedCopyNamesThePartialFileOnThePage()
    {
        QFETCH(QString, tool);
        QFETCH(QString, how);
        QFETCH(QString, shown);
        zorsim::Faults faults;
        faults.md5Mismatch = how == "md5";
        faults.partialWrite = how == "half";
        QVERIFY(m_f.startServer(demoServerOptions(), faults));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        const int size = 3 * 131072 + 10;
        QVERIFY(writeFile(m_f.app.path("part-source.bin"), QByteArray(size, 'x')));
        // The creation and two pieces are answered, then nothing.
        if (how == "disconnect")
            m_f.sim->SetSilentAfter(3);
        const QString box = tool == "copy" ? "#copy-state" : "#plugin-steps li:last-child";
        user.eval("window.copyTexts = [];"
                  "new MutationObserver(function () { copyTexts.push(document.getElementById('copy-state').textContent); })"
                  ".observe(document.getElementById('copy-state'), {childList: true, subtree: true, characterData: true})");
        QStringList copyTexts;
        if (tool == "copy") {
            user.type("copy-local", m_f.app.path("part-source.bin"));
            user.type("copy-server", "part.bin");
            user.click("copy");
        } else {
            user.type("plugin-archive", m_f.app.path("part-source.bin"));
            user.click("plugin-install");
        }
        // Half of each whole chunk, and of the last one of 10 bytes.
        int confirmed = how == "half" ? 3 * 65536 + 5 : size;
        if (how == "disconnect") {
            QTRY_VERIFY_WITH_TIMEOUT(user.text("#copy-state").startsWith("Copying: "), 20000);
            user.click("disconnect");
            QTRY_VERIFY_WITH_TIMEOUT(user.text("#copy-state").startsWith("Copy failed"), 20000);
            copyTexts = user.eval("copyTexts").toStringList();
            // The count of the last progress the page showed before the end.
            confirmed = copyTexts.filter(QRegularExpression("^Copying: ")).last().section(' ', 1, 1).toInt();
            QVERIFY(confirmed > 0);
        }
        shown.replace("@", QString::number(confirmed));
        QTRY_COMPARE_WITH_TIMEOUT(user.text(box), shown, 20000);
        QCOMPARE(user.eval(QString("document.querySelector(%1).className").arg(literal(box))).toString(),
                 QString(tool == "copy" ? "out failed" : "failed"));
        // Only the digest the server reports is wrong: the bytes it holds
        // are the file's, which the words must not deny.
        if (how == "md5")
            QCOMPARE(readFile(m_f.serverPath(tool == "copy" ? "part.bin" : "plugin.tar.gz")), QByteArray(size, 'x'));
        if (how != "disconnect")
            user.click("disconnect");
    }

    // A file that grows while it is copied or uploaded, as a person reads
    // it: the copy ends red, saying the file changed while it was copied and
    // what stays on the server, never that the server's digest differs; the
    // upload, which the server took as the file was when Upload was pressed,
    // ends done in amber, saying both. The file grows while the server keeps
    // the second piece waiting.
    void fileThatGrowsWhileItIsSentSaysSo_data()
    {
        QTest::addColumn<QString>("tool");   // "copy" or "upload"
        QTest::addColumn<QString>("shown");  // "@" stands for the local file
        QTest::addColumn<QString>("look");
        QTest::newRow("copy") << "copy"
                              << "Copy failed: @ changed while it was copied; a partial file of at least 262144 bytes "
                                 "stays at growing.bin on the server"
                              << "out failed";
        QTest::newRow("upload") << "upload"
                                << "Upload done (growing.db): Database changed; growing.db changed after Upload was "
                                   "pressed: the server holds it as it was then"
                                << "out warning";
    }

    void fileThatGrowsWhileItIsSentSaysSo()
    {
        QFETCH(QString, tool);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        auto* sim = new kavtest::HoldingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*sim));
        const QString local = m_f.app.path(tool == "copy" ? "growing.bin" : "growing.db");
        const QByteArray bytes(tool == "copy" ? 4 * 131072 + 10 : 700 * 1024, 'g');
        QVERIFY(writeFile(local, bytes));
        shown.replace("@", local);
        sim->Hold([pieces = 0](uint32_t command) mutable {
            return command == zorsim::kCmdFileAppendData && ++pieces >= 2;
        });
        const QString box = tool == "copy" ? "copy-state" : "upload-transfer-state";
        if (tool == "copy") {
            user.type("copy-local", local);
            user.click("copy");
        } else {
            user.type("upload-path", local);
            user.click("upload");
        }
        QTRY_COMPARE_WITH_TIMEOUT(sim->HeldCount(), size_t(1), 20000);
        QFile file(local);
        QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
        file.close();
        sim->Hold(nullptr);
        sim->Flush();

        QTRY_COMPARE_WITH_TIMEOUT(user.text("#" + box), shown, 20000);
        QCOMPARE(user.look(box), look);
        if (tool == "upload")
            QCOMPARE(readFile(m_f.databasePath()), bytes);
        else
            QCOMPARE(readFile(m_f.serverPath("growing.bin")), bytes.left(262144));
        user.click("disconnect");
    }

    // The closing workers report more causes after the loss (a heartbeat
    // sent on the dead link fails as a socket error); the state line keeps
    // the first, and counts down to the heartbeat's own reconnection.
    void linkLostKeepsItsFirstCauseAndCountsDown()
    {
        HeartBeatTiming timing;
        timing.timeOut = 60000;   // reconnects by itself after 2 minutes
        timing.period = 100;      // the heartbeat soon tries the dead link
        setHeartBeatTiming(timing);
        QVERIFY(m_f.startServer());
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        user.eval("window.seen = []; var shown = zorPage.onConnection;"
                  "zorPage.onConnection = function (t) { shown(t); seen.push(t); };");
        QVERIFY(user.login(*m_f.sim));
        m_f.sim->SetSilent(true);
        QCOMPARE(m_f.sim->DropConnections(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(user.eval("seen.indexOf('Socket error') > seen.indexOf('Closed from host') &&"
                                           " seen.indexOf('Closed from host') >= 0")
                                     .toBool(),
                                 20000);
        const QRegularExpression shown("^Link lost: closed by the server\\. It reconnects by itself in "
                                       "(?:(\\d+) min )?(\\d+) s; Connect reconnects at once\\.$");
        // Seconds left, as the line says; -1 when it says something else.
        auto left = [&] {
            const QRegularExpressionMatch match = shown.match(user.text("#state"));
            return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
        };
        const int first = left();
        QVERIFY2(first > 100 && first <= 120, qPrintable(user.text("#state")));
        QTRY_VERIFY_WITH_TIMEOUT(left() >= 0 && left() < first, 20000);
        QVERIFY2(left() > 100, qPrintable(user.text("#state")));
        QCOMPARE(user.look("state"), QString("failed"));
        user.click("disconnect");
    }

    // Each cause the kit or the manager hands the page reads in the page's
    // own words, and one cause in the same words wherever it shows: the state
    // line and the box of the work it ended.
    void eachCauseReadsInThePagesWords_data()
    {
        QTest::addColumn<QString>("happening");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");   // "@" stands for the server's port
        QTest::addColumn<QString>("look");
        QTest::addColumn<QString>("stateLine");   // how a text the state line showed on the way began, or ""
        QTest::newRow("wrong port") << "wrong port" << "state"
                                    << "Not connected: nothing answers at 127.0.0.1:@; trying again (attempt 2)..."
                                    << "failed" << "";
        QTest::newRow("wrong password") << "wrong password" << "state"
                                        << "Not connected: the server refused the user name or password"
                                        << "failed" << "";
        QTest::newRow("server gone mid-copy")
            << "server gone mid-copy" << "copy-state"
            << "Copy failed: the link to the server was lost (closed by the server)" << "out failed"
            << "Link lost: closed by the server. It reconnects by itself in ";
        QTest::newRow("server gone mid-upload")
            << "server gone mid-upload" << "upload-transfer-state"
            << "Upload failed: the link to the server was lost (closed by the server)" << "out failed"
            << "Link lost: closed by the server. It reconnects by itself in ";
        QTest::newRow("Disconnect mid-copy") << "Disconnect mid-copy" << "copy-state" << "Copy failed: disconnected"
                                             << "out failed" << "Disconnected";
        QTest::newRow("project saved") << "project saved" << "project-state" << "Saved to t6-proj.zor"
                                       << "state done" << "";
        QTest::newRow("project save cancelled") << "project save cancelled" << "project-state"
                                                << "Not saved: cancelled" << "state failed" << "";
        QTest::newRow("project opened") << "project opened" << "project-state" << "Opened t6-proj.zor"
                                        << "state done" << "";
        QTest::newRow("project open cancelled") << "project open cancelled" << "project-state"
                                                << "Not opened: cancelled" << "state failed" << "";
        QTest::newRow("project cleared") << "project cleared" << "project-state" << "Project cleared"
                                         << "state done" << "";
    }

    void eachCauseReadsInThePagesWords()
    {
        QFETCH(QString, happening);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        QFETCH(QString, stateLine);
        ScriptedDialogs dialogs;
        QVERIFY(m_f.startServer());
        quint16 port = m_f.sim->GetPort();
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        // Every text the state line showed, in order.
        user.eval("window.stateLines = []; new MutationObserver(function () {"
                  " stateLines.push(document.getElementById('state').textContent); })"
                  ".observe(document.getElementById('state'), {childList: true, characterData: true, subtree: true});");
        const QString big = m_f.app.path("cut.bin");
        QVERIFY(writeFile(big, QByteArray(300000, 'c')));
        user.type("copy-local", big);
        user.type("copy-server", "cut.bin");
        user.type("upload-path", big);

        if (happening == "wrong port") {
            m_f.sim.reset();   // nothing listens on its port any more
            user.type("port", QString::number(port));
            user.click("connect");
        } else if (happening == "wrong password") {
            user.type("port", QString::number(port));
            user.type("user", "demo");
            user.type("password", "wrong");
            user.click("connect");
        } else if (happening.contains(" mid-")) {
            QVERIFY(user.login(*m_f.sim));
            m_f.sim->SetSilent(true);   // what was asked waits
            user.click(happening.endsWith("mid-copy") ? "copy" : "upload");
            QVERIFY2(user.look(box) != "out failed", qPrintable(user.text("#" + box)));
            if (happening.startsWith("server gone")) {
                // Closed only once the server has read the request: a
                // socket closed with bytes still unread is reset, and the
                // link would be lost to a network error instead.
                QTRY_VERIFY_WITH_TIMEOUT(m_f.sim->Withheld() > 0, 20000);
                QCOMPARE(m_f.sim->DropConnections(), 0);
            } else {
                user.click("disconnect");
            }
        } else {
            const QString file = m_f.app.root() + "/t6-proj";
            user.type("project-json", "{\"rooms\": 6}");
            if (happening != "project save cancelled")
                dialogs.answers << file;
            user.click("project-save");
            if (happening.startsWith("project open")) {
                if (happening == "project opened")
                    dialogs.answers << file + ".zor";
                user.click("project-open");
            } else if (happening == "project cleared") {
                user.click("project-clear");
            }
        }
        shown.replace("@", QString::number(port));
        if (box == "state") {
            QTRY_VERIFY2_WITH_TIMEOUT(user.eval("stateLines").toStringList().contains(shown),
                                      qPrintable(user.eval("stateLines").toStringList().join(" | ")), 20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#" + box), shown, 20000);
        }
        QVERIFY2(user.eval("stateLines").toStringList().join(" | ").indexOf(QRegularExpression(
                     "Can Not|Closed from|Authentication failed|ConnectionState|Connection lost|Not Ready")) < 0,
                 qPrintable(user.eval("stateLines").toStringList().join(" | ")));
        QCOMPARE(user.look(box), look);
        if (!stateLine.isEmpty()) {
            const QStringList lines = user.eval("stateLines").toStringList();
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(stateLine); }),
                     qPrintable(lines.join(" | ")));
        }
        user.click("disconnect");
    }

    // The end of a transfer says what happened in the page's words, or in
    // the kit's where its info says something (a failure, an MD5 that does
    // not match), never the kit's bare end marker.
    void transferEndsSayWhatHappened_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("md5Mismatch");
        QTest::addColumn<QString>("shown");   // "@" stands for the local file
        QTest::addColumn<QString>("look");
        QTest::newRow("download") << "download" << false << "Download done: saved to @" << "out done";
        QTest::newRow("upload") << "upload" << false << "Upload done (ended.db): Database changed" << "out done";
        QTest::newRow("download, MD5 mismatch")
            << "download" << true
            << "Download failed: the MD5 of the file received differs from the server's MD5 of its database; "
               "download it again"
            << "out failed";
        QTest::newRow("upload, MD5 mismatch") << "upload" << true
                                              << "Upload failed (ended.db): the server's MD5 of the copy differs from the "
                                                 "file's"
                                              << "out failed";
    }

    void transferEndsSayWhatHappened()
    {
        QFETCH(QString, direction);
        QFETCH(bool, md5Mismatch);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        zorsim::Faults faults;
        faults.md5Mismatch = md5Mismatch;
        QVERIFY(m_f.startServer(demoServerOptions(), faults));
        QVERIFY(writeFile(m_f.databasePath(), QByteArray(300000, 'd')));
        const QString local = m_f.app.path("ended.db");
        QVERIFY(writeFile(local, QByteArray(200000, 'u')));
        shown.replace("@", local);
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        user.type(direction + "-path", local);
        user.click(direction);
        const QString line = direction + "-transfer-state";
        QTRY_VERIFY_WITH_TIMEOUT(user.look(line) != "out waiting" && user.look(line) != "out", 20000);
        QCOMPARE(user.text("#" + line), shown);
        QCOMPARE(user.look(line), look);
        user.click("disconnect");
    }

    // A bar shows the state of its line: full once its work is done, a
    // transfer of nothing included (whose percentages say 0), empty beside a
    // request that was not sent and once that text has gone.
    void barsFollowTheirLines_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("done");
        QTest::addColumn<int>("bytes");   // of the local file; 0 empties the server's database too
        QTest::newRow("download") << "download" << "download-transfer-state" << "download-transfer-progress"
                                  << "Download done" << 200000;
        QTest::newRow("download of an empty database")
            << "download" << "download-transfer-state" << "download-transfer-progress" << "Download done" << 0;
        QTest::newRow("upload") << "upload" << "upload-transfer-state" << "upload-transfer-progress"
                                << "Upload done" << 200000;
        QTest::newRow("copy") << "copy" << "copy-state" << "copy-progress" << "Copy complete" << 200000;
        QTest::newRow("copy of an empty file") << "copy" << "copy-state" << "copy-progress" << "Copy complete" << 0;
    }

    void barsFollowTheirLines()
    {
        QFETCH(QString, button);
        QFETCH(QString, line);
        QFETCH(QString, bar);
        QFETCH(QString, done);
        QFETCH(int, bytes);
        QVERIFY(m_f.startServer());
        QVERIFY(writeFile(m_f.databasePath(), QByteArray(bytes ? 300000 : 0, 'd')));
        QVERIFY(writeFile(m_f.app.path("bar.bin"), QByteArray(bytes, 'b')));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        for (const char* field : {"download-path", "upload-path", "copy-local"})
            user.type(field, m_f.app.path("bar.bin"));
        user.type("copy-server", "bar.bin");
        user.click(button);
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#" + line).startsWith(done), 20000);
        QCOMPARE(user.value(bar), 100.0);

        m_f.sim->SetSilent(true);
        QCOMPARE(m_f.sim->DropConnections(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#state").startsWith("Link lost"), 20000);
        user.click(button);
        QCOMPARE(user.text("#" + line), QString("Not sent: the link to the server is lost"));
        QCOMPARE(user.value(bar), 0.0);

        m_f.sim->SetSilent(false);
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.text("#" + line), QString(""));
        QCOMPARE(user.value(bar), 0.0);
        user.click("disconnect");
    }

    void messagesBetweenTwoManagers()
    {
        QVERIFY(m_f.startServer());
        PageUser anna(m_f.app.folder());
        PageUser ben(m_f.app.folder());
        QVERIFY(anna.waitForPage());
        QVERIFY(ben.waitForPage());
        QVERIFY(anna.login(*m_f.sim));
        QVERIFY(ben.login(*m_f.sim));
        anna.type("message-from", "Anna");
        anna.type("message-text", "Lights \"off\" | at 10");
        anna.click("message-send");
        QCOMPARE(anna.text("#message-state"), QString("Sent"));
        QTRY_COMPARE_WITH_TIMEOUT(ben.text("#messages-list"), QString("Anna: Lights \"off\" | at 10"), 20000);
        ben.type("message-from", "Ben");
        ben.type("message-text", "done");
        ben.click("message-send");
        QTRY_VERIFY_WITH_TIMEOUT(anna.text("#messages-list").contains("Ben: done"), 20000);
        anna.click("disconnect");
        ben.click("disconnect");
    }

    // Every box shows each outcome in one look, whichever tool it belongs
    // to: done green, failed (not sent, not started) red, waiting grey.
    // "@" stands for the folder beside the application.
    void everyOutcomeTakesItsLook_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("silent");       // the server takes requests and answers none
        QTest::addColumn<QString>("dialog");    // what the file dialog answers; "" cancels
        QTest::addColumn<QString>("script");    // what the person does
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");     // a pattern of the whole text
        QTest::addColumn<QString>("look");

        const auto row = [](const char* name, bool linked, const QString& script, const char* box,
                            const QString& shown, const char* look, const QString& dialog = QString(),
                            bool silent = false) {
            QTest::newRow(name) << linked << silent << dialog << script << box << shown << look;
        };
        const auto press = [](const char* field, const QString& text, const char* button) {
            return QString("document.getElementById(%1).value = %2; document.getElementById(%3).click();")
                .arg(literal(field), literal(text), literal(button));
        };
        const auto exactly = [](const QString& text) { return QRegularExpression::escape(text); };

        // The server tools.
        row("link ready", true, "", "state", "Connection Ready", "done");
        row("folder created", true, press("files-path", "plans", "folder-create"), "files-answer",
            "Folder created", "done");
        row("file deleted", true, "window.confirm = function () { return true; };" +
            press("files-path", "notes.txt", "file-delete"), "files-answer", "File deleted", "done");
        row("file not found", true, "window.confirm = function () { return true; };" +
            press("files-path", "none.txt", "file-delete"), "files-answer", "File not found", "failed");
        row("deletion declined", true, "window.confirm = function () { return false; };" +
            press("files-path", "notes.txt", "file-delete"), "files-answer", "Not deleted: notes\\.txt", "failed");
        row("command ran", true, press("command-line", "echo ok", "command-run"), "command-answer",
            "Command line recorded", "done");
        row("database MD5", true, "document.getElementById('db-md5').click()", "db-md5-answer",
            "Database MD5: [0-9a-f]{32}", "done");
        row("database MD5 asked", true, "document.getElementById('db-md5').click()", "db-md5-answer",
            exactly("Database MD5: waiting for the server..."), "waiting", QString(), true);
        row("serial", true, "document.getElementById('serial').click()", "serial-answer", "Serial: ZOR-SIM-0001", "done");
        row("message sent", true, press("message-text", "hello", "message-send"), "message-state", "Sent", "done");
        row("upload done", true, press("upload-path", "@/ended.db", "upload"), "upload-transfer-state",
            "Upload done \\(ended\\.db\\): Database changed", "done");
        row("upload started", true, press("upload-path", "@/ended.db", "upload"), "upload-transfer-state",
            "Upload started", "waiting", QString(), true);
        row("copy started", true, press("copy-local", "@/ended.db", "copy"), "copy-state", "Copy started",
            "waiting", QString(), true);
        row("upload without a path", true, press("upload-path", " ", "upload"), "upload-transfer-state",
            "Not sent: no file path given", "failed");
        row("serial, not connected", false, "document.getElementById('serial').click()", "serial-answer",
            "Serial: not connected to a server", "failed");
        row("value not sent", false, press("write-id", "105", "write-send"), "write-state",
            "Not sent: not connected to a server", "failed");
        row("web download not sent", false, press("download-url", " ", "web-download"), "download-state",
            "Not sent: no address given", "failed");

        // The desk tools.
        const QString typed = "document.getElementById('project-json').value = '{\\\"rooms\\\": 2}';";
        row("project saved", false, typed + "document.getElementById('project-save').click()", "project-state",
            "Saved to outcome\\.zor", "done", "@/outcome");
        row("project save cancelled", false, typed + "document.getElementById('project-save').click()",
            "project-state", "Not saved: cancelled", "failed");
        row("empty project", false, "document.getElementById('project-save').click()", "project-state",
            exactly("Not saved: the project is empty: type its objects (JSON) first"), "failed", "@/outcome");
        row("project open cancelled", false, "document.getElementById('project-open').click()", "project-state",
            "Not opened: cancelled", "failed");
        row("project cleared", false, "document.getElementById('project-clear').click()", "project-state",
            "Project cleared", "done");
        row("query ran", false, press("query-text", "select 1 as one", "query-run"), "query-state", "1 row", "done");
        row("query failed", false, press("query-text", "selec", "query-run"), "query-state", "Failed: .+", "failed");
        row("ETS archive opened", false, "document.getElementById('ets-open').click()", "ets-state",
            "@/site\\.knxproj", "done", "@/site.knxproj");
        row("not an ETS archive", false, "document.getElementById('ets-open').click()", "ets-state",
            "No ETS archive: @/ended\\.db", "failed", "@/ended.db");
        row("ETS open cancelled", false, "document.getElementById('ets-open').click()", "ets-state",
            "Not opened: cancelled", "failed");
    }

    void everyOutcomeTakesItsLook()
    {
        QFETCH(bool, linked);
        QFETCH(bool, silent);
        QFETCH(QString, dialog);
        QFETCH(QString, script);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        // The colour of each look, the same in every box.
        const QMap<QString, QString> colours{
            {"done", "rgb(32, 96, 32)"}, {"failed", "rgb(160, 32, 32)"}, {"waiting", "rgb(102, 102, 102)"}};
        const QString root = m_f.app.root();
        ScriptedDialogs dialogs;
        if (!dialog.isEmpty())
            dialogs.answers << QString(dialog).replace("@", root);
        QVERIFY(writeFile(m_f.app.path("ended.db"), QByteArray(200000, 'u')));
        QVERIFY(writeArchive(m_f.app.path("site.knxproj"), {{"P-01/0.xml", "<KNX/>"}}));
        QVERIFY(m_f.startServer());
        QVERIFY(writeFile(m_f.serverPath("notes.txt"), "old"));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        if (linked)
            QVERIFY(user.login(*m_f.sim));
        m_f.sim->SetSilent(silent);

        user.eval(script.replace("@", root));
        const QRegularExpression whole(QRegularExpression::anchoredPattern(shown.replace("@", QRegularExpression::escape(root))));
        QTRY_VERIFY2_WITH_TIMEOUT(whole.match(user.text("#" + box)).hasMatch(), qPrintable(user.text("#" + box)),
                                  20000);
        QVERIFY2(user.look(box).split(' ').contains(look), qPrintable(user.look(box)));
        QCOMPARE(user.eval(QString("getComputedStyle(document.getElementById(%1)).color").arg(literal(box))).toString(),
                 colours.value(look));
        if (linked)
            user.click("disconnect");
    }

    // A database MD5 shown before an upload that changed the database no
    // longer describes the server's: the box says it is the one from
    // before that upload. An upload that changed nothing (the server held
    // the same database, or it failed) leaves it as it was.
    void databaseMd5ShownBeforeAnUploadIsMarked_data()
    {
        QTest::addColumn<QString>("upload");   // what the local file holds
        QTest::addColumn<QString>("ended");
        QTest::addColumn<bool>("marked");
        QTest::newRow("database changed") << "other" << "Upload done (house.db): Database changed" << true;
        QTest::newRow("same database")
            << "same" << "Upload done (house.db): the server already holds this database; nothing was sent" << false;
        QTest::newRow("upload not sent") << "nothing" << "Upload not sent: cannot read @" << false;
    }

    void databaseMd5ShownBeforeAnUploadIsMarked()
    {
        QFETCH(QString, upload);
        QFETCH(QString, ended);
        QFETCH(bool, marked);
        QVERIFY(m_f.startServer());
        const QByteArray database(300000, 'd');
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QString local = m_f.app.path("house.db");
        QFile::remove(local);
        if (upload != "nothing")
            QVERIFY(writeFile(local, upload == "same" ? database : QByteArray(200000, 'u')));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));

        user.click("db-md5");
        const QString before =
            "Database MD5: " + QCryptographicHash::hash(database, QCryptographicHash::Md5).toHex();
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#db-md5-answer"), before, 20000);
        user.type("upload-path", local);
        user.click("upload");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"), ended.replace("@", local), 20000);
        if (marked) {
            QCOMPARE(user.text("#db-md5-answer"),
                     "Database MD5 before the upload of house.db: " + before.mid(QString("Database MD5: ").size()));
            // No longer the outcome of the request that asked for it.
            QCOMPARE(user.look("db-md5-answer"), QString("out"));
        } else {
            QCOMPARE(user.text("#db-md5-answer"), before);
            QCOMPARE(user.look("db-md5-answer"), QString("out done"));
        }
        // Asked again, the box shows the server's digest now.
        user.click("db-md5");
        const QByteArray now = readFile(m_f.databasePath());
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#db-md5-answer"),
                                  "Database MD5: " + QCryptographicHash::hash(now, QCryptographicHash::Md5).toHex(),
                                  20000);
        user.click("disconnect");
    }
    // The server reads its database when a download's request comes; an
    // upload replaces it near its own end. A download asked while an upload
    // runs says so when it saved the database as it was before that upload,
    // whether it ended before the upload or after; one that the server read
    // after the upload changed the database, or beside an upload that
    // changed nothing, says only where it saved.
    void downloadBesideAnUploadSaysWhichDatabaseItSaved_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("before");
        QTest::newRow("saved before the upload ended") << "saved first" << true;
        // The later one's line names the earlier one's end, which holds the
        // same older database and must go on saying so.
        QTest::newRow("two saved before the upload ended, the later asked while the earlier ran")
            << "two saved first" << true;
        QTest::newRow("read before the upload's change, saved after the upload ended") << "slow" << true;
        QTest::newRow("read after the upload's change") << "read after" << false;
        QTest::newRow("the upload found the same database") << "same" << false;
    }

    void downloadBesideAnUploadSaysWhichDatabaseItSaved()
    {
        QFETCH(QString, order);
        QFETCH(bool, before);
        auto* sim = new SlowDownloadSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        const QByteArray database(300000, 'd');
        const QByteArray uploaded = order == "same" ? database : QByteArray(200000, 'u');
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QString local = m_f.app.path("first.db");
        const QString saved = m_f.app.path("saved.db");
        const QString later = m_f.app.path("later.db");
        QVERIFY(writeFile(local, uploaded));
        ParameterUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*sim));

        // The upload runs: the server holds its appends, or, when it may find
        // the same database, the questions whose answers tell.
        using Commands = QList<uint32_t>;
        auto hold = [sim](const Commands& commands) {
            sim->Hold([commands](uint32_t command) { return commands.contains(command); });
        };
        const Commands uploadHeld = order == "same" ? Commands{zorsim::kCmdDbMd5, zorsim::kCmdDbMaxSize}
                                                    : Commands{zorsim::kCmdFileAppendData};
        const Commands downloadHeld{zorsim::kCmdDbMd5, zorsim::kCmdDownloadConfiguration};
        // Answers what the server held, but for the requests named.
        auto letGoBut = [&](const Commands& stillHeld) {
            hold(stillHeld);
            sim->Flush();
        };
        hold(uploadHeld);
        user.type("upload-path", local);
        user.click("upload");
        // The upload asks the database's MD5 and its largest size one frame
        // after the other, and its pieces one at a time: counted before the
        // second question has come, the later counts would be off by one.
        const size_t uploadRequests = order == "same" ? 2 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(sim->HeldCount(), uploadRequests, 20000);
        if (order == "slow")
            sim->SetSlowDownload(true);
        if (order == "read after" || order == "same" || order == "two saved first")
            hold(uploadHeld + downloadHeld);
        user.type("download-path", saved);
        user.click("download");
        if (order == "two saved first") {
            QTRY_COMPARE_WITH_TIMEOUT(sim->HeldCount(), uploadRequests + 2, 20000);
            user.type("download-path", later);
            user.click("download");
        }

        const QString upload = order == "same"
            ? "Upload done (first.db): the server already holds this database; nothing was sent"
            : "Upload done (first.db): Database changed";
        const QString beforeUpload = " (the database as it was before the upload of first.db)";
        const QString done = "Download done: saved to " + saved;
        QString marked = done + beforeUpload;
        if (order == "two saved first") {
            // Both end, the later one naming the earlier, before the upload.
            const QString bothDone = "Download done: saved to " + later + " (the download before it: done: saved to " +
                                     saved + ")";
            letGoBut(uploadHeld);
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#download-transfer-state"), bothDone, 20000);
            letGoBut({});
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"), upload, 20000);
            marked = "Download done: saved to " + later + beforeUpload + " (the download before it: done: saved to " +
                     saved + beforeUpload + ")";
            QCOMPARE(readFile(later), database);
        } else if (order == "saved first") {
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#download-transfer-state"), done, 20000);
            letGoBut({});
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"), upload, 20000);
        } else if (order == "slow") {
            QTRY_VERIFY_WITH_TIMEOUT(sim->DownloadRead(), 20000);
            letGoBut({});
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"), upload, 20000);
            QVERIFY2(!user.text("#download-transfer-state").startsWith("Download done"),
                     qPrintable(user.text("#download-transfer-state")));
            sim->SendDownload();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(sim->HeldCount(), uploadRequests + 2, 20000);
            if (order == "read after") {
                // The upload goes on and ends; the download's questions wait.
                letGoBut(downloadHeld);
                QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"), upload, 20000);
            }
            letGoBut({});
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#upload-transfer-state"), upload, 20000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#download-transfer-state"), before ? marked : done, 20000);
        QCOMPARE(user.look("download-transfer-state"), QString("out done"));
        QCOMPARE(readFile(saved), order == "read after" ? uploaded : database);
        QCOMPARE(readFile(m_f.databasePath()), uploaded);
        user.click("disconnect");
    }
};

int main(int argc, char** argv)
{
    // The log window is QML: it draws without a GPU here.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    JsPageServerLinkTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "js_page_serverlink_test.moc"
