// The page bridge driven the way the page drives it: a recording page in a
// temporary application folder calls zorDesk.X(...) and every call the
// manager makes back into the page lands in window.calls as [kind, value].
//
// Callback texts for the bridge: "rec('kind')" records under that kind;
// QT.debug, QT.updateParameter, QT.updateParameterFromLogicChannel and
// application.feedback record as "debug", "update", "logic" and "feedback".
#ifndef ZOR_TEST_BRIDGE_PAGE_H
#define ZOR_TEST_BRIDGE_PAGE_H

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <memory>

#include "JS.h"
#include "zor_sim.h"

namespace bridgetest {

inline const char* recordingPage()
{
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.calls = [];
window.bridgeAtStart = typeof window.zorDesk !== "undefined";
window.rec = function (kind) { return function (v) { calls.push([kind, v]); }; };
window.QT = {
  debug: function (t) {
    calls.push(["debug", t]);
    if (t === "return-script") return "window.evaluatedReturn = 42";
  },
  updateParameter: function (u) { calls.push(["update", u]); },
  updateParameterFromLogicChannel: function (u) { calls.push(["logic", u]); }
};
window.application = { feedback: rec("feedback") };
window.record = rec("cb");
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

// The simulated server these tests link to: user demo, password secret, a
// free port.
inline zorsim::Options demoServerOptions()
{
    zorsim::Options options;
    options.port = 0;
    options.user = "demo";
    options.password = "secret";
    return options;
}

// The page's call that links to that server as demo.
inline QString connectAsDemo(quint16 port, const char* password = "secret", const char* callback = "record")
{
    return QString("zorDesk.ZORConnect('127.0.0.1', '%1', 'demo', %2, %3)")
        .arg(port)
        .arg(JS::javaScriptStringLiteral(QString::fromLatin1(password)),
             JS::javaScriptStringLiteral(QString::fromLatin1(callback)));
}

inline QString literal(const QString& text)
{
    return JS::javaScriptStringLiteral(text);
}

// One bridge showing the page of `applicationFolder`, with readers of what
// the page recorded.
class BridgePage {
public:
    explicit BridgePage(const QString& applicationFolder) : m_bridge(new JS(applicationFolder)) {}

    JS* bridge() const { return m_bridge.get(); }
    void reset() { m_bridge.reset(); }
    QWebFrame* frame() const { return m_bridge->findChild<QWebView*>("webView")->page()->mainFrame(); }
    QVariant eval(const QString& script) const { return frame()->evaluateJavaScript(script); }

    // True once the page's scripts have run.
    bool waitForPage(int timeout = 10000) const
    {
        return QTest::qWaitFor([this] { return eval("typeof window.calls").toString() == "object"; }, timeout);
    }

    int callCount() const { return eval("calls.length").toInt(); }
    QString callsText() const { return eval("JSON.stringify(calls)").toString(); }
    bool hasCall(const QString& kind, const QString& text) const
    {
        return eval(QString("calls.some(function(c){return c[0]===%1 && c[1]===%2;})")
                        .arg(literal(kind), literal(text)))
            .toBool();
    }
    // The values recorded under `kind`, in order (objects as JSON objects).
    QJsonArray values(const QString& kind) const
    {
        const QString json =
            eval(QString("JSON.stringify(calls.filter(function(c){return c[0]===%1;})"
                         ".map(function(c){return c[1];}))")
                     .arg(literal(kind)))
                .toString();
        return QJsonDocument::fromJson(json.toUtf8()).array();
    }
    int count(const QString& kind) const { return values(kind).size(); }
    void clearCalls() const { eval("calls = []"); }

    // Links to the simulated server as demo and waits for the ready report.
    bool connectTo(zorsim::ZorSim& sim, const char* callback = "rec('link')") const
    {
        eval(connectAsDemo(sim.GetPort(), "secret", callback));
        return QTest::qWaitFor([this] { return eval("zorDesk.ZORIsConnected()").toString() == "true"; }, 20000);
    }

private:
    std::unique_ptr<JS> m_bridge;
};

// The application folder of one test program, in a temporary folder: the
// recording page as the application's own page, or a copy of the program's
// page.
class AppFolder {
public:
    enum Page { Recording, Program };

    explicit AppFolder(Page page = Recording)
    {
        m_ok = m_root.isValid();
        if (page == Recording) {
            m_ok = m_ok && writeFile(folder() + "/data/html/index.html", recordingPage());
            return;
        }
        const QDir source(QString(ZOR_SOURCE_DIR) + "/data/html");
        QDirIterator files(source.path(), QDir::Files, QDirIterator::Subdirectories);
        while (m_ok && files.hasNext()) {
            const QString file = files.next();
            m_ok = writeFile(folder() + "/data/html/" + source.relativeFilePath(file), readFile(file));
        }
    }
    bool isValid() const { return m_ok; }
    QString folder() const { return m_root.path() + "/app"; }
    QString path(const QString& name) const { return m_root.path() + "/" + name; }

private:
    QTemporaryDir m_root;
    bool m_ok = false;
};

// What most bridge tests stand on: an application folder, a bridge showing
// its page, and a simulated server of their own.
class ServerFixture {
public:
    explicit ServerFixture(AppFolder::Page page = AppFolder::Recording) : app(page) {}

    AppFolder app;
    std::unique_ptr<BridgePage> page;
    std::unique_ptr<zorsim::ZorSim> sim;

    // A new bridge showing the page.
    bool openPage()
    {
        page.reset(new BridgePage(app.folder()));
        return page->waitForPage();
    }
    // A new server, listening.
    bool startServer(const zorsim::Options& options = demoServerOptions(),
                     const zorsim::Faults& faults = zorsim::Faults())
    {
        sim.reset(new zorsim::ZorSim(options));
        sim->SetFaults(faults);
        return sim->Start() == 0;
    }
    // A new server and the page linked to it.
    bool link(const zorsim::Options& options = demoServerOptions(),
              const zorsim::Faults& faults = zorsim::Faults())
    {
        return startServer(options, faults) && page->connectTo(*sim);
    }
    QString serverPath(const QString& name) const
    {
        return QString::fromStdString(sim->GetRoot()) + "/" + name;
    }
    QString databasePath() const { return QString::fromStdString(sim->GetEngine().GetDatabasePath()); }
    void close()
    {
        page.reset();
        sim.reset();
    }
};

} // namespace bridgetest

#endif
