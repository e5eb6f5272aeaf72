/*
 * Shares out each host's connections among the web transfers. A record gets its identity in add(),
 * asks mayStart() for a place and gives it back in end(), which passes the place on to the first
 * transfer waiting for that host. Sending the returned one is left to the caller.
 */
#include "WebTransfer.h"

#include <QNetworkReply>
#include <QUrl>

WebTransfer* WebTransfers::add(WebTransfer::Kind kind, const QString& url, const QString& callback)
{
    auto* transfer = new WebTransfer(++m_lastId, kind, url, callback, this);
    m_all.insert(transfer->id, transfer);
    return transfer;
}

WebTransfer* WebTransfers::of(QNetworkReply* reply) const
{
    // Identities count from 1, so a reply without the property reads as 0 and finds nothing.
    return reply ? m_all.value(reply->property(kTransferId).toInt()) : nullptr;
}

bool WebTransfers::mayStart(WebTransfer* transfer)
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

WebTransfer* WebTransfers::end(WebTransfer* transfer)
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
            // The loop is left right after this removal; m_running keeps its count, six before and
            // six after.
            m_waiting.removeOne(next);
            next->started = true;
            return next;
        }
    }
    if (--m_running[host] <= 0)
        m_running.remove(host);
    return nullptr;
}

QString WebTransfers::hostOf(const WebTransfer* transfer)
{
    const QUrl url(transfer->url, QUrl::TolerantMode);
    const int port = url.port(url.scheme() == "https" ? 443 : 80);
    return QString::number(transfer->kind) + url.scheme() + "://" + url.host() + ":" + QString::number(port);
}
