#ifndef JS_LOCALDB_P_H
#define JS_LOCALDB_P_H

#include <QtGlobal>

// Internal to the manager and its tests.

// The largest archive entry that ETSProject_readFile hands to the page;
// a larger one answers "" instead of filling the memory.
qint64 etsEntryLimit();
void setEtsEntryLimit(qint64 bytes);

#endif
