// The program's own page sending several server requests at once, driven by
// its buttons against the simulated server: each answer reaches the tool that
// asked, in the box of its latest request, an upload and a download each keep
// their own bar and line, a server that does not answer is named as such while
// a late answer still shows, and failures for want of a link go when it is
// back. Answers are told apart by kind: a request the server never answers,
// or one the link took with it, holds up no other tool, a command line's
// answer reaches only the tool that sent it, and a server's refusal looks
// like a failure.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "zor_sim.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;
using kavtest::HoldingSim;
using kavtest::PausableSim;

namespace {

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A configuration of a few MiB on the server and another one to upload.
const QByteArray kServerDatabase(3 * 1024 * 1024, 'd');
const QByteArray kUploadedDatabase(2 * 1024 * 1024, 'u');
const QByteArray kCopied(300000, 'c');
// A second database to upload after the first.
const QByteArray kSecondUpload(1536 * 1024, 'v');

// A tool of the page whose answers come back through the callback that the
// manager shares among them, or that a transfer could take for its own.
struct Tool {
    const char* name;
    const char* box;       // where its answer shows
    const char* input;     // the field it reads, if any
    const char* value;
    const char* button;
    const char* label;     // how its box begins while it waits to be sent
    const char* request;   // what it is called there
};

const Tool kSharedTools[] = {
    {"download", "#download-transfer-state", "download-path", nullptr, "download", "Download: ", "the download"},
    {"upload", "#upload-transfer-state", "upload-path", nullptr, "upload", "Upload: ", "the upload"},
    {"database MD5", "#db-md5-answer", nullptr, nullptr, "db-md5", "Database MD5: ", "the database MD5 request"},
    {"serial", "#serial-answer", nullptr, nullptr, "serial", "Serial: ", ""},
    {"file deletion", "#files-answer", "files-path", "gone.txt", "file-delete", "", "the file deletion"},
    {"folder deletion", "#files-answer", "files-path", "gone-folder", "folder-delete", "", ""},
    {"copy", "#copy-state", "copy-server", "copied.bin", "copy", "Copy of copied.bin: ", "the copy"},
};

// While a transfer runs, the client takes the answers of the commands it
// uses itself: a request of such a command and the transfer are never under
// way together, the later one waits for the earlier one's end.
bool clash(const QString& a, const QString& b)
{
    const QSet<QString> pairs{"download+database MD5", "upload+database MD5", "upload+file deletion", "upload+copy"};
    return pairs.contains(a + "+" + b) || pairs.contains(b + "+" + a);
}

const Tool& tool(const QString& name)
{
    for (const Tool& t : kSharedTools) {
        if (name == t.name)
            return t;
    }
    qFatal("no tool %s", qPrintable(name));
    return kSharedTools[0];
}

} // namespace

class JsPageRequestsTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f{AppFolder::Program};

    QString downloaded() const { return m_f.app.path("routed-download.db"); }
    QString toUpload() const { return m_f.app.path("routed-upload.db"); }

    // Everything a pair of tools needs on both sides, and a page linked to
    // the server.
    bool prepare(PageUser& user, const zorsim::Options& options = demoServerOptions())
    {
        return m_f.startServer(options) && writeFile(m_f.databasePath(), kServerDatabase) &&
               writeFile(toUpload(), kUploadedDatabase) && writeFile(m_f.serverPath("gone.txt"), "old") &&
               writeFile(m_f.app.path("copied.bin"), kCopied) &&
               QDir().mkpath(m_f.serverPath("gone-folder")) && user.waitForPage() && user.login(*m_f.sim);
    }

    // Types what `t` reads and presses its button, as script.
    QString press(const Tool& t) const
    {
        if (QString(t.button) == "download")
            return pressScript(t.input, downloaded(), t.button);
        if (QString(t.button) == "upload")
            return pressScript(t.input, toUpload(), t.button);
        if (QString(t.button) == "copy")
            return typeScript("copy-local", m_f.app.path("copied.bin")) +
                   pressScript(t.input, QString::fromLatin1(t.value), t.button);
        return pressScript(t.input, QString::fromLatin1(t.value), t.button);
    }

    // Whether the box of `t` shows its own final answer; `uploaded` says
    // whether an upload ran beside it, after which the server may hold either
    // database.
    QString outcome(const PageUser& user, const Tool& t, bool uploaded) const
    {
        const QString shown = user.text(t.box);
        const QString name = t.name;
        bool right = false;
        if (name == "download") {
            const QByteArray file = readFile(downloaded());
            right = shown.startsWith("Download done") && user.value("download-transfer-progress") == 100 &&
                    (file == kServerDatabase || (uploaded && file == kUploadedDatabase));
        } else if (name == "upload") {
            right = shown.startsWith("Upload done") && user.value("upload-transfer-progress") == 100 &&
                    readFile(m_f.databasePath()) == kUploadedDatabase;
        } else if (name == "database MD5") {
            // Answered before the upload ended, the digest is said to be
            // the one from before it.
            right = shown == "Database MD5: " + md5Of(kServerDatabase) ||
                    (uploaded && shown == "Database MD5: " + md5Of(kUploadedDatabase)) ||
                    (uploaded && shown == "Database MD5 before the upload of " + QFileInfo(toUpload()).fileName() +
                                              ": " + md5Of(kServerDatabase));
        } else if (name == "serial") {
            right = shown == "Serial: ZOR-SIM-0001";
        } else if (name == "file deletion") {
            right = shown == "File deleted" && !QFileInfo::exists(m_f.serverPath("gone.txt"));
        } else if (name == "folder deletion") {
            right = shown == "Folder deleted" && !QFileInfo::exists(m_f.serverPath("gone-folder"));
        } else if (name == "copy") {
            right = shown == "Copy complete: copied.bin" && readFile(m_f.serverPath("copied.bin")) == kCopied;
        }
        return right ? "ok" : QString("%1 shows \"%2\"").arg(name, shown);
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
        setRestartAnswerBound(kRestartAnswerBound);
        setHoldAnswerBound(kHoldAnswerBound);
        setTextAnswerBound(kTextAnswerBound);
    }

    // The manager hands the answers of all these tools to whichever callback
    // was handed over last; a second tool pressed before the first one's
    // answer used to take that answer.
    void eachAnswerReachesTheToolThatAsked_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        for (const Tool& a : kSharedTools) {
            for (const Tool& b : kSharedTools) {
                // Two tools of one box: the later request owns it (below).
                if (&a != &b && QString(a.box) != b.box)
                    QTest::addRow("%s, then %s", a.name, b.name) << QString(a.name) << QString(b.name);
            }
        }
    }

    void eachAnswerReachesTheToolThatAsked()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        // The question before a deletion has its own test.
        user.eval("window.confirm = function () { return true; }");
        // Both presses in one go: no answer can come between them.
        user.eval(press(tool(first)) + press(tool(second)));
        if (clash(first, second)) {
            const Tool& later = tool(second);
            // It names what it waits for, and that one's file if it has one.
            const QString shown = user.text(later.box);
            QVERIFY2(shown.startsWith(QString("%1 for %2").arg(*later.label ? later.label + QString("waiting") : "Waiting",
                                                               tool(first).request)) &&
                         shown.endsWith(" to end..."),
                     qPrintable(shown));
        }

        const bool uploaded = first == "upload" || second == "upload";
        for (const QString& name : {first, second}) {
            const Tool& t = tool(name);
            QTRY_COMPARE_WITH_TIMEOUT(outcome(user, t, uploaded), QString("ok"), 30000);
        }
        // Nothing came after the last answer that moved a box again.
        QTest::qWait(200);
        QCOMPARE(outcome(user, tool(first), uploaded), QString("ok"));
        QCOMPARE(outcome(user, tool(second), uploaded), QString("ok"));
        user.click("disconnect");
    }

    // One box, two requests: it shows the later one's answer, whichever
    // callback each came back through, and after it how the earlier one
    // ended, naming it.
    void aBoxShowsTheAnswerToItsLatestRequest_data()
    {
        QTest::addColumn<QString>("presses");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file deletion, then folder deletion")
            << pressScript("files-path", "gone.txt", "file-delete") +
                   pressScript("files-path", "gone-folder", "folder-delete")
            << "Folder deleted (the file deletion before it: gone.txt: File deleted)";
        QTest::newRow("folder deletion, then file deletion")
            << pressScript("files-path", "gone-folder", "folder-delete") +
                   pressScript("files-path", "gone.txt", "file-delete")
            << "File deleted (the folder deletion before it: gone-folder: Folder deleted)";
        QTest::newRow("folder creation, then file deletion")
            << pressScript("files-path", "new-folder", "folder-create") +
                   pressScript("files-path", "gone.txt", "file-delete")
            << "File deleted (the folder creation before it: new-folder: Folder created)";
        QTest::newRow("file deletion, then folder creation")
            << pressScript("files-path", "gone.txt", "file-delete") +
                   pressScript("files-path", "new-folder", "folder-create")
            << "Folder created (the file deletion before it: gone.txt: File deleted)";
    }

    void aBoxShowsTheAnswerToItsLatestRequest()
    {
        QFETCH(QString, presses);
        QFETCH(QString, shown);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        user.eval("window.confirm = function () { return true; }");
        user.eval(presses);
        // Both requests were carried out; the serial asked after them is
        // answered after them.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QCOMPARE(user.text("#files-answer"), shown);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("gone.txt")));
        user.click("disconnect");
    }

    // Requests that wait for a transfer's end are all sent then, the box
    // showing the latest one's answer and the earlier one's end.
    void requestsThatWaitForATransferAreAllSent()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        QVERIFY(writeFile(m_f.serverPath("gone too.txt"), "old"));
        user.eval("window.confirm = function () { return true; }");
        user.eval(press(tool("upload")) + pressScript("files-path", "gone.txt", "file-delete") +
                  pressScript("files-path", "gone too.txt", "file-delete") + pressScript(nullptr, "", "db-md5"));
        QCOMPARE(user.text("#files-answer"), QString("Waiting for the upload to end..."));
        QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool("upload"), true), QString("ok"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#db-md5-answer"), "Database MD5: " + md5Of(kUploadedDatabase), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#files-answer"),
                                  QString("File deleted (the file deletion before it: gone.txt: File deleted)"), 5000);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("gone.txt")));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("gone too.txt")));
        user.click("disconnect");
    }

    // Tools pressed after a request the manager holds, whose answers come
    // through the same callback, are not held with it unless they clash with
    // the transfer themselves: each answer names its kind and reaches its own
    // box, the held one's too once it is sent.
    void requestsBesideAHeldOneReachTheirOwnBoxes_data()
    {
        QTest::addColumn<QStringList>("pressed");
        QTest::newRow("download, database MD5, serial") << QStringList{"download", "database MD5", "serial"};
        QTest::newRow("download, database MD5, file deletion")
            << QStringList{"download", "database MD5", "file deletion"};
        QTest::newRow("upload, file deletion, serial") << QStringList{"upload", "file deletion", "serial"};
        QTest::newRow("upload, database MD5, folder deletion")
            << QStringList{"upload", "database MD5", "folder deletion"};
    }

    void requestsBesideAHeldOneReachTheirOwnBoxes()
    {
        QFETCH(QStringList, pressed);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        user.eval("window.confirm = function () { return true; }");
        QString presses;
        for (const QString& name : pressed)
            presses += press(tool(name));
        user.eval(presses);
        const Tool& held = tool(pressed[1]);
        const QString shown = user.text(held.box);
        QVERIFY2(shown.startsWith(QString("%1 for %2").arg(*held.label ? held.label + QString("waiting") : "Waiting",
                                                           tool(pressed.first()).request)) &&
                     shown.endsWith(" to end..."),
                 qPrintable(shown));
        const Tool& last = tool(pressed.last());
        QVERIFY2(!user.text(last.box).endsWith("to end..."), qPrintable(user.text(last.box)));
        const bool uploaded = pressed.contains("upload");
        for (const QString& name : pressed)
            QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool(name), uploaded), QString("ok"), 30000);
        QTest::qWait(200);
        for (const QString& name : pressed)
            QCOMPARE(outcome(user, tool(name), uploaded), QString("ok"));
        user.click("disconnect");
    }

    void uploadAndDownloadKeepTheirOwnBarAndLine_data()
    {
        QTest::addColumn<bool>("downloadFirst");
        QTest::newRow("download, then upload") << true;
        QTest::newRow("upload, then download") << false;
    }

    void uploadAndDownloadKeepTheirOwnBarAndLine()
    {
        QFETCH(bool, downloadFirst);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        // Every value each bar takes, in order.
        user.eval("window.barValues = {};"
                  "['download-transfer-progress', 'upload-transfer-progress'].forEach(function (id) {"
                  "  var bar = document.getElementById(id); barValues[id] = [];"
                  "  new MutationObserver(function () { barValues[id].push(bar.value); })"
                  "    .observe(bar, {attributes: true, attributeFilter: ['value']});"
                  "});");
        const QString download = press(tool("download"));
        const QString upload = press(tool("upload"));
        user.eval(downloadFirst ? download + upload : upload + download);

        QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool("download"), true), QString("ok"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool("upload"), true), QString("ok"), 30000);
        for (const char* bar : {"download-transfer-progress", "upload-transfer-progress"}) {
            const QString values = user.eval(QString("JSON.stringify(barValues['%1'])").arg(bar)).toString();
            // Back to 0 at the start, then only forward, to 100.
            const bool forward = user.eval(QString("barValues['%1'].slice(1).every(function (v, i, all) {"
                                                   "  return v >= barValues['%1'][i]; })")
                                               .arg(bar))
                                     .toBool();
            QVERIFY2(forward && values.endsWith(",100]"), qPrintable(QString("%1: %2").arg(bar, values)));
        }
        user.click("disconnect");
    }

    // A server that stops answering: every tool says at once that it waits,
    // in place of its old answer; after the quiet spell it says that nothing
    // has come yet; an answer that comes after that still shows.
    void toolsSayWhenTheServerDoesNotAnswer()
    {
        PausableSim* sim = new PausableSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(writeFile(m_f.databasePath(), kServerDatabase));
        QVERIFY(writeFile(toUpload(), kUploadedDatabase));
        QVERIFY(writeFile(m_f.app.path("copied.bin"), kCopied));
        QVERIFY(writeFile(m_f.serverPath("gone.txt"), "old"));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*sim));
        user.eval("window.confirm = function () { return true; }");

        // Answers of earlier requests in every box.
        user.type("command-line", "echo before");
        user.type("files-path", "before");
        for (const char* button : {"command-run", "folder-create", "db-md5", "serial"})
            user.click(button);
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QCOMPARE(user.text("#command-answer"), QString("Command line recorded"));
        QCOMPARE(user.text("#files-answer"), QString("Folder created"));
        QVERIFY(user.text("#db-md5-answer").startsWith("Database MD5: "));

        user.eval("zorRequests.settings.quietAfter = 300");
        user.type("command-line", "echo late");
        user.type("download-path", downloaded());
        user.type("upload-path", toUpload());
        user.type("copy-local", m_f.app.path("copied.bin"));
        user.type("copy-server", "copied.bin");

        struct Box {
            const char* box;
            const char* waiting;
            const char* late;   // how the late answer begins
        };
        // The transfers by themselves: the others' answers would be theirs.
        const QList<QList<Box>> rounds = {
            {
                {"#command-answer", "Running...", "Command line recorded"},
                {"#files-answer", "Waiting for the server...", "File deleted"},
                {"#db-md5-answer", "Database MD5: waiting for the server...", "Database MD5: "},
                {"#serial-answer", "Serial: waiting for the server...", "Serial: ZOR-SIM-0001"},
                {"#copy-state", "Copy started", "Copy complete"},
            },
            {
                {"#download-transfer-state", "Download started", "Download done"},
                {"#upload-transfer-state", "Upload started", "Upload done"},
            },
        };
        for (int round = 0; round < rounds.size(); ++round) {
            sim->Pause();
            if (round == 0) {
                // The later request of the files box is the deletion.
                user.eval(pressScript("files-path", "late-folder", "folder-create") +
                          pressScript("files-path", "gone.txt", "file-delete"));
                for (const char* button : {"command-run", "db-md5", "serial", "copy"})
                    user.click(button);
            } else {
                user.click("download");
                user.click("upload");
            }
            for (const Box& b : rounds[round])
                QCOMPARE(user.text(b.box), QString(b.waiting));
            for (const Box& b : rounds[round]) {
                QTRY_VERIFY2_WITH_TIMEOUT(user.text(b.box).contains("may be busy or unreachable"),
                                          qPrintable(QString("%1: %2").arg(b.box, user.text(b.box))), 20000);
                QVERIFY2(user.text(b.box).contains("0.3 s"), qPrintable(user.text(b.box)));
            }
            sim->GoOn();
            for (const Box& b : rounds[round])
                QTRY_VERIFY2_WITH_TIMEOUT(user.text(b.box).startsWith(b.late),
                                          qPrintable(QString("%1: %2").arg(b.box, user.text(b.box))), 30000);
        }
        // The upload of the second round changed the database.
        QCOMPARE(user.text("#db-md5-answer"),
                 "Database MD5 before the upload of routed-upload.db: " + md5Of(kServerDatabase));
        QCOMPARE(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"));
        // The creation was answered before the deletion; the box ends with
        // the deletion's answer, and names the creation's after it.
        QVERIFY(QFileInfo(m_f.serverPath("late-folder")).isDir());
        QCOMPARE(user.text("#files-answer"),
                 QString("File deleted (the folder creation before it: late-folder: Folder created)"));
        QCOMPARE(readFile(downloaded()), kServerDatabase);
        QCOMPARE(readFile(m_f.databasePath()), kUploadedDatabase);
        user.click("disconnect");
    }

    // A plugin installation pressed beside an upload waits for the upload's
    // end (the upload would take its copy's answers), then runs to its end;
    // the copy pressed after both completes.
    void installBesideAnUploadThenACopyAllEnd()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        const QByteArray archive(200000, 'p');
        const QString plugin = m_f.app.path("plugin.tar.gz");
        QVERIFY(writeFile(plugin, archive));
        const QString steps = "JSON.stringify(Array.prototype.map.call("
                              "document.querySelectorAll('#plugin-steps li'), function (li) { return li.textContent; }))";
        auto shownSteps = [&] { return QJsonDocument::fromJson(user.eval(steps).toString().toUtf8()).array(); };
        user.eval(press(tool("upload")) + pressScript("plugin-archive", plugin, "plugin-install"));
        // Not started while it waits: "started" comes when it is sent.
        QTRY_VERIFY_WITH_TIMEOUT(shownSteps().size() >= 1, 20000);
        QCOMPARE(shownSteps()[0].toString(), QString("1. waiting for the upload to end..."));
        QTRY_VERIFY_WITH_TIMEOUT(shownSteps().size() >= 2, 30000);
        QCOMPARE(shownSteps()[1].toString(), QString("2. started"));

        QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool("upload"), true), QString("ok"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(shownSteps().last().toString().endsWith(". install complete"), 30000);
        const QString shown = QJsonDocument(shownSteps()).toJson();
        QVERIFY2(shown.contains(". archive copied\"") && shown.contains(". restarting logic\""), qPrintable(shown));
        QCOMPARE(readFile(m_f.serverPath("plugin.tar.gz")), archive);

        user.eval(press(tool("copy")));
        QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool("copy"), true), QString("ok"), 30000);
        user.click("disconnect");
    }

    // A deletion asked is a deletion carried out and reported: when a later
    // request of the box was asked before its answer came, its answer still
    // shows, named, after the later one's words, up to the later one's end.
    void everyDeletionAskedShowsItsEnd_data()
    {
        QTest::addColumn<bool>("behindAnUpload");
        QTest::newRow("both answered in turn") << false;
        QTest::newRow("both held behind an upload") << true;
    }

    void everyDeletionAskedShowsItsEnd()
    {
        QFETCH(bool, behindAnUpload);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        // The question before a deletion has its own test.
        user.eval("window.confirm = function () { return true; }");
        // Every text the box takes, in order.
        user.eval("window.filesShown = [];"
                  "(function () { var box = document.getElementById('files-answer');"
                  "  new MutationObserver(function () {"
                  "    if (filesShown[filesShown.length - 1] !== box.textContent) filesShown.push(box.textContent);"
                  "  }).observe(box, {childList: true, characterData: true, subtree: true}); })();");
        user.eval((behindAnUpload ? press(tool("upload")) : QString()) +
                  pressScript("files-path", "gone.txt", "file-delete") +
                  pressScript("files-path", "never-there.txt", "file-delete"));
        const QString earlier = " (the file deletion before it: gone.txt: File deleted)";
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#files-answer"), "File not found" + earlier, 30000);
        const QStringList shown = user.eval("filesShown").toStringList();
        QCOMPARE(shown.mid(shown.indexOf("Waiting for the server..." + earlier)),
                 (QStringList{"Waiting for the server..." + earlier, "File not found" + earlier}));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("gone.txt")));
        if (behindAnUpload) {
            QCOMPARE(shown.first(), QString("Waiting for the upload to end..."));
            QTRY_COMPARE_WITH_TIMEOUT(outcome(user, tool("upload"), true), QString("ok"), 30000);
        }
        user.click("disconnect");
    }

    // Texts that said the link was gone go once it is back, as the answers
    // of the old link do.
    void linkFailuresGoWhenTheLinkIsBack()
    {
        QVERIFY(m_f.startServer());
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);

        // Lost, with a request under way, and the tools pressed meanwhile.
        m_f.sim->SetSilent(true);
        user.type("command-line", "echo unanswered");
        user.click("command-run");
        QCOMPARE(m_f.sim->DropConnections(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#state").startsWith("Link lost"), 20000);
        for (const char* button : {"db-md5", "folder-create", "download", "upload", "copy"})
            user.click(button);
        user.type("write-id", "100");
        user.type("write-value", "7");
        user.click("write-send");
        const char* const failed[] = {"#command-answer", "#db-md5-answer", "#files-answer",
                                      "#download-transfer-state", "#upload-transfer-state", "#copy-state",
                                      "#write-state"};
        // The database MD5's texts begin with its label.
        const QRegularExpression linkFailure("^(Database MD5: )?(no answer|not sent)",
                                             QRegularExpression::CaseInsensitiveOption);
        // The end of the request under way comes from the manager, queued
        // after the state text that said the link was lost.
        for (const char* box : failed)
            QTRY_VERIFY2_WITH_TIMEOUT(linkFailure.match(user.text(box)).hasMatch(),
                                      qPrintable(QString("%1: %2").arg(box, user.text(box))), 20000);

        m_f.sim->SetSilent(false);
        QVERIFY(user.login(*m_f.sim));
        // How the request of the old link ended stays, marked; the refusals
        // for want of a link go.
        QVERIFY2(user.text("#command-answer").startsWith("Earlier link: No answer: the link to the server was lost"),
                 qPrintable(user.text("#command-answer")));
        for (const char* box : failed) {
            if (QString(box) != "#command-answer")
                QVERIFY2(user.text(box).isEmpty(), qPrintable(QString("%1: %2").arg(box, user.text(box))));
        }
        QCOMPARE(user.look("write-state"), QString());
        QCOMPARE(user.look("db-md5-answer"), QString("out"));
        QCOMPARE(user.text("#serial-answer"), QString());
        user.click("disconnect");
    }

    // A request the server never answers used to move every later answer
    // one box on: the digest asked for next showed as the serial.
    void unansweredRequestHoldsUpNoOtherTool()
    {
        QVERIFY(m_f.startServer());
        QVERIFY(writeFile(m_f.databasePath(), kServerDatabase));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        user.eval("zorRequests.settings.quietAfter = 300");

        m_f.sim->SetSilent(true);
        user.click("serial");
        QCOMPARE(user.text("#serial-answer"), QString("Serial: waiting for the server..."));
        // Whatever reaches the server now goes unanswered; the serial did.
        QTest::qWait(300);
        m_f.sim->SetSilent(false);
        user.click("db-md5");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#db-md5-answer"), "Database MD5: " + md5Of(kServerDatabase), 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#serial-answer").startsWith("Serial: no answer yet after 0.3 s"),
                                  qPrintable(user.text("#serial-answer")), 20000);
        QVERIFY(!user.text("#serial-answer").contains(md5Of(kServerDatabase)));
        user.click("disconnect");
    }

    // The heartbeat restarts a silent link by itself; the page hears only
    // "ConnectionState_Ok", "Connecting" and "Connection Ready", yet every
    // request the restart dropped ends its wait with the reason, and the
    // link's next requests get their own answers.
    void heartbeatRestartEndsTheWaitsItDropped()
    {
        HeartBeatTiming shortHeartBeat;
        shortHeartBeat.timeOut = 1000;
        shortHeartBeat.period = 100;
        setHeartBeatTiming(shortHeartBeat);
        QVERIFY(m_f.startServer());
        QVERIFY(writeFile(m_f.databasePath(), kServerDatabase));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        // The heartbeat counts the silence from the link's first answer.
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        watchTexts(user, {"serial-answer", "db-md5-answer", "command-answer", "files-answer", "state"});

        m_f.sim->SetSilent(true);
        user.type("command-line", "echo dropped");
        user.type("files-path", "dropped-folder");
        for (const char* button : {"serial", "db-md5", "command-run", "folder-create"})
            user.click(button);
        const QList<QPair<QString, QString>> ends{
            {"serial-answer", "Serial: no answer: the server was silent and the link was restarted"},
            {"db-md5-answer", "Database MD5: no answer: the server was silent and the link was restarted"},
            {"command-answer",
             "No answer: the server was silent and the link was restarted; the command may still have run"},
            {"files-answer",
             "No answer: the server was silent and the link was restarted; the folder may still have been created"}};
        // Each shows once, and stays, marked, once the link is back.
        for (const auto& end : ends) {
            QTRY_VERIFY2_WITH_TIMEOUT(shownIn(user, end.first).contains(end.second),
                                      qPrintable(end.first + ": " + shownIn(user, end.first).join(" | ") +
                                                 " / state: " + shownIn(user, "state").join(" | ")),
                                      20000);
        }
        // The state line said so too.
        QVERIFY2(!shownIn(user, "state").filter("the link was restarted").isEmpty(),
                 qPrintable(shownIn(user, "state").join(" | ")));

        // Silence no longer restarts the link. A restart that the silence
        // began may still be under way, and would drop what is asked now:
        // wait until the link is ready and no state has come for a second.
        m_f.sim->SetSilent(false);
        user.eval("zorDesk.ZORSetHeartBeatTimeOut('120000')");
        QElapsedTimer steady;
        steady.start();
        int statesSeen = -1;
        while (statesSeen != shownIn(user, "state").size() || user.text("#state") != "Connection Ready" ||
               user.eval("zorDesk.ZORIsConnected()").toString() != "true") {
            QVERIFY2(steady.elapsed() < 30000, qPrintable(shownIn(user, "state").join(" | ")));
            statesSeen = shownIn(user, "state").size();
            QTest::qWait(1000);
        }
        user.click("serial");
        user.click("db-md5");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#db-md5-answer"), "Database MD5: " + md5Of(kServerDatabase), 20000);
        user.click("disconnect");
    }

    // A slot that sends nothing says so at once; the box does not wait for
    // an answer that cannot come. The page's own check of the link passes
    // here, as it may just before the link goes.
    void requestThatWasNotSentEndsAtOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        const QString notLinked = "not connected to a server";
        QTest::newRow("database MD5") << "db-md5" << "#db-md5-answer" << "Database MD5: not sent: " + notLinked;
        QTest::newRow("serial") << "serial" << "#serial-answer" << "Serial: not sent: " + notLinked;
        // The files box serves several requests: it names which one.
        QTest::newRow("create folder") << "folder-create" << "#files-answer" << "Folder creation not sent: " + notLinked;
        QTest::newRow("delete folder") << "folder-delete" << "#files-answer" << "Folder deletion not sent: " + notLinked;
        QTest::newRow("delete file") << "file-delete" << "#files-answer" << "File deletion not sent: " + notLinked;
        QTest::newRow("upload") << "upload" << "#upload-transfer-state" << "Upload not started: " + notLinked;
        QTest::newRow("download") << "download" << "#download-transfer-state" << "Download not started: " + notLinked;
        QTest::newRow("run") << "command-run" << "#command-answer" << "Command line not sent: " + notLinked;
    }

    void requestThatWasNotSentEndsAtOnce()
    {
        QFETCH(QString, button);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        // The bridge as the page sees it, but linked as far as the page can
        // tell.
        user.eval("var bridge = window.zorDesk; window.zorDesk = {"
                  "  ZORIsConnected: function () { return 'true'; },"
                  "  ZORDatabaseMD5: function (c) { return bridge.ZORDatabaseMD5(c); },"
                  "  ZORSerial: function (c) { return bridge.ZORSerial(c); },"
                  "  ZORCreateFolder: function (p, c) { return bridge.ZORCreateFolder(p, c); },"
                  "  ZORDeleteFolder: function (p, c) { return bridge.ZORDeleteFolder(p, c); },"
                  "  ZORDeleteFile: function (p, c) { return bridge.ZORDeleteFile(p, c); },"
                  "  ZORUpload: function (p, c) { return bridge.ZORUpload(p, c); },"
                  "  ZORDownload: function (p, c) { return bridge.ZORDownload(p, c); },"
                  "  ZORExecute: function (l, c) { return bridge.ZORExecute(l, c); }"
                  "};"
                  "window.confirm = function () { return true; };");
        QCOMPARE(user.eval("zorDesk.ZORIsConnected()").toString(), QString("true"));
        user.type("files-path", "somewhere");
        user.type("upload-path", "somewhere.db");
        user.type("download-path", "somewhere.db");
        user.type("command-line", "uptime");
        user.click(button);
        QCOMPARE(user.text(box), shown);
        QCOMPARE(user.look(box.mid(1)), QString("out failed"));
    }

    // Command lines that other tools send are answered to those tools, which
    // show none; the Run box shows its own line's answer.
    void otherToolsAnswersStayOutOfTheCommandBox_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("guardian") << "zorDesk.ZORGuardian('--check all');";
        QTest::newRow("console") << "zorDesk.ZORConsole('uptime');";
        QTest::newRow("gateway start") << "zorDesk.ZORStartKNXGateway();";
        QTest::newRow("gateway stop") << "zorDesk.ZORStopKNXGateway();";
    }

    void otherToolsAnswersStayOutOfTheCommandBox()
    {
        QFETCH(QString, call);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        QVERIFY(m_f.startServer(options));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        watchTexts(user, {"command-answer"});
        // Both in one go: no answer can come between them.
        user.eval(call + pressScript("command-line", "echo person", "command-run"));
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded: echo person"), 20000);
        // Until an answer shows that the server names its lines, the
        // person's line waits for the tool's to be answered, then goes.
        QCOMPARE(shownIn(user, "command-answer"),
                 (QStringList{"Waiting for the answer to the tool's command line before it: the server's answers "
                              "would not say which of the two they answer...",
                              "Running...", "Command line recorded: echo person"}));
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines().size(), size_t(2));
        user.click("disconnect");
    }

    // An installation waits a few seconds for the answer to its restart;
    // one that comes later is nobody's, and the command a person runs then
    // shows its own answer.
    void lateRestartAnswerReachesNoBox()
    {
        setRestartAnswerBound(500);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        QVERIFY(m_f.startServer(options));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        QVERIFY(writeFile(m_f.app.path("plugin.tar.gz"), QByteArray(5000, 'p')));
        m_f.sim->HoldCommandLine("kill $(pidof mono)");
        user.type("plugin-archive", m_f.app.path("plugin.tar.gz"));
        user.click("plugin-install");
        QTRY_VERIFY_WITH_TIMEOUT(user.text("#plugin-steps").contains("the restart of the logic is not confirmed"), 20000);
        QVERIFY(m_f.sim->IsHoldingCommandLine());

        watchTexts(user, {"command-answer"});
        user.type("command-line", "echo person");
        user.click("command-run");
        m_f.sim->ReleaseCommandLine();
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded: echo person"), 20000);
        QCOMPARE(shownIn(user, "command-answer"),
                 (QStringList{"Running...", "Command line recorded: echo person"}));
        const std::vector<std::string> lines = m_f.sim->GetEngine().GetCommandLines();
        QCOMPARE(lines.back(), std::string("echo person"));
        user.click("disconnect");
    }

    // A server's refusal comes as an answer like any other; its error
    // number makes it look like the failure it is, and an answer without
    // one looks done.
    void refusalsLookLikeFailures_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("look");
        QTest::newRow("folder created") << "files-path" << "new" << "folder-create" << "files-answer"
                                        << "Folder created" << "out done";
        QTest::newRow("folder name refused") << "files-path" << "../outside" << "folder-create" << "files-answer"
                                             << "Folder name refused" << "out failed";
        QTest::newRow("folder not found") << "files-path" << "none" << "folder-delete" << "files-answer"
                                          << "Folder not found" << "out failed";
        QTest::newRow("file deleted") << "files-path" << "gone.txt" << "file-delete" << "files-answer"
                                      << "File deleted" << "out done";
        QTest::newRow("file not found") << "files-path" << "none.txt" << "file-delete" << "files-answer"
                                        << "File not found" << "out failed";
        QTest::newRow("command recorded") << "command-line" << "echo ok" << "command-run" << "command-answer"
                                          << "Command line recorded" << "out done";
        QTest::newRow("command failed") << "command-line" << "false" << "command-run" << "command-answer"
                                        << "Command line failed" << "out failed";
    }

    void refusalsLookLikeFailures()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, button);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QString, look);
        zorsim::Options options = demoServerOptions();
        options.engine.failingCommandLine = "false";
        QVERIFY(m_f.startServer(options));
        QVERIFY(writeFile(m_f.serverPath("gone.txt"), "old"));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        user.eval("window.confirm = function () { return true; }");
        user.type(field, value);
        user.click(button);
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#" + box), shown, 20000);
        QCOMPARE(user.look(box), look);
        user.click("disconnect");
    }

    // A transfer pressed while one of its direction runs waits for that
    // one's end, then runs: the kit refused it, and the line ended "done"
    // with the earlier file on the server.
    void secondTransferOfADirectionWaitsForTheFirst_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("upload") << "upload";
        QTest::newRow("download") << "download";
    }

    void secondTransferOfADirectionWaitsForTheFirst()
    {
        QFETCH(QString, direction);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        const QString second = m_f.app.path("second.db");
        const bool upload = direction == "upload";
        if (upload)
            QVERIFY(writeFile(second, kSecondUpload));
        const QString line = "#" + direction + "-transfer-state";
        const char* const field = upload ? "upload-path" : "download-path";
        user.eval(pressScript(field, upload ? toUpload() : downloaded(), qPrintable(direction)));
        user.eval(pressScript(field, second, qPrintable(direction)));
        QCOMPARE(user.text(line), QString("%1: waiting for the %2 to end...").arg(upload ? "Upload" : "Download",
                                                                                 direction));
        if (upload) {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text(line).startsWith("Upload done") &&
                                          readFile(m_f.databasePath()) == kSecondUpload,
                                      qPrintable(user.text(line)), 30000);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text(line).startsWith("Download done") && readFile(second) == kServerDatabase,
                                      qPrintable(user.text(line)), 30000);
            QCOMPARE(readFile(downloaded()), kServerDatabase);
            QCOMPARE(user.text(line), "Download done: saved to " + second +
                                          " (the download before it: done: saved to " + downloaded() + ")");
        }
        QCOMPARE(user.value(direction + "-transfer-progress"), 100.0);
        user.click("disconnect");
    }

    // While a later transfer of a direction waits, its line follows the one
    // that runs: that one's progress, then its end, done or refused, which
    // the later one's line still names when it starts. The line ends with
    // the later one's end, and the server holds the later file.
    void earlierTransferOfADirectionShowsItsProgressAndEnd_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<quint32>("maxDatabaseSize");
        QTest::addColumn<QString>("earlierPath");   // under the manager's folder
        QTest::addColumn<bool>("earlierRuns");      // whether it moves before its end
        QTest::addColumn<QString>("earlierEnd");    // its end, after the direction's name
        QTest::addColumn<QString>("earlierLook");
        const quint32 plenty = demoServerOptions().engine.databaseMaxSize;
        QTest::newRow("upload done") << "upload" << plenty << "routed-upload.db" << true
                                     << "done (routed-upload.db): Database changed" << "out done";
        // Between the two files' sizes.
        QTest::newRow("upload refused") << "upload" << quint32(kSecondUpload.size() + 1024) << "routed-upload.db"
                                        << false << "failed (routed-upload.db): the file is larger than the server takes"
                                        << "out failed";
        QTest::newRow("download done") << "download" << plenty << "routed-download.db" << true
                                       << "done: saved to %1" << "out done";
        QTest::newRow("download refused") << "download" << plenty << "no-such-folder/first.db" << false
                                          << "failed: cannot write %1" << "out failed";
    }

    void earlierTransferOfADirectionShowsItsProgressAndEnd()
    {
        QFETCH(QString, direction);
        QFETCH(quint32, maxDatabaseSize);
        QFETCH(QString, earlierPath);
        QFETCH(bool, earlierRuns);
        QFETCH(QString, earlierEnd);
        QFETCH(QString, earlierLook);
        zorsim::Options options = demoServerOptions();
        options.engine.databaseMaxSize = maxDatabaseSize;
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user, options));
        const bool upload = direction == "upload";
        const QString name = upload ? "Upload" : "Download";
        const QString earlier = m_f.app.path(earlierPath);
        earlierEnd = earlierEnd.arg(earlier);
        const QString second = m_f.app.path("second.db");
        if (upload)
            QVERIFY(writeFile(second, kSecondUpload));
        const QString line = direction + "-transfer-state";
        // Every text of the line, with its look and its bar's value then.
        user.eval(QString("window.lineSeen = [];"
                          "(function () {"
                          "  var line = document.getElementById(%1), bar = document.getElementById(%2);"
                          "  new MutationObserver(function () {"
                          "    lineSeen.push({text: line.textContent, look: line.className, bar: bar.value});"
                          "  }).observe(line, {childList: true, characterData: true, subtree: true, attributes: true});"
                          "})();")
                      .arg(literal(line), literal(direction + "-transfer-progress")));
        const char* const field = upload ? "upload-path" : "download-path";
        user.eval(pressScript(field, earlier, qPrintable(direction)) + pressScript(field, second, qPrintable(direction)));

        // The later one's end still names the earlier one's: a refusal of
        // the earlier file must not vanish behind the later one's success.
        const QString beforeIt = QString(" (the %1 before it: %2)").arg(direction, earlierEnd);
        if (upload) {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#" + line).startsWith("Upload done") &&
                                          readFile(m_f.databasePath()) == kSecondUpload,
                                      qPrintable(user.text("#" + line)), 30000);
            QCOMPARE(user.text("#" + line), "Upload done (second.db): Database changed" + beforeIt);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#" + line).startsWith("Download done") &&
                                          readFile(second) == kServerDatabase,
                                      qPrintable(user.text("#" + line)), 30000);
            QCOMPARE(user.text("#" + line), "Download done: saved to " + second + beforeIt);
        }
        QCOMPARE(user.look(line), QString("out done"));
        QCOMPARE(user.value(direction + "-transfer-progress"), 100.0);

        struct Seen {
            QString text, look;
            double bar;
        };
        QVector<Seen> seen;
        const QJsonArray all =
            QJsonDocument::fromJson(user.eval("JSON.stringify(lineSeen)").toString().toUtf8()).array();
        for (const QJsonValue& v : all) {
            const QJsonObject o = v.toObject();
            seen.push_back({o.value("text").toString(), o.value("look").toString(), o.value("bar").toDouble()});
        }
        QStringList texts;
        for (const Seen& s : seen)
            texts << s.text;
        const QString all_ = texts.join("\n");

        // The running one's progress, in words and in the bar, while the
        // later one waits.
        const QRegularExpression running(
            QString("^%1 of %2: (\\d+) % \u2014 the next %3 waits for it to end$")
                .arg(name, QRegularExpression::escape(QFileInfo(earlier).fileName()), direction));
        QList<double> bars;
        int endAt = -1;
        for (int i = 0; i < seen.size(); ++i) {
            const QRegularExpressionMatch match = running.match(seen[i].text);
            if (match.hasMatch()) {
                QCOMPARE(qRound(seen[i].bar), match.captured(1).toInt());
                bars << seen[i].bar;
            }
            if (seen[i].text == name + " " + earlierEnd && endAt < 0)
                endAt = i;
        }
        if (earlierRuns)
            QVERIFY2(bars.size() >= 2 && bars.first() < bars.last(), qPrintable(all_));

        // Its end, in its own look; then the later one's start names it.
        QVERIFY2(endAt >= 0, qPrintable(all_));
        QCOMPARE(seen[endAt].look, earlierLook);
        const QString started = QString("%1 started (the %2 before it: %3)").arg(name, direction, earlierEnd);
        bool startedAfter = false;
        for (int i = endAt + 1; i < seen.size(); ++i)
            startedAfter = startedAfter || seen[i].text == started;
        QVERIFY2(startedAfter, qPrintable(all_));
        user.click("disconnect");
    }

    // Three uploads pressed at once go in turn. The middle one is earlier
    // work of the line too: its progress and end are its own, and the line
    // says "started" for the latest one only once that one goes, after both
    // ends before it.
    void threeTransfersOfADirectionGoInTurn()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        const QString second = m_f.app.path("second.db");
        const QString third = m_f.app.path("third.db");
        const QByteArray thirdUpload(1024 * 1024, 'w');
        QVERIFY(writeFile(second, kSecondUpload));
        QVERIFY(writeFile(third, thirdUpload));
        user.eval("window.lineSeen = [];"
                  "(function () {"
                  "  var line = document.getElementById('upload-transfer-state');"
                  "  new MutationObserver(function () {"
                  "    var text = line.textContent;"
                  "    if (lineSeen[lineSeen.length - 1] !== text) lineSeen.push(text);"
                  "  }).observe(line, {childList: true, characterData: true, subtree: true});"
                  "})();");
        user.eval(pressScript("upload-path", toUpload(), "upload") + pressScript("upload-path", second, "upload") +
                  pressScript("upload-path", third, "upload"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#upload-transfer-state") ==
                                          "Upload done (third.db): Database changed (the upload before it: done (second.db): Database changed)" &&
                                      readFile(m_f.databasePath()) == thirdUpload,
                                  qPrintable(user.text("#upload-transfer-state")), 30000);

        const QStringList seen = user.eval("lineSeen.join('\\n')").toString().split('\n');
        const QString started = "Upload started (the upload before it: done (second.db): Database changed)";
        const int startedAt = seen.indexOf(started);
        QVERIFY2(startedAt > 0, qPrintable(seen.join('\n')));
        QCOMPARE(seen.mid(0, startedAt).filter(QRegularExpression("^Upload done \\((routed-upload|second)\\.db\\): Database changed$")).size(), 2);
        QVERIFY2(!seen.mid(0, startedAt).join('\n').contains("Upload in progress"), qPrintable(seen.join('\n')));
        QCOMPARE(seen.last(),
                 QString("Upload done (third.db): Database changed (the upload before it: done (second.db): Database changed)"));
        user.click("disconnect");
    }

    // A held request's box says it waits for what holds it until the manager
    // sends it, whatever else is answered meanwhile; only then does its
    // silence count.
    void heldRequestWaitsUntilItIsSent_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("heldText");
        QTest::addColumn<QString>("silent");   // how the box begins once sent and unanswered
        QTest::newRow("database MD5") << "database MD5" << "#db-md5-answer"
                                      << "Database MD5: waiting for the upload to end..."
                                      << "Database MD5: no answer yet after 0.3 s";
        QTest::newRow("file deletion") << "file deletion" << "#files-answer" << "Waiting for the upload to end..."
                                       << "No answer yet after 0.3 s";
        QTest::newRow("upload") << "upload" << "#upload-transfer-state" << "Upload: waiting for the upload to end..."
                                << "Upload started (the upload before it: done (routed-upload.db): Database changed) \u2014 nothing "
                                   "has come for 0.3 s";
    }

    void heldRequestWaitsUntilItIsSent()
    {
        QFETCH(QString, held);
        QFETCH(QString, box);
        QFETCH(QString, heldText);
        QFETCH(QString, silent);
        using Zor = kav::kavVeltTcpClientZor;
        HoldingSim* sim = new HoldingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(writeFile(m_f.databasePath(), kServerDatabase));
        QVERIFY(writeFile(toUpload(), kUploadedDatabase));
        const QString second = m_f.app.path("second.db");
        QVERIFY(writeFile(second, kSecondUpload));
        QVERIFY(writeFile(m_f.serverPath("gone.txt"), "old"));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*sim));
        user.eval("window.confirm = function () { return true; }");
        user.eval("zorRequests.settings.quietAfter = 300");

        // The upload gets no answer for now; the serial does.
        sim->Hold([](uint32_t command) { return command != Zor::CmdServerSerial; });
        user.eval(press(tool("upload")));
        user.eval(held == "upload" ? pressScript("upload-path", second, "upload") : press(tool(held)));
        QCOMPARE(user.text(box), heldText);
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        // Well past the quiet spell after that answer.
        QTest::qWait(1000);
        QCOMPARE(user.text(box), heldText);

        // The upload runs to its end; what it held goes out then and gets no
        // answer.
        sim->Hold([seenEnd = false](uint32_t command) mutable {
            if (seenEnd)
                return true;
            seenEnd = command == Zor::CmdDbChange;
            return false;
        });
        sim->Flush();
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box).startsWith(silent), qPrintable(user.text(box)), 30000);

        sim->Hold(nullptr);
        sim->Flush();
        if (held == "database MD5") {
            QTRY_COMPARE_WITH_TIMEOUT(user.text(box), "Database MD5: " + md5Of(kUploadedDatabase), 30000);
        } else if (held == "file deletion") {
            QTRY_COMPARE_WITH_TIMEOUT(user.text(box), QString("File deleted"), 30000);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text(box).startsWith("Upload done") &&
                                          readFile(m_f.databasePath()) == kSecondUpload,
                                      qPrintable(user.text(box)), 30000);
        }
        user.click("disconnect");
    }

    // A request held behind one the server never answers ends after the
    // bound, unsent, and says why; it is not sent later.
    void heldRequestEndsWhenWhatHoldsItIsNeverAnswered_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("ended");
        QTest::newRow("upload behind a database MD5")
            << "database MD5" << "upload"
            << "Upload not sent: the database MD5 request has had no answer for 0.5 s";
        QTest::newRow("upload behind a file deletion")
            << "file deletion" << "upload"
            << "Upload not sent: the file deletion has had no answer for 0.5 s";
        QTest::newRow("upload behind an upload")
            << "upload" << "upload" << "Upload not sent: the upload has had no answer for 0.5 s";
        QTest::newRow("download behind a database MD5")
            << "database MD5" << "download"
            << "Download not sent: the database MD5 request has had no answer for 0.5 s";
        QTest::newRow("database MD5 behind an upload")
            << "upload" << "database MD5" << "Database MD5: not sent: the upload has had no answer for 0.5 s";
        QTest::newRow("file deletion behind an upload")
            << "upload" << "file deletion" << "File deletion not sent: the upload has had no answer for 0.5 s";
    }

    void heldRequestEndsWhenWhatHoldsItIsNeverAnswered()
    {
        QFETCH(QString, first);
        QFETCH(QString, held);
        QFETCH(QString, ended);
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        QVERIFY(prepare(user));
        user.eval("window.confirm = function () { return true; }");
        m_f.sim->SetSilent(true);
        user.eval(press(tool(first)) + press(tool(held)));
        const Tool& t = tool(held);
        QTRY_COMPARE_WITH_TIMEOUT(user.text(t.box), ended, 20000);
        QCOMPARE(user.look(QString(t.box).mid(1)), QString("out failed"));

        // Nothing of it goes once the server answers again.
        m_f.sim->SetSilent(false);
        user.click("serial");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#serial-answer"), QString("Serial: ZOR-SIM-0001"), 20000);
        QTest::qWait(200);
        QCOMPARE(user.text(t.box), ended);
        if (held == "upload")
            QCOMPARE(readFile(m_f.databasePath()), kServerDatabase);
        if (held == "file deletion")
            QVERIFY(QFileInfo::exists(m_f.serverPath("gone.txt")));
        user.click("disconnect");
    }

    // An answer the manager cannot read shows as its request's failure, in
    // the words it came in, never as done.
    void unreadableAnswerShowsAsItsRequestsFailure()
    {
        zorsim::Faults faults;
        faults.nonJson = true;
        QVERIFY(m_f.startServer(demoServerOptions(), faults));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        user.eval(pressScript("files-path", "made-here", "folder-create"));
        QTRY_VERIFY_WITH_TIMEOUT(user.look("files-answer").contains("failed"), 20000);
        QVERIFY2(user.text("#files-answer").contains("The server's answer cannot be read: not json: "),
                 qPrintable(user.text("#files-answer")));
        user.eval(pressScript("command-line", "echo x", "command-run"));
        QTRY_VERIFY_WITH_TIMEOUT(user.look("command-answer").contains("failed"), 20000);
        QVERIFY2(user.text("#command-answer").contains("The server's answer cannot be read: not json: "),
                 qPrintable(user.text("#command-answer")));
        user.click("disconnect");
    }

    // Serials pressed twice at once: the second says what it waits for,
    // then reads its own answer, as the first does.
    void secondSerialWaitsForTheFirstsAnswer()
    {
        QVERIFY(m_f.startServer(demoServerOptions()));
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*m_f.sim));
        watchTexts(user, {"serial-answer"});
        user.eval("document.getElementById('serial').click(); document.getElementById('serial').click()");
        QTRY_COMPARE_WITH_TIMEOUT(user.look("serial-answer"), QString("out done"), 20000);
        QCOMPARE(user.text("#serial-answer"),
                 QString("Serial: ZOR-SIM-0001 (the serial request before it: ZOR-SIM-0001)"));
        QVERIFY2(shownIn(user, "serial-answer")
                     .contains("Serial: waiting for the answer to the serial request before it: the server's answers "
                               "would not say which of the two they answer..."),
                 qPrintable(shownIn(user, "serial-answer").join("\n")));
        user.click("disconnect");
    }

    // Serials pressed five times at once: the last one's line names only
    // the request right before it and how that one ended, in words of that
    // one's own, never what that one said of the request before it. The
    // line is as long as after two presses, whether the server answers
    // every serial or none (each then ends unanswered in turn, the next one
    // going on a link made anew).
    void manySerialsPressedAtOnceLeaveALineOfBoundedLength_data()
    {
        QTest::addColumn<bool>("answersHeld");
        QTest::addColumn<QString>("shown");
        QTest::newRow("every serial answered")
            << false << "Serial: ZOR-SIM-0001 (the serial request before it: ZOR-SIM-0001)";
        QTest::newRow("no serial answered")
            << true
            << "Serial: no answer in 0.3 s (the serial request before it: no answer in 0.3 s)";
    }

    void manySerialsPressedAtOnceLeaveALineOfBoundedLength()
    {
        QFETCH(bool, answersHeld);
        QFETCH(QString, shown);
        setTextAnswerBound(300);
        setHoldAnswerBound(300);
        auto* sim = new HoldingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*sim));
        if (answersHeld)
            sim->Hold([](uint32_t command) { return command == zorsim::kCmdServerSerial; });
        watchTexts(user, {"serial-answer"});
        user.eval(QString("document.getElementById('serial').click();").repeated(5));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#serial-answer") == shown,
                                  qPrintable(shownIn(user, "serial-answer").join("\n")), 20000);
        QCOMPARE(user.look("serial-answer"), answersHeld ? QString("out failed") : QString("out done"));
        for (const QString& text : shownIn(user, "serial-answer"))
            QVERIFY2(text.count("before it") <= 2, qPrintable(shownIn(user, "serial-answer").join("\n")));
        user.click("disconnect");
    }

    // A text the page hands to the Run box's callback shows there, and the
    // line under way still shows its own answer when it comes.
    void pagesOwnTextInTheRunBoxLeavesTheAnswerToTheLine()
    {
        PausableSim* sim = new PausableSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QVERIFY(user.login(*sim));
        sim->Pause();
        user.type("command-line", "echo late");
        user.click("command-run");
        QCOMPARE(user.text("#command-answer"), QString("Running..."));
        user.eval("zorDesk.ZORExecuteDone('Checked by the page')");
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Checked by the page"), 20000);
        sim->GoOn();
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded"), 20000);
        QCOMPARE(sim->GetEngine().GetCommandLines(), std::vector<std::string>{"echo late"});
        user.click("disconnect");
    }
};

QTEST_MAIN(JsPageRequestsTest)
#include "js_page_requests_test.moc"
