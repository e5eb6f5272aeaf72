// Settings of the web access that only tests change: the raw requests' port
// and waits, the host of the reachability probe, the cap on the body of a
// request's answer and the silence a transfer may last. The page cannot
// reach them.
#ifndef JS_WEB_P_H
#define JS_WEB_P_H

#include <QString>
#include <QtGlobal>

struct WebAccessSettings {
    // The maker's public web site, probed by isDranvoOnline.
    QString reachabilityHost = QStringLiteral("www.dranvo.com");
    quint16 rawPort = 80;          // the raw requests ignore the URL's port
    int connectTimeout = 30000;    // ms for the raw requests' connection
    int probeAnswerTimeout = 30000;// ms for the reachability probe's first byte
    int pageAnswerTimeout = 5000;  // ms for the raw page read's first bytes
    // Largest body the answer to a request may bring; a larger one is
    // aborted so that a hostile server cannot fill the memory. A download
    // goes to the disk as it comes and is not bound by it.
    qint64 maxBodySize = qint64(512) * 1024 * 1024;
    // ms a request or a download may go without receiving a byte before it
    // ends as failed: a server that stalls with its connection open would
    // otherwise hold it, and the downloads waiting behind it, for ever.
    int silenceBound = 30000;
    // Least ms between two progress records of one download: often enough
    // to follow, seldom enough not to flood the page on a fast link.
    int progressInterval = 100;
};

// Bytes a download may hold in memory before the network waits for them to
// be written: enough for the disk to keep up with a fast link.
const qint64 kDownloadReadBuffer = qint64(1) * 1024 * 1024;

WebAccessSettings& webAccessSettings();

#endif
