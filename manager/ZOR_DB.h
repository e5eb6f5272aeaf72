#ifndef ZOR_DB_H
#define ZOR_DB_H

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The local database "ZORDB.sqlite" in the working folder, on which the page
// runs its SQL. It keeps a connection of its own, so project files opened
// meanwhile never take its place.
class ZOR_DB {
public:
    ZOR_DB();
    ~ZOR_DB();
    ZOR_DB(const ZOR_DB&) = delete;
    ZOR_DB& operator=(const ZOR_DB&) = delete;

    // Registers "ZORDB.sqlite" of the current working folder and opens it.
    bool openDB();
    bool closeDB();
    // Closes the database and deletes "my.db.sqlite" of the working folder.
    bool deleteDB();
    QSqlError dbError() const;
    static QString dbFilePath(const QString& name);
    // Opens the database anew and answers jSQLQuery of the text; "" when it
    // cannot be opened.
    QString dbQuery(const QString& sql, QString* error = nullptr, qint64* changed = nullptr,
                    bool* notRun = nullptr);
    // Runs the SQL text; the result rows as an indented JSON array of
    // objects, one member per column; an empty array for no rows or an error.
    // `error` receives why the statement failed, "" when it did not: an
    // empty array alone does not tell a failure from a statement without
    // rows. `changed` receives how many rows a statement that delivers no
    // columns (insert, update, delete, create table...) changed itself, not
    // counting what its triggers did; -1 for a query and for a failure.
    // A text that holds no statement, or more than one, is not run at all:
    // `notRun` is then true and `error` says why in a whole sentence.
    QString jSQLQuery(const QString& sql, QString* error = nullptr, qint64* changed = nullptr,
                      bool* notRun = nullptr);

    QString connectionName() const { return m_connectionName; }

private:
    bool mayOpen() const;

    QString m_connectionName;
    QSqlDatabase m_db;
};

#endif
