// The page's SQL on the local database, and ETS project archives.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include "JS_localdb_p.h"
#include "ZOR_DB.h"
#include "ZOR_DB_p.h"
#include "bridge_page.h"
#include "zip_archive.h"

using bridgetest::AppFolder;
using bridgetest::BridgeFixture;
using bridgetest::BridgePage;
using bridgetest::readFile;
using bridgetest::writeArchive;
using bridgetest::writeFile;

class JsLocalDbTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BridgeFixture> m_f;

    BridgePage& page() { return *m_f->page; }
    const AppFolder& app() const { return m_f->app; }

    // The page's query, and the arguments its response function received.
    QString query(const QString& sql)
    {
        const int before = page().eval("calls.length").toInt();
        page().call("queryExecute", sql);
        if (page().eval("calls.length").toInt() != before + 1)
            return "no answer";
        return page().eval("calls[calls.length-1][0] + ' ' + JSON.stringify(calls[calls.length-1].slice(1))").toString();
    }

private slots:
    void initTestCase() { bridgetest::quietTraces(); }

    void init()
    {
        m_f.reset(new BridgeFixture);
        QVERIFY(m_f->openPage());
        // The local database lives in the working folder.
        QVERIFY(m_f->workInRoot());
    }

    void cleanup() { m_f.reset(); }

    void answersAreJsonArrays_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("answer");
        QTest::newRow("integer and text") << "select id, name from t order by id"
                                         << "query [[{\"id\":1,\"name\":\"Kitchen\"},{\"id\":2,\"name\":\"Hall \\\"A\\\"\"}]]";
        QTest::newRow("real") << "select 2.5 as r" << "query [[{\"r\":2.5}]]";
        QTest::newRow("null") << "select null as n" << "query [[{\"n\":null}]]";
        QTest::newRow("blob of text") << "select x'48692021' as b" << "query [[{\"b\":\"Hi !\"}]]";
        QTest::newRow("large integer") << "select 9007199254740993 as big" << "query [[{\"big\":9007199254740992}]]";
        QTest::newRow("same name twice, the later wins") << "select 1 as a, 2 as a" << "query [[{\"a\":2}]]";
        QTest::newRow("no rows") << "select * from t where id = 99" << "query [[]]";
        // A statement without columns says how many rows it changed itself,
        // whatever the statement before it changed and its trigger adds.
        QTest::newRow("insert") << "insert into t values (3, 'Cellar')" << "query [[],\"\",1]";
        QTest::newRow("update of every row") << "update t set name = 'x'" << "query [[],\"\",2]";
        QTest::newRow("delete with a trigger") << "delete from t" << "query [[],\"\",2]";
        QTest::newRow("delete of no row") << "delete from t where id = 99" << "query [[],\"\",0]";
        QTest::newRow("create table") << "create table u (a)" << "query [[],\"\",0]";
        QTest::newRow("insert with its rows back")
            << "insert into t values (4, 'Loft') returning id" << "query [[{\"id\":4}]]";
        // A failure still answers its rows, and says why beside them.
        QTest::newRow("syntax error") << "selec nothing" << "query [[],\"near \\\"selec\\\": syntax error\"]";
        QTest::newRow("missing table") << "select * from nowhere" << "query [[],\"no such table: nowhere\"]";
        QTest::newRow("fails after its first row")
            << "with v(x) as (values (1), (-9223372036854775807 - 1)) select abs(x) as a from v"
            << "query [[{\"a\":1}],\"integer overflow\"]";
        QTest::newRow("script in a text stays text")
            << QString::fromUtf8("select '\");window.pwned=1;//\xe2\x80\xa8' as s")
            << QString::fromUtf8("query [[{\"s\":\"\\\");window.pwned=1;//" "\xe2\x80\xa8" "\"}]]");
    }

    void answersAreJsonArrays()
    {
        QFETCH(QString, sql);
        QFETCH(QString, answer);
        QCOMPARE(query("create table t (id integer, name text)"), QString("query [[],\"\",0]"));
        QCOMPARE(query("create table gone (id integer)"), QString("query [[],\"\",0]"));
        QCOMPARE(query("create trigger keep after delete on t begin insert into gone values (old.id); end"),
                 QString("query [[],\"\",0]"));
        QCOMPARE(query("insert into t values (1, 'Kitchen'), (2, 'Hall \"A\"')"), QString("query [[],\"\",2]"));
        QCOMPARE(query(sql), answer);
        QCOMPARE(page().eval("typeof window.pwned").toString(), QString("undefined"));
    }

    // One connection runs statement after statement: a statement that
    // changes nothing says 0, whatever the one before it changed.
    void changedRowsAreTheStatementsOwn()
    {
        ZOR_DB db;
        qint64 changed = -2;
        db.jSQLQuery("create table t (a)", nullptr, &changed);
        QCOMPARE(changed, qint64(0));
        db.jSQLQuery("insert into t values (1), (2)", nullptr, &changed);
        QCOMPARE(changed, qint64(2));
        db.jSQLQuery("create table u (a)", nullptr, &changed);
        QCOMPARE(changed, qint64(0));
        db.jSQLQuery("update t set a = 3 where a = 9", nullptr, &changed);
        QCOMPARE(changed, qint64(0));
        // A query, and a statement that failed, change no count.
        db.jSQLQuery("select a from t", nullptr, &changed);
        QCOMPARE(changed, qint64(-1));
        db.jSQLQuery("insert into nowhere values (1)", nullptr, &changed);
        QCOMPARE(changed, qint64(-1));
    }

    void failuresCarryTheirWords_data()
    {
        QTest::addColumn<QString>("driverText");
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("words");
        QTest::newRow("SQLite's words") << "Unable to execute statement" << "near \"selec\": syntax error" << "1"
                                        << "near \"selec\": syntax error";
        // Refused by the driver after SQLite's last call went well.
        QTest::newRow("SQLite saw no error") << "Unable to execute multiple statements at a time" << "not an error"
                                             << "21" << "Unable to execute multiple statements at a time";
        QTest::newRow("the driver's alone") << "Parameter count mismatch" << "" << "" << "Parameter count mismatch";
        QTest::newRow("no words") << "" << "" << "5" << "the database gave no reason (code 5)";
        QTest::newRow("no words, no code") << "" << "not an error" << "" << "the database gave no reason";
    }

    void failuresCarryTheirWords()
    {
        QFETCH(QString, driverText);
        QFETCH(QString, databaseText);
        QFETCH(QString, code);
        QFETCH(QString, words);
        QCOMPARE(sqlFailureWords(QSqlError(driverText, databaseText, QSqlError::StatementError, code)), words);
    }

    void changesAreKeptInTheWorkingFolder()
    {
        QVERIFY(!QFile::exists(app().root() + "/ZORDB.sqlite"));
        // The first query opens (and makes) the database.
        QCOMPARE(query("create table rooms (name text)"), QString("query [[],\"\",0]"));
        QCOMPARE(query("insert into rooms values ('Attic')"), QString("query [[],\"\",1]"));
        QVERIFY(QFile::exists(app().root() + "/ZORDB.sqlite"));
        QProcess sqlite;
        sqlite.start("sqlite3", {app().root() + "/ZORDB.sqlite", "select name from rooms"});
        QVERIFY(sqlite.waitForFinished(30000));
        QCOMPARE(sqlite.readAllStandardOutput(), QByteArray("Attic\n"));
    }

    void projectFilesNeverTakeTheDatabasesPlace()
    {
        QCOMPARE(query("create table rooms (name text)"), QString("query [[],\"\",0]"));
        const QString project = app().root() + "/p.zor";
        QVERIFY(page().call("saveProject", QString("{}"), project, QString()).toString().contains("\"ok\""));
        QVERIFY(page().call("loadProjectConfig", project, QString()).toString().contains("\"ok\""));
        QCOMPARE(query("select name from sqlite_master where type='table'"), QString("query [[{\"name\":\"rooms\"}]]"));
        QCOMPARE(query("select count(*) as n from zor_project"), QString("query [[],\"no such table: zor_project\"]"));
    }

    void unopenableDatabaseCallsWithoutArgument()
    {
        // A folder in the database's place cannot be opened as one.
        QVERIFY(QDir().mkpath(app().root() + "/ZORDB.sqlite"));
        QCOMPARE(query("select 1 as one"), QString("query []"));
    }

    void archiveListing()
    {
        const QString archive = app().root() + "/house.knxproj";
        QVERIFY(writeArchive(archive, {{"P-0001/", {}},
                                       {"P-0001/0.xml", "<KNX>zero</KNX>"},
                                       {"knx_master.xml", "<master/>"}}));
        QCOMPARE(page().call("ETSProject_fileList", archive).toString(),
                 QString("P-0001/\nP-0001/0.xml\nknx_master.xml\n"));
        QCOMPARE(page().call("ETSProject_fileList", app().root() + "/missing.knxproj").toString(), QString());
        QVERIFY(writeFile(app().root() + "/not-a-zip", "plain text"));
        QCOMPARE(page().call("ETSProject_fileList", app().root() + "/not-a-zip").toString(), QString());
    }

    void archiveEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("text");
        QTest::newRow("as stored") << "P-0001/0.xml" << QString::fromUtf8("<KNX name=\"K\xc3\xbc\x63he\"/>");
        QTest::newRow("case differs") << "p-0001/0.XML" << QString::fromUtf8("<KNX name=\"K\xc3\xbc\x63he\"/>");
        QTest::newRow("empty entry") << "empty.txt" << QString();
        QTest::newRow("missing entry") << "P-0001/1.xml" << QString();
        QTest::newRow("folder entry") << "P-0001/" << QString();
    }

    void archiveEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        const QString archive = app().root() + "/house.knxproj";
        QVERIFY(writeArchive(archive, {{"P-0001/", {}},
                                       {"P-0001/0.xml", QByteArray("<KNX name=\"K\xc3\xbc\x63he\"/>")},
                                       {"empty.txt", {}}}));
        QCOMPARE(page().call("ETSProject_readFile", archive, entry).toString(), text);
    }

    void archiveMadeByZip()
    {
        const QString folder = app().root() + "/zipped";
        QVERIFY(writeFile(folder + "/Project/project.xml", "<Project Id=\"P-0001\"/>\n"));
        QVERIFY(writeFile(folder + "/Project/0.xml", QByteArray(100000, 'k')));
        QProcess zip;
        zip.setWorkingDirectory(folder);
        zip.start("zip", {"-q", "-r", app().root() + "/cli.knxproj", "Project"});
        QVERIFY(zip.waitForFinished(30000));
        QCOMPARE(zip.exitCode(), 0);
        QStringList names = page().call("ETSProject_fileList", app().root() + "/cli.knxproj").toString().split('\n');
        QCOMPARE(names.takeLast(), QString());
        names.sort();
        QCOMPARE(names, (QStringList{"Project/", "Project/0.xml", "Project/project.xml"}));
        QCOMPARE(page().call("ETSProject_readFile", app().root() + "/cli.knxproj", QString("project/PROJECT.xml")).toString(),
                 QString("<Project Id=\"P-0001\"/>\n"));
        QCOMPARE(page().call("ETSProject_readFile", app().root() + "/cli.knxproj", QString("Project/0.xml")).toString(),
                 QString(100000, 'k'));
    }

    void damagedOrOversizedEntriesGiveNothing()
    {
        const QString archive = app().root() + "/bad.knxproj";
        const QByteArray body(4096, 'b');
        QVERIFY(writeArchive(archive, {{"a.xml", body}}));
        // Flip one byte of the stored data: the checksum no longer fits.
        QByteArray bytes = readFile(archive);
        const int at = bytes.indexOf(QByteArray("a.xml")) + 5 + 4;
        QVERIFY(at > 9 && at < bytes.size());
        bytes[at] = char(bytes[at] ^ 0x55);
        QVERIFY(writeFile(app().root() + "/corrupt.knxproj", bytes));
        QCOMPARE(page().call("ETSProject_readFile", app().root() + "/corrupt.knxproj", QString("a.xml")).toString(),
                 QString());
        QCOMPARE(page().call("ETSProject_readFile", app().root() + "/missing.knxproj", QString("a.xml")).toString(),
                 QString());

        const qint64 limit = etsEntryLimit();
        setEtsEntryLimit(4095);
        QCOMPARE(page().call("ETSProject_readFile", archive, QString("a.xml")).toString(), QString());
        setEtsEntryLimit(4096);
        QCOMPARE(page().call("ETSProject_readFile", archive, QString("a.xml")).toString(), QString(body));
        setEtsEntryLimit(limit);
    }
};

QTEST_MAIN(JsLocalDbTest)
#include "js_localdb_test.moc"
