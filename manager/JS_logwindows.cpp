// Log windows.
#include "JS.h"

// The operations below are not available yet: no log window takes a line.

void JS::LogWindow(QString, QString) {}
bool JS::ZMLogAppend(QString) { return false; }
