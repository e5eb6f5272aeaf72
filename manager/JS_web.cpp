// Web access: requests, downloads, the raw probes and the browser.
#include "JS.h"
#include "DownloadCommits.h"
#include "DownloadTarget.h"
#include "JS_web_p.h"
#include "WebBodyCodec.h"
#include "WebTransfer.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

WebAccessSettings& webAccessSettings()
{
    static WebAccessSettings settings;
    return settings;
}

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
    const DownloadTarget target = DownloadTarget::of(m_applicationFolder, destPath);
    if (!target.refusal.isEmpty()) {
        qDebug() << "Download refused:" << target.refusal;
        reportDownload(feedback, downloadErrorRecord(target.refusal), id);
        webTransfers().end(transfer);
        return QString::number(id);
    }
    transfer->target = target.file;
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
