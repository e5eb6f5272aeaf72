// The built program on a folder of its own: it must find its page beside
// itself, give it the bridge and end with 0 when the page asks it to.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "bridge_page.h"

using bridgetest::writeFile;

namespace {

// Proves it ran with the bridge by the only way out it has: zorDesk.exit().
const char* const kExitingPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
window.onload = function () {
  zorDesk.setWindowTitle("page " + zorDesk.getQTRelease());
  setTimeout(function () { zorDesk.exit(); }, 0);
};
</script></body></html>
)";

} // namespace

class ManagerExeTest : public QObject {
    Q_OBJECT

private slots:
    void startsLoadsItsPageAndExitsWhenThePageAsks()
    {
        const QString exe = QString::fromUtf8(ZOR_MANAGER_EXE);
        if (exe.isEmpty() || !QFileInfo::exists(exe))
            QSKIP("the ZORManager program is not built");

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.path() + "/ZORManager";
        QVERIFY(QFile::copy(exe, program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(exe)));
        QVERIFY(writeFile(folder.path() + "/data/html/index.html", kExitingPage));
        // No "dll" folder beside the program: start-up goes on without it.
        QVERIFY(!QFileInfo::exists(folder.path() + "/dll"));

        // The program opens its web inspector on port 9999 of every interface;
        // a network namespace of its own keeps that port off the machine's
        // network (and free for anything else running here).
        if (QProcess::execute("unshare", {"-rn", "true"}) != 0)
            QSKIP("unshare cannot make a private network namespace here");

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(folder.path());
        process.start("unshare", {"-rn", program});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        const bool ended = process.waitForFinished(60000);
        const QByteArray output = process.readAll();
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        QVERIFY2(ended, "the program did not end when its page called zorDesk.exit()");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, output.constData());
        // The bridge made the working project folders beside the program.
        QVERIFY(QDir(folder.path() + "/data/project/assets").exists());
        QVERIFY2(output.contains(folder.path().toUtf8()), "the program did not name its own folder");
    }
};

QTEST_MAIN(ManagerExeTest)
#include "manager_exe_test.moc"
