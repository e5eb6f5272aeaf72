// Web access: requests, downloads, the raw probes and the browser.
#include "JS.h"
#include "JS_web_p.h"
#include "WebBodyCodec.h"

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
#include <memory>

WebAccessSettings& webAccessSettings()
{
    static WebAccessSettings settings;
    return settings;
}

// One web transfer, a request or a download, from the call that takes it
// to its end: everything that answers it, counts it or ends it is here and
// nowhere else. It belongs to the bridge's WebTransfers until its end.
class WebTransfer : public QObject {
public:
    enum Kind { Request, Download };
    // Why the bridge ended it before its body did.
    enum Cut { NotCut, Stopped, Silent, TooLarge, CannotSave, Unpackable };

    WebTransfer(int id, Kind kind, const QString& url, const QString& callback, QObject* parent)
        : QObject(parent), id(id), kind(kind), url(url), callback(callback)
    {
    }

    const int id;
    const Kind kind;
    const QString url;
    const QString callback;
    QString destination;   // a download's, as the page gave it
    QString target;        // the file it replaces, below the application folder
    // Makes its request; called once the host has a connection for it.
    std::function<QNetworkReply*()> send;
    QPointer<QNetworkReply> reply;
    QSaveFile* file = nullptr;   // a download's temporary file, made with its first bytes
    QByteArray answer;           // a request's body, unpacked
    qint64 wireBytes = 0;        // as they came, packed ones for a packed body
    std::unique_ptr<WebBodyDecoder> decoder;
    QTimer silence;
    QTimer pace;
    bool progressOwed = false;
    bool started = false;   // it holds one of its host's connections
    Cut cut = NotCut;
    QString saveError;
    bool ended = false;
};

// The bridge's web transfers by identity, and the ones that wait for a
// connection. Qt keeps six connections to a host and holds a seventh
// request unsent without telling; a transfer's bound of silence would run
// for a server that was never asked. So the bridge keeps at most that many
// of its own running per host and manager, and holds the rest itself until
// one ends: a transfer's clock starts when it really goes out.
class WebTransfers : public QObject {
public:
    static constexpr int kConnectionsPerHost = 6;

    explicit WebTransfers(QObject* parent) : QObject(parent) {}

    WebTransfer* add(WebTransfer::Kind kind, const QString& url, const QString& callback)
    {
        auto* transfer = new WebTransfer(++m_lastId, kind, url, callback, this);
        m_all.insert(transfer->id, transfer);
        return transfer;
    }
    WebTransfer* byId(int id) const { return m_all.value(id); }
    WebTransfer* of(QNetworkReply* reply) const
    {
        return reply ? m_all.value(reply->property(kTransferId).toInt()) : nullptr;
    }
    // True when `transfer` may go out now; else it waits for its host.
    bool mayStart(WebTransfer* transfer)
    {
        const QString host = hostOf(transfer);
        if (m_running.value(host) < kConnectionsPerHost) {
            ++m_running[host];
            transfer->started = true;
            return true;
        }
        m_waiting.append(transfer);
        return false;
    }
    // Takes `transfer` off; gives the one that may go out in its place.
    WebTransfer* end(WebTransfer* transfer)
    {
        transfer->ended = true;
        m_all.remove(transfer->id);
        transfer->deleteLater();
        if (!transfer->started) {
            m_waiting.removeOne(transfer);
            return nullptr;
        }
        // Its connection goes to the first that waits for the same host.
        const QString host = hostOf(transfer);
        for (WebTransfer* next : m_waiting) {
            if (hostOf(next) == host) {
                m_waiting.removeOne(next);
                next->started = true;
                return next;
            }
        }
        if (--m_running[host] <= 0)
            m_running.remove(host);
        return nullptr;
    }
    bool isWaiting(WebTransfer* transfer) const { return m_waiting.contains(transfer); }

    static constexpr const char* kTransferId = "zorTransferId";

private:
    // A host as Qt pools its connections: per manager, scheme, host and port.
    static QString hostOf(const WebTransfer* transfer)
    {
        const QUrl url(transfer->url, QUrl::TolerantMode);
        const int port = url.port(url.scheme() == "https" ? 443 : 80);
        return QString::number(transfer->kind) + url.scheme() + "://" + url.host() + ":" + QString::number(port);
    }

    int m_lastId = 0;
    QHash<int, WebTransfer*> m_all;
    QHash<QString, int> m_running;
    QList<WebTransfer*> m_waiting;
};

namespace {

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
// The causes of a compressed body that is no whole file: every byte came
// and its packed stream stops short, or what came cannot be unpacked.
const char* const kPackedBodyCut = "The compressed body ended before its end";
const char* const kPackedBodyBroken = "The compressed body cannot be unpacked";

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
    return WebBodyDecoder::codingOf(reply->rawHeader("Content-Encoding")) != WebBodyDecoder::Coding::Identity &&
           !reply->request().hasRawHeader("Accept-Encoding");
}

// Qt does not always report a connection that the peer closes before the
// announced end as an error, and when a server announces several lengths
// it ends the body at the first, whatever came after it: the lengths
// themselves and the count of what came tell a whole body from a cut one.
AnnouncedLength announcedLength(QNetworkReply* reply, qint64 received)
{
    return AnnouncedLength::of(reply->hasRawHeader("Content-Length"), reply->rawHeader("Content-Length"), received);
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

bool isErrorStatus(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && (status.toInt() < 200 || status.toInt() >= 300);
}

struct TransferEnd {
    QString failure;   // "" when the transfer brings its file or answer
    QJsonObject values;
};

// How a transfer ended, decided here alone. The bridge's own ends say why
// before Qt's "Operation canceled"; then what the server's status says;
// then whether what came is what the head announced, so that a body cut
// short reads as such whatever error the connection gave; then the
// connection's error; last whether a packed body that came whole unpacked
// to its end. An error status is no download, but a request's answer.
TransferEnd endOf(const WebTransfer& transfer, QNetworkReply* reply)
{
    switch (transfer.cut) {
    case WebTransfer::Stopped:
        return {kDownloadStopped, {}};
    case WebTransfer::Silent:
        return {kServerSilent, {{"silence", webAccessSettings().silenceBound}}};
    case WebTransfer::TooLarge:
        return {QString("Larger than %1 bytes").arg(webAccessSettings().maxBodySize), {}};
    case WebTransfer::CannotSave:
        return {"Cannot save " + transfer.destination + ": " + transfer.saveError, {}};
    case WebTransfer::Unpackable:
        return {kPackedBodyBroken, {}};
    case WebTransfer::NotCut:
        break;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (transfer.kind == WebTransfer::Download && isErrorStatus(reply)) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return {"HTTP " + QString::number(status.toInt()) + (phrase.isEmpty() ? QString() : " " + phrase), {}};
    }
    const AnnouncedLength announced = announcedLength(reply, transfer.wireBytes);
    switch (announced.verdict) {
    case AnnouncedLength::Kept:
        break;
    case AnnouncedLength::Differing: {
        QJsonArray lengths;
        for (qint64 length : announced.lengths)
            lengths.append(double(length));
        return {kLengthsDiffer, {{"lengths", lengths}}};
    }
    case AnnouncedLength::Missed:
        return {kBodyLengthDiffers, {{"copied", double(transfer.wireBytes)}, {"length", double(announced.length)}}};
    case AnnouncedLength::Unreadable:
        return {kBodyLengthDiffers, {{"copied", double(transfer.wireBytes)}}};
    }
    if (reply->error() != QNetworkReply::NoError && (!status.isValid() || brokeOffInTransport(reply)))
        return {reply->errorString(), {}};
    if (transfer.decoder && transfer.decoder->verdict() == WebBodyDecoder::Verdict::Cut)
        return {kPackedBodyCut, {}};
    return {};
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

// True when `target` (a download's resolved file) is one of the program's
// own files: the program itself, as it lies in the application folder, or
// anything of the page that the folder's "data/html" holds. Replacing one
// would break the next start.
bool isProgramFile(const QString& applicationFolder, const QString& target)
{
    const QString root = QFileInfo(applicationFolder).canonicalFilePath();
    const QStringList own{root + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                          QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()};
    if (own.contains(target))
        return true;
    const QString page = QFileInfo(root + "/data/html").canonicalFilePath();
    const QString pageFolder = page.isEmpty() ? root + "/data/html" : page;
    return target == pageFolder || target.startsWith(pageFolder + "/");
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

WebTransfers& JS::webTransfers()
{
    if (!m_webTransfers)
        m_webTransfers = new WebTransfers(this);
    return *m_webTransfers;
}

void JS::sendWhenFree(WebTransfer* transfer)
{
    if (webTransfers().mayStart(transfer))
        startTransfer(transfer);
}

void JS::startTransfer(WebTransfer* transfer)
{
    QNetworkReply* reply = transfer->send();
    transfer->reply = reply;
    reply->setProperty(WebTransfers::kTransferId, transfer->id);
    const bool download = transfer->kind == WebTransfer::Download;
    if (download) {
        // The body goes to the disk as it comes and never waits in memory:
        // the network stops reading while this much is still to be written.
        reply->setReadBufferSize(kDownloadReadBuffer);
        // Qt's own progress signal is held back for the first 100 ms of a
        // request and then for 100 ms after each: bytes that come at once
        // and are followed by nothing never show in it. The bridge counts
        // what it wrote and paces its records itself, the last of a burst
        // included.
        transfer->pace.setSingleShot(true);
        transfer->pace.setInterval(webAccessSettings().progressInterval);
        connect(&transfer->pace, &QTimer::timeout, transfer, [this, transfer] {
            if (transfer->progressOwed && !transfer->ended) {
                reportProgress(transfer);
                transfer->pace.start();
            }
        });
    }
    // A server that stalls with its connection open would hold the
    // transfer for ever: it ends once the server has sent nothing for the
    // bound. Every arrival (the head, body bytes, the upload taken) starts
    // the bound again.
    const int bound = webAccessSettings().silenceBound;
    transfer->silence.setSingleShot(true);
    transfer->silence.setInterval(bound);
    connect(&transfer->silence, &QTimer::timeout, transfer, [transfer] {
        if (transfer->reply && transfer->reply->isRunning()) {
            transfer->cut = WebTransfer::Silent;
            transfer->reply->abort();
        }
    });
    const auto heard = [transfer] {
        if (transfer->reply && transfer->reply->isRunning())
            transfer->silence.start();
    };
    connect(reply, &QNetworkReply::metaDataChanged, transfer, heard);
    connect(reply, &QNetworkReply::uploadProgress, transfer, heard);
    connect(reply, &QNetworkReply::metaDataChanged, transfer, [transfer] {
        // An answer that announces more than it may bring is refused at once.
        if (transfer->kind != WebTransfer::Request || !transfer->reply->isRunning())
            return;
        const QVariant length = transfer->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > webAccessSettings().maxBodySize) {
            transfer->cut = WebTransfer::TooLarge;
            transfer->reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, transfer, [this, transfer, heard] {
        heard();
        if (takeArrived(transfer) > 0 && transfer->kind == WebTransfer::Download)
            downloadArrived(transfer);
    });
    transfer->silence.start();
}

void JS::endTransfer(WebTransfer* transfer)
{
    transfer->silence.stop();
    transfer->pace.stop();
    if (transfer->reply)
        transfer->reply->deleteLater();
    if (WebTransfer* next = webTransfers().end(transfer))
        startTransfer(next);
}

// The download's temporary file beside its target, made with the first
// bytes that come (or at the end, for an empty body), so that a download
// that never brings a byte touches no disk; only a commit puts it in the
// target's place.
QSaveFile* JS::downloadSink(WebTransfer* transfer)
{
    if (transfer->file || transfer->cut != WebTransfer::NotCut)
        return transfer->file;
    QDir().mkpath(QFileInfo(transfer->target).absolutePath());
    transfer->file = new QSaveFile(transfer->target, transfer);
    if (!transfer->file->open(QIODevice::WriteOnly)) {
        transfer->saveError = transfer->file->errorString();
        transfer->cut = WebTransfer::CannotSave;
    }
    return transfer->file;
}

qint64 JS::takeArrived(WebTransfer* transfer)
{
    QNetworkReply* reply = transfer->reply;
    const QByteArray arrived = reply->readAll();
    // An error page is no download: it is read and dropped.
    const bool download = transfer->kind == WebTransfer::Download;
    if (arrived.isEmpty() || transfer->cut != WebTransfer::NotCut || (download && isErrorStatus(reply)))
        return 0;
    transfer->wireBytes += arrived.size();
    const qint64 cap = webAccessSettings().maxBodySize;
    const auto end = [transfer, reply](WebTransfer::Cut cut) {
        transfer->cut = cut;
        if (reply->isRunning())
            reply->abort();
        return 0;
    };
    if (!download && transfer->wireBytes > cap)
        return end(WebTransfer::TooLarge);
    if (!transfer->decoder)
        transfer->decoder.reset(new WebBodyDecoder(WebBodyDecoder::codingOf(reply->rawHeader("Content-Encoding"))));
    WebBodyDecoder::Sink sink;
    if (download) {
        QSaveFile* file = downloadSink(transfer);
        if (transfer->cut != WebTransfer::NotCut)
            return end(transfer->cut);
        sink = [transfer, file](const char* data, qint64 size) {
            if (file->write(data, size) == size)
                return true;
            transfer->saveError = file->errorString();
            transfer->cut = WebTransfer::CannotSave;
            return false;
        };
    } else {
        // The answer is held whole for its callback: unpacked, it may grow
        // no larger than a body may come.
        sink = [transfer, cap](const char* data, qint64 size) {
            if (transfer->answer.size() + size > cap) {
                transfer->cut = WebTransfer::TooLarge;
                return false;
            }
            transfer->answer.append(data, int(size));
            return true;
        };
    }
    if (!transfer->decoder->feed(arrived, sink))
        return end(transfer->cut != WebTransfer::NotCut ? transfer->cut : WebTransfer::Unpackable);
    // Flushed at once, so that a full disk shows now and not at the end.
    if (download && !transfer->file->flush()) {
        transfer->saveError = transfer->file->errorString();
        return end(WebTransfer::CannotSave);
    }
    return arrived.size();
}

void JS::WEBGet(QString url, QString callback)
{
    m_feedbackCallback = callback;
    connect(webAccessManager, &QNetworkAccessManager::finished, this, &JS::WEBReceived,
            Qt::UniqueConnection);
    WebTransfer* transfer = webTransfers().add(WebTransfer::Request, url, callback);
    transfer->send = [this, url] { return webAccessManager->get(webRequest(url)); };
    sendWhenFree(transfer);
}

void JS::WEBPost(QString url, QString parameters, QString callBack)
{
    m_feedbackCallback = callBack;
    qDebug() << "Post request parameters: " + parameters;
    connect(webAccessManager, &QNetworkAccessManager::finished, this, &JS::WEBReceived,
            Qt::UniqueConnection);
    WebTransfer* transfer = webTransfers().add(WebTransfer::Request, url, callBack);
    const QByteArray body = parameters.toUtf8();
    transfer->send = [this, url, body] { return webAccessManager->post(webRequest(url), body); };
    sendWhenFree(transfer);
}

void JS::WEBReceived(QNetworkReply* reply)
{
    if (!reply)
        return;
    WebTransfer* transfer = webTransfers().of(reply);
    if (!transfer || transfer->ended) {
        reply->deleteLater();
        return;
    }
    takeArrived(transfer);
    // A body that is not whole is no answer: the callback hears of the
    // failure as of any other, without an argument.
    const TransferEnd end = endOf(*transfer, reply);
    const QByteArray body = end.failure.isEmpty() ? transfer->answer : QByteArray();
    qDebug() << QString::fromUtf8(body);
    queueJavaScript("(" + transfer->callback + ")(" + bodyArgument(body) + ")");
    endTransfer(transfer);
}

QString JS::downloadFile(QString url, QString length, QString destPath, QString feedback)
{
    Q_UNUSED(length);
    appendLogFile("Downloading: " + url);
    // Every record of this download names it, so that the page never takes
    // one download's end for another's; stopDownload takes it too.
    WebTransfer* transfer = webTransfers().add(WebTransfer::Download, url, feedback);
    transfer->destination = destPath;
    const int id = transfer->id;
    // A destination that would be refused at the end is refused before
    // anything is fetched.
    const QString target = downloadTarget(m_applicationFolder, destPath);
    QString refusal;
    if (target.isEmpty())
        refusal = "The destination is not below the application folder: " + destPath;
    else if (isProgramFile(m_applicationFolder, target))
        refusal = "The destination is one of the program's own files: " + destPath;
    if (!refusal.isEmpty()) {
        qDebug() << "Download refused:" << refusal;
        reportDownload(feedback, downloadErrorRecord(refusal), id);
        webTransfers().end(transfer);
        return QString::number(id);
    }
    transfer->target = target;
    connect(&downloadAccessManager, &QNetworkAccessManager::finished, this, &JS::fileDownloaded,
            Qt::UniqueConnection);
    transfer->send = [this, url] { return downloadAccessManager.get(webRequest(url)); };
    sendWhenFree(transfer);
    return QString::number(id);
}

void JS::downloadArrived(WebTransfer* transfer)
{
    if (transfer->ended || !transfer->reply || !transfer->reply->isRunning())
        return;
    if (transfer->pace.isActive()) {
        transfer->progressOwed = true;
        return;
    }
    reportProgress(transfer);
    transfer->pace.start();
}

void JS::reportProgress(WebTransfer* transfer)
{
    transfer->progressOwed = false;
    // Both count the bytes that came over the wire, packed ones too.
    const QVariant announced = transfer->reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 total = announced.isValid() ? announced.toLongLong() : -1;
    const qint64 percent = total > 0 ? transfer->wireBytes * 100 / total : 0;
    const QString record = downloadRecord("download in progress", total, transfer->wireBytes, percent);
    qDebug() << record;
    reportDownload(transfer->callback, record, transfer->id);
}

void JS::downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    // Only a download's own reply says whose progress this is.
    WebTransfer* transfer = webTransfers().of(qobject_cast<QNetworkReply*>(sender()));
    if (!transfer || transfer->kind != WebTransfer::Download)
        return;
    // An unknown (-1) or empty total gives 0 percent rather than a negative
    // figure or a division by zero.
    const qint64 percent = bytesTotal > 0 ? bytesReceived * 100 / bytesTotal : 0;
    const QString record = downloadRecord("download in progress", bytesTotal, bytesReceived, percent);
    qDebug() << record;
    reportDownload(transfer->callback, record, transfer->id);
}

QString JS::stopDownload(QString id)
{
    WebTransfer* transfer = webTransfers().byId(id.toInt());
    // Ended already (or being put in place, which a stop cannot undo), or
    // never was: its end has been or will be told.
    if (!transfer || transfer->kind != WebTransfer::Download || transfer->ended)
        return "false";
    transfer->cut = WebTransfer::Stopped;
    if (webTransfers().isWaiting(transfer)) {
        reportDownload(transfer->callback, downloadErrorRecord(kDownloadStopped), transfer->id);
        endTransfer(transfer);
    } else if (transfer->reply) {
        transfer->reply->abort();
    }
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
    WebTransfer* transfer = webTransfers().of(pReply);
    if (!transfer || transfer->ended) {
        pReply->deleteLater();
        return;
    }
    // Whatever came with the end still goes to the file; an empty body
    // makes its file only now.
    if (pReply->error() == QNetworkReply::NoError && !isErrorStatus(pReply)) {
        takeArrived(transfer);
        downloadSink(transfer);
    }
    const TransferEnd end = endOf(*transfer, pReply);
    const QString feedback = transfer->callback;
    const QString path = transfer->destination;
    const int id = transfer->id;
    QSaveFile* file = transfer->file;
    // The record sent here is the download's last: no progress record may
    // follow it.
    endTransfer(transfer);
    if (!end.failure.isEmpty() || !file) {
        // The part written so far goes now, not when the record does.
        delete file;
        qDebug() << "Download failed:" << end.failure << end.values;
        reportDownload(feedback, downloadErrorRecord(end.failure, end.values), id);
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
    } else if (announcedLength(reply, unpackedByQt(reply) ? -1 : body.size()).verdict != AnnouncedLength::Kept) {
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
