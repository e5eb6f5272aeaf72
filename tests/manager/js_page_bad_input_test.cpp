// Input that would do harm, or be read as something else, is refused on the
// program's own page before anything goes out: an install folder that the
// server's shell would not read as one folder name, a port that is no port,
// an address that names no host the manager can link to, a sender's name that would split a message between managers, and SQL that
// is empty or holds more than one statement. Each refusal says why in the
// box of its own tool.
#include <QTcpServer>
#include <QtTest>

#include <functional>

#include "bridge_server.h"
#include "hang_guard.h"
#include "path_nodes.h"
#include "scripted_dialogs.h"
#include "zor_sim.h"

using namespace bridgetest;

namespace {

// Records in window.connectsReached each call of the manager's Connect.
const char* const kWatchConnect = R"js(
(function () {
  window.connectsReached = 0;
  var real = window.zorDesk, spy = {};
  for (var key in real) {
    (function (name) {
      if (spy[name] || typeof real[name] !== "function") return;
      spy[name] = function () {
        if (name === "ZORConnect") connectsReached++;
        return real[name].apply(real, arguments);
      };
    })(key.split("(")[0]);
  }
  window.zorDesk = spy;
  return "watched";
})())js";

const char* const kPluginArchive = "plugin.tar.gz";

} // namespace

class JsPageBadInputTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f{AppFolder::Program};

    // Fills in the plugin form and presses Install.
    void install(const PageUser& user, const QString& folder)
    {
        user.type("plugin-archive", m_f.app.path(kPluginArchive));
        user.type("plugin-path", folder);
        user.click("plugin-install");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_f.app.isValid());
        QVERIFY(writeFile(m_f.app.path(kPluginArchive), QByteArray(3000, 'p')));
    }

    void cleanup() { m_f.close(); }

    void unsafeInstallFoldersAreNotSent_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("typed");   // typed into the field; else a script of the page calls Install
        const QString none = "1. Not sent: no install folder given";
        auto holds = [](const QString& what) {
            return "1. Not sent: the install folder holds " + what +
                   ", which the server's shell would not read as part of a folder name";
        };
        QTest::newRow("empty") << "" << none << true;
        QTest::newRow("blanks") << " \t " << none << true;
        QTest::newRow("semicolon") << "/opt/zor/logic; touch /tmp/INJECTED #" << holds("\";\"") << true;
        QTest::newRow("and") << "/opt/zor/logic&&reboot" << holds("\"&\"") << true;
        QTest::newRow("pipe") << "/opt/zor/logic|sh" << holds("\"|\"") << true;
        QTest::newRow("backtick") << "/opt/`id`" << holds("a backtick") << true;
        QTest::newRow("command substitution") << "/opt/$(id)" << holds("\"$\"") << true;
        // A field of one line drops line breaks: only a script hands one on.
        QTest::newRow("line break") << "/opt/zor/logic\nreboot" << holds("a line break") << false;
        QTest::newRow("tab") << "/opt/zor\tlogic" << holds("a tab") << true;
        QTest::newRow("control character") << QString("/opt/zor") + QChar(0x1b) + "logic"
                                           << holds("the control character U+001B") << false;
        QTest::newRow("double quotes") << "/opt/\"zor\"" << holds("a double quote") << true;
        QTest::newRow("single quotes") << "/opt/'zor'" << holds("a single quote") << true;
        QTest::newRow("space") << "/opt/my plugins" << holds("a space") << true;
        QTest::newRow("leading space") << " /opt/zor/logic" << holds("a space") << true;
        QTest::newRow("redirection") << "/opt/zor>/etc/passwd" << holds("\">\"") << true;
        QTest::newRow("glob") << "/opt/*" << holds("\"*\"") << true;
        // tar would take the folder for options of its own.
        const QString option =
            "1. Not sent: the install folder begins with \"-\", which tar would read as an option, not as a folder";
        QTest::newRow("leading dash") << "-rf" << option << true;
        QTest::newRow("leading dash before a path") << "-/opt/zor/logic" << option << true;
        QTest::newRow("long option") << "--to-command=sh" << option << true;
        // Its owner would change with all it holds: the whole server.
        const QString root = "1. Not sent: the install folder is the server's root folder, whose owner would change "
                             "for every file on the server";
        QTest::newRow("root") << "/" << root << true;
        QTest::newRow("root, written otherwise") << "//opt/.." << root << true;
        // The owner of a system folder, or of the server's own folder and
        // those above it, would change.
        auto below = [](const QString& folder) {
            return "1. Not sent: the install folder is " + folder + ", directly below the server's root folder, "
                   "where the system's own folders lie: its owner would change with everything in it";
        };
        const QString up = "1. Not sent: the install folder has the part \"..\", which leads to the folder above "
                           "it: the owner of a system folder or of the server's own folder could change; name the "
                           "folder without \".\" or \"..\" parts";
        const QString here = "1. Not sent: the install folder has the part \".\", which stands for the folder "
                             "before it or for the server's working folder; name the folder without \".\" or "
                             "\"..\" parts";
        QTest::newRow("/etc") << "/etc" << below("/etc") << true;
        QTest::newRow("/usr") << "/usr" << below("/usr") << true;
        QTest::newRow("/opt") << "/opt" << below("/opt") << true;
        QTest::newRow("/home/") << "/home/" << below("/home/") << true;
        QTest::newRow("//usr") << "//usr" << below("//usr") << true;
        QTest::newRow(".") << "." << here << true;
        QTest::newRow("/opt/zor/./logic") << "/opt/zor/./logic" << here << true;
        QTest::newRow("../../..") << "../../.." << up << true;
        QTest::newRow("/srv/../etc") << "/srv/../etc" << up << true;
        QTest::newRow("/opt/zor/../..") << "/opt/zor/../.." << root << true;
    }

    // Nothing of the installation reaches the server, not even the copy of
    // the archive, and the list ends red with the reason.
    void unsafeInstallFoldersAreNotSent()
    {
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        QFETCH(bool, typed);
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        if (typed)
            install(user, folder);
        else
            user.eval(QString("zorDesk.ZORInstallPlugin(%1, %2, 'zorServer.onPluginStatus', 'zorServer.onPluginDone')")
                          .arg(literal(m_f.app.path(kPluginArchive)), literal(folder)));
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#plugin-steps"), shown, 20000);
        QCOMPARE(user.eval("document.querySelector('#plugin-steps li').className").toString(), QString("failed"));
        // The serial's answer comes after that of anything sent before it.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QCOMPARE(user.text("#plugin-steps"), shown);
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
        QVERIFY(!QFileInfo::exists(m_f.serverPath(kPluginArchive)));
        user.click("disconnect");
    }

    // The unpack line names the folder as it was typed, and so does the
    // change of owner after it; only the default folder keeps the owner
    // line that servers have always been sent, where "logic/" is that
    // folder.
    void plainInstallFoldersSendTheirLineAsItWas_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("owned");   // the folder the chown line names
        QTest::newRow("the default") << "/opt/zor/logic" << "logic/";
        QTest::newRow("another absolute folder") << "/srv/apps/plugins" << "/srv/apps/plugins";
        QTest::newRow("a folder two below the root") << "/srv/plugins" << "/srv/plugins";
        QTest::newRow("relative") << "logic" << "logic";
        QTest::newRow("trailing separator") << "/opt/zor/logic/" << "/opt/zor/logic/";
        QTest::newRow("punctuation") << "/srv/zor-plugins/v1.2_x+y,z:w@h%2=3" << "/srv/zor-plugins/v1.2_x+y,z:w@h%2=3";
        QTest::newRow("dash beginning a name inside the path") << "/opt/-logic" << "/opt/-logic";
        QTest::newRow("letters beyond ASCII") << QString::fromUtf8("/opt/zör/logik") << QString::fromUtf8("/opt/zör/logik");
    }

    void plainInstallFoldersSendTheirLineAsItWas()
    {
        QFETCH(QString, folder);
        QFETCH(QString, owned);
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        install(user, folder);
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#plugin-steps").contains("install complete"),
                                  qPrintable(user.text("#plugin-steps")), 20000);
        const std::vector<std::string> lines = m_f.sim->GetEngine().GetCommandLines();
        QVERIFY(lines.size() >= 2);
        QCOMPARE(QString::fromStdString(lines[0]), "tar -C " + folder + " -xvf plugin.tar.gz");
        QCOMPARE(QString::fromStdString(lines[1]), "chown zorweb:zorweb " + owned + " -R");
        user.click("disconnect");
    }

    void portsThatAreNoPortAreRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("linked");   // a link was up when Connect was pressed
        QTest::addColumn<QString>("shown");
        const QString range = " is not a port (1 to 65535)";
        QTest::newRow("letters") << "abc" << false << "Not connected: abc" + range;
        QTest::newRow("too large") << "99999" << false << "Not connected: 99999" + range;
        QTest::newRow("one past the last") << "65536" << false << "Not connected: 65536" + range;
        QTest::newRow("empty") << "" << false << "Not connected: no port given (1 to 65535)";
        QTest::newRow("blanks") << "  " << false << "Not connected: no port given (1 to 65535)";
        QTest::newRow("zero") << "0" << false << "Not connected: 0" + range;
        QTest::newRow("negative") << "-1" << false << "Not connected: -1" + range;
        QTest::newRow("leading blank") << " 80" << false << "Not connected:  80" + range;
        QTest::newRow("trailing letters") << "80x" << false << "Not connected: 80x" + range;
        QTest::newRow("fraction") << "80.5" << false << "Not connected: 80.5" + range;
        // Connect drops the link it had: what the line says is so.
        QTest::newRow("while linked") << "abc" << true << "Not connected: abc" + range;
    }

    // Nothing is attempted: Connect never reaches the manager.
    void portsThatAreNoPortAreRefused()
    {
        QFETCH(QString, port);
        QFETCH(bool, linked);
        QFETCH(QString, shown);
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        if (linked)
            QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.eval(kWatchConnect).toString(), QString("watched"));
        user.type("port", port);
        user.click("connect");
        QCOMPARE(user.text("#state"), shown);
        QCOMPARE(user.look("state"), QString("failed"));
        QCOMPARE(user.eval("connectsReached").toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(user.eval("zorDesk.ZORIsConnected()").toString(), QString("false"), 20000);
        // Nothing that comes later from the link it had changes what it says.
        QTest::qWait(200);
        QCOMPARE(user.text("#state"), shown);
        // The next Connect with a port goes as ever.
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.eval("connectsReached").toInt(), 1);
        user.click("disconnect");
    }

    void addressesThatNameNoHostAreRefused_data()
    {
        QTest::addColumn<QString>("address");   // "@" stands for the port of a listening socket
        QTest::addColumn<bool>("linked");       // a link was up when Connect was pressed
        QTest::addColumn<QString>("shown");
        const QString port = " holds a port; give the port in the Port field";
        const QString ipv6 = " is an IPv6 address; the manager links over IPv4 only";
        QTest::newRow("empty") << "" << false << "Not connected: no address given";
        QTest::newRow("blanks") << " \t " << false << "Not connected: no address given";
        // The kit reads what follows a colon as the port, whatever the Port
        // field says.
        QTest::newRow("address and port") << "127.0.0.1:@" << false << "Not connected: the address 127.0.0.1:@" + port;
        QTest::newRow("name and port") << "localhost:@" << false << "Not connected: the address localhost:@" + port;
        QTest::newRow("IPv6 and port") << "[::1]:@" << false << "Not connected: the address [::1]:@" + port;
        QTest::newRow("IPv6 loopback") << "::1" << false << "Not connected: ::1" + ipv6;
        QTest::newRow("IPv6 in brackets") << "[::1]" << false << "Not connected: [::1]" + ipv6;
        // Cut at its first colon this reads as the IPv4 address 0.0.7.209.
        QTest::newRow("IPv6 beginning with digits") << "2001:db8::1" << false << "Not connected: 2001:db8::1" + ipv6;
        QTest::newRow("a web address") << "http://127.0.0.1" << false
                                       << "Not connected: http://127.0.0.1 holds a colon, which no host name or IPv4 "
                                          "address has";
        // Connect drops the link it had: what the line says is so.
        QTest::newRow("while linked") << "127.0.0.1:@" << true << "Not connected: the address 127.0.0.1:@" + port;
    }

    // Nothing is attempted: Connect never reaches the manager, and no
    // connection reaches the port the address holds.
    void addressesThatNameNoHostAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, linked);
        QFETCH(QString, shown);
        QVERIFY(m_f.startServer());
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress("127.0.0.1"), 0));
        const QString listening = QString::number(listener.serverPort());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        if (linked)
            QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.eval(kWatchConnect).toString(), QString("watched"));
        user.type("address", QString(address).replace("@", listening));
        user.type("port", listening);
        user.click("connect");
        QCOMPARE(user.text("#state"), QString(shown).replace("@", listening));
        QCOMPARE(user.look("state"), QString("failed"));
        QCOMPARE(user.eval("connectsReached").toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(user.eval("zorDesk.ZORIsConnected()").toString(), QString("false"), 20000);
        QTest::qWait(300);
        QVERIFY(!listener.hasPendingConnections());
        QCOMPARE(user.text("#state"), QString(shown).replace("@", listening));
        // The next Connect with an address goes as ever.
        user.type("address", "127.0.0.1");
        QVERIFY(user.login(*m_f.sim));
        QCOMPARE(user.eval("connectsReached").toInt(), 1);
        user.click("disconnect");
    }

    // An address that names a host links, also with blanks around it, which
    // name nothing.
    void addressesThatNameAHostLink_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4 address") << "127.0.0.1";
        QTest::newRow("blanks around it") << " 127.0.0.1\t ";
        QTest::newRow("host name") << "localhost";
    }

    void addressesThatNameAHostLink()
    {
        QFETCH(QString, address);
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        user.type("address", address);
        QVERIFY2(user.login(*m_f.sim), qPrintable(user.text("#state")));
        user.click("disconnect");
    }

    void namesThatWouldSplitAMessageAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("inside") << "Bob|Admin";
        QTest::newRow("alone") << "|";
        QTest::newRow("at the end") << "Bob|";
    }

    // The text of a message is "name|text": a name with a "|" would arrive
    // as another name with a text it never wrote.
    void namesThatWouldSplitAMessageAreRefused()
    {
        QFETCH(QString, name);
        QVERIFY(m_f.startServer());
        PageUser bob(m_f.app.folder());
        PageUser ann(m_f.app.folder());
        QVERIFY(bob.waitForPage());
        QVERIFY(ann.waitForPage());
        QVERIFY(bob.login(*m_f.sim));
        QVERIFY(ann.login(*m_f.sim));
        bob.type("message-from", name);
        bob.type("message-text", "pipe in the name");
        bob.click("message-send");
        QCOMPARE(bob.text("#message-state"),
                 "Not sent: the name " + name + " holds \"|\", which would split the name from the text");
        QCOMPARE(bob.look("message-state"), QString("out failed"));
        // Kept to send again under another name.
        QCOMPARE(bob.eval("document.getElementById('message-text').value").toString(), QString("pipe in the name"));
        bob.type("message-from", "Bob");
        bob.click("message-send");
        QCOMPARE(bob.text("#message-state"), QString("Sent"));
        // Messages arrive in the order they were sent: the refused one
        // would have come first.
        QTRY_COMPARE_WITH_TIMEOUT(ann.text("#messages-list"), QString("Bob: pipe in the name"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.text("#messages-list"), QString("Bob: pipe in the name"), 20000);
        bob.click("disconnect");
        ann.click("disconnect");
    }

    void statementsRunOneAtATime_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("look");
        const QString none = "Not run: no statement given";
        const QString one = "Only one statement at a time; nothing was run";
        QTest::newRow("empty") << "" << none << "state failed";
        QTest::newRow("blanks") << " \n\t " << none << "state failed";
        QTest::newRow("a note only") << "-- nothing here\n" << none << "state failed";
        QTest::newRow("a semicolon only") << " ; " << none << "state failed";
        QTest::newRow("select, then drop") << "select 1; drop table t1" << one << "state failed";
        QTest::newRow("drop, then select") << "drop table t1; select 1" << one << "state failed";
        QTest::newRow("two inserts") << "insert into t1 values (2); insert into t1 values (3)" << one << "state failed";
        QTest::newRow("second one broken") << "drop table t1; selec" << one << "state failed";
        QTest::newRow("first one broken") << "selec 1; drop table t1" << "Failed: near \"selec\": syntax error"
                                          << "state failed";
        QTest::newRow("semicolon in a text") << "select 'a;b' as x from t1" << "1 row" << "state done";
        QTest::newRow("semicolon in a name") << "select n as \"x;y\" from t1" << "1 row" << "state done";
        QTest::newRow("trailing semicolon") << "select n from t1;" << "1 row" << "state done";
        QTest::newRow("trailing semicolon and blanks") << "select n from t1; \n" << "1 row" << "state done";
        QTest::newRow("trailing note") << "select n from t1; -- the only row" << "1 row" << "state done";
        QTest::newRow("trailing semicolons") << "select n from t1;;" << "1 row" << "state done";
        QTest::newRow("a parameter left open") << "select ? as x" << "Failed: Parameter count mismatch"
                                               << "state failed";
    }

    // Run as the page runs it; the table t1 with its one row stays as it was
    // whatever was refused.
    void statementsRunOneAtATime()
    {
        QFETCH(QString, sql);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        BridgeFixture f(AppFolder::Program);
        QVERIFY(f.openPage());
        QVERIFY(f.workInRoot());
        BridgePage& page = *f.page;
        auto run = [&page](const QString& text) {
            page.eval(typeScript("query-text", text));
            page.click("query-run");
        };
        run("create table t1 (n integer)");
        run("insert into t1 values (1)");
        QCOMPARE(page.text("#query-state"), QString("Statement ran: 1 row changed"));
        run(sql);
        QCOMPARE(page.text("#query-state"), shown);
        QCOMPARE(page.eval("document.getElementById('query-state').className").toString(), look);
        run("select count(*) as rows_in_t1 from t1");
        QCOMPARE(page.text("#query-state"), QString("1 row"));
        QCOMPARE(page.text("#query-rows tbody"), QString("1"));
    }

    void localPathsThatAreNoPlainFileAreRefusedInTheirBox_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("kind");
        for (const char* tool : {"copy", "plugin", "upload", "download", "project open", "project save as",
                                 "ETS archive", "web download", "local database"}) {
            for (const QString& kind : PathNodes::kinds())
                QTest::addRow("%s, %s", tool, qPrintable(kind)) << QString(tool) << kind;
        }
    }

    // The tool that was given a FIFO, a folder, a socket or a device says so
    // in its box at once, as a failure, and nothing is done with the path.
    // A box that is told no reason says what it knows.
    void localPathsThatAreNoPlainFileAreRefusedInTheirBox()
    {
        QFETCH(QString, tool);
        QFETCH(QString, kind);
        struct Tool {
            QString node;    // the path's name
            QString box;
            QString shown;   // %1: the manager's refusal; @: the path
            std::function<void(const PageUser&, const QString& node)> use;
        };
        auto pressed = [](const char* field, const char* button) {
            return [field, button](const PageUser& user, const QString& node) {
                user.type(field, node);
                user.click(button);
            };
        };
        const QMap<QString, Tool> tools{
            {"copy", {"node", "#copy-state", "Copy not started: %1", pressed("copy-local", "copy")}},
            {"plugin", {"node", "#plugin-steps", "1. Not sent: %1", pressed("plugin-archive", "plugin-install")}},
            {"upload", {"node", "#upload-transfer-state", "Upload not started: %1", pressed("upload-path", "upload")}},
            {"download",
             {"node", "#download-transfer-state", "Download not started: %1", pressed("download-path", "download")}},
            {"project open",
             {"node", "#project-state", "Not opened: %1",
              [](const PageUser& user, const QString&) { user.click("project-open"); }}},
            {"project save as",
             {"node.zor", "#project-state", "Not saved: %1",
              [](const PageUser& user, const QString&) {
                  user.type("project-json", "{}");
                  user.click("project-save-as");
              }}},
            {"ETS archive",
             {"node", "#ets-state", "No ETS archive: @",
              [](const PageUser& user, const QString&) { user.click("ets-open"); }}},
            {"web download",
             {"node", "#download-state", "Download failed: %1",
              [this](const PageUser& user, const QString& node) {
                  user.type("download-url", "http://127.0.0.1:" + QString::number(closedPort()) + "/x");
                  user.type("download-dest", node.mid(m_f.app.folder().size()));
                  user.click("web-download");
              }}},
            // The local database of the working folder, opened with the
            // first statement.
            {"local database",
             {"ZORDB.sqlite", "#query-state", "The local database cannot be opened",
              [](const PageUser& user, const QString& node) {
                  QDir::setCurrent(QFileInfo(node).path());
                  user.type("query-text", "select 1");
                  user.click("query-run");
              }}},
        };
        const Tool used = tools.value(tool);
        // The application folder serves every case: each makes its path anew.
        QVERIFY(QDir(m_f.app.folder() + "/data/nodes").removeRecursively());
        const QString node = m_f.app.folder() + "/data/nodes/" + used.node;
        PathNodes nodes;
        QString why;
        if (!nodes.make(kind, node, &why))
            QSKIP(qPrintable(why));
        const mode_t type = PathNodes::typeAt(node);
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        ScriptedDialogs dialogs;
        dialogs.answers << node;
        const QString workingFolder = QDir::currentPath();
        bool stuck;
        {
            HangGuard guard(tool + " on " + kind, kind == "fifo" ? QStringList{node} : QStringList{});
            used.use(user, node);
            stuck = guard.stuck();
        }
        QDir::setCurrent(workingFolder);
        QVERIFY2(!stuck, qPrintable("the " + tool + " stood still on " + PathNodes::words(kind)));
        const QString shown = QString(used.shown)
                                  .replace("%1", node + " is not a plain file (" + PathNodes::words(kind) + ")")
                                  .replace("@", node);
        QTRY_COMPARE_WITH_TIMEOUT(user.text(used.box), shown, 20000);
        QVERIFY(user.eval(QString("(function (box) { var li = box.querySelector('li');"
                                  " return box.className + ' ' + (li ? li.className : ''); })"
                                  "(document.querySelector(%1))")
                              .arg(literal(used.box)))
                    .toString()
                    .contains("failed"));
        QCOMPARE(PathNodes::typeAt(node), type);
        // Nothing of it reached the server: the serial's answer comes after
        // that of anything sent before it.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QCOMPARE(user.text(used.box), shown);
        QVERIFY(QDir(QString::fromStdString(m_f.sim->GetRoot())).entryList(QDir::Files).filter("node").isEmpty());
        user.click("disconnect");
    }

    // A copy's file that becomes a FIFO while the copy waits for another
    // copy to end is refused when its turn comes, and the copy ends unsent,
    // saying why.
    void aFileThatBecomesAFifoWhileItsCopyWaitsIsRefused()
    {
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        const QString first = m_f.app.path("first.bin");
        const QString second = m_f.app.path("second.bin");
        QVERIFY(writeFile(first, QByteArray(300000, 'f')));
        QVERIFY(writeFile(second, QByteArray(1000, 's')));
        // No answer to the first copy is taken before the second one waits
        // and its file is swapped: the window's thread does all three.
        user.type("copy-local", first);
        user.click("copy");
        user.type("copy-local", second);
        user.type("copy-server", "copied.bin");
        user.click("copy");
        QCOMPARE(user.text("#copy-state"), QString("Copy of copied.bin: waiting for the copy of first.bin to end..."));
        QVERIFY(QFile::remove(second));
        PathNodes nodes;
        QString why;
        QVERIFY2(nodes.make("fifo", second, &why), qPrintable(why));
        bool stuck;
        {
            HangGuard guard("the held copy of a FIFO", {second}, 20000, 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#copy-state").startsWith("Copy not sent: " + second +
                                                                          " is not a plain file (a FIFO)"),
                                      qPrintable(user.text("#copy-state")), 10000);
            stuck = guard.stuck();
        }
        QVERIFY(!stuck);
        QCOMPARE(user.look("copy-state"), QString("out failed"));
        QCOMPARE(PathNodes::typeAt(second), mode_t(S_IFIFO));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("copied.bin")));
        user.click("disconnect");
    }
};

QTEST_MAIN(JsPageBadInputTest)
#include "js_page_bad_input_test.moc"
