// ETS project archives.
#include "JS.h"

// The operations below are not available yet.

QString JS::ETSProject_readFile(QString, QString) { return QString(); }
QString JS::ETSProject_fileList(QString) { return QString(); }
