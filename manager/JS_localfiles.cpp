// Local files and dialogs.
#include "JS.h"

// The operations below are not available yet.

bool JS::writeFileAbsoluteFromBase64(QString, QString) { return false; }
QString JS::applicationPath() { return QString(); }
bool JS::fileCopy(QString, QString) { return false; }
QString JS::fileCopyAbsolute(QString, QString) { return "false"; }
bool JS::selectFileToCopyInZORManager(QString, QString, QString) { return false; }
QString JS::copyAbsoluteFileInZORManager(QString, QString) { return "-1"; }
QString JS::imageFileInfo(QString) { return QString(); }
void JS::deleteFile(QString) {}
QString JS::readFile(QString) { return QString(); }
QString JS::readAnyFile(QString) { return QString(); }
bool JS::writeFile(QString, QString) { return false; }
bool JS::writeFileAbsolute(QString, QString) { return false; }
QString JS::selectImage(QString, QString) { return QString(); }
QString JS::fileList(QString) { return "[]"; }
QString JS::folderList(QString) { return "[]"; }
QString JS::selectFolder(QString) { return QString(); }
bool JS::saveFile(QString, QString, QString, QString) { return false; }
QString JS::getSaveFileName(QString, QString, QString) { return QString(); }
QString JS::getOpenFileName(QString, QString, QString) { return QString(); }
QString JS::getStoragePath() { return QString(); }
QString JS::getTempPath() { return QString(); }
void JS::SetWorkingPath(QString) {}
QString JS::readAbsoluteFile(QString) { return QString(); }
void JS::deleteAbsoluteFile(QString) {}
QString JS::encodeAccount(QString) { return QString(); }
