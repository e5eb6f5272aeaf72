// Settings of the web access that only tests change: the raw requests' port
// and waits, the host of the reachability probe and the cap on the body of a
// request's answer. The page cannot reach them.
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
};

// Bytes a download may hold in memory before the network waits for them to
// be written: enough for the disk to keep up with a fast link.
const qint64 kDownloadReadBuffer = qint64(1) * 1024 * 1024;

WebAccessSettings& webAccessSettings();

#endif
