// A simulated server of the test's own for the bridge to link to, and the
// fixture of the tests that need one beside their application folder.
#ifndef ZOR_TEST_BRIDGE_SERVER_H
#define ZOR_TEST_BRIDGE_SERVER_H

#include <QHostInfo>
#include <QJsonObject>

#include "bridge_page.h"
#include "zor_sim.h"

namespace bridgetest {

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
        .arg(literal(QString::fromLatin1(password)), literal(QString::fromLatin1(callback)));
}

// Whether this machine's resolver gives `name` an address, asked as the
// bridge asks it; false also when no answer comes within 20 s. ".invalid"
// names never resolve, but a resolver may still make them up.
inline bool resolves(const QString& name)
{
    QObject context;
    bool answered = false;
    bool resolved = false;
    QHostInfo::lookupHost(name, &context, [&](const QHostInfo& info) {
        answered = true;
        resolved = info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
    });
    return QTest::qWaitFor([&] { return answered; }, 20000) && resolved;
}

// Links the page to the simulated server as demo and waits for the link.
inline bool connectTo(const BridgePage& page, zorsim::ZorSim& sim, const char* callback = "rec('link')")
{
    page.eval(connectAsDemo(sim.GetPort(), "secret", callback));
    return QTest::qWaitFor([&page] { return page.eval("zorDesk.ZORIsConnected()").toString() == "true"; }, 20000);
}

// An application folder, a bridge showing its page, and a simulated server.
// The notices of requests the page was given, in order; with a state, only
// those of that state.
inline QList<QJsonObject> notices(const BridgePage& page, const QString& state = QString())
{
    QList<QJsonObject> found;
    for (const QJsonValue& value : page.values("notice")) {
        const QJsonObject notice = value.toObject();
        if (state.isEmpty() || notice.value("state").toString() == state)
            found.append(notice);
    }
    return found;
}

class ServerFixture : public BridgeFixture {
public:
    explicit ServerFixture(AppFolder::Page page = AppFolder::Recording) : BridgeFixture(page) {}
    ~ServerFixture() { close(); }

    std::unique_ptr<zorsim::ZorSim> sim;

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
        return startServer(options, faults) && connectTo(*page, *sim);
    }
    QString serverPath(const QString& name) const
    {
        return QString::fromStdString(sim->GetRoot()) + "/" + name;
    }
    QString databasePath() const { return QString::fromStdString(sim->GetEngine().GetDatabasePath()); }
    // The bridge first, then its server.
    void close()
    {
        BridgeFixture::close();
        sim.reset();
    }
};

// The program's own page in a manager, with what a person reads off it.
class PageUser : public BridgePage {
public:
    using BridgePage::BridgePage;

    QString look(const QString& id) const
    {
        return eval(QString("document.getElementById(%1).className").arg(literal(id))).toString();
    }
    double value(const QString& id) const
    {
        return eval(QString("document.getElementById(%1).value").arg(literal(id))).toDouble();
    }
    // Fills in the login form for the simulated server, presses Connect and
    // waits for the link.
    bool login(zorsim::ZorSim& sim) const
    {
        type("port", QString::number(sim.GetPort()));
        type("user", "demo");
        type("password", "secret");
        click("connect");
        return QTest::qWaitFor([this] { return text("#state") == "Connection Ready"; }, 20000);
    }
};

// Types `value` into `input`, as script.
inline QString typeScript(const char* input, const QString& value)
{
    return QString("document.getElementById(%1).value = %2;").arg(literal(input), literal(value));
}

// Types `value` into `input` (when given) and presses `button`, as script:
// several presses in one script leave no room for an answer between them.
inline QString pressScript(const char* input, const QString& value, const char* button)
{
    return (input ? typeScript(input, value) : QString()) +
           QString("document.getElementById(%1).click();").arg(literal(button));
}

// Keeps every text the boxes `ids` take, in order, in window.shown[id]:
// some show only for a moment.
inline void watchTexts(const PageUser& user, const QStringList& ids)
{
    user.eval(QString("window.shown = window.shown || {};"
                      "%1.forEach(function (id) {"
                      "  var box = document.getElementById(id); shown[id] = [];"
                      "  new MutationObserver(function () { shown[id].push(box.textContent); })"
                      "    .observe(box, {childList: true, characterData: true, subtree: true});"
                      "});")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact))));
}

// The texts that watchTexts kept for box `id`.
inline QStringList shownIn(const PageUser& user, const QString& id)
{
    QStringList texts;
    const QJsonArray all =
        QJsonDocument::fromJson(user.eval(QString("JSON.stringify(shown[%1])").arg(literal(id))).toString().toUtf8())
            .array();
    for (const QJsonValue& text : all)
        texts << text.toString();
    return texts;
}

} // namespace bridgetest

#endif
