// Internal to the local database; tests reach it too.
#ifndef ZOR_DB_P_H
#define ZOR_DB_P_H

#include <QSqlError>
#include <QString>

// The words a failed statement is reported in: never empty, never a text
// that says there was no error.
QString sqlFailureWords(const QSqlError& error);

#endif
