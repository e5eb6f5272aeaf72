// The page bridge driven the way the page drives it: a small recording page in
// a temporary application folder calls zorDesk.X(...) and the test waits for
// what arrives back in the page.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <atomic>
#include <memory>

#include "JS.h"
#include "JSMessagesThread.h"
#include "bridge_server.h"
#include "http_test_server.h"
#include "modal_answerer.h"
#include "zor_sim.h"

using bridgetest::BridgeFixture;
using bridgetest::closedPort;
using bridgetest::connectAsDemo;
using bridgetest::demoServerOptions;
using bridgetest::writeFile;

namespace {

// Records every call the manager makes into the page.
const char* const kRecordingPage = bridgetest::recordingPage();

} // namespace

// Works one page at a time: init() opens it before each test function or data row and cleanup()
// closes it, while the folders and files under the fixture stay for the whole run. Calls go in
// through eval(), and what the bridge sends back shows up as entries of the page's calls array,
// the kind first and the argument second. Answers pass through a script thread and the event loop,
// so a test has to wait with QTRY_ macros before it reads them.
class JsBridgeTest : public QObject {
    Q_OBJECT

private:
    // Made once the program's own inspector port has been checked.
    std::unique_ptr<BridgeFixture> m_f;

    QString root() const { return m_f->app.root(); }
    // The data rows of foreignPagesGetNoBridge() spell this folder as root() + "/app", so the two
    // must keep agreeing or those pages are not found.
    QString appFolder() const { return m_f->app.folder(); }
    JS* bridge() const { return m_f->page->bridge(); }
    QWebView* view() const { return m_f->page->view(); }
    QWebFrame* frame() const { return m_f->page->frame(); }
    QVariant eval(const QString& script) const { return m_f->page->eval(script); }
    int callCount() const { return m_f->page->callCount(); }
    // Field 0 is the kind and field 1 the argument: after ["debug","m3"] they give "debug" and
    // "m3". Strings come back as they are, other values as JSON. With no calls the result is
    // empty, just as for an empty text, so wait on callCount() first.
    QString lastCall(int field = 1) const
    {
        return eval(QString("(function(){var c=calls[calls.length-1];"
                            "return c ? (typeof c[%1]==='string' ? c[%1] : JSON.stringify(c[%1])) : '';})()")
                        .arg(field))
            .toString();
    }
    QString callsText() const { return m_f->page->callsText(); }
    bool hasCall(const QString& kind, const QString& text) const { return m_f->page->hasCall(kind, text); }

    // True means that loading ended within ten seconds; the success flag the signal carries is not
    // read. Callers therefore look at window.calls or bridgeAtStart to learn which page they have.
    bool waitForLoad(const QUrl& url)
    {
        // The spy has to exist before setUrl(), or a load that finishes early would go unnoticed
        // and the wait would run out.
        QSignalSpy loaded(frame(), &QWebFrame::loadFinished);
        view()->setUrl(url);
        return loaded.wait(10000);
    }

private slots:
    void initTestCase()
    {
        // The program's pages get their inspector on port 9999; the tests'
        // pages get none, so no test holds that port.
        QCOMPARE(JS::inspectorServerPort(), 9999);
        m_f.reset(new BridgeFixture);
        QVERIFY(m_f->app.isValid());
        // These copies hold the same recording script, so when one of them has no bridge the
        // reason is where it lies, not what it contains.
        QVERIFY(writeFile(root() + "/elsewhere/page.html", kRecordingPage));
        QVERIFY(writeFile(appFolder() + "/data2/html/index.html", kRecordingPage));
        QVERIFY(writeFile(appFolder() + "/page.html", kRecordingPage));
    }

    void init() { QVERIFY(m_f->openPage()); }
    void cleanup() { m_f->close(); }

    void bridgeIsThereBeforeThePageRuns()
    {
        QCOMPARE(eval("bridgeAtStart").toBool(), true);
        QCOMPARE(eval("zorDesk.getQTRelease()").toString(), QString("Ver 1.05 26/04/2020"));
        QVERIFY(QDir(appFolder() + "/data/project/assets").exists());
        QCOMPARE(bridge()->windowTitle(), QString("ZORManager"));
        // A dynamic property that was never set reads back as an invalid QVariant, which is how
        // the missing inspector port shows.
        QVERIFY(!view()->page()->property("_q_webInspectorServerPort").isValid());
    }

    void pageActsOnTheMainWindow()
    {
        QWidget window;
        window.resize(500, 400);
        JS* bridge = new JS(appFolder(), &window);
        // The view is found by its object name. If "webView" were renamed, findChild() would
        // return null and this line would crash instead of failing a check.
        QWebFrame* page = bridge->findChild<QWebView*>("webView")->page()->mainFrame();
        // This bridge is made outside the fixture, so nothing has waited for its page yet; the
        // script is asked again and again until the bridge object is there.
        QTRY_VERIFY_WITH_TIMEOUT(page->evaluateJavaScript("typeof window.zorDesk").toString() == "object", 10000);
        QVERIFY(window.windowTitle().isEmpty());
        page->evaluateJavaScript("zorDesk.setWindowTitle('Kitchen')");
        QCOMPARE(window.windowTitle(), QString("Kitchen"));
        // Shrinking the bridge first makes sure that the size seen below can only come from
        // pageLoaded(). The window is 500 by 400 and the bridge is expected one pixel smaller each
        // way, 499 by 399.
        bridge->resize(10, 10);
        page->evaluateJavaScript("zorDesk.pageLoaded(false)");
        QCOMPARE(bridge->size(), QSize(499, 399));
    }

    // The page's questions and notices come up in boxes titled with the
    // program's name, or with the title the page gave the window; they are
    // worked while open, as a person would.
    void pageDialogsCarryTheProgramsTitle_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("pageTitle");   // set through setWindowTitle first; "" for none
        QTest::addColumn<QString>("shown");
        QTest::newRow("confirm") << "confirm('Delete the folder?')" << "" << "ZORManager";
        QTest::newRow("alert") << "alert('Saved')" << "" << "ZORManager";
        QTest::newRow("prompt") << "prompt('Name?', 'Kitchen')" << "" << "ZORManager";
        QTest::newRow("confirm, page's title") << "confirm('Delete the folder?')" << "Living room"
                                               << "Living room";
    }

    void pageDialogsCarryTheProgramsTitle()
    {
        QFETCH(QString, script);
        QFETCH(QString, pageTitle);
        QFETCH(QString, shown);
        QWidget window;
        JS* bridge = new JS(appFolder(), &window);
        QWebFrame* page = bridge->findChild<QWebView*>("webView")->page()->mainFrame();
        QTRY_VERIFY_WITH_TIMEOUT(page->evaluateJavaScript("typeof window.zorDesk").toString() == "object", 10000);
        // With an empty pageTitle the window's title is never set, so those rows check that the
        // program's name is used in its place.
        if (!pageTitle.isEmpty())
            page->evaluateJavaScript("zorDesk.setWindowTitle(" + bridgetest::literal(pageTitle) + ")");

        QString title;
        // This must be in place before the script runs: confirm(), alert() and prompt() do not
        // return until their box closes, so the box has to be answered from inside
        // evaluateJavaScript(). The title is copied while the dialog still exists.
        bridgetest::ModalAnswerer<QDialog> answerer([&](QDialog* dialog) {
            title = dialog->windowTitle();
            dialog->reject();
        });
        page->evaluateJavaScript(script);
        QVERIFY2(answerer.acted(), "no dialog came up");
        QCOMPARE(title, shown);
    }

    void everyOperationIsDeclaredOnce()
    {
        const QMetaObject& meta = JS::staticMetaObject;
        QSet<QByteArray> names;
        int slotCount = 0;
        // Starting at methodOffset() leaves out the slots inherited from the base classes.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Public)
                continue;
            ++slotCount;
            names.insert(method.name());
        }
        // moc lists an overload, and each shorter form of a slot with default arguments, as a
        // further method of the same name. Equal numbers of slots and names therefore mean that
        // each operation has one signature. Adding or removing an operation changes all three
        // counts here.
        QCOMPARE(slotCount, 109);
        QCOMPARE(names.size(), 109);
        // The total also takes in signals, non-public slots and invokable methods, so any one of
        // those would push it above the number of public slots.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), 109);   // and no signals
    }

    void quotedTextsArriveWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ordinary") << QString("Connection Ready");
        QTest::newRow("empty") << QString();
        QTest::newRow("double quote") << QString("say \"hi\"");
        QTest::newRow("single quote") << QString("it's");
        QTest::newRow("backslash") << QString("C:\\dir\\n");
        QTest::newRow("line breaks") << QString("one\ntwo\r\nthree");
        // In older JavaScript these two characters end a line even inside a string literal, so
        // left unescaped they make the whole script a syntax error.
        QTest::newRow("line separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c";
        // The zero character would cut the text short if it passed through a C string on its way.
        QTest::newRow("controls") << QString("tab\tnul") + QChar(0) + "bell" + QChar(7);
        // Put between quotes without escaping, this gives (""); window.pwned = 1; (""), a valid
        // script that sets the variable.
        QTest::newRow("breakout") << QString("\"); window.pwned = 1; (\"");
        // This one gets through when quotes are escaped but backslashes are not: the leading \"
        // turns into \\", an escaped backslash followed by a closing quote. The // at the end
        // hides what is left of the call.
        QTest::newRow("breakout with backslash") << QString("\\\"); window.pwned = 1; //");
        QTest::newRow("script tag") << QString("</script><script>window.pwned=1</script>");
        // Halves of a surrogate pair on their own have no valid UTF-8 form, so a detour through
        // UTF-8 would replace them and the comparison would fail.
        QTest::newRow("lone surrogate halves") << QString("x") + QChar(0xD800) + "y" + QChar(0xDC00);
        QTest::newRow("non-latin") << QString::fromUtf8("Temperatur \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x92\xa1");
    }

    // The text crosses twice, into the bridge as the literal built here and back to the page in
    // the script the bridge queues, so both directions must keep every character.
    void quotedTextsArriveWhole()
    {
        QFETCH(QString, text);
        // The page hands the text over exactly as it would, as a JS literal.
        eval("zorDesk.ZORManagerDebug(" + JS::javaScriptStringLiteral(text) + ")");
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), 1, 10000);
        QCOMPARE(lastCall(0), QString("debug"));
        QCOMPARE(lastCall(), text);
        QVERIFY2(eval("typeof window.pwned").toString() == "undefined", "a server text ran as script");
    }

    void quotedFormKeepsItsShapeForOrdinaryTexts()
    {
        // The parentheses around the callback let it be a function expression as well as a name:
        // (function (t) { ... })("text") is a valid call, while the same without them is a syntax
        // error.
        QCOMPARE(JS::quotedCallback("cb", "Connection Ready"), QString("(cb)(\"Connection Ready\")"));
        QCOMPARE(JS::quotedCallback("QT.debug", ""), QString("(QT.debug)(\"\")"));
        QCOMPARE(JS::bareCallback("cb", "{\"a\":1}"), QString("(cb)({\"a\":1})"));
    }

    void bareJsonArrivesWhole()
    {
        // Server texts inside a JSON answer (file names, info texts) may hold
        // the two line separators, which JSON allows but a script does not.
        const QString info = QString("one") + QChar(0x2028) + "two" + QChar(0x2029) + "\"three\"";
        // QJsonDocument writes the two separators unescaped, so bareCallback() is what has to make
        // them fit for a script.
        const QJsonObject record{{"GetInfo", info}, {"IsEnd", "false"}};
        const QString json = QString::fromUtf8(QJsonDocument(record).toJson());
        bridge()->queueJavaScript(JS::bareCallback("record", json));
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), 1, 10000);
        QCOMPARE(eval("calls[0][1].GetInfo").toString(), info);
        QCOMPARE(eval("calls[0][1].IsEnd").toString(), QString("false"));
    }

    void queuedAnswersKeepTheirOrder()
    {
        eval("for (var i = 0; i < 50; ++i) zorDesk.ZORManagerDebug('m' + i);");
        // The loop in the page ends before its answers arrive, so the full number is awaited
        // before the order is compared.
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), 50, 10000);
        QString expected = "[";
        for (int i = 0; i < 50; ++i)
            expected += QString("%1[\"debug\",\"m%2\"]").arg(i ? "," : "").arg(i);
        // Comparing the whole list, [["debug","m0"],["debug","m1"],...], catches a lost, doubled
        // or swapped message alike.
        QCOMPARE(callsText(), expected + "]");
    }

    // When a callback returns a text, the bridge runs that text as a script of its own. The second
    // message shows that the queue has moved on, and evaluatedReturn shows that the returned text
    // ran.
    void callbackReturningTextIsEvaluated()
    {
        eval("zorDesk.ZORManagerDebug('return-script'); zorDesk.ZORManagerDebug('after');");
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), 2, 10000);
        QCOMPARE(eval("window.evaluatedReturn").toInt(), 42);
    }

    void rejectedScriptDoesNotStopTheQueue()
    {
        // No connection callback was ever given: the script is not valid.
        eval("zorDesk.ZORConnectionReady(); zorDesk.ZORManagerDebug('after');");
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), 1, 10000);
        QCOMPARE(lastCall(), QString("after"));
    }

    void parameterUpdatesGoAheadOfQueuedScripts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("logic");
        QTest::addColumn<QString>("value");
        const QString quoted = "a \"quoted\" value";
        const QString separators = QString("one") + QChar(0x2028) + "two" + QChar(0x2029) + "three";
        QTest::newRow("plain parameter") << "100" << "Response" << false << quoted;
        // The logic column says whether the page gets a second call for the same update. For this
        // ID that happens with the scope Write or Physical, but not with Read or without a scope.
        QTest::newRow("logic channel written") << "999997" << "Write" << true << quoted;
        QTest::newRow("logic channel physical") << "999997" << "Physical" << true << quoted;
        QTest::newRow("logic channel read") << "999997" << "Read" << false << quoted;
        QTest::newRow("no scope") << "999997" << "" << false << quoted;
        QTest::newRow("value with line separators") << "100" << "Response" << false << separators;
        QTest::newRow("logic channel value with line separators") << "999997" << "Write" << true << separators;
    }

    void parameterUpdatesGoAheadOfQueuedScripts()
    {
        QFETCH(QString, id);
        QFETCH(QString, scope);
        QFETCH(bool, logic);
        QFETCH(QString, value);
        QJsonObject update{{"ParameterID", id}, {"value", value}};
        // For an empty scope the key is left out altogether, rather than sent with an empty value.
        if (!scope.isEmpty())
            update.insert("frameScope", scope);
        // The debug text is queued first and yet must arrive last: a queued script needs the
        // thread and a turn of the event loop, while updateParameter() reaches the page ahead of
        // it.
        eval("zorDesk.ZORManagerDebug('queued')");
        bridge()->updateParameter(QJsonDocument(update));
        // The calls are update, logic, debug when logic is set, and update, debug otherwise.
        const int expected = logic ? 3 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), expected, 10000);
        QCOMPARE(eval("calls[0][0]").toString(), QString("update"));
        QCOMPARE(eval("calls[0][1].ParameterID").toString(), id);
        QCOMPARE(eval("calls[0][1].value").toString(), value);
        if (logic) {
            QCOMPARE(eval("calls[1][0]").toString(), QString("logic"));
            QCOMPARE(eval("calls[1][1].value").toString(), value);
        }
        QCOMPARE(lastCall(0), QString("debug"));
    }

    void reloadAddsTheBridgeAgainAndKeepsCallbacks()
    {
        // Nothing listens on this port, so ZORConnect() takes in the callback and starts an
        // attempt that cannot succeed. The callback is all this test needs from it.
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        QCOMPARE(eval(QString("zorDesk.ZORConnect('127.0.0.1', '%1', 'u', 'p', 'record')").arg(port))
                     .toString(),
                 QString(""));
        eval("zorDesk.ZORDisconnect()");
        QSignalSpy loaded(frame(), &QWebFrame::loadFinished);
        frame()->evaluateJavaScript("location.reload()");
        QVERIFY(loaded.wait(10000));
        QCOMPARE(eval("bridgeAtStart").toBool(), true);
        // A state text of the refused attempt may still arrive after the
        // reload; what matters is that the callback survived it.
        eval("zorDesk.ZORConnectionReady()");
        // Reloading gives the page a new, empty calls array, so a "Connection Ready" found here
        // was delivered after the reload.
        QTRY_VERIFY_WITH_TIMEOUT(hasCall("record", "Connection Ready"), 10000);
    }

    void foreignPagesGetNoBridge_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("outside the application") << QString("/elsewhere/page.html");
        // "/app/data2" begins with "/app/data", so a comparison of bare prefixes would wrongly
        // count this page as one of the application's own.
        QTest::newRow("sibling folder sharing the prefix") << QString("/app/data2/html/index.html");
        QTest::newRow("application folder, not data") << QString("/app/page.html");
        // The path starts inside data but resolves to /app/page.html, so it has to be cleaned
        // before it is compared.
        QTest::newRow("climbing out of data") << QString("/app/data/html/../../page.html");
    }

    void foreignPagesGetNoBridge()
    {
        QFETCH(QString, path);
        QVERIFY(waitForLoad(QUrl::fromLocalFile(root() + path)));
        // Proves that the page loaded and ran; a page that failed to load would have no zorDesk
        // either, and the checks below would pass for the wrong reason.
        QCOMPARE(eval("typeof window.calls").toString(), QString("object"));
        QCOMPARE(eval("bridgeAtStart").toBool(), false);
        QCOMPARE(eval("typeof window.zorDesk").toString(), QString("undefined"));

        // Back on our own page the bridge is there again.
        QVERIFY(waitForLoad(QUrl::fromLocalFile(appFolder() + "/data/html/index.html")));
        QCOMPARE(eval("bridgeAtStart").toBool(), true);
    }

    void foreignPageHearsNothingFromTheServer()
    {
        // The page that asked for the answers has gone; one from elsewhere
        // that defines the same functions must not receive them.
        QVERIFY(waitForLoad(QUrl::fromLocalFile(root() + "/elsewhere/page.html")));
        QCOMPARE(eval("typeof window.calls").toString(), QString("object"));

        // Texts reach the page by two routes, straight through updateParameter() and through the
        // script queue, and both must hold back while a foreign page is shown.
        bridge()->updateParameter(QJsonDocument(QJsonObject{
            {"ParameterID", "999997"}, {"value", "secret"}, {"frameScope", "Write"}}));
        // Counting what leaves the thread gives the test something to wait for, since nothing is
        // meant to arrive in the page. An empty list read too early would prove nothing.
        QSignalSpy handedOver(bridge()->messagesThread(), &JSMessagesThread::newJSMEssage);
        bridge()->queueJavaScript(JS::quotedCallback("record", "secret"));
        bridge()->queueJavaScript(JS::quotedCallback("QT.debug", "secret"));
        QTRY_COMPARE_WITH_TIMEOUT(handedOver.count(), 2, 10000);
        // Both scripts have left the thread; deliver them to the bridge.
        QCoreApplication::sendPostedEvents(bridge(), QEvent::MetaCall);
        QCOMPARE(callsText(), QString("[]"));

        // Back on our own page the answers flow again.
        QVERIFY(waitForLoad(QUrl::fromLocalFile(appFolder() + "/data/html/index.html")));
        bridge()->updateParameter(QJsonDocument(QJsonObject{{"ParameterID", "100"}, {"value", "1"}}));
        bridge()->queueJavaScript(JS::quotedCallback("record", "welcome back"));
        // Exactly two calls: had the earlier texts been kept and delivered on return, there would
        // be more.
        QTRY_COMPARE_WITH_TIMEOUT(callCount(), 2, 10000);
        QVERIFY(hasCall("record", "welcome back"));
    }

    void pageServedOverHttpGetsNoBridge()
    {
        // A loopback web server that answers with the page.
        HttpTestServer server;
        QVERIFY(server.port() != 0);
        // The path ends like that of the application's own page, so only the way it is served sets
        // the two apart.
        server.route("/data/html/index.html", [](QTcpSocket* socket, const HttpTestServer::Request&) {
            HttpTestServer::reply(socket, 200, kRecordingPage, "Content-Type: text/html\r\n");
        });
        QVERIFY(waitForLoad(QUrl(server.url("/data/html/index.html"))));
        QCOMPARE(eval("typeof window.calls").toString(), QString("object"));
        QCOMPARE(eval("bridgeAtStart").toBool(), false);
        QCOMPARE(eval("typeof window.zorDesk").toString(), QString("undefined"));
    }

    void scriptThreadEndsWithTheBridge()
    {
        JSMessagesThread* thread = bridge()->messagesThread();
        QVERIFY(thread->isRunning());
        // Set on the script thread as it ends.
        std::atomic<bool> finished{false};
        // The direct connection runs the lambda on the ending thread itself, hence the atomic
        // flag. A queued one would need this thread's event loop to turn, and the flag would still
        // be unset when it is read.
        connect(thread, &QThread::finished, this, [&finished] { finished = true; },
                Qt::DirectConnection);
        // Leaves many texts waiting, so the thread is asked to end while it still has work.
        eval("for (var i = 0; i < 200; ++i) zorDesk.ZORManagerDebug('late' + i);");
        m_f->close();   // must not hang and must join the thread
        QVERIFY(finished.load());
    }

    void connectionReadyAndParameterStream()
    {
        zorsim::Options options = demoServerOptions();
        for (const char* text : {"100:uchar:1:Light", "101:uint:2200:Dimmer", "104:text:Hi \"there\"\n:Display"}) {
            zorsim::Parameter parameter;
            QVERIFY(zorsim::ParseParameter(text, &parameter));
            options.engine.parameters.push_back(parameter);
        }
        zorsim::ZorSim sim(options);
        QCOMPARE(sim.Start(), 0);

        QCOMPARE(eval("zorDesk.ZORIsConnected()").toString(), QString("false"));
        // The two query calls answer "true" when they could not be made and "false" when they went
        // through: without a connection "true" is expected, and once connected "false".
        QCOMPARE(eval("zorDesk.ZORQueryParametersUID()").toString(), QString("true"));
        QCOMPARE(eval(connectAsDemo(sim.GetPort())).toString(), QString(""));
        QTRY_VERIFY_WITH_TIMEOUT(hasCall("record", "Connection Ready"), 20000);
        QCOMPARE(eval("zorDesk.ZORIsConnected()").toString(), QString("true"));

        QCOMPARE(eval("zorDesk.ZORQueryParametersUID()").toString(), QString("false"));
        // The received values are joined into one text, so contains() finds a value wherever it
        // came in the stream, but also as part of a longer one.
        const auto updated = [this](const char* id) { return m_f->page->updatedValues(id).join('|'); };
        QTRY_VERIFY_WITH_TIMEOUT(updated("100").contains("1"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(updated("101").contains("2200"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(updated("104").contains("Hi \"there\""), 20000);

        eval("zorDesk.sendParameterValue('101', 'uint', '77')");
        QTRY_VERIFY_WITH_TIMEOUT(updated("101").contains("77"), 20000);
        QCOMPARE(eval("zorDesk.ZORQueryParameterValue(101)").toString(), QString("false"));

        QCOMPARE(eval("zorDesk.ZORDisconnect()").toString(), QString(""));
        QCOMPARE(eval("zorDesk.ZORIsConnected()").toString(), QString("false"));
        QCOMPARE(eval("zorDesk.ZORQueryParameterValue(101)").toString(), QString("true"));
    }

    void parameterWritesByType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("echoed");   // empty: nothing may be sent
        QTest::newRow("string") << "string" << QString::fromUtf8("Hi \"you\" \xc3\xa4") << QString::fromUtf8("Hi \"you\" \xc3\xa4");
        QTest::newRow("float") << "float" << "2.5" << "2.5";
        QTest::newRow("byte") << "byte" << "200" << "200";
        QTest::newRow("uint") << "uint" << "70000" << "70000";
        // Type names are matched with their case; a spelling that is not known sends nothing
        // rather than falling back to another type.
        QTest::newRow("float spelled with a capital") << "Float" << "2.5" << "";
        QTest::newRow("unknown type") << "int" << "5" << "";
    }

    void parameterWritesByType()
    {
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(QString, echoed);
        zorsim::ZorSim sim(demoServerOptions());
        QCOMPARE(sim.Start(), 0);
        eval(connectAsDemo(sim.GetPort()));
        QTRY_VERIFY_WITH_TIMEOUT(hasCall("record", "Connection Ready"), 20000);

        // The server hands every write back to every client as it was sent;
        // a later write that comes back proves the one before it was not sent.
        eval(QString("zorDesk.sendParameterValue('300', %1, %2)")
                 .arg(JS::javaScriptStringLiteral(type), JS::javaScriptStringLiteral(value)));
        eval("zorDesk.sendParameterValue('301', 'uint', '1')");
        // Lists the updates of one parameter as value@scope, for example "200@Write". Several
        // would be joined with "|", so a write echoed twice fails the comparison as well.
        const QString written = "calls.filter(function(c){return c[0]==='update' && c[1].ParameterID==='%1';})"
                                ".map(function(c){return c[1].value + '@' + c[1].frameScope;}).join('|')";
        QTRY_COMPARE_WITH_TIMEOUT(eval(written.arg("301")).toString(), QString("1@Write"), 20000);
        // Needs no wait of its own: the write to 301 was sent later and has already come back.
        QCOMPARE(eval(written.arg("300")).toString(), echoed.isEmpty() ? QString() : echoed + "@Write");
        eval("zorDesk.ZORDisconnect()");
    }

    void wrongPasswordIsReported()
    {
        zorsim::ZorSim sim(demoServerOptions());
        QCOMPARE(sim.Start(), 0);
        eval(connectAsDemo(sim.GetPort(), "wrong"));
        QTRY_VERIFY_WITH_TIMEOUT(hasCall("record", "Authentication failed"), 20000);
        // Checked only after the refusal has arrived, when the outcome of the login is known.
        QVERIFY(!hasCall("record", "Connection Ready"));
        eval("zorDesk.ZORDisconnect()");
    }

    // The callback is handed over as source text instead of a name. ZORConnect() still returns an
    // empty text, because the failure is known only later and is reported through the callback.
    void unreachableHostIsReportedToAFunctionExpression()
    {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        const QVariant result = eval(
            QString("zorDesk.ZORConnect('127.0.0.1', '%1', 'u', 'p', "
                    "'function (t) { calls.push([\"fx\", t]); }')")
                .arg(port));
        QCOMPARE(result.toString(), QString(""));
        QTRY_VERIFY_WITH_TIMEOUT(hasCall("fx", "Can Not Reach The Host"), 20000);
        eval("zorDesk.ZORDisconnect()");
    }

    // The kit says only that nothing answers, also when it found no address
    // to try: the bridge looks the name up itself and says, in that text's
    // place, what the lookup found. "::1" is an address of IPv6 alone, which
    // the kit does not link to; no row asks the machine's name servers.
    void unreachableHostsAreNamedByTheirLookup_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("IPv4 address") << "127.0.0.1" << "Can Not Reach The Host";
        QTest::newRow("name that resolves") << "localhost" << "Can Not Reach The Host";
        // The .invalid ending is reserved for names that never resolve, though some resolvers
        // answer for it anyway, which is why the test can skip this row.
        QTest::newRow("name that does not") << "nosuchhost.invalid" << "Host Not Found";
        QTest::newRow("IPv6 address") << "::1" << "No IPv4 Address";
    }

    void unreachableHostsAreNamedByTheirLookup()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        if (address.endsWith(".invalid") && bridgetest::resolves(address))
            QSKIP("This machine's resolver gives .invalid names an address");
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        eval(QString("zorDesk.ZORConnect(%1, '%2', 'u', 'p', 'record')").arg(bridgetest::literal(address)).arg(port));
        // The texts of a few tries, each try's number apart.
        const QString texts = "calls.filter(function (c) { return c[0] === 'record' && c[1] !== 'Link Attempt'; })"
                              ".map(function (c) { return c[1]; })";
        QTRY_VERIFY_WITH_TIMEOUT(eval(texts + ".length").toInt() >= 4, 20000);
        eval("zorDesk.ZORDisconnect()");
        QStringList shown = eval(texts).toStringList();
        // Repeated tries repeat their text, so one entry is left only if all of them agreed. A
        // single "Can Not Reach The Host" ahead of "Host Not Found" would leave two and fail.
        shown.removeDuplicates();
        QCOMPARE(shown, QStringList{text});
    }
};

// Widgets are built here, so the QApplication this macro creates is needed; the moc file is
// included below because the Q_OBJECT class lives in a source file.
QTEST_MAIN(JsBridgeTest)
#include "js_bridge_test.moc"
