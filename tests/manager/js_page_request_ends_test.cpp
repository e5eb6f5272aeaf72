// The program's own page, pressed through its buttons against the simulated
// server: every request ends in its own box, with its own end. A record, an
// answer or a drop never shows on the line of another request; work that a
// new Connect, a Disconnect or a restarted link ends says so, and a new link
// keeps how the old one's requests ended; a request that was held and never
// went out reads "not sent"; and the bound of a held request counts only the
// server's news.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "zor_sim.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;
using kavtest::HoldingSim;
using kavtest::PausableSim;

namespace {

// The server's database, and two others to upload over it.
const QByteArray kServerDatabase(3 * 1024 * 1024, 'd');
const QByteArray kFirstUpload(2 * 1024 * 1024, 'u');
const QByteArray kSecondUpload(1536 * 1024, 'v');

// Types `value` into `input`, as script.
QString typeScript(const char* input, const QString& value)
{
    return QString("document.getElementById(%1).value = %2;").arg(literal(input), literal(value));
}

// Types `value` into `input` (when given) and presses `button`, as script.
QString pressScript(const char* input, const QString& value, const char* button)
{
    return (input ? typeScript(input, value) : QString()) +
           QString("document.getElementById(%1).click();").arg(literal(button));
}

// Keeps every text that the boxes `ids` take, in order, in
// window.seen[id]: some show only for a moment.
void watchTexts(const PageUser& user, const QStringList& ids)
{
    user.eval(QString("window.seen = window.seen || {};"
                      "%1.forEach(function (id) {"
                      "  var box = document.getElementById(id); seen[id] = [];"
                      "  new MutationObserver(function () {"
                      "    if (seen[id][seen[id].length - 1] !== box.textContent) seen[id].push(box.textContent);"
                      "  }).observe(box, {childList: true, characterData: true, subtree: true});"
                      "});")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact))));
}

QStringList seenIn(const PageUser& user, const QString& id)
{
    QStringList texts;
    const QJsonArray all =
        QJsonDocument::fromJson(user.eval(QString("JSON.stringify(seen[%1])").arg(literal(id))).toString().toUtf8())
            .array();
    for (const QJsonValue& text : all)
        texts << text.toString();
    return texts;
}

QString box(const QString& id)
{
    return "#" + id;
}

} // namespace

class JsPageRequestEndsTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f{AppFolder::Program};

    // A file beside the manager's folder.
    QString local(const QString& name) const { return m_f.app.path(name); }

    // A server of the test's own kind, its database, the files to upload,
    // and the page linked to it.
    template <typename Sim>
    Sim* startLinked(PageUser& user, const zorsim::Options& options = demoServerOptions())
    {
        Sim* sim = new Sim(options);
        m_f.sim.reset(sim);
        if (sim->Start() != 0 || !writeFile(m_f.databasePath(), kServerDatabase) ||
            !writeFile(local("first.db"), kFirstUpload) || !writeFile(local("second.db"), kSecondUpload) ||
            !user.waitForPage() || !user.login(*sim))
            return nullptr;
        user.eval("window.confirm = function () { return true; }");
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
        setHoldAnswerBound(kHoldAnswerBound);
        setCopyAnswerBound(kCopyAnswerBound);
    }

    // Two transfers of one direction while the server keeps its answers
    // back: the later one is dropped at the bound. When the server goes on,
    // the earlier one's progress and end show as its own, naming its file,
    // and the line still says that the later one was not sent.
    void earlierTransferEndsAsItsOwnAfterTheLaterWasDropped_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("upload") << "upload";
        QTest::newRow("download") << "download";
    }

    void earlierTransferEndsAsItsOwnAfterTheLaterWasDropped()
    {
        QFETCH(QString, direction);
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked<PausableSim>(user);
        QVERIFY(sim);
        const bool upload = direction == "upload";
        const QString line = direction + "-transfer-state";
        const char* const field = upload ? "upload-path" : "download-path";
        const QString first = local(upload ? "first.db" : "first-download.db");
        const QString second = local(upload ? "second.db" : "second-download.db");
        watchTexts(user, {line});

        sim->Pause();
        user.eval(pressScript(field, first, qPrintable(direction)) + pressScript(field, second, qPrintable(direction)));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("not sent"), qPrintable(user.text(box(line))), 20000);
        sim->GoOn();

        // The earlier one reaches its end on the server.
        if (upload)
            QTRY_VERIFY_WITH_TIMEOUT(readFile(m_f.databasePath()) == kFirstUpload, 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(readFile(first) == kServerDatabase, 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("first") && user.text(box(line)).contains("done") &&
                                      user.text(box(line)).contains("not sent"),
                                  qPrintable(seenIn(user, line).join("\n")), 10000);
        QVERIFY2(user.text(box(line)).contains(QFileInfo(first).fileName()), qPrintable(user.text(box(line))));
        // The person's latest request did not go.
        QCOMPARE(user.look(line), QString("out failed"));

        const QStringList seen = seenIn(user, line);
        const int dropped = seen.indexOf(QRegularExpression(".*not sent.*"));
        for (int i = dropped; i < seen.size(); ++i) {
            QVERIFY2(seen[i].contains("not sent"), qPrintable(seen.mid(dropped).join("\n")));
            QVERIFY2(!seen[i].contains("not sent: Database changed"), qPrintable(seen.mid(dropped).join("\n")));
            // A reason always follows.
            QVERIFY2(!seen[i].trimmed().endsWith("not sent:"), qPrintable(seen.mid(dropped).join("\n")));
        }
        // Nothing of the later one went.
        QTest::qWait(300);
        if (upload)
            QCOMPARE(readFile(m_f.databasePath()), kFirstUpload);
        else
            QVERIFY(!QFileInfo::exists(second));
        user.click("disconnect");
    }

    // Upload pressed the moment the line shows the end of the one before:
    // that end is not the new upload's, the new one's line waits for its
    // own, and a stall of it is still reported.
    void uploadPressedAtTheEndOfTheOneBeforeIsWatched()
    {
        using Zor = kav::kavVeltTcpClientZor;
        PageUser user(m_f.app.folder());
        HoldingSim* sim = startLinked<HoldingSim>(user);
        QVERIFY(sim);
        user.eval("zorRequests.settings.quietAfter = 300");
        const QString line = "upload-transfer-state";
        watchTexts(user, {line});
        // The server answers the first upload to its end, then nothing.
        sim->Hold([seenEnd = false](uint32_t command) mutable {
            if (seenEnd)
                return true;
            seenEnd = command == Zor::CmdDbChange;
            return false;
        });
        // Pressed while the page still shows that end: the DOM's own
        // modification event comes inside the script that changed the line.
        user.eval(QString("(function () {"
                          "  var line = document.getElementById('upload-transfer-state'), pressed = false;"
                          "  line.addEventListener('DOMSubtreeModified', function () {"
                          "    if (pressed || line.textContent.indexOf('done') < 0) return;"
                          "    pressed = true;"
                          "    window.textsBeforePress = seen['upload-transfer-state'].length;"
                          "    document.getElementById('upload-path').value = %1;"
                          "    document.getElementById('upload').click();"
                          "  });"
                          "})();")
                      .arg(literal(local("second.db"))));
        user.eval(pressScript("upload-path", local("first.db"), "upload"));

        QTRY_VERIFY_WITH_TIMEOUT(user.eval("typeof window.textsBeforePress").toString() == "number", 30000);
        QCOMPARE(readFile(m_f.databasePath()), kFirstUpload);
        // The new upload gets no answer: its line says so.
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("nothing has come"),
                                  qPrintable(seenIn(user, line).join("\n")), 10000);
        const QStringList beforeItsEnd = seenIn(user, line);
        for (const QString& text : beforeItsEnd.mid(user.eval("textsBeforePress").toInt()))
            QVERIFY2(!text.contains("Upload done"), qPrintable(beforeItsEnd.join("\n")));

        sim->Hold(nullptr);
        sim->Flush();
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(m_f.databasePath()) == kSecondUpload &&
                                      user.text(box(line)).startsWith("Upload done"),
                                  qPrintable(seenIn(user, line).join("\n")), 30000);
        QCOMPARE(user.look(line), QString("out done"));
        user.click("disconnect");
    }

    // A copy pressed while a long one runs waits for it and is then made;
    // each "Copy complete" names the copy it reports.
    void copyPressedDuringACopyIsMadeAfterIt()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        const QByteArray big(20 * 1024 * 1024, 'f');
        const QByteArray small(100000, 's');
        QVERIFY(writeFile(local("first.bin"), big));
        QVERIFY(writeFile(local("second.bin"), small));
        watchTexts(user, {"copy-state"});
        user.eval(typeScript("copy-local", local("first.bin")) + pressScript("copy-server", "first.bin", "copy") +
                  typeScript("copy-local", local("second.bin")) + pressScript("copy-server", "second.bin", "copy"));
        // What the box said at once, read once both copies are over.
        const QString held = user.text("#copy-state");

        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_f.serverPath("first.bin")) == big, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(m_f.serverPath("second.bin")) == small &&
                                      user.text("#copy-state").contains("Copy complete: second.bin"),
                                  qPrintable(seenIn(user, "copy-state").join("\n")), 20000);
        QCOMPARE(user.look("copy-state"), QString("out done"));
        QCOMPARE(readFile(m_f.serverPath("first.bin")), big);
        QVERIFY2(held.contains("wait") && held.contains("first.bin"), qPrintable(held));
        for (const QString& text : seenIn(user, "copy-state")) {
            if (text.contains("Copy complete"))
                QVERIFY2(text.contains(QRegularExpression("Copy complete: (first|second)\\.bin")),
                         qPrintable(seenIn(user, "copy-state").join("\n")));
        }
        user.click("disconnect");
    }
};

QTEST_MAIN(JsPageRequestEndsTest)
#include "js_page_request_ends_test.moc"
