// Web access: requests, downloads, the raw probes and the browser.
#include "JS.h"
#include "JS_web_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <limits>
#include <memory>

#include <zlib.h>

WebAccessSettings& webAccessSettings()
{
    static WebAccessSettings settings;
    return settings;
}

namespace {

// Each reply carries what its own request was given, so that requests and
// downloads running at once never answer each other's callbacks.
const char* const kReplyCallback = "zorCallback";
const char* const kReplyDestination = "zorDestination";
const char* const kReplyTooLarge = "zorTooLarge";
const char* const kReplyTarget = "zorTarget";
const char* const kReplySaveError = "zorSaveError";
// The identity the page knows a download by, and what it has received.
const char* const kReplyDownloadId = "zorDownloadId";
const char* const kReplyReceived = "zorReceived";
// Why a transfer was aborted before its end: the person stopped it, or
// the server sent nothing for this many ms.
const char* const kReplyStopped = "zorStopped";
const char* const kReplySilentFor = "zorSilentFor";
const char* const kReplyProgressOwed = "zorProgressOwed";
const char* const kReplyUnpackFailed = "zorUnpackFailed";
const char* const kProgressPace = "progressPace";

QUrl toUrl(const QString& text)
{
    return QUrl(text, QUrl::TolerantMode);
}

// The argument of the callback for one reply body: a body that is JSON
// passes as that value, anything else as a string; an empty body gives no
// argument. Nothing a server sends can run as script.
QString bodyArgument(const QByteArray& body)
{
    if (body.isEmpty())
        return QString();
    // Wrapped in an array so that bare numbers, strings and literals are
    // recognised as JSON too.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error == QJsonParseError::NoError && document.array().size() == 1) {
        const QString json = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
        return JS::jsonForScript(json.mid(1, json.size() - 2));
    }
    return JS::javaScriptStringLiteral(QString::fromUtf8(body));
}

// The last record names the saved file by its absolute path in "file": the
// destination the page gave reads like one but lies below the application
// folder.
QString downloadRecord(const QString& status, qint64 length, qint64 copied, qint64 percent,
                       const QString& file = QString())
{
    QJsonObject record{{"status", status},
                       {"length", double(length)},
                       {"copied", double(copied)},
                       {"percent", double(percent)}};
    if (!file.isEmpty())
        record.insert("file", file);
    return QString::fromUtf8(QJsonDocument(record).toJson());
}

// "message" says why, so that the page can tell a refused connection from a
// missing file or a full disk; `values` carry the figures of that cause.
QString downloadErrorRecord(const QString& message, const QJsonObject& values = QJsonObject())
{
    QJsonObject record = values;
    record.insert("status", "download error");
    record.insert("message", message);
    return QString::fromUtf8(QJsonDocument(record).toJson());
}

// The causes of a body that does not match what its head announced.
const char* const kBodyLengthDiffers = "Body length differs from the announced length";
const char* const kLengthsDiffer = "The server announced different lengths";
// The causes of a transfer that ended before its body did.
const char* const kDownloadStopped = "Download stopped";
const char* const kServerSilent = "The server sent nothing";
// The causes of a compressed body that is no whole file.
const char* const kPackedBodyCut = "The compressed body ended before its end";
const char* const kPackedBodyBroken = "The compressed body cannot be unpacked";

// What the head's lengths say of a body of `received` bytes.
struct AnnouncedLength {
    enum Verdict { Kept, Missed, Unreadable, Differing };
    Verdict verdict = Kept;
    qint64 length = -1;       // Missed: the one length announced
    QList<qint64> lengths;    // Differing: each length announced, in order
};

// The encodings the bridge asks for and unpacks; a body in any other
// ("x-gzip" among them) is kept as it came.
bool packedBody(QNetworkReply* reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return encoding == "gzip" || encoding == "deflate";
}

// Qt unpacks a compressed body only when it chose the Accept-Encoding
// itself, and then hides the packed bytes that the head's length counts,
// drops one length header and reports a packed body cut short as whole.
// Asking for the same encodings ourselves keeps the body as it came over
// the wire: its bytes are counted against the length, and the bridge
// unpacks them and sees where the packed stream ends.
QNetworkRequest webRequest(const QString& url)
{
    QNetworkRequest request(toUrl(url));
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    return request;
}

// A reply from a request that did not ask for the encodings itself, whose
// body Qt unpacked out of sight.
bool unpackedByQt(QNetworkReply* reply)
{
    return packedBody(reply) && !reply->request().hasRawHeader("Accept-Encoding");
}

// Unpacks a "gzip" or "deflate" body piece by piece as it comes, and tells
// whether its packed stream came to its end: a body cut short inside it is
// no whole file, whatever the connection said.
class BodyInflater : public QObject {
    Q_OBJECT
public:
    explicit BodyInflater(QObject* parent) : QObject(parent) { start(MAX_WBITS + 32); }
    ~BodyInflater() override { inflateEnd(&m_stream); }

    // Appends the unpacked bytes of `packed` to `out`; false when they
    // cannot be unpacked or would make `out` larger than `cap`.
    bool feed(const QByteArray& packed, QByteArray* out, qint64 cap)
    {
        if (m_failed)
            return false;
        if (m_ended || packed.isEmpty())
            return true;   // what follows the stream's end is not part of the file
        // "deflate" is meant as a zlib stream, but some servers send the
        // bare deflate data: it is tried as such once the first bytes fail.
        if (m_unpacked == 0)
            m_firstBytes += packed;
        if (!inflateSome(packed, out, cap)) {
            if (m_unpacked != 0 || m_bare)
                return fail();
            m_bare = true;
            inflateEnd(&m_stream);
            start(-MAX_WBITS);
            const QByteArray first = m_firstBytes;
            if (!inflateSome(first, out, cap))
                return fail();
        }
        if (m_unpacked != 0)
            m_firstBytes.clear();
        return true;
    }
    bool ended() const { return m_ended; }

private:
    void start(int windowBits)
    {
        m_stream = z_stream();
        m_failed = inflateInit2(&m_stream, windowBits) != Z_OK;
    }
    bool fail()
    {
        m_failed = true;
        return false;
    }
    bool inflateSome(const QByteArray& packed, QByteArray* out, qint64 cap)
    {
        if (m_failed)
            return false;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
        m_stream.avail_in = uInt(packed.size());
        char buffer[16384];
        while (!m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const qint64 made = qint64(sizeof buffer - m_stream.avail_out);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return false;
            m_unpacked += made;
            if (out->size() + made > cap)
                return false;
            out->append(buffer, int(made));
            m_ended = result == Z_STREAM_END;
            // All input taken and nothing more to give out: wait for more.
            if (result == Z_BUF_ERROR || (m_stream.avail_in == 0 && m_stream.avail_out != 0))
                break;
        }
        return true;
    }

    z_stream m_stream;
    bool m_failed = false;
    bool m_ended = false;
    bool m_bare = false;
    qint64 m_unpacked = 0;
    QByteArray m_firstBytes;   // kept until the first bytes come out
};

// Qt does not always report a connection that the peer closes before the
// announced end as an error, and when a server announces several lengths
// it ends the body at the first, whatever came after it: the lengths
// themselves and the count of what came tell a whole body from a cut one.
// A length counts the bytes on the wire, packed ones for a compressed body.
// Of a body that Qt unpacked itself (not asked for by the bridge) only the
// unpacked bytes are seen, never the packed count the length was given
// for, so its unpacked size is not held against the length: a whole
// compressed body must never read as cut.
AnnouncedLength checkAnnouncedLength(QNetworkReply* reply, qint64 received)
{
    AnnouncedLength out;
    if (!reply->hasRawHeader("Content-Length"))
        return out;
    for (const QByteArray& announced : reply->rawHeader("Content-Length").split(',')) {
        bool ok = false;
        const qint64 length = announced.trimmed().toLongLong(&ok);
        if (!ok || length < 0) {
            out.verdict = AnnouncedLength::Unreadable;
            return out;
        }
        if (!out.lengths.contains(length))
            out.lengths.append(length);
    }
    if (out.lengths.size() > 1) {
        out.verdict = AnnouncedLength::Differing;
    } else if (!unpackedByQt(reply) && out.lengths.first() != received) {
        out.verdict = AnnouncedLength::Missed;
        out.length = out.lengths.first();
    }
    return out;
}

bool bodyAsAnnounced(QNetworkReply* reply, qint64 received)
{
    return checkAnnouncedLength(reply, received).verdict == AnnouncedLength::Kept;
}

// A failure of the connection, a proxy's or the protocol's leaves the body
// cut wherever it broke; the errors that stand for an HTTP status (a 404, a
// 500, an authentication asked for) come with the whole body of that answer.
bool brokeOffInTransport(QNetworkReply* reply)
{
    const int error = reply->error();
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError) ||
           (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError &&
            error != QNetworkReply::ProxyAuthenticationRequiredError) ||
           error == QNetworkReply::ProtocolFailure;
}

// Why the reply brings no file, or "" when it brings one.
QString replyFailure(QNetworkReply* reply)
{
    if (reply->property(kReplyTooLarge).toBool())
        return QString("Larger than %1 bytes").arg(webAccessSettings().maxBodySize);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP status says more than Qt's text for it; schemes other than
    // HTTP carry none.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return "HTTP " + QString::number(status.toInt()) + (phrase.isEmpty() ? QString() : " " + phrase);
    }
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QString();
}

// The file that a download to `destination` writes: the destination below
// the application folder with every link resolved, or "" when it would land
// anywhere else. Parent segments are refused outright; links are followed,
// since the file would be written where they lead, and the folder itself
// may be reached through one.
QString downloadTarget(const QString& applicationFolder, const QString& destination)
{
    if (destination.trimmed().isEmpty() || destination.split('/').contains(QStringLiteral("..")))
        return QString();
    const QString root = QFileInfo(applicationFolder).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    // "data/x.bin" and "/data/x.bin" name the same place: the destination
    // is always below the folder, never beside it.
    const QString below = destination.startsWith('/') ? destination : '/' + destination;
    QString existing = QDir::cleanPath(applicationFolder + below);
    QString missing;   // the part still to be made, below `existing`
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists())
            break;
        // A dangling link would be followed when the file is written.
        if (info.isSymLink())
            return QString();
        const int slash = existing.lastIndexOf('/');
        if (slash <= 0)
            return QString();
        missing.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    const QString target = QFileInfo(existing).canonicalFilePath() + missing;
    const QString inside = root.endsWith('/') ? root : root + '/';
    return target.startsWith(inside) && target.size() > inside.size() ? target : QString();
}

// The file a download is written into: made beside its target with the
// first bytes that come (or at the end, for an empty body), so that a
// download that never brings a byte touches no disk. It goes with the reply
// and takes its unfinished temporary file with it; only commit() puts it in
// the target's place.
QSaveFile* downloadSink(QNetworkReply* reply)
{
    if (auto* file = reply->findChild<QSaveFile*>(QString(), Qt::FindDirectChildrenOnly))
        return file;
    const QString target = reply->property(kReplyTarget).toString();
    QDir().mkpath(QFileInfo(target).absolutePath());
    auto* file = new QSaveFile(target, reply);
    if (!file->open(QIODevice::WriteOnly))
        reply->setProperty(kReplySaveError, file->errorString());
    return file;
}

bool isErrorStatus(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && (status.toInt() < 200 || status.toInt() >= 300);
}

// Moves what has arrived to the disk, unpacked, and gives how many bytes
// came over the wire for it; a file that cannot take them ends the
// download, since the rest could not be kept either, and so does a body
// that cannot be unpacked.
qint64 saveArrived(QNetworkReply* reply)
{
    const QByteArray arrived = reply->readAll();
    // An error page is no download: it is read and dropped.
    if (arrived.isEmpty() || isErrorStatus(reply) || reply->property(kReplySaveError).isValid() ||
        reply->property(kReplyUnpackFailed).isValid())
        return 0;
    reply->setProperty(kReplyReceived, reply->property(kReplyReceived).toLongLong() + arrived.size());
    QByteArray bytes = arrived;
    if (packedBody(reply)) {
        auto* inflater = reply->findChild<BodyInflater*>(QString(), Qt::FindDirectChildrenOnly);
        if (!inflater)
            inflater = new BodyInflater(reply);
        bytes.clear();
        if (!inflater->feed(arrived, &bytes, std::numeric_limits<qint64>::max())) {
            reply->setProperty(kReplyUnpackFailed, true);
            reply->abort();
            return 0;
        }
    }
    QSaveFile* file = downloadSink(reply);
    if (reply->property(kReplySaveError).isValid()) {
        reply->abort();
        return 0;
    }
    // Flushed at once, so that a full disk shows now and not at the end.
    if (file->write(bytes) != bytes.size() || !file->flush()) {
        reply->setProperty(kReplySaveError, file->errorString());
        reply->abort();
        return 0;
    }
    return arrived.size();
}

// Ends the transfer of `reply` as failed once the server has sent nothing
// for the bound: a server that stalls with its connection open would hold
// it for ever. Every arrival (the head, body bytes, the upload taken) starts
// the bound again.
void watchSilence(QNetworkReply* reply)
{
    auto* silence = new QTimer(reply);
    const int bound = webAccessSettings().silenceBound;
    silence->setSingleShot(true);
    silence->setInterval(bound);
    QObject::connect(silence, &QTimer::timeout, reply, [reply, bound] {
        reply->setProperty(kReplySilentFor, bound);
        reply->abort();
    });
    const auto heard = [reply, silence] {
        if (reply->isRunning())
            silence->start();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, silence, heard);
    QObject::connect(reply, &QNetworkReply::readyRead, silence, heard);
    QObject::connect(reply, &QNetworkReply::uploadProgress, silence, heard);
    QObject::connect(reply, &QNetworkReply::finished, silence, &QTimer::stop);
    silence->start();
}

// Puts finished downloads in their targets' places away from the GUI
// thread: a commit first syncs the whole file to the disk, which takes long
// enough for a large file to freeze the window. It goes with the bridge and
// waits for the commits still running, so that a download that ended is
// either saved whole or not at all, never cut off halfway.
class DownloadCommits : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool committed, const QString& error)>;

    explicit DownloadCommits(QObject* parent) : QObject(parent) {}
    ~DownloadCommits() override
    {
        for (auto running = m_running.cbegin(); running != m_running.cend(); ++running) {
            running.key()->wait();
            delete running.key();
            delete running.value();
        }
    }

    static DownloadCommits* of(QObject* bridge)
    {
        auto* commits = bridge->findChild<DownloadCommits*>(QString(), Qt::FindDirectChildrenOnly);
        return commits ? commits : new DownloadCommits(bridge);
    }

    // Takes `file` (away from its parent) and calls `done` here once it is
    // in place or has failed.
    void commit(QSaveFile* file, Done done)
    {
        file->setParent(nullptr);
        // Written by the commit's thread only until it has finished.
        auto outcome = std::make_shared<std::pair<bool, QString>>();
        QThread* thread = QThread::create([file, outcome] {
            outcome->first = file->commit();
            outcome->second = file->errorString();
        });
        m_running.insert(thread, file);
        connect(thread, &QThread::finished, this, [this, thread, outcome, done = std::move(done)] {
            delete m_running.take(thread);
            thread->wait();
            thread->deleteLater();
            done(outcome->first, outcome->second);
        });
        thread->start();
    }

private:
    QHash<QThread*, QSaveFile*> m_running;
};

bool hasLineBreak(const QString& text)
{
    return text.contains('\r') || text.contains('\n');
}

} // namespace

void JS::watchReplySize(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        const qint64 cap = webAccessSettings().maxBodySize;
        if (received > cap || total > cap) {
            reply->setProperty(kReplyTooLarge, true);
            reply->abort();
        }
    });
}

void JS::WEBGet(QString url, QString callback)
{
    m_feedbackCallback = callback;
    connect(webAccessManager, &QNetworkAccessManager::finished, this, &JS::WEBReceived,
            Qt::UniqueConnection);
    QNetworkReply* reply = webAccessManager->get(webRequest(url));
    reply->setProperty(kReplyCallback, callback);
    watchReplySize(reply);
    watchSilence(reply);
}

void JS::WEBPost(QString url, QString parameters, QString callBack)
{
    m_feedbackCallback = callBack;
    qDebug() << "Post request parameters: " + parameters;
    connect(webAccessManager, &QNetworkAccessManager::finished, this, &JS::WEBReceived,
            Qt::UniqueConnection);
    QNetworkReply* reply = webAccessManager->post(webRequest(url), parameters.toUtf8());
    reply->setProperty(kReplyCallback, callBack);
    watchReplySize(reply);
    watchSilence(reply);
}

void JS::WEBReceived(QNetworkReply* reply)
{
    if (!reply)
        return;
    QByteArray body = reply->readAll();
    // A body cut short is no answer: the callback hears of the failure as
    // of any other, without an argument. A request that the server's
    // silence ended was aborted and reads as such.
    if (reply->property(kReplyTooLarge).toBool() || brokeOffInTransport(reply) ||
        !bodyAsAnnounced(reply, body.size())) {
        body.clear();
    } else if (packedBody(reply) && !body.isEmpty()) {
        // Unpacked no larger than a body may come; one that cannot be
        // unpacked whole is no answer either.
        BodyInflater inflater(nullptr);
        QByteArray unpacked;
        const bool whole = inflater.feed(body, &unpacked, webAccessSettings().maxBodySize) && inflater.ended();
        body = whole ? unpacked : QByteArray();
    }
    qDebug() << QString::fromUtf8(body);
    const QVariant callback = reply->property(kReplyCallback);
    queueJavaScript("(" + (callback.isValid() ? callback.toString() : m_feedbackCallback) + ")(" +
                    bodyArgument(body) + ")");
    reply->deleteLater();
}

QString JS::downloadFile(QString url, QString length, QString destPath, QString feedback)
{
    Q_UNUSED(length);
    appendLogFile("Downloading: " + url);
    m_downloadPath = destPath;
    m_downloadFeedback = feedback;
    // Every record of this download names it, so that the page never takes
    // one download's end for another's; stopDownload takes it too.
    const int id = ++m_lastDownloadId;
    // A destination that would be refused at the end is refused before
    // anything is fetched.
    const QString target = downloadTarget(m_applicationFolder, destPath);
    if (target.isEmpty()) {
        qDebug() << "Download refused: not below the application folder:" << destPath;
        reportDownload(feedback,
                       downloadErrorRecord("The destination is not below the application folder: " + destPath), id);
        return QString::number(id);
    }
    connect(&downloadAccessManager, &QNetworkAccessManager::finished, this, &JS::fileDownloaded,
            Qt::UniqueConnection);
    QNetworkReply* reply = downloadAccessManager.get(webRequest(url));
    // The body goes to the disk as it comes and never waits in memory: the
    // network stops reading while this much is still to be written.
    reply->setReadBufferSize(kDownloadReadBuffer);
    reply->setProperty(kReplyCallback, feedback);
    reply->setProperty(kReplyDestination, destPath);
    reply->setProperty(kReplyTarget, target);
    reply->setProperty(kReplyDownloadId, id);
    reply->setProperty(kReplyReceived, qint64(0));
    // Qt's own progress signal is held back for the first 100 ms of a
    // request and then for 100 ms after each: bytes that come at once and
    // are followed by nothing never show in it. The bridge counts what it
    // wrote and paces its records itself, the last of a burst included.
    auto* pace = new QTimer(reply);
    pace->setObjectName(kProgressPace);
    pace->setSingleShot(true);
    pace->setInterval(webAccessSettings().progressInterval);
    connect(pace, &QTimer::timeout, this, [this, reply, pace] {
        if (reply->property(kReplyProgressOwed).toBool() && reply->isRunning()) {
            reportProgress(reply);
            pace->start();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { downloadArrived(reply); });
    watchSilence(reply);
    m_downloadReply = reply;
    m_downloads.insert(id, reply);
    return QString::number(id);
}

void JS::downloadArrived(QNetworkReply* reply)
{
    if (saveArrived(reply) <= 0 || !reply->isRunning())
        return;
    auto* pace = reply->findChild<QTimer*>(kProgressPace, Qt::FindDirectChildrenOnly);
    if (pace && pace->isActive()) {
        reply->setProperty(kReplyProgressOwed, true);
        return;
    }
    reportProgress(reply);
    if (pace)
        pace->start();
}

void JS::reportProgress(QNetworkReply* reply)
{
    reply->setProperty(kReplyProgressOwed, false);
    // Both count the bytes that came over the wire, packed ones too.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 total = announced.isValid() ? announced.toLongLong() : -1;
    const qint64 received = reply->property(kReplyReceived).toLongLong();
    const qint64 percent = total > 0 ? received * 100 / total : 0;
    const QString record = downloadRecord("download in progress", total, received, percent);
    qDebug() << record;
    reportDownload(reply->property(kReplyCallback).toString(), record,
                   reply->property(kReplyDownloadId).toInt());
}

void JS::downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    // An unknown (-1) or empty total gives 0 percent rather than a negative
    // figure or a division by zero.
    const qint64 percent = bytesTotal > 0 ? bytesReceived * 100 / bytesTotal : 0;
    const QString record = downloadRecord("download in progress", bytesTotal, bytesReceived, percent);
    qDebug() << record;
    const QVariant callback = sender() ? sender()->property(kReplyCallback) : QVariant();
    const QVariant id = sender() ? sender()->property(kReplyDownloadId) : QVariant();
    reportDownload(callback.isValid() ? callback.toString() : m_downloadFeedback, record, id.toInt());
}

QString JS::stopDownload(QString id)
{
    QNetworkReply* reply = m_downloads.value(id.toInt());
    // Ended already (or being put in place, which a stop cannot undo), or
    // never was: its end has been or will be told.
    if (!reply || !reply->isRunning())
        return "false";
    reply->setProperty(kReplyStopped, true);
    reply->abort();
    return "true";
}

void JS::reportDownload(const QString& feedback, const QString& record, int id)
{
    // The identity goes as the text downloadFile gave the page.
    queueJavaScript("(" + feedback + ")(" + record + ", \"" + QString::number(id) + "\")");
}

void JS::fileDownloaded(QNetworkReply* pReply)
{
    if (!pReply)
        return;
    if (pReply == m_downloadReply)
        m_downloadReply = nullptr;
    const int id = pReply->property(kReplyDownloadId).toInt();
    m_downloads.remove(id);
    // The record sent here is the download's last: no progress record may
    // follow it.
    for (QTimer* timer : pReply->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        timer->stop();
    pReply->deleteLater();
    const QVariant callback = pReply->property(kReplyCallback);
    const QString feedback = callback.isValid() ? callback.toString() : m_downloadFeedback;
    const QVariant destination = pReply->property(kReplyDestination);
    const QString path = destination.isValid() ? destination.toString() : m_downloadPath;

    // Whatever came with the end still goes to the file; an empty body
    // makes its file only now.
    if (pReply->error() == QNetworkReply::NoError && !isErrorStatus(pReply)) {
        saveArrived(pReply);
        downloadSink(pReply);
    }
    const QString saveError = pReply->property(kReplySaveError).toString();
    QString failure;
    QJsonObject failureValues;
    // An abort of the bridge's own says why before Qt's "Operation canceled".
    if (pReply->property(kReplyStopped).toBool()) {
        failure = kDownloadStopped;
    } else if (pReply->property(kReplySilentFor).isValid()) {
        failure = kServerSilent;
        failureValues = {{"silence", pReply->property(kReplySilentFor).toInt()}};
    } else if (pReply->property(kReplyUnpackFailed).isValid()) {
        failure = kPackedBodyBroken;
    } else if (!saveError.isEmpty()) {
        // A download that could not be saved was aborted: why is the file's.
        failure = "Cannot save " + path + ": " + saveError;
    } else {
        failure = replyFailure(pReply);
    }
    QSaveFile* file = pReply->findChild<QSaveFile*>(QString(), Qt::FindDirectChildrenOnly);
    // Every byte that came over the wire went to the file as it came.
    const qint64 saved = pReply->property(kReplyReceived).toLongLong();
    if (failure.isEmpty()) {
        const auto* inflater = pReply->findChild<BodyInflater*>(QString(), Qt::FindDirectChildrenOnly);
        if (inflater && !inflater->ended())
            failure = kPackedBodyCut;
    }
    if (failure.isEmpty()) {
        const AnnouncedLength announced = checkAnnouncedLength(pReply, saved);
        switch (announced.verdict) {
        case AnnouncedLength::Kept:
            break;
        case AnnouncedLength::Differing: {
            failure = kLengthsDiffer;
            QJsonArray lengths;
            for (qint64 length : announced.lengths)
                lengths.append(double(length));
            failureValues = {{"lengths", lengths}};
            break;
        }
        case AnnouncedLength::Missed:
            failure = kBodyLengthDiffers;
            failureValues = {{"copied", double(saved)}, {"length", double(announced.length)}};
            break;
        case AnnouncedLength::Unreadable:
            failure = kBodyLengthDiffers;
            failureValues = {{"copied", double(saved)}};
            break;
        }
    }
    if (!failure.isEmpty() || !file) {
        // The part written so far goes now, not when the reply does.
        delete file;
        qDebug() << "Download failed:" << failure << failureValues;
        reportDownload(feedback, downloadErrorRecord(failure, failureValues), id);
        return;
    }
    const QString target = file->fileName();
    DownloadCommits::of(this)->commit(file, [this, feedback, path, target, id](bool committed, const QString& error) {
        if (!committed) {
            qDebug() << "Download not saved:" << target << error;
            reportDownload(feedback, downloadErrorRecord("Cannot save " + path + ": " + error), id);
            return;
        }
        const qint64 size = QFileInfo(target).size();
        qDebug() << "Downloaded: " + QString::number(size);
        const QString record = downloadRecord("download complete", size, size, 100, target);
        qDebug() << record;
        reportDownload(feedback, record, id);
    });
}

void JS::replyFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "ERROR!" << reply->errorString();
    } else if (!bodyAsAnnounced(reply, body.size())) {
        qDebug() << "ERROR!" << kBodyLengthDiffers;
    } else {
        qDebug() << reply->header(QNetworkRequest::ContentTypeHeader).toString();
        qDebug() << reply->header(QNetworkRequest::LastModifiedHeader).toDateTime().toString();
        qDebug() << reply->header(QNetworkRequest::ContentLengthHeader).toULongLong();
        qDebug() << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qDebug() << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        QFile file("C:/Qt/Dummy/downloaded.txt");
        if (file.open(QIODevice::Append)) {
            file.write(body);
            file.flush();
            file.close();
        }
    }
    reply->deleteLater();
}

void JS::openBrowser(QString url)
{
    QDesktopServices::openUrl(toUrl(url));
}

void JS::OpenBrowserPage(QString url)
{
    QDesktopServices::openUrl(toUrl(url));
}

bool JS::probeHttpHead(QString url)
{
    const WebAccessSettings& settings = webAccessSettings();
    const QUrl parsed = toUrl(url);
    const QString host = parsed.host(QUrl::FullyDecoded);
    QString target = parsed.path(QUrl::FullyDecoded);
    if (target.isEmpty())
        target = "/";
    if (hasLineBreak(target))
        return false;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, settings.rawPort);
    if (!socket.waitForConnected(settings.connectTimeout))
        return false;
    socket.write(("HEAD " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n").toUtf8());
    const bool answered = socket.waitForReadyRead(settings.probeAnswerTimeout);
    if (answered)
        socket.readAll();
    socket.close();
    return answered;
}

QString JS::isDranvoOnline()
{
    const QString host = webAccessSettings().reachabilityHost;
    if (probeHttpHead("http://" + host))
        return "true";
    return probeHttpHead("https://" + host) ? "true" : "false";
}

QString JS::readWEBPage(QString url_string)
{
    const WebAccessSettings& settings = webAccessSettings();
    const QUrl url = toUrl(url_string);
    const QUrlQuery query(url_string);
    const QString host = url.host(QUrl::FullyDecoded);
    const QString target = query.toString();
    qDebug() << target << host << url.path(QUrl::FullyDecoded);
    // A line break would end the request line early and smuggle in headers.
    if (hasLineBreak(target))
        return "";
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, settings.rawPort);
    if (!socket.waitForConnected(settings.connectTimeout))
        return "";
    socket.write(("GET " + target + " HTTP/1.1\r\n" + "Host: " + host + "\r\n" +
                  "Content-Length: 0\r\n" + "\r\n")
                     .toUtf8());
    if (!socket.waitForReadyRead(settings.pageAnswerTimeout))
        return "";
    const QString answer = QString::fromUtf8(socket.readAll());
    qDebug() << "rl=" + answer;
    return answer;
}

#include "JS_web.moc"
