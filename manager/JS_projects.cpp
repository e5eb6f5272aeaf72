// Project files.
#include "JS.h"

namespace {

// The project result of an operation that cannot run.
QString unavailable()
{
    return "{\"status\":\"error\",\"message\":\"\",\"path\":\"\",\"name\":\"\"}";
}

} // namespace

// The operations below are not available yet.

void JS::queryExecute(QString) {}
void JS::choosePath() {}
QString JS::loadProject(QString, QString) { return unavailable(); }
void JS::clearProject() {}
QString JS::saveProject(QString, QString, QString) { return unavailable(); }
QString JS::loadProjectConfig(QString, QString) { return unavailable(); }
