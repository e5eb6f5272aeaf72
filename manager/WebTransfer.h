// A web transfer of the bridge, a request or a download, as one record from
// its call to its end, and the bridge's transfers by identity with the ones
// that wait for a connection to their host.
#ifndef WEBTRANSFER_H
#define WEBTRANSFER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "WebBodyCodec.h"

class QNetworkReply;
class QSaveFile;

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

    WebTransfer* add(WebTransfer::Kind kind, const QString& url, const QString& callback);
    WebTransfer* byId(int id) const { return m_all.value(id); }
    WebTransfer* of(QNetworkReply* reply) const;
    // True when `transfer` may go out now; else it waits for its host.
    bool mayStart(WebTransfer* transfer);
    // Takes `transfer` off; gives the one that may go out in its place.
    WebTransfer* end(WebTransfer* transfer);
    bool isWaiting(WebTransfer* transfer) const { return m_waiting.contains(transfer); }

    static constexpr const char* kTransferId = "zorTransferId";

private:
    // A host as Qt pools its connections: per manager, scheme, host and port.
    static QString hostOf(const WebTransfer* transfer);

    int m_lastId = 0;
    QHash<int, WebTransfer*> m_all;
    QHash<QString, int> m_running;
    QList<WebTransfer*> m_waiting;
};

#endif
