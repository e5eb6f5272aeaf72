// The program's own page, pressed through its buttons against the simulated
// server: every request ends in its own box, with its own end. A record, an
// answer or a drop never shows on the line of another request; work that a
// new Connect, a Disconnect or a restarted link ends says so, and a new link
// keeps how the old one's requests ended; a request that was held and never
// went out reads "not sent"; the bound of a held request counts only the
// server's news; and a late answer of a request that ended is never taken
// for a later request's.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

#include "JSMessagesThread_p.h"
#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "bridge_server.h"
#include "hook_gate.h"
#include "kav_velttcpclientzor.h"
#include "zor_sim.h"
#include "zor_sim_pausing.h"

using namespace bridgetest;
using kavtest::HoldingSim;
using kavtest::HookGate;
using kavtest::PausableSim;

namespace {

// A server whose command-line answers name no line; their texts name it,
// for the eye of whoever reads what the page shows.
zorsim::Options serverNamingNoLine()
{
    zorsim::Options options = demoServerOptions();
    options.engine.commandLineCmd = false;
    options.engine.commandLineInAnswer = true;
    return options;
}

// The server's database, and two others to upload over it.
const QByteArray kServerDatabase(3 * 1024 * 1024, 'd');
const QByteArray kFirstUpload(2 * 1024 * 1024, 'u');
const QByteArray kSecondUpload(1536 * 1024, 'v');

QString box(const QString& id)
{
    return "#" + id;
}

// The installation's list as a person reads it, a line each, with the look
// of each line after a tab.
QStringList installList(const PageUser& user)
{
    return user
        .eval("Array.prototype.map.call(document.querySelectorAll('#plugin-steps li'),"
              "  function (li) { return li.textContent + '\\t' + li.className; })")
        .toStringList();
}
QString lineOf(const QString& item)
{
    return item.section('\t', 0, 0);
}
// The text of the list's last line, "" for an empty list.
QString lastLine(const PageUser& user)
{
    const QStringList list = installList(user);
    return list.isEmpty() ? QString() : lineOf(list.last());
}

// Whether a text is marked as the end of a request of a link before the
// one now up.
bool ofAnEarlierLink(const QString& text)
{
    return text.contains("earlier link", Qt::CaseInsensitive);
}

// A pausable server that pauses by itself as a given piece of a transfer
// comes: that piece and everything after it wait unanswered, so the
// transfer is surely under way, with bytes written, and cannot end before
// the test lets it. A transfer's progress line cannot tell this: a fast
// one on a loaded machine shows its end before the page is read again.
class PieceHoldingSim : public PausableSim {
public:
    using PausableSim::PausableSim;
    ~PieceHoldingSim() override { Stop(); }

    // 0: none; 1: the first piece.
    void PauseAtPiece(int piece) { m_pauseAt = piece; }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        if (frame && frame->GetCommand() == zorsim::kCmdFileAppendData && ++m_pieces == m_pauseAt)
            Pause();
        PausableSim::OnClientCommand(handle, frame);
    }

private:
    std::atomic<int> m_pauseAt{0};
    int m_pieces = 0;   // counted on the server's one receiving thread
};

// A pausable server that counts the logins it admits: a link that comes
// back by itself shows there first.
class LoginCountingSim : public PieceHoldingSim {
public:
    using PieceHoldingSim::PieceHoldingSim;
    ~LoginCountingSim() override { Stop(); }

    int Logins() const { return m_logins; }

    bool OnAuthentication(const kav::kavIVeltFrame* frame, std::string* user, int* level) override
    {
        const bool admitted = PieceHoldingSim::OnAuthentication(frame, user, level);
        if (admitted)
            ++m_logins;
        return admitted;
    }

private:
    std::atomic<int> m_logins{0};
};

// A heartbeat that gives up on a silent server after 2 s.
HeartBeatTiming shortHeartBeat()
{
    HeartBeatTiming timing;
    timing.timeOut = 1000;
    timing.period = 100;
    return timing;
}

} // namespace

class JsPageRequestEndsTest : public QObject {
    Q_OBJECT

private:
    ServerFixture m_f{AppFolder::Program};

    // A file beside the manager's folder.
    QString local(const QString& name) const { return m_f.app.path(name); }

    // A server of the test's own kind, its database, the files to upload,
    // and the page linked to it.
    template <typename Sim>
    Sim* startLinked(PageUser& user, const zorsim::Options& options = demoServerOptions())
    {
        Sim* sim = new Sim(options);
        m_f.sim.reset(sim);
        if (sim->Start() != 0 || !writeFile(m_f.databasePath(), kServerDatabase) ||
            !writeFile(local("first.db"), kFirstUpload) || !writeFile(local("second.db"), kSecondUpload) ||
            !user.waitForPage() || !user.login(*sim))
            return nullptr;
        user.eval("window.confirm = function () { return true; }");
        return sim;
    }

private slots:
    void initTestCase()
    {
        quietTraces();
        QVERIFY(m_f.app.isValid());
    }

    void cleanup()
    {
        m_f.close();
        setHeartBeatTiming(HeartBeatTiming());
        setHoldAnswerBound(kHoldAnswerBound);
        setCopyAnswerBound(kCopyAnswerBound);
        setScriptQueueHook(nullptr);
        setRestartAnswerBound(kRestartAnswerBound);
        setTextAnswerBound(kTextAnswerBound);
        setCommandLineAnswerBound(kCommandLineAnswerBound);
    }

    // The bounds a person waits out unless a test shortens them: a minute
    // for a text request, ten for a command line, which may rightly run
    // that long.
    void answerBoundsByDefault()
    {
        QCOMPARE(kTextAnswerBound, 60000);
        QCOMPARE(kCommandLineAnswerBound, 600000);
    }

    // A bound past a minute reads in minutes: "600 s" is no length a person
    // reads at a glance. Shortened bounds keep their fraction of a second.
    void boundsReadInMinutesPastAMinute_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("words");
        QTest::newRow("shortened") << 0.8 << "no answer in 0.8 s";
        QTest::newRow("text request") << 60.0 << "no answer in 1 min";
        QTest::newRow("minute and a half") << 90.0 << "no answer in 1 min 30 s";
        QTest::newRow("command line") << 600.0 << "no answer in 10 min";
    }

    void boundsReadInMinutesPastAMinute()
    {
        QFETCH(double, seconds);
        QFETCH(QString, words);
        PageUser user(m_f.app.folder());
        QVERIFY(user.waitForPage());
        QCOMPARE(user.eval(QString("zorWords.why({code: 'answer-bound', seconds: %1})").arg(seconds)).toString(),
                 words);
    }

    // A living server whose answers the client drops (they come in the
    // wrong scope) answers nothing while the heartbeat keeps the link up:
    // each request still ends, in its own box, with its bound and its own
    // words, and the link still reads ready.
    void requestToAServerThatNeverAnswersEndsAtItsBound_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("end");
        QTest::newRow("serial") << pressScript(nullptr, QString(), "serial") << "serial-answer"
                                << "Serial: no answer in 0.8 s";
        QTest::newRow("database MD5") << pressScript(nullptr, QString(), "db-md5") << "db-md5-answer"
                                      << "Database MD5: no answer in 0.8 s";
        QTest::newRow("folder creation") << pressScript("files-path", "new-folder", "folder-create") << "files-answer"
                                         << "No answer in 0.8 s; the folder may still have been created";
        QTest::newRow("command line") << pressScript("command-line", "echo hello", "command-run") << "command-answer"
                                      << "No answer in 1.5 s; the command may still have run";
    }

    void requestToAServerThatNeverAnswersEndsAtItsBound()
    {
        QFETCH(QString, script);
        QFETCH(QString, box);
        QFETCH(QString, end);
        setTextAnswerBound(800);
        setCommandLineAnswerBound(1500);
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        zorsim::Faults faults;
        faults.wrongScope = true;
        m_f.sim->SetFaults(faults);
        watchTexts(user, {box});
        user.eval(script);
        QTRY_VERIFY2_WITH_TIMEOUT(user.look(box).contains("failed"), qPrintable(shownIn(user, box).join("\n")),
                                  10000);
        QCOMPARE(user.text("#" + box), end);
        QCOMPARE(user.text("#state"), QString("Connection Ready"));
        user.click("disconnect");
    }

    // A server that drops one answer (its answers come in a form the client
    // drops, then in the right one again): the request ends unanswered, and
    // its answer may still come. A later one whose answer names nothing
    // would take that answer for its own: it waits while the manager makes
    // the link anew, which starts afresh, and reads its own answer there;
    // the state line says why the link went and that it is ready again. A
    // later one whose answer names its folder goes at once and reads its own
    // answer. No request ever reads another's answer.
    void lostAnswerMovesNoLaterAnswer_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("label");       // "" for a folder request
        QTest::addColumn<QString>("own");         // the later one's own answer
        QTest::newRow("serial") << "serial" << QString() << "serial-answer" << "Serial" << "ZOR-SIM-0001";
        QTest::newRow("database MD5") << "db-md5" << QString() << "db-md5-answer" << "Database MD5" << QString();
        QTest::newRow("folder creation") << "folder-create" << "files-path" << "files-answer" << QString()
                                         << "Folder created";
    }

    void lostAnswerMovesNoLaterAnswer()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, box);
        QFETCH(QString, label);
        QFETCH(QString, own);
        setTextAnswerBound(500);
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        const QByteArray input = field.toUtf8();
        auto press = [&](const QString& value) {
            user.eval(pressScript(field.isEmpty() ? nullptr : input.constData(), value, qPrintable(button)));
        };
        const bool folder = label.isEmpty();
        zorsim::Faults faults;
        faults.wrongScope = true;
        m_f.sim->SetFaults(faults);
        watchTexts(user, {box, "state"});
        press("folder-a");
        QTRY_VERIFY2_WITH_TIMEOUT(user.look(box).contains("failed"), qPrintable(shownIn(user, box).join("\n")),
                                  10000);
        QVERIFY2(user.text("#" + box).contains("no answer in 0.5 s", Qt::CaseInsensitive),
                 qPrintable(user.text("#" + box)));
        m_f.sim->SetFaults(zorsim::Faults());

        press("folder-b");
        if (folder) {
            QTRY_VERIFY2_WITH_TIMEOUT(user.look(box).contains("done"), qPrintable(shownIn(user, box).join("\n")),
                                      10000);
            QVERIFY2(user.text("#" + box).startsWith(own), qPrintable(user.text("#" + box)));
            QVERIFY(QFileInfo(m_f.serverPath("folder-b")).isDir());
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(user.look(box).contains("done"), qPrintable(shownIn(user, box).join("\n")),
                                      10000);
            if (!own.isEmpty())
                QVERIFY2(user.text("#" + box).startsWith(label + ": " + own), qPrintable(user.text("#" + box)));
            const QString named = label == "Serial" ? "the serial request" : "the database MD5 request";
            QVERIFY2(shownIn(user, box).contains(label + ": waiting: the server never answered " + named +
                                                 " before it; the link is being made anew so that their answers "
                                                 "cannot be mixed up..."),
                     qPrintable(shownIn(user, box).join("\n")));
            QVERIFY2(shownIn(user, "state").contains("Making the link anew: the server never answered " + named +
                                                     ", and answers after it could not be told from that one's..."),
                     qPrintable(shownIn(user, "state").join("\n")));
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 10000);
        }
        // Nothing any request showed reads as late or as another's.
        for (const QString& text : shownIn(user, box))
            QVERIFY2(!text.contains("late answer", Qt::CaseInsensitive) && !text.contains("may be another"),
                     qPrintable(shownIn(user, box).join("\n")));
        user.click("disconnect");
    }

    // On a server whose answers name no line, a tool's line that no page
    // waits for and that the server never answers is owed like the page's:
    // the page's lines after it wait for its answer, then for the link made
    // anew once it ended unanswered, and run there. Neither ever reads
    // another line's answer.
    void linesAfterAToolsUnansweredLineReadNoOtherLinesAnswer()
    {
        setCommandLineAnswerBound(800);
        setHoldAnswerBound(500);
        zorsim::Options options = serverNamingNoLine();
        options.engine.unansweredCommandLine = "uptime";
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user, options));
        watchTexts(user, {"command-answer"});
        user.eval("zorDesk.ZORConsole('uptime')");
        for (const char* line : {"echo two", "echo three"}) {
            user.eval(pressScript("command-line", line, "command-run"));
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), "Command line recorded: " + QString(line), 10000);
        }
        QVERIFY2(shownIn(user, "command-answer")
                     .contains("Waiting for the answer to the tool's command line before it: the server's answers "
                               "would not say which of the two they answer..."),
                 qPrintable(shownIn(user, "command-answer").join("\n")));
        for (const QString& text : shownIn(user, "command-answer"))
            QVERIFY2(!text.contains("not sent"), qPrintable(shownIn(user, "command-answer").join("\n")));
        user.click("disconnect");
    }

    // A server that keeps one answer back past its request's bound: when
    // that answer comes, it shows on its own request, marked late, on the
    // request's own words while it is still its box's latest. A request of
    // its stream pressed after it could not tell its answer from the late
    // one: the manager makes the link anew for it, where it gets its own
    // answer, and the late one never comes.
    void lateAnswerShowsOnItsOwnRequest_data()
    {
        using Zor = kav::kavVeltTcpClientZor;
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("box");
        QTest::addColumn<uint>("held");            // the command whose answer the server keeps back
        QTest::addColumn<bool>("pressedAgain");
        QTest::addColumn<QString>("ownEnd");       // the first request's end while it is the latest
        QTest::addColumn<QString>("lateOwn");      // the late answer on its own words
        QTest::addColumn<QString>("secondAnswer"); // the answer of the request pressed after it
        const QString seconds = "\\d+(\\.\\d)? s: ";
        QTest::newRow("a command line, still the latest")
            << "command-run" << "command-line" << "echo one" << "command-answer" << uint(Zor::CmdExecuteCommandLine)
            << false << "No answer in 0.5 s; the command may still have run"
            << "Late answer after " + seconds + "Command line recorded: echo one" << QString();
        QTest::newRow("a command line, a later one pressed")
            << "command-run" << "command-line" << "echo one" << "command-answer" << uint(Zor::CmdExecuteCommandLine)
            << true << "No answer in 0.5 s; the command may still have run" << QString()
            << "Command line recorded: echo two";
        QTest::newRow("a serial, still the latest")
            << "serial" << QString() << QString() << "serial-answer" << uint(Zor::CmdServerSerial) << false
            << "Serial: no answer in 0.5 s" << "Serial: late answer after " + seconds + "ZOR-SIM-0001" << QString();
        QTest::newRow("a folder creation, still the latest")
            << "folder-create" << "files-path" << "late-folder" << "files-answer" << uint(Zor::CmdFolderCreate)
            << false << "No answer in 0.5 s; the folder may still have been created"
            << "Late answer after " + seconds + ".+" << QString();
    }

    void lateAnswerShowsOnItsOwnRequest()
    {
        QFETCH(QString, button);
        QFETCH(QString, input);
        QFETCH(QString, value);
        QFETCH(QString, box);
        QFETCH(uint, held);
        QFETCH(bool, pressedAgain);
        QFETCH(QString, ownEnd);
        QFETCH(QString, lateOwn);
        QFETCH(QString, secondAnswer);
        setTextAnswerBound(500);
        setCommandLineAnswerBound(500);
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineInAnswer = true;
        PageUser user(m_f.app.folder());
        HoldingSim* sim = startLinked<HoldingSim>(user, options);
        QVERIFY(sim);
        sim->Hold([held](uint32_t code) { return code == held; });
        const QByteArray field = input.toUtf8();
        watchTexts(user, {box});
        user.eval(pressScript(input.isEmpty() ? nullptr : field.constData(), value, qPrintable(button)));
        QTRY_VERIFY2_WITH_TIMEOUT(user.look(box).contains("failed"), qPrintable(shownIn(user, box).join("\n")),
                                  10000);
        QCOMPARE(user.text("#" + box), ownEnd);
        sim->Hold(nullptr);
        if (pressedAgain)
            user.eval(pressScript("command-line", "echo two", qPrintable(button)));
        else
            sim->Flush();
        if (!pressedAgain) {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#" + box).contains("late answer", Qt::CaseInsensitive),
                                      qPrintable(shownIn(user, box).join("\n")), 10000);
            QVERIFY2(QRegularExpression("^" + lateOwn + "$").match(user.text("#" + box)).hasMatch(),
                     qPrintable(user.text("#" + box)));
            QCOMPARE(user.look(box), QString("out done"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#" + box), secondAnswer, 10000);
            QVERIFY2(shownIn(user, box).contains("Waiting: the server never answered the command line before it; the "
                                                 "link is being made anew so that their answers cannot be mixed "
                                                 "up..."),
                     qPrintable(shownIn(user, box).join("\n")));
            sim->Flush();
            QTest::qWait(200);
            // The later request never showed the earlier one's answer as its
            // own.
            for (const QString& text : shownIn(user, box))
                QVERIFY2(!text.startsWith("Command line recorded: echo one"), qPrintable(shownIn(user, box).join("\n")));
        }
        user.click("disconnect");
    }

    // A server whose command-line answers name no line, and that never
    // answers an installation's unpack: the installation ends by the copy's
    // bound, and the commands run after it, one after the other or both at
    // once, are not sent while the unpack's answer may still come and be
    // taken for theirs: the manager makes the link anew, and each runs there
    // and reads its own answer. None ever reads another line's answer.
    void commandsAfterAnInstallationEndedUnansweredReadNoOtherLinesAnswer_data()
    {
        QTest::addColumn<bool>("together");
        QTest::newRow("one after the other") << false;
        QTest::newRow("both at once") << true;
    }

    void commandsAfterAnInstallationEndedUnansweredReadNoOtherLinesAnswer()
    {
        QFETCH(bool, together);
        setCopyAnswerBound(500);
        setHoldAnswerBound(500);
        setCommandLineAnswerBound(1500);
        zorsim::Options options = serverNamingNoLine();
        options.engine.unansweredCommandLine = "tar -C /opt/zor/logic -xvf plugin.tar.gz";
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user, options));
        QVERIFY(writeFile(local("plugin.tar.gz"), QByteArray(200000, 'p')));
        user.eval(pressScript("plugin-archive", local("plugin.tar.gz"), "plugin-install"));
        QTRY_VERIFY2_WITH_TIMEOUT(lastLine(user).contains("not answered"), qPrintable(installList(user).join("\n")),
                                  20000);
        watchTexts(user, {"command-answer", "state"});
        if (together) {
            user.eval(pressScript("command-line", "echo one", "command-run") +
                      pressScript("command-line", "echo two", "command-run"));
        } else {
            user.eval(pressScript("command-line", "echo one", "command-run"));
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded: echo one"), 10000);
            user.eval(pressScript("command-line", "echo two", "command-run"));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#command-answer").startsWith("Command line recorded: echo two"),
                                  qPrintable(shownIn(user, "command-answer").join("\n")), 10000);
        QCOMPARE(user.look("command-answer"), QString("out done"));
        for (const QString& text : shownIn(user, "command-answer"))
            QVERIFY2(!text.contains("not sent") && !text.startsWith("Command line recorded: echo one (") &&
                         !text.contains("may be another"),
                     qPrintable(shownIn(user, "command-answer").join("\n")));
        QVERIFY2(shownIn(user, "state").contains("Making the link anew: the server never answered the plugin "
                                                 "installation, and answers after it could not be told from that "
                                                 "one's..."),
                 qPrintable(shownIn(user, "state").join("\n")));
        QCOMPARE(user.text("#state"), QString("Connection Ready"));
        QCOMPARE(m_f.sim->GetEngine().GetCommandLines(),
                 (std::vector<std::string>{"tar -C /opt/zor/logic -xvf plugin.tar.gz", "echo one", "echo two"}));
        user.click("disconnect");
    }

    // An installation's restart answered after its wait, by a server whose
    // answers name no line: the command pressed meanwhile waits for that
    // answer, which its mark uses up, and then goes: every line owed has had
    // its answer, and the command reads its own.
    void commandWaitingBehindALateRestartReadsItsOwnAnswer()
    {
        setRestartAnswerBound(500);
        zorsim::Options options = serverNamingNoLine();
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user, options));
        QVERIFY(writeFile(local("plugin.tar.gz"), QByteArray(5000, 'p')));
        m_f.sim->HoldCommandLine("kill $(pidof mono)");
        user.eval(pressScript("plugin-archive", local("plugin.tar.gz"), "plugin-install"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#plugin-steps").contains("not confirmed"),
                                  qPrintable(installList(user).join("\n")), 20000);
        watchTexts(user, {"command-answer"});
        user.eval(pressScript("command-line", "echo next", "command-run"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#command-answer").contains("before it has had no answer"),
                                  qPrintable(shownIn(user, "command-answer").join("\n")), 10000);
        QVERIFY(m_f.sim->IsHoldingCommandLine());
        m_f.sim->ReleaseCommandLine();
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#command-answer"), QString("Command line recorded: echo next"), 10000);
        QCOMPARE(user.look("command-answer"), QString("out done"));
        for (const QString& text : shownIn(user, "command-answer"))
            QVERIFY2(!text.contains("pidof"), qPrintable(shownIn(user, "command-answer").join("\n")));
        user.click("disconnect");
    }

    // Two transfers of one direction while the server keeps its answers
    // back: the later one is dropped at the bound. When the server goes on,
    // the earlier one's progress and end show as its own, naming its file,
    // and the line still says that the later one was not sent.
    void earlierTransferEndsAsItsOwnAfterTheLaterWasDropped_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("upload") << "upload";
        QTest::newRow("download") << "download";
    }

    void earlierTransferEndsAsItsOwnAfterTheLaterWasDropped()
    {
        QFETCH(QString, direction);
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked<PausableSim>(user);
        QVERIFY(sim);
        const bool upload = direction == "upload";
        const QString line = direction + "-transfer-state";
        const char* const field = upload ? "upload-path" : "download-path";
        const QString first = local(upload ? "first.db" : "first-download.db");
        const QString second = local(upload ? "second.db" : "second-download.db");
        watchTexts(user, {line});

        sim->Pause();
        user.eval(pressScript(field, first, qPrintable(direction)) + pressScript(field, second, qPrintable(direction)));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("not sent"), qPrintable(user.text(box(line))), 20000);
        sim->GoOn();

        // The earlier one reaches its end on the server.
        if (upload)
            QTRY_VERIFY_WITH_TIMEOUT(readFile(m_f.databasePath()) == kFirstUpload, 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(readFile(first) == kServerDatabase, 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("first") && user.text(box(line)).contains("done") &&
                                      user.text(box(line)).contains("not sent"),
                                  qPrintable(shownIn(user, line).join("\n")), 10000);
        QVERIFY2(user.text(box(line)).contains(QFileInfo(first).fileName()), qPrintable(user.text(box(line))));
        // The person's latest request did not go.
        QCOMPARE(user.look(line), QString("out failed"));

        const QStringList seen = shownIn(user, line);
        const int dropped = seen.indexOf(QRegularExpression(".*not sent.*"));
        for (int i = dropped; i < seen.size(); ++i) {
            QVERIFY2(seen[i].contains("not sent"), qPrintable(seen.mid(dropped).join("\n")));
            QVERIFY2(!seen[i].contains("not sent: Database changed"), qPrintable(seen.mid(dropped).join("\n")));
            // A reason always follows.
            QVERIFY2(!seen[i].trimmed().endsWith("not sent:"), qPrintable(seen.mid(dropped).join("\n")));
        }
        // Nothing of the later one went.
        QTest::qWait(300);
        if (upload)
            QCOMPARE(readFile(m_f.databasePath()), kFirstUpload);
        else
            QVERIFY(!QFileInfo::exists(second));
        user.click("disconnect");
    }

    // Upload pressed the moment the line shows the end of the one before:
    // that end is not the new upload's, the new one's line waits for its
    // own, and a stall of it is still reported.
    void uploadPressedAtTheEndOfTheOneBeforeIsWatched()
    {
        using Zor = kav::kavVeltTcpClientZor;
        PageUser user(m_f.app.folder());
        HoldingSim* sim = startLinked<HoldingSim>(user);
        QVERIFY(sim);
        user.eval("zorRequests.settings.quietAfter = 300");
        const QString line = "upload-transfer-state";
        watchTexts(user, {line});
        // The server answers the first upload to its end, then nothing.
        sim->Hold([seenEnd = false](uint32_t command) mutable {
            if (seenEnd)
                return true;
            seenEnd = command == Zor::CmdDbChange;
            return false;
        });
        // Pressed while the page still shows that end: the DOM's own
        // modification event comes inside the script that changed the line.
        user.eval(QString("(function () {"
                          "  var line = document.getElementById('upload-transfer-state'), pressed = false;"
                          "  line.addEventListener('DOMSubtreeModified', function () {"
                          "    if (pressed || line.textContent.indexOf('done') < 0) return;"
                          "    pressed = true;"
                          "    window.textsBeforePress = shown['upload-transfer-state'].length;"
                          "    document.getElementById('upload-path').value = %1;"
                          "    document.getElementById('upload').click();"
                          "  });"
                          "})();")
                      .arg(literal(local("second.db"))));
        user.eval(pressScript("upload-path", local("first.db"), "upload"));

        QTRY_VERIFY_WITH_TIMEOUT(user.eval("typeof window.textsBeforePress").toString() == "number", 30000);
        QCOMPARE(readFile(m_f.databasePath()), kFirstUpload);
        // The new upload gets no answer: its line says so.
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("nothing has come"),
                                  qPrintable(shownIn(user, line).join("\n")), 10000);
        const QStringList beforeItsEnd = shownIn(user, line);
        for (const QString& text : beforeItsEnd.mid(user.eval("textsBeforePress").toInt()))
            QVERIFY2(!text.contains("Upload done"), qPrintable(beforeItsEnd.join("\n")));

        sim->Hold(nullptr);
        sim->Flush();
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(m_f.databasePath()) == kSecondUpload &&
                                      user.text(box(line)).startsWith("Upload done"),
                                  qPrintable(shownIn(user, line).join("\n")), 30000);
        QCOMPARE(user.look(line), QString("out done"));
        user.click("disconnect");
    }

    // A copy pressed while a long one runs waits for it and is then made;
    // each "Copy complete" names the copy it reports, and the later one's
    // line names how the earlier one ended up to its own end, a refusal
    // included.
    void copyPressedDuringACopyIsMadeAfterIt_data()
    {
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("firstEnd");
        QTest::newRow("first made") << "first.bin" << "first.bin: complete";
        QTest::newRow("first refused") << "../escape.bin" << "../escape.bin: failed: File name refused";
    }

    void copyPressedDuringACopyIsMadeAfterIt()
    {
        QFETCH(QString, firstName);
        QFETCH(QString, firstEnd);
        const bool firstMade = firstName == "first.bin";
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        const QByteArray big(20 * 1024 * 1024, 'f');
        const QByteArray small(100000, 's');
        QVERIFY(writeFile(local("first.bin"), big));
        QVERIFY(writeFile(local("second.bin"), small));
        watchTexts(user, {"copy-state"});
        user.eval(typeScript("copy-local", local("first.bin")) + pressScript("copy-server", firstName, "copy") +
                  typeScript("copy-local", local("second.bin")) + pressScript("copy-server", "second.bin", "copy"));
        // What the box said at once, read once both copies are over.
        const QString held = user.text("#copy-state");

        if (firstMade)
            QTRY_VERIFY_WITH_TIMEOUT(readFile(m_f.serverPath("first.bin")) == big, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(m_f.serverPath("second.bin")) == small &&
                                      user.text("#copy-state").contains("Copy complete: second.bin"),
                                  qPrintable(shownIn(user, "copy-state").join("\n")), 20000);
        QCOMPARE(user.text("#copy-state"), "Copy complete: second.bin (the copy before it: " + firstEnd + ")");
        QCOMPARE(user.look("copy-state"), QString("out done"));
        if (firstMade)
            QCOMPARE(readFile(m_f.serverPath("first.bin")), big);
        QVERIFY2(held.contains("wait") && held.contains(firstName), qPrintable(held));
        for (const QString& text : shownIn(user, "copy-state")) {
            if (text.contains("Copy complete"))
                QVERIFY2(text.contains(QRegularExpression("Copy complete: (first|second)\\.bin")),
                         qPrintable(shownIn(user, "copy-state").join("\n")));
        }
        user.click("disconnect");
    }

    // Connect pressed while work runs ends that work as Disconnect does, in
    // red and naming the new connection as the cause; the end stays once
    // the new link is ready.
    void connectPressedDuringWorkEndsIt_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("upload") << "upload";
        QTest::newRow("copy") << "copy";
        // The later one never goes; the line still says how the running one
        // ended.
        QTest::newRow("upload, another held behind it") << "two uploads";
    }

    void connectPressedDuringWorkEndsIt()
    {
        QFETCH(QString, work);
        PageUser user(m_f.app.folder());
        PieceHoldingSim* sim = startLinked<PieceHoldingSim>(user);
        QVERIFY(sim);
        const bool upload = work != "copy";
        const QString line = upload ? "upload-transfer-state" : "copy-state";
        watchTexts(user, {line});
        // It runs, two of its pieces written, and waits for the server when
        // Connect is pressed.
        sim->PauseAtPiece(3);
        if (upload) {
            user.eval(pressScript("upload-path", local("first.db"), "upload"));
            if (work == "two uploads")
                user.eval(pressScript("upload-path", local("first.db"), "upload"));
        } else {
            QVERIFY(writeFile(local("big.bin"), QByteArray(20 * 1024 * 1024, 'b')));
            user.eval(typeScript("copy-local", local("big.bin")) + pressScript("copy-server", "big.bin", "copy"));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(sim->Held() > 0, qPrintable(shownIn(user, line).join("\n")), 20000);
        user.click("connect");
        sim->GoOn();
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("new connection"),
                                  qPrintable(shownIn(user, line).join("\n")), 5000);
        QVERIFY2(user.look(line).contains("failed"), qPrintable(user.look(line)));
        // Nothing after it moves the line again.
        QTest::qWait(300);
        QVERIFY2(user.text(box(line)).contains("new connection"), qPrintable(shownIn(user, line).join("\n")));
        if (work == "two uploads")
            QCOMPARE(user.text(box(line)), QString("Earlier link: Upload not sent: a new connection was started "
                                                   "(the upload before it: failed: a new connection was started)"));
        user.click("disconnect");
    }

    // A link that comes back by itself keeps how the requests of the one
    // before ended, marked as of that link: an upload the lost link ended,
    // and, when a silent server made the heartbeat restart the link, the
    // stalled upload (ended for that silence) and a database MD5 dropped
    // unsent behind it.
    void aLinkThatComesBackKeepsTheEndsOfTheOneBefore_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("server stopped") << true;
        QTest::newRow("server silent") << false;
    }

    void aLinkThatComesBackKeepsTheEndsOfTheOneBefore()
    {
        QFETCH(bool, killed);
        setHeartBeatTiming(shortHeartBeat());
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        LoginCountingSim* sim = startLinked<LoginCountingSim>(user);
        QVERIFY(sim);
        const QString line = "upload-transfer-state";
        watchTexts(user, {line, "db-md5-answer", "state"});
        sim->PauseAtPiece(3);
        user.eval(pressScript("upload-path", local("first.db"), "upload"));
        QTRY_VERIFY2_WITH_TIMEOUT(sim->Held() > 0, qPrintable(shownIn(user, line).join("\n")), 20000);

        if (killed) {
            const quint16 port = sim->GetPort();
            m_f.sim.reset();
            QTRY_VERIFY2_WITH_TIMEOUT(user.text(box(line)).contains("link to the server was lost"),
                                      qPrintable(shownIn(user, line).join("\n")), 20000);
            QVERIFY2(user.text("#state").startsWith("Link lost"), qPrintable(user.text("#state")));
            zorsim::Options options = demoServerOptions();
            options.port = port;
            QVERIFY(m_f.startServer(options));
            QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 20000);
        } else {
            user.click("db-md5");
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#db-md5-answer").contains("not sent"),
                                      qPrintable(user.text("#db-md5-answer")), 20000);
            // The heartbeat's restart logs in again while the server keeps
            // the old link's requests; the new link is up once the client
            // says so and its Ready has reached the page.
            const int logins = sim->Logins();
            QTRY_VERIFY_WITH_TIMEOUT(sim->Logins() >= logins + 2, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(user.eval("zorDesk.ZORIsConnected()").toString(), QString("true"), 20000);
            QTest::qWait(500);
            QCOMPARE(user.text("#state"), QString("Connection Ready"));
        }

        const QString upload = user.text(box(line));
        QVERIFY2(ofAnEarlierLink(upload), qPrintable(shownIn(user, line).join("\n")));
        QVERIFY2(user.look(line).contains("failed"), qPrintable(user.look(line)));
        if (killed) {
            QVERIFY2(upload.contains("link to the server was lost"), qPrintable(upload));
        } else {
            QVERIFY2(upload.contains("silent") && upload.contains("restarted"), qPrintable(upload));
            const QString md5 = user.text("#db-md5-answer");
            QVERIFY2(ofAnEarlierLink(md5) && md5.contains("not sent"),
                     qPrintable(shownIn(user, "db-md5-answer").join("\n")));
        }
        user.click("disconnect");
    }

    // A request held behind running work when Disconnect is pressed never
    // went out: it reads "not sent", not "no answer".
    void requestHeldAtDisconnectReadsNotSent_data()
    {
        QTest::addColumn<QString>("presses");
        QTest::addColumn<QString>("box");
        QTest::newRow("database MD5") << pressScript(nullptr, "", "db-md5") << "db-md5-answer";
        QTest::newRow("file deletion") << pressScript("files-path", "gone.txt", "file-delete") << "files-answer";
        QTest::newRow("copy") << typeScript("copy-local", "COPIED") + pressScript("copy-server", "copied.bin", "copy")
                              << "copy-state";
        QTest::newRow("upload") << pressScript("upload-path", "SECOND", "upload") << "upload-transfer-state";
    }

    void requestHeldAtDisconnectReadsNotSent()
    {
        QFETCH(QString, presses);
        QFETCH(QString, box);
        PageUser user(m_f.app.folder());
        PausableSim* sim = startLinked<PausableSim>(user);
        QVERIFY(sim);
        QVERIFY(writeFile(m_f.serverPath("gone.txt"), "old"));
        QVERIFY(writeFile(local("copied.bin"), QByteArray(300000, 'c')));
        presses.replace("COPIED", local("copied.bin")).replace("SECOND", local("second.db"));
        watchTexts(user, {box});

        sim->Pause();
        user.eval(pressScript("upload-path", local("first.db"), "upload") + presses);
        user.click("disconnect");
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#" + box).contains("not sent: disconnected"),
                                  qPrintable(shownIn(user, box).join("\n")), 5000);
        QVERIFY2(user.look(box).contains("failed"), qPrintable(user.look(box)));
        for (const QString& text : shownIn(user, box))
            QVERIFY2(!text.contains("no answer", Qt::CaseInsensitive), qPrintable(shownIn(user, box).join("\n")));
        sim->GoOn();
        QVERIFY(QFileInfo::exists(m_f.serverPath("gone.txt")));
    }

    // A request held behind a copy whose server falls silent ends one way
    // only, whichever bound is reached first: the copy failed for the
    // server's silence, so the request is dropped, never sent after it.
    void requestHeldBehindASilentCopyIsAlwaysDropped()
    {
        setCopyAnswerBound(300);
        setHoldAnswerBound(300);
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        QVERIFY(writeFile(local("copied.bin"), QByteArray(300000, 'c')));
        const QString line = "upload-transfer-state";
        // The two bounds are equal: either timer may come first.
        for (int round = 0; round < 10; ++round) {
            m_f.sim->SetSilent(true);
            user.eval(typeScript("copy-local", local("copied.bin")) + pressScript("copy-server", "copied.bin", "copy") +
                      pressScript("upload-path", local("first.db"), "upload"));
            QTRY_VERIFY2_WITH_TIMEOUT(user.look("copy-state").contains("failed"), qPrintable(user.text("#copy-state")),
                                      10000);
            // Past the hold's bound, counted from the copy's start.
            QTest::qWait(600);
            const QString upload = user.text(box(line));
            QVERIFY2(upload.contains("not sent") && upload.contains("the copy"),
                     qPrintable(QString("round %1: %2 / copy: %3").arg(round).arg(upload, user.text("#copy-state"))));
            // A new link for the next round: the old one's requests are
            // gone with it.
            user.click("disconnect");
            m_f.sim->SetSilent(false);
            QVERIFY(user.login(*m_f.sim));
        }
        user.click("disconnect");
    }

    // A copy held behind an upload the server never answers ends unsent at
    // the hold's bound, and says so as the transfers do.
    void copyDroppedAtTheBoundReadsNotSent()
    {
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        QVERIFY(writeFile(local("copied.bin"), QByteArray(300000, 'c')));
        watchTexts(user, {"copy-state"});
        m_f.sim->SetSilent(true);
        user.eval(pressScript("upload-path", local("first.db"), "upload") + typeScript("copy-local", local("copied.bin")) +
                  pressScript("copy-server", "copied.bin", "copy"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.look("copy-state").contains("failed"), qPrintable(user.text("#copy-state")),
                                  10000);
        const QString copy = user.text("#copy-state");
        QVERIFY2(copy.contains("Copy not sent: ") && copy.contains("the upload"),
                 qPrintable(shownIn(user, "copy-state").join("\n")));
        QVERIFY2(!copy.contains("Copy failed"), qPrintable(copy));
        QVERIFY(!QFileInfo::exists(m_f.serverPath("copied.bin")));
        user.click("disconnect");
    }

    // Only what the server sends is news to a held request: an upload held
    // behind an unanswered database MD5 is dropped at its bound, while the
    // page goes on asking for the MD5 again.
    void heldRequestsBoundCountsOnlyTheServersNews()
    {
        setHoldAnswerBound(500);
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        const QString line = "upload-transfer-state";
        watchTexts(user, {line, "db-md5-answer"});
        m_f.sim->SetSilent(true);
        user.eval(pressScript(nullptr, "", "db-md5") + pressScript("upload-path", local("first.db"), "upload"));
        QVERIFY2(!user.text(box(line)).contains("not sent"), qPrintable(user.text(box(line))));
        // New MD5 requests, each well within the bound of the one before,
        // for six times the bound.
        QElapsedTimer asking;
        asking.start();
        while (!user.text(box(line)).contains("not sent") && asking.elapsed() < 3000) {
            QTest::qWait(150);
            user.click("db-md5");
        }
        QVERIFY2(user.text(box(line)).contains("not sent") && user.text(box(line)).contains("database MD5"),
                 qPrintable(shownIn(user, line).join("\n") + " / MD5: " + shownIn(user, "db-md5-answer").join(" | ")));
        QCOMPARE(user.look(line), QString("out failed"));
        m_f.sim->SetSilent(false);
        user.click("disconnect");
        QCOMPARE(readFile(m_f.databasePath()), kServerDatabase);
    }

    // A request of a box that ends once a later request of that box has
    // been answered still shows its end, naming itself and its file, after
    // the later one's answer: a deletion held behind an upload the server
    // keeps waiting, dropped at the bound or carried out once the upload
    // ends, with a folder created meanwhile.
    void earlierRequestsEndShowsAfterTheLatestAnswer_data()
    {
        QTest::addColumn<bool>("uploadEnds");
        QTest::addColumn<QString>("deletionEnd");
        QTest::newRow("dropped at the bound") << false << "old.txt: not sent: the upload has had no answer for";
        QTest::newRow("carried out after the upload") << true << "old.txt: File deleted";
    }

    void earlierRequestsEndShowsAfterTheLatestAnswer()
    {
        using Zor = kav::kavVeltTcpClientZor;
        QFETCH(bool, uploadEnds);
        QFETCH(QString, deletionEnd);
        setHoldAnswerBound(uploadEnds ? kHoldAnswerBound : 1500);
        PageUser user(m_f.app.folder());
        HoldingSim* sim = startLinked<HoldingSim>(user);
        QVERIFY(sim);
        QVERIFY(writeFile(m_f.serverPath("old.txt"), "old"));
        watchTexts(user, {"files-answer"});
        // The upload hears nothing; a folder is created at once.
        sim->Hold([](uint32_t command) { return command != Zor::CmdFolderCreate; });
        user.eval(pressScript("upload-path", local("first.db"), "upload") +
                  pressScript("files-path", "old.txt", "file-delete") +
                  pressScript("files-path", "new-folder", "folder-create"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#files-answer").startsWith("Folder created"),
                                  qPrintable(shownIn(user, "files-answer").join("\n")), 20000);
        if (uploadEnds) {
            sim->Hold(nullptr);
            sim->Flush();
        }
        const QString expected = "Folder created (the file deletion before it: " + deletionEnd;
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#files-answer").startsWith(expected),
                                  qPrintable(shownIn(user, "files-answer").join("\n")), 30000);
        QVERIFY2(user.text("#files-answer").endsWith(")"), qPrintable(user.text("#files-answer")));
        QCOMPARE(QFileInfo::exists(m_f.serverPath("old.txt")), !uploadEnds);
        QVERIFY(QFileInfo(m_f.serverPath("new-folder")).isDir());
        user.click("disconnect");
    }

    // An upload's end still on its way to the page when the next upload is
    // pressed (the page was busy) shows on that next one's line, named as
    // the upload before it, up to the next one's own end; none of its
    // records lands on the next one's line.
    void uploadsEndOnItsWayWhenTheNextIsSentStillShows()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        const QString line = "upload-transfer-state";
        watchTexts(user, {line});
        // The queue stops at the first upload's last record, after the
        // manager has ended that upload.
        auto gate = std::make_shared<HookGate>(20000);
        auto reached = std::make_shared<std::atomic<bool>>(false);
        setScriptQueueHook([gate, reached](const QString& script) {
            if (reached->load() || !script.contains(QRegularExpression("\"IsEnd\"\\s*:\\s*\"true\"")))
                return;
            reached->store(true);
            gate->Hold();
        });
        user.eval(pressScript("upload-path", local("first.db"), "upload"));
        QTRY_VERIFY_WITH_TIMEOUT(reached->load(), 30000);
        QCOMPARE(readFile(m_f.databasePath()), kFirstUpload);
        const int pressedAt = shownIn(user, line).size();
        user.eval(pressScript("upload-path", local("second.db"), "upload"));
        QCOMPARE(user.text(box(line)), QString("Upload started"));
        gate->Open();

        QTRY_VERIFY2_WITH_TIMEOUT(readFile(m_f.databasePath()) == kSecondUpload &&
                                      user.text(box(line)).startsWith("Upload done"),
                                  qPrintable(shownIn(user, line).join("\n")), 30000);
        QCOMPARE(user.text(box(line)),
                 QString("Upload done (second.db): Database changed (the upload before it: done (first.db): Database changed)"));
        QCOMPARE(user.look(line), QString("out done"));
        const QStringList after = shownIn(user, line).mid(pressedAt + 1);
        QVERIFY2(!after.isEmpty() && after.first().startsWith("Upload started") &&
                     !after.contains(QString("Upload in progress: 100 %")),
                 qPrintable(after.join("\n")));
        for (const QString& text : after.mid(after.indexOf(QRegularExpression(".*before it.*"))))
            QVERIFY2(text.endsWith("(the upload before it: done (first.db): Database changed)"), qPrintable(after.join("\n")));
        user.click("disconnect");
    }

    // An installation's list keeps how it ended when a new link comes,
    // marked as of the earlier link, as every other tool's box does: after
    // Disconnect and Connect, after Connect to a server that was stopped
    // mid-installation, and after the heartbeat restarted a silent link.
    void installationListKeepsItsEndOnANewLink_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        QTest::newRow("Disconnect, Connect") << "disconnect" << "failed: disconnected";
        QTest::newRow("server stopped, Connect") << "stopped" << "failed: the link to the server was lost";
        QTest::newRow("heartbeat restart") << "silent" << "failed: the server was silent and the link was restarted";
    }

    void installationListKeepsItsEndOnANewLink()
    {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        setHeartBeatTiming(shortHeartBeat());
        PageUser user(m_f.app.folder());
        LoginCountingSim* sim = startLinked<LoginCountingSim>(user);
        QVERIFY(sim);
        QVERIFY(writeFile(local("plugin.tar.gz"), QByteArray(20 * 1024 * 1024, 'p')));
        user.eval(pressScript("plugin-archive", local("plugin.tar.gz"), "plugin-install"));
        QTRY_VERIFY2_WITH_TIMEOUT(installList(user).join("\n").contains("copying the archive"),
                                  qPrintable(installList(user).join("\n")), 20000);
        sim->Pause();
        if (how == "disconnect") {
            user.click("disconnect");
            sim->GoOn();
        } else if (how == "stopped") {
            const quint16 port = sim->GetPort();
            m_f.sim.reset();
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#state").startsWith("Link lost"), qPrintable(user.text("#state")),
                                      20000);
            zorsim::Options options = demoServerOptions();
            options.port = port;
            QVERIFY(m_f.startServer(options));
        } else {
            const int logins = sim->Logins();
            QTRY_VERIFY_WITH_TIMEOUT(sim->Logins() >= logins + 2, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(user.eval("zorDesk.ZORIsConnected()").toString(), QString("true"), 20000);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(lastLine(user).contains(cause),
                                  qPrintable(installList(user).join("\n")), 20000);
        if (how != "silent")
            QVERIFY(user.login(*m_f.sim));
        QTRY_COMPARE_WITH_TIMEOUT(user.text("#state"), QString("Connection Ready"), 20000);
        // The Ready has reached the page, and the list still shows the end.
        QTest::qWait(300);
        const QStringList list = installList(user);
        QVERIFY2(list.size() >= 2, qPrintable(list.join("\n")));
        QVERIFY2(QRegularExpression("^\\d+\\. Earlier link: " + QRegularExpression::escape(cause))
                     .match(lineOf(list.last()))
                     .hasMatch(),
                 qPrintable(list.join("\n")));
        QVERIFY2(list.last().endsWith("\tfailed"), qPrintable(list.join("\n")));
        // A later link to another server names the server that ran it.
        const QRegularExpression named(QString("^\\d+\\. Earlier link to 127\\.0\\.0\\.1:%1: ").arg(m_f.sim->GetPort()) +
                                       QRegularExpression::escape(cause));
        zorsim::ZorSim other(demoServerOptions());
        QCOMPARE(other.Start(), 0);
        QVERIFY(user.login(other));
        QTRY_VERIFY2_WITH_TIMEOUT(named.match(lineOf(installList(user).last())).hasMatch(),
                                  qPrintable(installList(user).join("\n")), 20000);
        QVERIFY2(installList(user).last().endsWith("\tfailed"), qPrintable(installList(user).join("\n")));
        user.click("disconnect");
    }

    // An installation held behind an upload, with a copy held behind the
    // same upload before it, waits for that copy once the upload ends: its
    // list says so. Once it has gone and ended, no line of the list still
    // reads as waiting.
    void heldInstallationFollowsWhatHoldsIt()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        QVERIFY(writeFile(local("big.bin"), QByteArray(20 * 1024 * 1024, 'b')));
        QVERIFY(writeFile(local("plugin.tar.gz"), QByteArray(200000, 'p')));
        watchTexts(user, {"plugin-steps"});
        user.eval(pressScript("upload-path", local("first.db"), "upload") + typeScript("copy-local", local("big.bin")) +
                  pressScript("copy-server", "big.bin", "copy") +
                  pressScript("plugin-archive", local("plugin.tar.gz"), "plugin-install"));
        QCOMPARE(installList(user), QStringList{"1. waiting for the upload to end...\twaiting"});

        QTRY_VERIFY2_WITH_TIMEOUT(lastLine(user).endsWith("install complete"),
                                  qPrintable(installList(user).join("\n")), 60000);
        // While the copy ran, the list (then of one line) named it.
        const QStringList seen = shownIn(user, "plugin-steps");
        QVERIFY2(seen.contains("1. waiting for the copy of big.bin to end..."),
                 qPrintable(seen.join("\n") + "\ncopy: " + user.text("#copy-state")));
        const QStringList list = installList(user);
        QCOMPARE(list.first(), QString("1. waited for the copy of big.bin to end\t"));
        for (const QString& item : list)
            QVERIFY2(!item.endsWith("\twaiting"), qPrintable(list.join("\n")));
        QVERIFY(user.text("#copy-state").startsWith("Copy complete: big.bin"));
        user.click("disconnect");
    }

    // A command line pressed while an installation waits for its restart's
    // answer, on a server whose answers name no line, waits in the manager
    // behind it: at Disconnect it was never sent, and reads so.
    void commandLineHeldBehindARestartReadsNotSent()
    {
        setRestartAnswerBound(20000);
        // Its answer could be taken for the restart's only on a server whose
        // answers name no line.
        zorsim::Options options = demoServerOptions();
        options.engine.commandLineCmd = false;
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user, options));
        QVERIFY(writeFile(local("plugin.tar.gz"), QByteArray(5000, 'p')));
        m_f.sim->HoldCommandLine("kill $(pidof mono)");
        user.type("plugin-archive", local("plugin.tar.gz"));
        user.click("plugin-install");
        QTRY_VERIFY_WITH_TIMEOUT(m_f.sim->IsHoldingCommandLine(), 20000);
        watchTexts(user, {"command-answer"});
        user.type("command-line", "echo waits");
        user.click("command-run");
        user.click("disconnect");
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#command-answer").contains("not sent: disconnected", Qt::CaseInsensitive),
                                  qPrintable(shownIn(user, "command-answer").join("\n")), 5000);
        for (const QString& text : shownIn(user, "command-answer"))
            QVERIFY2(!text.contains("no answer", Qt::CaseInsensitive),
                     qPrintable(shownIn(user, "command-answer").join("\n")));
        m_f.sim->ReleaseCommandLine();
        for (const std::string& line : m_f.sim->GetEngine().GetCommandLines())
            QVERIFY(line != "echo waits");
    }

    // A copy that ended for the server's silence while it waited for its
    // digest still has that answer coming, which names no file: the next
    // copy or installation waits for it. When it comes it is used up, and
    // the next one goes and is judged by its own digest alone, whether the
    // two files differ or are the same.
    void lateDigestOfAnEndedCopyIsNotTheNextOnes_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("a copy of other contents") << "copy";
        QTest::newRow("a copy of the same contents to a server that writes half of each piece") << "half";
        QTest::newRow("an installation") << "install";
    }

    void lateDigestOfAnEndedCopyIsNotTheNextOnes()
    {
        QFETCH(QString, next);
        setCopyAnswerBound(500);
        PageUser user(m_f.app.folder());
        HoldingSim* sim = startLinked<HoldingSim>(user);
        QVERIFY(sim);
        const QByteArray contents(300000, 'a');
        const QByteArray other = next == "half" ? contents : QByteArray(300000, 'b');
        const QByteArray archive(200000, 'p');
        QVERIFY(writeFile(local("a.bin"), contents));
        QVERIFY(writeFile(local("b.bin"), other));
        QVERIFY(writeFile(local("plugin.tar.gz"), archive));
        watchTexts(user, {"copy-state"});
        sim->Hold([](uint32_t command) { return command == kav::kavVeltTcpClientZor::CmdFileMd5; });
        user.eval(typeScript("copy-local", local("a.bin")) + pressScript("copy-server", "a.bin", "copy"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.look("copy-state").contains("failed"), qPrintable(user.text("#copy-state")),
                                  10000);
        // Every byte was confirmed; only the digest is missing.
        QVERIFY2(user.text("#copy-state")
                     .contains("; the 300000 bytes the server confirmed stay at a.bin on the server, unchecked"),
                 qPrintable(user.text("#copy-state")));
        QCOMPARE(sim->HeldCount(), size_t(1));

        setCopyAnswerBound(kCopyAnswerBound);
        if (next == "half") {
            zorsim::Faults faults;
            faults.partialWrite = true;
            sim->SetFaults(faults);
        }
        if (next == "install")
            user.eval(pressScript("plugin-archive", local("plugin.tar.gz"), "plugin-install"));
        else
            user.eval(typeScript("copy-local", local("b.bin")) + pressScript("copy-server", "b.bin", "copy"));
        // It waits for the digest still owed, which would read as its own.
        const QString box = next == "install" ? "#plugin-steps" : "#copy-state";
        QTRY_VERIFY2_WITH_TIMEOUT(user.text(box).contains("before it has had no answer"), qPrintable(user.text(box)),
                                  20000);
        QCOMPARE(sim->HeldCount(), size_t(1));
        sim->Hold(nullptr);
        sim->Flush();

        if (next == "install") {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#plugin-steps").contains("install complete"),
                                      qPrintable(user.text("#plugin-steps")), 20000);
            QVERIFY2(!user.text("#plugin-steps").contains("MD5 Error"), qPrintable(user.text("#plugin-steps")));
            QCOMPARE(m_f.sim->GetEngine().GetCommandLines().size(), size_t(4));
        } else if (next == "copy") {
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#copy-state").startsWith("Copy complete: b.bin"),
                                      qPrintable(shownIn(user, "copy-state").join("\n")), 20000);
            QCOMPARE(readFile(m_f.serverPath("b.bin")), other);
        } else {
            // The server holds half of each piece, and its answers said so.
            QTRY_VERIFY2_WITH_TIMEOUT(user.text("#copy-state").contains("MD5 Error"),
                                      qPrintable(shownIn(user, "copy-state").join("\n")), 20000);
            QVERIFY2(user.text("#copy-state")
                         .contains("; a partial file of at least 150000 bytes stays at b.bin on the server"),
                     qPrintable(user.text("#copy-state")));
            QCOMPARE(QFileInfo(m_f.serverPath("b.bin")).size(), qint64(150000));
        }
        for (const QString& text : shownIn(user, "copy-state"))
            QVERIFY2(!text.startsWith("Copy complete: b.bin") || next == "copy",
                     qPrintable(shownIn(user, "copy-state").join("\n")));
        user.click("disconnect");
    }

    // An installation refused before it was taken, while a copy runs, is
    // said in the installation's list; the copy goes on to its own end.
    void installationRefusedDuringACopyLeavesTheCopyAlone()
    {
        PageUser user(m_f.app.folder());
        QVERIFY(startLinked<zorsim::ZorSim>(user));
        const QByteArray big(8 * 1024 * 1024, 'g');
        QVERIFY(writeFile(local("big.bin"), big));
        watchTexts(user, {"copy-state"});
        user.eval(typeScript("copy-local", local("big.bin")) + pressScript("copy-server", "big.bin", "copy") +
                  pressScript("plugin-archive", local("missing.tar.gz"), "plugin-install"));
        QTRY_VERIFY2_WITH_TIMEOUT(user.text("#copy-state").startsWith("Copy complete: big.bin"),
                                  qPrintable(shownIn(user, "copy-state").join("\n")), 60000);
        for (const QString& text : shownIn(user, "copy-state"))
            QVERIFY2(!text.contains("fail", Qt::CaseInsensitive), qPrintable(shownIn(user, "copy-state").join("\n")));
        QVERIFY2(user.text("#plugin-steps").contains("there is no plugin archive"),
                 qPrintable(user.text("#plugin-steps")));
        QVERIFY2(user.text("#plugin-steps").contains("missing.tar.gz"), qPrintable(user.text("#plugin-steps")));
        QCOMPARE(readFile(m_f.serverPath("big.bin")), big);
        user.click("disconnect");
    }
};

QTEST_MAIN(JsPageRequestEndsTest)
#include "js_page_request_ends_test.moc"
