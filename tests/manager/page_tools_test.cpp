// The manager's own page: its project, local database and ETS archive tools,
// used the way a user clicks them.
#include <QtTest>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include "file_bridge_page.h"

using zortest::BridgePage;
using zortest::ScriptedDialogs;
using zortest::readBytes;

class PageToolsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BridgePage> m_page;

    BridgePage& page() { return *m_page; }
    QString text(const QString& selector)
    {
        return page().eval("document.querySelector(" + JS::javaScriptStringLiteral(selector) + ").textContent").toString();
    }
    void click(const QString& id) { page().eval("document.getElementById('" + id + "').click()"); }

private slots:
    void initTestCase() { zortest::quietTraces(); }

    void init()
    {
        m_page.reset(new BridgePage(QString(ZOR_SOURCE_DIR) + "/data/html"));
        QVERIFY(m_page->ok());
        QVERIFY(page().workInRoot());
    }

    void cleanup() { m_page.reset(); }

    void queryRowsShowAsATable()
    {
        page().eval("document.getElementById('query-text').value = "
                    "\"create table rooms (id integer, name text)\"");
        click("query-run");
        QCOMPARE(text("#query-state"), QString("0 rows"));
        page().eval("document.getElementById('query-text').value = "
                    "\"insert into rooms values (1, '<b>Kitchen</b>'), (2, null)\"");
        click("query-run");
        page().eval("document.getElementById('query-text').value = 'select * from rooms order by id'");
        click("query-run");
        QCOMPARE(text("#query-state"), QString("2 rows"));
        QCOMPARE(text("#query-rows thead"), QString("idname"));
        QCOMPARE(text("#query-rows tbody tr:nth-child(1)"), QString("1<b>Kitchen</b>"));
        QCOMPARE(text("#query-rows tbody tr:nth-child(2)"), QString("2NULL"));
        QCOMPARE(page().eval("document.querySelectorAll('#query-rows b').length").toInt(), 0);
    }

    void projectSavedAndOpened()
    {
        ScriptedDialogs dialogs;
        const QString file = page().root() + "/house";
        QVERIFY(zortest::writeBytes(page().assets() + "/img/x.png", "x"));
        page().eval("document.getElementById('project-json').value = '{\"rooms\":3}'");
        dialogs.answers << file;
        click("project-save");
        QCOMPARE(text("#project-state"), QString("ok (house.zor)"));
        QVERIFY(QFile::exists(file + ".zor"));

        click("project-clear");
        QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString());
        QVERIFY(!QFile::exists(page().assets() + "/img/x.png"));
        dialogs.answers << file + ".zor";
        click("project-open");
        QCOMPARE(text("#project-state"), QString("ok (house.zor)"));
        QCOMPARE(page().eval("document.getElementById('project-json').value").toString(), QString("{\"rooms\":3}"));
        QCOMPARE(readBytes(page().assets() + "/img/x.png"), QByteArray("x"));

        dialogs.answers << page().root() + "/chosen folder";
        click("project-choose-folder");
        QCOMPARE(text("#project-folder"), page().root() + "/chosen folder");
        click("project-open");   // cancelled: nothing changes
        QCOMPARE(text("#project-state"), QString("cancel"));
        QCOMPARE(dialogs.asked.last().folder, page().root() + "/chosen folder");
    }

    void archiveListedAndEntryShown()
    {
        const QString archive = page().root() + "/site.knxproj";
        {
            QuaZip zip(archive);
            QVERIFY(zip.open(QuaZip::mdCreate));
            for (const auto& entry : QList<QPair<QString, QByteArray>>{{"P-01/", {}}, {"P-01/0.xml", "<KNX>&lt;b&gt;</KNX>"}}) {
                QuaZipFile file(&zip);
                QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)));
                file.write(entry.second);
                file.close();
            }
            zip.close();
        }
        ScriptedDialogs dialogs;
        dialogs.answers << archive;
        click("ets-open");
        QCOMPARE(page().eval("document.getElementById('ets-entries').children.length").toInt(), 2);
        QCOMPARE(text("#ets-entries li:nth-child(2)"), QString("P-01/0.xml"));
        page().eval("document.querySelector('#ets-entries li:nth-child(2)').click()");
        QCOMPARE(text("#ets-entry"), QString("<KNX>&lt;b&gt;</KNX>"));
    }
};

QTEST_MAIN(PageToolsTest)
#include "page_tools_test.moc"
