// The manager's own page: its project, local database and ETS archive tools,
// used the way a user clicks them, and its layout in a window of 800 x 600.
#include <QAbstractButton>
#include <QMessageBox>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include "bridge_page.h"
#include "modal_answerer.h"
#include "scripted_dialogs.h"
#include "zip_archive.h"

using bridgetest::AppFolder;
using bridgetest::BridgeFixture;
using bridgetest::BridgePage;
using bridgetest::ScriptedDialogs;
using bridgetest::literal;
using bridgetest::readFile;

namespace {

// Every panel and control whose right (or left) edge passes the view, and
// the page itself when it is wider than the view; empty when all fits.
const char* const kCutOffAtTheSide = R"(
(function () {
  var width = document.documentElement.clientWidth, out = [];
  if (document.documentElement.scrollWidth > width)
    out.push("page " + document.documentElement.scrollWidth + " > " + width);
  var all = document.querySelectorAll("section, input, select, button, textarea, progress");
  for (var i = 0; i < all.length; i++) {
    var r = all[i].getBoundingClientRect();
    if (r.width && (r.left < 0 || r.right > width))
      out.push((all[i].id || all[i].tagName) + " " + Math.round(r.left) + ".." + Math.round(r.right) + " > " + width);
  }
  return out.join("; ");
})())";

// Keeps where each of the page's own controls is; the controls that lists
// add have no id.
const char* const kKeepPlaces = R"(
(function () {
  window.placesBefore = {};
  var all = document.querySelectorAll("input[id], select[id], button[id], textarea[id], progress[id]");
  for (var i = 0; i < all.length; i++) {
    var r = all[i].getBoundingClientRect();
    placesBefore[all[i].id] = [Math.round(r.left), Math.round(r.top)];
  }
  return all.length;
})())";

// The controls that have moved since kKeepPlaces, with their old and new
// places.
const char* const kMovedControls = R"(
(function () {
  var out = [];
  for (var id in placesBefore) {
    var r = document.getElementById(id).getBoundingClientRect();
    var now = [Math.round(r.left), Math.round(r.top)];
    if (now[0] !== placesBefore[id][0] || now[1] !== placesBefore[id][1])
      out.push(id + " " + placesBefore[id] + " -> " + now);
  }
  return out.join("; ");
})())";

// Fills every list of the page the way long use does: hundreds of
// parameters, dozens of servers found, messages, installation steps, log
// lines and query rows, with now and then a long text that has no place to
// break.
const char* const kGrowTheLists = R"(
(function () {
  var long = new Array(40).join("long-text-without-a-break-");
  var i;
  for (i = 1; i <= 300; i++)
    QT.updateParameter({ParameterID: String(i), value: i % 50 ? "value " + i : long, frameScope: "Read"});
  for (i = 1; i <= 60; i++)
    zorNetwork.onServerFound("10.0.0." + i + "|answer",
        "zor-kore-wa-desu;name=" + (i % 20 ? "ZOR-" + i : long) + ";address=10.0.0." + i + ";port=18000");
  for (i = 1; i <= 100; i++) {
    zorServer.onMessage("managers|Anna|" + (i % 20 ? "message " + i : long));
    zorServer.onPluginStatus({status: "error", info: i % 20 ? "refused " + i : long});
    QT.debug(i % 20 ? "line " + i : long);
  }
  var rows = [];
  for (i = 1; i <= 200; i++) {
    var row = {};
    for (var c = 1; c <= 12; c++)
      row["column " + c] = i % 50 ? "cell " + i : long;
    rows.push(row);
  }
  desktopApp.queryResponse(rows);
  return ["rows", "servers", "messages-list", "plugin-steps"].map(function (id) {
    return document.getElementById(id).children.length;
  }).join(" ");
})())";

// Every status line of the page, the ones that scripts add to the tool
// panels by their class included.
const char* const kStatusLines =
    "#state, #write-state, #discover-state, #download-state, #server-tools .out, .desk-tools .state, "
    "#project-folder-line";

// Puts the longest texts the page shows into each status line, through the
// page's own functions where it has them: the link-lost text, a long
// "Saved ... to ..." and a long folder, and a long text into every other
// line; answers how many lines it filled.
const char* const kLongStatusTexts = R"(
(function (selector) {
  var path = "/data/downloads/" + new Array(8).join("a-rather-long-folder-name/") + "file.bin";
  var words = new Array(12).join("a status text that goes on and on ") + new Array(6).join("and-one-long-word-");
  zorPage.onConnection("Connection Ready");
  document.getElementById("write-id").value = new Array(10).join("not-an-id ");
  document.getElementById("write-send").click();
  zorPage.onConnection("Closed from host");
  document.getElementById("download-dest").value = path;
  zorNetwork.onDownload({status: "download complete", length: 123456789, copied: 123456789, percent: 100});
  desktopApp.projectFolder("/home/user/" + new Array(8).join("projects-of-the-house/"));
  desktopApp.queryResponse([], words);
  document.getElementById("project-clear").click();
  var all = document.querySelectorAll(selector);
  for (var i = 0; i < all.length; i++) {
    if (["state", "write-state", "download-state", "project-folder-line", "query-state"].indexOf(all[i].id) < 0)
      all[i].textContent = words;
  }
  return all.length;
}))";

// The status lines whose text cannot be read: none of it shows, or part of
// it is cut off with no way to scroll to it; empty when all can be read.
const char* const kUnreadableStatusLines = R"(
(function (selector) {
  var out = [];
  var all = document.querySelectorAll(selector);
  for (var i = 0; i < all.length; i++) {
    var box = all[i], style = getComputedStyle(box);
    var name = box.id || box.className;
    var line = parseFloat(style.fontSize);
    if (!box.textContent)
      out.push(name + " is empty");
    else if (box.clientHeight < line || box.clientWidth < 10 * line)
      out.push(name + " shows too little: " + box.clientWidth + " x " + box.clientHeight);
    else if (box.scrollHeight > box.clientHeight && ["auto", "scroll"].indexOf(style.overflowY) < 0)
      out.push(name + " cuts its text: " + box.scrollHeight + " > " + box.clientHeight);
    else if (box.scrollWidth > box.clientWidth)
      out.push(name + " runs out at the side: " + box.scrollWidth + " > " + box.clientWidth);
  }
  return out.join("; ");
}))";

// The words of the status lines that are split across two of their lines;
// empty when every line breaks between words only.
const char* const kWordsSplitAcrossLines = R"(
(function (selector) {
  var out = [];
  var all = document.querySelectorAll(selector);
  for (var i = 0; i < all.length; i++) {
    var box = all[i], node = box.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    var word = /\S+/g, match;
    while ((match = word.exec(node.data))) {
      var range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      var rects = range.getClientRects(), tops = {};
      for (var r = 0; r < rects.length; r++) if (rects[r].width > 0) tops[Math.round(rects[r].top)] = true;
      if (Object.keys(tops).length > 1) out.push((box.id || box.className) + ": " + match[0]);
    }
  }
  return out.join("; ");
}))";

// The fields that show a text when the page opens (so their placeholder
// does not show) and that no label names.
const char* const kUnnamedFields = R"(
(function () {
  var out = [];
  var all = document.querySelectorAll("input, textarea");
  for (var i = 0; i < all.length; i++) {
    var field = all[i];
    if (field.value && !document.querySelector("label[for='" + field.id + "']"))
      out.push(field.id + ' (' + field.value + ')');
  }
  return out.join("; ");
})())";

// What is not in the first screen of `height` px although it must be: the
// whole connection form with its state, and the server tools' first row with
// the controls of the first tool; empty when all is there.
const char* const kMissingFromTheFirstScreen = R"(
(function (height) {
  var out = [];
  function box(id) { return document.getElementById(id).getBoundingClientRect(); }
  ["login", "connect", "disconnect", "state"].forEach(function (id) {
    var r = box(id);
    if (r.top < 0 || r.bottom > height) out.push(id + " " + Math.round(r.top) + ".." + Math.round(r.bottom));
  });
  var tools = document.querySelectorAll("#server-tools section");
  var firstRow = tools[0].getBoundingClientRect().top;
  for (var i = 0; i < tools.length; i++) {
    var r = tools[i].getBoundingClientRect();
    if (Math.round(r.top) === Math.round(firstRow) && r.top + 40 > height)
      out.push(tools[i].id + " starts at " + Math.round(r.top));
  }
  if (firstRow > height) out.push("server tools start at " + Math.round(firstRow));
  ["upload-path", "upload"].forEach(function (id) {
    var r = box(id);
    if (r.bottom > height) out.push(id + " ends at " + Math.round(r.bottom));
  });
  return out.join("; ");
}))";

// The panels that overlap another, and the panels cut by their parent;
// empty when every panel has a place of its own.
const char* const kOverlappingPanels = R"(
(function () {
  var out = [], all = document.querySelectorAll("section");
  for (var i = 0; i < all.length; i++) {
    var a = all[i].getBoundingClientRect();
    for (var j = i + 1; j < all.length; j++) {
      var b = all[j].getBoundingClientRect();
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
        out.push(all[i].id + " and " + all[j].id);
    }
    var holder = all[i].parentElement.getBoundingClientRect();
    if (a.bottom > holder.bottom + 0.5 || a.right > holder.right + 0.5)
      out.push(all[i].id + " passes its holder");
  }
  return out.join("; ");
})())";

// Puts `text` into every answer line of the server tools as a failure.
const char* const kFillAnswerLines = R"(
(function (text) {
  var all = document.querySelectorAll("#server-tools .out");
  for (var i = 0; i < all.length; i++) {
    all[i].textContent = text;
    all[i].className = "out failed";
  }
  return all.length;
}))";

// The answer lines of the server tools that do not show `text` whole
// without scrolling, or whose tooltip is not that text.
const char* const kCutAnswerLines = R"(
(function (text) {
  var out = [];
  var all = document.querySelectorAll("#server-tools .out");
  for (var i = 0; i < all.length; i++) {
    var line = all[i];
    if (line.textContent !== text)
      out.push(line.id + ' shows "' + line.textContent + '"');
    else if (line.scrollHeight > line.clientHeight)
      out.push(line.id + " " + line.scrollHeight + " > " + line.clientHeight);
    if (line.title !== text)
      out.push(line.id + ' tooltip "' + line.title + '"');
  }
  return out.join("; ");
}))";

} // namespace

class PageToolsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BridgeFixture> m_f;

    BridgePage& page() { return *m_f->page; }
    const AppFolder& app() const { return m_f->app; }

private slots:
    void initTestCase() { bridgetest::quietTraces(); }

    void init()
    {
        m_f.reset(new BridgeFixture(AppFolder::Program));
        QVERIFY(m_f->openPage());
        QVERIFY(m_f->workInRoot());
    }

    void cleanup() { m_f.reset(); }

    void queryRowsShowAsATable()
    {
        page().eval("document.getElementById('query-text').value = "
                    "\"create table rooms (id integer, name text)\"");
        page().click("query-run");
        // A statement that changes things is no query that found nothing.
        QCOMPARE(page().text("#query-state"), QString("Statement ran: 0 rows changed"));
        QCOMPARE(page().eval("document.getElementById('query-state').className").toString(), QString("state done"));
        page().eval("document.getElementById('query-text').value = "
                    "\"insert into rooms values (1, '<b>Kitchen</b>'), (2, null)\"");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("Statement ran: 2 rows changed"));
        page().eval("document.getElementById('query-text').value = \"update rooms set name = 'Hall' where id = 2\"");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("Statement ran: 1 row changed"));
        page().eval("document.getElementById('query-text').value = \"update rooms set name = null where id = 2\"");
        page().click("query-run");
        page().eval("document.getElementById('query-text').value = 'select * from rooms order by id'");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("2 rows"));
        QCOMPARE(page().text("#query-rows thead"), QString("idname"));
        QCOMPARE(page().text("#query-rows tbody tr:nth-child(1)"), QString("1<b>Kitchen</b>"));
        QCOMPARE(page().text("#query-rows tbody tr:nth-child(2)"), QString("2NULL"));
        QCOMPARE(page().eval("document.querySelectorAll('#query-rows b').length").toInt(), 0);
        QCOMPARE(page().eval("document.getElementById('query-state').className").toString(), QString("state done"));

        // A failed statement is no "0 rows": the state line says why.
        page().eval("document.getElementById('query-text').value = 'selec nonsense'");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("Failed: near \"selec\": syntax error"));
        QCOMPARE(page().eval("document.getElementById('query-state').className").toString(), QString("state failed"));
        QCOMPARE(page().eval("document.getElementById('query-rows').rows.length").toInt(), 0);
        // Rows that came before a failure are shown with it.
        page().eval("document.getElementById('query-text').value = "
                    "'with v(x) as (values (1), (-9223372036854775807 - 1)) select abs(x) as a from v'");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("1 row, then failed: integer overflow"));
        QCOMPARE(page().text("#query-rows tbody"), QString("1"));
        page().eval("document.getElementById('query-text').value = 'select 1 as one'");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("1 row"));
        QCOMPARE(page().eval("document.getElementById('query-state').className").toString(), QString("state done"));
    }

    void projectSavedAndOpened()
    {
        ScriptedDialogs dialogs;
        const QString file = app().root() + "/house";
        QVERIFY(bridgetest::writeFile(app().assets() + "/img/x.png", "x"));
        page().eval("document.getElementById('project-json').value = '{\"rooms\":3}'");
        QCOMPARE(page().text("#project-folder"), QString("(none)"));
        dialogs.answers << file;
        page().click("project-save");
        QCOMPARE(page().text("#project-state"), QString("Saved to house.zor"));
        QVERIFY(QFile::exists(file + ".zor"));
        // The saved project's folder is the project's folder now, and the
        // next dialog opens there.
        QCOMPARE(page().text("#project-folder"), app().root());

        page().click("project-clear");
        QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString());
        QVERIFY(!QFile::exists(app().assets() + "/img/x.png"));
        dialogs.answers << file + ".zor";
        page().click("project-open");
        QCOMPARE(dialogs.asked.last().folder, app().root());
        QCOMPARE(page().text("#project-state"), QString("Opened house.zor"));
        QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString("{\"rooms\":3}"));
        QCOMPARE(readFile(app().assets() + "/img/x.png"), QByteArray("x"));

        dialogs.answers << app().root() + "/chosen folder";
        page().click("project-choose-folder");
        QCOMPARE(page().text("#project-folder"), app().root() + "/chosen folder");
        page().click("project-open");   // cancelled: nothing changes
        QCOMPARE(page().text("#project-state"), QString("Not opened: cancelled"));
        QCOMPARE(dialogs.asked.last().folder, app().root() + "/chosen folder");
    }

    // Where nothing maximizes the window it opens at 800 x 600: every panel
    // must be reachable without a cut at the side (scrolling down is fine),
    // and lists that grow must not push the controls away under the mouse.
    void pageFitsItsViewAsListsGrow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("800 x 600") << QSize(800, 600);
        QTest::newRow("1024 x 768") << QSize(1024, 768);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080);
    }

    void pageFitsItsViewAsListsGrow()
    {
        QFETCH(QSize, size);
        QWebPage* web = page().view()->page();
        web->setViewportSize(size);
        QCOMPARE(page().eval(kCutOffAtTheSide).toString(), QString());
        QVERIFY(page().eval(kKeepPlaces).toInt() > 20);

        QCOMPARE(page().eval(kGrowTheLists).toString(), QString("300 60 100 100"));
        QList<QPair<QString, QByteArray>> entries;
        for (int i = 1; i <= 200; ++i)
            entries.append({QString("P-01/%1.xml").arg(i), QByteArray(3000, 'x')});
        const QString archive = app().root() + "/big.knxproj";
        QVERIFY(bridgetest::writeArchive(archive, entries));
        ScriptedDialogs dialogs;
        dialogs.answers << archive;
        page().click("ets-open");
        page().eval("document.querySelector('#ets-entries li').click()");

        QCOMPARE(page().eval(kCutOffAtTheSide).toString(), QString());
        QCOMPARE(web->mainFrame()->scrollBarMaximum(Qt::Horizontal), 0);
        QCOMPARE(page().eval(kMovedControls).toString(), QString());
    }

    // The connection and the server tools are what a person comes for: both
    // are in the first screen, next to the other panels, none over another
    // and none cut at the side, at the smallest window and at a wide one.
    void firstScreenShowsTheConnectionAndTheServerTools_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("800 x 600") << QSize(800, 600);
        QTest::newRow("1280 x 900") << QSize(1280, 900);
    }

    void firstScreenShowsTheConnectionAndTheServerTools()
    {
        QFETCH(QSize, size);
        page().view()->page()->setViewportSize(size);
        QCOMPARE(page().eval(QString(kMissingFromTheFirstScreen) + QString("(%1)").arg(size.height())).toString(),
                 QString());
        QCOMPARE(page().eval(kOverlappingPanels).toString(), QString());
        QCOMPARE(page().eval(kCutOffAtTheSide).toString(), QString());
        // Also once the link is lost, with the longest state text, and the
        // table full.
        page().eval(kGrowTheLists);
        page().eval("zorPage.onConnection('Connection Ready'); zorPage.onConnection('Closed from host')");
        QCOMPARE(page().eval(QString(kMissingFromTheFirstScreen) + QString("(%1)").arg(size.height())).toString(),
                 QString());
        QCOMPARE(page().eval(kOverlappingPanels).toString(), QString());
        QCOMPARE(page().eval(kCutOffAtTheSide).toString(), QString());
    }

    // A list that grows below its box shows its newest item as it arrives,
    // without the user scrolling to it.
    void growingListsShowTheirNewestItem_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("add");   // adds item number i
        QTest::newRow("messages") << "messages-list" << "zorServer.onMessage('managers|Anna|message ' + i)";
        QTest::newRow("plugin steps") << "plugin-steps"
                                      << "zorServer.onPluginStatus({status: 'error', info: 'refused ' + i})";
    }

    void growingListsShowTheirNewestItem()
    {
        QFETCH(QString, list);
        QFETCH(QString, add);
        page().view()->page()->setViewportSize(QSize(800, 600));
        const QString box = "document.getElementById(" + literal(list) + ")";
        // How far the newest item lies below the box's visible part, in
        // pixels; 0 when it shows.
        const QString hiddenBelow = "(function () { var box = " + box + ";"
            " var last = box.lastElementChild.getBoundingClientRect(), seen = box.getBoundingClientRect();"
            " return Math.max(0, Math.round(last.bottom - seen.top - box.clientTop - box.clientHeight)); })()";
        for (int i = 1; i <= 30; ++i) {
            page().eval(QString("var i = %1; %2").arg(i).arg(add));
            QCOMPARE(page().eval(hiddenBelow).toInt(), 0);
        }
        QVERIFY(page().eval(box + ".scrollHeight > " + box + ".clientHeight").toBool());
    }

    // The installation list's numbers past 9 keep all their digits: each
    // line starts with its whole number, and the number's first digit lies
    // inside the list's visible box, at the smallest window.
    void installationStepNumbersReadWhole()
    {
        page().view()->page()->setViewportSize(QSize(800, 600));
        page().eval("for (var i = 1; i <= 120; i++) zorServer.onPluginStatus({status: 'error', info: 'refused ' + i})");
        const QString cut = page().eval(R"(
(function () {
  var list = document.getElementById("plugin-steps"), out = [];
  var box = list.getBoundingClientRect(), left = box.left + list.clientLeft;
  for (var i = 0; i < list.children.length; i++) {
    var item = list.children[i], number = String(i + 1) + ". ";
    if (item.textContent.indexOf(number) !== 0) { out.push(i + 1 + ": " + item.textContent); continue; }
    var range = document.createRange();
    range.setStart(item.firstChild, 0);
    range.setEnd(item.firstChild, 1);
    var first = range.getBoundingClientRect();
    if (first.left < left) out.push(i + 1 + ": first digit at " + first.left + " < " + left);
  }
  return list.children.length + " lines; " + out.join("; ");
})())").toString();
        QCOMPARE(cut, QString("120 lines; "));
    }

    // A status line that grows with its text would push the controls below
    // it away under the mouse: each keeps its place, and a long text can
    // still be read whole by scrolling in it.
    void statusLinesKeepTheirPlaceWithLongTexts()
    {
        page().view()->page()->setViewportSize(QSize(800, 600));
        QVERIFY(page().eval(kKeepPlaces).toInt() > 20);
        const QString selector = literal(kStatusLines);
        // #state, #write-state, #discover-state, #download-state, seven
        // answer lines of the server tools, three desk tool states and the
        // project folder.
        QVERIFY(page().eval(QString(kLongStatusTexts) + "(" + selector + ")").toInt() >= 15);
        QVERIFY2(page().text("#state").startsWith("Link lost: closed by the server."), qPrintable(page().text("#state")));
        QVERIFY2(page().text("#download-state").startsWith("Saved 123456789 bytes to /data/downloads/a-rather"),
                 qPrintable(page().text("#download-state")));
        QCOMPARE(page().eval(kMovedControls).toString(), QString());
        QCOMPARE(page().eval(QString(kUnreadableStatusLines) + "(" + selector + ")").toString(), QString());
        QCOMPARE(page().eval(kCutOffAtTheSide).toString(), QString());
    }

    // Enter in a field presses the button that acts on it; in the SQL box
    // Shift+Enter starts a new line instead.
    void enterPressesTheFieldsButton_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");   // what the box shows right after
        QTest::newRow("address: Connect") << "address" << "127.0.0.1" << false << "#state" << "Connecting";
        QTest::newRow("port: Connect") << "port" << QString::number(bridgetest::closedPort()) << false << "#state"
                                       << "Connecting";
        QTest::newRow("user: Connect") << "user" << "admin" << false << "#state" << "Connecting";
        QTest::newRow("password: Connect") << "password" << "secret" << false << "#state" << "Connecting";
        QTest::newRow("upload path: Upload") << "upload-path" << "a.db" << false << "#upload-transfer-state"
                                             << "Not connected to a server";
        QTest::newRow("download path: Download") << "download-path" << "a.db" << false
                                                 << "#download-transfer-state" << "Not connected to a server";
        QTest::newRow("local file: Copy") << "copy-local" << "a.txt" << false << "#copy-state"
                                          << "Not connected to a server";
        QTest::newRow("name on the server: Copy") << "copy-server" << "a.txt" << false << "#copy-state"
                                                  << "Not connected to a server";
        QTest::newRow("plugin archive: Install") << "plugin-archive" << "p.tar.gz" << false << "#plugin-steps"
                                                 << "1. Not connected to a server";
        QTest::newRow("install folder: Install") << "plugin-path" << "/opt/zor/logic" << false << "#plugin-steps"
                                                 << "1. Not connected to a server";
        QTest::newRow("command: Run") << "command-line" << "echo hi" << false << "#command-answer"
                                      << "Not connected to a server";
        QTest::newRow("message: Send") << "message-text" << "hello" << false << "#message-state"
                                       << "Not connected to a server";
        QTest::newRow("parameter ID: Set") << "write-id" << "105" << false << "#write-state"
                                           << "Not sent: not connected to a server";
        QTest::newRow("parameter value: Set") << "write-value" << "21.5" << false << "#write-state"
                                              << "Not sent: not connected to a server";
        QTest::newRow("web address: Download") << "download-url" << "   " << false << "#download-state"
                                               << "Not sent: no address given";
        QTest::newRow("web save-as: Download") << "download-dest" << "/data/downloads/x.bin" << false
                                               << "#download-state" << "Not sent: no address given";
        QTest::newRow("SQL: run") << "query-text" << "select 1 as one" << false << "#query-state" << "1 row";
        QTest::newRow("SQL, Shift: new line") << "query-text" << "select 1 as one" << true << "#query-state" << "";
    }

    void enterPressesTheFieldsButton()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(bool, shift);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        // Nothing listens where Connect goes.
        page().type("port", QString::number(bridgetest::closedPort()));
        page().type(field, typed);
        page().eval(QString("var f = document.getElementById(%1); f.focus();"
                            " f.selectionStart = f.selectionEnd = f.value.length;")
                        .arg(literal(field)));
        QTest::keyClick(page().view(), Qt::Key_Return, shift ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(page().text(box), shown);
        const QString value = page().eval(QString("document.getElementById(%1).value").arg(literal(field))).toString();
        QCOMPARE(value, shift ? typed + "\n" : typed);
    }

    // A field that shows a text from the start hides its placeholder: a
    // label says what it is.
    void prefilledFieldsAreNamed()
    {
        QCOMPARE(page().eval(kUnnamedFields).toString(), QString());
    }

    // Status lines break between words, as a person reads them, and the
    // longest notice of a server tool shows whole in its line, with the
    // text in the line's tooltip for anything longer.
    void statusLinesBreakBetweenWords()
    {
        page().view()->page()->setViewportSize(QSize(800, 600));
        QVERIFY(page().eval(kKeepPlaces).toInt() > 20);
        const QString selector = literal(kStatusLines);
        const QString words = literal(QString("Upload failed: the upload of the configuration could not finish "
                                              "because the server closed the connection while it wrote ")
                                          .repeated(3));
        page().eval(QString("(function (selector, text) { var all = document.querySelectorAll(selector);"
                            " for (var i = 0; i < all.length; i++) all[i].textContent = text; })(%1, %2)")
                        .arg(selector, words));
        QCOMPARE(page().eval(QString(kWordsSplitAcrossLines) + "(" + selector + ")").toString(), QString());

        const QString notice = literal("Download in progress: 100 % \u2014 nothing has come for 30 s: "
                                       "the server may be busy or unreachable. Still waiting...");
        QVERIFY(page().eval(QString(kFillAnswerLines) + "(" + notice + ")").toInt() >= 7);
        QCOMPARE(page().eval(QString(kCutAnswerLines) + "(" + notice + ")").toString(), QString());
        QCOMPARE(page().eval(kMovedControls).toString(), QString());
    }

    // The parameter table and the list of servers found break their texts
    // between words, as the status lines do, at the narrow and the wide
    // window; a text without a place to break still stays inside its box.
    void listsBreakBetweenWords_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("fill");       // the last item has no place to break
        QTest::addColumn<QString>("worded");     // the items of words
        QTest::addColumn<QString>("unbroken");   // the item without a break
        const QString table =
            "QT.updateParameter({ParameterID: '104', frameScope: 'Response',"
            " value: new Array(9).join('the quick brown fox jumps over the lazy dog ')});"
            "QT.updateParameter({ParameterID: '105', frameScope: 'Write',"
            " value: new Array(9).join('the hall lamp stays on until midnight ')});"
            "QT.updateParameter({ParameterID: '106', frameScope: 'Read',"
            " value: new Array(30).join('one-long-value-without-a-space-')})";
        const QString servers =
            "['ZOR in the living room on the ground floor by the window', 'the hall lamp stays on server',"
            " new Array(12).join('server-name-without-a-space-')].forEach(function (name, i) {"
            " zorNetwork.onServerFound('10.0.0.' + i + '|answer',"
            " 'zor-kore-wa-desu;name=' + name + ';address=10.0.0.' + i + ';port=18000'); })";
        for (const QSize& size : {QSize(800, 600), QSize(1280, 900)}) {
            const QString at = QString(", %1 x %2").arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable("parameters" + at))
                << size << table << "#rows tr:not(:last-child) td" << "#rows tr:last-child td:nth-child(2)";
            QTest::newRow(qPrintable("servers found" + at))
                << size << servers << "#servers li:not(:last-child) button" << "#servers li:last-child button";
        }
    }

    void listsBreakBetweenWords()
    {
        QFETCH(QSize, size);
        QFETCH(QString, fill);
        QFETCH(QString, worded);
        QFETCH(QString, unbroken);
        page().view()->page()->setViewportSize(size);
        page().eval(fill);
        QCOMPARE(page().eval(QString("document.querySelectorAll(%1).length > 1").arg(literal(worded))).toBool(), true);
        QCOMPARE(page().eval(QString("getComputedStyle(document.querySelector(%1)).wordBreak").arg(literal(worded)))
                     .toString(),
                 QString("normal"));
        QCOMPARE(page().eval(QString(kWordsSplitAcrossLines) + "(" + literal(worded) + ")").toString(), QString());
        // The long one wraps inside its box, which stays inside the view.
        QVERIFY(page().eval(QString("(function (c) { return c.scrollWidth <= c.clientWidth; })"
                                    "(document.querySelector(%1))")
                                .arg(literal(unbroken)))
                    .toBool());
        QCOMPARE(page().eval(kCutOffAtTheSide).toString(), QString());
    }

    // The objects are stored as they stand: text that is not JSON is
    // refused before any dialog, with the parser's reason, and nothing is
    // written. A project of nothing is said to be empty, in the page's own
    // words rather than the parser's.
    void projectObjectsThatAreNotJsonAreNotSaved_data()
    {
        QTest::addColumn<QString>("objects");
        QTest::addColumn<QString>("said");   // "" for the parser's reason
        QTest::newRow("prose") << "this is not json {" << "";
        QTest::newRow("a comma too many") << "{\"rooms\": 3,}" << "";
        QTest::newRow("cut off") << "[{\"id\": 1}" << "";
        const QString empty = "Not saved: the project is empty: type its objects (JSON) first";
        QTest::newRow("nothing") << "" << empty;
        QTest::newRow("only blanks") << " \n\t " << empty;
    }

    void projectObjectsThatAreNotJsonAreNotSaved()
    {
        QFETCH(QString, objects);
        QFETCH(QString, said);
        ScriptedDialogs dialogs;
        const QString file = app().root() + "/house";
        dialogs.answers << file;
        page().type("project-json", objects);
        const QString reason = page().eval(QString("(function (t) { try { JSON.parse(t); return 'parsed'; }"
                                                   " catch (e) { return e.message; } })(%1)")
                                               .arg(literal(objects)))
                                   .toString();
        QVERIFY(reason != "parsed" && !reason.isEmpty());
        if (said.isEmpty())
            said = "Not saved: the objects are not JSON (" + reason + ")";
        for (const char* button : {"project-save", "project-save-as"}) {
            page().click(button);
            QCOMPARE(page().text("#project-state"), said);
            QCOMPARE(page().eval("document.getElementById('project-state').className").toString(),
                     QString("state failed"));
        }
        QVERIFY(dialogs.asked.isEmpty());
        QVERIFY(!QFile::exists(file + ".zor"));

        // Once it is JSON, it saves.
        page().type("project-json", "{\"rooms\": 3}");
        page().click("project-save");
        QCOMPARE(page().text("#project-state"), QString("Saved to house.zor"));
        QVERIFY(QFile::exists(file + ".zor"));
    }

    // Clear drops the typed objects and the working assets: it asks first
    // when the objects are not saved as they stand, keeps everything when
    // the person says no, and asks nothing when all is saved.
    void clearAsksFirstWhenObjectsAreNotSaved_data()
    {
        QTest::addColumn<QString>("before");   // what the person did before Clear
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("nothing typed") << "" << false << false;
        QTest::newRow("typed, Cancel keeps it") << "type" << true << false;
        QTest::newRow("typed, OK clears it") << "type" << true << true;
        QTest::newRow("saved") << "type save" << false << false;
        QTest::newRow("saved, then changed") << "type save change" << true << false;
        QTest::newRow("opened over a change") << "type save change open" << false << false;
        QTest::newRow("cleared, then typed") << "type save clear type" << true << false;
    }

    void clearAsksFirstWhenObjectsAreNotSaved()
    {
        QFETCH(QString, before);
        QFETCH(bool, asked);
        QFETCH(bool, confirmed);
        ScriptedDialogs dialogs;
        const QString file = app().root() + "/kept.zor";
        for (const QString& step : before.split(' ', Qt::SkipEmptyParts)) {
            if (step == "type") {
                page().type("project-json", "{\"rooms\": 4}");
            } else if (step == "change") {
                page().type("project-json", "{\"rooms\": 5}");
            } else if (step == "save") {
                dialogs.answers << file;
                page().click("project-save");
                QCOMPARE(page().text("#project-state"), QString("Saved to kept.zor"));
            } else if (step == "open") {
                dialogs.answers << file;
                page().click("project-open");
                QCOMPARE(page().text("#project-state"), QString("Opened kept.zor"));
            } else if (step == "clear") {
                page().click("project-clear");
                QCOMPARE(page().text("#project-state"), QString("Project cleared"));
            }
        }
        const QString objects = page().eval("document.getElementById('project-json').value").toString();
        QVERIFY(bridgetest::writeFile(app().assets() + "/img/x.png", "x"));

        // The page's confirm() comes up as the web view's question box.
        QString question;
        bridgetest::ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
            question = box->text();
            if (QAbstractButton* button = box->button(confirmed ? QMessageBox::Ok : QMessageBox::Cancel))
                button->click();
            else
                box->reject();
        });
        page().click("project-clear");
        QCOMPARE(answerer.acted(), asked);
        if (asked)
            QVERIFY2(question.contains("not saved"), qPrintable(question));
        if (!asked || confirmed) {
            QCOMPARE(page().text("#project-state"), QString("Project cleared"));
            QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString());
            QVERIFY(!QFile::exists(app().assets() + "/img/x.png"));
        } else {
            QCOMPARE(page().text("#project-state"), QString("Not cleared: cancelled"));
            QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), objects);
            QCOMPARE(readFile(app().assets() + "/img/x.png"), QByteArray("x"));
        }
    }

    void archiveListedAndEntryShown()
    {
        const QString archive = app().root() + "/site.knxproj";
        QVERIFY(bridgetest::writeArchive(archive, {{"P-01/", {}}, {"P-01/0.xml", "<KNX>&lt;b&gt;</KNX>"}}));
        ScriptedDialogs dialogs;
        dialogs.answers << archive;
        page().click("ets-open");
        QCOMPARE(page().eval("document.getElementById('ets-entries').children.length").toInt(), 2);
        QCOMPARE(page().text("#ets-entries li:nth-child(2)"), QString("P-01/0.xml"));
        page().eval("document.querySelector('#ets-entries li:nth-child(2)').click()");
        QCOMPARE(page().text("#ets-entry"), QString("<KNX>&lt;b&gt;</KNX>"));
    }
};

QTEST_MAIN(PageToolsTest)
#include "page_tools_test.moc"
