// Log windows opened by the page: which window shows which log message, what
// still reaches the page, the switch and the clear button, and a log message
// of the simulated server arriving in a window end to end.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include "bridge_server.h"
#include "log_windows.h"
#include "zor_sim.h"
#include "zor_sim_demo.h"

using namespace bridgetest;

namespace {

// A log message as the connector hands it on: parameter 1010022 whose value
// is the server's XML text.
QJsonDocument logMessage(const QString& component, const QString& text)
{
    // The component and the text travel as JSON inside a CDATA section, so "<", "&" and quotes
    // need no XML escaping. A text containing "]]>" would end the section early and break the
    // message.
    const QString inner = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"paramId", component}, {"msg", text}}).toJson(QJsonDocument::Compact));
    return QJsonDocument(QJsonObject{{"ParameterID", "1010022"},
                                     {"value", "<message level=\"1\"><![CDATA[" + inner + "]]></message>"},
                                     {"frameScope", "Write"}});
}

QJsonDocument parameterUpdate(const QString& id, const QString& value)
{
    // An ordinary parameter carries its value as it is, without the XML and JSON layers that
    // logMessage() adds.
    return QJsonDocument(QJsonObject{{"ParameterID", id}, {"value", value}, {"frameScope", "Response"}});
}

QQuickWindow* windowFor(const QString& id)
{
    // Returns null when no window has the id. Taking the last match relies on logWindows() listing
    // the windows in the order they were made.
    QQuickWindow* found = nullptr;
    for (QQuickWindow* window : logWindows()) {
        if (window->property("component_id").toString() == id)
            found = window;   // the last one made under this id
    }
    return found;
}

QString textOf(QQuickWindow* window)
{
    QObject* area = window ? window->findChild<QObject*>("logArea") : nullptr;
    // A missing window gives a marker, not empty text, so a test that expects an empty log cannot
    // pass because the window was never opened.
    return area ? area->property("text").toString() : QString("<no window>");
}

// The lines of a window without their time stamps.
QStringList linesOf(QQuickWindow* window)
{
    QStringList lines;
    // The pattern is anchored at the start of the line and takes the space after the bracket with
    // it. A line without a stamp stays as it is, so a missing stamp does not show in the result.
    static const QRegularExpression stamp(R"(^\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    for (const QString& line : textOf(window).split('\n', Qt::SkipEmptyParts)) {
        QString bare = line;
        lines << bare.remove(stamp);
    }
    return lines;
}

} // namespace

class JsLogWindowsTest : public QObject {
    Q_OBJECT

private:
    // One fixture serves the whole run, with a page opened and closed around each test. Being a
    // member, it is built together with the test object.
    ServerFixture m_f;

    JS* bridge() const { return m_f.page->bridge(); }
    // The window is opened by script, the way a page does it. literal() turns the id into a script
    // string, so it cannot be pasted in bare.
    void open(const QString& id) const { m_f.page->eval(QString("zorDesk.LogWindow(%1, 'component')").arg(literal(id))); }
    // The updates that reached the page, as "id=value".
    QStringList pageUpdates() const
    {
        QStringList out;
        for (const QJsonValue& update : m_f.page->values("update"))
            out << update.toObject().value("ParameterID").toString() + "=" + update.toObject().value("value").toString();
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(m_f.app.isValid()); }

    void init() { QVERIFY(m_f.openPage()); }

    void cleanup()
    {
        m_f.close();
        // A window left over would be counted by the next test and could receive its log lines.
        QCOMPARE(logWindows().size(), 0);   // the windows went with the bridge
    }

    // Two windows open side by side are told apart by their titles: each
    // names the program and what it shows.
    void windowsAreTitledByWhatTheyShow_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::newRow("all components") << "*" << "component" << "ZORManager \u2014 log of all components";
        // The type follows in parentheses only when there is one, as the last row shows, and "*"
        // is spelled out as all components, without its type.
        QTest::newRow("one component") << "knx" << "component" << "ZORManager \u2014 log of knx (component)";
        QTest::newRow("no type") << "105" << "" << "ZORManager \u2014 log of 105";
    }

    // The window beside it always has a different id: "knx" for the row "*", and "*" for the
    // others. With the same id, the two titles could not be told apart and windowFor() would have
    // two candidates.
    void windowsAreTitledByWhatTheyShow()
    {
        QFETCH(QString, id);
        QFETCH(QString, type);
        QFETCH(QString, title);
        // Another window is open beside it.
        open(id == "*" ? "knx" : "*");
        m_f.page->eval(QString("zorDesk.LogWindow(%1, %2)").arg(literal(id), literal(type)));
        QQuickWindow* window = windowFor(id);
        QVERIFY(window);
        QCOMPARE(window->title(), title);
        QStringList titles;
        for (QQuickWindow* each : logWindows())
            titles << each->title();
        QCOMPARE(titles.size(), 2);
        QVERIFY2(titles[0] != titles[1], qPrintable(titles.join(" | ")));
    }

    void windowShowsItsIdAndLinesWithTheirTime()
    {
        open("knx");
        QQuickWindow* window = windowFor("knx");
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->property("component_type").toString(), QString("component"));
        // Its own size where the screen has room, and no larger than the
        // screen (the test's screen is 800 x 600), frame included: a window
        // wider than the screen covers it whole and hides its own edge.
        const QRect room = window->screen()->availableGeometry();
        // The frame is taken off the available area before the wanted size is limited, each
        // dimension on its own. On an 800 x 600 screen with frame margins of 10 across and 30 down
        // in all, the window is 790 x 570.
        QCOMPARE(window->size(), QSize(1000, 600).boundedTo(room.size().shrunkBy(window->frameMargins())));
        QVERIFY2(room.contains(window->frameGeometry()), qPrintable(QString("%1,%2 %3x%4")
                                                                     .arg(window->frameGeometry().x())
                                                                     .arg(window->frameGeometry().y())
                                                                     .arg(window->frameGeometry().width())
                                                                     .arg(window->frameGeometry().height())));
        // The clock is read on both sides of the update, so the stamp can be checked without
        // knowing the exact time.
        const QDateTime before = QDateTime::currentDateTime();
        bridge()->updateParameter(logMessage("knx", "Bus <b>up</b> & \"running\""));
        const QDateTime after = QDateTime::currentDateTime();
        const QStringList lines = textOf(window).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        // The stamp without its brackets is 23 characters long: 10 for the date, a space, and 12
        // for the time with milliseconds.
        const QDateTime stamped = QDateTime::fromString(lines[0].mid(1, 23), "yyyy/MM/dd hh:mm:ss.zzz");
        QVERIFY(stamped.isValid());
        // The local time of its arrival.
        QVERIFY(stamped >= before.addMSecs(-1) && stamped <= after);
        // The markup and the quotes must appear as they were sent, so the log has to treat its
        // text as plain text.
        QCOMPARE(linesOf(window), QStringList{"[knx] Bus <b>up</b> & \"running\""});
    }

    void routing_data()
    {
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QString>("id");            // parameter, or log component
        QTest::addColumn<bool>("isLog");
        QTest::addColumn<QStringList>("showIn");    // windows that get the line
        QTest::addColumn<bool>("reachesPage");
        // A log message goes to the window for all and to its component's own window, and to the
        // page only if neither is open. A parameter update goes to its own window and always to
        // the page as well; the window for all does not take it.
        QTest::newRow("all and own window") << QStringList{"*", "knx"} << "knx" << true << QStringList{"*", "knx"} << false;
        QTest::newRow("only the window for all") << QStringList{"*"} << "knx" << true << QStringList{"*"} << false;
        QTest::newRow("only the own window") << QStringList{"knx"} << "knx" << true << QStringList{"knx"} << false;
        QTest::newRow("another component's window") << QStringList{"web"} << "knx" << true << QStringList{} << true;
        QTest::newRow("no window") << QStringList{} << "knx" << true << QStringList{} << true;
        QTest::newRow("parameter with a window") << QStringList{"*", "100"} << "100" << false << QStringList{"100"} << true;
        QTest::newRow("parameter without one") << QStringList{"*"} << "100" << false << QStringList{} << true;
    }

    void routing()
    {
        QFETCH(QStringList, open);
        QFETCH(QString, id);
        QFETCH(bool, isLog);
        QFETCH(QStringList, showIn);
        QFETCH(bool, reachesPage);
        // The fetched list named open hides the method of that name, which is why the method is
        // called through this.
        for (const QString& window : open)
            this->open(window);
        bridge()->updateParameter(isLog ? logMessage(id, "hello") : parameterUpdate(id, "42"));
        const QString line = isLog ? "[" + id + "] hello" : "[" + id + "] 42";
        // Every open window is checked, including those that should have stayed empty, so a line
        // sent to too many windows fails too.
        for (const QString& window : open)
            QCOMPARE(linesOf(windowFor(window)), showIn.contains(window) ? QStringList{line} : QStringList{});
        QCOMPARE(pageUpdates().size(), reachesPage ? 1 : 0);
    }

    void brokenLogMessageGoesToTheWindowForAll()
    {
        open("*");
        // The value holds no JSON, so component and text are both empty and the line is "[] " with
        // its closing space. The message still counts as shown and is kept from the page.
        bridge()->updateParameter(QJsonDocument(QJsonObject{{"ParameterID", "1010022"}, {"value", "<message>not json"}}));
        QCOMPARE(linesOf(windowFor("*")), QStringList{"[] "});
        QCOMPARE(pageUpdates().size(), 0);
    }

    void switchAndClear()
    {
        open("*");
        QQuickWindow* window = windowFor("*");
        bridge()->updateParameter(logMessage("a", "one"));
        // A line that arrives while this is off is lost, not held back: after switching on again,
        // only later lines appear.
        window->setProperty("logEnabled", false);
        bridge()->updateParameter(logMessage("a", "dropped"));
        window->setProperty("logEnabled", true);
        bridge()->updateParameter(logMessage("a", "two"));
        QCOMPARE(linesOf(window), (QStringList{"[a] one", "[a] two"}));

        // The button's signal is raised by name, which runs its handler without depending on where
        // the button is drawn.
        QMetaObject::invokeMethod(window->findChild<QObject*>("clearButton"), "clicked");
        QCOMPARE(textOf(window), QString());
        bridge()->updateParameter(logMessage("a", "three"));
        QCOMPARE(linesOf(window), QStringList{"[a] three"});
        // A dropped line was not kept: no window other than this one exists.
        QCOMPARE(logWindows().size(), 1);
    }

    // A log shows what the server said: nothing typed into it may stay, nor
    // join the next line; what it shows can still be selected and copied.
    void typingLeavesTheLogAsItIs_data()
    {
        QTest::addColumn<QList<QKeySequence>>("keys");
        QTest::newRow("letters and Enter") << QList<QKeySequence>{Qt::Key_X, Qt::Key_Y, Qt::Key_Return};
        QTest::newRow("Backspace at the end") << QList<QKeySequence>{Qt::Key_End, Qt::Key_Backspace};
        // The standard keys stand for the platform's own shortcuts, so the rows need no fixed key
        // combinations.
        QTest::newRow("Delete at the start") << QList<QKeySequence>{QKeySequence::MoveToStartOfDocument, Qt::Key_Delete};
        QTest::newRow("paste") << QList<QKeySequence>{QKeySequence::Paste};
        QTest::newRow("cut of everything") << QList<QKeySequence>{QKeySequence::SelectAll, QKeySequence::Cut};
        QTest::newRow("typing over everything")
            << QList<QKeySequence>{QKeySequence::SelectAll, Qt::Key_Z};
        QTest::newRow("undo") << QList<QKeySequence>{QKeySequence::Undo};
    }

    void typingLeavesTheLogAsItIs()
    {
        QFETCH(QList<QKeySequence>, keys);
        open("*");
        QQuickWindow* window = windowFor("*");
        QVERIFY(window);
        window->requestActivate();
        // Key events go to the active window and there to the item with focus, so both are made
        // sure of first. Otherwise the keys would reach nothing and the test would pass without
        // testing anything.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QQuickItem* area = window->findChild<QQuickItem*>("logArea");
        QVERIFY(area);
        area->forceActiveFocus();
        QVERIFY(area->hasActiveFocus());
        // Known text on the clipboard gives the paste row something to insert, and the copy at the
        // end has to replace it.
        QGuiApplication::clipboard()->setText("pasted");
        bridge()->updateParameter(logMessage("a", "one"));
        const QString shown = textOf(window);

        for (const QKeySequence& key : keys)
            QTest::keySequence(window, key);
        QCOMPARE(textOf(window), shown);
        // The second message comes after the keys, when the cursor may have moved or everything
        // may be selected, so adding a line must not depend on either.
        bridge()->updateParameter(logMessage("a", "two"));
        QCOMPARE(linesOf(window), (QStringList{"[a] one", "[a] two"}));

        QTest::keySequence(window, QKeySequence::SelectAll);
        QCOMPARE(area->property("selectedText").toString(), textOf(window));
        QTest::keySequence(window, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), textOf(window));
    }

    void oldestLinesGiveWayWhenTheLogGrowsLong()
    {
        open("*");
        QQuickWindow* window = windowFor("*");
        window->setProperty("maxLogLength", 400);
        QStringList sent;
        for (int i = 0; i < 40; ++i) {
            sent << QString("[a] line %1").arg(i, 2, 10, QLatin1Char('0'));
            // mid(4) cuts off "[a] ", because the window puts the component in front by itself.
            bridge()->updateParameter(logMessage("a", sent.last().mid(4)));
        }
        const QStringList kept = linesOf(window);
        QVERIFY(textOf(window).size() <= 400);
        QVERIFY(kept.size() >= 5);
        // Whole lines, the newest ones, in order.
        QCOMPARE(kept, sent.mid(sent.size() - kept.size()));
        QVERIFY(textOf(window).startsWith("["));
    }

    void secondWindowForAnIdTakesOver()
    {
        open("knx");
        QQuickWindow* first = windowFor("knx");
        open("knx");
        QQuickWindow* second = windowFor("knx");
        QVERIFY(first != second);
        QCOMPARE(logWindows().size(), 2);
        bridge()->updateParameter(logMessage("knx", "later"));
        // The first window stays open but gets nothing more, as an id leads to its newest window
        // only.
        QCOMPARE(linesOf(first), QStringList{});
        QCOMPARE(linesOf(second), QStringList{"[knx] later"});
    }

    void serverLogMessageReachesTheWindow()
    {
        QVERIFY(m_f.link());
        zorsim::ZorSim& sim = *m_f.sim;
        open("*");
        open("logic");
        kav::kavVeltFrame frame = zorsim::LogMessageFrame("logic", "Rule \"night\" ran", 2);
        sim.SendFrame(0, &frame);
        // The frame travels through the connection and arrives later, so the test keeps looking
        // until the line is there or 20 seconds have passed. The window for all is then read
        // without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(linesOf(windowFor("logic")), QStringList{"[logic] Rule \"night\" ran"}, 20000);
        QCOMPARE(linesOf(windowFor("*")), QStringList{"[logic] Rule \"night\" ran"});

        // Without a window for it, a log message of the server reaches the
        // page; the demo's ticker sends one of its own.
        QVERIFY(m_f.openPage());
        // The reopened page has no connection of its own yet, so it is connected to the same
        // simulator again.
        QVERIFY(connectTo(*m_f.page, sim));
        zorsim::DemoTicker ticker(&sim, 20, 1);
        QVERIFY(ticker.Start());
        QTRY_VERIFY_WITH_TIMEOUT(pageUpdates().filter(QRegularExpression("^1010022=<message")).size() > 0, 20000);
        // More than one update is awaited, which shows that the ticker keeps sending.
        QTRY_VERIFY_WITH_TIMEOUT(pageUpdates().filter(QRegularExpression("^105=")).size() > 1, 20000);
        ticker.Stop();
        m_f.page->eval("zorDesk.ZORDisconnect()");
    }
};

int main(int argc, char** argv)
{
    // QML windows draw without a GPU here.
    qputenv("QT_QUICK_BACKEND", "software");
    // The application object has to exist before the test object, whose fixture member is built
    // with it, and the variable above must be set before Qt Quick creates its first window.
    QApplication app(argc, argv);
    JsLogWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "js_logwindows_test.moc"
