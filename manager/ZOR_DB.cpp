#include "ZOR_DB.h"
#include "ZOR_DB_p.h"
#include "LocalFile_p.h"

#include <QAtomicInt>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlRecord>

#include <sqlite3.h>

namespace {
QAtomicInt g_instances;

// The connection's SQLite handle, or null when it has none.
sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// Where the statements of a text lie, as SQLite's own parser reads them,
// which knows semicolons inside texts, names and notes.
struct Statements {
    int count = 0;       // 0, 1, or 2 for more than one
    int firstBegin = 0;  // the first statement, in characters of the text
    int firstEnd = 0;
};

Statements findStatements(sqlite3* db, const QString& sql)
{
    Statements found;
    const char* const begin = reinterpret_cast<const char*>(sql.utf16());
    const char* const end = begin + sql.size() * 2;
    const char* from = begin;
    while (from < end) {
        sqlite3_stmt* statement = nullptr;
        const void* tail = nullptr;
        const int result = sqlite3_prepare16_v2(db, from, static_cast<int>(end - from), &statement, &tail);
        sqlite3_finalize(statement);
        const char* next = static_cast<const char*>(tail);
        if (result != SQLITE_OK || statement) {
            if (found.count == 1) {
                // Anything more that SQLite reads, or fails to, is a second
                // statement.
                found.count = 2;
                return found;
            }
            found.count = 1;
            found.firstBegin = static_cast<int>((from - begin) / 2);
            if (result != SQLITE_OK || !next || next <= from || next > end) {
                // SQLite cannot read it: running it says why, and runs none.
                found.firstEnd = sql.size();
                return found;
            }
            found.firstEnd = static_cast<int>((next - begin) / 2);
        } else if (!next || next <= from || next > end) {
            break;   // nothing but blanks, notes and semicolons left
        }
        from = next;
    }
    return found;
}
} // namespace

// SQLite's own words ("near \"selec\": syntax error"), else Qt's. SQLite's
// last words are those of its last call, which may have gone well ("not an
// error") when Qt itself refused the statement.
QString sqlFailureWords(const QSqlError& error)
{
    const QString sqlite = error.databaseText().trimmed();
    if (!sqlite.isEmpty() && sqlite != QLatin1String(sqlite3_errstr(SQLITE_OK)))
        return sqlite;
    const QString driver = error.driverText().trimmed();
    if (!driver.isEmpty())
        return driver;
    return error.nativeErrorCode().isEmpty() ? QString("the database gave no reason")
                                             : "the database gave no reason (code " + error.nativeErrorCode() + ")";
}

namespace {

// SQLite's count of the rows changed on this connection so far, or -1.
qint64 sqliteCount(const QSqlDatabase& db, const char* function)
{
    QSqlQuery query(db);
    if (!query.exec(QString("select %1()").arg(function)) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// The rows that the statement just run changed itself. SQLite's changes()
// keeps the count of the last insert, update or delete, also across a
// statement such as "create table" that changed none; its total only moves
// when rows change, so an unmoved total means none.
qint64 rowsChanged(const QSqlDatabase& db, qint64 totalBefore)
{
    const qint64 totalAfter = sqliteCount(db, "total_changes");
    if (totalBefore < 0 || totalAfter < 0)
        return -1;
    return totalAfter == totalBefore ? 0 : sqliteCount(db, "changes");
}
} // namespace

ZOR_DB::ZOR_DB()
    : m_connectionName(QString("ZORDB-%1").arg(g_instances.fetchAndAddRelaxed(1)))
{
    openDB();
}

ZOR_DB::~ZOR_DB()
{
    m_db.close();
    m_db = QSqlDatabase();   // no handle may outlive the registration
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool ZOR_DB::openDB()
{
    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase("QSQLITE", m_connectionName);
    m_db.close();
    m_db.setDatabaseName(dbFilePath("ZORDB.sqlite"));
    if (!mayOpen())
        return false;
    const bool opened = m_db.open();
    qDebug() << "ZORDB open:" << opened << m_db.lastError().text();
    return opened;
}

// SQLite opens the file itself and reads it on the window's thread: only a
// plain file (or none, which it makes) is given to it.
bool ZOR_DB::mayOpen() const
{
    const QString refused = LocalFile::refusal(m_db.databaseName());
    if (refused.isEmpty())
        return true;
    qDebug().noquote() << "ZORDB not opened: " + refused;
    return false;
}

bool ZOR_DB::closeDB()
{
    m_db.close();
    return true;
}

bool ZOR_DB::deleteDB()
{
    m_db.close();
    return QFile::remove("my.db.sqlite");
}

QSqlError ZOR_DB::dbError() const
{
    return m_db.lastError();
}

QString ZOR_DB::dbFilePath(const QString& name)
{
    return QFileInfo(name).absoluteFilePath();
}

QString ZOR_DB::dbQuery(const QString& sql, QString* error, qint64* changed, bool* notRun)
{
    if (error)
        error->clear();
    if (changed)
        *changed = -1;
    if (notRun)
        *notRun = false;
    if (!m_db.isValid() || !mayOpen() || !m_db.open())
        return QString();
    return jSQLQuery(sql, error, changed, notRun);
}

QString ZOR_DB::jSQLQuery(const QString& sql, QString* error, qint64* changed, bool* notRun)
{
    if (changed)
        *changed = -1;
    if (notRun)
        *notRun = false;
    // One statement at a time: of several, the driver would run none and
    // tell no reason, and a blank text would pass for a statement that ran.
    QString statement = sql;
    if (sqlite3* handle = sqliteHandle(m_db)) {
        const Statements found = findStatements(handle, sql);
        if (found.count != 1) {
            const QString why =
                found.count == 0 ? "Not run: no statement given" : "Only one statement at a time; nothing was run";
            qDebug() << "ZORDB query:" << why;
            if (error)
                *error = why;
            if (notRun)
                *notRun = true;
            return QString::fromUtf8(QJsonDocument(QJsonArray()).toJson());
        }
        // Without the notes and semicolons around it, which the driver
        // would take for a second statement.
        statement = sql.mid(found.firstBegin, found.firstEnd - found.firstBegin);
    }
    const qint64 totalBefore = changed ? sqliteCount(m_db, "total_changes") : -1;
    QJsonArray rows;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        const bool ran = query.exec(statement);
        qDebug() << "ZORDB query:" << ran << query.lastError().text();
        while (ran && query.next()) {
            const QSqlRecord record = query.record();
            QJsonObject row;
            for (int i = 0; i < record.count(); ++i) {
                const QVariant value = record.value(i);
                // SQL's NULL stays null rather than turning into "" or 0.
                row.insert(record.fieldName(i),
                           value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value));
            }
            rows.append(row);
        }
        // A statement can also fail after some rows (an overflow in a later
        // row): those rows stay, and the failure is told too.
        if (query.lastError().type() != QSqlError::NoError) {
            qDebug() << "ZORDB query failed:" << query.lastError().text();
            if (error)
                *error = sqlFailureWords(query.lastError());
        } else {
            if (error)
                error->clear();
            if (changed && !query.isSelect()) {
                query.finish();
                *changed = rowsChanged(m_db, totalBefore);
            }
        }
    }
    const QString json = QString::fromUtf8(QJsonDocument(rows).toJson());
    qDebug().noquote() << json;
    return json;
}
