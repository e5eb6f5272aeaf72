#ifndef KAV_SQLITE3_H
#define KAV_SQLITE3_H

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kav {

class kavJson;
class kavValue;

// The row callback of sqlite3_exec: once per row, with the row's texts (null
// for SQL NULL) and the column names; a non-zero result aborts the query.
typedef int (*kavSqlite3Callback)(void* userData, int columns, char** values, char** names);

// One prepared statement, stepped row by row. Column indexes are 0-based.
// Must be closed before the connection it came from is closed.
class kavSqlite3Statment {
public:
    kavSqlite3Statment();
    ~kavSqlite3Statment();
    kavSqlite3Statment(const kavSqlite3Statment&) = delete;
    kavSqlite3Statment& operator=(const kavSqlite3Statment&) = delete;

    bool IsValid() const { return m_statement != nullptr; }
    int GetColumnCount() const { return m_columnCount; }
    // Value type tag of the column in the current row: 6 int (15 long long
    // for an integer beyond 32 bits), 11 double, 12 text, 13 data buffer,
    // 16 for NULL, 0 without a statement or for an unknown type.
    int GetColumnType(int column) const;
    // The column of the current row as a value of the tag GetColumnType
    // gives (a null pointer value for NULL or an index outside the row).
    int GetColumnValue(int column, kavValue* io_pVal) const;
    // Parses a text column into the document; other columns leave it alone.
    int GetColumnValue(int column, kavJson* io_pVal) const;
    int GetColumnName(int column, std::string* io_pName) const;
    // Steps to the next row: true while there is one. After the last row the
    // statement stays prepared; a step error closes it.
    bool Read();
    int Close();

private:
    friend class kavSqlite3;

    sqlite3_stmt* m_statement;
    int m_columnCount;
};

// One SQLite connection. Every failure is reported through the kit's error
// path. Used by one thread at a time, with the statements prepared from it.
class kavSqlite3 {
public:
    kavSqlite3();
    virtual ~kavSqlite3();
    kavSqlite3(const kavSqlite3&) = delete;
    kavSqlite3& operator=(const kavSqlite3&) = delete;

    std::string GetPath() const { return m_path; }
    bool IsOpen() const { return m_connection != nullptr; }

    // Closes any connection first; creates the file when it is missing.
    int Open(const std::string& path);
    // Fails (2) while statements of the connection are still prepared.
    int Close();

    // Runs every statement of sql, calling the callback for each row.
    int QueryExecute(const std::string& sql, kavSqlite3Callback callback, void* userData);
    // Prepares sql into the statement object (closing what it held).
    int QueryExecute(const std::string& sql, kavSqlite3Statment* io_pStatment);
    // The same with the text or the bytes bound to parameter 1; both are
    // copied, so they need not outlive the call.
    int QueryExecute(const std::string& sql, kavSqlite3Statment* io_pStatment, const std::string& text);
    int QueryExecute(const std::string& sql, kavSqlite3Statment* io_pStatment, const void* data, int length);

private:
    static int exec_callback(void* wrapper, int columns, char** values, char** names);
    int prepare(const std::string& sql, int sqlLength, kavSqlite3Statment* io_pStatment, const char* function,
                int line);

    std::string m_path;
    sqlite3* m_connection;
    kavSqlite3Callback m_callback;
    void* m_userData;
};

} // namespace kav

#endif
