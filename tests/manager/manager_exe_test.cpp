// The built program on a folder of its own: it must find its page beside
// itself, give it the bridge and end with 0 when the page asks it to, and
// end when a person closes its window and answers Yes, also while a log
// window is open.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>

#ifdef ZOR_TEST_XCB
#include <xcb/xcb.h>
#endif

#include "bridge_page.h"

using bridgetest::writeFile;

namespace {

// Proves it ran with the bridge by the only way out it has: zorDesk.exit().
const char* const kExitingPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
window.onload = function () {
  zorDesk.setWindowTitle("page " + zorDesk.getQTRelease());
  setTimeout(function () { zorDesk.exit(); }, 0);
};
</script></body></html>
)";

// Opens the log window of all components beside the main window.
const char* const kLogWindowPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
window.onload = function () {
  zorDesk.setWindowTitle("exit test");
  zorDesk.LogWindow("*", "component");
};
</script></body></html>
)";

// A copy of the built program in `folder`, with `page` as its page; "" when
// it cannot be made.
QString programWithPage(const QTemporaryDir& folder, const char* page)
{
    const QString exe = QString::fromUtf8(ZOR_MANAGER_EXE);
    const QString program = folder.path() + "/ZORManager";
    if (!QFile::copy(exe, program) || !QFile::setPermissions(program, QFile::permissions(exe)) ||
        !writeFile(folder.path() + "/data/html/index.html", page))
        return QString();
    return program;
}

// Ends a process the test started, whichever way the test ends; asked
// first, so that a display server removes its socket and lock file.
class Ending {
public:
    explicit Ending(QProcess& process) : m_process(process) {}
    ~Ending()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (m_process.waitForFinished(5000))
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess& m_process;
};

#ifdef ZOR_TEST_XCB
// The test's own client of the virtual display: it finds the windows on the
// screen by their titles and asks one to close as a window manager does when
// a person presses the window's close button.
class XDisplay {
public:
    explicit XDisplay(const QByteArray& name) : m_connection(xcb_connect(name.constData(), &m_screen)) {}
    ~XDisplay() { xcb_disconnect(m_connection); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool isValid() const { return xcb_connection_has_error(m_connection) == 0; }

    // The top-level window on the screen titled `title`; 0 when none is.
    xcb_window_t shown(const QString& title)
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root()), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            if (viewable(children[i]) && titleOf(children[i]) == title)
                found = children[i];
        }
        std::free(tree);
        return found;
    }

    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_window_t root() const
    {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < m_screen; ++i)
            xcb_screen_next(&screens);
        return screens.data->root;
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return result;
    }

    QString titleOf(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr);
        QString title;
        if (reply) {
            title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                      xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return title;
    }

    int m_screen = 0;
    xcb_connection_t* m_connection;
};
#endif

} // namespace

class ManagerExeTest : public QObject {
    Q_OBJECT

private slots:
    void startsLoadsItsPageAndExitsWhenThePageAsks()
    {
        const QString exe = QString::fromUtf8(ZOR_MANAGER_EXE);
        if (exe.isEmpty() || !QFileInfo::exists(exe))
            QSKIP("the ZORManager program is not built");

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = programWithPage(folder, kExitingPage);
        QVERIFY(!program.isEmpty());
        // No "dll" folder beside the program: start-up goes on without it.
        QVERIFY(!QFileInfo::exists(folder.path() + "/dll"));

        // The program opens its web inspector on port 9999 of every interface;
        // a network namespace of its own keeps that port off the machine's
        // network (and free for anything else running here).
        if (QProcess::execute("unshare", {"-rn", "true"}) != 0)
            QSKIP("unshare cannot make a private network namespace here");

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(folder.path());
        process.start("unshare", {"-rn", program});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        const bool ended = process.waitForFinished(60000);
        const QByteArray output = process.readAll();
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        QVERIFY2(ended, "the program did not end when its page called zorDesk.exit()");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, output.constData());
        // The bridge made the working project folders beside the program.
        QVERIFY(QDir(folder.path() + "/data/project/assets").exists());
        QVERIFY2(output.contains(folder.path().toUtf8()), "the program did not name its own folder");
    }
    // Closed as a person closes it, on a virtual display: Cancel leaves the
    // program, its window and its log window as they were; Yes ends it with
    // 0, although the log window is still open.
    void closingTheWindowWithALogWindowOpenEndsTheProgramOnYes()
    {
#ifndef ZOR_TEST_XCB
        QSKIP("built without an X client library");
#else
        const QString exe = QString::fromUtf8(ZOR_MANAGER_EXE);
        if (exe.isEmpty() || !QFileInfo::exists(exe))
            QSKIP("the ZORManager program is not built");
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
        }
        if (QProcess::execute("unshare", {"-rn", "true"}) != 0)
            QSKIP("unshare cannot make a private network namespace here");

        // A virtual display of its own, on a number the server picks.
        QProcess xvfb;
        Ending endXvfb(xvfb);
        xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        QVERIFY2(xvfb.waitForStarted(10000), qPrintable(xvfb.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() != QProcess::Running, 20000);
        bool numbered = false;
        const int number = xvfb.readLine().trimmed().toInt(&numbered);
        QVERIFY2(numbered, "Xvfb named no display");
        const QString display = ":" + QString::number(number);
        XDisplay screen(display.toUtf8());
        QVERIFY(screen.isValid());

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = programWithPage(folder, kLogWindowPage);
        QVERIFY(!program.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // The virtual display draws no OpenGL: the log window's QML draws
        // in software.
        environment.insert("QT_QUICK_BACKEND", "software");
        QProcess manager;
        Ending endManager(manager);
        manager.setProcessEnvironment(environment);
        manager.setProcessChannelMode(QProcess::MergedChannels);
        manager.setWorkingDirectory(folder.path());
        // Its web inspector's port stays in a network of its own, as above.
        manager.start("unshare", {"-rn", program});
        QVERIFY2(manager.waitForStarted(10000), qPrintable(manager.errorString()));

        const QString log = QString::fromUtf8("exit test \u2014 log of all components");
        QTRY_VERIFY_WITH_TIMEOUT(screen.shown("exit test") != 0 && screen.shown(log) != 0, 30000);

        // The question, answered by keys as a person answers it.
        auto answer = [&](const QString& key) {
            QTRY_VERIFY_WITH_TIMEOUT(screen.shown("ZOR Manager") != 0, 20000);
            const QString box = QString::number(screen.shown("ZOR Manager"));
            QProcess xdotool;
            xdotool.setProcessEnvironment(environment);
            for (const QStringList& arguments : {QStringList{"windowfocus", box}, QStringList{"key", key}}) {
                xdotool.start("xdotool", arguments);
                QVERIFY(xdotool.waitForFinished(10000));
                QCOMPARE(xdotool.exitCode(), 0);
            }
        };

        screen.askToClose(screen.shown("exit test"));
        answer("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(screen.shown("ZOR Manager") == 0, 20000);
        QVERIFY(screen.shown("exit test") != 0);
        QVERIFY(screen.shown(log) != 0);
        QCOMPARE(manager.state(), QProcess::Running);

        // Yes is the question's default button.
        screen.askToClose(screen.shown("exit test"));
        answer("Return");
        const bool ended = manager.waitForFinished(30000);
        const QByteArray output = manager.readAll();
        QVERIFY2(ended, "the program went on after Yes, with its log window open");
        QCOMPARE(manager.exitStatus(), QProcess::NormalExit);
        QVERIFY2(manager.exitCode() == 0, output.constData());
#endif
    }
};

QTEST_MAIN(ManagerExeTest)
#include "manager_exe_test.moc"
