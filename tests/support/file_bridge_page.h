// The bridge as the page sees it: a recording page in a temporary application
// folder, the page's calls evaluated in it, and the file dialogs answered by
// the test, either scripted or by working the real dialog.
#ifndef ZOR_TEST_FILE_BRIDGE_PAGE_H
#define ZOR_TEST_FILE_BRIDGE_PAGE_H

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QQueue>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <functional>
#include <memory>

#include "JS.h"
#include "ZOR_FileFunctions_p.h"

namespace zortest {

// Keeps every call the manager makes into the page, with its arguments.
inline const char* recordingPage()
{
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.calls = [];
window.desktopApp = {
  queryResponse: function () { calls.push(["query", Array.prototype.slice.call(arguments)]); },
  projectFolder: function () { calls.push(["folder", Array.prototype.slice.call(arguments)]); }
};
window.QT = { debug: function (t) { calls.push(["debug", [t]]); } };
</script></head><body>recording page</body></html>
)";
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The slots trace every listing, copy and query; test output needs none of it.
inline void quietTraces()
{
    QLoggingCategory::setFilterRules("default.debug=false");
}

// A bridge on the recording page, or on a copy of the page files of
// `pageFiles`, in an application folder of its own. The page may move the
// process's working folder; it is put back when the bridge goes.
class BridgePage {
public:
    explicit BridgePage(const QString& pageFiles = QString())
        : m_startFolder(QDir::currentPath())
    {
        JS::setInspectorServerPort(0);
        m_ok = m_root.isValid() && writeBytes(appFolder() + "/data/html/index.html", recordingPage());
        if (!pageFiles.isEmpty()) {
            for (const QFileInfo& file : QDir(pageFiles).entryInfoList(QDir::Files))
                m_ok = m_ok && writeBytes(pageFolder() + file.fileName(), readBytes(file.absoluteFilePath()));
        }
        if (!m_ok)
            return;
        m_bridge.reset(new JS(appFolder()));
        // The page loads once the event loop runs, so the load cannot be
        // missed here.
        QSignalSpy loaded(frame(), &QWebFrame::loadFinished);
        m_ok = loaded.wait(20000) && eval("typeof window.zorDesk").toString() == "object";
    }

    ~BridgePage()
    {
        m_bridge.reset();
        QDir::setCurrent(m_startFolder);
    }
    BridgePage(const BridgePage&) = delete;
    BridgePage& operator=(const BridgePage&) = delete;

    bool ok() const { return m_ok; }
    // Makes the temporary root the working folder, where relative paths
    // and the local database then go.
    bool workInRoot() const { return QDir::setCurrent(m_root.path()); }
    QString root() const { return m_root.path(); }
    QString appFolder() const { return m_root.path() + "/app"; }
    QString pageFolder() const { return appFolder() + "/data/html/"; }
    QString assets() const { return appFolder() + "/data/project/assets"; }
    JS* bridge() const { return m_bridge.get(); }

    QWebFrame* frame() const { return m_bridge->findChild<QWebView*>("webView")->page()->mainFrame(); }
    QVariant eval(const QString& script) const { return frame()->evaluateJavaScript(script); }
    // The calls made into the page so far, as JSON text.
    QString calls() const { return eval("JSON.stringify(calls)").toString(); }

    // `zorDesk.<slot>(<the arguments as JavaScript literals>)`.
    template <typename... Args>
    QVariant call(const QString& slot, const Args&... args) const
    {
        QStringList literals{JS::javaScriptStringLiteral(args)...};
        return eval("zorDesk." + slot + "(" + literals.join(",") + ")");
    }

private:
    QString m_startFolder;
    QTemporaryDir m_root;
    std::unique_ptr<JS> m_bridge;
    bool m_ok = false;
};

// Answers the file dialogs in place of the desktop, in the order given; an
// empty answer is a cancel. Every request is kept for the test to check.
class ScriptedDialogs {
public:
    using Request = ZOR_FileFunctions::FileDialogRequest;

    ScriptedDialogs()
    {
        ZOR_FileFunctions::setFileDialogHandler([this](const Request& request) {
            asked.append(request);
            return answers.isEmpty() ? QString() : answers.dequeue();
        });
    }
    ~ScriptedDialogs() { ZOR_FileFunctions::setFileDialogHandler({}); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    QQueue<QString> answers;
    QList<Request> asked;
};

// Works the next real file dialog once it is up, through the application's
// active modal widget. Past the time-out it cancels whatever modal shows, so
// a test can never hang in a dialog.
class FileDialogDriver {
public:
    explicit FileDialogDriver(std::function<void(QFileDialog*)> act, int timeoutMs = 20000)
        : m_act(std::move(act)), m_deadline(timeoutMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }

    bool acted() const { return m_acted; }
    QFileDialog::FileMode fileMode() const { return m_mode; }
    QFileDialog::AcceptMode acceptMode() const { return m_acceptMode; }
    QString caption() const { return m_caption; }
    QWidget* parent() const { return m_parent; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_deadline.hasExpired()) {
            // Whatever is still up (the dialog, or a message box it raised)
            // goes, so the slot returns and the test can fail.
            if (modal)
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            else if (m_acted)
                m_timer.stop();
            return;
        }
        if (m_acted)
            return;
        QFileDialog* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        m_acted = true;
        m_mode = dialog->fileMode();
        m_acceptMode = dialog->acceptMode();
        m_caption = dialog->windowTitle();
        m_parent = dialog->parentWidget();
        m_act(dialog);
    }

    std::function<void(QFileDialog*)> m_act;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
    bool m_acted = false;
    QFileDialog::FileMode m_mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode m_acceptMode = QFileDialog::AcceptOpen;
    QString m_caption;
    QPointer<QWidget> m_parent;
};

// What a user does in a file dialog: types the path into its name field and
// presses the accept button. The field is written directly, since the dialog
// withholds names given by selectFile while its field has the focus.
inline void typeAndAccept(QFileDialog* dialog, const QString& path)
{
    if (QLineEdit* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
        edit->setText(path);
    else
        dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
}

} // namespace zortest

#endif
