// The main window: its content is the page bridge, its title stays empty until
// the page sets one, a window that nothing maximizes gives the page its whole
// area, and a close goes on only when the question is answered with Yes,
// which ends the program, also while log windows are open beside it.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QQuickWindow>
#include <QWebView>
#include <QtTest>

#include <functional>

#include "JS.h"
#include "log_windows.h"
#include "mainwindow.h"
#include "modal_answerer.h"

namespace {

// Answers the next message box that shows up, once, with `answer`, and
// keeps what it asked.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::function<void(QMessageBox*)> answer)
        : m_answerer([this, answer = std::move(answer)](QMessageBox* box) {
              m_title = box->windowTitle();
              m_text = box->text();
              m_buttons = box->standardButtons();
              answer(box);
          })
    {
    }

    bool answered() const { return m_answerer.acted(); }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    QMessageBox::StandardButtons buttons() const { return m_buttons; }

private:
    QString m_title;
    QString m_text;
    QMessageBox::StandardButtons m_buttons;
    bridgetest::ModalAnswerer<QMessageBox> m_answerer;
};

// The window's member of the same name hides QMainWindow's accessor.
QWidget* contentOf(QMainWindow& window)
{
    return window.centralWidget();
}

void press(QMessageBox* box, QMessageBox::StandardButton which)
{
    box->button(which)->click();
}

// How the application's event loop came back.
enum LoopEnd { Quit = 0, StillRunningAfterTheClose = 2, Hung = 3 };

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No remote inspector on its fixed port while testing.
        JS::setInspectorServerPort(0);
    }

    void contentIsTheBridgeAndTitleStartsEmpty()
    {
        MainWindow window;
        JS* bridge = qobject_cast<JS*>(contentOf(window));
        QVERIFY(bridge != nullptr);
        QCOMPARE(bridge->parentWidget(), static_cast<QWidget*>(&window));
        QVERIFY(window.windowTitle().isEmpty());
        bridge->setWindowTitle("Living room");
        QCOMPARE(window.windowTitle(), QString("Living room"));
    }

    // Where no window manager maximizes it (a plain X session, a virtual
    // display) the window opens at 800 x 600; the page is laid out for a
    // view of that size, so the view must get the whole window, and follow
    // when the window is resized.
    void viewFillsAWindowThatIsNotMaximized()
    {
        MainWindow window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWebView* view = window.findChild<QWebView*>("webView");
        QVERIFY(view != nullptr);
        for (const QSize& size : {QSize(800, 600), QSize(1024, 768), QSize(800, 600)}) {
            window.resize(size);
            QTRY_COMPARE(window.size(), size);
            QTRY_COMPARE(view->size(), size);
            QCOMPARE(view->mapTo(&window, QPoint(0, 0)), QPoint(0, 0));
            QCOMPARE(view->page()->viewportSize(), size);
        }
    }

    void actionsAreMadeButReachNoWidget()
    {
        MainWindow window;
        struct Expected {
            const char* text;
            const char* tip;
        };
        const Expected expected[] = {{"E&xit", "Exit the application"},
                                     {"&About", "Show the application's About box"},
                                     {"About &Qt", "Show the Qt library's About box"}};
        const QList<QAction*> actions = window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
        QList<QAction*> ours;
        for (QAction* action : actions)
            for (const Expected& e : expected)
                if (action->text() == e.text)
                    ours.append(action);
        QCOMPARE(ours.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(ours[i]->text(), QString(expected[i].text));
            QCOMPARE(ours[i]->statusTip(), QString(expected[i].tip));
            QVERIFY2(ours[i]->associatedWidgets().isEmpty(), expected[i].text);
        }
        QCOMPARE(ours[0]->shortcuts(), QKeySequence::keyBindings(QKeySequence::Quit));
    }

    void closeGoesOnOnlyOnYes_data()
    {
        QTest::addColumn<int>("answer");   // a button, or 0 to dismiss the box
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel keeps the window") << int(QMessageBox::Cancel) << false;
        QTest::newRow("dismissing the box keeps the window") << 0 << false;
        QTest::newRow("yes closes the window") << int(QMessageBox::Yes) << true;
    }

    void closeGoesOnOnlyOnYes()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<JS> bridge = qobject_cast<JS*>(contentOf(window));

        BoxAnswerer answerer([answer](QMessageBox* box) {
            if (answer == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                press(box, static_cast<QMessageBox::StandardButton>(answer));
        });
        const bool closed = window.close();

        QVERIFY2(answerer.answered(), "no question was asked");
        QCOMPARE(answerer.title(), QString("ZOR Manager"));
        QCOMPARE(answerer.text(), QString("Are you sure?\n"));
        QCOMPARE(answerer.buttons(), QMessageBox::Yes | QMessageBox::Cancel);
        QCOMPARE(closed, closes);
        QCOMPARE(window.isVisible(), !closes);
        QVERIFY(!bridge.isNull());
        QCOMPARE(contentOf(window), static_cast<QWidget*>(bridge.data()));
    }

    // Yes ends the program, also while log windows of the page are open
    // beside the main window; Cancel leaves every window as it was. The
    // question is asked from inside the application's own event loop, as in
    // the program, and only that loop's end tells that the program ends.
    void yesEndsTheProgramWithLogWindowsOpen_data()
    {
        QTest::addColumn<QStringList>("logWindowIds");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("loopEnd");
        QTest::newRow("yes, no log window") << QStringList() << int(QMessageBox::Yes) << int(Quit);
        QTest::newRow("yes, the log of all components open")
            << QStringList{"*"} << int(QMessageBox::Yes) << int(Quit);
        QTest::newRow("yes, two log windows open")
            << QStringList{"*", "1010022"} << int(QMessageBox::Yes) << int(Quit);
        // The first window under an id stays on the screen when a second
        // one takes its place.
        QTest::newRow("yes, a log window replaced under its id")
            << QStringList{"*", "*"} << int(QMessageBox::Yes) << int(Quit);
        QTest::newRow("cancel, a log window open")
            << QStringList{"*"} << int(QMessageBox::Cancel) << int(StillRunningAfterTheClose);
    }

    void yesEndsTheProgramWithLogWindowsOpen()
    {
        QFETCH(QStringList, logWindowIds);
        QFETCH(int, answer);
        QFETCH(int, loopEnd);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        JS* bridge = qobject_cast<JS*>(contentOf(window));
        for (const QString& id : logWindowIds)
            bridge->LogWindow(id, "");
        const QList<QQuickWindow*> logs = logWindows();
        QCOMPARE(logs.size(), logWindowIds.size());
        for (QQuickWindow* log : logs)
            QVERIFY(QTest::qWaitForWindowExposed(log));

        BoxAnswerer answerer([answer](QMessageBox* box) {
            press(box, static_cast<QMessageBox::StandardButton>(answer));
        });
        QTimer::singleShot(0, &window, [&window, answer] {
            window.close();
            // A program that goes on after the close has nothing more to
            // wait for; one that ends was told so before this runs. After a
            // Yes the loop must end by itself.
            if (answer != QMessageBox::Yes)
                QTimer::singleShot(0, [] { QCoreApplication::exit(StillRunningAfterTheClose); });
        });
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(Hung); });
        safety.start(20000);
        const int end = QApplication::exec();

        QVERIFY2(answerer.answered(), "no question was asked");
        QCOMPARE(end, loopEnd);
        const bool ends = loopEnd == Quit;
        QCOMPARE(window.isVisible(), !ends);
        if (!ends) {
            for (QQuickWindow* log : logs)
                QVERIFY(log->isVisible());
        }
    }
};

int main(int argc, char** argv)
{
    // The log windows' QML draws without a GPU here.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainwindow_test.moc"
