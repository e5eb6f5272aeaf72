/*
 * Wraps SQLite's C interface in a connection and a statement object, and turns failed SQLite calls
 * into reported errors whose result is passed up. SQL either runs at once through sqlite3_exec,
 * with rows going to a callback, or is prepared into a caller's statement, with an optional value
 * bound to its first parameter. Rows are then fetched with Read, which must answer true before
 * columns are read. Statements have to be closed before their connection, because a plain close
 * fails while one is still prepared.
 */
#include "kav_sqlite3.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>

#include "kav_error.h"
#include "kav_json.h"
#include "kav_value.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_sqlite3";
const char* const kQueryExecute = "kav::kavSqlite3::QueryExecute";

int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

std::string errstr(int result)
{
    const char* text = sqlite3_errstr(result);
    return text != nullptr ? text : "";
}

// The prepared statement is dropped, so a failed bind leaves no statement.
int bind_failed(kavSqlite3Statment* statement, int result, const std::string& sql, int line)
{
    statement->Close();
    return report(2, "Can not bind text\n" + sql + "\n[" + errstr(result) + "]\n", kQueryExecute, line);
}

// The checks every column operation makes first: a statement, then an output.
int check_column_call(const sqlite3_stmt* statement, const void* output, const char* outputCheck,
                      const char* function, int line)
{
    if (statement == nullptr)
        return report(2, "Invalid Statment", function, line);
    if (output == nullptr)
        return report(7, outputCheck, function, line);
    return 0;
}

// Both ends count as fitting: 2147483647 passes, 2147483648 does not and is handed on as a long
// long.
bool fits_32_bits(sqlite3_int64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

} // namespace

// ---- statement ----

kavSqlite3Statment::kavSqlite3Statment() : m_statement(nullptr), m_columnCount(0) {}

kavSqlite3Statment::~kavSqlite3Statment()
{
    kavErrorNoThrowScope noThrow;
    if (Close() != 0)
        report(2, "Can not db statment DB", "kav::kavSqlite3Statment::~kavSqlite3Statment", __LINE__);
}

// Maps SQLite's type of the current row's value to a kavValue type, so the answer can differ from
// row to row in the same column. Without a statement it is 0.
int kavSqlite3Statment::GetColumnType(int column) const
{
    if (m_statement == nullptr)
        return 0;
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        // Cutting a wider integer to its low 32 bits would hand the caller a
        // different number; it travels as a long long instead.
        return fits_32_bits(sqlite3_column_int64(m_statement, column)) ? kavValue_Int : kavValue_LongLong;
    case SQLITE_FLOAT:
        return kavValue_Double;
    case SQLITE_TEXT:
        return kavValue_CharString;
    case SQLITE_BLOB:
        return kavValue_DataBuffer;
    case SQLITE_NULL:
        return kavValue_Pointer;
    default:
        return 0;
    }
}

int kavSqlite3Statment::GetColumnValue(int column, kavValue* io_pVal) const
{
    const int rc = check_column_call(m_statement, io_pVal, "io_pVal == 0", "kav::kavSqlite3Statment::GetColumnValue",
                                     __LINE__);
    if (rc != 0)
        return rc;

    // Cleared first, so a NULL column leaves a null pointer and not the value of an earlier row;
    // the call still returns 0.
    io_pVal->Set(static_cast<void*>(nullptr));
    switch (GetColumnType(column)) {
    case kavValue_Int:
        io_pVal->Set(sqlite3_column_int(m_statement, column));
        break;
    case kavValue_LongLong:
        io_pVal->Set(static_cast<long long>(sqlite3_column_int64(m_statement, column)));
        break;
    case kavValue_Double:
        io_pVal->Set(sqlite3_column_double(m_statement, column));
        break;
    case kavValue_CharString: {
        // The text is fetched before its byte count, because sqlite3_column_text may convert the
        // value and the count has to match the converted form. The text is copied since SQLite's
        // pointer is valid only until the next step, conversion or finalize.
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        const int bytes = sqlite3_column_bytes(m_statement, column);
        io_pVal->Set(kavString(std::string(reinterpret_cast<const char*>(text), text != nullptr ? bytes : 0)));
        break;
    }
    case kavValue_DataBuffer: {
        const void* blob = sqlite3_column_blob(m_statement, column);
        const int bytes = sqlite3_column_bytes(m_statement, column);
        io_pVal->Set(blob, blob != nullptr ? static_cast<uint64_t>(bytes) : 0);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Loads a text column as JSON. A column of another type, NULL included, returns 0 and leaves
// io_pVal untouched, unlike the kavValue overload, which resets its output first.
int kavSqlite3Statment::GetColumnValue(int column, kavJson* io_pVal) const
{
    const char* function = "kav::kavSqlite3Statment::GetColumnValue";
    const int rc = check_column_call(m_statement, io_pVal, "io_pVal == 0", function, __LINE__);
    if (rc != 0)
        return rc;
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return 0;

    const unsigned char* raw = sqlite3_column_text(m_statement, column);
    const int bytes = sqlite3_column_bytes(m_statement, column);
    const kavString text(std::string(reinterpret_cast<const char*>(raw), raw != nullptr ? bytes : 0));
    if (io_pVal->LoadFromString(text) != 0)
        return report(7, "Invalid JSon Data " + text, function, __LINE__);
    return 0;
}

int kavSqlite3Statment::GetColumnName(int column, std::string* io_pName) const
{
    const int rc = check_column_call(m_statement, io_pName, "io_pName == 0", "kav::kavSqlite3Statment::GetColumnName",
                                     __LINE__);
    if (rc != 0)
        return rc;
    const char* name = sqlite3_column_name(m_statement, column);
    io_pName->assign(name != nullptr ? name : "");
    return 0;
}

// Steps to the next row, so it must be called once before the first row's columns can be read.
// False means either the end or a failure. At the end the statement stays open; after a failure it
// is closed, and sqlite3_finalize repeats the step's error, which is how it gets reported.
bool kavSqlite3Statment::Read()
{
    const char* function = "kav::kavSqlite3Statment::Read";
    if (m_statement == nullptr) {
        report(2, "Invalid Statment", function, __LINE__);
        return false;
    }
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    if (Close() != 0)
        report(2, "Can not db statment DB", function, __LINE__);
    return false;
}

// Can be called repeatedly: without a statement it does nothing and returns 0. An error here can
// stem from an earlier failed step and not from the closing itself.
int kavSqlite3Statment::Close()
{
    if (m_statement == nullptr)
        return 0;
    // SQLite destroys the statement even when finalize reports an error.
    const int result = sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_columnCount = 0;
    if (result != SQLITE_OK)
        return report(2, "Can not finalize query\n[" + errstr(result) + "]\n", "kav::kavSqlite3Statment::Close",
                      __LINE__);
    return 0;
}

// ---- connection ----

kavSqlite3::kavSqlite3() : m_connection(nullptr), m_callback(nullptr), m_userData(nullptr) {}

kavSqlite3::~kavSqlite3()
{
    kavErrorNoThrowScope noThrow;
    if (Close() != 0) {
        // Close() clears m_path only on success, so the message can still name the database.
        report(2, "Can not close " + m_path + " DB", "kav::kavSqlite3::~kavSqlite3", __LINE__);
        // Statements still prepared keep the connection busy: SQLite closes
        // it once the last of them is finalized, instead of it leaking.
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
}

// Replaces the current connection: the old one is closed first, and if that fails it stays in use
// and path is not opened.
int kavSqlite3::Open(const std::string& path)
{
    const char* function = "kav::kavSqlite3::Open";
    if (Close() != 0)
        return report(2, "Can not close DB", function, __LINE__);

    m_path = path;
    const int result = sqlite3_open(m_path.c_str(), &m_connection);
    if (result == SQLITE_OK)
        return 0;

    // sqlite3_open usually yields a handle even when it fails, so it still has to be closed. The
    // message belongs to that handle and is copied before Close() frees it.
    const char* message = sqlite3_errmsg(m_connection);
    const std::string error = message != nullptr ? message : errstr(result);
    if (Close() != 0)
        report(2, "Can not close DB", function, __LINE__);
    return report(2, error, function, __LINE__);
}

// On failure, such as SQLITE_BUSY from a statement still open, m_connection and m_path are kept,
// so Close() can be tried again once the statement is closed.
int kavSqlite3::Close()
{
    if (m_connection != nullptr) {
        const int result = sqlite3_close(m_connection);
        if (result != SQLITE_OK)
            return report(2, errstr(result), "kav::kavSqlite3::Close", __LINE__);
        m_connection = nullptr;
    }
    m_path.clear();
    return 0;
}

// SQLite calls this for each row, with the object that QueryExecute passed as wrapper. A result of
// 0 goes on to the next row; a non-zero value from the callback stops the query, which
// QueryExecute then reports as a failure.
int kavSqlite3::exec_callback(void* wrapper, int columns, char** values, char** names)
{
    const kavSqlite3* self = static_cast<const kavSqlite3*>(wrapper);
    if (self->m_callback == nullptr)
        return 0;
    return self->m_callback(self->m_userData, columns, values, names);
}

int kavSqlite3::QueryExecute(const std::string& sql, kavSqlite3Callback callback, void* userData)
{
    if (m_connection == nullptr)
        return report(2, "Invalid Database Conneciton", kQueryExecute, __LINE__);
    m_callback = callback;
    m_userData = userData;

    char* error = nullptr;
    const int result = sqlite3_exec(m_connection, sql.c_str(), &kavSqlite3::exec_callback, this, &error);
    if (result == SQLITE_OK)
        return 0;
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    return report(2, "Can not execute query\n" + sql + "\n[" + text + "]\n", kQueryExecute, __LINE__);
}

// Common first half of the statement overloads; function and line come from the caller so that an
// error points there. Only the first statement in sql is compiled, as the tail pointer is not
// asked for. Empty SQL succeeds with a null statement, which Read() later reports as invalid.
int kavSqlite3::prepare(const std::string& sql, int sqlLength, kavSqlite3Statment* io_pStatment,
                        const char* function, int line)
{
    if (m_connection == nullptr)
        return report(2, "Invalid Database Conneciton", function, line);
    if (io_pStatment == nullptr)
        return report(7, "io_pStatment == 0", function, line);
    // A statement object can be reused, so its former query is released before the pointer is
    // overwritten.
    if (io_pStatment->Close() != 0)
        return report(2, "Can not close io_pStatment", function, line);

    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(m_connection, sql.c_str(), sqlLength, &statement, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        return report(2, "Can not prepare query\n" + sql + "\n[" + errstr(result) + "]\n", function, line);
    }
    io_pStatment->m_statement = statement;
    io_pStatment->m_columnCount = sqlite3_column_count(statement);
    return 0;
}

int kavSqlite3::QueryExecute(const std::string& sql, kavSqlite3Statment* io_pStatment)
{
    const int length = sql.size() > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(sql.size());
    return prepare(sql, length, io_pStatment, kQueryExecute, __LINE__);
}

// Parameters count from 1, so text goes to the first placeholder in sql. SQL without a placeholder
// fails the bind and leaves io_pStatment closed.
int kavSqlite3::QueryExecute(const std::string& sql, kavSqlite3Statment* io_pStatment, const std::string& text)
{
    const int rc = prepare(sql, -1, io_pStatment, kQueryExecute, __LINE__);
    if (rc != 0)
        return rc;
    // Copied by SQLite: the text may be a temporary of the caller's.
    const int result = text.size() > static_cast<size_t>(INT_MAX)
                           ? SQLITE_TOOBIG
                           : sqlite3_bind_text(io_pStatment->m_statement, 1, text.data(),
                                               static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (result != SQLITE_OK)
        return bind_failed(io_pStatment, result, sql, __LINE__);
    return 0;
}

int kavSqlite3::QueryExecute(const std::string& sql, kavSqlite3Statment* io_pStatment, const void* data,
                             int length)
{
    const int rc = prepare(sql, -1, io_pStatment, kQueryExecute, __LINE__);
    if (rc != 0)
        return rc;
    int result = SQLITE_OK;
    // A negative length, or a null pointer with a positive length, is refused before SQLite sees
    // it and takes the same path as a failed bind.
    if (length < 0 || (data == nullptr && length > 0))
        result = SQLITE_MISUSE;
    else if (length == 0)
        // SQLite binds NULL for a null pointer; an empty buffer stays a blob.
        result = sqlite3_bind_zeroblob(io_pStatment->m_statement, 1, 0);
    else
        result = sqlite3_bind_blob(io_pStatment->m_statement, 1, data, length, SQLITE_TRANSIENT);
    if (result != SQLITE_OK)
        return bind_failed(io_pStatment, result, sql, __LINE__);
    return 0;
}

} // namespace kav
