// The page bridge driven the way the page drives it: a recording page in a
// temporary application folder calls zorDesk.X(...) and every call the
// manager makes back into the page lands in window.calls as
// [kind, argument, ...], so a test sees exactly which arguments (and how
// many) each callback got.
//
// Callback texts for the bridge: "rec('kind')" records under that kind;
// `record` and `other` record under their own names; QT.debug,
// QT.updateParameter, QT.updateParameterFromLogicChannel,
// application.feedback, desktopApp.queryResponse and desktopApp.projectFolder
// record as "debug", "update", "logic", "feedback", "query" and "folder";
// the notices of requests (zorRequests.notice) as "notice".
#ifndef ZOR_TEST_BRIDGE_PAGE_H
#define ZOR_TEST_BRIDGE_PAGE_H

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <memory>

#include "JS.h"

namespace bridgetest {

inline const char* recordingPage()
{
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.calls = [];
window.bridgeAtStart = typeof window.zorDesk !== "undefined";
window.rec = function (kind) {
  return function () { calls.push([kind].concat(Array.prototype.slice.call(arguments))); };
};
window.record = rec("record");
window.other = rec("other");
window.QT = {
  debug: function (t) {
    rec("debug").apply(null, arguments);
    if (t === "return-script") return "window.evaluatedReturn = 42";
  },
  updateParameter: rec("update"),
  updateParameterFromLogicChannel: rec("logic")
};
window.application = { feedback: rec("feedback") };
window.desktopApp = { queryResponse: rec("query"), projectFolder: rec("folder") };
window.zorRequests = { notice: function (n) { calls.push(["notice", n]); } };
</script></head><body>recording page</body></html>
)";
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString literal(const QString& text)
{
    return JS::javaScriptStringLiteral(text);
}

// A loopback port with nothing listening on it.
inline quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress("127.0.0.1"), 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The slots trace every listing, copy and query; test output needs none of it.
inline void quietTraces()
{
    QLoggingCategory::setFilterRules("default.debug=false");
}

// The application folder of one test, in a temporary folder of its own: the
// recording page as the application's own page, or a copy of the program's
// page.
class AppFolder {
public:
    enum Page { Recording, Program };

    explicit AppFolder(Page page = Recording)
    {
        m_ok = m_root.isValid();
        if (page == Recording) {
            m_ok = m_ok && writeFile(pageFolder() + "index.html", recordingPage());
            return;
        }
        const QDir source(QString(ZOR_SOURCE_DIR) + "/data/html");
        QDirIterator files(source.path(), QDir::Files, QDirIterator::Subdirectories);
        while (m_ok && files.hasNext()) {
            const QString file = files.next();
            m_ok = writeFile(pageFolder() + source.relativeFilePath(file), readFile(file));
        }
    }
    bool isValid() const { return m_ok; }
    // The temporary folder that holds the application folder.
    QString root() const { return m_root.path(); }
    QString folder() const { return root() + "/app"; }
    QString pageFolder() const { return folder() + "/data/html/"; }
    QString assets() const { return folder() + "/data/project/assets"; }
    // A file beside the application folder.
    QString path(const QString& name) const { return root() + "/" + name; }

private:
    QTemporaryDir m_root;
    bool m_ok = false;
};

// One bridge showing the page of `applicationFolder`, with readers of what
// the page recorded and of the page itself.
class BridgePage {
public:
    explicit BridgePage(const QString& applicationFolder) : m_bridge(new JS(applicationFolder)) {}

    JS* bridge() const { return m_bridge.get(); }
    QWebView* view() const { return m_bridge->findChild<QWebView*>("webView"); }
    QWebFrame* frame() const { return view()->page()->mainFrame(); }
    QVariant eval(const QString& script) const { return frame()->evaluateJavaScript(script); }

    // True once every script of the application's page has run with the
    // bridge in place.
    bool waitForPage(int timeout = 20000) const
    {
        return QTest::qWaitFor([this] {
            return eval("location.protocol === 'file:' && document.readyState === 'complete' && "
                        "typeof window.zorDesk === 'object'")
                .toBool();
        }, timeout);
    }

    // `zorDesk.<slot>(<the arguments as JavaScript literals>)`.
    template <typename... Args>
    QVariant call(const QString& slot, const Args&... args) const
    {
        const QStringList literals{literal(args)...};
        return eval("zorDesk." + slot + "(" + literals.join(",") + ")");
    }

    // Every call so far, as [[kind, argument, ...], ...].
    QString callsText() const { return eval("JSON.stringify(calls)").toString(); }
    QJsonArray calls() const { return QJsonDocument::fromJson(callsText().toUtf8()).array(); }
    int callCount() const { return eval("calls.length").toInt(); }
    void clearCalls() const { eval("calls = []"); }
    // Whether a call under `kind` had `text` as its first argument.
    bool hasCall(const QString& kind, const QString& text) const
    {
        return eval(QString("calls.some(function(c){return c[0]===%1 && c[1]===%2;})")
                        .arg(literal(kind), literal(text)))
            .toBool();
    }
    // The first arguments of the calls under `kind`, in order.
    QJsonArray values(const QString& kind) const
    {
        return recorded(kind, "c[1]").array();
    }
    int count(const QString& kind) const { return values(kind).size(); }
    // The argument lists of the calls under `kind`, in order.
    QList<QJsonArray> argsOf(const QString& kind) const
    {
        QList<QJsonArray> out;
        for (const QJsonValue& args : recorded(kind, "c.slice(1)").array())
            out.append(args.toArray());
        return out;
    }
    // The values of the parameter updates for `id` that reached the page, in
    // order.
    QStringList updatedValues(const QString& id) const
    {
        QStringList out;
        for (const QJsonValue& update : values("update")) {
            if (update.toObject().value("ParameterID").toString() == id)
                out << update.toObject().value("value").toString();
        }
        return out;
    }
    bool waitForCalls(const QString& kind, int count, int timeoutMs = 20000) const
    {
        return QTest::qWaitFor([&] { return argsOf(kind).size() >= count; }, timeoutMs);
    }
    bool pageWasBroken() const { return eval("typeof window.pwned").toString() != "undefined"; }

    // The program's page as a person works it.
    void type(const QString& id, const QString& text) const
    {
        eval(QString("document.getElementById(%1).value = %2").arg(literal(id), literal(text)));
    }
    void click(const QString& id) const { eval(QString("document.getElementById(%1).click()").arg(literal(id))); }
    QString text(const QString& selector) const
    {
        return eval(QString("document.querySelector(%1).textContent").arg(literal(selector))).toString();
    }

private:
    // `what` of each call under `kind`, with the call as `c`.
    QJsonDocument recorded(const QString& kind, const char* what) const
    {
        const QString json = eval(QString("JSON.stringify(calls.filter(function(c){return c[0]===%1;})"
                                          ".map(function(c){return %2;}))")
                                      .arg(literal(kind), QLatin1String(what)))
                                 .toString();
        return QJsonDocument::fromJson(json.toUtf8());
    }

    std::unique_ptr<JS> m_bridge;
};

// What bridge tests stand on: an application folder and a bridge showing its
// page. Tests hold no fixed port, so the bridges get no inspector. The page
// may move the process's working folder; it is put back when the fixture
// goes.
class BridgeFixture {
public:
    explicit BridgeFixture(AppFolder::Page page = AppFolder::Recording)
        : app(page), m_startFolder(QDir::currentPath())
    {
        JS::setInspectorServerPort(0);
    }
    ~BridgeFixture()
    {
        close();
        QDir::setCurrent(m_startFolder);
    }
    BridgeFixture(const BridgeFixture&) = delete;
    BridgeFixture& operator=(const BridgeFixture&) = delete;

    AppFolder app;
    std::unique_ptr<BridgePage> page;

    // A new bridge showing the page; false when it did not come up.
    bool openPage()
    {
        if (!app.isValid())
            return false;
        page.reset(new BridgePage(app.folder()));
        return page->waitForPage();
    }
    void close() { page.reset(); }
    // Makes the temporary root the working folder, where relative paths
    // and the local database then go.
    bool workInRoot() const { return QDir::setCurrent(app.root()); }

private:
    QString m_startFolder;
};

} // namespace bridgetest

#endif
