// Copies of local files to the simulated server and plugin installations,
// driven by a recording page over loopback: the pieces and reports by size,
// the MD5 check, the four installation command lines in the server's
// record, one copy at a time, and the end of a copy when the link goes.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "digest_watch.h"
#include "hang_guard.h"
#include "path_nodes.h"
#include "kav_velttcpclientzor.h"
#include "zor_sim.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;

namespace {

QByteArray patterned(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

// A server that takes its time over every piece of a copy.
class SlowAppendSim : public zorsim::ZorSim {
public:
    SlowAppendSim(const zorsim::Options& options, std::chrono::milliseconds pause)
        : zorsim::ZorSim(options), m_pause(pause)
    {
    }
    ~SlowAppendSim() override { Stop(); }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        if (frame && frame->GetCommand() == kav::kavVeltTcpClientZor::CmdFileAppendData)
            std::this_thread::sleep_for(m_pause);
        zorsim::ZorSim::OnClientCommand(handle, frame);
    }

private:
    std::chrono::milliseconds m_pause;
};

// A server that keeps which commands it was sent, and that can lose a
// copy's file at one of its requests, as a disk that fills or a second
// client that meddles would: the file becomes a folder before the Nth append,
// or goes before the MD5 request.
class MeddlingSim : public zorsim::ZorSim {
public:
    using zorsim::ZorSim::ZorSim;
    ~MeddlingSim() override { Stop(); }

    // Before append number `append` (from 1) the file `name` becomes a
    // folder; 0 leaves the appends alone.
    void FolderAtAppend(const std::string& name, int append)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
        m_folderAtAppend = append;
    }
    // Append number `append` (from 1) arrives cut to nothing and is
    // refused; the file keeps what came before it.
    void MalformAppend(int append)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_malformAppend = append;
    }
    void RemoveAtMd5(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
        m_removeAtMd5 = true;
    }
    int Count(uint32_t command) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_commands.begin(), m_commands.end(), command));
    }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        bool malform = false;
        if (frame) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint32_t command = frame->GetCommand();
            m_commands.push_back(command);
            const QString path = QString::fromStdString(GetRoot() + "/" + m_name);
            if (command == kav::kavVeltTcpClientZor::CmdFileAppendData) {
                ++m_appends;
                if (m_appends == m_folderAtAppend) {
                    QFile::remove(path);
                    QDir().mkpath(path);
                }
                malform = m_appends == m_malformAppend;
            }
            if (command == kav::kavVeltTcpClientZor::CmdFileMd5 && m_removeAtMd5)
                QFile::remove(path);
        }
        if (!malform) {
            zorsim::ZorSim::OnClientCommand(handle, frame);
            return;
        }
        kav::kavVeltFrame cut;
        const char nothing = 0;
        cut.SetAsData(&nothing, 1);
        cut.SetScope(frame->GetScope());
        cut.SetCommand(frame->GetCommand());
        zorsim::ZorSim::OnClientCommand(handle, &cut);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_commands;
    std::string m_name;
    int m_appends = 0;
    int m_folderAtAppend = 0;
    int m_malformAppend = 0;
    bool m_removeAtMd5 = false;
};

const std::vector<std::string> kInstallLines{"tar -C /opt/zor/logic -xvf plugin.tar.gz",
                                             "chown zorweb:zorweb logic/ -R", "rm plugin.tar.gz",
                                             "kill $(pidof mono)"};

} // namespace

class JsFileCopyTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f;

    QVariant eval(const QString& script) const { return m_f.page->eval(script); }

    QString copy(const QString& host, const QString& server, const QString& kind = "copy") const
    {
        const QString result = eval(QString("zorDesk.ZORCopyFile(%1, %2, %3)")
                                        .arg(literal(host), literal(server), literal("rec('" + kind + "')")))
                                   .toString();
        bind(kind);
        return result;
    }

    // The copy or installation that the slot just called took is the one
    // whose reports go to `kind`: the manager told the page its identity
    // while the slot ran.
    mutable QMap<QString, int> m_ids;
    void bind(const QString& kind) const
    {
        const QJsonArray notices = m_f.page->values("notice");
        for (int i = notices.size() - 1; i >= 0; --i) {
            const QJsonObject notice = notices[i].toObject();
            const QString of = notice.value("kind").toString();
            if (notice.value("state").toString() == "taken" && (of == "copy" || of == "install")) {
                m_ids[kind] = notice.value("id").toInt();
                return;
            }
        }
        m_ids.remove(kind);
    }

    // Why the manager ended the copy of `kind` without its last report
    // (it never went, or ended on the way), or nothing.
    QJsonObject endCause(const QString& kind) const
    {
        for (const QJsonValue& value : m_f.page->values("notice")) {
            const QJsonObject notice = value.toObject();
            const QString state = notice.value("state").toString();
            if ((state == "ended" || state == "not-sent") && m_ids.contains(kind) &&
                notice.value("id").toInt() == m_ids.value(kind))
                return notice.value("cause").toObject();
        }
        return QJsonObject();
    }

    // The reports of `kind`, each of the copy it names, and "error" for an
    // end without one.
    QStringList statuses(const QString& kind) const
    {
        QStringList out;
        for (const QJsonArray& args : m_f.page->argsOf(kind)) {
            const bool ours = !m_ids.contains(kind) || args.size() < 2 || args[1].toInt() == m_ids.value(kind);
            out << (ours ? args[0].toObject().value("status").toString() : "report of another copy");
        }
        if (!endCause(kind).isEmpty())
            out << "error";
        return out;
    }

    bool finished(const QString& kind) const
    {
        const QStringList seen = statuses(kind);
        return !seen.isEmpty() &&
               (seen.last() == "complete" || seen.last() == "MD5 Error" || seen.last() == "error");
    }

private slots:
    void initTestCase() { QVERIFY(m_f.app.isValid()); }

    void init()
    {
        m_ids.clear();
        QVERIFY(m_f.openPage());
    }
    void cleanup()
    {
        m_f.close();
        setRestartAnswerBound(kRestartAnswerBound);
        setCopyAnswerBound(kCopyAnswerBound);
        setHoldAnswerBound(kHoldAnswerBound);
    }

    QString install(const QString& archive, const QString& status = "status",
                    const QString& folder = "/opt/zor/logic") const
    {
        const QString result =
            eval(QString("zorDesk.ZORInstallPlugin(%1, %2, \"rec('%3')\", \"rec('done')\")")
                     .arg(literal(archive), literal(folder), status))
                .toString();
        bind(status);
        return result;
    }

    void copiesArriveWholeInPieces_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("copied");   // "copied" of each progress report
        QTest::newRow("empty") << 0 << QList<int>{};
        QTest::newRow("one byte") << 1 << QList<int>{};
        QTest::newRow("one piece") << 131072 << QList<int>{131072};
        QTest::newRow("one piece and a byte") << 131073 << QList<int>{131072};
        QTest::newRow("two and a half pieces") << 300000 << QList<int>{131072, 262144};
        QTest::newRow("a few MiB") << 3 * 1024 * 1024 + 5
                                  << QList<int>{131072 * 1,  131072 * 2,  131072 * 3,  131072 * 4,  131072 * 5,
                                                131072 * 6,  131072 * 7,  131072 * 8,  131072 * 9,  131072 * 10,
                                                131072 * 11, 131072 * 12, 131072 * 13, 131072 * 14, 131072 * 15,
                                                131072 * 16, 131072 * 17, 131072 * 18, 131072 * 19, 131072 * 20,
                                                131072 * 21, 131072 * 22, 131072 * 23, 131072 * 24};
    }

    void copiesArriveWholeInPieces()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, copied);
        QVERIFY(m_f.link());
        const QByteArray bytes = patterned(size);
        const QString host = m_f.app.path("host.bin");
        QVERIFY(writeFile(host, bytes));

        const QJsonObject started = QJsonDocument::fromJson(copy(host, "copied.bin").toUtf8()).object();
        QCOMPARE(started.value("status").toString(), QString("copy in progress"));
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 60000);

        QStringList expected;
        for (int i = 0; i < copied.size(); ++i)
            expected << "copy in progress";
        expected << "MD5 verify" << "complete";
        QCOMPARE(statuses("copy"), expected);
        const QJsonArray reports = m_f.page->values("copy");
        for (int i = 0; i < copied.size(); ++i) {
            const QJsonObject progress = reports[i].toObject();
            QCOMPARE(progress.value("length").toDouble(), double(size));
            QCOMPARE(progress.value("copied").toDouble(), double(copied[i]));
            QCOMPARE(progress.value("percent").toDouble(), copied[i] * 100.0 / size);
        }
        QCOMPARE(readFile(m_f.serverPath("copied.bin")), bytes);
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
    }

    void serverDigestIsComparedWithoutCaseOrLineBreak_data()
    {
        const QString md5 = "3d70816f07883fb495f557973d20bd18";
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("same");
        QTest::newRow("lower case") << md5 << true;
        QTest::newRow("upper case") << md5.toUpper() << true;
        QTest::newRow("line break") << md5 + "\n" << true;
        QTest::newRow("upper case and CRLF") << md5.toUpper() + "\r\n" << true;
        QTest::newRow("other digest") << "4" + md5.mid(1) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("digest and more") << md5 + " x" << false;
        QTest::newRow("leading line break") << "\n" + md5 << false;
        QTest::newRow("digest cut short") << md5.left(31) << false;
    }

    void serverDigestIsComparedWithoutCaseOrLineBreak()
    {
        QFETCH(QString, answer);
        QFETCH(bool, same);
        QCOMPARE(sameMd5Text(answer, "3d70816f07883fb495f557973d20bd18"), same);
    }

    void upperCaseDigestOfTheServer()
    {
        zorsim::Faults upper;
        upper.upperCaseMd5 = true;
        QVERIFY(m_f.link(demoServerOptions(), upper));
        const QString host = m_f.app.path("upper.bin");
        QVERIFY(writeFile(host, patterned(140000)));
        copy(host, "upper.bin");
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    void wrongDigestReportsMd5Error()
    {
        zorsim::Faults mismatch;
        mismatch.md5Mismatch = true;
        QVERIFY(m_f.link(demoServerOptions(), mismatch));
        const QString host = m_f.app.path("bad.bin");
        QVERIFY(writeFile(host, patterned(200000)));
        copy(host, "bad.bin");
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("MD5 Error"));
        // The copy is over: the next one starts.
        m_f.page->clearCalls();
        QVERIFY(!copy(host, "again.bin").isEmpty());
    }

    void answersOutOfTurnChangeNothing()
    {
        QVERIFY(m_f.link());
        const QByteArray bytes = patterned(300000);
        const QString host = m_f.app.path("turns.bin");
        QVERIFY(writeFile(host, bytes));
        const QString md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        // The page calls the answer slots at every turn of the copy. (A
        // digest once it is asked for would count: the page said so.)
        m_f.page->eval("window.meddle = function (r) { calls.push(['copy', r]);"
                       " zorDesk.ZORCreateFileDone(''); zorDesk.ZORFileCopied(''); }");
        m_f.page->bridge()->ZORCreateFileDone(QString());   // before any copy
        m_f.page->bridge()->ZORFileVerified(md5);
        QVERIFY(!eval(QString("zorDesk.ZORCopyFile(%1, 'turns.bin', 'meddle')").arg(literal(host))).toString().isEmpty());
        // Before the server has created the file.
        m_f.page->bridge()->ZORFileVerified(md5);
        m_f.page->bridge()->ZORFileCopied(QString());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
        QCOMPARE(readFile(m_f.serverPath("turns.bin")), bytes);
    }

    void md5OfLocalFiles()
    {
        const QString host = m_f.app.path("md5.bin");
        QVERIFY(writeFile(host, "abc"));
        QCOMPARE(eval("zorDesk.MD5(" + literal(host) + ")").toString(),
                 QString("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(eval("zorDesk.MD5(" + literal(m_f.app.path("missing.bin")) + ")").toString(), QString(""));
    }

    void copyThatCannotStart()
    {
        const QString host = m_f.app.path("start.bin");
        QVERIFY(writeFile(host, "x"));
        // Not linked: nothing starts.
        QCOMPARE(copy(host, "start.bin"), QString(""));
        QVERIFY(m_f.link());
        QCOMPARE(copy(m_f.app.path("missing.bin"), "start.bin"), QString(""));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("start.bin")));
        // Offsets travel as 32-bit numbers: a larger file is refused, with a
        // report. (A sparse file: nothing is written.)
        QFile huge(m_f.app.path("huge.bin"));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 31));
        huge.close();
        QCOMPARE(copy(huge.fileName(), "huge.bin", "huge"), QString(""));
        QTRY_COMPARE_WITH_TIMEOUT(statuses("huge"), QStringList{"error"}, 20000);
        QCOMPARE(endCause("huge").value("code").toString(), QString("too-large"));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("huge.bin")));
        huge.remove();
        // Neither left the copy busy.
        QVERIFY(!copy(host, "start.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    // The owner changes of the folder the archive was unpacked into: the
    // default folder in the line servers have always been sent ("logic/"
    // there), any other as the unpack line names it.
    void pluginInstallationRunsItsFourCommandLines_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("changeOwner");
        QTest::newRow("default folder") << "/opt/zor/logic" << "chown zorweb:zorweb logic/ -R";
        QTest::newRow("another folder") << "/srv/apps/plugins" << "chown zorweb:zorweb /srv/apps/plugins -R";
        QTest::newRow("a folder two below the root") << "/srv/plugins" << "chown zorweb:zorweb /srv/plugins -R";
        QTest::newRow("default folder with a separator after it")
            << "/opt/zor/logic/" << "chown zorweb:zorweb /opt/zor/logic/ -R";
        QTest::newRow("a folder of the server's working folder") << "logic" << "chown zorweb:zorweb logic -R";
    }

    void pluginInstallationRunsItsFourCommandLines()
    {
        QFETCH(QString, folder);
        QFETCH(QString, changeOwner);
        QVERIFY(m_f.link());
        const QByteArray archive = patterned(140000);
        const QString plugin = m_f.app.path("plugin-1.tar.gz");
        QVERIFY(writeFile(plugin, archive));
        QCOMPARE(install(plugin, "status", folder), QString(""));
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 20000);
        QCOMPARE(statuses("done"), QStringList{"install complete"});
        QCOMPARE(statuses("status"), (QStringList{"copy in progress", "MD5 verify", "complete", "files done",
                                                  "restarting logic"}));
        QCOMPARE(readFile(m_f.serverPath("plugin.tar.gz")), archive);
        const std::vector<std::string> installLines{("tar -C " + folder + " -xvf plugin.tar.gz").toStdString(),
                                                    changeOwner.toStdString(), kInstallLines[2], kInstallLines[3]};
        QTRY_COMPARE_WITH_TIMEOUT(m_f.sim->GetEngine().GetCommandLines(), installLines, 20000);

        // A plain copy afterwards runs no installation step; the answer to a
        // command line of the page's own goes to its execute callback.
        m_f.page->clearCalls();
        copy(plugin, "plain.bin");
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        eval("zorDesk.ZORExecute('echo hi', \"rec('exec')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("exec"), 1, 20000);
        std::vector<std::string> lines = installLines;
        lines.push_back("echo hi");
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines(), lines);
        QCOMPARE(m_f.page->count("status") + m_f.page->count("done"), 0);
    }

    // The owner of the install folder changes with everything in it: a
    // folder that is, or leads to, the server's root, a folder right below
    // it (the system's own live there), or the server's working folder and
    // those above it, is refused before anything goes to the server.
    void installFoldersThatWouldGiveAwayASystemFolderAreRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("info");
        const QString up = "Install folder has the part \"..\", which leads to the folder above it: the owner of a "
                           "system folder or of the server's own folder could change; name the folder without "
                           "\".\" or \"..\" parts";
        const QString here = "Install folder has the part \".\", which stands for the folder before it or for the "
                             "server's working folder; name the folder without \".\" or \"..\" parts";
        auto below = [](const QString& folder) {
            return "Install folder is " + folder + ", directly below the server's root folder, where the system's "
                   "own folders lie: its owner would change with everything in it";
        };
        const QString root =
            "Install folder is the server's root folder, whose owner would change for every file on the server";
        QTest::newRow("/etc") << "/etc" << below("/etc");
        QTest::newRow("/usr") << "/usr" << below("/usr");
        QTest::newRow("/opt") << "/opt" << below("/opt");
        QTest::newRow("/home/") << "/home/" << below("/home/");
        QTest::newRow("//usr") << "//usr" << below("//usr");
        QTest::newRow("/etc//") << "/etc//" << below("/etc//");
        QTest::newRow(".") << "." << here;
        QTest::newRow("./") << "./" << here;
        QTest::newRow("./logic") << "./logic" << here;
        QTest::newRow("/opt/zor/./logic") << "/opt/zor/./logic" << here;
        QTest::newRow("/opt/zor/logic/.") << "/opt/zor/logic/." << here;
        QTest::newRow("..") << ".." << up;
        QTest::newRow("../../..") << "../../.." << up;
        QTest::newRow("logic/..") << "logic/.." << up;
        QTest::newRow("/srv/../etc") << "/srv/../etc" << up;
        QTest::newRow("/srv/apps/../../etc/") << "/srv/apps/../../etc/" << up;
        QTest::newRow("/opt/zor/../..") << "/opt/zor/../.." << root;
        QTest::newRow("/..") << "/.." << up;
        QTest::newRow("/") << "/" << root;
        QTest::newRow("//") << "//" << root;
    }

    void installFoldersThatWouldGiveAwayASystemFolderAreRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, info);
        auto* sim = new MeddlingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        const QString plugin = m_f.app.path("plugin.tar.gz");
        QVERIFY(writeFile(plugin, patterned(1000)));
        QCOMPARE(install(plugin, "status", folder), QString(""));
        // Refused before an installation was taken: the report names none.
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->count("status") > 0, 20000);
        QCOMPARE(m_f.page->argsOf("status"),
                 (QList<QJsonArray>{QJsonArray{QJsonObject{{"status", "error"}, {"info", info}}, 0}}));
        QVERIFY(!m_ids.contains("status"));

        // Once the serial's answer is in, so would be that of anything sent
        // before it.
        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileCreate), 0);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileAppendData), 0);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdExecuteCommandLine), 0);
        QVERIFY(sim->GetEngine().GetCommandLines().empty());
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plugin.tar.gz")));
        QCOMPARE(m_f.page->count("status") + m_f.page->count("done"), 1);
    }

    void restartAnswerBelongsToTheInstallation()
    {
        QVERIFY(m_f.link());
        eval("zorDesk.ZORExecute('echo before', \"rec('exec')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("exec"), 1, 20000);
        const QString plugin = m_f.app.path("plugin-2.tar.gz");
        QVERIFY(writeFile(plugin, patterned(1000)));
        eval(QString("zorDesk.ZORInstallPlugin(%1, '/opt/zor/logic', \"rec('status')\", \"rec('done')\")")
                 .arg(literal(plugin)));
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_f.sim->GetEngine().GetCommandLines().size(), size_t(5), 20000);
        // The server answers in turn: once the serial is back, so is the
        // answer to the restart.
        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(m_f.page->values("exec"), QJsonArray{"Command line recorded"});
        // The page's next command line is answered as before.
        eval("zorDesk.ZORExecute('echo after', \"rec('after')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("after"), 1, 20000);
        QCOMPARE(m_f.page->values("after"), QJsonArray{"Command line recorded"});
        QCOMPARE(m_f.page->count("exec"), 1);
    }

    // Command-line answers name no line: only their order tells whose an
    // answer is. A person's command sent during an installation gets its own
    // answer, whether the server answers the restart or never does, and the
    // installation always ends.
    void personsCommandGetsItsOwnAnswerDuringAnInstallation_data()
    {
        QTest::addColumn<bool>("restartAnswered");
        QTest::addColumn<QString>("sentWhile");   // what the installation waits for then
        QTest::newRow("silent restart, command after the installation") << false << "";
        QTest::newRow("silent restart, command while the restart waits") << false << "kill $(pidof mono)";
        QTest::newRow("silent restart, command while the removal waits") << false << "rm plugin.tar.gz";
        QTest::newRow("answered restart, command while the restart waits") << true << "kill $(pidof mono)";
        QTest::newRow("answered restart, command while the removal waits") << true << "rm plugin.tar.gz";
    }

    void personsCommandGetsItsOwnAnswerDuringAnInstallation()
    {
        QFETCH(bool, restartAnswered);
        QFETCH(QString, sentWhile);
        const std::string restart = kInstallLines.back();
        // A silent restart ends the wait at the bound; an answered one must
        // come well within it.
        if (!restartAnswered)
            setRestartAnswerBound(500);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        if (!restartAnswered)
            options.engine.unansweredCommandLine = restart;
        QVERIFY(m_f.link(options));
        const QString plugin = m_f.app.path("plugin-3.tar.gz");
        QVERIFY(writeFile(plugin, patterned(1000)));

        // The server holds the line (and all after it) until the person's
        // command has been sent.
        if (!sentWhile.isEmpty())
            m_f.sim->HoldCommandLine(sentWhile.toStdString());
        eval(QString("zorDesk.ZORInstallPlugin(%1, '/opt/zor/logic', \"rec('status')\", \"rec('done')\")")
                 .arg(literal(plugin)));
        if (sentWhile.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 20000);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return m_f.sim->IsHoldingCommandLine(); }, 20000));
            QCOMPARE(m_f.page->count("done"), 0);
        }
        eval("zorDesk.ZORExecute('echo person', \"rec('exec')\")");
        m_f.sim->ReleaseCommandLine();

        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->values("exec"), QJsonArray{"Command line recorded: echo person"}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 20000);
        // A restart the server never confirms is no success: the plugin is
        // in place, and the end says the restart is not known to have run.
        const QJsonObject done = m_f.page->values("done")[0].toObject();
        if (restartAnswered)
            QCOMPARE(done, (QJsonObject{{"status", "install complete"}}));
        else
            QCOMPARE(done, (QJsonObject{{"status", "restart not confirmed"},
                                        {"cause", QJsonObject{{"code", "silent"}, {"seconds", 0.5}}}}));
        QCOMPARE(statuses("status").last(), QString("restarting logic"));

        // Nothing of the installation is owed any more: the next command's
        // answer is its own, and no other answer reaches the page.
        eval("zorDesk.ZORExecute('echo after', \"rec('after')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->values("after"), QJsonArray{"Command line recorded: echo after"}, 20000);
        QCOMPARE(m_f.page->count("exec"), 1);
        QCOMPARE(m_f.page->count("done"), 1);
        const std::vector<std::string> lines = m_f.sim->GetEngine().GetCommandLines();
        QCOMPARE(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                 std::vector<std::string>(kInstallLines.begin(), kInstallLines.begin() + 3));
        QCOMPARE(std::count(lines.begin(), lines.end(), restart), 1L);
        QCOMPARE(lines.back(), std::string("echo after"));
    }

    void refusedRequestEndsTheCopy_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<bool>("cutHostFile");   // removed once the first pieces are in
        const QString longName = QString(256, QLatin1Char('n'));
        QTest::newRow("server name over 255 bytes") << false << longName << false;
        QTest::newRow("server name of 128 two-byte letters") << false << QString(128, QChar(0xE9)) << false;
        QTest::newRow("host file gone during a copy") << false << "cut.bin" << true;
        QTest::newRow("host file gone during an installation") << true << "" << true;
    }

    void refusedRequestEndsTheCopy()
    {
        QFETCH(bool, install);
        QFETCH(QString, serverName);
        QFETCH(bool, cutHostFile);
        QVERIFY(m_f.link());
        const QString host = m_f.app.path("refused.bin");
        QVERIFY(writeFile(host, patterned(400000)));
        // The first progress report comes once two pieces are in.
        eval(QString("window.cut = function (r) { calls.push(['copy', r]);"
                     " if (%1 && r.status === 'copy in progress') zorDesk.deleteAbsoluteFile(%2); }")
                 .arg(cutHostFile ? "true" : "false", literal(host)));
        if (install) {
            eval(QString("zorDesk.ZORInstallPlugin(%1, '/srv/plugins', 'cut', \"rec('done')\")").arg(literal(host)));
        } else {
            eval(QString("zorDesk.ZORCopyFile(%1, %2, 'cut')").arg(literal(host), literal(serverName)));
        }
        bind("copy");
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("error"));
        QCOMPARE(m_f.page->count("done"), 0);
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());

        // Copying is free again.
        QVERIFY(writeFile(host, patterned(1000)));
        m_f.page->clearCalls();
        QVERIFY(!copy(host, "after.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    void installationStepsCalledByThePageDoNothingOutsideAnInstallation()
    {
        QVERIFY(m_f.link());
        for (const char* step : {"ZORPluginExtracted", "ZORPluginExtracted1", "ZORPluginExtracted2"})
            eval(QString("zorDesk.%1('')").arg(step));
        eval("zorDesk.ZORExecute('echo after', \"rec('exec')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("exec"), 1, 20000);
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines(), std::vector<std::string>{"echo after"});
    }

    // The page learns from the slot's result whether the installation
    // started: one refused for its archive has started nothing, and its
    // report says why.
    void installationSaysWhetherItStarted_data()
    {
        QTest::addColumn<QString>("archive");   // "@" stands for the application folder
        QTest::addColumn<bool>("started");
        // A copy runs when the installation is asked for: a refusal names
        // no installation all the same, and leaves the copy to its end.
        QTest::addColumn<bool>("copyRunning");
        QTest::newRow("archive there") << "@/plugin-ok.tar.gz" << true << false;
        QTest::newRow("no such archive") << "@/no-such.tar.gz" << false << false;
        QTest::newRow("a folder of the archive's name") << "@/folder.tar.gz" << false << false;
        QTest::newRow("no such archive, a copy running") << "@/no-such.tar.gz" << false << true;
    }

    void installationSaysWhetherItStarted()
    {
        QFETCH(QString, archive);
        QFETCH(bool, started);
        QFETCH(bool, copyRunning);
        archive.replace("@", m_f.app.root());
        QVERIFY(m_f.link());
        QVERIFY(writeFile(m_f.app.path("plugin-ok.tar.gz"), patterned(1000)));
        QVERIFY(QDir().mkpath(m_f.app.path("folder.tar.gz")));
        const QByteArray copied = patterned(8 * 1024 * 1024);
        if (copyRunning) {
            QVERIFY(writeFile(m_f.app.path("running.bin"), copied));
            // In one go: the copy cannot end before the installation is
            // asked for.
            QCOMPARE(eval(QString("zorDesk.ZORCopyFile(%1, 'running.bin', \"rec('copy')\");"
                                  "zorDesk.ZORInstallPlugin(%2, '/opt/zor/logic', \"rec('status')\", \"rec('done')\")")
                              .arg(literal(m_f.app.path("running.bin")), literal(archive)))
                         .toString(),
                     QString(""));
            bind("copy");
            QVERIFY(m_ids.contains("copy"));
            for (const QJsonValue& notice : m_f.page->values("notice"))
                QVERIFY(notice.toObject().value("kind").toString() != "install");
        } else {
            QCOMPARE(install(archive), QString(""));
            // Taken: the manager named it while the slot ran.
            QCOMPARE(m_ids.contains("status"), started);
        }
        if (started) {
            QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 20000);
            QVERIFY(!statuses("status").contains("error"));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("status"), 1, 20000);
        const QJsonArray args = m_f.page->argsOf("status").first();
        QCOMPARE(args[0].toObject().value("status").toString(), QString("error"));
        // It names no installation: none was taken.
        QCOMPARE(args[1].toInt(), 0);
        QVERIFY2(args[0].toObject().value("info").toString().contains(QFileInfo(archive).fileName()),
                 qPrintable(args[0].toObject().value("info").toString()));
        QCOMPARE(m_f.page->count("done"), 0);
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
        QVERIFY(!QFileInfo::exists(m_f.serverPath("plugin.tar.gz")));
        if (copyRunning) {
            QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 60000);
            QCOMPARE(statuses("copy").last(), QString("complete"));
            QCOMPARE(readFile(m_f.serverPath("running.bin")), copied);
        }
    }

    // One copy at a time, an installation's too: one pressed while another
    // runs waits for it, says which one, and is made after it; each report
    // names its own copy.
    void aCopyDuringACopyWaitsForIt_data()
    {
        QTest::addColumn<bool>("installFirst");
        QTest::addColumn<bool>("install");
        QTest::newRow("a copy, then a second copy") << false << false;
        QTest::newRow("a copy, then an installation") << false << true;
        QTest::newRow("an installation, then a copy") << true << false;
        QTest::newRow("an installation, then another") << true << true;
    }

    void aCopyDuringACopyWaitsForIt()
    {
        QFETCH(bool, installFirst);
        QFETCH(bool, install);
        QVERIFY(m_f.link());
        const QString big = m_f.app.path("first.bin");
        QVERIFY(writeFile(big, patterned(3 * 131072 + 5)));
        const QString small = m_f.app.path("second.bin");
        QVERIFY(writeFile(small, patterned(1000)));
        auto start = [this](bool plugin, const QString& host, const QString& kind) {
            if (plugin) {
                eval(QString("zorDesk.ZORInstallPlugin(%1, '/srv/plugins', \"rec('%2')\", \"rec('%2-done')\")")
                         .arg(literal(host), kind));
                bind(kind);
            } else {
                copy(host, kind + ".bin", kind);
            }
        };
        // In one go: nothing can end between them.
        m_f.page->clearCalls();
        start(installFirst, big, "first");
        start(install, small, "second");
        const QJsonArray notices = m_f.page->values("notice");
        bool held = false;
        for (const QJsonValue& value : notices) {
            const QJsonObject notice = value.toObject();
            if (notice.value("state").toString() == "held" && notice.value("id").toInt() == m_ids.value("second")) {
                held = true;
                QCOMPARE(notice.value("cause").toObject().value("running").toString(),
                         QString(installFirst ? "install" : "copy"));
            }
        }
        QVERIFY2(held, qPrintable(m_f.page->callsText()));
        auto over = [this](bool plugin, const QString& kind) {
            return plugin ? m_f.page->count(kind + "-done") == 1 : finished(kind);
        };
        QTRY_VERIFY_WITH_TIMEOUT(over(installFirst, "first") && over(install, "second"), 30000);
        QVERIFY2(!statuses("first").contains("error") && !statuses("second").contains("error"),
                 qPrintable(m_f.page->callsText()));
        QVERIFY(!statuses("first").contains("report of another copy"));
        QVERIFY(!statuses("second").contains("report of another copy"));
        if (!installFirst)
            QCOMPARE(readFile(m_f.serverPath("first.bin")), readFile(big));
        if (!install)
            QCOMPARE(readFile(m_f.serverPath("second.bin")), readFile(small));
        // The second went only once the first had ended.
        const QJsonArray all = m_f.page->calls();
        int lastOfFirst = -1;
        int firstOfSecond = -1;
        for (int i = 0; i < all.size(); ++i) {
            const QString kind = all[i].toArray()[0].toString();
            if (kind == "first")
                lastOfFirst = i;
            if (kind == "second" && firstOfSecond < 0)
                firstOfSecond = i;
        }
        QVERIFY2(lastOfFirst < firstOfSecond, qPrintable(m_f.page->callsText()));
    }

    void droppedLinkEndsTheCopyWithAReport_data()
    {
        QTest::addColumn<bool>("byServer");
        QTest::addColumn<bool>("install");
        QTest::newRow("server drops a copy") << true << false;
        QTest::newRow("page disconnects during a copy") << false << false;
        QTest::newRow("server drops an installation") << true << true;
    }

    void droppedLinkEndsTheCopyWithAReport()
    {
        QFETCH(bool, byServer);
        QFETCH(bool, install);
        QVERIFY(m_f.link());
        const QString host = m_f.app.path("cut.bin");
        QVERIFY(writeFile(host, patterned(1 << 20)));
        // The creation and two pieces are answered, then nothing.
        m_f.sim->SetSilentAfter(3);
        if (install) {
            eval(QString("zorDesk.ZORInstallPlugin(%1, '/srv/plugins', \"rec('copy')\", \"rec('done')\")")
                     .arg(literal(host)));
            bind("copy");
        } else {
            QVERIFY(!copy(host, "cut.bin").isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_f.page->count("copy") >= 1, 20000);
        if (byServer)
            QCOMPARE(m_f.sim->DropConnections(), 0);
        else
            eval("zorDesk.ZORDisconnect()");
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("error"));
        QCOMPARE(m_f.page->count("done"), 0);

        // The copy is no longer busy: once linked again a new one starts.
        m_f.sim->SetSilent(false);
        m_f.page->clearCalls();
        QVERIFY(connectTo(*m_f.page, *m_f.sim));
        QVERIFY(!copy(host, "again.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 30000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    // While an upload runs, the client takes the answers of a copy's
    // appends and MD5 for its own: a copy or installation beside one would
    // never end. The later of the two says what it waits for and goes once
    // the earlier one has ended; both end.
    void copyAndUploadTakeTurns_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("held");   // what the second one's held notice says runs
        QTest::newRow("installation beside an upload") << "up" << "status" << "upload";
        QTest::newRow("copy beside an upload") << "up" << "copy" << "upload";
        QTest::newRow("upload beside an installation") << "status" << "up" << "install";
        QTest::newRow("upload beside a copy") << "copy" << "up" << "copy";
    }

    void copyAndUploadTakeTurns()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, held);
        QVERIFY(m_f.link());
        const QByteArray project(700 * 1024, 'u');
        const QString upload = m_f.app.path("upload.db");
        QVERIFY(writeFile(upload, project));
        const QByteArray bytes = patterned(300000);
        const QString host = m_f.app.path("plugin.tar.gz");
        QVERIFY(writeFile(host, bytes));
        const QMap<QString, QString> calls{
            {"up", QString("zorDesk.ZORUpload(%1, \"rec('up')\")").arg(literal(upload))},
            {"copy", QString("zorDesk.ZORCopyFile(%1, 'copied.bin', \"rec('copy')\")").arg(literal(host))},
            {"status", QString("zorDesk.ZORInstallPlugin(%1, '/opt/zor/logic', \"rec('status')\", \"rec('done')\")")
                           .arg(literal(host))},
        };
        // In one go: nothing can end between them.
        const QJsonArray results = eval(QString("[%1, %2]").arg(calls[first], calls[second])).toJsonArray();
        QCOMPARE(results[1].toString(), QString());
        QList<QJsonObject> holds;
        for (const QJsonValue& value : m_f.page->values("notice")) {
            if (value.toObject().value("state").toString() == "held")
                holds << value.toObject();
        }
        QCOMPARE(holds.size(), 1);
        QCOMPARE(holds[0].value("cause").toObject().value("running").toString(), held);

        auto uploaded = [this] {
            const QJsonArray records = m_f.page->values("up");
            return !records.isEmpty() && records.last().toObject().value("IsEnd").toString() == "true";
        };
        QTRY_VERIFY_WITH_TIMEOUT(uploaded(), 30000);
        QCOMPARE(m_f.page->values("up").last().toObject().value("GetError").toInt(), 0);
        QCOMPARE(readFile(m_f.databasePath()), project);
        if (first == "status" || second == "status") {
            QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 30000);
            QCOMPARE(statuses("done"), QStringList{"install complete"});
            QCOMPARE(statuses("status").last(), QString("restarting logic"));
            QCOMPARE(readFile(m_f.serverPath("plugin.tar.gz")), bytes);
            QTRY_COMPARE_WITH_TIMEOUT(m_f.sim->GetEngine().GetCommandLines(), kInstallLines, 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 30000);
            QCOMPARE(statuses("copy").last(), QString("complete"));
            QCOMPARE(readFile(m_f.serverPath("copied.bin")), bytes);
        }
        // The later one went once the earlier one had ended: its first
        // report (after the one that says it waits) comes after all of the
        // earlier one's.
        const QJsonArray all = m_f.page->calls();
        int lastOfFirst = -1;
        int firstOfSecond = -1;
        for (int i = 0; i < all.size(); ++i) {
            const QJsonArray call = all[i].toArray();
            const QString kind = call[0].toString();
            if (kind == first)
                lastOfFirst = i;
            if (kind == second && firstOfSecond < 0 && call[1].toObject().value("status").toString() != "waiting")
                firstOfSecond = i;
        }
        QVERIFY2(lastOfFirst < firstOfSecond, qPrintable(m_f.page->callsText()));

        // Nothing is left running: a new copy starts at once.
        m_f.page->clearCalls();
        QCOMPARE(QJsonDocument::fromJson(copy(host, "again.bin").toUtf8()).object().value("status").toString(),
                 QString("copy in progress"));
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    // A held copy whose file went meanwhile ends with the reason; the
    // requests held beside it still go.
    void heldCopyWhoseFileWentEndsAndTheOthersGo()
    {
        QVERIFY(m_f.link());
        const QString upload = m_f.app.path("upload.db");
        QVERIFY(writeFile(upload, QByteArray(700 * 1024, 'u')));
        const QString host = m_f.app.path("going.bin");
        QVERIFY(writeFile(host, patterned(1000)));
        QVERIFY(writeFile(m_f.serverPath("gone.txt"), "old"));
        eval(QString("zorDesk.ZORUpload(%1, \"rec('up')\"); zorDesk.ZORCopyFile(%2, 'going.bin', \"rec('copy')\");")
                 .arg(literal(upload), literal(host)));
        bind("copy");
        eval(QString("zorDesk.deleteAbsoluteFile(%1); zorDesk.ZORDeleteFile('gone.txt', \"rec('gone')\")")
                 .arg(literal(host)));
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 30000);
        QCOMPARE(statuses("copy"), QStringList{"error"});
        QVERIFY(endCause("copy").value("path").toString().contains("going.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->values("gone"), QJsonArray{"File deleted"}, 30000);
        QVERIFY(!QFileInfo::exists(m_f.serverPath("gone.txt")));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("going.bin")));
    }

    // A copy or installation whose server stops answering ends with an
    // error after a while, and the next copy starts without a new link. The
    // server's answers to a copy's file name that file: a question of
    // another file's that the server dropped is no reason to wait, and the
    // next copy completes. Its digest's answer names nothing: while the
    // lost digest's answer may still come, the next copy would take it for
    // its own, so it waits while the bridge makes the link anew, which owes
    // nothing, and completes there.
    void copyThatHearsNothingEnds_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<int>("answered");   // answers before the server goes silent
        QTest::addColumn<bool>("nextCompletes");   // at once, on the same link
        QTest::newRow("copy, silent from the start") << false << 0 << true;
        QTest::newRow("copy, silent after two pieces") << false << 3 << true;
        QTest::newRow("copy, silent before its digest") << false << 5 << false;
        QTest::newRow("installation, silent from the start") << true << 0 << true;
        // Its unanswered question was a command line, which no copy asks.
        QTest::newRow("installation, silent after its copy") << true << 3 << true;
    }

    void copyThatHearsNothingEnds()
    {
        QFETCH(bool, install);
        QFETCH(int, answered);
        QFETCH(bool, nextCompletes);
        setCopyAnswerBound(300);
        setHoldAnswerBound(300);
        QVERIFY(m_f.link());
        const QString host = m_f.app.path("silent.bin");
        QVERIFY(writeFile(host, patterned(install ? 1000 : 400000)));
        m_f.sim->SetSilentAfter(answered);
        if (install)
            this->install(host, "copy");
        else
            QVERIFY(!copy(host, "silent.bin").isEmpty());
        // An installation's copy may complete before the silence.
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy") && statuses("copy").last() != "complete", 20000);
        QCOMPARE(statuses("copy").last(), QString("error"));
        QJsonObject silent{{"code", "silent"}, {"seconds", 0.3}};
        // What the server confirmed of a plain copy stays there.
        if (!install && answered > 1) {
            silent.insert("partial", static_cast<double>(std::min(answered - 1, 3) * 131072 +
                                                          (answered > 4 ? 400000 - 3 * 131072 : 0)));
            silent.insert("serverFile", "silent.bin");
            if (answered > 4)
                silent.insert("unchecked", true);
        }
        QCOMPARE(endCause("copy"), silent);
        QCOMPARE(m_f.page->count("done"), 0);

        m_f.sim->SetSilent(false);
        m_f.page->clearCalls();
        // One that waits has not started.
        QCOMPARE(copy(host, "again.bin").isEmpty(), !nextCompletes);
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
        QCOMPARE(m_f.page->values("link").contains("Link Renewing"), !nextCompletes);
        QCOMPARE(readFile(m_f.serverPath("again.bin")), readFile(host));
    }

    // The server's refusal of any request of a copy or installation ends
    // it with the server's own words, and nothing more is sent for it.
    void serverRefusalEndsTheCopyInItsWords_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("meddle");   // "", "folder" (a folder of that name), "append N", "md5"
        QTest::addColumn<QString>("info");     // "@" stands for the server name
        QTest::addColumn<int>("appends");      // append requests that reached the server
        QTest::addColumn<int>("digests");      // MD5 requests that reached the server
        QTest::addColumn<int>("partial");      // bytes the server confirmed before, 0: none
        QTest::newRow("create, name above the root") << false << "../up.txt" << "" << "File name refused" << 0 << 0 << 0;
        QTest::newRow("create, absolute name") << false << "/abs-name.txt" << "" << "File name refused" << 0 << 0 << 0;
        QTest::newRow("create, name of a folder") << false << "taken" << "folder" << "Can not create file" << 0 << 0
                                                  << 0;
        QTest::newRow("first append") << false << "lost.bin" << "append 1" << "Name is a folder" << 1 << 0 << 0;
        QTest::newRow("third append") << false << "lost.bin" << "append 3" << "Name is a folder" << 3 << 0
                                      << 2 * 131072;
        QTest::newRow("MD5 of a file gone") << false << "gone.bin" << "md5"
                                            << "The server has no MD5 of @" << 4 << 1 << 0;
        QTest::newRow("installation, archive name of a folder")
            << true << "plugin.tar.gz" << "folder" << "Can not create file" << 0 << 0 << 0;
        QTest::newRow("installation, append") << true << "plugin.tar.gz" << "append 2" << "Name is a folder" << 2 << 0
                                              << 131072;
    }

    void serverRefusalEndsTheCopyInItsWords()
    {
        QFETCH(bool, install);
        QFETCH(QString, serverName);
        QFETCH(QString, meddle);
        QFETCH(QString, info);
        QFETCH(int, appends);
        QFETCH(int, digests);
        QFETCH(int, partial);
        info.replace("@", serverName);
        auto* sim = new MeddlingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        if (meddle == "folder")
            QVERIFY(QDir().mkpath(m_f.serverPath(serverName)));
        else if (meddle.startsWith("append "))
            sim->FolderAtAppend(serverName.toStdString(), meddle.mid(7).toInt());
        else if (meddle == "md5")
            sim->RemoveAtMd5(serverName.toStdString());
        // Four pieces: room for a refusal at each of them.
        const QString host = m_f.app.path("refused.bin");
        QVERIFY(writeFile(host, patterned(3 * 131072 + 10)));
        if (install)
            this->install(host, "copy");
        else
            QVERIFY(!copy(host, serverName).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        const QJsonObject cause = endCause("copy");
        QCOMPARE(cause.value("code").toString() == "no-digest"
                     ? "The server has no MD5 of " + cause.value("file").toString()
                     : cause.value("text").toString(),
                 info);
        QCOMPARE(cause.value("partial").toInt(), partial);
        QCOMPARE(cause.value("serverFile").toString(), partial ? serverName : QString());
        QVERIFY2(!statuses("copy").contains("MD5 Error"), qPrintable(m_f.page->callsText()));

        // Once the serial's answer is in, so would be that of anything sent
        // for the copy before it.
        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileAppendData), appends);
        QCOMPARE(sim->Count(kav::kavVeltTcpClientZor::CmdFileMd5), digests);
        QVERIFY(sim->GetEngine().GetCommandLines().empty());
        QCOMPARE(m_f.page->count("done"), 0);
        QVERIFY(!QFileInfo::exists(m_f.app.root() + "/up.txt"));
        QVERIFY(!QFileInfo::exists("/abs-name.txt"));

        // The copy is over: the next one starts and completes.
        m_f.page->clearCalls();
        QVERIFY(!copy(host, "after.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    // An installation step that fails on the server ends the installation
    // there, with the server's words and the step; the steps after it are
    // not sent and the installation is never called complete.
    void failedInstallationStepEndsTheInstallation_data()
    {
        QTest::addColumn<int>("failing");   // index into kInstallLines
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("before");   // the status reports before the failure
        const QStringList copied{"MD5 verify", "complete"};
        QTest::newRow("unpack") << 0 << "unpack" << copied;
        QTest::newRow("change owner") << 1 << "change owner" << copied + QStringList{"files done"};
        QTest::newRow("remove the archive") << 2 << "remove the archive" << copied + QStringList{"files done"};
        QTest::newRow("restart") << 3 << "restart"
                                 << copied + QStringList{"files done", "restarting logic"};
    }

    void failedInstallationStepEndsTheInstallation()
    {
        QFETCH(int, failing);
        QFETCH(QString, step);
        QFETCH(QStringList, before);
        zorsim::Options options = demoServerOptions();
        options.engine.failingCommandLine = kInstallLines[failing];
        QVERIFY(m_f.link(options));
        const QString plugin = m_f.app.path("failing.tar.gz");
        QVERIFY(writeFile(plugin, patterned(1000)));
        install(plugin);
        QTRY_VERIFY_WITH_TIMEOUT(statuses("status").contains("error"), 20000);
        QCOMPARE(statuses("status"), before + QStringList{"error"});
        QCOMPARE(m_f.page->values("status").last().toObject(),
                 (QJsonObject{{"status", "error"}, {"info", "Command line failed"}, {"step", step}}));

        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines(),
                 std::vector<std::string>(kInstallLines.begin(), kInstallLines.begin() + failing + 1));
        QCOMPARE(m_f.page->count("done"), 0);
        QCOMPARE(statuses("status").size(), before.size() + 1);

        // The installation is over: another one starts.
        m_f.page->clearCalls();
        QVERIFY(!copy(plugin, "after.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
    }

    // A copy or installation that ends badly after the server took some of
    // the file leaves that part on the server; its end names the file and
    // the bytes the server confirmed. One that ends before any byte was
    // confirmed, or after its archive was checked whole, names none.
    void failedCopyNamesThePartialFileLeftOnTheServer_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");   // of the end
        QTest::addColumn<bool>("partial");
        // The server writes half of each piece, and its answers say so.
        QTest::addColumn<bool>("half");
        QTest::newRow("copy, third append refused") << false << "refuse append 3" << "error" << true << false;
        QTest::newRow("copy, first append refused") << false << "refuse append 1" << "error" << false << false;
        QTest::newRow("copy, link dropped by the server") << false << "drop" << "error" << true << false;
        QTest::newRow("copy, Disconnect") << false << "disconnect" << "error" << true << false;
        QTest::newRow("copy, server falls silent") << false << "silent" << "error" << true << false;
        QTest::newRow("copy, MD5 differs") << false << "md5" << "MD5 Error" << true << false;
        QTest::newRow("installation, second append refused") << true << "refuse append 2" << "error" << true << false;
        QTest::newRow("installation, link dropped") << true << "drop" << "error" << true << false;
        QTest::newRow("installation, MD5 differs") << true << "md5" << "MD5 Error" << true << false;
        QTest::newRow("installation, unpack fails") << true << "unpack" << "error" << false << false;
        QTest::newRow("copy, half written, link dropped") << false << "drop" << "error" << true << true;
        QTest::newRow("copy, half written, MD5 differs") << false << "md5" << "MD5 Error" << true << true;
    }

    void failedCopyNamesThePartialFileLeftOnTheServer()
    {
        QFETCH(bool, install);
        QFETCH(QString, how);
        QFETCH(QString, status);
        QFETCH(bool, partial);
        QFETCH(bool, half);
        const QString name = install ? "plugin.tar.gz" : "part.bin";
        zorsim::Options options = demoServerOptions();
        if (how == "unpack")
            options.engine.failingCommandLine = kInstallLines[0];
        auto* sim = new MeddlingSim(options);
        m_f.sim.reset(sim);
        zorsim::Faults faults;
        faults.md5Mismatch = how == "md5" && !half;
        faults.partialWrite = half;
        sim->SetFaults(faults);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        if (how.startsWith("refuse append "))
            sim->MalformAppend(how.mid(14).toInt());
        // The creation and two pieces are answered, then nothing.
        if (how == "drop" || how == "disconnect" || how == "silent")
            sim->SetSilentAfter(3);
        if (how == "silent")
            setCopyAnswerBound(300);
        const QString host = m_f.app.path("part-source.bin");
        const QByteArray bytes = patterned(4 * 131072 + 10);
        QVERIFY(writeFile(host, bytes));
        if (install)
            this->install(host, "copy");
        else
            QVERIFY(!copy(host, name).isEmpty());
        if (how == "drop" || how == "disconnect") {
            QTRY_VERIFY_WITH_TIMEOUT(statuses("copy").contains("copy in progress"), 20000);
            if (how == "drop")
                QCOMPARE(sim->DropConnections(), 0);
            else
                eval("zorDesk.ZORDisconnect()");
        }
        QTRY_VERIFY_WITH_TIMEOUT(statuses("copy").contains(status), 20000);
        // An end the manager made itself is its notice's cause; the others
        // are the last report.
        const QJsonObject report = m_f.page->values("copy").last().toObject();
        const QJsonObject end = report.value("status").toString() == status ? report : endCause("copy");
        QVERIFY2(!end.isEmpty(), qPrintable(m_f.page->callsText()));
        if (!partial) {
            QVERIFY2(!end.contains("partial") && !end.contains("serverFile"), qPrintable(m_f.page->callsText()));
            return;
        }
        // What the server confirmed: the last progress report's count, all
        // of the file once its digest was asked for, the file's length on
        // the server where no later piece reached it.
        double confirmed = bytes.size();
        if (how != "md5") {
            QJsonObject progress;
            for (const QJsonValue& report : m_f.page->values("copy"))
                if (report.toObject().value("status").toString() == "copy in progress")
                    progress = report.toObject();
            confirmed = progress.value("copied").toDouble();
        }
        // Half of each whole piece, and of the last one of 10 bytes.
        if (half)
            confirmed = how == "md5" ? 4 * 65536 + 5 : confirmed / 2;
        QVERIFY2(confirmed > 0, qPrintable(m_f.page->callsText()));
        QCOMPARE(end.value("partial").toDouble(), confirmed);
        QCOMPARE(end.value("serverFile").toString(), name);
        // Only a checked file of the whole length is called whole: one
        // whose digest never came may be whole, but nothing says so.
        QCOMPARE(end.value("whole").toBool(), how == "md5" && !half);
        QVERIFY2(!end.contains("unchecked"), qPrintable(m_f.page->callsText()));
        if (how.startsWith("refuse") || how == "md5")
            QCOMPARE(QFileInfo(m_f.serverPath(name)).size(), qint64(confirmed));
    }

    // A copy's (and an installation's) own digest of its file is read on a
    // worker. While it is held there, the window serves the page and the
    // link; the copy is not complete and no installation step has gone.
    void copyCheckIsReadOffTheWindowsThread_data()
    {
        QTest::addColumn<bool>("install");
        QTest::newRow("copy") << false;
        QTest::newRow("installation") << true;
    }

    void copyCheckIsReadOffTheWindowsThread()
    {
        QFETCH(bool, install);
        QVERIFY(m_f.link());
        const QByteArray bytes = patterned(300000);
        const QString host = m_f.app.path("checked.bin");
        QVERIFY(writeFile(host, bytes));
        DigestWatch watch;
        watch.holdAt(host, 0);
        if (install)
            this->install(host, "copy");
        else
            QVERIFY(!copy(host, "checked.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(watch.isHeld(), 20000);
        const std::set<QThread*> readers = watch.threadsOf(host);
        QCOMPARE(readers.size(), size_t(1));
        QVERIFY(*readers.begin() != QThread::currentThread());
        // The server's digest is in; ours is not.
        QCOMPARE(statuses("copy").last(), QString("MD5 verify"));
        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QCOMPARE(statuses("copy").last(), QString("MD5 verify"));
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());

        watch.release();
        if (install) {
            QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("done"), 1, 20000);
            QCOMPARE(statuses("done"), QStringList{"install complete"});
            QTRY_COMPARE_WITH_TIMEOUT(m_f.sim->GetEngine().GetCommandLines(), kInstallLines, 20000);
            QCOMPARE(readFile(m_f.serverPath("plugin.tar.gz")), bytes);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
            QCOMPARE(readFile(m_f.serverPath("checked.bin")), bytes);
        }
        QCOMPARE(statuses("copy").mid(statuses("copy").indexOf("MD5 verify")).mid(0, 2),
                 (QStringList{"MD5 verify", "complete"}));
        QCOMPARE(watch.threadsOf(host).count(QThread::currentThread()), size_t(0));
    }

    // A file that goes or changes while the copy reads it for its check has
    // no digest: the copy ends saying so, never complete, and no
    // installation step follows.
    void fileThatChangesDuringItsCheckEndsTheCopy_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("copy, file removed") << false << "remove" << "no-file";
        QTest::newRow("copy, file grows") << false << "grow" << "changed";
        QTest::newRow("installation, archive grows") << true << "grow" << "changed";
    }

    void fileThatChangesDuringItsCheckEndsTheCopy()
    {
        QFETCH(bool, install);
        QFETCH(QString, change);
        QFETCH(QString, reason);
        QVERIFY(m_f.link());
        const QString host = m_f.app.path("changing.bin");
        QVERIFY(writeFile(host, patterned(300000)));
        DigestWatch watch;
        watch.holdAt(host, 0);
        if (install)
            this->install(host, "copy");
        else
            QVERIFY(!copy(host, "changing.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(watch.isHeld(), 20000);
        QFile file(host);
        if (change == "remove")
            QVERIFY(file.remove());
        else
            QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
        file.close();
        watch.release();

        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("error"));
        QCOMPARE(endCause("copy").value("code").toString(), reason);
        QCOMPARE(endCause("copy").value("path").toString(), host);
        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QVERIFY(m_f.sim->GetEngine().GetCommandLines().empty());
        QCOMPARE(m_f.page->count("done"), 0);
    }

    // A file that changes while it is copied ends the copy as changed, as
    // a change seen by its check does: never as an MD5 Error, which would
    // blame the server, never complete, and no installation step follows.
    // The server holds the file as it was when the copy began, as far as its
    // pieces went; the end names what it confirmed. The file changes while
    // the server keeps a request of the copy waiting.
    void fileThatChangesWhileItIsCopiedEndsTheCopy_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("change");   // "grow", or "rewrite": in place, the same size
        QTest::addColumn<QString>("heldAt");   // "second piece" or "digest"
        QTest::newRow("copy, grows after its first piece") << false << "grow" << "second piece";
        QTest::newRow("copy, rewritten in place after its first piece") << false << "rewrite" << "second piece";
        QTest::newRow("copy, grows after its last piece") << false << "grow" << "digest";
        QTest::newRow("copy, rewritten in place after its last piece") << false << "rewrite" << "digest";
        QTest::newRow("installation, archive grows after its first piece") << true << "grow" << "second piece";
        QTest::newRow("installation, archive grows after its last piece") << true << "grow" << "digest";
    }

    void fileThatChangesWhileItIsCopiedEndsTheCopy()
    {
        using Zor = kav::kavVeltTcpClientZor;
        QFETCH(bool, install);
        QFETCH(QString, change);
        QFETCH(QString, heldAt);
        auto* sim = new kavtest::HoldingSim(demoServerOptions());
        m_f.sim.reset(sim);
        QCOMPARE(sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *sim));
        const QString host = m_f.app.path("changing.bin");
        const QByteArray bytes = patterned(4 * 131072 + 10);
        QVERIFY(writeFile(host, bytes));
        // Its last change long past: a rewrite now has a later one.
        QFile file(host);
        QVERIFY(file.open(QIODevice::ReadWrite) &&
                file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();
        if (heldAt == "digest")
            sim->Hold([](uint32_t command) { return command == Zor::CmdFileMd5; });
        else
            sim->Hold([pieces = 0](uint32_t command) mutable {
                return command == Zor::CmdFileAppendData && ++pieces >= 2;
            });
        const QString name = install ? "plugin.tar.gz" : "changing.bin";
        if (install)
            this->install(host, "copy");
        else
            QVERIFY(!copy(host, name).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(sim->HeldCount(), size_t(1), 20000);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == "grow") {
            QVERIFY(file.seek(file.size()) && file.write("more") == 4);
        } else {
            QByteArray other = bytes.left(1000);
            for (char& c : other)
                c = static_cast<char>(~c);
            QVERIFY(file.write(other) == other.size());
        }
        file.close();
        sim->Hold(nullptr);
        sim->Flush();

        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("error"));
        QVERIFY2(!statuses("copy").contains("MD5 Error") && !statuses("copy").contains("complete"),
                 qPrintable(m_f.page->callsText()));
        const int confirmed = heldAt == "digest" ? bytes.size() : 2 * 131072;
        QJsonObject cause{{"code", "changed"}, {"path", host}, {"during", "copy"},
                          {"partial", double(confirmed)}, {"serverFile", name}};
        // Every piece confirmed, and nothing could check them.
        if (heldAt == "digest")
            cause.insert("unchecked", true);
        QCOMPARE(endCause("copy"), cause);
        QCOMPARE(readFile(m_f.serverPath(name)), bytes.left(confirmed));
        eval("zorDesk.ZORSerial(\"rec('serial')\")");
        QTRY_COMPARE_WITH_TIMEOUT(m_f.page->count("serial"), 1, 20000);
        QVERIFY(sim->GetEngine().GetCommandLines().empty());
        QCOMPARE(m_f.page->count("done"), 0);

        // The copy is over: the next one, of the file as it is now, completes.
        m_f.page->clearCalls();
        QVERIFY(!copy(host, "after.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 20000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
        QCOMPARE(readFile(m_f.serverPath("after.bin")), readFile(host));
    }

    // A link that ends while a copy's check is read ends the copy as ever;
    // the digest, once read, acts on nothing: not on the next link, not on
    // the next copy.
    void copyWhoseLinkEndsDuringItsCheckActsOnNothingLater_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("reason");
        QTest::newRow("page disconnects") << "zorDesk.ZORDisconnect()" << "disconnected";
        QTest::newRow("page connects again") << "connect" << "new-connection";
    }

    void copyWhoseLinkEndsDuringItsCheckActsOnNothingLater()
    {
        QFETCH(QString, cut);
        QFETCH(QString, reason);
        QVERIFY(m_f.link());
        const QString first = m_f.app.path("first.bin");
        QVERIFY(writeFile(first, patterned(300000)));
        const QString next = m_f.app.path("next.bin");
        QVERIFY(writeFile(next, patterned(200000)));
        DigestWatch watch;
        watch.holdAt(first, 0);
        QVERIFY(!copy(first, "first.bin", "first").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(watch.isHeld(), 20000);
        if (cut == "connect")
            eval(connectAsDemo(m_f.sim->GetPort(), "secret", "rec('link')"));
        else
            eval(cut);
        QTRY_VERIFY_WITH_TIMEOUT(finished("first"), 20000);
        QCOMPARE(endCause("first").value("code").toString(), reason);
        QVERIFY(connectTo(*m_f.page, *m_f.sim));

        // The late digest comes while the next copy runs.
        QVERIFY(!copy(next, "next.bin", "next").isEmpty());
        watch.release();
        QTRY_COMPARE_WITH_TIMEOUT(watch.endsOf(first), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(finished("next"), 20000);
        QCOMPARE(statuses("next"), (QStringList{"copy in progress", "MD5 verify", "complete"}));
        QCOMPARE(statuses("first").last(), QString("error"));
        QVERIFY(!statuses("first").contains("complete"));
        QCOMPARE(readFile(m_f.serverPath("next.bin")), readFile(next));
    }

    // The check of a large file on a slow disk may take longer than the
    // wait for the server's next answer: the server has answered, and the
    // copy completes as long as the read goes on.
    void copyCheckLongerThanTheWaitForAnAnswerCompletes()
    {
        setCopyAnswerBound(1000);
        QVERIFY(m_f.link());
        const QByteArray bytes = patterned(4 * 1024 * 1024);
        const QString host = m_f.app.path("slow-check.bin");
        QVERIFY(writeFile(host, bytes));
        DigestWatch watch;
        // 16 pieces of at least 150 ms each.
        watch.slowDown(host, 150);
        QVERIFY(!copy(host, "slow-check.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 60000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
        QCOMPARE(readFile(m_f.serverPath("slow-check.bin")), bytes);
    }

    // The wait is for the next answer, not for the whole copy: a copy that
    // takes far longer than the bound, answer by answer, completes.
    void everyAnswerStartsTheWaitAfresh()
    {
        setCopyAnswerBound(1000);
        m_f.sim.reset(new SlowAppendSim(demoServerOptions(), std::chrono::milliseconds(150)));
        QCOMPARE(m_f.sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *m_f.sim));
        const QByteArray bytes = patterned(16 * 131072);
        const QString host = m_f.app.path("slow.bin");
        QVERIFY(writeFile(host, bytes));
        QVERIFY(!copy(host, "slow.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 60000);
        QCOMPARE(statuses("copy").last(), QString("complete"));
        QCOMPARE(readFile(m_f.serverPath("slow.bin")), bytes);
    }

    // The client reads each piece from the file's path on the window's
    // thread: a file that becomes a FIFO while it is copied ends the copy
    // at its next answer, at once, and holds nothing.
    void aFileThatBecomesAFifoDuringItsCopyEndsIt()
    {
        m_f.sim.reset(new SlowAppendSim(demoServerOptions(), std::chrono::milliseconds(100)));
        QCOMPARE(m_f.sim->Start(), 0);
        QVERIFY(connectTo(*m_f.page, *m_f.sim));
        const QString host = m_f.app.path("becomes-a-fifo.bin");
        QVERIFY(writeFile(host, patterned(16 * 131072)));
        QVERIFY(!copy(host, "becomes-a-fifo.bin").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(statuses("copy").contains("copy in progress"), 20000);
        QVERIFY(QFile::remove(host));
        PathNodes nodes;
        QString why;
        QVERIFY2(nodes.make("fifo", host, &why), qPrintable(why));
        bool stuck;
        {
            HangGuard guard("a copy whose file became a FIFO", {host}, 20000, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(finished("copy"), 10000);
            stuck = guard.stuck();
        }
        QVERIFY2(!stuck, "the copy stood still on the FIFO");
        // The copy sees the change at the next answer, before it reads the
        // next piece: had it not, the client would refuse to read the FIFO.
        QCOMPARE(endCause("copy").value("code").toString(), QString("changed"));
        QCOMPARE(endCause("copy").value("path").toString(), host);
    }
};

QTEST_MAIN(JsFileCopyTest)
#include "js_filecopy_test.moc"
