// The client connector: its answer handling fed with frames exactly as the
// client's receive thread would hand them over, and the whole road against
// the simulated server on 127.0.0.1.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "ZORConnector.h"
#include "kav_veltframe.h"
#include "kav_vorplexframe.h"
#include "zor_client_timing.h"
#include "zor_sim_options.h"
#include "zor_sim.h"

namespace {

// The waits below poll and return as soon as their condition holds, so this is the limit for a
// failing run and not the time a passing one takes.
const int kWaitMs = 15000;
// One pair serves both ends: serverOptions gives it to the simulated server and startClient logs
// in with it. TestConnector reports the same name as its current user, which is why the
// user-interface rows with the key "admin" match.
const char* const kUser = "admin";
const char* const kPassword = "secret";

// Picks the setter in makeFrame. The test tables hold the kind in an int column, so the rows
// convert the values with int().
enum Kind { KindText = 12, KindData = 13, KindUChar = 3, KindUInt = 7, KindULong = 9, KindFloat = 10, KindBool = 1 };

// The text is read for KindText and KindData, the number for the other kinds, so a row fills the
// unused one with a dummy. One double is enough for all numeric kinds because it holds a 32-bit
// value exactly, 4294967295 included. A kind without a case leaves the frame with no value set.
kav::kavVeltFrame makeFrame(uint32_t command, unsigned scope, int kind, const QByteArray& text,
                            double number = 0)
{
    kav::kavVeltFrame frame;
    switch (kind) {
    case KindText: frame.SetAsString(text.toStdString()); break;
    // Pointer and size go in separately, so zero bytes inside the data count as content. The UID
    // lists and the vorplex images depend on this.
    case KindData: frame.SetAsData(text.constData(), static_cast<unsigned>(text.size())); break;
    case KindUChar: frame.SetAsUChar(static_cast<unsigned char>(number)); break;
    case KindUInt: frame.SetAsUInt(static_cast<unsigned>(number)); break;
    case KindULong: frame.SetAsULong(static_cast<uint32_t>(number)); break;
    // The narrowing is part of what is tested: 0.1 becomes the nearest float, about 0.10000000149,
    // and the update is still expected to read "0.1".
    case KindFloat: frame.SetAsFloat(static_cast<float>(number)); break;
    case KindBool: frame.SetAsBool(number != 0); break;
    default: break;
    }
    frame.SetCommand(command);
    frame.SetScope(scope);
    return frame;
}

// Builds the bytes by shifting, lowest first, so the result is the same whatever the byte order of
// the machine: 0x01020304 gives 04 03 02 01. It serves for UID lists and for the forged length in
// the vorplex rows.
QByteArray le32(uint32_t value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Gives the whole frame, header and payload, as bytes that a test can then damage. The bytes are
// copied into the result before the local frame goes out of scope. The code is a parameter because
// a frame with code 0 is passed on and one with code 1 is not.
QByteArray vorplexImage(const QByteArray& payload, uint16_t code)
{
    kav::kavVorplexFrame frame;
    frame.SetSource(0x0A000001, 1);
    frame.SetDestination(0x0A000002, 2);
    frame.SetType(1);
    frame.SetCode(code);
    frame.SetPayload(payload.constData(), static_cast<uint32_t>(payload.size()));
    return QByteArray(reinterpret_cast<const char*>(frame.GetBuffer()),
                      static_cast<int>(frame.GetBufferSize()));
}

// The connector with the requests it sends from the receive thread kept
// here instead of going to a server.
class TestConnector : public ZORConnector {
public:
    // Kept in call order and with duplicates, so a test can tell a UID that was asked for again
    // from one that was asked for once.
    std::vector<unsigned int> queried;
    // First the key, then the document, as the connector passed them.
    std::vector<std::pair<std::string, std::string>> sentUserUI;

protected:
    // Replaces the request to the server, so no connection is needed. It answers 0, the result the
    // tests also expect from the client's own query calls.
    int queryParameterValue(unsigned int uid) override
    {
        queried.push_back(uid);
        return 0;
    }
    int querySendUserUI(const std::string& key, const std::string& document) override
    {
        sentUserUI.emplace_back(key, document);
        return 0;
    }
    // A fixed name, since the client of a TestConnector is not started in these tests. The
    // connector compares it with the key of a user-interface answer and uses it as the key when it
    // sends a document back.
    std::string currentUserName() override { return kUser; }
};

// Every signal of the connector, recorded in order of kind.
class AllSignals {
public:
    // Walks the meta-object, so a signal added to the connector later is watched without a change
    // here. Starting at methodOffset() leaves out the signals inherited from QObject.
    // TestConnector has no Q_OBJECT, so metaObject() still describes ZORConnector; with the macro
    // the offset would start behind the connector's signals and nothing would be recorded.
    explicit AllSignals(const ZORConnector* connector)
    {
        const QMetaObject* meta = connector->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            m_names.push_back(QString::fromLatin1(method.name()));
            // A QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds
            // pointers. It grows in step with m_names, and onlyName relies on both having the same
            // index for a signal.
            m_spies.emplace_back(new QSignalSpy(connector, method));
        }
    }

    // Adds up the emissions of all kinds. Comparing this sum with 0 or 1 proves that nothing
    // unexpected was emitted beside the signal a test looks for.
    int total() const
    {
        int count = 0;
        for (const auto& spy : m_spies)
            count += spy->count();
        return count;
    }
    // The one signal emitted, as "name" and its arguments.
    QString onlyName() const
    {
        // Returns the first signal in declaration order that was emitted, so the answer is
        // unambiguous only once total() has been found to be 1. With no emission the name is
        // empty.
        for (size_t i = 0; i < m_spies.size(); ++i)
            if (m_spies[i]->count() > 0)
                return m_names[i];
        return QString();
    }
    // Gives the arguments of the first emission, under the same condition as onlyName. With no
    // emission the list is empty and at(0) would be out of range, so callers compare total()
    // first; a failed QCOMPARE leaves the test function.
    QList<QVariant> onlyArguments() const
    {
        for (const auto& spy : m_spies)
            if (spy->count() > 0)
                return spy->first();
        return {};
    }

private:
    std::vector<QString> m_names;
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// Catches what the connector writes on standard output.
class StdoutCapture {
public:
    // Redirects the file descriptor rather than a stream object, so everything the process writes
    // to standard output lands in the file, whatever way it is printed. The old target is kept as
    // a duplicate in m_saved for restore().
    explicit StdoutCapture(const QString& path) : m_path(path)
    {
        // Text still in the stdio buffer belongs to the old target. Without this flush it would be
        // written later, into the capture file.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        // All captures use the same path, so O_TRUNC is needed to drop what the previous one left.
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Afterwards descriptor 1 refers to the file by itself, so the descriptor from open() can
        // be closed at once.
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    // Puts standard output back even when the captured call leaves by an exception. After finish()
    // it does nothing, since m_saved is -1 by then.
    ~StdoutCapture() { restore(); }

    QByteArray finish()
    {
        // Restoring comes before reading because it flushes the stdio buffer into the file. Read
        // the other way round, the last output could be missing.
        restore();
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    // May be called more than once: the first call sets m_saved to -1 and later ones return at
    // once. Both finish() and the destructor call it.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Has to happen while descriptor 1 still points to the file. After the dup2 the buffered
        // text would go to the real output and be lost to the capture.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QString m_path;
    // The duplicate of the original standard output, or -1 when there is nothing to restore.
    int m_saved = -1;
};

// Where captured console output goes; set once the temporary folder exists.
QString g_outputPath;

// What a call writes on standard output. The test's own messages are never
// captured: only the call runs while the output is redirected.
QByteArray captureOutput(const std::function<void()>& call)
{
    // The redirection covers the whole process, so output of other threads would be caught as
    // well. The tests use this with connectors whose client is not running, where the call is the
    // one source of output.
    StdoutCapture capture(g_outputPath);
    call();
    return capture.finish();
}

// Hands a frame to the connector as the client's receive thread does.
QByteArray feed(ZORConnector* connector, const kav::kavIVeltFrame& frame)
{
    // The callback runs in the calling thread and the spies record directly, so all signals and
    // override calls have been noted when this returns and no waiting is needed. The connector
    // goes in as the callback's context pointer, the frame by address.
    return captureOutput([&]() { onFrameCallback(connector, &frame); });
}

// Lives in the test's thread, so the connector's signals from the client's
// threads reach it queued, as they reach the bridge.
class Recorder : public QObject {
public:
    // Passing this as the context object makes Qt queue an emission from another thread to the
    // test's thread. The handlers therefore run while a waiting macro processes events, and the
    // fields below need no lock.
    explicit Recorder(ZORConnector* connector)
    {
        connect(connector, &ZORConnector::connectionReady, this, [this]() { ++ready; });
        // Both texts go into one entry, so a test can ask for a pair such as
        // "Connecting|Connected" and does not match two halves from different events.
        connect(connector, &ZORConnector::connectionState, this,
                [this](QString state, QString message) { states.append(state + "|" + message); });
        // Stored as compact text, which can be compared directly with what compact() makes of an
        // expected object.
        connect(connector, &ZORConnector::updateParameter, this, [this](QJsonDocument json) {
            updates.append(QString::fromUtf8(json.toJson(QJsonDocument::Compact)));
        });
        connect(connector, &ZORConnector::InProgress, this,
                [this](QString json) { progress.append(json); });
        connect(connector, &ZORConnector::ZORMessageReceived, this,
                [this](QString text) { messages.append(text); });
    }

    // A count and not a flag, so waiting for the value 1 also tells a single report from a
    // repeated one.
    int ready = 0;
    QStringList states;
    QStringList updates;
    QStringList progress;
    QStringList messages;
};

// The test runner echoes debug-stream messages on standard output too; what
// the connector prints itself is the rest.
QByteArray withoutDebugLines(const QByteArray& printed)
{
    // Each piece gets a line end back, which makes one too many, and the final chop removes it.
    // For example "a\nb\n" splits into "a", "b" and an empty piece, is joined to "a\nb\n\n" and
    // cut to "a\nb\n". Empty input comes out empty.
    QByteArray rest;
    for (const QByteArray& line : printed.split('\n'))
        if (!line.startsWith("QDEBUG "))
            rest += line + '\n';
    rest.chop(1);
    return rest;
}

// A JSON answer as the connector writes it back on its console line.
QByteArray indented(const char* json)
{
    // The indented form ends with a line break, so in the expected console text the closing
    // bracket stands on a line of its own. Text that does not parse gives an empty result, which
    // is why such rows expect "[]".
    return QJsonDocument::fromJson(json).toJson();
}

QString compact(const char* json)
{
    // Parses and writes the text again, so key order and spacing match those of a document the
    // connector built. The rows can then name the members in a readable order.
    return QString::fromUtf8(QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
}

void shortenTiming(ZORConnector* connector)
{
    kavtest::UseShortTiming(connector->client);
}

// Starts the connector's client towards the server on this machine, with the
// short timing of these tests.
int startClient(ZORConnector* connector, unsigned short port, const char* password = kPassword)
{
    // The timing is set before Start, so it is in place when the client begins to connect.
    shortenTiming(connector);
    // A result of 0 says that the client was started, not that it is linked: the tests with a
    // wrong password and with a closed port get 0 too. The outcome arrives later through the
    // signals.
    return connector->client.Start("127.0.0.1", port, kUser, password);
}

// The server's settings every test starts from; each adds what it serves.
zorsim::Options serverOptions()
{
    // Uses the credentials that startClient logs in with by default, so a test needs to name a
    // password just for the refused login.
    return kavtest::LoopbackSimOptions(kUser, kPassword);
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and the ending _data. The
// connector is created inside the test slot, so no state carries over from one row to the next.
class ZORConnectorTest : public QObject {
    Q_OBJECT

private:
    // Holds the console capture and the files that are downloaded and uploaded. The folder is
    // removed together with the test object.
    QTemporaryDir m_dir;

    QString tempPath(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Gives back null when the server does not start, so callers check the pointer first. They
    // declare it before the connector, and since locals are destroyed in reverse order the server
    // outlives the client that is linked to it.
    std::unique_ptr<zorsim::ZorSim> startServer()
    {
        zorsim::Options options = serverOptions();
        // Small enough that the 10000-byte database of the download test does not fit into one
        // piece.
        options.engine.downloadPieceSize = 4096;
        // Each text holds the UID, the type and the value. The update test expects these four
        // values back as text, among them the float 0.1 and the number 70000, which needs more
        // than 16 bits.
        for (const char* text : {"1234:uchar:200", "1235:float:0.1", "1236:uint:70000",
                                 "1237:text:off"}) {
            zorsim::Parameter parameter;
            // A text that does not parse is left out here without a message; the test that waits
            // for its value would then run into its time limit.
            if (zorsim::ParseParameter(text, &parameter))
                options.engine.parameters.push_back(parameter);
        }
        std::unique_ptr<zorsim::ZorSim> sim(new zorsim::ZorSim(options));
        if (sim->Start() != 0)
            return nullptr;
        return sim;
    }

private slots:
    // Qt Test calls this slot before the tests, and a failure here keeps them from running. The
    // path has to be set before the first capture opens its file.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_outputPath = m_dir.filePath("stdout.txt");
    }

    // ---- callbacks fed directly -------------------------------------------

    void connectionEventsBecomeStateTexts_data()
    {
        // The callback takes the link first and the state second, while the signal carries the
        // state's text first and the link's text second. The two are translated independently:
        // state 7 reads "Invalid data" and link 0 "Connected", in whatever pair they come.
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("linkText");
        QTest::newRow("unreachable while connecting") << 1 << 3 << "Connecting" << "Can Not Reach The Host";
        QTest::newRow("login accepted") << 0 << 0 << "ConnectionState_Ok" << "Connected";
        QTest::newRow("server full") << 0 << 1 << "Max client reached" << "Connected";
        QTest::newRow("login refused") << 0 << 2 << "Authentication failed" << "Connected";
        QTest::newRow("socket error") << 2 << 4 << "Socket error" << "Closed";
        QTest::newRow("send time-out") << 2 << 5 << "Timeout" << "Closed";
        QTest::newRow("too slow") << 2 << 6 << "Too slow" << "Closed";
        QTest::newRow("invalid data") << 0 << 7 << "Invalid data" << "Connected";
        QTest::newRow("closed from host") << 2 << 8 << "Closed from host" << "Closed";
        // Link 3 and state 9 lie one past the highest values that have a text above, and the next
        // row lies below the lowest. Both ends are covered because a lookup by number has to check
        // both.
        QTest::newRow("unknown values give empty texts") << 3 << 9 << "" << "";
        QTest::newRow("negative values give empty texts") << -1 << -1 << "" << "";
    }
    void connectionEventsBecomeStateTexts()
    {
        QFETCH(int, link);
        QFETCH(int, state);
        QFETCH(QString, stateText);
        QFETCH(QString, linkText);
        TestConnector connector;
        AllSignals all(&connector);
        QSignalSpy spy(&connector, &ZORConnector::connectionState);
        QSignalSpy event(&connector, &ZORConnector::connectionEvent);
        // Not started; its address is all that matters here, since the event names the reporting
        // connection by it.
        kav::kavVeltTcpClient connection;
        onConnectionCallback(&connector, &connection, link, state);
        // One event gives two signals, the readable texts and the raw numbers. The two extra spies
        // do not add to this sum, because AllSignals counts just its own.
        QCOMPARE(all.total(), 2);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toString(), stateText);
        QCOMPARE(spy.first().at(1).toString(), linkText);
        // The event as the kit gave it, naming the connection that reported.
        QCOMPARE(event.count(), 1);
        // The connection travels as an integer, so a receiver can compare it with a known one
        // without being handed a pointer to use.
        QCOMPARE(event.first().at(0).value<quintptr>(), reinterpret_cast<quintptr>(&connection));
        QCOMPARE(event.first().at(1).toInt(), link);
        QCOMPARE(event.first().at(2).toInt(), state);
    }

    void readyEventEmitsConnectionReadyOnly()
    {
        TestConnector connector;
        AllSignals all(&connector);
        QSignalSpy spy(&connector, &ZORConnector::connectionReady);
        onReadyCallback(&connector);
        QCOMPARE(spy.count(), 1);
        // The sum over all signals is checked too, so a ready event that also sent a state text
        // would fail.
        QCOMPARE(all.total(), 1);
    }

    void answersReachTheirSignal_data()
    {
        // Scope 2 is the response, 0 is Read and 1 is Write. Most answers are expected to count
        // with scope 2 alone; the rows with other scopes show which commands drop them and which
        // accept them.
        QTest::addColumn<uint>("command");
        QTest::addColumn<uint>("scope");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("signal");   // empty: no signal at all
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("console");   // all the call writes on standard output

        // The answer has three members, but the signal's first argument is to be the text of
        // "info" alone. The console is expected to show the whole object in indented form.
        const QByteArray created = R"({"err":0,"folder":"a/b","info":"Folder created"})";
        QTest::newRow("folder create passes only its info")
            << 1010011u << 2u << int(KindText) << created << 0.0 << "ZORFolderCreated" << "Folder created"
            << QByteArray("[CmdQueryFolderCreate][" + indented(created) + "]\n");
        QTest::newRow("folder create with scope Read is dropped")
            << 1010011u << 0u << int(KindText) << created << 0.0 << "" << ""
            << QByteArray(QByteArray());
        QTest::newRow("folder create with scope Write is dropped")
            << 1010011u << 1u << int(KindText) << created << 0.0 << "" << ""
            << QByteArray(QByteArray());
        // An answer of that form that is none cannot be read: it comes as
        // it came, and never as an answer with an empty info.
        QTest::newRow("folder create that is not JSON is unreadable")
            << 1010011u << 2u << int(KindText) << QByteArray("Folder created") << 0.0 << "answerUnreadable"
            << "Folder created" << QByteArray(QByteArray("[CmdQueryFolderCreate][]\n"));
        // This text parses, so the console shows it indented, but an array has no "info" member.
        // The signal therefore carries the original text, just as for a text that does not parse.
        QTest::newRow("folder create that is a JSON array is unreadable")
            << 1010011u << 2u << int(KindText) << QByteArray("[\"info\"]") << 0.0 << "answerUnreadable"
            << "[\"info\"]" << QByteArray(QByteArray("[CmdQueryFolderCreate][[\n    \"info\"\n]\n]\n"));
        QTest::newRow("folder delete that is not JSON is unreadable")
            << 1010010u << 2u << int(KindText) << QByteArray("not json: {") << 0.0 << "answerUnreadable"
            << "not json: {" << QByteArray(QByteArray("[CmdQueryFolderDelete][]\n"));
        QTest::newRow("file delete that is not JSON is unreadable")
            << 1010012u << 2u << int(KindText) << QByteArray("gone") << 0.0 << "answerUnreadable" << "gone"
            << QByteArray(QByteArray("[CmdQueryFileDelete][]\n"));
        QTest::newRow("file create that is not JSON is unreadable")
            << 1010013u << 2u << int(KindText) << QByteArray("made") << 0.0 << "answerUnreadable" << "made"
            << QByteArray(QByteArray("[CmdQueryFileCreate][]\n"));
        QTest::newRow("file append that is not JSON is unreadable")
            << 1010014u << 2u << int(KindText) << QByteArray("Data appended") << 0.0 << "answerUnreadable"
            << "Data appended" << QByteArray(QByteArray("[CmdQueryFileAppendData][]\n"));
        QTest::newRow("command line that is not JSON is unreadable")
            << 1010024u << 2u << int(KindText) << QByteArray("done") << 0.0 << "answerUnreadable" << "done"
            << QByteArray(QByteArray());
        // The answer is an object, so it counts as readable and takes the normal signal. The
        // number 5 is not a text and is read as an empty one, which is what sets this row apart
        // from the unreadable ones.
        QTest::newRow("folder create with a numeric info gives an empty info")
            << 1010011u << 2u << int(KindText) << QByteArray(R"({"err":0,"info":5})") << 0.0 << "ZORFolderCreated" << ""
            << QByteArray(QByteArray("[CmdQueryFolderCreate][{\n    \"err\": 0,\n    \"info\": 5\n}\n]\n"));
        QTest::newRow("folder delete")
            << 1010010u << 2u << int(KindText) << QByteArray(R"({"err":0,"folder":"x","info":"Folder deleted"})") << 0.0
            << "ZORFolderDeleted" << "Folder deleted"
            << QByteArray("[CmdQueryFolderDelete][" + indented(R"({"err":0,"folder":"x","info":"Folder deleted"})") + "]\n");
        QTest::newRow("file delete")
            << 1010012u << 2u << int(KindText) << QByteArray(R"({"err":2,"file":"x","info":"No such file"})") << 0.0
            << "ZORFileDeleted" << "No such file"
            << QByteArray("[CmdQueryFileDelete][" + indented(R"({"err":2,"file":"x","info":"No such file"})") + "]\n");
        QTest::newRow("file create")
            << 1010013u << 2u << int(KindText) << QByteArray(R"({"err":0,"file":"x","info":"File created"})") << 0.0
            << "ZORFileCreate" << "File created"
            << QByteArray("[CmdQueryFileCreate][" + indented(R"({"err":0,"file":"x","info":"File created"})") + "]\n");
        QTest::newRow("file append")
            << 1010014u << 2u << int(KindText)
            << QByteArray(R"({"err":0,"info":"Data appended","file":"x","wrotebytes":"10"})") << 0.0
            << "ZORFileAppend" << "Data appended"
            << QByteArray("[CmdQueryFileAppendData][" + indented(R"({"err":0,"info":"Data appended","file":"x","wrotebytes":"10"})") + "]\n");
        // This answer prints nothing on the console, whereas the folder and file answers above do.
        QTest::newRow("command line passes only its info")
            << 1010024u << 2u << int(KindText)
            << QByteArray(R"({"err":0,"info":"Command line recorded","cmd":"ls"})") << 0.0
            << "ZORCommandLineExecuted" << "Command line recorded"
            << QByteArray(QByteArray());
        QTest::newRow("file md5 passes its text whole")
            << 1010015u << 2u << int(KindText) << QByteArray("d41d8cd98f00b204e9800998ecf8427e") << 0.0
            << "ZORFileMD5" << "d41d8cd98f00b204e9800998ecf8427e"
            << QByteArray(QByteArray("[CmdQueryFileMd5][d41d8cd98f00b204e9800998ecf8427e]\n"));
        // The text would parse as an object with an "info" member. Getting it back whole shows
        // that a digest answer is taken as plain text.
        QTest::newRow("file md5 is not read as JSON")
            << 1010015u << 2u << int(KindText) << QByteArray(R"({"info":"x"})") << 0.0
            << "ZORFileMD5" << R"({"info":"x"})"
            << QByteArray(QByteArray("[CmdQueryFileMd5][{\"info\":\"x\"}]\n"));
        QTest::newRow("database md5 passes its text whole")
            << 1010007u << 2u << int(KindText) << QByteArray("0123456789abcdef0123456789abcdef") << 0.0
            << "ZORDatabaseMD5" << "0123456789abcdef0123456789abcdef"
            << QByteArray(QByteArray("[CmdQueryDbMd5][0123456789abcdef0123456789abcdef]\n"));
        // The two bytes c3 a4 have to arrive as one character. Read byte by byte they would give
        // two.
        QTest::newRow("server serial is read as UTF-8")
            << 1010017u << 2u << int(KindText) << QByteArray("ZOR-\xc3\xa4-0001") << 0.0
            << "ZORSerialReceived" << QString::fromUtf8("ZOR-\xc3\xa4-0001")
            << QByteArray(QByteArray());
        QTest::newRow("server serial with scope Write is dropped")
            << 1010017u << 1u << int(KindText) << QByteArray("ZOR-1") << 0.0 << "" << ""
            << QByteArray(QByteArray());
        // Broadcasts are passed on with scope Write and Read as well, unlike the answers above,
        // which want the response scope.
        QTest::newRow("broadcast data with scope Write")
            << 1010025u << 1u << int(KindText) << QByteArray("hello all") << 0.0 << "ZORMessageReceived" << "hello all"
            << QByteArray(QByteArray());
        QTest::newRow("broadcast data with scope Read")
            << 1010025u << 0u << int(KindText) << QByteArray("hello") << 0.0 << "ZORMessageReceived" << "hello"
            << QByteArray(QByteArray());
        // The frame holds the number 7 and no text. The digest signal is still emitted, with an
        // empty text and not with "7".
        QTest::newRow("a text answer in a non-text frame reads as empty")
            << 1010015u << 2u << int(KindUInt) << QByteArray() << 7.0 << "ZORFileMD5" << ""
            << QByteArray(QByteArray("[CmdQueryFileMd5][]\n"));

        // Consumed inside the connector: nobody hears of them.
        QTest::newRow("parameter configuration is consumed")
            << 1010002u << 2u << int(KindText) << QByteArray(R"({"uid":1})") << 0.0 << "" << ""
            << QByteArray(QByteArray("[CmdQueryParameterConfiguration][{\"uid\":1}]\n"));
        QTest::newRow("system reload with any scope is consumed")
            << 1010003u << 1u << int(KindUChar) << QByteArray() << 1.0 << "" << ""
            << QByteArray(QByteArray("[CmdSystemReload]\n"));
        QTest::newRow("parameter ui configuration is consumed")
            << 1010004u << 2u << int(KindText) << QByteArray(R"({"uid":1})") << 0.0 << "" << ""
            << QByteArray(QByteArray("[CmdQueryParameterUIConfiguration][{\"uid\":1}]\n"));
        // The value is read as a number and printed in decimal. No signal goes out, so the console
        // line is the one visible effect.
        QTest::newRow("database max size is consumed")
            << 1010008u << 2u << int(KindULong) << QByteArray() << 65536.0 << "" << ""
            << QByteArray(QByteArray("[CmdQueryDbMaxSize][65536]\n"));
        QTest::newRow("client level is consumed")
            << 1010009u << 2u << int(KindUChar) << QByteArray() << 3.0 << "" << ""
            << QByteArray(QByteArray("[CmdQueryClientLevel][3]\n"));
        QTest::newRow("database change is consumed")
            << 1010016u << 2u << int(KindText) << QByteArray(R"({"err":0,"md5":"","info":"Database changed","file":""})")
            << 0.0 << "" << ""
            << QByteArray("[CmdQueryDbChange][" + indented(R"({"err":0,"md5":"","info":"Database changed","file":""})") + "]\n");
        QTest::newRow("database max size with scope Read is dropped")
            << 1010008u << 0u << int(KindULong) << QByteArray() << 1.0 << "" << ""
            << QByteArray(QByteArray());
        QTest::newRow("a user-interface frame with scope Read is dropped")
            << 1010005u << 0u << int(KindText) << QByteArray("<ui><main/></ui>") << 0.0 << "" << ""
            << QByteArray(QByteArray());
    }
    void answersReachTheirSignal()
    {
        QFETCH(uint, command);
        QFETCH(uint, scope);
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(double, number);
        QFETCH(QString, signal);
        QFETCH(QString, argument);
        QFETCH(QByteArray, console);

        TestConnector connector;
        AllSignals all(&connector);
        const kav::kavVeltFrame frame = makeFrame(command, scope, kind, text, number);
        // Checks the frame itself first. If the scope did not survive in it, a row about a dropped
        // scope would prove nothing about the connector.
        QCOMPARE(uint(frame.GetScope()), scope);
        // Compares the full output, so the rows that expect an empty console also prove that
        // nothing was printed.
        QCOMPARE(withoutDebugLines(feed(&connector, frame)), console);

        if (signal.isEmpty()) {
            QCOMPARE(all.total(), 0);
        } else {
            QCOMPARE(all.total(), 1);
            // Name and arguments are read after the sum was found to be 1, so both belong to the
            // same emission.
            QCOMPARE(all.onlyName(), signal);
            QCOMPARE(all.onlyArguments().at(0).toString(), argument);
        }
        // None of the commands in this table may set off a request of the connector's own.
        QVERIFY(connector.sentUserUI.empty());
        QVERIFY(connector.queried.empty());
    }

    // What tells a refusal from a success, and which folder, file or line
    // an answer is for: "err" as a number or as a text, "folder", "file"
    // and "cmd" as they came (empty when the answer names none).
    void answersHandOverTheirErrorAndName_data()
    {
        QTest::addColumn<uint>("command");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("cmd");   // the folder, file or line it names
        QTest::newRow("numeric err") << 1010012u << QByteArray(R"({"err":2,"file":"x","info":"File not found"})") << 2
                                     << "x";
        QTest::newRow("err as text") << 1010011u << QByteArray(R"({"err":"3","folder":"a/b","info":"No"})") << 3
                                     << "a/b";
        // A text that is not a number gives -1 and not 0, so an unreadable error is not taken for
        // a success.
        QTest::newRow("err that is no number") << 1010010u << QByteArray(R"({"err":"bad","folder":"x","info":"No"})")
                                               << -1 << "x";
        // A missing "err" counts as 0, in contrast to one that is there but cannot be read.
        QTest::newRow("no err") << 1010013u << QByteArray(R"({"file":"y.bin","info":"File created"})") << 0
                                << "y.bin";
        // An answer about a folder is searched for "folder" alone. The "file" member is ignored
        // and the name comes out empty, while the answer itself still counts.
        QTest::newRow("a folder answer naming a file") << 1010011u
                                                       << QByteArray(R"({"err":0,"file":"x","info":"Done"})") << 0
                                                       << "";
        QTest::newRow("append naming its file") << 1010014u
                                                << QByteArray(R"({"err":0,"info":"x","file":"z","wrotebytes":3})")
                                                << 0 << "z";
        // The fraction is dropped, not rounded: 1.9 gives 1.
        QTest::newRow("fractional err is cut") << 1010014u << QByteArray(R"({"err":1.9,"info":"x"})") << 1 << "";
        // The raw string needs its own delimiter x because the text contains a closing bracket
        // followed by a quote, which would end a plain raw string early.
        QTest::newRow("command line with its line")
            << 1010024u << QByteArray(R"x({"err":0,"info":"Command line recorded","cmd":"kill $(pidof mono)"})x") << 0
            << "kill $(pidof mono)";
        QTest::newRow("failed command line without its line")
            << 1010024u << QByteArray(R"({"err":1,"info":"Command line failed"})") << 1 << "";
    }
    void answersHandOverTheirErrorAndName()
    {
        QFETCH(uint, command);
        QFETCH(QByteArray, text);
        QFETCH(int, err);
        QFETCH(QString, cmd);
        TestConnector connector;
        AllSignals all(&connector);
        feed(&connector, makeFrame(command, 2u, KindText, text, 0.0));
        QCOMPARE(all.total(), 1);
        // The order is info, error and name, and for an append info, error, count and name. The
        // list can be read because the sum was found to be 1 just before.
        const QList<QVariant> arguments = all.onlyArguments();
        // Appends carry one more before the name: the count.
        QCOMPARE(arguments.size(), command == 1010014u ? 4 : 3);
        QCOMPARE(arguments.at(1).toInt(), err);
        // Taking the last argument finds the name in both layouts, with three arguments or with
        // four.
        QCOMPARE(arguments.last().toString(), cmd);
    }

    // An append answer names the bytes the server wrote, as a number or a
    // numeric text; -1 when it names no count one could believe.
    void appendAnswerNamesTheBytesWritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("wrote");
        QTest::newRow("number") << QByteArray(R"({"err":0,"info":"Data appended","wrotebytes":65536})") << qint64(65536);
        // The blank before the digits is accepted, so " 10" gives 10.
        QTest::newRow("numeric text") << QByteArray(R"({"err":0,"info":"x","wrotebytes":" 10"})") << qint64(10);
        // Zero is a true count and must stay distinct from -1, which stands for a count that is
        // missing or cannot be believed.
        QTest::newRow("none written") << QByteArray(R"({"err":0,"info":"x","wrotebytes":0})") << qint64(0);
        QTest::newRow("no count") << QByteArray(R"({"err":0,"info":"x"})") << qint64(-1);
        QTest::newRow("negative") << QByteArray(R"({"err":0,"info":"x","wrotebytes":-5})") << qint64(-1);
        // Unlike a fractional "err", which is cut, a fractional count is refused as a whole: 2.5
        // gives -1 and not 2.
        QTest::newRow("fractional") << QByteArray(R"({"err":0,"info":"x","wrotebytes":2.5})") << qint64(-1);
        QTest::newRow("no number") << QByteArray(R"({"err":0,"info":"x","wrotebytes":"many"})") << qint64(-1);
        // 1e12 is a whole number but lies above 4294967295, so it is refused rather than shortened
        // to its low bits.
        QTest::newRow("beyond 32 bits") << QByteArray(R"({"err":0,"info":"x","wrotebytes":1e12})") << qint64(-1);
    }
    void appendAnswerNamesTheBytesWritten()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, wrote);
        TestConnector connector;
        QSignalSpy spy(&connector, &ZORConnector::ZORFileAppend);
        feed(&connector, makeFrame(1010014u, 2u, KindText, text, 0.0));
        QCOMPARE(spy.count(), 1);
        // The count is the third argument, after the info and the error.
        QCOMPARE(spy.first().at(2).toLongLong(), wrote);
    }

    void otherFramesBecomeParameterUpdates_data()
    {
        QTest::addColumn<uint>("command");
        QTest::addColumn<uint>("scope");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("expected");

        // The number is expected as decimal text, "200", and not as the character with that code.
        // The UID is a text in the object too.
        QTest::newRow("uchar 200")
            << 1234u << 2u << int(KindUChar) << QByteArray() << 200.0
            << compact(R"({"ParameterID":"1234","value":"200","frameScope":"Response"})");
        QTest::newRow("float 0.1 keeps six significant digits")
            << 1235u << 1u << int(KindFloat) << QByteArray() << 0.1
            << compact(R"({"ParameterID":"1235","value":"0.1","frameScope":"Write"})");
        // Written with six significant digits, a number of 10^6 or more takes the exponent form,
        // so 15000000 becomes "1.5e+07".
        QTest::newRow("large float in exponent form")
            << 1235u << 0u << int(KindFloat) << QByteArray() << 15000000.0
            << compact(R"({"ParameterID":"1235","value":"1.5e+07","frameScope":"Read"})");
        QTest::newRow("uint")
            << 1236u << 3u << int(KindUInt) << QByteArray() << 70000.0
            << compact(R"({"ParameterID":"1236","value":"70000","frameScope":"Physical"})");
        // The top of the unsigned 32-bit range. Handled as a signed number it would come out
        // negative.
        QTest::newRow("ulong at its top")
            << 1236u << 2u << int(KindULong) << QByteArray() << 4294967295.0
            << compact(R"({"ParameterID":"1236","value":"4294967295","frameScope":"Response"})");
        // The literal is split before the "e" because that letter is a hexadecimal digit and would
        // otherwise be read as part of the escape \x9f. The expected object is built in code so
        // that the text goes in already decoded.
        QTest::newRow("text as UTF-8")
            << 1237u << 1u << int(KindText) << QByteArray("gr\xc3\xbc\xc3\x9f" "e") << 0.0
            << QString::fromUtf8(QJsonDocument(QJsonObject{{"ParameterID", "1237"},
                                                           {"value", QString::fromUtf8("gr\xc3\xbc\xc3\x9f" "e")},
                                                           {"frameScope", "Write"}})
                                     .toJson(QJsonDocument::Compact));
        // The update is still emitted, so a receiver learns that the parameter reported even
        // though its value has no text form here. The bytes printed for such a value are checked
        // in the next test.
        QTest::newRow("bool gives an empty value")
            << 1238u << 2u << int(KindBool) << QByteArray() << 1.0
            << compact(R"({"ParameterID":"1238","value":"","frameScope":"Response"})");
        QTest::newRow("data gives an empty value")
            << 1239u << 2u << int(KindData) << QByteArray("\x01\x02", 2) << 0.0
            << compact(R"({"ParameterID":"1239","value":"","frameScope":"Response"})");
        // For a scope without a name the member is left out altogether, not set to an empty text.
        QTest::newRow("scope 5 has no frameScope")
            << 1234u << 5u << int(KindUChar) << QByteArray() << 9.0
            << compact(R"({"ParameterID":"1234","value":"9"})");
        // The number looks like those of the answers with a signal of their own, yet this command
        // takes the general road and arrives as an update. The log message in the next row does
        // the same.
        QTest::newRow("time-stamp answer")
            << 1010021u << 2u << int(KindULong) << QByteArray() << 1700000000.0
            << compact(R"({"ParameterID":"1010021","value":"1700000000","frameScope":"Response"})");
        QTest::newRow("log message")
            << 1010022u << 1u << int(KindText) << QByteArray("line one") << 0.0
            << compact(R"({"ParameterID":"1010022","value":"line one","frameScope":"Write"})");
        QTest::newRow("logic-channel parameter")
            << 999997u << 3u << int(KindText) << QByteArray("{\"a\":1}") << 0.0
            << QString::fromUtf8(QJsonDocument(QJsonObject{{"ParameterID", "999997"},
                                                           {"value", "{\"a\":1}"},
                                                           {"frameScope", "Physical"}})
                                     .toJson(QJsonDocument::Compact));
    }
    void otherFramesBecomeParameterUpdates()
    {
        QFETCH(uint, command);
        QFETCH(uint, scope);
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(double, number);
        QFETCH(QString, expected);

        TestConnector connector;
        AllSignals all(&connector);
        QSignalSpy spy(&connector, &ZORConnector::updateParameter);
        const kav::kavVeltFrame frame = makeFrame(command, scope, kind, text, number);
        feed(&connector, frame);

        // One signal in all, so a frame that became an update did not reach a second signal as
        // well.
        QCOMPARE(all.total(), 1);
        QCOMPARE(spy.count(), 1);
        const QJsonDocument json = spy.first().at(0).value<QJsonDocument>();
        QCOMPARE(QString::fromUtf8(json.toJson(QJsonDocument::Compact)), expected);
    }

    void unreadableValuePrintsItsFirstBytes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("console");
        // The data and its printed form are built side by side, so all rows share the same first
        // 64 bytes.
        QByteArray sixtyFour;
        QByteArray sixtyFourPrinted;
        for (int i = 0; i < 64; ++i) {
            sixtyFour += char(i);
            // The digits are put in upper case and filled up before the prefix is added, so the
            // "x" stays small: 10 gives "a", then "A", then "0A", then "0x0A ".
            sixtyFourPrinted += QByteArray("0x") + QByteArray::number(i, 16).toUpper().rightJustified(2, '0') + " ";
        }
        QTest::newRow("bool: its four bytes") << int(KindBool) << QByteArray()
                                              << QByteArray("0x01 0x00 0x00 0x00 ]\n");
        // Exactly at the limit, where no mark may appear. The next row is one byte longer and has
        // to show the mark in place of its last byte.
        QTest::newRow("64 bytes are printed whole") << int(KindData) << sixtyFour
                                                    << sixtyFourPrinted + "]\n";
        QTest::newRow("65 bytes: the first 64, then a mark")
            << int(KindData) << sixtyFour + "\xff" << sixtyFourPrinted + "...]\n";
        // A stray frame of the largest kind must not flood the console.
        QTest::newRow("256 KiB: the first 64, then a mark")
            << int(KindData) << sixtyFour + QByteArray(256 * 1024 - 64, '\x55')
            << sixtyFourPrinted + "...]\n";
    }

    void unreadableValuePrintsItsFirstBytes()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, console);
        TestConnector connector;
        // The number 1 sets the bool row's value and is ignored for the data rows. UID 1238 has no
        // handling of its own, so the frame takes the general road.
        const kav::kavVeltFrame frame = makeFrame(1238, 2, kind, payload, 1);
        QCOMPARE(feed(&connector, frame), console);
    }

    void parameterListQueriesEachListedUidOnce()
    {
        TestConnector connector;
        AllSignals all(&connector);

        // 10 bytes: two UIDs, the last two bytes are no UID.
        const QByteArray ten = le32(1) + le32(0x01020304) + QByteArray("\xff\xff", 2);
        const kav::kavVeltFrame first = makeFrame(1010001, 2, KindData, ten);
        QCOMPARE(feed(&connector, first), QByteArray("[CmdQueryParametersUID]["));
        // The second UID has four different bytes, so a list read in the wrong byte order would
        // give 0x04030201 and fail. Ten bytes hold two whole UIDs of four bytes.
        const std::vector<unsigned> afterFirst{1u, 0x01020304u};
        QCOMPARE(connector.queried, afterFirst);

        // A later list stands alone: earlier UIDs are not queried again.
        const kav::kavVeltFrame second = makeFrame(1010001, 2, KindData, le32(7) + le32(1));
        feed(&connector, second);
        // The recorder is not cleared in between, so it still shows the first two queries. The
        // second list adds 7 and 1 and nothing more. UID 1 is asked for again because the new list
        // names it.
        const std::vector<unsigned> afterSecond{1u, 0x01020304u, 7u, 1u};
        QCOMPARE(connector.queried, afterSecond);

        // Not an answer: scope Write queries nothing.
        const kav::kavVeltFrame written = makeFrame(1010001, 1, KindData, le32(9));
        feed(&connector, written);
        // An empty list (not a Data value) queries nothing, and forgets the last one.
        const kav::kavVeltFrame empty = makeFrame(1010001, 2, KindUChar, QByteArray(), 0);
        feed(&connector, empty);
        // Shorter than one UID.
        const kav::kavVeltFrame shortList = makeFrame(1010001, 2, KindData, QByteArray("\x05\x00\x00", 3));
        feed(&connector, shortList);

        // One comparison covers the three frames before it: any query from one of them would have
        // made the list longer.
        QCOMPARE(connector.queried, afterSecond);
        QCOMPARE(all.total(), 0);
    }

    void userInterfaceDocumentGetsTheIconAndGoesBack()
    {
        TestConnector connector;
        AllSignals all(&connector);
        // The first "main" already has a child, which shows whether the icon is added behind it,
        // and a second "main" shows whether one or both are changed.
        const QByteArray xml = "<ui version=\"2\"><head/><main id=\"m\"><page n=\"1\"/></main><main id=\"second\"/></ui>";
        const kav::kavVeltFrame frame = makeFrame(1010005, 2, KindText, xml);
        const QByteArray printed = feed(&connector, frame);

        QCOMPARE(all.total(), 0);
        // The size is converted because QCOMPARE wants the same type on both sides.
        QCOMPARE(int(connector.sentUserUI.size()), 1);
        QCOMPARE(connector.sentUserUI[0].first, std::string(kUser));
        QVERIFY(printed.startsWith("[CmdQueryUserUI][RESPONSE]["));

        QDomDocument sent;
        // The document is parsed again and examined by its elements, so the test does not depend
        // on indentation or on the order of attributes.
        QVERIFY(sent.setContent(QByteArray::fromStdString(connector.sentUserUI[0].second)));
        const QDomElement main = sent.documentElement().firstChildElement("main");
        QCOMPARE(main.attribute("id"), QString("m"));
        QCOMPARE(main.childNodes().count(), 2);
        QCOMPARE(main.firstChildElement().tagName(), QString("page"));
        const QDomElement icon = main.lastChildElement();
        QCOMPARE(icon.tagName(), QString("icon"));
        QCOMPARE(icon.attribute("color"), QString("0xFF0000"));
        QCOMPARE(icon.attribute("index"), QString("34"));
        QCOMPARE(icon.attribute("pid"), QString("1"));
        QCOMPARE(icon.attribute("mode"), QString("0"));
        QCOMPARE(icon.attribute("iid"), QString("100000"));
        // Together with the five comparisons above, this shows that no other attribute was added.
        QCOMPARE(icon.attributes().count(), 5);
        QCOMPARE(icon.childNodes().count(), 1);
        // The name has to arrive as a CDATA section. Comparing the text alone could not tell it
        // from an ordinary text node.
        QVERIFY(icon.firstChild().isCDATASection());
        QCOMPARE(icon.firstChild().toCDATASection().data(), QString("Velt"));
        // Only the first "main" gets one.
        QVERIFY(main.nextSiblingElement("main").firstChildElement("icon").isNull());
    }

    void userInterfaceDocumentWithoutMainGoesBackUnchanged()
    {
        TestConnector connector;
        // There is a "main", but inside "head" and not directly below the root. Such a one does
        // not count, so no icon is added.
        const QByteArray xml = "<ui><head><main/></head><page/></ui>";
        const kav::kavVeltFrame frame = makeFrame(1010005, 2, KindText, xml);
        feed(&connector, frame);

        QCOMPARE(int(connector.sentUserUI.size()), 1);
        QDomDocument expected;
        QVERIFY(expected.setContent(xml));
        // Unchanged refers to the content. The document is written out anew with an indent of one,
        // so the expected text comes from the same parse and the same writer and not from the
        // original bytes.
        QCOMPARE(QString::fromStdString(connector.sentUserUI[0].second), expected.toString(1));
    }

    void brokenUserInterfaceDocumentIsNotSentBack_data()
    {
        // None of these texts can be read as a document. Nothing may be sent, so what the server
        // has stored is not replaced by a broken or empty one. The last row gives a frame without
        // text, which reads as empty.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("unclosed element") << int(KindText) << QByteArray("<ui><main><page/></main>");
        QTest::newRow("plain text") << int(KindText) << QByteArray("user interface");
        QTest::newRow("empty text") << int(KindText) << QByteArray("");
        QTest::newRow("not a text frame") << int(KindUChar) << QByteArray();
    }
    void brokenUserInterfaceDocumentIsNotSentBack()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        TestConnector connector;
        AllSignals all(&connector);
        const kav::kavVeltFrame frame = makeFrame(1010005, 2, kind, text, 1);
        feed(&connector, frame);
        QVERIFY(connector.sentUserUI.empty());
        QCOMPARE(all.total(), 0);
    }

    void userInterfaceJsonAnswerIsOnlyPrinted_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("lastLine");   // empty: only the document is printed
        // The key is the current user's, so a second line follows with the key, the error and the
        // info. The error is cut to a whole number, 7.9 to 7.
        QTest::newRow("key of this user")
            << QByteArray(R"({"key":"admin","err":7.9,"info":"User interface saved"})")
            << QByteArray("[CmdQueryUserUI][WRITE][admin][7][User interface saved]\n");
        QTest::newRow("negative error truncated toward zero")
            << QByteArray(R"({"key":"admin","err":-7.9,"info":"refused"})")
            << QByteArray("[CmdQueryUserUI][WRITE][admin][-7][refused]\n");
        // Numbers past the integer range are held at its ends rather than
        // converted with an undefined result.
        QTest::newRow("error above the integer range")
            << QByteArray(R"({"key":"admin","err":1e10,"info":"big"})")
            << QByteArray("[CmdQueryUserUI][WRITE][admin][2147483647][big]\n");
        QTest::newRow("error below the integer range")
            << QByteArray(R"({"key":"admin","err":-1e300,"info":"small"})")
            << QByteArray("[CmdQueryUserUI][WRITE][admin][-2147483648][small]\n");
        // A number in quotes counts as no number here and gives 0. The folder and file answers
        // differ: there "3" as a text is read as 3.
        QTest::newRow("error that is no number")
            << QByteArray(R"({"key":"admin","err":"5","info":"text"})")
            << QByteArray("[CmdQueryUserUI][WRITE][admin][0][text]\n");
        // Keys are compared with regard to case, so "Admin" is not this user and the second line
        // is left out.
        QTest::newRow("key differing in case") << QByteArray(R"({"key":"Admin","err":0,"info":"saved"})") << QByteArray();
        QTest::newRow("no key") << QByteArray(R"({"err":0})") << QByteArray();
    }
    void userInterfaceJsonAnswerIsOnlyPrinted()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, lastLine);
        TestConnector connector;
        AllSignals all(&connector);
        const kav::kavVeltFrame frame = makeFrame(1010005, 2, KindText, text);
        const QByteArray printed = feed(&connector, frame);

        QVERIFY(connector.sentUserUI.empty());
        QCOMPARE(all.total(), 0);
        // The document is printed for any key; lastLine adds the summary or is empty. The text is
        // parsed and written again to get the indented form the connector prints.
        const QByteArray document = "[CmdQueryUserUI][WRITE][" + QJsonDocument::fromJson(text).toJson() + "]\n";
        QCOMPARE(printed, document + lastLine);
    }

    void vorplexFrames_data()
    {
        QTest::addColumn<uint>("scope");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<QString>("message");

        const QByteArray hello = vorplexImage("hello", 0);
        QTest::newRow("valid frame") << 1u << int(KindData) << hello << true << "hello";
        QTest::newRow("valid frame with scope Read") << 0u << int(KindData) << hello << true << "hello";
        // The size 5 is given because a plain literal would end at the zero byte. The frame
        // carries all five bytes, and the message is still just "ab".
        QTest::newRow("payload with a zero byte gives the text before it")
            << 2u << int(KindData) << vorplexImage(QByteArray("ab\0cd", 5), 0) << true << "ab";
        QTest::newRow("UTF-8 payload") << 2u << int(KindData) << vorplexImage("\xc3\xa4", 0) << true
                                       << QString::fromUtf8("\xc3\xa4");
        QTest::newRow("code 1") << 2u << int(KindData) << vorplexImage("hello", 1) << false << "";
        // Changes some bits of the last payload byte and leaves the header as it was, so the
        // payload check alone can refuse the frame.
        QByteArray badPayload = hello;
        badPayload[badPayload.size() - 1] = static_cast<char>(badPayload.at(badPayload.size() - 1) ^ 0x5A);
        QTest::newRow("payload check fails") << 2u << int(KindData) << badPayload << false << "";
        // Flips one bit in the first byte. The header's checksum no longer fits while the payload
        // is intact.
        QByteArray badHeader = hello;
        badHeader[0] = static_cast<char>(badHeader.at(0) ^ 0x01);
        QTest::newRow("header check fails") << 2u << int(KindData) << badHeader << false << "";
        kav::kavVorplexFrame bare;
        bare.SetSource(1, 1);
        QTest::newRow("no payload")
            << 2u << int(KindData)
            << QByteArray(reinterpret_cast<const char*>(bare.GetBuffer()), int(bare.GetBufferSize())) << false << "";
        QTest::newRow("not a Data value") << 2u << int(KindText) << QByteArray("hello") << false << "";
        // The header's checksum lies in bytes 19 and 20, so ten bytes cannot hold a header and
        // must be refused before any field is read.
        QTest::newRow("shorter than a header") << 2u << int(KindData) << hello.left(10) << false << "";
        QTest::newRow("cut inside the payload") << 2u << int(KindData) << hello.left(hello.size() - 3) << false << "";
        // A header that checks out but announces far more than the buffer
        // carries: the payload must not be read past the buffer.
        QByteArray liar = hello;
        // The length field takes bytes 15 to 18, lowest byte first, and now announces 100000 bytes
        // while the buffer holds a frame with five.
        const QByteArray length = le32(100000);
        for (int i = 0; i < 4; ++i)
            liar[15 + i] = length.at(i);
        // The checksum covers the first 19 bytes and is stored behind them, low byte first. It has
        // to be computed after the length was changed. With the old one the header check would
        // refuse the frame and the length would not be tested.
        const uint16_t crc = kav::kavVorplexCrc16(liar.constData(), 19);
        liar[19] = static_cast<char>(crc & 0xFF);
        liar[20] = static_cast<char>(crc >> 8);
        QTest::newRow("length beyond the buffer") << 2u << int(KindData) << liar << false << "";
        // The value has to be exactly one frame. Two surplus bytes are enough to refuse it,
        // although the frame in front of them is valid.
        QTest::newRow("trailing bytes after the frame") << 2u << int(KindData) << hello + "xx" << false << "";
    }
    void vorplexFrames()
    {
        QFETCH(uint, scope);
        QFETCH(int, kind);
        QFETCH(QByteArray, payload);
        QFETCH(bool, emitted);
        QFETCH(QString, message);

        TestConnector connector;
        AllSignals all(&connector);
        QSignalSpy spy(&connector, &ZORConnector::ZORVorplexMessage);
        const kav::kavVeltFrame frame = makeFrame(1010033, scope, kind, payload);
        feed(&connector, frame);

        // A refused frame must give no signal at all, not even a general parameter update.
        QCOMPARE(all.total(), emitted ? 1 : 0);
        QCOMPARE(spy.count(), emitted ? 1 : 0);
        if (emitted)
            QCOMPARE(spy.first().at(0).toString(), message);
    }

    void progressRecordsBecomeJson()
    {
        TestConnector connector;
        AllSignals all(&connector);
        QSignalSpy spy(&connector, &ZORConnector::InProgress);
        // Records in their initial state are enough, as the test is about the form of the JSON.
        // Its expected values are zero or are read from the record itself.
        kav::kavVeltTcpClientZor::DownloadConfiguration download;
        kav::kavVeltTcpClientZor::UploadConfiguration upload;
        const QByteArray printed = captureOutput([&]() {
            onDownloadCallback(&connector, &download);
            onUploadCallback(&connector, &upload);
        });

        QCOMPARE(spy.count(), 2);
        QCOMPARE(all.total(), 2);
        const QJsonObject down = QJsonDocument::fromJson(spy.at(0).at(0).toString().toUtf8()).object();
        // The keys of a QJsonObject come back sorted, so this list has to be in alphabetical
        // order. Comparing the whole list also catches an additional member.
        const QStringList downKeys{"GetClientFile", "GetClientMd5File", "GetError", "GetInfo", "GetPercentage",
                                   "GetReceivedBytes", "GetServerBytes", "GetServerMd5File", "IsEnd"};
        QCOMPARE(down.keys(), downKeys);
        // The end mark is the text "true" or "false" and the byte counts are texts too, while the
        // error is a real number. A reader of the JSON has to treat them differently.
        QCOMPARE(down.value("IsEnd").toString(), download.IsEnd() ? QString("true") : QString("false"));
        QVERIFY(down.value("GetError").isDouble());
        QCOMPARE(down.value("GetError").toInt(), download.GetError());
        QCOMPARE(down.value("GetServerBytes").toString(), QString("0"));
        QCOMPARE(down.value("GetPercentage").toString(), QString("0"));
        // Written indented, as the page's progress handler has always had it.
        QVERIFY(spy.at(0).at(0).toString().contains("\n    \""));

        const QJsonObject up = QJsonDocument::fromJson(spy.at(1).at(0).toString().toUtf8()).object();
        // The upload counts client bytes and sent bytes where the download counts server bytes and
        // received bytes. The remaining members have the same names in both.
        const QStringList upKeys{"GetClientBytes", "GetClientFile", "GetClientMd5File", "GetError", "GetInfo",
                                 "GetPercentage", "GetSentBytes", "GetServerMd5File", "IsEnd"};
        QCOMPARE(up.keys(), upKeys);
        QCOMPARE(up.value("GetSentBytes").toString(), QString("0"));

        QVERIFY(printed.contains("MyZor::OnDownloadConfiguration ["));
        QVERIFY(printed.contains("Upload precentage 0\n"));
        if (upload.IsEnd())
            QVERIFY(printed.contains("Project is the same, no need to update it\n"));
        // A download that ended without error is taken as the client's
        // configuration, after its progress line.
        if (download.IsEnd() && download.GetError() == 0) {
            // The position is kept so that the next check can compare the order of the two
            // messages as well as their presence.
            const int line = printed.indexOf("MyZor::OnDownloadConfiguration [true][0][][0][0][0.000][][][]\n");
            QVERIFY(line >= 0);
            QVERIFY(printed.indexOf("Load Client configuration...\n") > line);
            QVERIFY(!printed.contains("Download Error"));
        }
    }

    // ---- against the simulated server -------------------------------------

    void connectingReportsReadyAndItsStates()
    {
        // From here on a real ZORConnector is used, so its requests go out through its client. The
        // recorder is attached before the client starts, so the first state is not missed.
        std::unique_ptr<zorsim::ZorSim> sim = startServer();
        QVERIFY(sim);
        ZORConnector connector;
        Recorder recorder(&connector);
        QCOMPARE(startClient(&connector, sim->GetPort()), 0);

        // The waiting macro processes events, and that is what lets the queued signals arrive. A
        // plain sleep would see none of them.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ready, 1, kWaitMs);
        QVERIFY(recorder.states.contains("Connecting|Connected"));
        QVERIFY(recorder.states.contains("ConnectionState_Ok|Connected"));
        QVERIFY(connector.client.IsConnected());
        connector.client.Stop();
    }

    void wrongPasswordReportsAuthenticationFailed()
    {
        std::unique_ptr<zorsim::ZorSim> sim = startServer();
        QVERIFY(sim);
        ZORConnector connector;
        Recorder recorder(&connector);
        QCOMPARE(startClient(&connector, sim->GetPort(), "wrong"), 0);

        // The link text is "Connected" although the login failed: the host was reached and the
        // refusal came over the open link.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.states.contains("Authentication failed|Connected"), kWaitMs);
        // Checked after the refusal has arrived, so an earlier ready report would have been
        // counted.
        QCOMPARE(recorder.ready, 0);
        connector.client.Stop();
    }

    void closedPortReportsCanNotReachTheHost()
    {
        // A port that was free a moment ago and has no listener now.
        QTcpServer probe;
        // Port 0 lets the system choose a free port. Closing the listener then leaves a number on
        // which a connection attempt finds nobody.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();

        ZORConnector connector;
        Recorder recorder(&connector);
        QCOMPARE(startClient(&connector, port), 0);

        // The state stays "Connecting" and the link text tells the reason, as in the first row of
        // the callback table.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.states.contains("Connecting|Can Not Reach The Host"), kWaitMs);
        QCOMPARE(recorder.ready, 0);
        connector.client.Stop();
    }

    void parameterValuesReachUpdateParameter()
    {
        std::unique_ptr<zorsim::ZorSim> sim = startServer();
        QVERIFY(sim);
        ZORConnector connector;
        Recorder recorder(&connector);
        QCOMPARE(startClient(&connector, sim->GetPort()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ready, 1, kWaitMs);

        // The list answer is consumed; each listed value comes back as an update.
        QCOMPARE(connector.client.QueryParametersUID(), 0);
        // The scope is Response because the values answer queries. The connector sends those
        // itself on receiving the list; the test asks just for the list.
        const QStringList expected{
            compact(R"({"ParameterID":"1234","value":"200","frameScope":"Response"})"),
            compact(R"({"ParameterID":"1235","value":"0.1","frameScope":"Response"})"),
            compact(R"({"ParameterID":"1236","value":"70000","frameScope":"Response"})"),
            compact(R"({"ParameterID":"1237","value":"off","frameScope":"Response"})")};
        // Each value is waited for separately and its position is not checked, so the order of the
        // answers does not matter.
        for (const QString& update : expected)
            QTRY_VERIFY_WITH_TIMEOUT(recorder.updates.contains(update), kWaitMs);

        // A written value comes back to every client with the writer's scope.
        QCOMPARE(connector.client.SendParameterValueAsFloat(1235, 2.5f, false), 0);
        // The scope Write tells this update from an answer to a query. The value 2.5 can be held
        // exactly as a float, so its text is certain.
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.updates.contains(compact(R"({"ParameterID":"1235","value":"2.5","frameScope":"Write"})")),
            kWaitMs);

        // Broadcast data comes back as its own signal, not as an update.
        QCOMPARE(connector.client.SendBroadcastData("to everyone"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.messages.contains("to everyone"), kWaitMs);
        // Done after the broadcast has arrived, when a wrongly made update for the same frame
        // would have been recorded too.
        for (const QString& update : recorder.updates)
            QVERIFY2(!update.contains("\"1010025\""), qPrintable(update));
        connector.client.Stop();
    }

    void userInterfaceRoundTripStoresTheIconOnTheServer()
    {
        std::unique_ptr<zorsim::ZorSim> sim = startServer();
        QVERIFY(sim);
        ZORConnector connector;
        Recorder recorder(&connector);
        QCOMPARE(startClient(&connector, sim->GetPort()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ready, 1, kWaitMs);

        QCOMPARE(connector.client.QueryUserUI(kUser), 0);
        // This waits on the server's stored document, because the connector emits no signal for
        // the exchange. Querying brings the document, the connector adds the icon and sends it
        // back, and the server stores it.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(sim->GetEngine().GetUserUI(kUser)).contains("icon"),
                                 kWaitMs);
        QDomDocument stored;
        QVERIFY(stored.setContent(QString::fromStdString(sim->GetEngine().GetUserUI(kUser))));
        const QDomElement icon = stored.documentElement().firstChildElement("main").firstChildElement("icon");
        QCOMPARE(icon.attribute("iid"), QString("100000"));
        QCOMPARE(icon.text(), QString("Velt"));
        connector.client.Stop();
    }

    void downloadProgressReachesInProgress()
    {
        std::unique_ptr<zorsim::ZorSim> sim = startServer();
        QVERIFY(sim);
        {
            // The block closes the file before the download begins, so all 10000 bytes have been
            // handed to the system by then.
            QFile database(QString::fromStdString(sim->GetEngine().GetDatabasePath()));
            QVERIFY(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
            database.write(QByteArray(10000, 'z'));
        }
        ZORConnector connector;
        Recorder recorder(&connector);
        QCOMPARE(startClient(&connector, sim->GetPort()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ready, 1, kWaitMs);

        const QString local = tempPath("downloaded.db");
        QCOMPARE(connector.client.QueryDownloadConfiguration(local.toStdString(), ""), 0);
        // Looks at the newest record only, so after a second transfer has been started it still
        // holds for the end of the first until a new record arrives.
        auto ended = [&recorder]() {
            return !recorder.progress.isEmpty() &&
                   QJsonDocument::fromJson(recorder.progress.last().toUtf8()).object().value("IsEnd").toString() ==
                       "true";
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), kWaitMs);
        const QJsonObject last = QJsonDocument::fromJson(recorder.progress.last().toUtf8()).object();
        // The default -1 makes a missing or non-numeric error fail here. Without it, toInt() would
        // give 0 and look like a success.
        QCOMPARE(last.value("GetError").toInt(-1), 0);
        QCOMPARE(last.value("GetServerBytes").toString(), QString("10000"));
        QCOMPARE(last.value("GetReceivedBytes").toString(), QString("10000"));
        QCOMPARE(last.value("GetPercentage").toString(), QString("100"));
        QCOMPARE(last.value("GetClientFile").toString(), local);
        QCOMPARE(last.value("GetClientMd5File").toString().size(), 32);

        // A download whose digest does not match ends with its error in the record.
        zorsim::Faults faults;
        faults.md5Mismatch = true;
        sim->SetFaults(faults);
        // The last record is still the finished first download. Waiting for the list to grow as
        // well keeps the check below from reading that old record.
        const int before = recorder.progress.size();
        QCOMPARE(connector.client.QueryDownloadConfiguration(tempPath("mismatch.db").toStdString(), ""), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.progress.size() > before && ended(), kWaitMs);
        const QJsonObject failed = QJsonDocument::fromJson(recorder.progress.last().toUtf8()).object();
        QVERIFY(failed.value("GetError").isDouble());
        QVERIFY(failed.value("GetError").toInt() != 0);
        // Takes the fault away again, so the upload that follows runs against a server without it.
        sim->SetFaults(zorsim::Faults());

        // An upload reports through the same signal with its own members.
        const QString upload = tempPath("upload.db");
        {
            QFile file(upload);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(20000, 'u'));
        }
        // Noted for the same reason as before the second download: the newest record at this
        // moment already says that its transfer has ended.
        const int beforeUpload = recorder.progress.size();
        QCOMPARE(connector.client.QueryUploadConfiguration(upload.toStdString(), 8192), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.progress.size() > beforeUpload && ended(), kWaitMs);
        const QJsonObject uploaded = QJsonDocument::fromJson(recorder.progress.last().toUtf8()).object();
        QCOMPARE(uploaded.value("GetError").toInt(-1), 0);
        QCOMPARE(uploaded.value("GetSentBytes").toString(), QString("20000"));
        QCOMPARE(uploaded.value("GetClientBytes").toString(), QString("20000"));
        QCOMPARE(uploaded.value("GetPercentage").toString(), QString("100"));
        // An upload record must not carry a download's members, since both kinds arrive through
        // one signal and can be told apart by them.
        QVERIFY(!uploaded.contains("GetReceivedBytes"));
        connector.client.Stop();
    }

    void destroyingAConnectorWhileItQueriesTheListEndsTheLink()
    {
        // The receive thread is busy queueing a value query for each listed
        // UID while the connector goes: ending the link must not wait on it
        // for ever.
        zorsim::Options options = serverOptions();
        // Each parameter has its own UID as its value. The list is this long so that queries are
        // likely to be still under way when the connector is destroyed.
        for (int uid = 1; uid <= 2000; ++uid) {
            zorsim::Parameter parameter;
            QVERIFY(zorsim::ParseParameter(std::to_string(uid) + ":uint:" + std::to_string(uid), &parameter));
            options.engine.parameters.push_back(parameter);
        }
        zorsim::ZorSim sim(options);
        QCOMPARE(sim.Start(), 0);
        // Whether the destruction meets the receive thread in the middle of the list depends on
        // timing, so it is tried five times with a new connector.
        for (int round = 0; round < 5; ++round) {
            std::unique_ptr<ZORConnector> connector(new ZORConnector);
            Recorder recorder(connector.get());
            QCOMPARE(startClient(connector.get(), sim.GetPort()), 0);
            QTRY_COMPARE_WITH_TIMEOUT(recorder.ready, 1, kWaitMs);
            QCOMPARE(connector->client.QueryParametersUID(), 0);
            // The first update proves that the list has arrived and that its values are being
            // asked for. The other updates are not waited for.
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.updates.isEmpty(), kWaitMs);
            // Destroys the connector without calling Stop, so its destructor has to end the link.
            // If it waited on the busy thread without end, the test would hang here.
            connector.reset();
        }
    }

    void destroyingALinkedConnectorEndsTheLink()
    {
        std::unique_ptr<zorsim::ZorSim> sim = startServer();
        QVERIFY(sim);
        // Held by pointer so that the test decides when it goes, while the recorder is still
        // there. Qt drops the connections between the two when either is destroyed.
        std::unique_ptr<ZORConnector> connector(new ZORConnector);
        Recorder recorder(connector.get());
        QCOMPARE(startClient(connector.get(), sim->GetPort()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ready, 1, kWaitMs);

        // Frames still arriving while it goes.
        for (int i = 0; i < 50; ++i)
            connector->client.SendBroadcastData("traffic");
        // One message that has come back shows that traffic is flowing. Of the fifty, others may
        // still be on their way when the connector is reset.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.messages.isEmpty(), kWaitMs);
        connector.reset();

        // A fresh connector links again to the same server.
        ZORConnector again;
        Recorder second(&again);
        QCOMPARE(startClient(&again, sim->GetPort()), 0);
        // Becoming ready shows that the server still accepts the same user after the first link
        // ended without an explicit Stop.
        QTRY_COMPARE_WITH_TIMEOUT(second.ready, 1, kWaitMs);
        again.client.Stop();
    }
};

// Supplies main() with an application object, which the queued signals need for their delivery.
// The include behind it brings in the generated meta-object code, needed here because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_MAIN(ZORConnectorTest)
#include "zorconnector_test.moc"
