// The manager's own page: its project, local database and ETS archive tools,
// used the way a user clicks them.
#include <QtTest>

#include "bridge_page.h"
#include "scripted_dialogs.h"
#include "zip_archive.h"

using bridgetest::AppFolder;
using bridgetest::BridgeFixture;
using bridgetest::BridgePage;
using bridgetest::ScriptedDialogs;
using bridgetest::readFile;

class PageToolsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BridgeFixture> m_f;

    BridgePage& page() { return *m_f->page; }
    const AppFolder& app() const { return m_f->app; }

private slots:
    void initTestCase() { bridgetest::quietTraces(); }

    void init()
    {
        m_f.reset(new BridgeFixture(AppFolder::Program));
        QVERIFY(m_f->openPage());
        QVERIFY(m_f->workInRoot());
    }

    void cleanup() { m_f.reset(); }

    void queryRowsShowAsATable()
    {
        page().eval("document.getElementById('query-text').value = "
                    "\"create table rooms (id integer, name text)\"");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("0 rows"));
        page().eval("document.getElementById('query-text').value = "
                    "\"insert into rooms values (1, '<b>Kitchen</b>'), (2, null)\"");
        page().click("query-run");
        page().eval("document.getElementById('query-text').value = 'select * from rooms order by id'");
        page().click("query-run");
        QCOMPARE(page().text("#query-state"), QString("2 rows"));
        QCOMPARE(page().text("#query-rows thead"), QString("idname"));
        QCOMPARE(page().text("#query-rows tbody tr:nth-child(1)"), QString("1<b>Kitchen</b>"));
        QCOMPARE(page().text("#query-rows tbody tr:nth-child(2)"), QString("2NULL"));
        QCOMPARE(page().eval("document.querySelectorAll('#query-rows b').length").toInt(), 0);
    }

    void projectSavedAndOpened()
    {
        ScriptedDialogs dialogs;
        const QString file = app().root() + "/house";
        QVERIFY(bridgetest::writeFile(app().assets() + "/img/x.png", "x"));
        page().eval("document.getElementById('project-json').value = '{\"rooms\":3}'");
        dialogs.answers << file;
        page().click("project-save");
        QCOMPARE(page().text("#project-state"), QString("ok (house.zor)"));
        QVERIFY(QFile::exists(file + ".zor"));

        page().click("project-clear");
        QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString());
        QVERIFY(!QFile::exists(app().assets() + "/img/x.png"));
        dialogs.answers << file + ".zor";
        page().click("project-open");
        QCOMPARE(page().text("#project-state"), QString("ok (house.zor)"));
        QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString("{\"rooms\":3}"));
        QCOMPARE(readFile(app().assets() + "/img/x.png"), QByteArray("x"));

        dialogs.answers << app().root() + "/chosen folder";
        page().click("project-choose-folder");
        QCOMPARE(page().text("#project-folder"), app().root() + "/chosen folder");
        page().click("project-open");   // cancelled: nothing changes
        QCOMPARE(page().text("#project-state"), QString("cancel"));
        QCOMPARE(dialogs.asked.last().folder, app().root() + "/chosen folder");
    }

    void archiveListedAndEntryShown()
    {
        const QString archive = app().root() + "/site.knxproj";
        QVERIFY(bridgetest::writeArchive(archive, {{"P-01/", {}}, {"P-01/0.xml", "<KNX>&lt;b&gt;</KNX>"}}));
        ScriptedDialogs dialogs;
        dialogs.answers << archive;
        page().click("ets-open");
        QCOMPARE(page().eval("document.getElementById('ets-entries').children.length").toInt(), 2);
        QCOMPARE(page().text("#ets-entries li:nth-child(2)"), QString("P-01/0.xml"));
        page().eval("document.querySelector('#ets-entries li:nth-child(2)').click()");
        QCOMPARE(page().text("#ets-entry"), QString("<KNX>&lt;b&gt;</KNX>"));
    }
};

QTEST_MAIN(PageToolsTest)
#include "page_tools_test.moc"
