// File copy to the server and plugin installation.
#include "JS.h"

// The operations below are not available yet.

void JS::ZORFileCopied(QString) {}
void JS::ZORCreateFileDone(QString) {}
void JS::ZORFileVerified(QString) {}
void JS::ZORPluginExtracted(QString) {}
void JS::ZORPluginExtracted1(QString) {}
void JS::ZORPluginExtracted2(QString) {}
void JS::ZORPluginExtracted3(QString) {}
QString JS::ZORCopyFile(QString, QString, QString) { return QString(); }
QString JS::MD5(QString) { return QString(); }
QString JS::ZORInstallPlugin(QString, QString, QString, QString) { return QString(); }
