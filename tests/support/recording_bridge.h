// The page bridge driven the way the page drives it: a temporary application
// folder whose page records every call the manager makes into it. The
// functions `record` and `other` push {name, args} onto `window.calls`, so a
// test sees exactly which arguments (and how many) each callback got.
#ifndef RECORDING_BRIDGE_H
#define RECORDING_BRIDGE_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <memory>

#include "JS.h"

class RecordingBridge {
public:
    // With a folder, its files are the page instead (the program's own page).
    explicit RecordingBridge(const QString& pageFolder = QString())
    {
        // Tests hold no fixed port: the page gets no inspector.
        JS::setInspectorServerPort(0);
        QDir().mkpath(appFolder() + "/data/html");
        if (!pageFolder.isEmpty()) {
            for (const QString& name : QDir(pageFolder).entryList(QDir::Files))
                QFile::copy(pageFolder + "/" + name, appFolder() + "/data/html/" + name);
            m_readyScript = "typeof window.zorNetwork === 'object'";
            return;
        }
        QFile page(appFolder() + "/data/html/index.html");
        if (page.open(QIODevice::WriteOnly))
            page.write(kPage);
    }

    QString appFolder() const { return m_root.path() + "/app"; }

    // A new bridge on the recording page; false when the page did not come up.
    bool open()
    {
        m_bridge.reset(new JS(appFolder()));
        return QTest::qWaitFor([this] { return eval(m_readyScript).toBool(); }, 20000);
    }
    void close() { m_bridge.reset(); }
    JS* bridge() const { return m_bridge.get(); }

    QVariant eval(const QString& script) const
    {
        return m_bridge->findChild<QWebView*>("webView")->page()->mainFrame()->evaluateJavaScript(script);
    }

    // Every call so far, as [{"name":..., "args":[...]}, ...].
    QJsonArray calls() const
    {
        return QJsonDocument::fromJson(eval("JSON.stringify(calls)").toString().toUtf8()).array();
    }
    // The argument lists of the calls to one function.
    QList<QJsonArray> argsOf(const QString& name) const
    {
        QList<QJsonArray> out;
        for (const QJsonValue& call : calls()) {
            if (call.toObject().value("name").toString() == name)
                out.append(call.toObject().value("args").toArray());
        }
        return out;
    }
    bool waitForCalls(const QString& name, int count, int timeoutMs = 20000) const
    {
        return QTest::qWaitFor([&] { return argsOf(name).size() >= count; }, timeoutMs);
    }
    bool pageWasBroken() const { return eval("typeof window.pwned").toString() != "undefined"; }

private:
    static constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.calls = [];
function recorder(name) {
  return function () { calls.push({name: name, args: Array.prototype.slice.call(arguments)}); };
}
window.record = recorder("record");
window.other = recorder("other");
window.QT = { debug: function () {}, updateParameter: function () {},
              updateParameterFromLogicChannel: function () {} };
</script></head><body>recording page</body></html>
)";

    QTemporaryDir m_root;
    QString m_readyScript = "typeof window.calls === 'object'";
    std::unique_ptr<JS> m_bridge;
};

#endif
