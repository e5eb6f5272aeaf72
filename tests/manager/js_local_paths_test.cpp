// Every slot that reads or writes a local file the page names refuses, at
// once, a path that is no plain file: a FIFO (which holds a reader until a
// writer comes), a folder, a socket or a device. Each answers in its own
// failure form and names what is wrong, in its answer where the form holds
// a text, else on the debug stream; the path stays as it was. A call that
// stands still fails its case through the hang guard instead of holding the
// test.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "LocalFile_p.h"
#include "bridge_server.h"
#include "hang_guard.h"
#include "path_nodes.h"
#include "scripted_dialogs.h"

using namespace bridgetest;

namespace {

// The debug stream of the slots, kept for the cases to read; what is not
// debug goes on to QtTest.
QMutex g_messagesMutex;
QStringList g_messages;
QtMessageHandler g_testHandler = nullptr;

void keepMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_messagesMutex);
        g_messages << text;
    }
    if (type != QtDebugMsg && g_testHandler)
        g_testHandler(type, context, text);
}

QStringList takeMessages()
{
    QMutexLocker lock(&g_messagesMutex);
    QStringList taken;
    taken.swap(g_messages);
    return taken;
}

// Where a case's refusal shows, besides its failure form.
enum class Shows { Result, Callback, Debug };

// One application folder, its nodes and the bridge the case calls.
struct Ctx {
    ServerFixture* f;
    BridgePage* page;
    ScriptedDialogs* dialogs;
    QString node;       // the path that is no plain file, absolute
    QString relative;   // the same from the page folder
    QString folder;     // the node's folder
    QString plain;      // a plain file elsewhere, for a copy's other end
};

struct SlotCase {
    QString slot;
    // Calls the slot with the node as its file; the result as a text.
    std::function<QString(Ctx&)> call;
    // The slot's failure form: %1 stands for the refusal text, %2 for the
    // node's path and %3 for its name.
    QString refused;
    Shows shows = Shows::Debug;
    // The callback that hears of it, for Shows::Callback.
    QString callback;
    bool link = false;   // the slot looks at the file only while linked
    QString nodeName = "node";
    bool pageFolderName = false;   // the slot names the node from the page folder

    SlotCase fromPageFolder() const
    {
        SlotCase c = *this;
        c.pageFolderName = true;
        return c;
    }

    SlotCase linked() const
    {
        SlotCase c = *this;
        c.link = true;
        return c;
    }
    SlotCase named(const QString& name) const
    {
        SlotCase c = *this;
        c.nodeName = name;
        return c;
    }
};

SlotCase row(const QString& slot, std::function<QString(Ctx&)> call, const QString& refused,
             Shows shows = Shows::Debug, const QString& callback = QString())
{
    SlotCase c;
    c.slot = slot;
    c.call = std::move(call);
    c.refused = refused;
    c.shows = shows;
    c.callback = callback;
    return c;
}

QString callText(const Ctx& c, const QString& slot, const QStringList& args)
{
    QStringList literals;
    for (const QString& arg : args)
        literals << literal(arg);
    const QVariant result = c.page->eval("zorDesk." + slot + "(" + literals.join(",") + ")");
    return result.type() == QVariant::Bool ? (result.toBool() ? "true" : "false") : result.toString();
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A JSON result in one line, so that it compares with the form.
QString compactJson(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? compact(doc.object()) : text;
}

QString projectForm(bool config)
{
    QJsonObject form{{"status", "error"}, {"message", "%1"}, {"path", "%2"}, {"name", "%3"}};
    if (config)
        form.insert("project", "");
    return compact(form);
}

// The slot called with `args`.
std::function<QString(Ctx&)> with(const char* slot, std::function<QStringList(Ctx&)> args)
{
    return [slot, args](Ctx& c) { return callText(c, slot, args(c)); };
}

// The same after its dialog, which the test answers with the node.
std::function<QString(Ctx&)> chosen(const char* slot, std::function<QStringList(Ctx&)> args)
{
    return [slot, args](Ctx& c) {
        c.dialogs->answers << c.node;
        return callText(c, slot, args(c));
    };
}

std::function<QString(Ctx&)> asJson(std::function<QString(Ctx&)> call)
{
    return [call](Ctx& c) { return compactJson(call(c)); };
}

QList<SlotCase> slotCases()
{
    using Args = QStringList;
    return {
        // Files read.
        row("MD5", with("MD5", [](Ctx& c) { return Args{c.node}; }), ""),
        row("ZORCopyFile", with("ZORCopyFile", [](Ctx& c) { return Args{c.node, "copied.bin", "rec('copy')"}; }), "",
            Shows::Callback, "copy")
            .linked(),
        row("ZORInstallPlugin",
            with("ZORInstallPlugin",
                 [](Ctx& c) { return Args{c.node, "/opt/zor/logic", "rec('status')", "rec('done')"}; }),
            "", Shows::Callback, "status")
            .linked(),
        row("ZORUpload", with("ZORUpload", [](Ctx& c) { return Args{c.node, "rec('feedback')"}; }), "%1",
            Shows::Result)
            .linked(),
        row("readFile", with("readFile", [](Ctx& c) { return Args{c.relative}; }), "").fromPageFolder(),
        row("readAbsoluteFile", with("readAbsoluteFile", [](Ctx& c) { return Args{c.node}; }), ""),
        row("readAnyFile", chosen("readAnyFile", [](Ctx&) { return Args{"*"}; }), ""),
        row("fileCopy from", with("fileCopy", [](Ctx& c) { return Args{c.relative, "copied.txt"}; }), "false").fromPageFolder(),
        row("fileCopyAbsolute from", with("fileCopyAbsolute", [](Ctx& c) { return Args{c.node, c.plain + ".copy"}; }),
            "%1", Shows::Result),
        row("selectFileToCopyInZORManager",
            chosen("selectFileToCopyInZORManager", [](Ctx&) { return Args{"/data/copied", "Choose", "*"}; }), "false"),
        row("copyAbsoluteFileInZORManager from",
            with("copyAbsoluteFileInZORManager", [](Ctx& c) { return Args{c.node, c.folder + "/../to/"}; }), "-1"),
        row("imageFileInfo", asJson(with("imageFileInfo", [](Ctx& c) { return Args{c.node}; })),
            "{\"height\":0,\"width\":0}"),
        row("selectImage", chosen("selectImage", [](Ctx&) { return Args{"1", "1"}; }), ""),
        row("ETSProject_fileList", with("ETSProject_fileList", [](Ctx& c) { return Args{c.node}; }), ""),
        row("ETSProject_readFile", with("ETSProject_readFile", [](Ctx& c) { return Args{c.node, "0.xml"}; }), ""),
        row("loadProject", asJson(with("loadProject", [](Ctx& c) { return Args{c.node, ""}; })), projectForm(false),
            Shows::Result),
        row("loadProject through its dialog", asJson(chosen("loadProject", [](Ctx& c) { return Args{"", c.folder}; })),
            projectForm(false), Shows::Result),
        row("loadProjectConfig", asJson(with("loadProjectConfig", [](Ctx& c) { return Args{c.node, ""}; })),
            projectForm(true), Shows::Result),
        // The local database of the working folder, which a bridge of its
        // own opens there.
        row("queryExecute",
            [](Ctx& c) {
                if (!QDir::setCurrent(c.folder))
                    return QString("working folder not set");
                BridgePage own(c.f->app.folder());
                if (!own.waitForPage())
                    return QString("no page");
                own.eval("zorDesk.queryExecute('select 1 as one')");
                return QString::fromUtf8(QJsonDocument(own.calls()).toJson(QJsonDocument::Compact));
            },
            "[[\"query\"]]")
            .named("ZORDB.sqlite"),
        // Files written.
        row("ZORDownload", with("ZORDownload", [](Ctx& c) { return Args{c.node, "rec('feedback')"}; }), "%1",
            Shows::Result)
            .linked(),
        row("writeFile", with("writeFile", [](Ctx& c) { return Args{c.relative, "t"}; }), "false").fromPageFolder(),
        row("writeFileAbsolute", with("writeFileAbsolute", [](Ctx& c) { return Args{c.node, "t"}; }), "false"),
        row("writeFileAbsoluteFromBase64",
            with("writeFileAbsoluteFromBase64", [](Ctx& c) { return Args{c.node, "AAEC"}; }), "false"),
        row("saveFile", chosen("saveFile", [](Ctx& c) { return Args{"Save", c.folder, "*", "t"}; }), "false"),
        row("fileCopy to",
            [](Ctx& c) {
                writeFile(c.f->app.pageFolder() + "source.txt", "s");
                return callText(c, "fileCopy", {"source.txt", c.relative});
            },
            "false").fromPageFolder(),
        row("fileCopyAbsolute to", with("fileCopyAbsolute", [](Ctx& c) { return Args{c.plain, c.node}; }), "%1",
            Shows::Result),
        row("copyAbsoluteFileInZORManager to",
            [](Ctx& c) {
                const QString source = c.folder + "/../source/node";
                writeFile(source, "s");
                return callText(c, "copyAbsoluteFileInZORManager", {source, c.folder + "/"});
            },
            "-1"),
        row("saveProject", asJson(with("saveProject", [](Ctx& c) { return Args{"{}", c.node, ""}; })),
            projectForm(false), Shows::Result),
        // A download below the application folder, refused before anything
        // is fetched from the port where nothing listens.
        row("downloadFile",
            [](Ctx& c) {
                const QString below = c.node.mid(c.f->app.folder().size());
                const QString url = "http://127.0.0.1:" + QString::number(closedPort()) + "/x";
                return callText(c, "downloadFile", {url, "", below, "rec('web')"}).isEmpty() ? "no identity"
                                                                                           : "an identity";
            },
            "an identity", Shows::Callback, "web"),
        // Files removed: only plain files go.
        row("deleteFile", with("deleteFile", [](Ctx& c) { return Args{c.relative}; }), "").fromPageFolder(),
        row("deleteAbsoluteFile", with("deleteAbsoluteFile", [](Ctx& c) { return Args{c.node}; }), ""),
    };
}

SlotCase caseNamed(const QString& slot)
{
    for (const SlotCase& c : slotCases()) {
        if (c.slot == slot)
            return c;
    }
    return SlotCase{};
}

// What a recorded callback was told, as text, wherever in its arguments.
QString heard(const BridgePage& page, const QString& kind)
{
    QStringList said;
    for (const QJsonArray& args : page.argsOf(kind))
        said << QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    return said.join("\n");
}

} // namespace

class JsLocalPathsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> m_f;

private slots:
    void initTestCase() { g_testHandler = qInstallMessageHandler(keepMessages); }
    void cleanupTestCase() { qInstallMessageHandler(g_testHandler); }

    void init()
    {
        m_f.reset(new ServerFixture);
        QVERIFY(m_f->app.isValid());
    }
    void cleanup() { m_f.reset(); }

    void pathsThatAreNoPlainFileAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("kind");
        for (const SlotCase& c : slotCases()) {
            for (const QString& kind : PathNodes::kinds())
                QTest::addRow("%s, %s", qPrintable(c.slot), qPrintable(kind)) << c.slot << kind;
        }
    }

    void pathsThatAreNoPlainFileAreRefusedAtOnce()
    {
        QFETCH(QString, slot);
        QFETCH(QString, kind);
        const SlotCase slotCase = caseNamed(slot);
        QVERIFY(slotCase.call);
        if (slotCase.link)
            QVERIFY(m_f->startServer());
        QVERIFY(m_f->openPage());
        if (slotCase.link)
            QVERIFY(connectTo(*m_f->page, *m_f->sim));

        // Inside the application folder, where a download may write.
        Ctx c{m_f.get(), m_f->page.get(), nullptr, QString(), QString(), m_f->app.folder() + "/data/nodes", QString()};
        QVERIFY(QDir().mkpath(c.folder));
        c.node = c.folder + "/" + slotCase.nodeName;
        c.relative = "../nodes/" + slotCase.nodeName;
        c.plain = m_f->app.path("plain.txt");
        QVERIFY(writeFile(c.plain, "plain"));
        PathNodes nodes;
        QString why;
        if (!nodes.make(kind, c.node, &why))
            QSKIP(qPrintable(why));
        const mode_t type = PathNodes::typeAt(c.node);
        ScriptedDialogs dialogs;
        c.dialogs = &dialogs;
        // Named as the slot names it.
    const QString named = slotCase.pageFolderName ? m_f->app.pageFolder() + c.relative : c.node;
    const QString refusal = named + " is not a plain file (" + PathNodes::words(kind) + ")";

        takeMessages();
        QString result;
        bool stuck;
        {
            HangGuard guard(slot + " on " + kind, kind == "fifo" ? QStringList{c.node} : QStringList{});
            result = slotCase.call(c);
            stuck = guard.stuck();
        }
        const QStringList messages = takeMessages();
        QVERIFY2(!stuck, qPrintable(slot + " stood still on " + PathNodes::words(kind)));
        QCOMPARE(result,
                 QString(slotCase.refused).replace("%2", c.node).replace("%3", slotCase.nodeName).replace("%1", refusal));
        switch (slotCase.shows) {
        case Shows::Result: break;
        case Shows::Callback:
            QTRY_VERIFY2_WITH_TIMEOUT(heard(*c.page, slotCase.callback).contains(refusal),
                                      qPrintable(c.page->callsText()), 10000);
            break;
        case Shows::Debug:
            QVERIFY2(messages.filter(refusal).size() > 0, qPrintable(messages.join("\n")));
            break;
        }
        QCOMPARE(PathNodes::typeAt(c.node), type);
    }

    void aProjectWhoseAssetsHoldANodeIsNotSaved_data()
    {
        QTest::addColumn<QString>("kind");
        // A folder among the assets is a folder of the tree.
        for (const QString& kind : PathNodes::kinds()) {
            if (kind != "folder")
                QTest::newRow(qPrintable(kind)) << kind;
        }
    }

    // The save walks the working assets and reads every file it meets: one
    // that is no plain file ends the save at once, named, and no project
    // file is left.
    void aProjectWhoseAssetsHoldANodeIsNotSaved()
    {
        QFETCH(QString, kind);
        QVERIFY(m_f->openPage());
        const QString node = m_f->app.assets() + "/img/node";
        QVERIFY(writeFile(m_f->app.assets() + "/img/a.png", "png"));
        PathNodes nodes;
        QString why;
        if (!nodes.make(kind, node, &why))
            QSKIP(qPrintable(why));
        const QString target = m_f->app.path("saved.zor");
        QString result;
        bool stuck;
        {
            HangGuard guard("saving assets that hold " + kind, kind == "fifo" ? QStringList{node} : QStringList{});
            result = callText(Ctx{m_f.get(), m_f->page.get(), nullptr, {}, {}, {}, {}}, "saveProject", {"{}", target, ""});
            stuck = guard.stuck();
        }
        QVERIFY2(!stuck, "the save stood still on the assets");
        QCOMPARE(compactJson(result), compact(QJsonObject{{"status", "error"},
                                                          {"message", node + " is not a plain file (" +
                                                                          PathNodes::words(kind) + ")"},
                                                          {"path", target},
                                                          {"name", "saved.zor"}}));
        QCOMPARE(QDir(m_f->app.root()).entryList({"saved.zor*"}, QDir::Files), QStringList());
    }

    // A device that never ends is refused before a byte of it is read.
    void md5OfADeviceWithoutEndAnswersAtOnce()
    {
        QVERIFY(m_f->openPage());
        takeMessages();
        QString result;
        {
            HangGuard guard("MD5 of /dev/zero", {});
            result = callText(Ctx{m_f.get(), m_f->page.get(), nullptr, {}, {}, {}, {}}, "MD5", {"/dev/zero"});
            QVERIFY2(!guard.stuck(), "MD5 of /dev/zero stood still");
        }
        QCOMPARE(result, QString());
        QVERIFY(!takeMessages().filter("/dev/zero is not a plain file (a device)").isEmpty());
    }
    // The path turns from a link to a plain file into a link to a FIFO and
    // back, as fast as it can, while it is opened again and again: whatever
    // it names at the moment of the open, nothing waits, and what is opened
    // is the plain file.
    void aPathSwappedForAFifoIsNeverOpenedAsOne()
    {
        const QString folder = m_f->app.root() + "/swapped";
        const QString path = folder + "/path";
        PathNodes nodes;
        QString why;
        QVERIFY2(nodes.make("fifo", folder + "/fifo", &why), qPrintable(why));
        QVERIFY(writeFile(folder + "/plain", "plain"));
        QVERIFY(QFile::link(folder + "/plain", path));
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            const QByteArray next = QFile::encodeName(folder + "/next");
            const QByteArray name = QFile::encodeName(path);
            const QByteArray targets[] = {QFile::encodeName(folder + "/fifo"), QFile::encodeName(folder + "/plain")};
            for (unsigned i = 0; !done.load(); ++i) {
                ::unlink(next.constData());
                if (::symlink(targets[i % 2].constData(), next.constData()) == 0)
                    ::rename(next.constData(), name.constData());
            }
        });
        int opened = 0, refused = 0;
        bool stuck = false;
        {
            HangGuard guard("opening a path swapped for a FIFO", {folder + "/fifo"});
            for (int i = 0; i < 20000 && !guard.stuck(); ++i) {
                QFile file;
                LocalFile::Kind kind = LocalFile::Kind::Missing;
                if (LocalFile::openForReading(file, path, &kind)) {
                    ++opened;
                    QCOMPARE(file.readAll(), QByteArray("plain"));
                } else {
                    QCOMPARE(kind, LocalFile::Kind::Fifo);
                    ++refused;
                }
            }
            stuck = guard.stuck();
            done.store(true);
            swapper.join();
        }
        QVERIFY2(!stuck, "an open stood still on the FIFO");
        QVERIFY(opened > 0);
        QVERIFY(refused > 0);
    }
};

QTEST_MAIN(JsLocalPathsTest)
#include "js_local_paths_test.moc"
