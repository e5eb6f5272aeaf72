// Web access through the page: requests and their callbacks, downloads with
// their progress records and files, the raw page read, the reachability
// probe and the browser, against an HTTP server of the test's own.
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <mutex>

#include "JS_web_p.h"
#include "packed_bodies.h"
#include "http_test_server.h"
#include "bridge_page.h"
#include "bridge_server.h"

using bridgetest::closedPort;
using bridgetest::literal;

namespace {

const QByteArray kJsonBody = "{\"a\":1,\"s\":\"x\\\"y\",\"list\":[true,null]}";
const QByteArray kBreakoutBody = "hello \"world\"\n'); window.pwned = 1; //\\";

QByteArray bytesOfLength(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// A body as a server sends it with "Content-Encoding: deflate": the zlib
// stream that qCompress writes after its own four bytes of length.
QByteArray deflated(const QByteArray& body)
{
    return qCompress(body).mid(4);
}

// The same body as some servers send it: the bare deflate data, without
// the zlib stream's two bytes of head and four of checksum.
QByteArray bareDeflated(const QByteArray& body)
{
    return deflated(body).mid(2).chopped(4);
}

// The same body as "Content-Encoding: gzip".
QByteArray gzipped(const QByteArray& body)
{
    return packedbodies::gzip(body);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// An answer whose head announces the whole body but whose server sends only
// its first part, then waits until the test lets it end: with the rest, or
// by closing the connection. The server's thread looks for the test's word
// every few milliseconds under a lock, so that nothing the test builds is
// handed to that thread through Qt's event queue, whose order
// ThreadSanitizer cannot see.
class HeldBody {
public:
    explicit HeldBody(const QByteArray& body, int sentFirst) : m_state(std::make_shared<State>(body, sentFirst)) {}

    HttpTestServer::Route route()
    {
        const std::shared_ptr<State> state = m_state;
        return [state](QTcpSocket* c, const HttpTestServer::Request&) {
            c->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(state->body.size()) +
                     "\r\nConnection: close\r\n\r\n" + state->body.left(state->sentFirst));
            c->flush();
            auto* watch = new QTimer(c);
            QObject::connect(watch, &QTimer::timeout, c, [state, c, watch] {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (!state->ended)
                    return;
                watch->stop();
                c->write(state->whole ? state->body.mid(state->sentFirst) : QByteArray());
                c->disconnectFromHost();
            });
            watch->start(10);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->socket = c;
        };
    }
    bool isHolding() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return !m_state->socket.isNull();
    }
    void end(bool whole)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->ended = true;
        m_state->whole = whole;
    }

private:
    struct State {
        State(const QByteArray& body, int sentFirst) : body(body), sentFirst(sentFirst) {}
        const QByteArray body;
        const int sentFirst;
        std::mutex mutex;
        QPointer<QTcpSocket> socket;
        bool ended = false;
        bool whole = false;
    };
    const std::shared_ptr<State> m_state;
};

// The sizes of the files being written below `folder` that have no name
// there yet or a name other than `name`: those in the folder, and those this
// process holds open without a name, as a temporary file can be on Linux.
QList<qint64> filesBeingWritten(const QString& folder, const QString& name)
{
    QList<qint64> out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (info.fileName() != name)
            out << info.size();
    }
    const QString inside = QFileInfo(folder).canonicalFilePath() + "/";
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System)) {
        const QString opened = fd.symLinkTarget();
        if (opened.startsWith(inside) && opened.endsWith(" (deleted)"))
            out << QFileInfo(fd.filePath()).size();
    }
    return out;
}

// The files in `folder`, hidden ones too, with their sizes.
QMap<QString, qint64> filesIn(const QString& folder)
{
    QMap<QString, qint64> out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        out.insert(info.fileName(), info.size());
    return out;
}

} // namespace

// Records the URLs the desktop is asked to open in the browser.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class JsWebTest : public QObject {
    Q_OBJECT

private:
    bridgetest::BridgeFixture m_f;
    std::unique_ptr<HttpTestServer> m_server;
    const WebAccessSettings m_defaults = webAccessSettings();

    QString get(const QString& path, const QString& callback = "record")
    {
        return QString("zorDesk.WEBGet(%1, %2)").arg(literal(m_server->url(path)), literal(callback));
    }
    QString download(const QString& path, const QString& dest, const QString& callback = "record")
    {
        return QString("zorDesk.downloadFile(%1, '0', %2, %3)")
            .arg(literal(m_server->url(path)), literal(dest), literal(callback));
    }
    // Waits for the end of a download: its last record is no progress record.
    bool waitForDownloadEnd(const QString& callback)
    {
        return QTest::qWaitFor([&] {
            const QList<QJsonArray> records = m_f.page->argsOf(callback);
            return !records.isEmpty() &&
                   records.last().at(0).toObject().value("status").toString() != "download in progress";
        }, 20000);
    }
    QList<QJsonObject> records(const QString& callback) const
    {
        QList<QJsonObject> out;
        for (const QJsonArray& args : m_f.page->argsOf(callback))
            out.append(args.at(0).toObject());
        return out;
    }
    // Waits until every script queued for the page so far has reached it:
    // the answer of a request made now is queued behind them.
    bool drainScripts()
    {
        const int before = m_f.page->count("marker");
        m_f.page->eval(get("/number", "rec('marker')"));
        return m_f.page->waitForCalls("marker", before + 1);
    }
    // "" when the download's records are progress records closed by exactly
    // one final record with nothing after it; else what is wrong.
    QString endsWithOneFinalRecord(const QString& callback)
    {
        if (!drainScripts())
            return "the page stopped taking scripts";
        const QList<QJsonObject> all = records(callback);
        if (all.isEmpty())
            return "no record";
        for (int i = 0; i < all.size(); ++i) {
            const bool progress = all.at(i).value("status").toString() == "download in progress";
            if (progress == (i == all.size() - 1)) {
                return QString("record %1 of %2 is out of place: %3")
                    .arg(i + 1).arg(all.size())
                    .arg(QString::fromUtf8(QJsonDocument(all.at(i)).toJson(QJsonDocument::Compact)));
            }
        }
        return QString();
    }

    // Waits for the first answer of a request and for anything that would
    // follow it.
    bool waitForRequestEnd() { return drainScripts(); }

    // Starts a download of 2000 bytes into first.bin that the server holds
    // after its first 1000, so that the page's line shows it running.
    bool startHeldDownload(const bridgetest::BridgePage& page, HeldBody& held)
    {
        m_server->route("/held", held.route());
        page.type("download-url", m_server->url("/held"));
        page.type("download-dest", "/data/downloads/first.bin");
        page.click("web-download");
        return QTest::qWaitFor([&] { return held.isHolding(); }, 20000);
    }

private slots:
    void init()
    {
        webAccessSettings() = m_defaults;
        m_server.reset(new HttpTestServer);
        QVERIFY(m_server->port() != 0);
        HttpTestServer& s = *m_server;
        s.route("/json", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 200, kJsonBody); });
        s.route("/number", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 200, " 42 "); });
        s.route("/text", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 200, kBreakoutBody); });
        s.route("/two-values", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 200, "1],[2"); });
        s.route("/empty", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 200, ""); });
        s.route("/missing", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 404, "not here"); });
        s.route("/slow", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::replyInPieces(c, {"slow ", "body ", "in ", "pieces"}, 100);
        });
        s.route("/chunked", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::replyChunked(c, {"{\"chunked\":", "[1,2,3]}"});
        });
        s.route("/nolength", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::replyInPieces(c, {bytesOfLength(300), bytesOfLength(300)}, 50, false);
        });
        s.route("/file1000", [](QTcpSocket* c, const HttpTestServer::Request&) {
            const QByteArray body = bytesOfLength(1000);
            HttpTestServer::replyInPieces(c, {body.left(250), body.mid(250, 250), body.mid(500)}, 50);
        });
        s.route("/cut", [](QTcpSocket* c, const HttpTestServer::Request&) {
            c->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
            c->disconnectFromHost();
        });
        // Qt ends a body at the first of several lengths a head announces,
        // and reports no error for the bytes it leaves: each of these answers
        // brings a body that differs from a length it announced, every time.
        const struct { const char* path; QByteArray lengths; int sent; } misannounced[] = {
            {"/shorter-than-announced", "Content-Length: 1000\r\nContent-Length: 1500\r\n", 1500},
            {"/longer-than-announced", "Content-Length: 1500\r\nContent-Length: 1000\r\n", 1500},
            {"/unreadable-length", "Content-Length: 1x00\r\n", 1000},
        };
        for (const auto& answer : misannounced) {
            const QByteArray head = "HTTP/1.1 200 OK\r\n" + answer.lengths + "Connection: close\r\n\r\n";
            const QByteArray body = bytesOfLength(answer.sent);
            s.route(answer.path, [head, body](QTcpSocket* c, const HttpTestServer::Request&) {
                c->write(head + body);
                c->disconnectFromHost();
            });
        }
        s.route("/two-lengths", [](QTcpSocket* c, const HttpTestServer::Request&) {
            c->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n" +
                     bytesOfLength(2000));
            c->disconnectFromHost();
        });
        // A compressed body counts its packed bytes in its length; Qt unpacks
        // it and drops one of its length headers.
        for (int times : {1, 2}) {
            const QByteArray packed = deflated(bytesOfLength(3003));
            const QByteArray length = "Content-Length: " + QByteArray::number(packed.size()) + "\r\n";
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n" + length.repeated(times) +
                                    "Connection: close\r\n\r\n";
            s.route(times == 1 ? "/deflate-once" : "/deflate-twice", [head, packed](QTcpSocket* c, const HttpTestServer::Request&) {
                c->write(head + packed);
                c->disconnectFromHost();
            });
        }
        // Compressed bodies whose head gives no length: whole, or cut short
        // by the end of the connection, or no compressed data at all.
        const struct { const char* path; QByteArray encoding; QByteArray body; } packed[] = {
            {"/deflate-bare", "deflate", bareDeflated(bytesOfLength(3003))},
            {"/gzip", "gzip", gzipped(bytesOfLength(3003))},
            {"/deflate-cut", "deflate", deflated(bytesOfLength(3003)).chopped(10)},
            {"/gzip-cut", "gzip", gzipped(bytesOfLength(3003)).left(20)},
            {"/deflate-broken", "deflate", "not compressed at all"},
            // Whole deflate streams announced as gzip: a body is unpacked as
            // what its head announces, never guessed as another coding.
            {"/gzip-that-is-bare-deflate", "gzip", bareDeflated(bytesOfLength(3003))},
            {"/gzip-that-is-zlib-deflate", "gzip", deflated(bytesOfLength(3003))},
        };
        for (const auto& answer : packed) {
            const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Encoding: " + answer.encoding +
                                   "\r\nConnection: close\r\n\r\n" + answer.body;
            s.route(answer.path, [out](QTcpSocket* c, const HttpTestServer::Request&) {
                c->write(out);
                c->disconnectFromHost();
            });
        }
        // Packed bodies whose head announces their length: a series of gzip
        // members, bodies announced as gzip that are none, and one cut short.
        const QByteArray members = gzipped("first member;") + gzipped("second member");
        const QByteArray packedBig = gzipped(bytesOfLength(10000));
        const struct { const char* path; QByteArray body; int sent; } announcedPacked[] = {
            {"/gzip-members", members, members.size()},
            {"/gzip-trailing", gzipped("first member;") + "trailing", 0},
            {"/gzip-empty-deflate-and-text", QByteArray("\x03\x00", 2) + QByteArray(2400, 'N'), 0},
            {"/gzip-letters", bytesOfLength(5000), 0},
            {"/gzip-cut-announced", packedBig, packedBig.size() / 2},
            {"/gzip-10000", packedBig, packedBig.size()},
        };
        for (const auto& answer : announcedPacked) {
            const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                   QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   answer.body.left(answer.sent ? answer.sent : answer.body.size());
            s.route(answer.path, [out](QTcpSocket* c, const HttpTestServer::Request&) {
                c->write(out);
                c->disconnectFromHost();
            });
        }
        // A body that comes slowly but steadily, for longer than a bound
        // of silence the tests set.
        s.route("/steady", [](QTcpSocket* c, const HttpTestServer::Request&) {
            QList<QByteArray> pieces;
            for (int i = 0; i < 25; ++i)
                pieces << "steady;";
            HttpTestServer::replyInPieces(c, pieces, 100);
        });
        // A body in an encoding that is not asked for is kept as it came:
        // its length counts the bytes that reach the bridge.
        s.route("/x-gzip", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::reply(c, 200, bytesOfLength(1000), "Content-Encoding: x-gzip\r\n");
        });
        // Announces a long body, sends a little of it and then nothing,
        // with its connection left open.
        s.route("/stall", [](QTcpSocket* c, const HttpTestServer::Request&) {
            c->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + bytesOfLength(1000));
            c->flush();
        });
        s.route("/moved", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::reply(c, 301, "moved", "Location: /file1000\r\n");
        });
        s.route("/file10000", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::reply(c, 200, bytesOfLength(10000));
        });
        s.route("/echo", [](QTcpSocket* c, const HttpTestServer::Request& r) {
            const QJsonObject echo{{"method", QString::fromUtf8(r.method)}, {"body", QString::fromUtf8(r.body)}};
            HttpTestServer::reply(c, 200, QJsonDocument(echo).toJson(QJsonDocument::Compact));
        });
        s.route("/raw", [](QTcpSocket* c, const HttpTestServer::Request&) {
            HttpTestServer::reply(c, 200, "raw page", "X-Test: yes\r\n");
        });
        s.route("/", [](QTcpSocket* c, const HttpTestServer::Request&) { HttpTestServer::reply(c, 500, ""); });
        s.route("/silent", [](QTcpSocket*, const HttpTestServer::Request&) {});
        QVERIFY(m_f.openPage());
    }

    void cleanup()
    {
        m_f.close();
        m_server.reset();
        webAccessSettings() = m_defaults;
    }

    void requestAnswersReachTheCallbackAsValues_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("args");   // the callback's arguments as JSON
        QTest::newRow("json object") << "/json" << "[" + kJsonBody + "]";
        QTest::newRow("json number") << "/number" << QByteArray("[42]");
        QTest::newRow("text that tries to break out") << "/text"
            << QJsonDocument(QJsonArray{QString::fromUtf8(kBreakoutBody)}).toJson(QJsonDocument::Compact);
        QTest::newRow("two values are no json") << "/two-values" << QByteArray("[\"1],[2\"]");
        QTest::newRow("empty body: no argument") << "/empty" << QByteArray("[]");
        QTest::newRow("error status still answers") << "/missing" << QByteArray("[\"not here\"]");
        QTest::newRow("slow body arrives whole") << "/slow" << QByteArray("[\"slow body in pieces\"]");
        QTest::newRow("chunked json") << "/chunked" << QByteArray("[{\"chunked\":[1,2,3]}]");
        QTest::newRow("no length, ends with the connection") << "/nolength"
            << "[\"" + bytesOfLength(300) + bytesOfLength(300) + "\"]";
        // A body cut short is no answer: the callback is called as for a
        // failed request.
        QTest::newRow("connection cut mid-body") << "/cut" << QByteArray("[]");
        QTest::newRow("shorter than announced") << "/shorter-than-announced" << QByteArray("[]");
        QTest::newRow("longer than announced") << "/longer-than-announced" << QByteArray("[]");
        QTest::newRow("unreadable length") << "/unreadable-length" << QByteArray("[]");
        QTest::newRow("two different lengths") << "/two-lengths" << QByteArray("[]");
        // Whole compressed bodies are answers, their length given once or twice.
        QTest::newRow("deflate, length once") << "/deflate-once" << "[\"" + bytesOfLength(3003) + "\"]";
        QTest::newRow("deflate, length twice") << "/deflate-twice" << "[\"" + bytesOfLength(3003) + "\"]";
        QTest::newRow("bare deflate") << "/deflate-bare" << "[\"" + bytesOfLength(3003) + "\"]";
        QTest::newRow("gzip") << "/gzip" << "[\"" + bytesOfLength(3003) + "\"]";
        QTest::newRow("gzip of two members answers both") << "/gzip-members"
                                                          << QByteArray("[\"first member;second member\"]");
        // A compressed body cut short, or none at all, is no answer.
        QTest::newRow("deflate cut short") << "/deflate-cut" << QByteArray("[]");
        QTest::newRow("gzip cut short") << "/gzip-cut" << QByteArray("[]");
        QTest::newRow("deflate that is not compressed") << "/deflate-broken" << QByteArray("[]");
        QTest::newRow("gzip with bytes after its member") << "/gzip-trailing" << QByteArray("[]");
        QTest::newRow("gzip that is an empty bare deflate and text") << "/gzip-empty-deflate-and-text"
                                                                    << QByteArray("[]");
        QTest::newRow("gzip cut short of its announced length") << "/gzip-cut-announced" << QByteArray("[]");
        QTest::newRow("gzip that is bare deflate") << "/gzip-that-is-bare-deflate" << QByteArray("[]");
        QTest::newRow("gzip that is zlib deflate") << "/gzip-that-is-zlib-deflate" << QByteArray("[]");
    }

    void requestAnswersReachTheCallbackAsValues()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, args);
        m_f.page->eval(get(path));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        QCOMPARE(m_f.page->argsOf("record").first(), QJsonDocument::fromJson(args).array());
        QVERIFY2(!m_f.page->pageWasBroken(), "a server's body ran as script");
    }

    void postSendsItsBodyAndAnswersItsCallback()
    {
        const QString parameters = QString::fromUtf8("a=1&b=\xc3\xbc \"q\"");
        m_f.page->eval(QString("zorDesk.WEBPost(%1, %2, 'record')").arg(literal(m_server->url("/echo")), literal(parameters)));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        const QJsonObject echo = m_f.page->argsOf("record").first().at(0).toObject();
        QCOMPARE(echo.value("method").toString(), QString("POST"));
        QCOMPARE(echo.value("body").toString(), parameters);
    }

    void requestsAtOnceAnswerTheirOwnCallbacks()
    {
        // The slow answer finishes last, after the second request set its callback.
        m_f.page->eval(get("/slow", "record"));
        m_f.page->eval(get("/json", "other"));
        m_f.page->eval(QString("zorDesk.WEBPost(%1, 'x', 'other')").arg(literal(m_server->url("/echo"))));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        QVERIFY(m_f.page->waitForCalls("other", 2));
        QCOMPARE(m_f.page->argsOf("record"), QList<QJsonArray>{QJsonArray{"slow body in pieces"}});
        QVERIFY(m_f.page->argsOf("other").contains(QJsonDocument::fromJson("[" + kJsonBody + "]").array()));

        // Each reply answers once: ten requests, ten answers.
        for (int i = 0; i < 10; ++i)
            m_f.page->eval(get("/number"));
        QVERIFY(m_f.page->waitForCalls("record", 11));
        m_f.page->eval(get("/empty", "other"));   // ends after the ten: nothing more comes
        QVERIFY(m_f.page->waitForCalls("other", 3));
        QCOMPARE(m_f.page->argsOf("record").size(), 11);
    }

    void downloadReportsProgressAndWritesTheFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("length");   // the length progress records carry
        QTest::addColumn<qint64>("requestCap");   // the most a request's answer may bring; 0: as set
        QTest::newRow("known length, new folders") << "/file1000" << "/downloads/sub/file.bin"
                                                   << bytesOfLength(1000) << qint64(1000) << qint64(0);
        QTest::newRow("no length") << "/nolength" << "/rows/n/n.bin" << bytesOfLength(300) + bytesOfLength(300)
                                   << qint64(-1) << qint64(0);
        QTest::newRow("chunked") << "/chunked" << "/rows/c/c.json" << QByteArray("{\"chunked\":[1,2,3]}") << qint64(-1)
                                 << qint64(0);
        QTest::newRow("empty file, total 0") << "/empty" << "/rows/e/e.bin" << QByteArray() << qint64(0) << qint64(0);
        // A download goes to the disk as it comes, not into memory: what
        // a request may bring does not bound it.
        QTest::newRow("larger than a request's answer may be") << "/file10000" << "/rows/big/big.bin"
            << bytesOfLength(10000) << qint64(10000) << qint64(4096);
        QTest::newRow("larger than a request's answer may be, in pieces") << "/file1000" << "/rows/pieces/big.bin"
            << bytesOfLength(1000) << qint64(1000) << qint64(400);
        // The length counts the packed bytes, as the progress does; the
        // whole body is saved unpacked.
        const qint64 packed = deflated(bytesOfLength(3003)).size();
        QTest::newRow("deflate, length once") << "/deflate-once" << "/rows/z1/once.bin" << bytesOfLength(3003)
                                              << packed << qint64(0);
        QTest::newRow("deflate, length twice") << "/deflate-twice" << "/rows/z2/twice.bin" << bytesOfLength(3003)
                                               << packed << qint64(0);
        QTest::newRow("bare deflate") << "/deflate-bare" << "/rows/z4/bare.bin" << bytesOfLength(3003)
                                      << qint64(-1) << qint64(0);
        QTest::newRow("gzip") << "/gzip" << "/rows/z5/gzip.bin" << bytesOfLength(3003) << qint64(-1) << qint64(0);
        QTest::newRow("gzip of two members") << "/gzip-members" << "/rows/z6/members.txt"
            << QByteArray("first member;second member")
            << qint64(gzipped("first member;").size() + gzipped("second member").size()) << qint64(0);
        QTest::newRow("an encoding not asked for") << "/x-gzip" << "/rows/z3/x.bin" << bytesOfLength(1000)
                                                      << qint64(1000) << qint64(0);
    }

    void downloadReportsProgressAndWritesTheFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, dest);
        QFETCH(QByteArray, body);
        QFETCH(qint64, length);
        QFETCH(qint64, requestCap);
        if (requestCap)
            webAccessSettings().maxBodySize = requestCap;
        // The download's identity, which every one of its records names.
        const QString id = m_f.page->eval(download(path, dest)).toString();
        QVERIFY2(id.toInt() > 0, qPrintable(id));
        QVERIFY(waitForDownloadEnd("record"));
        for (const QJsonArray& args : m_f.page->argsOf("record"))
            QCOMPARE(args.at(1).toString(), id);
        const QString order = endsWithOneFinalRecord("record");
        QVERIFY2(order.isEmpty(), qPrintable(order));

        const QList<QJsonObject> all = records("record");
        const QJsonObject last = all.last();
        QCOMPARE(last.value("status").toString(), QString("download complete"));
        QCOMPARE(last.value("length").toDouble(), double(body.size()));
        QCOMPARE(last.value("copied").toDouble(), double(body.size()));
        QCOMPARE(last.value("percent").toDouble(), 100.0);
        QCOMPARE(readFile(m_f.app.folder() + dest), body);
        // Nothing is left beside it.
        QCOMPARE(filesIn(QFileInfo(m_f.app.folder() + dest).absolutePath()).keys(),
                 QStringList{QFileInfo(dest).fileName()});
        // The page is told where the file really is.
        QCOMPARE(last.value("file").toString(), QFileInfo(m_f.app.folder() + dest).canonicalFilePath());
        for (const QJsonObject& record : all.mid(0, all.size() - 1))
            QVERIFY(!record.contains("file"));

        double copiedBefore = 0;
        for (const QJsonObject& record : all.mid(0, all.size() - 1)) {
            QCOMPARE(record.value("status").toString(), QString("download in progress"));
            const double copied = record.value("copied").toDouble();
            const double total = record.value("length").toDouble();
            // Without a length the total stays -1 until the body has ended.
            if (length >= 0 || total >= 0)
                QCOMPARE(total, length >= 0 ? double(length) : copied);
            QVERIFY(copied >= copiedBefore);
            copiedBefore = copied;
            QCOMPARE(record.value("percent").toDouble(), total > 0 ? double(qint64(copied) * 100 / qint64(total)) : 0.0);
        }
    }

    void failedDownloadIsReportedAndWritesNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("reason");   // what the record's message says
        QTest::addColumn<QJsonObject>("values");   // the figures of the cause
        QTest::newRow("error status") << "/missing" << "/failed/old.bin" << "HTTP 404 Not Found" << QJsonObject();
        QTest::newRow("connection refused")
            << QString("http://127.0.0.1:%1/x").arg(closedPort()) << "/failed/old.bin" << "Connection refused" << QJsonObject();
        QTest::newRow("no protocol") << "abc" << "/failed/old.bin" << "Protocol \"\" is unknown" << QJsonObject();
        QTest::newRow("unknown protocol") << "gopher://127.0.0.1/x" << "/failed/old.bin"
                                          << "Protocol \"gopher\" is unknown" << QJsonObject();
        // Refused before anything is fetched.
        QTest::newRow("target is a folder") << "/file1000" << "/failed/folder"
                                            << "/failed/folder is not a plain file (a folder)" << QJsonObject();
        QTest::newRow("connection cut mid-body") << "/cut" << "/failed/old.bin" << "Body length differs from the announced length"
                                                 << QJsonObject{{"copied", 4}, {"length", 100}};
        QTest::newRow("redirect") << "/moved" << "/failed/old.bin" << "HTTP 301" << QJsonObject();
        const QString differs = "Body length differs from the announced length";
        // Qt ends a body at the first of several lengths, whatever came:
        // the lengths are named, not what Qt let through.
        const QString lengthsDiffer = "The server announced different lengths";
        QTest::newRow("shorter than announced") << "/shorter-than-announced" << "/failed/old.bin" << lengthsDiffer
                                                << QJsonObject{{"lengths", QJsonArray{1000, 1500}}};
        QTest::newRow("longer than announced") << "/longer-than-announced" << "/failed/old.bin" << lengthsDiffer
                                               << QJsonObject{{"lengths", QJsonArray{1500, 1000}}};
        QTest::newRow("two different lengths, all of the longer came") << "/two-lengths" << "/failed/old.bin"
            << lengthsDiffer << QJsonObject{{"lengths", QJsonArray{1000, 2000}}};
        // The connection's end ends a body without a length: a compressed
        // one still has to reach the end of its packed stream.
        QTest::newRow("deflate cut short") << "/deflate-cut" << "/failed/old.bin"
                                           << "The compressed body ended before its end" << QJsonObject();
        QTest::newRow("gzip cut short") << "/gzip-cut" << "/failed/old.bin"
                                        << "The compressed body ended before its end" << QJsonObject();
        QTest::newRow("deflate that is not compressed") << "/deflate-broken" << "/failed/old.bin"
                                                        << "The compressed body cannot be unpacked" << QJsonObject();
        const QString broken = "The compressed body cannot be unpacked";
        QTest::newRow("gzip with bytes after its member") << "/gzip-trailing" << "/failed/old.bin" << broken
                                                          << QJsonObject();
        QTest::newRow("gzip that is an empty bare deflate and text") << "/gzip-empty-deflate-and-text"
                                                                    << "/failed/old.bin" << broken << QJsonObject();
        QTest::newRow("gzip that is letters, all announced came") << "/gzip-letters" << "/failed/old.bin" << broken
                                                                   << QJsonObject();
        QTest::newRow("gzip that is bare deflate") << "/gzip-that-is-bare-deflate" << "/failed/old.bin" << broken
                                                   << QJsonObject();
        QTest::newRow("gzip that is zlib deflate") << "/gzip-that-is-zlib-deflate" << "/failed/old.bin" << broken
                                                   << QJsonObject();
        const int packedBig = gzipped(bytesOfLength(10000)).size();
        QTest::newRow("gzip cut short of its announced length") << "/gzip-cut-announced" << "/failed/old.bin" << differs
            << QJsonObject{{"copied", packedBig / 2}, {"length", packedBig}};
        QTest::newRow("unreadable length") << "/unreadable-length" << "/failed/old.bin" << differs
                                           << QJsonObject{{"copied", 1000}};
    }

    void failedDownloadIsReportedAndWritesNothing()
    {
        QFETCH(QString, url);
        QFETCH(QString, dest);
        QFETCH(QString, reason);
        QFETCH(QJsonObject, values);
        const QString folder = m_f.app.folder() + "/failed";
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder + "/folder"));
        {
            QFile old(folder + "/old.bin");
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("kept");
        }
        const QString full = url.startsWith("/") ? m_server->url(url) : url;
        m_f.page->eval(QString("zorDesk.downloadFile(%1, '', %2, 'record')").arg(literal(full), literal(dest)));
        QVERIFY(waitForDownloadEnd("record"));
        const QString order = endsWithOneFinalRecord("record");
        QVERIFY2(order.isEmpty(), qPrintable(order));
        // The status stays as it was; the reason comes beside it.
        QJsonObject last = records("record").last();
        const QString message = last.take("message").toString();
        values.insert("status", "download error");
        QCOMPARE(last, values);
        QVERIFY2(message.contains(reason, Qt::CaseInsensitive), qPrintable(message));
        // The file that was there stays, and no partial file is left beside it.
        QCOMPARE(readFile(folder + "/old.bin"), QByteArray("kept"));
        QVERIFY(QFileInfo(folder + "/folder").isDir());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bin"});
        QCOMPARE(filesBeingWritten(folder, "old.bin"), QList<qint64>());
    }

    // What arrives goes to a file beside the destination at once; the
    // destination is replaced only when the whole body is there, and a
    // download that breaks off leaves it as it was, with nothing beside it.
    void downloadIsWrittenAsItArrives_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("body ends whole") << true;
        QTest::newRow("connection closes mid-body") << false;
    }

    void downloadIsWrittenAsItArrives()
    {
        QFETCH(bool, whole);
        const QByteArray body = bytesOfLength(200000);
        HeldBody held(body, 120000);
        m_server->route("/held", held.route());
        const QString folder = m_f.app.folder() + "/arriving";
        QDir(folder).removeRecursively();
        QVERIFY(bridgetest::writeFile(folder + "/file.bin", "kept"));

        m_f.page->eval(download("/held", "/arriving/file.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(held.isHolding(), 20000);
        // The first part is on the disk while the rest has not come, and
        // the destination is as it was.
        QTRY_COMPARE_WITH_TIMEOUT(filesBeingWritten(folder, "file.bin"), QList<qint64>{120000}, 20000);
        QCOMPARE(readFile(folder + "/file.bin"), QByteArray("kept"));

        held.end(whole);
        QVERIFY(waitForDownloadEnd("record"));
        const QString order = endsWithOneFinalRecord("record");
        QVERIFY2(order.isEmpty(), qPrintable(order));
        QCOMPARE(records("record").last().value("status").toString(),
                 QString(whole ? "download complete" : "download error"));
        QCOMPARE(readFile(folder + "/file.bin"), whole ? body : QByteArray("kept"));
        QCOMPARE(filesIn(folder).keys(), QStringList{"file.bin"});
        QCOMPARE(filesBeingWritten(folder, "file.bin"), QList<qint64>());
    }

    // A server that stalls with its connection open, before its head or
    // inside its body, ends a request or a download after the bound of
    // silence: a request as a failed one (no argument), a download as
    // failed for the silence, the old file kept and nothing left beside it.
    void transfersEndAfterTheServersSilence_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::newRow("get, no head") << "get" << "/silent";
        QTest::newRow("get, stalled body") << "get" << "/stall";
        QTest::newRow("post, no head") << "post" << "/silent";
        QTest::newRow("post, stalled body") << "post" << "/stall";
        QTest::newRow("download, no head") << "download" << "/silent";
        QTest::newRow("download, stalled body") << "download" << "/stall";
    }

    void transfersEndAfterTheServersSilence()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        webAccessSettings().silenceBound = 300;
        const QString folder = m_f.app.folder() + "/stalled";
        QDir(folder).removeRecursively();
        QVERIFY(bridgetest::writeFile(folder + "/old.bin", "kept"));
        if (kind == "get")
            m_f.page->eval(get(path));
        else if (kind == "post")
            m_f.page->eval(QString("zorDesk.WEBPost(%1, 'x', 'record')").arg(literal(m_server->url(path))));
        else
            m_f.page->eval(download(path, "/stalled/old.bin"));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        if (kind != "download") {
            QVERIFY(waitForRequestEnd());
            QCOMPARE(m_f.page->argsOf("record"), QList<QJsonArray>{QJsonArray()});
            return;
        }
        QVERIFY(waitForDownloadEnd("record"));
        const QString order = endsWithOneFinalRecord("record");
        QVERIFY2(order.isEmpty(), qPrintable(order));
        const QList<QJsonObject> all = records("record");
        QCOMPARE(all.last(), (QJsonObject{{"status", "download error"}, {"message", "The server sent nothing"},
                                          {"silence", 300}}));
        // The bytes that came before the silence were told, though no more
        // came after them.
        if (path == "/stall") {
            QVERIFY(all.size() >= 2);
            QCOMPARE(all.at(all.size() - 2).value("copied").toDouble(), 1000.0);
            QCOMPARE(all.at(all.size() - 2).value("length").toDouble(), 100000.0);
        }
        QCOMPARE(readFile(folder + "/old.bin"), QByteArray("kept"));
        QCOMPARE(filesIn(folder).keys(), QStringList{"old.bin"});
        QCOMPARE(filesBeingWritten(folder, "old.bin"), QList<qint64>());
    }

    // A request's answer is held whole for its callback: one that would be
    // larger than a body may be is no answer, also when it came small and
    // packed and only its unpacking would pass the cap.
    void requestAnswerLargerThanTheCapIsNoAnswer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QByteArray>("args");
        const qint64 packed = gzipped(bytesOfLength(10000)).size();
        QVERIFY(packed < 4096);
        QTest::newRow("plain, over the cap") << "/file10000" << qint64(4096) << QByteArray("[]");
        QTest::newRow("packed under the cap, unpacked over it") << "/gzip-10000" << qint64(4096) << QByteArray("[]");
        QTest::newRow("packed, unpacked at the cap") << "/gzip-10000" << qint64(10000)
                                                     << "[\"" + bytesOfLength(10000) + "\"]";
    }

    void requestAnswerLargerThanTheCapIsNoAnswer()
    {
        QFETCH(QString, path);
        QFETCH(qint64, cap);
        QFETCH(QByteArray, args);
        webAccessSettings().maxBodySize = cap;
        m_f.page->eval(get(path));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        QCOMPARE(m_f.page->argsOf("record").first(), QJsonDocument::fromJson(args).array());
    }

    // The bound of silence counts only the time a transfer is under way
    // and the server sends nothing: bodies that come steadily for longer
    // than the bound end whole, and a seventh transfer to the same host,
    // which waits for one of the six connections, is not ended for the
    // time it waited unsent.
    void steadyTransfersOutlastTheBoundAndASeventhWaitsItsTurn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("requests") << "get";
        QTest::newRow("downloads") << "download";
    }

    void steadyTransfersOutlastTheBoundAndASeventhWaitsItsTurn()
    {
        QFETCH(QString, kind);
        webAccessSettings().silenceBound = 1500;
        const QByteArray steady = QByteArray("steady;").repeated(25);
        const bool download = kind == "download";
        for (int i = 0; i < 6; ++i)
            m_f.page->eval(download ? this->download("/steady", QString("/steady/%1.txt").arg(i)) : get("/steady"));
        QVERIFY(m_server->waitForRequests(6, 20000));
        m_f.page->eval(download ? this->download("/file1000", "/steady/seventh.bin", "other") : get("/json", "other"));
        if (download) {
            QVERIFY(waitForDownloadEnd("other"));
            QVERIFY(QTest::qWaitFor([&] {
                int ends = 0;
                for (const QJsonObject& record : records("record"))
                    ends += record.value("status").toString() != "download in progress";
                return ends == 6;
            }, 20000));
            QCOMPARE(records("other").last().value("status").toString(), QString("download complete"));
            QCOMPARE(readFile(m_f.app.folder() + "/steady/seventh.bin"), bytesOfLength(1000));
            for (int i = 0; i < 6; ++i)
                QCOMPARE(readFile(m_f.app.folder() + QString("/steady/%1.txt").arg(i)), steady);
        } else {
            QVERIFY(m_f.page->waitForCalls("other", 1));
            QVERIFY(m_f.page->waitForCalls("record", 6));
            QCOMPARE(m_f.page->argsOf("other").first(), QJsonDocument::fromJson("[" + kJsonBody + "]").array());
            for (const QJsonArray& args : m_f.page->argsOf("record"))
                QCOMPARE(args, QJsonArray{QString::fromUtf8(steady)});
        }
        QCOMPARE(m_server->requests().size(), 7);
    }

    // The application folder holds the program and its page beside what
    // a download may write: those are refused before anything is fetched,
    // and stay as they were.
    void downloadNeverReplacesTheProgramsOwnFiles_data()
    {
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QTest::addColumn<QString>("dest");
        QTest::newRow("the program") << "/" + program;
        QTest::newRow("the program, no leading slash") << program;
        QTest::newRow("a page file") << "/data/html/words.js";
        QTest::newRow("a page file, by a current-folder segment") << "/data/./html/words.js";
        QTest::newRow("a new file in the page folder") << "/data/html/new.js";
        QTest::newRow("the page folder itself") << "/data/html";
    }

    void downloadNeverReplacesTheProgramsOwnFiles()
    {
        QFETCH(QString, dest);
        const QString app = m_f.app.folder();
        const QString program = app + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(bridgetest::writeFile(program, "PROGRAM"));
        QVERIFY(bridgetest::writeFile(app + "/data/html/words.js", "PAGE"));
        const QStringList pageFiles = QDir(app + "/data/html").entryList(QDir::Files | QDir::Hidden);
        m_f.page->eval(download("/file1000", dest));
        QVERIFY(waitForDownloadEnd("record"));
        QVERIFY(drainScripts());
        QCOMPARE(records("record").size(), 1);
        const QJsonObject last = records("record").last();
        QCOMPARE(last.value("status").toString(), QString("download error"));
        QCOMPARE(last.value("message").toString(), "The destination is one of the program's own files: " + dest);
        QCOMPARE(readFile(program), QByteArray("PROGRAM"));
        QCOMPARE(readFile(app + "/data/html/words.js"), QByteArray("PAGE"));
        QCOMPARE(QDir(app + "/data/html").entryList(QDir::Files | QDir::Hidden), pageFiles);
        for (const HttpTestServer::Request& request : m_server->requests())
            QCOMPARE(request.path, QByteArray("/number"));
    }

    // A download stopped by its identity ends as stopped, before any byte
    // came or inside its body: the old file stays, nothing is left beside
    // it, and a stop of a download that is not running changes nothing.
    void stoppedDownloadKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("before any byte") << "/silent";
        QTest::newRow("inside the body") << "/stall";
    }

    void stoppedDownloadKeepsTheOldFile()
    {
        QFETCH(QString, path);
        const QString folder = m_f.app.folder() + "/stopped";
        QDir(folder).removeRecursively();
        QVERIFY(bridgetest::writeFile(folder + "/old.bin", "kept"));
        const QString other = m_f.page->eval(download("/file10000", "/beside-stopped/other.bin", "other")).toString();
        const QString id = m_f.page->eval(download(path, "/stopped/old.bin")).toString();
        QVERIFY(m_server->waitForRequests(2, 20000));
        if (path == "/stall")
            QVERIFY(m_f.page->waitForCalls("record", 1));
        QVERIFY(waitForDownloadEnd("other"));
        // The one that ended is not running: a stop of it, or of a download
        // that never was, is refused.
        QCOMPARE(m_f.page->eval(QString("zorDesk.stopDownload(%1)").arg(literal(other))).toString(), QString("false"));
        QCOMPARE(m_f.page->eval("zorDesk.stopDownload('12345')").toString(), QString("false"));
        QCOMPARE(m_f.page->eval(QString("zorDesk.stopDownload(%1)").arg(literal(id))).toString(), QString("true"));
        QVERIFY(waitForDownloadEnd("record"));
        const QString order = endsWithOneFinalRecord("record");
        QVERIFY2(order.isEmpty(), qPrintable(order));
        QCOMPARE(records("record").last(), (QJsonObject{{"status", "download error"}, {"message", "Download stopped"}}));
        QCOMPARE(m_f.page->argsOf("record").last().at(1).toString(), id);
        QCOMPARE(m_f.page->eval(QString("zorDesk.stopDownload(%1)").arg(literal(id))).toString(), QString("false"));
        QCOMPARE(readFile(folder + "/old.bin"), QByteArray("kept"));
        QCOMPARE(readFile(m_f.app.folder() + "/beside-stopped/other.bin"), bytesOfLength(10000));
        QCOMPARE(filesIn(folder).keys(), QStringList{"old.bin"});
        QCOMPARE(filesBeingWritten(folder, "old.bin"), QList<qint64>());
    }

    // A download stopped while it waits for one of its host's six
    // connections leaves the queue: it is never fetched, takes no
    // connection when one frees, and six new downloads to that host all go
    // out. The waiting one is stopped first and the running ones after it
    // in the same script, as a page stops all its downloads at once.
    void downloadStoppedWhileWaitingLeavesTheQueue()
    {
        const int connections = 6;   // Qt's per host
        const auto endsOf = [&](const QString& callback) {
            QList<QJsonObject> ends;
            for (const QJsonObject& record : records(callback)) {
                if (record.value("status").toString() != "download in progress")
                    ends << record;
            }
            return ends;
        };
        QStringList ids;
        for (int i = 0; i < connections; ++i)
            ids << m_f.page->eval(download("/stall", QString("/queue/running%1.bin").arg(i))).toString();
        QVERIFY(m_server->waitForRequests(connections, 20000));
        ids.prepend(m_f.page->eval(download("/file10000", "/queue/waiting.bin")).toString());
        QStringList stops;
        for (const QString& id : ids)
            stops << QString("zorDesk.stopDownload(%1)").arg(literal(id));
        const QStringList answers = m_f.page->eval("[" + stops.join(", ") + "]").toStringList();
        QCOMPARE(answers.count("true"), ids.size());
        QVERIFY(QTest::qWaitFor([&] { return endsOf("record").size() == ids.size(); }, 20000));
        for (const QJsonObject& end : endsOf("record"))
            QCOMPARE(end, (QJsonObject{{"status", "download error"}, {"message", "Download stopped"}}));

        // Six new ones that the server holds all go out at once.
        for (int i = 0; i < connections; ++i)
            m_f.page->eval(download("/stall", QString("/queue/new%1.bin").arg(i), "other"));
        const auto held = [&] {
            int count = 0;
            for (const HttpTestServer::Request& request : m_server->requests())
                count += request.path == "/stall";
            return count - connections;
        };
        QVERIFY2(QTest::qWaitFor([&] { return held() == connections; }, 20000),
                 qPrintable(QString("%1 of the new downloads went out").arg(held())));
        for (const HttpTestServer::Request& request : m_server->requests())
            QCOMPARE(request.path, QByteArray("/stall"));
        QVERIFY(!QFile::exists(m_f.app.folder() + "/queue/waiting.bin"));
    }

    void downloadsAtOnceKeepTheirOwnTargetsAndCallbacks()
    {
        m_f.page->eval(download("/slow", "/a.txt", "record"));
        m_f.page->eval(download("/file1000", "/b.bin", "other"));
        QVERIFY(waitForDownloadEnd("record"));
        QVERIFY(waitForDownloadEnd("other"));
        QCOMPARE(readFile(m_f.app.folder() + "/a.txt"), QByteArray("slow body in pieces"));
        QCOMPARE(readFile(m_f.app.folder() + "/b.bin"), bytesOfLength(1000));
        QCOMPARE(records("record").last().value("length").toDouble(), 19.0);
        QCOMPARE(records("other").last().value("length").toDouble(), 1000.0);
        for (const QJsonObject& record : records("record"))
            QVERIFY(record.value("length").toDouble() != 1000.0);
    }

    void downloadTargetsStayBelowTheApplicationFolder_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("written");   // below the application folder; "" when refused
        QTest::newRow("nested path") << "/data/downloads/a/b.bin" << "/data/downloads/a/b.bin";
        QTest::newRow("dots inside names") << "/data/..x/y..bin" << "/data/..x/y..bin";
        QTest::newRow("current-folder segment") << "/data/./c.bin" << "/data/c.bin";
        QTest::newRow("doubled slash") << "//data//d.bin" << "/data/d.bin";
        QTest::newRow("link to a folder inside") << "/data/alias/e.bin" << "/data/real/e.bin";
        QTest::newRow("parent segment") << "/../x.txt" << "";
        QTest::newRow("parent segment that comes back") << "/data/../x.txt" << "";
        QTest::newRow("parent segment at the end") << "/data/.." << "";
        QTest::newRow("parent segments out of a subfolder") << "/data/html/../../../escaped/x.txt" << "";
        // Without its leading slash a destination names the same place
        // below the folder, never one beside it.
        QTest::newRow("no leading slash") << "data/downloads/ok.bin" << "/data/downloads/ok.bin";
        QTest::newRow("no leading slash, a name that would extend the folder's") << "-beside.bin" << "/-beside.bin";
        QTest::newRow("no leading slash, parent segment") << "data/../../x.txt" << "";
        QTest::newRow("link to a folder outside") << "/data/out/x.txt" << "";
        QTest::newRow("link to a file outside") << "/data/outside.lnk" << "";
        QTest::newRow("link to the folder above") << "/data/up/escaped/x.txt" << "";
        QTest::newRow("nothing typed") << "" << "";
        QTest::newRow("blanks") << "  " << "";
    }

    void downloadTargetsStayBelowTheApplicationFolder()
    {
        QFETCH(QString, dest);
        QFETCH(QString, written);
        const QString app = m_f.app.folder();
        const QString outside = m_f.app.path("outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(app + "/data/real"));
        QVERIFY(bridgetest::writeFile(m_f.app.path("outside.txt"), "outside"));
        for (const char* name : {"alias", "out", "outside.lnk", "up"})
            QFile::remove(app + "/data/" + name);
        QVERIFY(QFile::link(app + "/data/real", app + "/data/alias"));
        QVERIFY(QFile::link(outside, app + "/data/out"));
        QVERIFY(QFile::link(m_f.app.path("outside.txt"), app + "/data/outside.lnk"));
        QVERIFY(QFile::link(m_f.app.root(), app + "/data/up"));
        const auto entriesOutside = [&] {
            QStringList entries;
            QDirIterator it(m_f.app.root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString entry = it.next();
                if (!entry.startsWith(app + "/"))
                    entries << entry;
            }
            return entries;
        };
        const QStringList before = entriesOutside();

        m_f.page->eval(download("/file1000", dest));
        QVERIFY(waitForDownloadEnd("record"));
        const QString order = endsWithOneFinalRecord("record");
        QVERIFY2(order.isEmpty(), qPrintable(order));
        if (written.isEmpty()) {
            QCOMPARE(records("record").last().value("status").toString(), QString("download error"));
            const QString message = records("record").last().value("message").toString();
            QVERIFY2(message.contains("not below the application folder"), qPrintable(message));
            // Refused before anything was fetched: the only request that
            // reached the server is the one that drained the page's scripts.
            for (const HttpTestServer::Request& request : m_server->requests())
                QCOMPARE(request.path, QByteArray("/number"));
        } else {
            QCOMPARE(records("record").last().value("status").toString(), QString("download complete"));
            QCOMPARE(readFile(app + written), bytesOfLength(1000));
        }
        // Nothing was made or changed outside the application folder.
        QCOMPARE(entriesOutside(), before);
        QCOMPARE(readFile(m_f.app.path("outside.txt")), QByteArray("outside"));
    }

    void downloadGoesBelowAnApplicationFolderReachedThroughALink()
    {
        // An application folder installed behind a link is still the
        // application folder.
        const QString link = m_f.app.path("app-link");
        QVERIFY(QFile::link(m_f.app.folder(), link));
        bridgetest::BridgePage page(link);
        QVERIFY(page.waitForPage());
        page.eval(QString("zorDesk.downloadFile(%1, '', '/data/downloads/f.bin', 'record')")
                      .arg(literal(m_server->url("/file1000"))));
        QVERIFY(QTest::qWaitFor([&] {
            const QList<QJsonArray> all = page.argsOf("record");
            return !all.isEmpty() && all.last().at(0).toObject().value("status").toString() != "download in progress";
        }, 20000));
        QCOMPARE(page.argsOf("record").last().at(0).toObject().value("status").toString(), QString("download complete"));
        QCOMPARE(readFile(m_f.app.folder() + "/data/downloads/f.bin"), bytesOfLength(1000));
        QCOMPARE(page.argsOf("record").last().at(0).toObject().value("file").toString(),
                 QFileInfo(m_f.app.folder() + "/data/downloads/f.bin").canonicalFilePath());
    }

    void rawPageReadReturnsTheAnswerAsItArrived_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("answerStart");
        QTest::newRow("http") << "http://127.0.0.1:1/raw"
            << QByteArray("GET http://127.0.0.1:1/raw HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
            << "HTTP/1.1 200 OK\r\nX-Test: yes\r\n";
        QTest::newRow("https goes out plain on the same port") << "https://127.0.0.1/raw"
            << QByteArray("GET https://127.0.0.1/raw HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
            << "HTTP/1.1 200 OK\r\n";
    }

    void rawPageReadReturnsTheAnswerAsItArrived()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, request);
        QFETCH(QString, answerStart);
        webAccessSettings().rawPort = m_server->port();
        const QString answer = m_f.page->eval(QString("zorDesk.readWEBPage(%1)").arg(literal(url))).toString();
        QVERIFY2(answer.startsWith(answerStart), qPrintable(answer));
        QVERIFY(m_server->waitForRequests(1, 20000));
        QCOMPARE(m_server->requests().first().raw, request);
    }

    void rawPageReadGivesNothingWithoutAnAnswer_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("host never answers") << true;
        QTest::newRow("connection refused") << false;
    }

    void rawPageReadGivesNothingWithoutAnAnswer()
    {
        QFETCH(bool, listening);
        webAccessSettings().rawPort = listening ? m_server->port() : closedPort();
        webAccessSettings().pageAnswerTimeout = 200;
        QCOMPARE(m_f.page->eval("zorDesk.readWEBPage('http://127.0.0.1/silent')").toString(), QString(""));
    }

    void rawRequestsCarryNoLinesOfTheUrl()
    {
        webAccessSettings().rawPort = m_server->port();
        webAccessSettings().reachabilityHost = "127.0.0.1/a\r\nX-Injected: 1\r\n";
        m_f.page->eval("zorDesk.readWEBPage('http://127.0.0.1/a\\r\\nX-Injected: 1\\r\\n')");
        m_f.page->eval("zorDesk.isDranvoOnline()");
        m_f.page->eval("zorDesk.readWEBPage('http://127.0.0.1/raw')");   // ends the row of requests
        QVERIFY(m_server->waitForRequests(1, 20000));
        for (const HttpTestServer::Request& request : m_server->requests())
            QVERIFY2(!request.raw.contains("\nX-Injected"), request.raw.constData());
        QCOMPARE(m_server->requests().last().path, QByteArray("/raw"));
    }

    void reachabilityProbe_data()
    {
        QTest::addColumn<QString>("server");   // listening, silent, closed
        QTest::addColumn<QString>("result");
        QTest::newRow("any answer counts, an error status too") << "listening" << "true";
        QTest::newRow("no answer") << "silent" << "false";
        QTest::newRow("nothing listens") << "closed" << "false";
    }

    void reachabilityProbe()
    {
        QFETCH(QString, server);
        QFETCH(QString, result);
        webAccessSettings().reachabilityHost = "127.0.0.1";
        webAccessSettings().rawPort = server == "closed" ? closedPort() : m_server->port();
        webAccessSettings().probeAnswerTimeout = 200;
        if (server == "silent")
            m_server->route("/", [](QTcpSocket*, const HttpTestServer::Request&) {});
        QCOMPARE(m_f.page->eval("zorDesk.isDranvoOnline()").toString(), result);
        if (server == "listening") {
            QVERIFY(m_server->waitForRequests(1, 20000));
            QCOMPARE(m_server->requests().first().raw, QByteArray("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        } else if (server == "silent") {
            // Both probes went out, plain and on the same port.
            QVERIFY(m_server->waitForRequests(2, 20000));
        }
    }

    void browserOpensTheUrl()
    {
        BrowserRecorder recorder;
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        QDesktopServices::setUrlHandler("https", &recorder, "open");
        m_f.page->eval("zorDesk.openBrowser('http://example.invalid/a b?x=1')");
        m_f.page->eval("zorDesk.OpenBrowserPage('https://example.invalid/page')");
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl("http://example.invalid/a%20b?x=1"),
                                               QUrl("https://example.invalid/page")}));
    }

    void pageDownloadShowsItsProgress()
    {
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        QVERIFY(site.openPage());
        const bridgetest::BridgePage& page = *site.page;
        page.eval(QString("document.getElementById('download-url').value = %1;"
                          "document.getElementById('download-dest').value = '/data/downloads/f.bin';"
                          "document.getElementById('web-download').click();")
                      .arg(literal(m_server->url("/file1000"))));
        QVERIFY(QTest::qWaitFor([&] {
            return page.eval("document.getElementById('download-state').textContent").toString().startsWith("Saved");
        }, 20000));
        QCOMPARE(page.eval("document.getElementById('download-bar').value").toInt(), 100);
        QCOMPARE(readFile(site.app.folder() + "/data/downloads/f.bin"), bytesOfLength(1000));
        // "/data/downloads/f.bin" would read as a path from the root: the
        // line names the file where it really is.
        const QString saved = QFileInfo(site.app.folder() + "/data/downloads/f.bin").canonicalFilePath();
        QVERIFY(saved.startsWith('/') && saved != "/data/downloads/f.bin");
        QCOMPARE(page.eval("document.getElementById('download-state').textContent").toString(),
                 "Saved 1000 bytes to " + saved);
        // The line reads like the server tools' answer lines: whole in the
        // first window without scrolling, whole in its tooltip, and in the
        // colour of its outcome.
        page.view()->page()->setViewportSize(QSize(800, 600));
        const QString lineLook = "(function (line) { var look = getComputedStyle(line);"
                                 " return [line.className, look.color, line.title === line.textContent,"
                                 " line.scrollHeight <= line.clientHeight].join(' '); })"
                                 "(document.getElementById('download-state'))";
        QCOMPARE(page.eval(lineLook).toString(), QString("done rgb(32, 96, 32) true true"));

        // A failure shows its reason, not only that it failed.
        const QStringList failures[] = {
            {m_server->url("/missing"), "Download failed: HTTP 404 Not Found"},
            {QString("http://127.0.0.1:%1/x").arg(closedPort()), "Download failed: Connection refused"},
            {"abc", "Download failed: Protocol \"\" is unknown"},
            {m_server->url("/shorter-than-announced"),
             "Download failed: the server announced two different lengths: 1000 and 1500 bytes"},
            {m_server->url("/longer-than-announced"),
             "Download failed: the server announced two different lengths: 1500 and 1000 bytes"},
            {m_server->url("/two-lengths"),
             "Download failed: the server announced two different lengths: 1000 and 2000 bytes"},
            {m_server->url("/gzip-cut"), "Download failed: the compressed file ended before its end came: it was cut short"},
            {m_server->url("/deflate-broken"), "Download failed: the compressed file cannot be unpacked"},
            {m_server->url("/gzip-letters"), "Download failed: the compressed file cannot be unpacked"},
            {m_server->url("/cut"), "Download failed: only 4 of the 100 bytes announced came"},
            {m_server->url("/unreadable-length"), "Download failed: the server announced a length that cannot be read"},
        };
        for (const QStringList& failure : failures) {
            page.eval(QString("document.getElementById('download-url').value = %1;"
                              "document.getElementById('web-download').click();")
                          .arg(literal(failure.at(0))));
            QTRY_COMPARE_WITH_TIMEOUT(page.eval("document.getElementById('download-state').textContent").toString(),
                                      failure.at(1), 20000);
            QCOMPARE(page.eval("document.getElementById('download-bar').value").toInt(), 0);
            QCOMPARE(page.eval(lineLook).toString(), QString("failed rgb(160, 32, 32) true true"));
        }
        QCOMPARE(readFile(site.app.folder() + "/data/downloads/f.bin"), bytesOfLength(1000));
    }

    // An empty "Save as" is refused on the page, in its words, and nothing is
    // fetched.
    void pageRefusesAnEmptySaveAs_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing typed") << "";
        QTest::newRow("blanks") << "   ";
    }

    void pageRefusesAnEmptySaveAs()
    {
        QFETCH(QString, typed);
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        QVERIFY(site.openPage());
        const bridgetest::BridgePage& page = *site.page;
        page.type("download-url", m_server->url("/file1000"));
        page.type("download-dest", typed);
        page.click("web-download");
        QCOMPARE(page.text("#download-state"), QString("Not sent: no file name given to save as"));
        QCOMPARE(page.eval("document.getElementById('download-state').className").toString(), QString("failed"));

        // A good download after it is the only request the server sees.
        page.type("download-dest", "/data/downloads/after.bin");
        page.click("web-download");
        QTRY_VERIFY_WITH_TIMEOUT(page.text("#download-state").startsWith("Saved"), 20000);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(readFile(site.app.folder() + "/data/downloads/after.bin"), bytesOfLength(1000));
    }

    // Save as the program is refused in the page's words, and nothing is
    // fetched.
    void pageRefusesTheProgramAsSaveAs()
    {
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        QVERIFY(site.openPage());
        const bridgetest::BridgePage& page = *site.page;
        const QString program = "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(bridgetest::writeFile(site.app.folder() + program, "PROGRAM"));
        page.type("download-url", m_server->url("/file1000"));
        page.type("download-dest", program);
        page.click("web-download");
        QTRY_COMPARE_WITH_TIMEOUT(page.text("#download-state"),
                                  "Download failed: " + program +
                                      " is one of the program's own files, which a download never replaces",
                                  20000);
        QCOMPARE(page.eval("document.getElementById('download-state').className").toString(), QString("failed"));
        QCOMPARE(readFile(site.app.folder() + program), QByteArray("PROGRAM"));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // A download pressed while another runs waits for it; the line follows
    // the running one, then starts the next naming the end of the one
    // before it, and keeps naming it at its own end.
    void pageDownloadPressedDuringAnotherWaitsAndShowsBothEnds()
    {
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        QVERIFY(site.openPage());
        const bridgetest::BridgePage& page = *site.page;
        HeldBody held(bytesOfLength(2000), 1000);
        QVERIFY(startHeldDownload(page, held));
        page.type("download-url", m_server->url("/file1000"));
        page.type("download-dest", "/data/downloads/second.bin");
        page.click("web-download");
        QVERIFY2(page.text("#download-state").endsWith(" \u2014 the next download waits for it to end"),
                 qPrintable(page.text("#download-state")));

        held.end(true);
        QTRY_VERIFY_WITH_TIMEOUT(page.text("#download-state").startsWith("Saved 1000 bytes"), 20000);
        const QString first = QFileInfo(site.app.folder() + "/data/downloads/first.bin").canonicalFilePath();
        const QString second = QFileInfo(site.app.folder() + "/data/downloads/second.bin").canonicalFilePath();
        QCOMPARE(page.text("#download-state"), "Saved 1000 bytes to " + second +
                                                   " (the download before it: Saved 2000 bytes to " + first + ")");
        QCOMPARE(page.eval("document.getElementById('download-state').className").toString(), QString("done"));
        QCOMPARE(readFile(site.app.folder() + "/data/downloads/first.bin"), bytesOfLength(2000));
        QCOMPARE(readFile(site.app.folder() + "/data/downloads/second.bin"), bytesOfLength(1000));
        const QList<HttpTestServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, QByteArray("/file1000"));
    }

    // A refusal pressed while a download runs shares its line: it must stay
    // there until that download's end, and at it, instead of being replaced
    // by the next progress.
    void pageRefusalDuringADownloadStaysOnItsLine_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("why");
        QTest::newRow("no address") << QString() << "/data/downloads/x.bin" << "no address given";
        QTest::newRow("no file name") << "http://127.0.0.1:1/x" << "  " << "no file name given to save as";
    }

    void pageRefusalDuringADownloadStaysOnItsLine()
    {
        QFETCH(QString, url);
        QFETCH(QString, dest);
        QFETCH(QString, why);
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        QVERIFY(site.openPage());
        const bridgetest::BridgePage& page = *site.page;
        HeldBody held(bytesOfLength(2000), 1000);
        QVERIFY(startHeldDownload(page, held));
        page.type("download-url", url);
        page.type("download-dest", dest);
        page.click("web-download");
        const QString refusal = " \u2014 the download pressed after it was not sent: " + why;
        QVERIFY2(page.text("#download-state").endsWith(refusal), qPrintable(page.text("#download-state")));

        held.end(true);
        QTRY_VERIFY_WITH_TIMEOUT(page.text("#download-state").startsWith("Saved 2000 bytes"), 20000);
        QVERIFY2(page.text("#download-state").endsWith(refusal), qPrintable(page.text("#download-state")));
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A download whose server stalls shows the bytes that came, ends
    // failed for the silence in its own words, keeps the old file and
    // leaves nothing beside it; the download waiting behind it then runs.
    void pageStalledDownloadEndsAndTheNextRuns()
    {
        webAccessSettings().silenceBound = 1500;
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        bridgetest::PageUser page(site.app.folder());
        QVERIFY(page.waitForPage());
        const QString folder = site.app.folder() + "/data/downloads";
        QVERIFY(bridgetest::writeFile(folder + "/first.bin", "kept"));
        bridgetest::watchTexts(page, {"download-state"});
        page.eval(bridgetest::typeScript("download-dest", "/data/downloads/first.bin") +
                  bridgetest::pressScript("download-url", m_server->url("/stall"), "web-download") +
                  bridgetest::typeScript("download-dest", "/data/saved/second.bin") +
                  bridgetest::pressScript("download-url", m_server->url("/file1000"), "web-download"));
        QTRY_VERIFY_WITH_TIMEOUT(page.text("#download-state").startsWith("Saved"), 20000);
        const QString second = QFileInfo(site.app.folder() + "/data/saved/second.bin").canonicalFilePath();
        QCOMPARE(page.text("#download-state"),
                 "Saved 1000 bytes to " + second +
                     " (the download before it: Download failed: the server sent nothing for 1500 ms)");
        QVERIFY2(bridgetest::shownIn(page, "download-state")
                     .contains("Received 1000 of 100000 bytes \u2014 the next download waits for it to end"),
                 qPrintable(bridgetest::shownIn(page, "download-state").join("\n")));
        QCOMPARE(readFile(folder + "/first.bin"), QByteArray("kept"));
        QCOMPARE(readFile(site.app.folder() + "/data/saved/second.bin"), bytesOfLength(1000));
        QCOMPARE(filesIn(folder).keys(), QStringList{"first.bin"});
        QCOMPARE(filesBeingWritten(folder, "first.bin"), QList<qint64>());
        QCOMPARE(m_server->requests().size(), 2);
    }

    // The bound of silence as it is, waited out once: the one place where
    // its real value matters.
    void pageStalledDownloadEndsAfterThirtySeconds()
    {
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        bridgetest::PageUser page(site.app.folder());
        QVERIFY(page.waitForPage());
        page.eval(bridgetest::typeScript("download-dest", "/data/downloads/first.bin") +
                  bridgetest::pressScript("download-url", m_server->url("/stall"), "web-download"));
        QTRY_COMPARE_WITH_TIMEOUT(page.text("#download-state"), QString("Received 1000 of 100000 bytes"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(page.text("#download-state"),
                                  QString("Download failed: the server sent nothing for 30 s"), 60000);
        QCOMPARE(filesIn(site.app.folder() + "/data/downloads").keys(), QStringList());
    }

    // The person stops the running download, before any byte came or
    // inside its body, and takes a waiting one off the queue: the stopped
    // one reads so and keeps the old file, the one taken off is never
    // fetched, and the one left in the queue runs.
    void pageStopsTheRunningDownloadAndTakesOneOffTheQueue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("before any byte") << "/silent";
        QTest::newRow("inside the body") << "/stall";
    }

    void pageStopsTheRunningDownloadAndTakesOneOffTheQueue()
    {
        QFETCH(QString, path);
        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        bridgetest::PageUser page(site.app.folder());
        QVERIFY(page.waitForPage());
        const QString folder = site.app.folder() + "/data/downloads";
        QVERIFY(bridgetest::writeFile(folder + "/first.bin", "kept"));
        QVERIFY(page.eval("document.getElementById('download-stop').disabled").toBool());
        page.eval(bridgetest::typeScript("download-dest", "/data/downloads/first.bin") +
                  bridgetest::pressScript("download-url", m_server->url(path), "web-download") +
                  bridgetest::typeScript("download-dest", "/data/saved/second.bin") +
                  bridgetest::pressScript("download-url", m_server->url("/file1000"), "web-download") +
                  bridgetest::typeScript("download-dest", "/data/saved/third.bin") +
                  bridgetest::pressScript("download-url", m_server->url("/file10000"), "web-download"));
        QVERIFY(m_server->waitForRequests(1, 20000));
        if (path == "/stall")
            QTRY_VERIFY_WITH_TIMEOUT(page.text("#download-state").startsWith("Received 1000 of 100000 bytes"), 20000);
        QCOMPARE(page.text("#download-waiting"),
                 "Waits: " + m_server->url("/file1000") + " \u2192 /data/saved/second.bin" + "Take off" +
                 "Waits: " + m_server->url("/file10000") + " \u2192 /data/saved/third.bin" + "Take off");
        page.eval("document.querySelectorAll('#download-waiting .take-off')[1].click()");
        QVERIFY2(page.text("#download-state").endsWith(" \u2014 the next download waits for it to end"),
                 qPrintable(page.text("#download-state")));
        QVERIFY(!page.eval("document.getElementById('download-stop').disabled").toBool());
        page.click("download-stop");

        QTRY_VERIFY_WITH_TIMEOUT(page.text("#download-state").startsWith("Saved"), 20000);
        const QString second = QFileInfo(site.app.folder() + "/data/saved/second.bin").canonicalFilePath();
        QCOMPARE(page.text("#download-state"),
                 "Saved 1000 bytes to " + second + " (the download before it: Download stopped: nothing was saved, "
                                                   "/data/downloads/first.bin is as it was)");
        QCOMPARE(page.text("#download-waiting"), QString());
        QVERIFY(page.eval("document.getElementById('download-stop').disabled").toBool());
        QCOMPARE(readFile(folder + "/first.bin"), QByteArray("kept"));
        QCOMPARE(filesIn(folder).keys(), QStringList{"first.bin"});
        QVERIFY(!QFile::exists(site.app.folder() + "/data/saved/third.bin"));
        QCOMPARE(filesBeingWritten(folder, "first.bin"), QList<qint64>());
        // Only the stopped one and the one left in the queue were fetched.
        QVERIFY(drainScripts());
        QStringList fetched;
        for (const HttpTestServer::Request& request : m_server->requests())
            fetched << QString::fromUtf8(request.path);
        QCOMPARE(fetched, (QStringList{path, "/file1000", "/number"}));
    }

    void bridgeGoesWithRequestsInFlight()
    {
        m_server->route("/hang", [](QTcpSocket* c, const HttpTestServer::Request&) {
            c->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
        });
        m_f.page->eval(get("/hang"));
        m_f.page->eval(QString("zorDesk.WEBPost(%1, 'x', 'record')").arg(literal(m_server->url("/hang"))));
        m_f.page->eval(download("/hang", "/hang/hang.bin"));
        QVERIFY(m_server->waitForRequests(3, 20000));
        // The part that came is being written beside the file.
        QTRY_COMPARE_WITH_TIMEOUT(filesBeingWritten(m_f.app.folder() + "/hang", "hang.bin"), QList<qint64>{4}, 20000);
        m_f.close();   // must neither crash nor write the file
        QVERIFY(!QFile::exists(m_f.app.folder() + "/hang/hang.bin"));
        QCOMPARE(filesBeingWritten(m_f.app.folder() + "/hang", "hang.bin"), QList<qint64>());
    }

    // The handler that no signal reaches appends a reply's body to a fixed
    // file only when the body is whole.
    void unconnectedReplyHandlerAppendsOnlyWholeBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("appended");   // "<missing>": no file
        QTest::newRow("whole body") << "/json" << kJsonBody;
        QTest::newRow("error status") << "/missing" << QByteArray("<missing>");
        QTest::newRow("connection cut mid-body") << "/cut" << QByteArray("<missing>");
        QTest::newRow("shorter than announced") << "/shorter-than-announced" << QByteArray("<missing>");
        QTest::newRow("longer than announced") << "/longer-than-announced" << QByteArray("<missing>");
    }

    void unconnectedReplyHandlerAppendsOnlyWholeBodies()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, appended);
        // Its file is named relative to the working folder.
        const QString work = m_f.app.path("work");
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work + "/C:/Qt/Dummy"));
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(m_server->url(path))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        m_f.page->bridge()->replyFinished(reply);
        QDir::setCurrent(previous);
        QCOMPARE(readFile(work + "/C:/Qt/Dummy/downloaded.txt"), appended);
    }

    void replySlotsIgnoreANullReply()
    {
        m_f.page->eval("zorDesk.WEBReceived(null); zorDesk.fileDownloaded(null); zorDesk.replyFinished(null);");
        m_f.page->bridge()->WEBReceived(nullptr);
        m_f.page->bridge()->fileDownloaded(nullptr);
        m_f.page->bridge()->replyFinished(nullptr);
        // Nothing was queued: the next answer is the first the page sees.
        m_f.page->eval(get("/number"));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        QCOMPARE(m_f.page->calls().size(), 1);
    }
};

QTEST_MAIN(JsWebTest)
#include "js_web_test.moc"
