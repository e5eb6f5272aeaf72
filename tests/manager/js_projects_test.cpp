// Projects saved to and loaded from project files, called from the page; the
// files are read back with the sqlite3 program, outside of our own code.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

#include "JS_projects_p.h"
#include "bridge_page.h"
#include "scripted_dialogs.h"

using bridgetest::AppFolder;
using bridgetest::BridgeFixture;
using bridgetest::BridgePage;
using bridgetest::ScriptedDialogs;
using bridgetest::readFile;
using bridgetest::writeFile;
using Request = ZOR_FileFunctions::FileDialogRequest;

namespace {

// What the sqlite3 program prints for the SQL on the file; "failed: ..." when
// it cannot run it.
QString sqlite(const QString& file, const QString& sql)
{
    // The arguments go straight to the program with no shell between, so quotes and backslashes in
    // the SQL arrive unchanged. Statements that print nothing give an empty string, which is why
    // callers making a file compare the answer with `QString()`.
    QProcess process;
    process.start("sqlite3", {file, sql});
    // `waitForFinished` is also false when the program could not be started or runs past 30
    // seconds. The "failed: " text then reaches the caller's QCOMPARE, which prints the program's
    // own complaint beside the expected rows.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "failed: " + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The page's answers are JSON text. Text that does not parse gives an empty object, whose values
// all read as "", so a comparison with an expected status fails rather than crashes.
QJsonObject result(const QVariant& answer)
{
    return QJsonDocument::fromJson(answer.toString().toUtf8()).object();
}

// Every file below the folder with its bytes, by relative path.
QMap<QString, QByteArray> tree(const QString& folder)
{
    // A sorted map makes two trees comparable whatever order the file system lists them in.
    // Folders have no entry, so an empty folder and a missing one both give an empty map; tests
    // that care check the folder itself.
    QMap<QString, QByteArray> files;
    // Hidden brings in names such as ".hidden", and System brings in sockets and dangling links.
    // Linked folders are not entered, but a link to a file is listed with the bytes of its target.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// A file's mode bits in octal; "" when it cannot be read.
QString modeOf(const QString& path)
{
    // `stat` follows links, so the mode is that of the target.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
    // folder's 040755 becomes 0755 and is returned as "755", without a leading zero.
    return QString::number(info.st_mode & 07777, 8);
}

// The doubled spaces matter, since one test compares this text with the schema stored in a saved
// file. The closing semicolon lets other tests append their insert statements directly.
const char* const kTable = "CREATE TABLE 'zor_project' ('type' text,'info'  TEXT,'data'  blob );";

} // namespace

// Each test drives the project calls through a page and then judges them by the files on disk.
// QtTest runs the private slots, and a slot ending in `_data` supplies the rows for the slot of
// the same name.
class JsProjectsTest : public QObject {
    Q_OBJECT

private:
    // Exists only between `init()` and `cleanup()`; `page()`, `app()` and `projectData()`
    // dereference it, so they cannot be used from `initTestCase()`.
    std::unique_ptr<BridgeFixture> m_f;

    BridgePage& page() { return *m_f->page; }
    const AppFolder& app() const { return m_f->app; }
    // Where a load puts the text of the objects row, and what clearing the project removes.
    QString projectData() const { return m_f->app.folder() + "/data/project/project.data"; }

    // The asset tree of a small project.
    void writeAssets()
    {
        // The length is given because the first byte is zero and would end a plain C string. Zero,
        // 0xFF and CR LF together show up any treatment of the blob as text.
        QVERIFY(writeFile(app().assets() + "/img/sub/b.bin", QByteArray("\x00\x01\xff\r\n", 5)));
        // Written after b.bin but expected before it in the saved file: the rows are sorted by
        // name, with a subfolder's files before those of the folder holding it.
        QVERIFY(writeFile(app().assets() + "/img/sub/a.png", "png bytes"));
        // An apostrophe ends an SQL string literal, so this name fails if a path is pasted into a
        // statement instead of being bound or escaped.
        QVERIFY(writeFile(app().assets() + "/img/it's.png", "apostrophe"));
        QVERIFY(writeFile(app().assets() + "/top.txt", "top"));
        QVERIFY(writeFile(app().assets() + "/.hidden", "hidden"));
    }

    // The working folders as a page would have left them.
    void writeWorkingProject()
    {
        // These two contents are repeated in `verifyWorkingProjectUntouched()`, so change them
        // together. A QVERIFY that fails in here leaves only this helper; the calling test is
        // marked as failed but runs on.
        QVERIFY(writeFile(projectData(), "{\"current\":true}"));
        QVERIFY(writeFile(app().assets() + "/current.png", "current"));
    }
    void verifyWorkingProjectUntouched()
    {
        QCOMPARE(readFile(projectData()), QByteArray("{\"current\":true}"));
        // The whole tree is compared, so a file added by a half-done load fails this as much as a
        // missing or altered one.
        QCOMPARE(tree(app().assets()), (QMap<QString, QByteArray>{{"current.png", "current"}}));
    }

private slots:
    void initTestCase() { bridgetest::quietTraces(); }

    // Runs before every test function and again before every data row, so no row sees the files or
    // the page of another.
    void init()
    {
        m_f.reset(new BridgeFixture);
        QVERIFY(m_f->openPage());
    }

    void cleanup()
    {
        // The check is set through a free function and outlives the fixture. Removing it here also
        // covers a test that stopped at a failed comparison before it could remove the check
        // itself; otherwise later loads would go on failing.
        setProjectSwapCheck({});
        m_f.reset();
    }

    void roundTripWithAssets()
    {
        writeAssets();
        // Links are no part of a project: neither the file nor the folder
        // they lead to is stored.
        QVERIFY(writeFile(app().root() + "/outside/secret.txt", "secret"));
        QVERIFY(QFile::link(app().root() + "/outside/secret.txt", app().assets() + "/link.txt"));
        QVERIFY(QFile::link(app().root() + "/outside", app().assets() + "/linked-folder"));
        // Taken with the links in place, so it holds link.txt with the bytes of the file outside.
        // That entry has to come out again before the comparison with the loaded assets.
        const QMap<QString, QByteArray> saved = tree(app().assets());

        // The umlaut and the apostrophe must survive the page, the database and the way back, so
        // the text is later compared as a whole and not parsed.
        const QString json = QString::fromUtf8("{\"name\":\"Haus \xc3\xa4\",\"quote\":\"it's\"}");
        const QString file = app().root() + "/home.zor";
        // A path is given here, and the answer returns it with the bare file name. With an empty
        // path the save goes through the dialog, which opens in the folder given as the last
        // argument.
        QJsonObject answer = result(page().call("saveProject", json, file, QString()));
        QCOMPARE(answer, (QJsonObject{{"status", "ok"}, {"message", ""}, {"path", file}, {"name", "home.zor"}}));

        // The file as another reader sees it: objects first, then the walk.
        QCOMPARE(sqlite(file, "select type, info, length(data), hex(data) from zor_project order by rowid"),
                 QString::fromUtf8("objects|{\"name\":\"Haus \xc3\xa4\",\"quote\":\"it's\"}||\n"
                                   "image|/project/assets/img/sub/a.png|9|706E67206279746573\n"
                                   "image|/project/assets/img/sub/b.bin|5|0001FF0D0A\n"
                                   "image|/project/assets/img/it's.png|10|61706F7374726F706865\n"
                                   "image|/project/assets/.hidden|6|68696464656E\n"
                                   "image|/project/assets/top.txt|3|746F70\n"));
        // SQLite keeps the text of the CREATE statement without its closing semicolon, hence
        // `chopped(1)`; the newline comes from the sqlite3 program. A single line of output also
        // means that the file has no other table or index.
        QCOMPARE(sqlite(file, "select sql from sqlite_master"), QString(kTable).chopped(1) + "\n");
        // There was nothing to move aside on a first save.
        QVERIFY(!QFile::exists(file + "_old"));

        page().call("clearProject");
        // Only files are counted here. The assets folder itself must stay, which the next line
        // checks separately.
        QVERIFY(tree(app().folder() + "/data/project").isEmpty());
        QVERIFY(QDir(app().assets()).exists());
        QCOMPARE(readFile(app().root() + "/outside/secret.txt"), QByteArray("secret"));

        answer = result(page().call("loadProject", file, QString()));
        QCOMPARE(answer, (QJsonObject{{"status", "ok"}, {"message", ""}, {"path", file}, {"name", "home.zor"}}));
        QMap<QString, QByteArray> expected = saved;
        expected.remove("link.txt");
        // `tree()` does not enter linked folders, so there is normally no such key; removing an
        // absent key from a QMap does nothing.
        expected.remove("linked-folder/secret.txt");
        QCOMPARE(tree(app().assets()), expected);
        QCOMPARE(QString::fromUtf8(readFile(projectData())), json);
        // Nothing of the unpacking is left beside the assets.
        QCOMPARE(QDir(app().folder() + "/data/project").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"assets", "project.data"}));

        answer = result(page().call("loadProjectConfig", file, QString()));
        QCOMPARE(answer.value("status").toString(), QString("ok"));
        // The project comes back as a string holding JSON, not as a nested object; for an object
        // `toString()` would give "".
        QCOMPARE(answer.value("project").toString(), json);
    }

    void savingThroughTheDialog_data()
    {
        // `chosen` is what the dialog returns and `stored` is the file that must exist afterwards,
        // both relative to the test's root folder.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no extension") << "/plain" << "/plain.zor";
        QTest::newRow("extension") << "/named.zor" << "/named.zor";
        // The extension is matched by case, so ".ZOR" does not count and a second one is added. In
        // the next row ".zor" in the middle of the name is enough for it to be left alone.
        QTest::newRow("extension in capitals") << "/caps.ZOR" << "/caps.ZOR.zor";
        QTest::newRow(".zor inside the name") << "/a.zor.backup" << "/a.zor.backup";
    }

    void savingThroughTheDialog()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, stored);
        ScriptedDialogs dialogs;
        dialogs.answers << app().root() + chosen;
        // The empty second argument is what brings up the dialog.
        const QJsonObject answer = result(page().call("saveProject", QString("{}"), QString(), app().root()));
        QCOMPARE(answer.value("status").toString(), QString("ok"));
        QCOMPARE(answer.value("path").toString(), app().root() + stored);
        // The assets folder is empty here, so the objects row is the only one.
        QCOMPARE(sqlite(app().root() + stored, "select type from zor_project"), QString("objects\n"));
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked[0].kind, Request::SaveFile);
        QCOMPARE(dialogs.asked[0].caption, QString("Save ZOR Project"));
        QCOMPARE(dialogs.asked[0].folder, app().root());
        QCOMPARE(dialogs.asked[0].filter, QString("ZOR Manager Files (*.zor)"));
        QCOMPARE(dialogs.asked[0].defaultSuffix, QString("zor"));
    }

    void theSaveDialogAsksAboutTheFileItWrites_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("asked");   // the file the dialog asks before replacing; "" for none
        // The typed name exists, but ZORManager.zor is the file written and it does not, so there
        // is nothing to ask about. A question here would concern a file the save never touches.
        QTest::newRow("a file of the name typed, none with the suffix")
            << QStringList{"ZORManager"} << "ZORManager" << "ZORManager.zor" << "";
        QTest::newRow("a file with the suffix") << QStringList{"ZORManager.zor"} << "ZORManager" << "ZORManager.zor"
                                                << "ZORManager.zor";
        QTest::newRow("both") << QStringList{"ZORManager", "ZORManager.zor"} << "ZORManager" << "ZORManager.zor"
                              << "ZORManager.zor";
        // A name with a dot of its own gets no suffix from the dialog, but
        // its own from the save all the same.
        QTest::newRow("a dotted name typed, none with the suffix")
            << QStringList{"plan.v2"} << "plan.v2" << "plan.v2.zor" << "";
        QTest::newRow("a dotted name with the suffix") << QStringList{"plan.v2", "plan.v2.zor"} << "plan.v2"
                                                       << "plan.v2.zor" << "plan.v2.zor";
        // caps.ZOR exists and is the very name typed, yet the file written is caps.ZOR.zor, so no
        // question is expected and caps.ZOR must keep its bytes.
        QTest::newRow("the suffix in capitals") << QStringList{"caps.ZOR"} << "caps.ZOR" << "caps.ZOR.zor" << "";
        QTest::newRow("the suffix typed") << QStringList{"named.zor"} << "named.zor" << "named.zor" << "named.zor";
    }

    // The real dialog, worked as a person works it: the name typed, the
    // accept button, and Yes to its question, if it asks one. It is told the
    // suffix the project is saved with, so that what it asks about is the
    // file that is written, and the file of the name typed stays as it was.
    void theSaveDialogAsksAboutTheFileItWrites()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QString, asked);
        const QString folder = app().root() + "/projects";
        for (const QString& name : existing)
            QVERIFY(writeFile(folder + "/" + name, "old " + name.toUtf8()));
        QString suffix;
        // Both helpers have to exist before the call, because `saveProject` returns only after the
        // dialog is closed; the lambdas run while the call is still waiting.
        bridgetest::FileDialogDriver driver([&](QFileDialog* dialog) {
            suffix = dialog->defaultSuffix();
            bridgetest::typeAndAccept(dialog, typed);
        });
        QStringList questions;
        bridgetest::ModalAnswerer<QMessageBox> yes([&](QMessageBox* box) {
            questions << box->text();
            box->button(QMessageBox::Yes)->click();
        });
        const QJsonObject answer = result(page().call("saveProject", QString("{\"a\":1}"), QString(), folder));
        // Without this, a dialog that was never met would show up only as odd values further down.
        QVERIFY(driver.acted());
        // The text is the file dialog's own English wording, so the list proves which file was
        // asked about and that it was asked once. For the row "both" it is "ZORManager.zor already
        // exists." and then the question.
        QCOMPARE(questions, asked.isEmpty() ? QStringList()
                                            : QStringList{asked + " already exists.\nDo you want to replace it?"});
        QCOMPARE(suffix, QString("zor"));
        QCOMPARE(answer.value("status").toString(), QString("ok"));
        QCOMPARE(answer.value("path").toString(), folder + "/" + written);
        QCOMPARE(sqlite(folder + "/" + written, "select info from zor_project"), QString("{\"a\":1}\n"));
        // The file written was replaced on purpose and is skipped. In the row "both", ZORManager
        // must still read "old ZORManager" while ZORManager.zor holds the new project.
        for (const QString& name : existing) {
            if (name != written)
                QCOMPARE(readFile(folder + "/" + name), "old " + name.toUtf8());
        }
    }

    void cancelledDialogs()
    {
        // No answers are queued, so each dialog counts as cancelled.
        ScriptedDialogs dialogs;
        writeWorkingProject();
        // Whole objects are compared, so an added key fails too. `loadProjectConfig` has a
        // cancelled answer of its own, with a message and an empty project.
        const QJsonObject cancelled{{"status", "cancel"}, {"message", ""}, {"path", ""}, {"name", ""}};
        QCOMPARE(result(page().call("saveProject", QString("{}"), QString(), QString())), cancelled);
        QCOMPARE(result(page().call("loadProject", QString(), app().root())), cancelled);
        QCOMPARE(result(page().call("loadProjectConfig", QString(), app().root())),
                 (QJsonObject{{"status", "cancel"}, {"message", "No file selected"}, {"path", ""}, {"name", ""},
                              {"project", ""}}));
        // One dialog for each call, in the order of the calls: index 1 belongs to `loadProject`.
        QCOMPARE(dialogs.asked.size(), 3);
        QCOMPARE(dialogs.asked[1].caption, QString("Load ZOR Project"));
        QCOMPARE(dialogs.asked[1].kind, Request::OpenFile);
        QCOMPARE(dialogs.asked[1].folder, app().root());
        QCOMPARE(dialogs.asked[1].filter, QString("ZOR Manager Files (*.zor)"));
        verifyWorkingProjectUntouched();
        // A cancelled save must not leave even an empty file.
        QCOMPARE(QDir(app().root()).entryList(QDir::Files), QStringList());
    }

    void missingFiles()
    {
        writeWorkingProject();
        const QString missing = app().root() + "/missing.zor";
        // This answer has no message key at all, and path and name stay empty although a path was
        // given. The config call below adds a message, which is compared letter for letter.
        QCOMPARE(result(page().call("loadProject", missing, QString())),
                 (QJsonObject{{"status", "error"}, {"path", ""}, {"name", ""}}));
        QCOMPARE(result(page().call("loadProjectConfig", missing, QString())),
                 (QJsonObject{{"status", "error"}, {"message", "Fil do not exist"}, {"path", ""}, {"name", ""}}));
        // Opening a database that does not exist makes SQLite create it by default, so a load that
        // skipped the check for the file would leave an empty one here.
        QVERIFY(!QFile::exists(missing));
        verifyWorkingProjectUntouched();
    }

    void savingAgainKeepsThePreviousVersion()
    {
        const QString file = app().root() + "/v.zor";
        // The first save leaves only v.zor. The second moves v1 to v.zor_old, and the third
        // replaces that with v2, so v1 is gone and only one earlier version is ever kept.
        for (const char* version : {"\"v1\"", "\"v2\"", "\"v3\""})
            QCOMPARE(result(page().call("saveProject", QString(version), file, QString())).value("status").toString(),
                     QString("ok"));
        QCOMPARE(sqlite(file, "select info from zor_project"), QString("\"v3\"\n"));
        QCOMPARE(sqlite(file + "_old", "select info from zor_project"), QString("\"v2\"\n"));
        QCOMPARE(QDir(app().root()).entryList(QDir::Files), (QStringList{"v.zor", "v.zor_old"}));
    }

    void failedSavesLeaveTheOldFileAsItWas()
    {
        const QString file = app().root() + "/keep.zor";
        QVERIFY(result(page().call("saveProject", QString("\"old\""), file, QString())).value("status") == "ok");
        const QByteArray before = readFile(file);

        // An asset that cannot be read fails the save.
        QLocalServer socket;
        // On Unix the server makes a socket file in the assets, and opening a socket as a file
        // fails for every user. Taking away read permission would not stop a process run by root.
        QVERIFY(socket.listen(app().assets() + "/unreadable"));
        QJsonObject answer = result(page().call("saveProject", QString("\"new\""), file, QString()));
        QCOMPARE(answer.value("status").toString(), QString("error"));
        // The message must name the asset that stopped the save.
        QVERIFY(answer.value("message").toString().contains("unreadable"));
        QCOMPARE(readFile(file), before);
        QCOMPARE(sqlite(file, "select info from zor_project"), QString("\"old\"\n"));
        // The save failed before the old file was moved, so there is no moved copy either.
        QVERIFY(!QFile::exists(file + "_old"));
        // The socket has to be gone before the next cases, or they would fail on the unreadable
        // asset and not for the reason they test.
        socket.close();
        QFile::remove(app().assets() + "/unreadable");

        // An old file that cannot be moved aside stays where it is.
        QVERIFY(writeFile(file + "_old/occupied", "x"));
        // The name for the old version is now taken by a folder with a file in it, which a rename
        // cannot replace. The status is "cancel", but unlike a cancelled dialog the answer keeps
        // path and name.
        answer = result(page().call("saveProject", QString("\"new\""), file, QString()));
        QCOMPARE(answer, (QJsonObject{{"status", "cancel"}, {"message", "Can't overwrite, file locked"},
                                      {"path", file}, {"name", "keep.zor"}}));
        QCOMPARE(sqlite(file, "select info from zor_project"), QString("\"old\"\n"));

        // A folder that does not exist.
        const QString nowhere = app().root() + "/no/such/folder/p.zor";
        answer = result(page().call("saveProject", QString("{}"), nowhere, QString()));
        QCOMPARE(answer.value("status").toString(), QString("error"));
        // Only the ending is fixed; the wording in front of it is left open.
        QVERIFY(answer.value("message").toString().endsWith(
            ". Maybe the path you are trying to use does not exist: " + nowhere));

        // A folder in the file's place is no old project to move aside.
        QVERIFY(writeFile(app().root() + "/folder.zor/inside", "x"));
        answer = result(page().call("saveProject", QString("{}"), app().root() + "/folder.zor", QString()));
        QCOMPARE(answer.value("status").toString(), QString("error"));
        // The folder keeps its place and its contents, and the next line checks that it was not
        // renamed as an old project would be.
        QCOMPARE(readFile(app().root() + "/folder.zor/inside"), QByteArray("x"));
        QVERIFY(!QFileInfo::exists(app().root() + "/folder.zor_old"));

        // No temporary file is left behind.
        QCOMPARE(QDir(app().root()).entryList(QDir::Files), QStringList{"keep.zor"});
    }

    void filesThatAreNoProjectChangeNothing_data()
    {
        QTest::addColumn<QString>("sql");      // run by sqlite3 to make the file
        QTest::addColumn<QByteArray>("bytes"); // or these bytes
        QTest::newRow("not a database") << QString() << QByteArray(4096, 'z');
        // SQLite accepts a file of zero bytes as an empty database, so opening it succeeds and the
        // error has to come from the missing table.
        QTest::newRow("empty file") << QString() << QByteArray();
        QTest::newRow("foreign database") << "create table other (x);" << QByteArray();
        // The table is right and an asset row is present, but without an objects row there is no
        // project to load.
        QTest::newRow("no objects row") << QString(kTable) + "insert into zor_project values ('image','/project/assets/x.png', x'00');"
                                        << QByteArray();
        // Not SQL but a marker: the test body recognises the word and cuts down a real project
        // instead.
        QTest::newRow("truncated project") << "truncate" << QByteArray();
    }

    void filesThatAreNoProjectChangeNothing()
    {
        QFETCH(QString, sql);
        QFETCH(QByteArray, bytes);
        const QString file = app().root() + "/bad.zor";
        if (sql == "truncate") {
            // A real project cut short, as a failed copy would leave it.
            writeAssets();
            QVERIFY(result(page().call("saveProject", QString("{}"), file, QString())).value("status") == "ok");
            QByteArray whole = readFile(file);
            // Makes sure that the cut to 1024 bytes loses at least half of the file. The SQLite
            // header, its first 100 bytes, survives, so the start still looks like a database.
            QVERIFY(whole.size() > 2048);
            QVERIFY(writeFile(file, whole.left(1024)));
            // The small project's assets must go, since the later check expects current.png to be
            // the only file in the assets folder.
            page().call("clearProject");
        } else if (!sql.isEmpty()) {
            QCOMPARE(sqlite(file, sql), QString());
        } else {
            QVERIFY(writeFile(file, bytes));
        }
        // Read before either load, as the reference for the last comparison.
        const QByteArray original = readFile(file);
        writeWorkingProject();

        const QJsonObject answer = result(page().call("loadProject", file, QString()));
        QCOMPARE(answer.value("status").toString(), QString("error"));
        // A file that exists but is no project is named in the answer; for a missing file the path
        // is empty.
        QCOMPARE(answer.value("path").toString(), file);
        verifyWorkingProjectUntouched();
        const QJsonObject config = result(page().call("loadProjectConfig", file, QString()));
        QCOMPARE(config.value("status").toString(), QString("error"));
        QCOMPARE(config.value("project").toString(), QString());
        // Reading never writes to the file.
        QCOMPARE(readFile(file), original);
    }

    void assetRowsStayInsideTheAssets()
    {
        const QString file = app().root() + "/escape.zor";
        // Paths count from the data folder. "d/../inner.txt" resolves to assets/inner.txt and is
        // kept; "/project/assets/../../escaped.txt" resolves to data/escaped.txt and is not.
        // "/project/assets2" begins with the same letters as the assets folder, so a comparison of
        // prefixes without the slash would let it through.
        QCOMPARE(sqlite(file, QString(kTable)
                                  + "insert into zor_project values ('objects','{\"ok\":1}',null);"
                                    "insert into zor_project values ('image','/project/assets/ok.txt', x'6f6b');"
                                    "insert into zor_project values ('image','/project/assets/d/../inner.txt', x'6f6b');"
                                    "insert into zor_project values ('image','/project/assets/../../escaped.txt', x'00');"
                                    "insert into zor_project values ('image','/../../../outside.txt', x'00');"
                                    "insert into zor_project values ('image','/project/project.data', x'00');"
                                    "insert into zor_project values ('image','/project/assets', x'00');"
                                    "insert into zor_project values ('image','/project/assets2/x.txt', x'00');"
                                    "insert into zor_project values ('image','/project/assets/..', x'00');"),
                 QString());
        // Rows that lead elsewhere are passed over and do not fail the load.
        QCOMPARE(result(page().call("loadProject", file, QString())).value("status").toString(), QString("ok"));
        QCOMPARE(tree(app().assets()), (QMap<QString, QByteArray>{{"ok.txt", "ok"}, {"inner.txt", "ok"}}));
        // The row for /project/project.data would have left a single zero byte here.
        QCOMPARE(readFile(projectData()), QByteArray("{\"ok\":1}"));
        const QString data = app().folder() + "/data";
        QVERIFY(!QFileInfo::exists(data + "/escaped.txt"));
        QVERIFY(!QFileInfo::exists(data + "/../../../outside.txt"));
        QVERIFY(!QFileInfo::exists(data + "/project/assets2"));
    }

    void lastObjectsRowWinsAndUnwritableAssetsFailTheLoad()
    {
        const QString file = app().root() + "/two.zor";
        QCOMPARE(sqlite(file, QString(kTable)
                                  + "insert into zor_project values ('objects','first',null);"
                                    "insert into zor_project values ('objects','second',null);"),
                 QString());
        // The config call and the full load have to agree on which objects row counts.
        QCOMPARE(result(page().call("loadProjectConfig", file, QString())).value("project").toString(),
                 QString("second"));
        QCOMPARE(result(page().call("loadProject", file, QString())).value("status").toString(), QString("ok"));
        QCOMPARE(readFile(projectData()), QByteArray("second"));

        // A file and a folder of the same name cannot both be written.
        const QString clash = app().root() + "/clash.zor";
        QCOMPARE(sqlite(clash, QString(kTable)
                                   + "insert into zor_project values ('objects','clash',null);"
                                     "insert into zor_project values ('image','/project/assets/a', x'01');"
                                     "insert into zor_project values ('image','/project/assets/a/b', x'02');"),
                 QString());
        // The load above left "second" as the objects text and no assets, so the known state is
        // written anew before the load that must fail.
        writeWorkingProject();
        const QJsonObject answer = result(page().call("loadProject", clash, QString()));
        QCOMPARE(answer.value("status").toString(), QString("error"));
        // The row "a" can be written as a file, and "a/b" then needs a folder of that name. The
        // message gives the path of the row that failed.
        QVERIFY(answer.value("message").toString().contains("/project/assets/a/b"));
        verifyWorkingProjectUntouched();
    }

    void loadKeepsTheAssetsFolderMode_data()
    {
        QTest::addColumn<int>("mode");   // of the working assets folder; -1: there is none
        QTest::newRow("0755") << 0755;
        QTest::newRow("0750") << 0750;
        // With the common mask 022 a new folder gets 0755, so the group's write bit survives only
        // if the mode is carried over explicitly.
        QTest::newRow("0775") << 0775;
        QTest::newRow("no folder: the process's default") << -1;
    }

    void loadKeepsTheAssetsFolderMode()
    {
        QFETCH(int, mode);
        const QString file = app().root() + "/mode.zor";
        QCOMPARE(sqlite(file, QString(kTable)
                                  + "insert into zor_project values ('objects','{}',null);"
                                    "insert into zor_project values ('image','/project/assets/d/a.txt', x'61');"),
                 QString());
        QString expected;
        if (mode < 0) {
            // What a folder made now gets: 0777 less the process's mask.
            const QString probe = app().path("probe");
            // The default is measured rather than assumed: under a mask of 022 the probe gets
            // 0755, and `expected` becomes "755".
            QCOMPARE(::mkdir(QFile::encodeName(probe).constData(), 0777), 0);
            expected = modeOf(probe);
            // With no assets folder left, the load has no mode to carry over.
            QVERIFY(QDir(app().assets()).removeRecursively());
        } else {
            // Unlike `mkdir`, `chmod` is not reduced by the process's mask, so the folder gets
            // exactly this mode.
            QCOMPARE(::chmod(QFile::encodeName(app().assets()).constData(), mode_t(mode)), 0);
            expected = QString::number(mode, 8);
        }
        QCOMPARE(result(page().call("loadProject", file, QString())).value("status").toString(), QString("ok"));
        QCOMPARE(modeOf(app().assets()), expected);
        QCOMPARE(readFile(app().assets() + "/d/a.txt"), QByteArray("a"));
    }

    void failedSwapLeavesTheWorkingProjectAsItWas_data()
    {
        QTest::addColumn<int>("failing");   // the ProjectSwapStep that fails
        // Whichever step fails, the same end state is demanded. When the new assets cannot take
        // their place, for example, the old ones must be back under their own name by the time the
        // call returns.
        QTest::newRow("old assets cannot be set aside") << int(ProjectSwapStep::SetOldAssetsAside);
        QTest::newRow("new assets cannot take their place") << int(ProjectSwapStep::PutNewAssetsInPlace);
        QTest::newRow("objects text cannot take its place") << int(ProjectSwapStep::PutObjectsInPlace);
    }

    void failedSwapLeavesTheWorkingProjectAsItWas()
    {
        QFETCH(int, failing);
        const QString file = app().root() + "/new.zor";
        QCOMPARE(sqlite(file, QString(kTable)
                                  + "insert into zor_project values ('objects','{\"new\":true}',null);"
                                    "insert into zor_project values ('image','/project/assets/new.png', x'6e6577');"),
                 QString());
        writeWorkingProject();
        // 0750 differs from the usual 0755 of a new folder, so a folder made afresh and refilled
        // would be told apart from the old one put back.
        QCOMPARE(::chmod(QFile::encodeName(app().assets()).constData(), 0750), 0);
        // The check answers false for the chosen step and true for the others, so exactly one step
        // fails. It stays set until it is replaced.
        setProjectSwapCheck([failing](ProjectSwapStep step) { return int(step) != failing; });

        const QJsonObject answer = result(page().call("loadProject", file, QString()));
        QCOMPARE(answer.value("status").toString(), QString("error"));
        QCOMPARE(answer.value("path").toString(), file);
        verifyWorkingProjectUntouched();
        QCOMPARE(modeOf(app().assets()), QString("750"));
        // Nothing of the attempt is left behind.
        QCOMPARE(QDir(app().folder() + "/data/project").entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                  | QDir::Hidden | QDir::System),
                 (QStringList{"assets", "project.data"}));

        // The same load goes through once the disk lets it.
        setProjectSwapCheck({});
        QCOMPARE(result(page().call("loadProject", file, QString())).value("status").toString(), QString("ok"));
        QCOMPARE(readFile(projectData()), QByteArray("{\"new\":true}"));
        // current.png is gone: a load replaces the assets and does not merge into them.
        QCOMPARE(tree(app().assets()), (QMap<QString, QByteArray>{{"new.png", "new"}}));
    }

    void clearingTheProjectKeepsWhatLinksLeadTo()
    {
        writeWorkingProject();
        QVERIFY(writeFile(app().root() + "/outside/keep.txt", "keep"));
        // Deleting through this link would empty the folder outside; only the link itself may go.
        QVERIFY(QFile::link(app().root() + "/outside", app().assets() + "/elsewhere"));
        page().call("clearProject");
        QCOMPARE(readFile(app().root() + "/outside/keep.txt"), QByteArray("keep"));
        QVERIFY(!QFile::exists(projectData()));
        QVERIFY(QDir(app().assets()).exists());
        // System makes the list include dangling links, so a link left behind would be seen even
        // if its target had been removed.
        QCOMPARE(QDir(app().assets()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    }

    void chosenProjectFolderReachesThePage_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("cancelled") << QString();
        QTest::newRow("plain") << QString("/home/user/projects");
        // The quotes and the backslash would end a script string that the folder was pasted into
        // unescaped, and the rest would then run and set `window.pwned`.
        QTest::newRow("quotes and backslashes") << QString("/tmp/it's \"here\"\\');window.pwned=1;//");
        // A bare newline ends a JavaScript string literal with a syntax error, and before ES2019
        // so did U+2028; both must arrive as ordinary characters.
        QTest::newRow("line breaks") << QString("/tmp/a\nb") + QChar(0x2028);
    }

    void chosenProjectFolderReachesThePage()
    {
        QFETCH(QString, folder);
        ScriptedDialogs dialogs;
        dialogs.answers << folder;
        page().call("choosePath");
        // Called at once, with the folder as its one argument.
        QCOMPARE(page().eval("calls.length + ' ' + calls[0][0] + ' ' + (calls[0].length - 1)").toString(),
                 QString("1 folder 1"));
        // In the cancelled row this is the empty string: the page is still called, and has to tell
        // a cancel by the empty folder.
        QCOMPARE(page().eval("calls[0][1]").toString(), folder);
        QCOMPARE(page().eval("typeof window.pwned").toString(), QString("undefined"));
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked[0].kind, Request::Folder);
        QCOMPARE(dialogs.asked[0].caption, QString("Open Directory"));
        QCOMPARE(dialogs.asked[0].folder, QString("/home"));
    }
};

// The class is declared in a .cpp file, so moc's output for it has to be included below; it holds
// the meta-object through which QtTest finds the slots.
QTEST_MAIN(JsProjectsTest)
#include "js_projects_test.moc"
