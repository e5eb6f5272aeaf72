// Web access: requests, downloads and the browser.
#include "JS.h"

// The operations below are not available yet.

void JS::replyFinished(QNetworkReply*) {}
void JS::WEBGet(QString, QString) {}
void JS::WEBReceived(QNetworkReply*) {}
void JS::WEBPost(QString, QString, QString) {}
void JS::openBrowser(QString) {}
QString JS::downloadFile(QString, QString, QString, QString) { return QString(); }
void JS::fileDownloaded(QNetworkReply*) {}
void JS::OpenBrowserPage(QString) {}
void JS::downloadProgress(qlonglong, qlonglong) {}
QString JS::isDranvoOnline() { return "false"; }
QString JS::readWEBPage(QString) { return QString(); }
