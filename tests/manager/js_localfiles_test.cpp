// The local file slots and the file dialogs, called from the page.
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include "ZOR_FileFunctions.h"
#include "bridge_page.h"
#include "scripted_dialogs.h"

using bridgetest::AppFolder;
using bridgetest::BridgeFixture;
using bridgetest::BridgePage;
using bridgetest::FileDialogDriver;
using bridgetest::ScriptedDialogs;
using bridgetest::readFile;
using bridgetest::writeFile;
using Request = ZOR_FileFunctions::FileDialogRequest;

namespace {

// Names come back in the order of the listing. Text that is no JSON array parses to an empty array
// and so gives an empty list, which makes broken output look like an empty folder here.
QStringList listedNames(const QString& json)
{
    QStringList names;
    for (const QJsonValue& entry : QJsonDocument::fromJson(json.toUtf8()).array())
        names << entry.toObject().value("name").toString();
    return names;
}

// The parent folder is made first because QImage::save does not create folders. The format is
// passed by name, so the file is a PNG whatever its extension says, and a folder that could not be
// made shows up as a failed save.
bool writeImage(const QString& path, int width, int height)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path, "PNG");
}

} // namespace

// Most tests here call a bridge slot through page().call and then look at the disk with readFile
// or QFileInfo, so both the slot's answer and its effect are checked. A slot that answered true
// without doing the work would fail the second half.
class JsLocalFilesTest : public QObject {
    Q_OBJECT

private:
    // A new fixture is made in init() for every test function and dropped in cleanup(). page() and
    // app() dereference this pointer without a check, so they may be used only between those two
    // calls.
    std::unique_ptr<BridgeFixture> m_f;

    BridgePage& page() { return *m_f->page; }
    const AppFolder& app() const { return m_f->app; }

private slots:
    void initTestCase() { bridgetest::quietTraces(); }

    void init()
    {
        m_f.reset(new BridgeFixture);
        // When this fails, QtTest skips the test function itself, so no test goes on to call into
        // a page that did not open.
        QVERIFY(m_f->openPage());
    }

    void cleanup() { m_f.reset(); }

    void textFilesRoundTrip()
    {
        // Two-byte and three-byte UTF-8 characters stand beside both kinds of quotes, a backslash
        // and newlines, so a loss in encoding or in quoting between page and slot would change the
        // text.
        const QString text = QString::fromUtf8("line one\nZeile zwei \xc3\xa4\xe2\x82\xac \"quoted\" \\ '\n");
        // Page-folder names, missing folders made on the way.
        QCOMPARE(page().call("writeFile", QString("sub/dir/note.txt"), text).toBool(), true);
        // The bytes on disk are compared apart from the read below: a wrong encoding used by both
        // writeFile and readFile would cancel out in a round trip and go unnoticed.
        QCOMPARE(readFile(app().pageFolder() + "sub/dir/note.txt"), text.toUtf8());
        QCOMPARE(page().call("readFile", QString("sub/dir/note.txt")).toString(), text);

        // Absolute paths; "\r\n" reads as "\n"; no byte-order mark is written.
        const QString absolute = app().root() + "/else/where/a.txt";
        QCOMPARE(page().call("writeFileAbsolute", absolute, QString("x")).toBool(), true);
        QCOMPARE(readFile(absolute), QByteArray("x"));
        // The test helper writes the "\r\n" bytes itself, so the next check depends on the reading
        // slot alone.
        QVERIFY(writeFile(absolute, "one\r\ntwo\r\n"));
        QCOMPARE(page().call("readAbsoluteFile", absolute).toString(), QString("one\ntwo\n"));

        // Page-folder names are not confined to the page folder.
        QCOMPARE(page().call("writeFile", QString("../above.txt"), QString("up")).toBool(), true);
        // The page folder lies directly under data, so the single step up in "../above.txt" ends
        // there.
        QCOMPARE(readFile(app().folder() + "/data/above.txt"), QByteArray("up"));

        page().call("deleteFile", QString("sub/dir/note.txt"));
        QVERIFY(!QFile::exists(app().pageFolder() + "sub/dir/note.txt"));
        page().call("deleteAbsoluteFile", absolute);
        QVERIFY(!QFile::exists(absolute));
        // A file that is not there reads as empty text, the same answer an empty file gives, so
        // the page cannot tell the two apart by the text.
        QCOMPARE(page().call("readFile", QString("sub/dir/note.txt")).toString(), QString());
        QCOMPARE(page().call("readAbsoluteFile", absolute).toString(), QString());
    }

    void failedWritesAnswerFalseAndKeepWhatWasThere()
    {
        // Two different failures are set up: under blocker no parent folder can be made because a
        // plain file has that name, and a-folder cannot be opened as a file because it is a
        // folder.
        const QString blocker = app().root() + "/blocker";
        QVERIFY(writeFile(blocker, "a file, not a folder"));
        const QString folder = app().root() + "/a-folder";
        QVERIFY(QDir().mkpath(folder));
        for (const QString& target : {blocker + "/inside.txt", folder}) {
            QCOMPARE(page().call("writeFileAbsolute", target, QString("t")).toBool(), false);
            QCOMPARE(page().call("writeFileAbsoluteFromBase64", target, QString("AAEC")).toBool(), false);
        }
        QCOMPARE(readFile(blocker), QByteArray("a file, not a folder"));
        // A write that removed its target before replacing it would turn this folder into a file.
        QVERIFY(QFileInfo(folder).isDir());
        // Nothing half-written is left beside them.
        QCOMPARE(QDir(app().root()).entryList(QDir::Files), QStringList{"blocker"});
    }

    void base64WritesTheBytesUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // The length of 5 is given because the bytes end in a zero: built from the pointer alone,
        // the array would stop before it and hold 4 bytes.
        QTest::newRow("line ends stay bytes") << QString("DQoNCgA=") << QByteArray("\r\n\r\n\0", 5);
        QTest::newRow("empty text, empty file") << QString() << QByteArray();
        // With the space, the asterisk and the newline skipped, "SG V*s\nbG8=" is read as
        // "SGVsbG8=", which decodes to the five bytes of "Hello".
        QTest::newRow("characters outside the alphabet skipped") << QString("SG V*s\nbG8=") << QByteArray("Hello");
    }

    void base64WritesTheBytesUnchanged()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const QString path = app().root() + "/b64/out.bin";
        // The 28 old bytes outnumber those of every row, the longest being 5, so a write that did
        // not truncate the file would leave a tail of old text behind.
        QVERIFY(writeFile(path, "old contents that are longer"));
        QCOMPARE(page().call("writeFileAbsoluteFromBase64", path, text).toBool(), true);
        QCOMPARE(readFile(path), bytes);
    }

    void copies()
    {
        const QString html = app().pageFolder();
        QVERIFY(writeFile(html + "src.txt", "new"));
        QVERIFY(writeFile(html + "dst.txt", "old"));

        // Page folder: a missing source leaves the destination alone.
        QCOMPARE(page().call("fileCopy", QString("missing.txt"), QString("dst.txt")).toBool(), false);
        // The destination already holds "old" when the failing copy runs, so a slot that deleted
        // it before looking for the source would be caught.
        QCOMPARE(readFile(html + "dst.txt"), QByteArray("old"));
        QCOMPARE(page().call("fileCopy", QString("src.txt"), QString("dst.txt")).toBool(), true);
        QCOMPARE(readFile(html + "dst.txt"), QByteArray("new"));
        QCOMPARE(page().call("fileCopy", QString("src.txt"), QString("deep/er/copy.txt")).toBool(), true);
        QCOMPARE(readFile(html + "deep/er/copy.txt"), QByteArray("new"));
        // A file copied onto itself is still there afterwards.
        QCOMPARE(page().call("fileCopy", QString("src.txt"), QString("src.txt")).toBool(), true);
        QCOMPARE(readFile(html + "src.txt"), QByteArray("new"));

        // Absolute paths.
        const QString root = app().root();
        // This slot answers with text: "true" on success, otherwise a reason. A script must
        // compare with "true", since a reason is also a non-empty string and counts as true in
        // JavaScript.
        QCOMPARE(page().call("fileCopyAbsolute", root + "/nothing", root + "/x").toString(), QString("Source not found"));
        QVERIFY(!QFile::exists(root + "/x"));
        QCOMPARE(page().call("fileCopyAbsolute", html + "src.txt", root + "/abs/copy.txt").toString(), QString("true"));
        QCOMPARE(readFile(root + "/abs/copy.txt"), QByteArray("new"));
        // A copy that fails leaves the old destination whole; a source that
        // is no plain file is named so.
        QVERIFY(writeFile(root + "/abs/keep.txt", "keep me"));
        // The folder abs exists because the copy above made it on the way to abs/copy.txt. Here it
        // serves as a source that exists but cannot be copied as a file.
        QCOMPARE(page().call("fileCopyAbsolute", root + "/abs", root + "/abs/keep.txt").toString(),
                 root + "/abs is not a plain file (a folder)");
        QCOMPARE(readFile(root + "/abs/keep.txt"), QByteArray("keep me"));

        // Into a folder given as text ending with a separator, or without one.
        QCOMPARE(page().call("copyAbsoluteFileInZORManager", root + "/nothing", root + "/to/").toString(), QString("-1"));
        QCOMPARE(page().call("copyAbsoluteFileInZORManager", html + "src.txt", root + "/to/").toString(),
                 root + "/to/src.txt");
        QCOMPARE(readFile(root + "/to/src.txt"), QByteArray("new"));
        QCOMPARE(page().call("copyAbsoluteFileInZORManager", html + "src.txt", root + "/to").toString(),
                 root + "/tosrc.txt");
        QCOMPARE(page().call("copyAbsoluteFileInZORManager", root + "/abs", root + "/to/").toString(), QString("-1"));
    }

    void listings()
    {
        const QString many = app().root() + "/many";
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeFile(many + QString("/f%1.txt").arg(i), "x"));
        // Of the 300 files only 201 are listed. The exact number is pinned, so a change to the
        // limit or to how it is counted fails here.
        QCOMPARE(listedNames(page().call("fileList", many).toString()).size(), 201);

        // This folder holds one entry of each kind: a plain file, a hidden file, a folder, a
        // hidden folder, and a link to a file and to a folder. Only the visible ones that are not
        // links may be listed.
        const QString mixed = app().root() + "/mixed";
        QVERIFY(writeFile(mixed + "/plain.txt", "x"));
        QVERIFY(writeFile(mixed + "/.hidden", "x"));
        QVERIFY(QDir().mkpath(mixed + "/sub/inner"));
        QVERIFY(QDir().mkpath(mixed + "/.hiddendir"));
        QVERIFY(QFile::link(mixed + "/plain.txt", mixed + "/link.txt"));
        QVERIFY(QFile::link(mixed + "/sub", mixed + "/linkdir"));
        QCOMPARE(listedNames(page().call("fileList", mixed).toString()), QStringList{"plain.txt"});
        QStringList folders = listedNames(page().call("folderList", mixed).toString());
        // Sorted before comparing, so the test does not depend on the order in which the folders
        // are listed. "." and ".." belong to the result, even for an empty folder.
        folders.sort();
        QCOMPARE(folders, (QStringList{".", "..", "sub"}));

        QVERIFY(QDir().mkpath(app().root() + "/empty"));
        folders = listedNames(page().call("folderList", app().root() + "/empty").toString());
        folders.sort();
        QCOMPARE(folders, (QStringList{".", ".."}));
        QCOMPARE(listedNames(page().call("fileList", app().root() + "/empty").toString()), QStringList());
        const QString missing = page().call("fileList", app().root() + "/missing").toString();
        // listedNames() alone would accept broken output as an empty list, so the text is first
        // shown to be a JSON array.
        QVERIFY(QJsonDocument::fromJson(missing.toUtf8()).isArray());
        QCOMPARE(listedNames(missing), QStringList());
    }

    void imageSizes()
    {
        const QString image = app().root() + "/pic.png";
        QVERIFY(writeImage(image, 1024, 768));
        const QJsonObject size = QJsonDocument::fromJson(page().call("imageFileInfo", image).toString().toUtf8()).object();
        // The outer parentheses keep the preprocessor from splitting the braced list at its commas
        // into extra macro arguments. Both values are compared as JSON numbers, so a size sent as
        // the text "768" would not match.
        QCOMPARE(size, (QJsonObject{{"height", 768}, {"width", 1024}}));

        QVERIFY(writeFile(app().root() + "/text.png", "no image at all"));
        // A file that is no image and a file that is missing both answer 0 by 0, which is the
        // page's sign that no size could be read.
        for (const QString& path : {app().root() + "/text.png", app().root() + "/missing.png"}) {
            const QJsonObject none = QJsonDocument::fromJson(page().call("imageFileInfo", path).toString().toUtf8()).object();
            QCOMPARE(none, (QJsonObject{{"height", 0}, {"width", 0}}));
        }
    }

    void accountEncoding_data()
    {
        QTest::addColumn<QString>("account");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QString("admin:secret");
        QTest::newRow("non-latin") << QString::fromUtf8("J\xc3\xbcrgen \xe2\x82\xac");
    }

    // The encoded text is the base64 form of the MD5 digest of the account's UTF-8 bytes, 16 bytes
    // long, followed by the account bytes after an XOR. For "admin:secret", 12 bytes long, that
    // makes 28 raw bytes.
    void accountEncoding()
    {
        QFETCH(QString, account);
        const QString encoded = page().call("encodeAccount", account).toString();
        const QByteArray raw = QByteArray::fromBase64(encoded.toLatin1());
        const QByteArray plain = account.toUtf8();
        const QByteArray digest = QCryptographicHash::hash(plain, QCryptographicHash::Md5);
        QCOMPARE(raw.left(16), digest);
        QCOMPARE(raw.size(), 16 + plain.size());
        // Each account byte is XORed with all 16 digest bytes in turn. XOR does not depend on
        // order, so this equals one XOR with a single folded byte, the same at every position.
        for (int i = 0; i < plain.size(); ++i) {
            char b = plain[i];
            for (const char d : digest)
                b ^= d;
            QCOMPARE(raw[16 + i], b);
        }
        // With no account bytes only the digest is left: 16 bytes fill six base64 groups of four
        // characters, padding included, which makes 24.
        if (account.isEmpty())
            QCOMPARE(encoded.size(), 24);
    }

    void foldersOfTheSystem()
    {
        QCOMPARE(page().call("applicationPath").toString(), app().folder());
        QCOMPARE(page().call("getStoragePath").toString(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        QCOMPARE(page().call("getTempPath").toString(), QStandardPaths::writableLocation(QStandardPaths::TempLocation));

        page().call("SetWorkingPath", app().root());
        // The system reports the working folder with symbolic links resolved, so the expected path
        // is resolved in the same way before they are compared.
        QCOMPARE(QDir::currentPath(), QDir(app().root()).canonicalPath());
        // A folder that does not exist leaves the working folder where the last successful call
        // put it.
        page().call("SetWorkingPath", app().root() + "/does/not/exist");
        QCOMPARE(QDir::currentPath(), QDir(app().root()).canonicalPath());
        // Relative paths of the page now resolve there.
        QCOMPARE(page().call("writeFileAbsolute", QString("relative.txt"), QString("r")).toBool(), true);
        QCOMPARE(readFile(app().root() + "/relative.txt"), QByteArray("r"));
    }

    void removingFolders()
    {
        // Called directly as a static function, not through the page. A folder that was never
        // there counts as removed.
        QVERIFY(ZOR_FileFunctions::removeDir(app().root() + "/never-there"));

        const QString outside = app().root() + "/outside";
        QVERIFY(writeFile(outside + "/precious.txt", "keep"));
        const QString tree = app().root() + "/tree";
        QVERIFY(writeFile(tree + "/a/b/c.txt", "x"));
        QVERIFY(writeFile(tree + "/.hidden", "x"));
        // QFile::link(target, name) makes the link under the second path. Removal has to delete
        // the link itself: following this one would empty the folder outside the tree.
        QVERIFY(QFile::link(outside, tree + "/a/to-outside"));
        QVERIFY(QFile::link(outside + "/precious.txt", tree + "/file-link"));
        // QFileInfo::exists follows links and answers false for this one, so a removal that skips
        // what does not exist would leave it behind, and the folder holding it could not be
        // removed.
        QVERIFY(QFile::link(tree + "/gone", tree + "/dangling"));
        QVERIFY(ZOR_FileFunctions::removeDir(tree));
        QVERIFY(!QFileInfo::exists(tree));
        QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("keep"));
    }

    void dialogSlots()
    {
        ScriptedDialogs dialogs;
        const QString root = app().root();

        // Answers are used up in the order of the calls below, one for each dialog. An empty
        // answer stands for a dialog that was cancelled.
        dialogs.answers << root + "/chosen.txt" << root + "/saved.txt" << root + "/folder" << "" << "" << "";
        QCOMPARE(page().call("getOpenFileName", QString("Pick"), root, QString("Text (*.txt)")).toString(),
                 root + "/chosen.txt");
        QCOMPARE(page().call("getSaveFileName", QString("Save as"), root, QString("Any (*)")).toString(),
                 root + "/saved.txt");
        QCOMPARE(page().call("selectFolder", QString("Where")).toString(), root + "/folder");
        QCOMPARE(page().call("getOpenFileName", QString("Pick"), root, QString()).toString(), QString());
        QCOMPARE(page().call("getSaveFileName", QString("Save as"), root, QString()).toString(), QString());
        QCOMPARE(page().call("selectFolder", QString("Where")).toString(), QString());
        // Choosing a name to save under only returns the name; no file is created.
        QVERIFY(!QFileInfo::exists(root + "/saved.txt"));

        // Six calls made six requests, so a cancelled dialog is not asked a second time.
        QCOMPARE(dialogs.asked.size(), 6);
        QCOMPARE(dialogs.asked[0].kind, Request::OpenFile);
        QCOMPARE(dialogs.asked[0].caption, QString("Pick"));
        QCOMPARE(dialogs.asked[0].folder, root);
        QCOMPARE(dialogs.asked[0].filter, QString("Text (*.txt)"));
        QCOMPARE(dialogs.asked[0].parent, page().bridge());
        QCOMPARE(dialogs.asked[1].kind, Request::SaveFile);
        QCOMPARE(dialogs.asked[2].kind, Request::Folder);
        QCOMPARE(dialogs.asked[2].caption, QString("Where"));
        // DontResolveSymlinks keeps a folder chosen through a link under the path the user picked.
        QCOMPARE(dialogs.asked[2].options, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }

    void savingAndReadingThroughDialogs()
    {
        ScriptedDialogs dialogs;
        const QString root = app().root();
        const QString target = root + "/out/saved.json";

        // A cancelled save writes nothing and says so.
        QCOMPARE(page().call("saveFile", QString("Save"), root, QString("JSON (*.json)"), QString("{}")).toBool(), false);
        dialogs.answers << target;
        // The folder out does not exist before this call; saving makes it.
        QCOMPARE(page().call("saveFile", QString("Save"), root, QString("JSON (*.json)"), QString("{\"a\":1}\n")).toBool(), true);
        QCOMPARE(readFile(target), QByteArray("{\"a\":1}\n"));
        QCOMPARE(dialogs.asked.last().kind, Request::SaveFile);
        QCOMPARE(dialogs.asked.last().folder, root);
        QCOMPARE(dialogs.asked.last().filter, QString("JSON (*.json)"));
        // The chosen name is that of an existing folder, so the dialog succeeds but the write
        // fails, and the answer is false just as for a cancelled save.
        dialogs.answers << root + "/blocked-by-folder";
        QVERIFY(QDir().mkpath(root + "/blocked-by-folder"));
        QCOMPARE(page().call("saveFile", QString("Save"), root, QString(), QString("x")).toBool(), false);

        QCOMPARE(page().call("readAnyFile", QString("JSON (*.json)")).toString(), QString());
        // The second answer names a file that does not exist. Reading it gives empty text, as
        // cancelling does, so the page sees no difference between the two.
        dialogs.answers << target << root + "/missing.json";
        QCOMPARE(page().call("readAnyFile", QString("JSON (*.json)")).toString(), QString("{\"a\":1}\n"));
        // The page passes only the filter; the slot itself supplies this caption.
        QCOMPARE(dialogs.asked.last().caption, QString("Import file"));
        QCOMPARE(dialogs.asked.last().filter, QString("JSON (*.json)"));
        QCOMPARE(page().call("readAnyFile", QString()).toString(), QString());
    }

    void copyingAChosenFileIntoTheApplication()
    {
        ScriptedDialogs dialogs;
        const QString source = app().root() + "/pick/logo.png";
        QVERIFY(writeFile(source, "logo bytes"));

        // The first argument is the beginning of a file name, not a folder. An underscore and the
        // chosen file's name are added, so "img/icon" and logo.png become img/icon_logo.png under
        // the application's assets, despite the leading slash.
        QCOMPARE(page().call("selectFileToCopyInZORManager", QString("/data/project/assets/img/icon"),
                             QString("Choose"), QString("PNG (*.png)")).toBool(), false);
        // The call above had no answer and counts as cancelled. These two answers serve the next
        // two calls: a file that is missing, then one that can be copied.
        dialogs.answers << app().root() + "/pick/missing.png" << source;
        QCOMPARE(page().call("selectFileToCopyInZORManager", QString("/data/project/assets/img/icon"),
                             QString("Choose"), QString("PNG (*.png)")).toBool(), false);
        QCOMPARE(page().call("selectFileToCopyInZORManager", QString("/data/project/assets/img/icon"),
                             QString("Choose"), QString("PNG (*.png)")).toBool(), true);
        QCOMPARE(readFile(app().assets() + "/img/icon_logo.png"), QByteArray("logo bytes"));
        QCOMPARE(dialogs.asked.last().caption, QString("Choose"));
        QCOMPARE(dialogs.asked.last().folder, QString());
        QCOMPARE(dialogs.asked.last().filter, QString("PNG (*.png)"));
    }

    void importingABackgroundImage()
    {
        ScriptedDialogs dialogs;
        const QString image = app().root() + "/photos/garden.png";
        QVERIFY(writeImage(image, 1024, 768));

        QCOMPARE(page().call("selectImage", QString("800"), QString("600")).toString(), QString());
        dialogs.answers << image;
        // The wanted size goes into the file name, R800x600_garden.png, while 1024,768 after the
        // path is the image's own size. The path is relative to the page folder, so the page can
        // use it as it stands.
        QCOMPARE(page().call("selectImage", QString("800"), QString("600")).toString(),
                 QString("../project/assets/img/backgrounds/R800x600_garden.png,1024,768"));
        QCOMPARE(dialogs.asked.last().caption, QString("Open image"));
        QCOMPARE(dialogs.asked.last().filter,
                 QString("Images (*.png *.jpg *.bmp *.tiff *.gif *.ppm *.xbm *.xpm *.pgm *.jpeg )"));
        // Copied unchanged, not scaled.
        QCOMPARE(readFile(app().assets() + "/img/backgrounds/R800x600_garden.png"), readFile(image));

        // Sizes from the page name a file, never a way out of the folder.
        dialogs.answers << image;
        QCOMPARE(page().call("selectImage", QString("1/../../../../escaped"), QString("1")).toString(), QString());
        QVERIFY(!QFileInfo::exists(app().folder() + "/data/escaped"));
    }

    // The real dialogs, one of each kind, worked through the active modal
    // widget as a user would.
    void realOpenFileDialog()
    {
        const QString file = app().root() + "/real/open-me.txt";
        QVERIFY(writeFile(file, "x"));
        // The driver must exist before the call, because the call does not return until the modal
        // dialog closes, and it is the driver that closes it. The lambda holds file by reference,
        // which outlives the driver.
        FileDialogDriver driver([&](QFileDialog* dialog) {
            bridgetest::typeAndAccept(dialog, file);
        });
        const QString chosen = page().call("getOpenFileName", QString("Open it"), app().root() + "/real",
                                           QString("Text (*.txt)")).toString();
        // Checked first, since the chosen name and the recorded properties say nothing about the
        // dialog if the driver never found one.
        QVERIFY(driver.acted());
        QCOMPARE(chosen, file);
        QCOMPARE(driver.caption(), QString("Open it"));
        QCOMPARE(driver.acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(driver.fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(driver.parent(), page().bridge());
    }

    void realSaveFileDialog()
    {
        QVERIFY(QDir().mkpath(app().root() + "/real"));
        // The name is new, so the dialog has no reason to ask whether an existing file may be
        // overwritten, a question this driver does not answer.
        const QString file = app().root() + "/real/new.txt";
        FileDialogDriver driver([&](QFileDialog* dialog) {
            bridgetest::typeAndAccept(dialog, file);
        });
        QCOMPARE(page().call("saveFile", QString("Save it"), app().root() + "/real", QString("Text (*.txt)"),
                             QString("saved text")).toBool(), true);
        QVERIFY(driver.acted());
        QCOMPARE(driver.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(readFile(file), QByteArray("saved text"));

        // Cancelling the real dialog writes nothing.
        FileDialogDriver cancel([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        QCOMPARE(page().call("saveFile", QString("Save it"), app().root() + "/real", QString(),
                             QString("other")).toBool(), false);
        QVERIFY(cancel.acted());
        QCOMPARE(readFile(file), QByteArray("saved text"));
    }

    void realFolderDialog()
    {
        const QString folder = app().root() + "/real/pick-me";
        // The folder has to exist already, as the dialog can only return one that is there.
        QVERIFY(QDir().mkpath(folder));
        FileDialogDriver driver([&](QFileDialog* dialog) {
            bridgetest::typeAndAccept(dialog, folder);
        });
        const QString chosen = page().call("selectFolder", QString("Folder please")).toString();
        QVERIFY(driver.acted());
        // Folders only, which Qt shows as an option beside the folder mode.
        QVERIFY(driver.fileMode() != QFileDialog::ExistingFile && driver.fileMode() != QFileDialog::AnyFile);
        QCOMPARE(chosen, folder);
    }
};

// This supplies main() with an application object and runs the test slots. The class is declared
// in a source file, so the moc output has to be included below it to be compiled.
QTEST_MAIN(JsLocalFilesTest)
#include "js_localfiles_test.moc"
