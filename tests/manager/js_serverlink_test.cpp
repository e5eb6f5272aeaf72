// The server link slots driven by a recording page against the simulated
// server over loopback: heartbeat, parameter writes, folders and files,
// database MD5 and serial, command lines, bus debug, Vorplex and broadcast
// messages, configuration transfers and their end when the link goes.
#include <QCryptographicHash>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bridge_server.h"
#include "digest_watch.h"
#include "kav_velttcpclientzor.h"
#include "report_capture.h"
#include "zor_sim.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;

namespace {

// Bytes that differ from place to place, so that a piece in the wrong place
// shows.
QByteArray patternBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 251 + seed * 7) & 0xFF);
    return bytes;
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The ended ones among transfer records, in order; with a key, only those of
// the direction whose records carry it ("GetServerBytes" for downloads,
// "GetClientBytes" for uploads).
QList<QJsonObject> endedRecords(const QJsonArray& records, const char* key = nullptr)
{
    QList<QJsonObject> ends;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        if (record.value("IsEnd").toString() == "true" && (key == nullptr || record.contains(key)))
            ends.append(record);
    }
    return ends;
}


// A simulated server whose login answers wait until the test lets them go:
// a client started meanwhile has its sockets up but no link yet.
class LoginHoldingSim : public zorsim::ZorSim {
public:
    using zorsim::ZorSim::ZorSim;
    ~LoginHoldingSim() override
    {
        Release();
        Stop();
    }

    void HoldLogins()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // Whether a login has come and waits.
    bool IsHoldingALogin() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting > 0;
    }

    bool OnAuthentication(const kav::kavIVeltFrame* frame, std::string* user, int* level) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_waiting;
            // Bounded: a test that fails before it lets go must not hang the
            // server's login thread.
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_holding; });
            --m_waiting;
        }
        return zorsim::ZorSim::OnAuthentication(frame, user, level);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    int m_waiting = 0;
};

// A simulated server that counts the commands it is sent.
class CountingSim : public zorsim::ZorSim {
public:
    using zorsim::ZorSim::ZorSim;
    ~CountingSim() override { Stop(); }

    int Count(uint32_t command) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_commands.begin(), m_commands.end(), command));
    }
    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        if (frame) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(frame->GetCommand());
        }
        zorsim::ZorSim::OnClientCommand(handle, frame);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_commands;
};

} // namespace

class JsServerLinkTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f;

    QVariant eval(const QString& script) const { return m_f.page->eval(script); }

private slots:
    void initTestCase() { QVERIFY(m_f.app.isValid()); }

    void init() { QVERIFY(m_f.openPage()); }
    void cleanup() { m_f.close(); }

    void heartBeatTimeOut()
    {
        QCOMPARE(eval("zorDesk.ZORGetHeartBeatTimeOut()").toString(), QString("5000"));
        const quint16 port = closedPort();
        eval(QString("zorDesk.ZORConnect('127.0.0.1', '%1', 'u', 'p', 'record')").arg(port));
        QCOMPARE(eval("zorDesk.ZORGetHeartBeatTimeOut()").toString(), QString("120000"));
        eval("zorDesk.ZORSetHeartBeatTimeOut('30000')");
        QCOMPARE(eval("zorDesk.ZORGetHeartBeatTimeOut()").toString(), QString("30000"));
        // Texts that are no time-out keep the one in force.
        for (const char* bad : {"", "abc", "-5", "12s", "99999999999"}) {
            eval(QString("zorDesk.ZORSetHeartBeatTimeOut('%1')").arg(bad));
            QCOMPARE(eval("zorDesk.ZORGetHeartBeatTimeOut()").toString(), QString("30000"));
        }
        eval("zorDesk.ZORDisconnect()");
    }

    void parameterValuesThatDoNotReadSendNothing_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("echoed");
        QTest::newRow("byte 0") << "300" << "byte" << "0" << true << "0";
        QTest::newRow("byte 255") << "300" << "byte" << "255" << true << "255";
        QTest::newRow("byte 256") << "300" << "byte" << "256" << false << "";
        QTest::newRow("byte -1") << "300" << "byte" << "-1" << false << "";
        QTest::newRow("byte not a number") << "300" << "byte" << "on" << false << "";
        QTest::newRow("uint not a number") << "300" << "uint" << "12a" << false << "";
        QTest::newRow("uint negative") << "300" << "uint" << "-3" << false << "";
        QTest::newRow("uint empty") << "300" << "uint" << "" << false << "";
        QTest::newRow("float not a number") << "300" << "float" << "warm" << false << "";
        QTest::newRow("float NaN") << "300" << "float" << "nan" << false << "";
        QTest::newRow("float infinite") << "300" << "float" << "-inf" << false << "";
        QTest::newRow("float too large") << "300" << "float" << "1e39" << false << "";
        QTest::newRow("float") << "300" << "float" << "-0.5" << true << "-0.5";
        QTest::newRow("empty string is a value") << "300" << "string" << "" << true << "";
        QTest::newRow("id not a number") << "x300" << "uint" << "5" << false << "";
    }

    void parameterValuesThatDoNotReadSendNothing()
    {
        QFETCH(QString, uid);
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(bool, sent);
        QFETCH(QString, echoed);
        QVERIFY(m_f.link());
        // The server hands every write back; a later write that comes back
        // shows that the one before it was not sent.
        eval(QString("zorDesk.sendParameterValue(%1, %2, %3)").arg(literal(uid), literal(type), literal(value)));
        eval("zorDesk.sendParameterValue('301', 'uint', '1')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->updatedValues("301"), QStringList{"1"}, 20000);
        QCOMPARE(m_f.page->updatedValues("300"), sent ? QStringList{echoed} : QStringList());
        QCOMPARE(m_f.page->updatedValues("0"), QStringList());
    }

    void foldersAndFilesOnTheServer()
    {
        QVERIFY(m_f.link());
        eval("zorDesk.ZORCreateFolder('plans', 'rec(\"created\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("created"), 1, 20000);
        QVERIFY(QFileInfo(m_f.serverPath("plans")).isDir());
        QVERIFY(!m_f.page->values("created")[0].toString().isEmpty());

        QVERIFY(writeFile(m_f.serverPath("plans/old.txt"), "old"));
        eval("zorDesk.ZORDeleteFile('plans/old.txt', 'rec(\"fileGone\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("fileGone"), 1, 20000);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plans/old.txt")));

        eval("zorDesk.ZORDeleteFolder('plans', 'rec(\"folderGone\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("folderGone"), 1, 20000);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plans")));

        // A name the server refuses still answers, with its reason.
        eval("zorDesk.ZORCreateFolder('../outside', 'rec(\"refused\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("refused"), 1, 20000);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("../outside")));
    }

    // Each request slot that sent nothing says so, the page may end its
    // wait at once.
    void requestsWithTheLinkDownStoreAndSendNothing()
    {
        QVERIFY(m_f.link());
        QVERIFY(writeFile(m_f.serverPath("kept.txt"), "kept"));
        eval("zorDesk.ZORDisconnect()");
        for (const char* call : {"zorDesk.ZORUpload('/nowhere', 'rec(\"up\")')",
                                 "zorDesk.ZORDownload('/nowhere', 'rec(\"down\")')",
                                 "zorDesk.ZORCreateFolder('never', 'rec(\"created\")')",
                                 "zorDesk.ZORDeleteFolder('never', 'rec(\"folderGone\")')",
                                 "zorDesk.ZORDeleteFile('kept.txt', 'rec(\"fileGone\")')",
                                 "zorDesk.ZORDatabaseMD5('rec(\"md5\")')",
                                 "zorDesk.ZORSerial('rec(\"serial\")')"})
            QCOMPARE(eval(call).toString(), QString("Not Ready"));
        QCOMPARE(eval("zorDesk.ZORMessageSend('me|hi', 'rec(\"msg\")')").toBool(), false);
        // A later link must not carry them either.
        QVERIFY(connectTo(*m_f.page, *m_f.sim));
        // The answers of those requests would have come by now had they been
        // sent; the answer to one made afterwards has.
        eval("zorDesk.ZORDatabaseMD5('rec(\"after\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("after"), 1, 20000);
        for (const char* kind : {"up", "down", "created", "folderGone", "fileGone", "md5", "serial"})
            QVERIFY2(m_f.page->count(kind) == 0, kind);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("never")));
        QVERIFY(QFileInfo::exists(m_f.serverPath("kept.txt")));
    }

    // Requests that share a callback are told apart by the kind named after
    // the answer, and a server's refusal by its error number after that.
    void answersNameTheirKindAndTheServersError_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("failed");
        QTest::newRow("folder created") << "ZORCreateFolder('plans', 'record')" << "Folder created" << "folder-create" << false;
        QTest::newRow("folder name refused") << "ZORCreateFolder('../outside', 'record')" << "Folder name refused"
                                             << "folder-create" << true;
        QTest::newRow("folder deleted") << "ZORDeleteFolder('old', 'record')" << "Folder deleted" << "folder-delete" << false;
        QTest::newRow("folder not found") << "ZORDeleteFolder('none', 'record')" << "Folder not found"
                                          << "folder-delete" << true;
        QTest::newRow("file deleted") << "ZORDeleteFile('old/a.txt', 'record')" << "File deleted" << "file-delete" << false;
        QTest::newRow("file not found") << "ZORDeleteFile('none.txt', 'record')" << "File not found" << "file-delete" << true;
        QTest::newRow("serial") << "ZORSerial('record')" << "ZOR-SIM-0001" << "serial" << false;
        QTest::newRow("database MD5") << "ZORDatabaseMD5('record')" << md5Of("db") << "md5" << false;
        QTest::newRow("command line") << "ZORExecute('echo hi', 'record')" << "Command line recorded" << "command" << false;
        QTest::newRow("command line that failed") << "ZORExecute('false', 'record')" << "Command line failed"
                                                  << "command" << true;
    }

    void answersNameTheirKindAndTheServersError()
    {
        QFETCH(QString, request);
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(bool, failed);
        zorsim::Options options = demoServerOptions();
        options.engine.failingCommandLine = "false";
        QVERIFY(m_f.link(options));
        QVERIFY(writeFile(m_f.databasePath(), "db"));
        QVERIFY(writeFile(m_f.serverPath("old/a.txt"), "a"));
        QCOMPARE(eval("zorDesk." + request).toString(), QString());
        QVERIFY(m_f.page->waitForCalls("record", 1));
        const QJsonArray args = m_f.page->argsOf("record").first();
        QCOMPARE(args.size(), 4);
        QCOMPARE(args[0].toString(), text);
        QCOMPARE(args[1].toString(), kind);
        QVERIFY2(args[2].isDouble() && (args[2].toInt() != 0) == failed, qPrintable(m_f.page->callsText()));
        // The answer names the request that the page was told of while its
        // slot ran.
        const QList<QJsonObject> taken = notices(*m_f.page, "taken");
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken[0].value("kind").toString(), kind);
        QCOMPARE(args[3].toInt(), taken[0].value("id").toInt());
    }

    // Requests the link took down with it are never answered: each kind
    // that owed answers tells its callback once, with the reason, and a
    // request on the next link is owed its own answer only.
    void lostLinkTellsEachKindThatItsAnswersAreDropped_data()
    {
        QTest::addColumn<bool>("disconnect");   // else the server drops the link
        QTest::newRow("disconnect") << true;
        QTest::newRow("link dropped by the server") << false;
    }

    void lostLinkTellsEachKindThatItsAnswersAreDropped()
    {
        QFETCH(bool, disconnect);
        QVERIFY(m_f.link());
        m_f.sim->SetSilent(true);
        eval("zorDesk.ZORSerial('rec(\"feedback\")'); zorDesk.ZORDatabaseMD5('rec(\"feedback\")');"
             "zorDesk.ZORSerial('rec(\"feedback\")'); zorDesk.ZORCreateFolder('a', 'rec(\"folder\")');"
             "zorDesk.ZORExecute('echo a', 'rec(\"command\")'); zorDesk.ZORGuardian('x')");
        if (disconnect)
            eval("zorDesk.ZORDisconnect()");
        else
            QCOMPARE(m_f.sim->DropConnections(), 0);
        // Each request ends on its own, once, by its identity; the second
        // serial, held until the first is answered, was never sent.
        QTRY_COMPARE_WITH_TIMEOUT(notices(*m_f.page, "ended").size(), 4, 20000);
        QMap<int, QString> taken;
        for (const QJsonObject& notice : notices(*m_f.page, "taken"))
            taken.insert(notice.value("id").toInt(), notice.value("kind").toString());
        for (const char* state : {"ended", "not-sent"}) {
            QStringList kinds;
            for (const QJsonObject& notice : notices(*m_f.page, state)) {
                const int id = notice.value("id").toInt();
                QCOMPARE(notice.value("kind").toString(), taken.take(id));
                kinds << notice.value("kind").toString();
                QCOMPARE(notice.value("cause").toObject().value("code").toString(),
                         QString(disconnect ? "disconnected" : "link-lost"));
            }
            kinds.sort();
            QCOMPARE(kinds, QLatin1String(state) == QLatin1String("ended")
                                ? (QStringList{"command", "folder-create", "md5", "serial"})
                                : QStringList{"serial"});
        }
        QVERIFY(taken.isEmpty());
        for (const char* callback : {"feedback", "folder", "command"})
            QCOMPARE(m_f.page->count(callback), 0);

        m_f.page->clearCalls();
        m_f.sim->SetSilent(false);
        QVERIFY(connectTo(*m_f.page, *m_f.sim));
        eval("zorDesk.ZORSerial('rec(\"feedback\")')");
        QVERIFY2(m_f.page->waitForCalls("feedback", 1), qPrintable(m_f.page->callsText()));
        QTest::qWait(200);
        const int id = notices(*m_f.page, "taken").last().value("id").toInt();
        QCOMPARE(m_f.page->argsOf("feedback"), (QList<QJsonArray>{QJsonArray{"ZOR-SIM-0001", "serial", 0, id}}));
        QVERIFY(notices(*m_f.page, "ended").isEmpty());
    }

    void databaseMd5AndSerial()
    {
        zorsim::Options options = demoServerOptions();
        options.engine.serial = "SIM \"42\"\\A";
        QVERIFY(m_f.link(options));
        eval("zorDesk.ZORSerial('rec(\"serial\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(m_f.page->values("serial")[0].toString(), QString("SIM \"42\"\\A"));

        QVERIFY(writeFile(m_f.databasePath(), "database bytes"));
        eval("zorDesk.ZORDatabaseMD5('rec(\"md5\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("md5"), 1, 20000);
        QCOMPARE(m_f.page->values("md5")[0].toString(),
                 QString(QCryptographicHash::hash("database bytes", QCryptographicHash::Md5).toHex()));
    }

    // Each request's records and answers go to the callback it came with,
    // however many requests came after it with callbacks of their own, and
    // one held behind the upload keeps its own when it goes.
    void eachRequestAnswersToItsOwnCallback()
    {
        QVERIFY(m_f.link());
        QVERIFY(writeFile(m_f.databasePath(), "database bytes"));
        const QString upload = m_f.app.path("own-callback.db");
        QVERIFY(writeFile(upload, patternBytes(3 * 524288 + 100, 3)));
        eval(QString("zorDesk.ZORUpload(%1, \"rec('up')\");"
                     "zorDesk.ZORSerial(\"rec('serial')\");"
                     "zorDesk.ZORDatabaseMD5(\"rec('md5')\");"
                     "zorDesk.ZORCreateFolder('own-folder', \"rec('folder')\");"
                     "zorDesk.ZORExecute('echo own', \"rec('command')\");")
                 .arg(literal(upload)));
        QTRY_VERIFY_WITH_TIMEOUT(!endedRecords(m_f.page->values("up")).isEmpty() && m_f.page->count("md5") == 1 &&
                                     m_f.page->count("serial") == 1 && m_f.page->count("folder") == 1 &&
                                     m_f.page->count("command") == 1,
                                 20000);
        const QString calls = m_f.page->callsText();
        // Every record of the upload, its end included, and nothing else.
        for (const QJsonValue& record : m_f.page->values("up"))
            QVERIFY2(record.toObject().contains("GetClientBytes"), qPrintable(calls));
        QVERIFY2(m_f.page->count("up") >= 4, qPrintable(calls));
        QCOMPARE(endedRecords(m_f.page->values("up")).size(), 1);
        QCOMPARE(m_f.page->values("serial")[0].toString(), QString("ZOR-SIM-0001"));
        QCOMPARE(m_f.page->values("md5")[0].toString(), md5Of(readFile(upload)));
        QCOMPARE(m_f.page->argsOf("folder")[0][1].toString(), QString("folder-create"));
        QCOMPARE(m_f.page->argsOf("command")[0][1].toString(), QString("command"));
    }

    // Only the lines of ZORExecute are answered to the execute callback; the
    // console, the guardian and the gateway show no answer, whether the
    // server's answers name their line or only their order tells.
    void commandLinesReachTheServerAndOnlyExecuteIsAnswered_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("answers name their line") << true;
        QTest::newRow("answers name no line") << false;
    }

    void commandLinesReachTheServerAndOnlyExecuteIsAnswered()
    {
        QFETCH(bool, named);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        options.engine.commandLineCmd = named;
        QVERIFY(m_f.link(options));
        eval("zorDesk.ZORConsole('uptime')");
        QCOMPARE(eval("zorDesk.ZORExecute('ls -l /tmp', 'rec(\"exec\")')").toString(), QString(""));
        eval("zorDesk.ZORGuardian('--check all')");
        eval("zorDesk.ZORStartKNXGateway()");
        eval("zorDesk.ZORStopKNXGateway()");
        eval("zorDesk.ZORExecute('echo last', 'rec(\"exec\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("exec"), 2, 20000);
        eval("zorDesk.ZORSerial('rec(\"serial\")')");
        QVERIFY(m_f.page->waitForCalls("serial", 1));
        QCOMPARE(m_f.page->values("exec"),
                 (QJsonArray{"Command line recorded: ls -l /tmp", "Command line recorded: echo last"}));
        const std::vector<std::string> expected{
            "uptime", "ls -l /tmp", "/dranvo/bin/dranvo_guardian --check all",
            "/home/dranvo/bin/knxd.sh start 15.15.250 15.15.251:2", "/home/dranvo/bin/knxd.sh stop", "echo last"};
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines(), expected);

        // The page may hand its own text to its execute callback; with a line
        // under way, that line still gets its own answer.
        eval("zorDesk.ZORExecute('echo after', 'rec(\"exec\")'); zorDesk.ZORExecuteDone('from the page')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("exec"), 4, 20000);
        QCOMPARE(m_f.page->values("exec")[2].toString(), QString("from the page"));
        QCOMPARE(m_f.page->values("exec")[3].toString(), QString("Command line recorded: echo after"));
    }

    // With no link a command-line tool sends nothing: the client would keep
    // the line and run it on the next link, long after the page gave up, and
    // the Run box would wait for an answer that never comes.
    void commandLineToolsSendNothingWithoutALink_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("said");   // what the slot returns
        QTest::newRow("execute") << "zorDesk.ZORExecute('echo stale', 'rec(\"exec\")')" << "Not Ready";
        QTest::newRow("console") << "zorDesk.ZORConsole('uptime')" << "";
        QTest::newRow("guardian") << "zorDesk.ZORGuardian('--check all')" << "";
        QTest::newRow("gateway start") << "zorDesk.ZORStartKNXGateway()" << "";
        QTest::newRow("gateway stop") << "zorDesk.ZORStopKNXGateway()" << "";
    }

    void commandLineToolsSendNothingWithoutALink()
    {
        QFETCH(QString, call);
        QFETCH(QString, said);
        LoginHoldingSim* sim = new LoginHoldingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        // Before any Connect.
        QCOMPARE(eval(call).toString(), said);
        // Started, its login not answered yet: the client would keep the line
        // and send it once the link is up.
        sim->HoldLogins();
        eval(connectAsDemo(sim->GetPort(), "secret", "rec('link')"));
        QTRY_VERIFY_WITH_TIMEOUT(sim->IsHoldingALogin(), 20000);
        QCOMPARE(eval("zorDesk.ZORIsConnected()").toString(), QString("false"));
        QCOMPARE(eval(call).toString(), said);
        sim->Release();
        QTRY_COMPARE_WITH_TIMEOUT(eval("zorDesk.ZORIsConnected()").toString(), QString("true"), 20000);
        eval("zorDesk.ZORExecute('echo after', 'rec(\"exec\")')");
        QVERIFY(m_f.page->waitForCalls("exec", 1));
        eval("zorDesk.ZORSerial('rec(\"serial\")')");
        QVERIFY(m_f.page->waitForCalls("serial", 1));
        QCOMPARE(m_f.page->argsOf("exec").size(), 1);
        QJsonArray answer = m_f.page->argsOf("exec")[0];
        answer.removeLast();   // the request's identity
        QCOMPARE(answer, (QJsonArray{"Command line recorded", "command", 0}));
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines(), std::vector<std::string>{"echo after"});
    }

    void busDebugSwitch_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("state");
        QTest::newRow("true") << "true" << "1";
        QTest::newRow("capitals") << "TRUE" << "1";
        QTest::newRow("mixed case") << "True" << "1";
        QTest::newRow("yes") << "yes" << "0";
        QTest::newRow("one") << "1" << "0";
        QTest::newRow("false") << "false" << "0";
    }

    void busDebugSwitch()
    {
        QFETCH(QString, word);
        QFETCH(QString, state);
        QVERIFY(m_f.link());
        // The server answers each switch with its new state, which reaches
        // the page as an update of the raw bus command.
        eval(QString("zorDesk.ZOREnableBusDebug(%1)").arg(literal(word)));
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->updatedValues("1010030").join('|'), state, 20000);
    }

    void vorplexCommandComesBackAsMessage()
    {
        QVERIFY(m_f.link());
        // The simulated server hands a Vorplex frame back to its sender.
        eval(QString("zorDesk.ZORVorplexCommand(%1)").arg(literal("say \"hi\" to \\ all")));
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("feedback"), 1, 20000);
        QCOMPARE(m_f.page->values("feedback")[0].toString(), QString("say |||hi||| to \\ all"));
    }

    void logicChannelParameter()
    {
        QVERIFY(m_f.link());
        eval("zorDesk.sendParameterValue('999997', 'string', '{\"cmd\":\"run\"}')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("logic"), 1, 20000);
        QCOMPARE(m_f.page->values("logic")[0].toObject().value("value").toString(), QString("{\"cmd\":\"run\"}"));
        QCOMPARE(m_f.page->values("logic")[0].toObject().value("frameScope").toString(), QString("Write"));
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->count("update") >= 1, 20000);
    }

    void broadcastMessagesBetweenTwoManagers()
    {
        QVERIFY(m_f.link());
        BridgePage other(m_f.app.folder());
        QVERIFY(other.waitForPage());
        // The other manager knows the sender before it is even linked.
        QCOMPARE(other.eval("zorDesk.ZORMessageSend('kitchen|', 'rec(\"fromKitchen\")')").toBool(), false);
        QVERIFY(connectTo(other, *m_f.sim));

        QCOMPARE(eval("zorDesk.ZORMessageSend('kitchen|lights \"on\"', 'rec(\"mine\")')").toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(other.count("fromKitchen"), 1, 20000);
        QCOMPARE(other.values("fromKitchen")[0].toString(), QString("kitchen|lights \"on\""));
        // The sender hears its own message under its own callback.
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("mine"), 1, 20000);

        // A sender that nobody registered reaches no callback.
        QCOMPARE(other.eval("zorDesk.ZORMessageSend('hall|hello', 'rec(\"hall\")')").toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(other.count("hall"), 1, 20000);
        eval("zorDesk.ZORMessageSend('kitchen|again', 'rec(\"mine\")')");
        QTRY_COMPARE_WITH_TIMEOUT(other.count("fromKitchen"), 2, 20000);
        QCOMPARE(m_f.page->callsText().contains("hall|hello"), false);
        other.eval("zorDesk.ZORDisconnect()");
    }

    void downloadAndUploadReportProgressAsJson()
    {
        QVERIFY(m_f.link());
        const QByteArray database(300 * 1024, 'd');
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QString local = m_f.app.path("download.db");
        QCOMPARE(eval(QString("zorDesk.ZORDownload(%1, 'rec(\"down\")')").arg(literal(local))).toString(), QString(""));
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->count("down") > 0 &&
                                     m_f.page->values("down").last().toObject().value("IsEnd").toString() == "true",
                                 20000);
        QJsonObject last = m_f.page->values("down").last().toObject();
        QCOMPARE(last.value("GetError").toInt(), 0);
        QCOMPARE(last.value("GetPercentage").toString(), QString("100"));
        QVERIFY(m_f.page->count("down") >= 2);
        QCOMPARE(readFile(local), database);

        const QByteArray project(700 * 1024, 'u');
        const QString upload = m_f.app.path("upload.db");
        QVERIFY(writeFile(upload, project));
        QCOMPARE(eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload))).toString(), QString(""));
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->count("up") > 0 &&
                                     m_f.page->values("up").last().toObject().value("IsEnd").toString() == "true",
                                 20000);
        last = m_f.page->values("up").last().toObject();
        QCOMPARE(last.value("GetError").toInt(), 0);
        QCOMPARE(last.value("GetServerMd5File").toString().toLower(), last.value("GetClientMd5File").toString().toLower());
        QCOMPARE(readFile(m_f.databasePath()), project);
    }

    // A download into a folder that does not exist fails at once, and the
    // server streams the whole file all the same. The page starts the next
    // download the moment it reads the failure: five rounds of a failing and
    // a good one, each ending on the page with its own record.
    void downloadsRightAfterFailedOnesEachEndWithTheirRecord()
    {
        zorsim::Options options = demoServerOptions();
        options.engine.downloadPieceSize = 64 * 1024;
        QVERIFY(m_f.link(options));
        const QByteArray database = patternBytes(1 << 20, 1);
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QString bad = m_f.app.path("no/such/folder/copy.db");
        const QString good = m_f.app.path("copy.db");
        const int downloads = 10;
        eval(QString("window.paths = [%1, %2]; window.ended = 0;"
                     "window.chain = function (record) {"
                     "  calls.push(['chain', record]);"
                     "  if (record.IsEnd === 'true' && ++ended < %3)"
                     "    zorDesk.ZORDownload(paths[ended % 2], 'chain');"
                     "};")
                 .arg(literal(bad), literal(good))
                 .arg(downloads));
        QCOMPARE(eval(QString("zorDesk.ZORDownload(%1, 'chain')").arg(literal(bad))).toString(), QString(""));
        QVERIFY2(QTest::qWaitFor([&] { return eval("ended").toInt() >= downloads; }, 120000),
                 qPrintable(QString("%1 of %2 downloads ended").arg(eval("ended").toInt()).arg(downloads)));
        // A stray record would come after the last end; so does this answer.
        eval("zorDesk.ZORManagerDebug('after')");
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->hasCall("debug", "after"), 10000);

        const QJsonArray records = m_f.page->values("chain");
        for (const QJsonValue& record : records)
            QVERIFY2(record.isObject(), "only transfer records reach the transfer's callback");
        const QList<QJsonObject> ends = endedRecords(records);
        QCOMPARE(ends.size(), downloads);
        for (int i = 0; i < downloads; ++i) {
            const QJsonObject& end = ends[i];
            if (i % 2 == 0) {
                QCOMPARE(end.value("GetError").toInt(), 2);
                QCOMPARE(end.value("GetInfo").toString(), "Can not write db in " + bad);
            } else {
                QCOMPARE(end.value("GetError").toInt(), 0);
                QCOMPARE(end.value("GetClientMd5File").toString(), md5Of(database));
            }
        }
        QCOMPARE(readFile(good), database);
        QCOMPARE(m_f.page->updatedValues("1010006"), QStringList());
    }

    // The page may start a download while the end record of the one before
    // it still waits to reach it: both end on the page, in order.
    void downloadStartedBeforeThePreviousEndReachedThePage()
    {
        // Tells when the client refuses the second download. Made before any
        // thread of the link reports, and kept until the link is gone.
        kavtest::ReportCapture capture;
        struct CloseFirst {
            ServerFixture& f;
            ~CloseFirst() { f.close(); }
        } closeFirst{m_f};
        QVERIFY(m_f.link());
        const QByteArray database = patternBytes(64 * 1024, 2);
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QString first = m_f.app.path("first.db");
        const QString second = m_f.app.path("second.db");
        eval(QString("zorDesk.ZORDownload(%1, 'rec(\"down\")')").arg(literal(first)));
        // No event is let through here, so the first download's records wait
        // on their way to the page while the second one is started as soon
        // as the client has ended the first.
        bool started = false;
        for (int attempt = 0; attempt < 10000 && !started; ++attempt) {
            kavtest::ReportCapture::Clear();
            eval(QString("zorDesk.ZORDownload(%1, 'rec(\"down\")')").arg(literal(second)));
            started = capture.Count(2, "kav::kavVeltTcpClientZor::QueryDownloadConfiguration",
                                    "Download in precess...") == 0;
            if (!started)
                QThread::msleep(1);
        }
        QVERIFY(started);
        QCOMPARE(m_f.page->count("down"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(endedRecords(m_f.page->values("down")).size(), 2, 20000);
        const QList<QJsonObject> ends = endedRecords(m_f.page->values("down"));
        QCOMPARE(ends[0].value("GetClientFile").toString(), first);
        QCOMPARE(ends[1].value("GetClientFile").toString(), second);
        for (const QJsonObject& end : ends)
            QCOMPARE(end.value("GetError").toInt(), 0);
        QCOMPARE(m_f.page->values("down").last().toObject(), ends[1]);
        QCOMPARE(readFile(second), database);
    }

    // A download and an upload run side by side; the end of the one that
    // finishes first must not cut the other's records off the page.
    void downloadAndUploadAtOnceEachEndWithItsRecord_data()
    {
        QTest::addColumn<bool>("uploadFirst");
        QTest::newRow("upload, then download") << true;
        QTest::newRow("download, then upload") << false;
    }

    void downloadAndUploadAtOnceEachEndWithItsRecord()
    {
        QFETCH(bool, uploadFirst);
        QVERIFY(m_f.link());
        const QByteArray database = patternBytes(1 << 20, 3);
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QByteArray project = patternBytes(700 * 1024, 4);
        const QString upload = m_f.app.path("upload.db");
        QVERIFY(writeFile(upload, project));
        const QString local = m_f.app.path("download.db");
        const QString startUpload = QString("zorDesk.ZORUpload(%1, 'rec(\"xfer\")');").arg(literal(upload));
        const QString startDownload = QString("zorDesk.ZORDownload(%1, 'rec(\"xfer\")');").arg(literal(local));
        eval(uploadFirst ? startUpload + startDownload : startDownload + startUpload);

        QTRY_VERIFY_WITH_TIMEOUT(endedRecords(m_f.page->values("xfer"), "GetServerBytes").size() == 1 &&
                                     endedRecords(m_f.page->values("xfer"), "GetClientBytes").size() == 1,
                                 20000);
        const QJsonArray records = m_f.page->values("xfer");
        const QJsonObject downloadEnd = endedRecords(records, "GetServerBytes")[0];
        QCOMPARE(downloadEnd.value("GetError").toInt(), 0);
        // The server streams the download before it takes the upload's
        // requests: the copy is of the database as it was.
        QCOMPARE(downloadEnd.value("GetClientMd5File").toString(), md5Of(database));
        QCOMPARE(readFile(local), database);
        const QJsonObject uploadEnd = endedRecords(records, "GetClientBytes")[0];
        QCOMPARE(uploadEnd.value("GetError").toInt(), 0);
        QCOMPARE(readFile(m_f.databasePath()), project);
        // Each end is the last record of its direction.
        for (const char* key : {"GetServerBytes", "GetClientBytes"}) {
            QJsonObject last;
            for (const QJsonValue& value : records) {
                if (value.toObject().contains(key))
                    last = value.toObject();
            }
            QCOMPARE(last.value("IsEnd").toString(), QString("true"));
        }
    }

    void uploadOfAFileThatCannotBeReadEndsAtOnce()
    {
        QVERIFY(m_f.link());
        const QString missing = m_f.app.path("no-such.db");
        QCOMPARE(eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(missing))).toString(), QString(""));
        // Told while the slot ran: nothing went out, and why.
        const QList<QJsonObject> notSent = notices(*m_f.page, "not-sent");
        QCOMPARE(notSent.size(), 1);
        QCOMPARE(notSent[0].value("kind").toString(), QString("upload"));
        QCOMPARE(notSent[0].value("id").toInt(), notices(*m_f.page, "taken").value(0).value("id").toInt());
        const QJsonObject cause = notSent[0].value("cause").toObject();
        QCOMPARE(cause.value("code").toString(), QString("unreadable"));
        QVERIFY(cause.value("path").toString().contains("no-such.db"));
        // Nothing runs on: a later Disconnect reports no other end.
        eval("zorDesk.ZORDisconnect(); zorDesk.ZORManagerDebug('after')");
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->hasCall("debug", "after"), 10000);
        QCOMPARE(m_f.page->count("up"), 0);
        QVERIFY(notices(*m_f.page, "ended").isEmpty());
    }

    // The upload's digest is read on a worker. While it is held there the
    // window serves the page and the link, and nothing of the upload has
    // gone to the server; let go, the upload goes with that digest.
    void uploadDigestIsReadOffTheWindowsThread()
    {
        auto* sim = new CountingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        const QByteArray project = patternBytes(700 * 1024, 9);
        const QString upload = m_f.app.path("held.db");
        QVERIFY(writeFile(upload, project));
        DigestWatch watch;
        watch.holdAt(upload, 0);
        QCOMPARE(eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload))).toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(watch.isHeld(), 20000);
        const std::set<QThread*> readers = watch.threadsOf(upload);
        QCOMPARE(readers.size(), size_t(1));
        QVERIFY(*readers.begin() != QThread::currentThread());

        // Asked now, answered now: the server answers in turn, so anything
        // of the upload sent before would have been answered before it.
        eval("zorDesk.ZORSerial('rec(\"serial\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->values("serial"), QJsonArray{"ZOR-SIM-0001"}, 20000);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileDelete), 0);
        QCOMPARE(m_f.page->count("up"), 0);
        QVERIFY(notices(*m_f.page, "not-sent").isEmpty());

        watch.release();
        QTRY_COMPARE_WITH_TIMEOUT(endedRecords(m_f.page->values("up")).size(), 1, 20000);
        const QJsonObject end = endedRecords(m_f.page->values("up"))[0];
        QCOMPARE(end.value("GetError").toInt(), 0);
        QCOMPARE(end.value("GetClientMd5File").toString(), md5Of(project));
        QCOMPARE(readFile(m_f.databasePath()), project);
        QCOMPARE(watch.threadsOf(upload).count(QThread::currentThread()), size_t(0));
    }

    // A link that ends while an upload's digest is read ends the upload as
    // ever; the digest, once read, acts on nothing: not on the next link,
    // not on a later upload.
    void uploadWhoseLinkEndsDuringItsDigestSendsNothingLater_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("reason");
        QTest::newRow("page disconnects") << "zorDesk.ZORDisconnect()" << "disconnected";
        QTest::newRow("page connects again") << "connect" << "new-connection";
        QTest::newRow("server drops the link") << "" << "link-lost";
    }

    void uploadWhoseLinkEndsDuringItsDigestSendsNothingLater()
    {
        QFETCH(QString, cut);
        QFETCH(QString, reason);
        auto* sim = new CountingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        const QString upload = m_f.app.path("late.db");
        QVERIFY(writeFile(upload, patternBytes(700 * 1024, 10)));
        DigestWatch watch;
        watch.holdAt(upload, 0);
        eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload)));
        const int id = notices(*m_f.page, "taken").value(0).value("id").toInt();
        QVERIFY(id != 0);
        QTRY_VERIFY_WITH_TIMEOUT(watch.isHeld(), 20000);

        if (cut.isEmpty())
            QCOMPARE(sim->DropConnections(), 0);
        else if (cut == "connect")
            eval(connectAsDemo(sim->GetPort(), "secret", "rec('link')"));
        else
            eval(cut);
        QTRY_COMPARE_WITH_TIMEOUT(notices(*m_f.page, "ended").size(), 1, 20000);
        const QJsonObject end = notices(*m_f.page, "ended")[0];
        QCOMPARE(end.value("id").toInt(), id);
        QCOMPARE(end.value("kind").toString(), QString("upload"));
        QCOMPARE(end.value("cause").toObject().value("code").toString(), reason);
        // The late digest would find a live link.
        QVERIFY(connectTo(*m_f.page, *sim));

        watch.release();
        QTRY_COMPARE_WITH_TIMEOUT(watch.endsOf(upload), 1, 20000);
        // Whatever it posted before it let go has been delivered once this
        // answer is in, and whatever that sent has been answered.
        eval("zorDesk.ZORSerial('rec(\"serial\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileDelete), 0);
        QCOMPARE(m_f.page->count("up"), 0);
        QCOMPARE(notices(*m_f.page, "ended").size(), 1);
        QVERIFY(notices(*m_f.page, "not-sent").isEmpty());

        // The next upload is its own.
        eval(QString("zorDesk.ZORUpload(%1, 'rec(\"again\")')").arg(literal(upload)));
        QTRY_COMPARE_WITH_TIMEOUT(endedRecords(m_f.page->values("again")).size(), 1, 20000);
        QCOMPARE(endedRecords(m_f.page->values("again"))[0].value("GetError").toInt(), 0);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileDelete), 1);
        QCOMPARE(m_f.page->count("up"), 0);
    }

    // An upload whose file goes or changes while its digest is read sends
    // nothing, and says why.
    void uploadWhoseFileChangesDuringItsDigestIsNotSent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file removed") << "remove" << "no-file";
        QTest::newRow("file grows") << "grow" << "changed";
    }

    void uploadWhoseFileChangesDuringItsDigestIsNotSent()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        auto* sim = new CountingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        const QString upload = m_f.app.path("changing.db");
        QVERIFY(writeFile(upload, patternBytes(700 * 1024, 11)));
        DigestWatch watch;
        watch.holdAt(upload, 0);
        eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload)));
        QTRY_VERIFY_WITH_TIMEOUT(watch.isHeld(), 20000);
        QFile file(upload);
        if (change == "remove")
            QVERIFY(file.remove());
        else
            QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
        file.close();
        watch.release();

        QTRY_COMPARE_WITH_TIMEOUT(notices(*m_f.page, "not-sent").size(), 1, 20000);
        const QJsonObject notSent = notices(*m_f.page, "not-sent")[0];
        QCOMPARE(notSent.value("kind").toString(), QString("upload"));
        QCOMPARE(notSent.value("cause").toObject(), (QJsonObject{{"code", reason}, {"path", upload}}));
        eval("zorDesk.ZORSerial('rec(\"serial\")')");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileDelete), 0);
        QCOMPARE(m_f.page->count("up"), 0);
    }

    // An upload sends its file as it was when its digest was taken, and the
    // server checks that digest: one whose file grows meanwhile still ends
    // done, and its end says that the file has changed since it was sent
    // for, so that no one takes the server's database for the file as it
    // is now. The file grows while the server keeps a request of the upload
    // waiting.
    void uploadWhoseFileGrowsWhileItIsSentSaysSo_data()
    {
        QTest::addColumn<QString>("heldAt");   // "" for a file that does not change
        QTest::newRow("grows after its first piece") << "second piece";
        QTest::newRow("grows after its last piece") << "database change";
        QTest::newRow("does not change") << "";
    }

    void uploadWhoseFileGrowsWhileItIsSentSaysSo()
    {
        using Zor = kav::kavVeltTcpClientZor;
        QFETCH(QString, heldAt);
        auto* sim = new kavtest::HoldingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        const QString upload = m_f.app.path("growing.db");
        const QByteArray bytes = patternBytes(700 * 1024, 13);
        QVERIFY(writeFile(upload, bytes));
        if (heldAt == "database change")
            sim->Hold([](uint32_t command) { return command == Zor::CmdDbChange; });
        else if (!heldAt.isEmpty())
            sim->Hold([pieces = 0](uint32_t command) mutable {
                return command == Zor::CmdFileAppendData && ++pieces >= 2;
            });
        eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload)));
        if (!heldAt.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(sim->HeldCount(), size_t(1), 20000);
            QFile file(upload);
            QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
            file.close();
            sim->Hold(nullptr);
            sim->Flush();
        }

        QTRY_COMPARE_WITH_TIMEOUT(endedRecords(m_f.page->values("up")).size(), 1, 20000);
        const QJsonObject end = endedRecords(m_f.page->values("up"))[0];
        QCOMPARE(end.value("GetError").toInt(), 0);
        QCOMPARE(end.value("GetClientMd5File").toString(), md5Of(bytes));
        QCOMPARE(readFile(m_f.databasePath()), bytes);
        if (heldAt.isEmpty())
            QVERIFY2(!end.contains("fileChanged"), qPrintable(m_f.page->callsText()));
        else
            QCOMPARE(end.value("fileChanged").toObject(),
                     (QJsonObject{{"code", "changed"}, {"path", upload}, {"since", "upload"}}));
    }

    void droppedLinkEndsTheTransferWithAReport_data()
    {
        QTest::addColumn<QString>("cut");   // how the link goes: by the server, or a page call
        QTest::newRow("server drops the link") << "";
        QTest::newRow("page disconnects") << "zorDesk.ZORDisconnect()";
        QTest::newRow("page aborts the loading") << "zorDesk.abortLoading()";
    }

    void droppedLinkEndsTheTransferWithAReport()
    {
        QFETCH(QString, cut);
        QVERIFY(m_f.link());
        QVERIFY(writeFile(m_f.databasePath(), QByteArray(1 << 20, 'x')));
        // The length and one piece, then nothing: the download waits.
        m_f.sim->SetSilentAfter(2);
        eval(QString("zorDesk.ZORDownload(%1, 'rec(\"down\")')").arg(literal(m_f.app.path("cut.db"))));
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->count("down") >= 1, 20000);
        if (cut.isEmpty())
            QCOMPARE(m_f.sim->DropConnections(), 0);
        else
            eval(cut);
        QTRY_COMPARE_WITH_TIMEOUT(notices(*m_f.page, "ended").size(), 1, 20000);
        const QJsonObject end = notices(*m_f.page, "ended")[0];
        QCOMPARE(end.value("kind").toString(), QString("download"));
        QCOMPARE(end.value("id").toInt(), m_f.page->argsOf("down").last()[1].toInt());
        QVERIFY(!end.value("cause").toObject().value("code").toString().isEmpty());
        const int records = m_f.page->count("down");
        // A record the client sent before the end, arriving after it, is
        // not shown: the transfer stays ended.
        m_f.page->bridge()->ZORInProgress("{\"IsEnd\": \"false\", \"GetPercentage\": \"50\"}");
        // One end, not one per state report.
        eval("zorDesk.ZORManagerDebug('after')");
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->hasCall("debug", "after"), 10000);
        QCOMPARE(notices(*m_f.page, "ended").size(), 1);
        QCOMPARE(m_f.page->count("down"), records);
        eval("zorDesk.ZORDisconnect()");
    }

    // While a transfer runs, the client takes the answers of the database
    // MD5 (and, beside an upload, of file deletions) for its own. Whatever
    // the page, both get their answers: the later request says what it waits
    // for and goes once the earlier one has ended.
    void requestBesideATransferWaitsForItsEnd_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("held");   // what the second one's held notice names as running
        QTest::newRow("download, then database MD5") << "down" << "md5" << "download";
        QTest::newRow("upload, then database MD5") << "up" << "md5" << "upload";
        QTest::newRow("upload, then file deletion") << "up" << "gone" << "upload";
        QTest::newRow("database MD5, then download") << "md5" << "down" << "md5";
        QTest::newRow("database MD5, then upload") << "md5" << "up" << "md5";
        QTest::newRow("file deletion, then upload") << "gone" << "up" << "file-delete";
    }

    void requestBesideATransferWaitsForItsEnd()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, held);
        QVERIFY(m_f.link());
        const QByteArray database = patternBytes(1 << 20, 5);
        QVERIFY(writeFile(m_f.databasePath(), database));
        const QByteArray project = patternBytes(700 * 1024, 6);
        const QString upload = m_f.app.path("upload.db");
        QVERIFY(writeFile(upload, project));
        QVERIFY(writeFile(m_f.serverPath("gone.txt"), "old"));
        const QString local = m_f.app.path("download.db");
        const QMap<QString, QString> calls{
            {"down", QString("zorDesk.ZORDownload(%1, 'rec(\"down\")')").arg(literal(local))},
            {"up", QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload))},
            {"md5", "zorDesk.ZORDatabaseMD5('rec(\"md5\")')"},
            {"gone", "zorDesk.ZORDeleteFile('gone.txt', 'rec(\"gone\")')"},
        };
        // In one go: nothing can end between them.
        const QJsonArray results =
            eval(QString("[%1, %2]").arg(calls[first], calls[second])).toJsonArray();
        QCOMPARE(results, (QJsonArray{"", ""}));
        const QList<QJsonObject> holds = notices(*m_f.page, "held");
        QCOMPARE(holds.size(), 1);
        QCOMPARE(holds[0].value("id").toInt(), notices(*m_f.page, "taken").value(1).value("id").toInt());
        QCOMPARE(holds[0].value("cause").toObject().value("code").toString(), QString("waiting"));
        QCOMPARE(holds[0].value("cause").toObject().value("running").toString(), held);

        auto ended = [this](const QString& kind) {
            const QJsonArray values = m_f.page->values(kind);
            if (kind == "md5" || kind == "gone")
                return !values.isEmpty();
            return !values.isEmpty() && values.last().toObject().value("IsEnd").toString() == "true";
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(first) && ended(second), 30000);
        const bool uploadedFirst = first == "up";
        for (const QString& kind : {first, second}) {
            const QJsonArray values = m_f.page->values(kind);
            if (kind == "md5") {
                QCOMPARE(values, QJsonArray{md5Of(uploadedFirst ? project : database)});
            } else if (kind == "gone") {
                QCOMPARE(values, QJsonArray{"File deleted"});
                QVERIFY(!QFileInfo::exists(m_f.serverPath("gone.txt")));
            } else {
                QCOMPARE(values.last().toObject().value("GetError").toInt(), 0);
                QCOMPARE(endedRecords(values).size(), 1);
            }
        }
        if (first == "down" || second == "down")
            QCOMPARE(readFile(local), database);
        if (first == "up" || second == "up")
            QCOMPARE(readFile(m_f.databasePath()), project);
        // The later one went once the earlier one had ended.
        const QJsonArray all = m_f.page->calls();
        int lastOfFirst = -1;
        int firstOfSecond = -1;
        for (int i = 0; i < all.size(); ++i) {
            const QString kind = all[i].toArray()[0].toString();
            if (kind == first)
                lastOfFirst = i;
            if (kind == second && firstOfSecond < 0)
                firstOfSecond = i;
        }
        QVERIFY2(lastOfFirst < firstOfSecond, qPrintable(m_f.page->callsText()));
    }

    // Requests held behind an upload that the link takes with it each end
    // with the reason, and none of them is sent later.
    void heldRequestsEndWhenTheLinkGoes_data()
    {
        QTest::addColumn<QString>("cut");   // a page call, or the server drops the link
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("install");   // the held copy is an installation's
        QTest::newRow("page disconnects, a copy held") << "zorDesk.ZORDisconnect()" << "disconnected" << false;
        QTest::newRow("server drops the link, an installation held") << "" << "link-lost" << true;
    }

    void heldRequestsEndWhenTheLinkGoes()
    {
        QFETCH(QString, cut);
        QFETCH(QString, reason);
        QFETCH(bool, install);
        QVERIFY(m_f.link());
        const QString upload = m_f.app.path("upload.db");
        QVERIFY(writeFile(upload, patternBytes(700 * 1024, 7)));
        const QString copied = m_f.app.path("copied.bin");
        QVERIFY(writeFile(copied, patternBytes(1000, 8)));
        QVERIFY(writeFile(m_f.serverPath("kept.txt"), "kept"));
        // The upload waits for its first answer for good.
        m_f.sim->SetSilent(true);
        eval(QString("zorDesk.ZORUpload(%1, 'rec(\"up\")')").arg(literal(upload)));
        const QJsonArray held =
            eval("[zorDesk.ZORDatabaseMD5('rec(\"md5\")'), zorDesk.ZORDeleteFile('kept.txt', 'rec(\"gone\")')]")
                .toJsonArray();
        QCOMPARE(held, (QJsonArray{"", ""}));
        if (install) {
            QCOMPARE(eval(QString("zorDesk.ZORInstallPlugin(%1, '/srv/plugins', 'rec(\"copy\")', 'rec(\"done\")')")
                              .arg(literal(copied)))
                         .toString(),
                     QString());
        } else {
            QCOMPARE(eval(QString("zorDesk.ZORCopyFile(%1, 'copied.bin', 'rec(\"copy\")')").arg(literal(copied)))
                         .toString(),
                     QString());
        }
        QCOMPARE(notices(*m_f.page, "held").size(), 3);
        for (const QJsonObject& notice : notices(*m_f.page, "held"))
            QCOMPARE(notice.value("cause").toObject().value("running").toString(), QString("upload"));

        if (cut.isEmpty())
            QCOMPARE(m_f.sim->DropConnections(), 0);
        else
            eval(cut);
        // The held ones were never sent; the upload ended.
        QTRY_COMPARE_WITH_TIMEOUT(notices(*m_f.page, "not-sent").size(), 3, 20000);
        QStringList kinds;
        for (const QJsonObject& notice : notices(*m_f.page, "not-sent")) {
            kinds << notice.value("kind").toString();
            QCOMPARE(notice.value("cause").toObject().value("code").toString(), reason);
        }
        QCOMPARE(kinds, (QStringList{"md5", "file-delete", install ? "install" : "copy"}));
        QTRY_COMPARE_WITH_TIMEOUT(notices(*m_f.page, "ended").size(), 1, 20000);
        QCOMPARE(notices(*m_f.page, "ended")[0].value("kind").toString(), QString("upload"));
        for (const char* kind : {"md5", "gone", "copy", "done"})
            QCOMPARE(m_f.page->count(kind), 0);

        // Linked again, nothing of them goes, and nothing holds up new
        // requests.
        m_f.sim->SetSilent(false);
        QVERIFY(connectTo(*m_f.page, *m_f.sim));
        QCOMPARE(eval(QString("zorDesk.ZORUpload(%1, 'rec(\"again\")')").arg(literal(upload))).toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(endedRecords(m_f.page->values("again")).size(), 1, 20000);
        QCOMPARE(m_f.page->count("md5") + m_f.page->count("gone") + m_f.page->count("done"), 0);
        QVERIFY(QFileInfo::exists(m_f.serverPath("kept.txt")));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("copied.bin")));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plugin.tar.gz")));
    }
};

QTEST_MAIN(JsServerLinkTest)
#include "js_serverlink_test.moc"
