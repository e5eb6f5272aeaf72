#include "ZOR_DB.h"

#include <QAtomicInt>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
QAtomicInt g_instances;

// SQLite's own words ("near \"selec\": syntax error"), else Qt's.
QString errorText(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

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
    const bool opened = m_db.open();
    qDebug() << "ZORDB open:" << opened << m_db.lastError().text();
    return opened;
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

QString ZOR_DB::dbQuery(const QString& sql, QString* error, qint64* changed)
{
    if (error)
        error->clear();
    if (changed)
        *changed = -1;
    if (!m_db.isValid() || !m_db.open())
        return QString();
    return jSQLQuery(sql, error, changed);
}

QString ZOR_DB::jSQLQuery(const QString& sql, QString* error, qint64* changed)
{
    if (changed)
        *changed = -1;
    const qint64 totalBefore = changed ? sqliteCount(m_db, "total_changes") : -1;
    QJsonArray rows;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        const bool ran = query.exec(sql);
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
                *error = errorText(query.lastError());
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
