// SQLite wrapper: connection, prepared statements, column values and reports.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kav_json.h"
#include "kav_sqlite3.h"
#include "kav_value.h"
#include "report_capture.h"
#include "temp_files.h"

namespace {

using kav::kavSqlite3;
using kav::kavSqlite3Statment;
using kav::kavValue;

// The tests pass this one name for each overload of QueryExecute, so a count under it adds up the
// overloads a test has called since the last Clear.
const char* const kQueryExecute = "kav::kavSqlite3::QueryExecute";

// The status of GetAsString is dropped. A failed conversion shows up only as a text that differs
// from the one the caller expects.
std::string TextOf(const kavValue& v)
{
    std::string text;
    v.GetAsString(&text);
    return text;
}

// Gives each test its own in-memory database, so tables made in one test don't exist in the next.
// The member order matters: reports is built before db and destroyed after it, so it is in place
// for the whole life of the connection, including its destructor.
class Sqlite3Test : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can rely on an open
    // connection.
    void SetUp() override { ASSERT_EQ(0, db.Open(":memory:")) << reports.All(); }

    // The values of the first row of a one-row query.
    std::vector<kavValue> Row(const std::string& sql)
    {
        kavSqlite3Statment st;
        std::vector<kavValue> row;
        // EXPECT is used because the ASSERT macros need a function returning void. After a failure
        // the returned row can therefore be short or empty, and callers must check its size before
        // indexing.
        EXPECT_EQ(0, db.QueryExecute(sql, &st)) << reports.All();
        EXPECT_TRUE(st.Read()) << reports.All();
        for (int c = 0; c < st.GetColumnCount(); ++c) {
            row.emplace_back();
            EXPECT_EQ(0, st.GetColumnValue(c, &row.back()));
        }
        // The statement ends with this function while the values live on, so they must not point
        // into its row.
        return row;
    }

    kavtest::ReportCapture reports;
    kavSqlite3 db;
};

TEST_F(Sqlite3Test, ColumnTypesMapToValueTags)
{
    // Each case fixes the tag for one kind of SQLite result: 6 for an integer that fits 32 bits,
    // 15 for a wider one, 11 for a floating point number, 12 for text and 16 for NULL. The limits
    // are tested on both sides: 2147483647 gives 6 and 2147483648 gives 15. Text '42' stays 12
    // although it looks like a number. The UTF-8 literal is split before its last "e", because
    // that letter would otherwise be read as part of the hex escape.
    const struct {
        const char* expression;
        int tag;
        std::string text;
    } cases[] = {
        {"42", 6, "42"},
        {"-2147483648", 6, "-2147483648"},
        {"2147483647", 6, "2147483647"},
        // Beyond 32 bits the number keeps all its digits as a long long.
        {"4294967301", 15, "4294967301"},
        {"2147483648", 15, "2147483648"},
        {"-9223372036854775808", 15, "-9223372036854775808"},
        {"1.5", 11, "1.5000"},
        {"'42'", 12, "42"},
        {"'Gr\xc3\xbc\xc3\x9f" "e'", 12, "Gr\xc3\xbc\xc3\x9f" "e"},
        {"''", 12, ""},
        {"NULL", 16, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        kavSqlite3Statment st;
        ASSERT_EQ(0, db.QueryExecute(std::string("SELECT ") + c.expression, &st)) << reports.All();
        ASSERT_TRUE(st.Read());
        // The tag is checked on the column and again on the fetched value, since both must agree.
        EXPECT_EQ(c.tag, st.GetColumnType(0));
        kavValue v;
        ASSERT_EQ(0, st.GetColumnValue(0, &v));
        EXPECT_EQ(c.tag, v.GetType());
        if (c.tag != 16) {
            EXPECT_EQ(c.text, TextOf(v));
        }
    }
    EXPECT_EQ(0u, reports.Count()) << reports.All();
}

TEST_F(Sqlite3Test, BlobsKeepEveryByteAndEmptyBlobsStayBlobs)
{
    // SQLite hands out a null pointer for a blob of length zero, so an empty blob can be told from
    // NULL only by the column type. Both ways of writing one must give tag 13, not 16.
    const std::vector<kavValue> row = Row("SELECT x'00ff7f00', x'', zeroblob(0)");
    ASSERT_EQ(3u, row.size());
    EXPECT_EQ(13, row[0].GetType());
    ASSERT_EQ(4u, row[0].GetDataLength());
    // The lengths are given explicitly because the data starts with a zero byte, at which a plain
    // C string would end.
    EXPECT_EQ(std::string("\x00\xff\x7f\x00", 4), std::string(reinterpret_cast<const char*>(row[0].GetData()), 4));
    EXPECT_EQ(13, row[1].GetType());
    EXPECT_EQ(0u, row[1].GetDataLength());
    EXPECT_EQ(13, row[2].GetType());

    const unsigned char some = 1;
    // Binding a null pointer as a blob in SQLite normally binds NULL, for which typeof gives
    // "null". The wrapper must yield an empty blob for length 0 whether the pointer is null or
    // not.
    for (const void* data : {static_cast<const void*>(nullptr), static_cast<const void*>(&some)}) {
        kavSqlite3Statment st;
        ASSERT_EQ(0, db.QueryExecute("SELECT typeof(?1), length(?1)", &st, data, 0)) << reports.All();
        ASSERT_TRUE(st.Read());
        kavValue type, length;
        st.GetColumnValue(0, &type);
        st.GetColumnValue(1, &length);
        EXPECT_EQ("blob", TextOf(type));
        EXPECT_EQ(0, length.GetAsInt());
    }
}

TEST_F(Sqlite3Test, ColumnsOutsideTheRowAreNullWithEmptyNames)
{
    kavSqlite3Statment st;
    ASSERT_EQ(0, db.QueryExecute("SELECT 1 AS one", &st));
    EXPECT_EQ(1, st.GetColumnCount());
    ASSERT_TRUE(st.Read());
    std::string name = "stale";
    ASSERT_EQ(0, st.GetColumnName(0, &name));
    EXPECT_EQ("one", name);
    // The query has one column, so 1 is the first index past the end and -1 lies before the start.
    // The calls succeed, and the old contents of v and name must be overwritten rather than left
    // standing.
    for (int column : {1, -1, 1000}) {
        SCOPED_TRACE(column);
        kavValue v(7);
        EXPECT_EQ(0, st.GetColumnValue(column, &v));
        EXPECT_EQ(16, v.GetType());
        name = "stale";
        EXPECT_EQ(0, st.GetColumnName(column, &name));
        EXPECT_EQ("", name);
    }
}

// The bound text and bytes are temporaries gone before the rows are read;
// AddressSanitizer builds catch a read of the freed memory.
TEST_F(Sqlite3Test, BoundTemporariesAreCopied)
{
    kavSqlite3Statment st;
    // The string is destroyed at the end of this statement, before Read steps the query. Its 204
    // characters are too many for the usual in-object buffer of std::string, so the text lies on
    // the heap, where a late read can be detected.
    ASSERT_EQ(0, db.QueryExecute("SELECT ?1", &st, std::string(200, 'x') + "tail"));
    ASSERT_TRUE(st.Read());
    kavValue v;
    st.GetColumnValue(0, &v);
    EXPECT_EQ(std::string(200, 'x') + "tail", TextOf(v));

    {
        // The inner block frees the vector before Read is called. 0x5A is the letter Z, hence the
        // 300 Z characters expected below.
        std::vector<unsigned char> bytes(300, 0x5A);
        ASSERT_EQ(0, db.QueryExecute("SELECT ?1", &st, bytes.data(), static_cast<int>(bytes.size())));
    }
    ASSERT_TRUE(st.Read());
    st.GetColumnValue(0, &v);
    ASSERT_EQ(300u, v.GetDataLength());
    EXPECT_EQ(std::string(300, 'Z'), std::string(reinterpret_cast<const char*>(v.GetData()), 300));
}

TEST_F(Sqlite3Test, RowsAreSteppedAndAStatementObjectIsReused)
{
    // The callback overload runs all statements in the string, and passing no callback is allowed.
    ASSERT_EQ(0, db.QueryExecute("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1),(2),(3);", nullptr, nullptr))
        << reports.All();
    kavSqlite3Statment st;
    ASSERT_EQ(0, db.QueryExecute("SELECT n FROM t WHERE n > 5", &st));
    EXPECT_FALSE(st.Read());
    EXPECT_TRUE(st.IsValid()) << "a query without rows leaves the statement prepared";

    // The statement still holds the previous query; a new QueryExecute replaces it without a Close
    // in between.
    ASSERT_EQ(0, db.QueryExecute("SELECT n FROM t ORDER BY n", &st));
    std::vector<int> seen;
    while (st.Read()) {
        kavValue v;
        st.GetColumnValue(0, &v);
        seen.push_back(v.GetAsInt());
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
    EXPECT_EQ(0, st.Close());
    EXPECT_FALSE(st.IsValid());
    EXPECT_EQ(0, st.GetColumnCount());
    EXPECT_EQ(0u, reports.Count()) << reports.All();
}

TEST_F(Sqlite3Test, RowCallbackSeesEveryRowAndCanAbort)
{
    struct Seen {
        std::vector<std::string> rows;
        // With two rows, 100 is never reached and both are collected; 1 stops after the first.
        int stopAfter;
    } seen{{}, 100};
    // The lambda captures nothing so that it converts to a plain function pointer; its state
    // travels through the user pointer. A SQL NULL arrives as a null char pointer and must be
    // tested before it is appended.
    const kav::kavSqlite3Callback collect = [](void* user, int columns, char** values, char** names) -> int {
        Seen* s = static_cast<Seen*>(user);
        std::string row;
        for (int i = 0; i < columns; ++i)
            row += std::string(names[i]) + "=" + (values[i] != nullptr ? values[i] : "(null)") + ";";
        s->rows.push_back(row);
        // A nonzero result makes SQLite abort the query. With stopAfter 1, the first row gives 1
        // >= 1, so the second is never delivered and QueryExecute returns 2.
        return static_cast<int>(s->rows.size()) >= s->stopAfter ? 1 : 0;
    };
    const std::string sql = "SELECT 1 AS a, NULL AS b UNION ALL SELECT 2, 'x'";
    ASSERT_EQ(0, db.QueryExecute(sql, collect, &seen)) << reports.All();
    EXPECT_EQ((std::vector<std::string>{"a=1;b=(null);", "a=2;b=x;"}), seen.rows);

    seen = {{}, 1};
    EXPECT_EQ(2, db.QueryExecute(sql, collect, &seen));
    EXPECT_EQ(1u, seen.rows.size());
    EXPECT_EQ(1u, reports.Count(2, kQueryExecute, "Can not execute query\n" + sql + "\n[query aborted]\n"))
        << reports.All();
}

TEST(Sqlite3, FailuresAreReportedWithTheirTexts)
{
    kavtest::ReportCapture reports;
    kavSqlite3 closed;
    kavSqlite3Statment st;
    EXPECT_FALSE(closed.IsOpen());
    // These four calls go through the four overloads: callback, plain statement, bound text and
    // bound bytes. Each must refuse a closed connection and report once, which gives the count of
    // 4.
    EXPECT_EQ(2, closed.QueryExecute("SELECT 1", nullptr, nullptr));
    EXPECT_EQ(2, closed.QueryExecute("SELECT 1", &st));
    EXPECT_EQ(2, closed.QueryExecute("SELECT 1", &st, std::string("x")));
    EXPECT_EQ(2, closed.QueryExecute("SELECT 1", &st, "x", 1));
    EXPECT_EQ(4u, reports.Count(2, kQueryExecute, "Invalid Database Conneciton")) << reports.All();

    reports.Clear();
    kavValue v;
    kav::kavJson json;
    std::string name;
    EXPECT_FALSE(st.Read());
    EXPECT_EQ(2, st.GetColumnValue(0, &v));
    EXPECT_EQ(2, st.GetColumnValue(0, &json));
    EXPECT_EQ(2, st.GetColumnName(0, &name));
    // GetColumnType and Close accept an unprepared statement silently, so the total below is 4:
    // one from Read, two from GetColumnValue and one from GetColumnName.
    EXPECT_EQ(0, st.GetColumnType(0));
    EXPECT_EQ(0, st.Close());
    EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3Statment::Read", "Invalid Statment"));
    EXPECT_EQ(2u, reports.Count(2, "kav::kavSqlite3Statment::GetColumnValue", "Invalid Statment"));
    EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3Statment::GetColumnName", "Invalid Statment"));
    EXPECT_EQ(4u, reports.Count()) << reports.All();

    reports.Clear();
    kavSqlite3 db;
    ASSERT_EQ(0, db.Open(":memory:"));
    // A null output pointer gives 7, while a connection or statement that can't be used gives 2.
    EXPECT_EQ(7, db.QueryExecute("SELECT 1", nullptr));
    EXPECT_EQ(7, db.QueryExecute("SELECT 1", nullptr, std::string()));
    EXPECT_EQ(1u + 1u, reports.Count(7, kQueryExecute, "io_pStatment == 0"));

    ASSERT_EQ(0, db.QueryExecute("SELECT 1", &st));
    ASSERT_TRUE(st.Read());
    // The casts pick the overload, since a bare nullptr would fit both.
    EXPECT_EQ(7, st.GetColumnValue(0, static_cast<kavValue*>(nullptr)));
    EXPECT_EQ(7, st.GetColumnValue(0, static_cast<kav::kavJson*>(nullptr)));
    EXPECT_EQ(7, st.GetColumnName(0, nullptr));
    EXPECT_EQ(2u, reports.Count(7, "kav::kavSqlite3Statment::GetColumnValue", "io_pVal == 0"));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavSqlite3Statment::GetColumnName", "io_pName == 0"));

    reports.Clear();
    // The statement was prepared and on a row until now. A failed prepare must leave it invalid,
    // not holding the earlier query.
    EXPECT_EQ(2, db.QueryExecute("SELEC 1", &st));
    EXPECT_FALSE(st.IsValid());
    EXPECT_EQ(1u, reports.Count(2, kQueryExecute, "Can not prepare query\nSELEC 1\n[SQL logic error]\n"))
        << reports.All();
    // Preparing succeeds here, but the query has no parameter 1 to bind. The prepared statement
    // must be dropped again, so st ends up invalid.
    EXPECT_EQ(2, db.QueryExecute("SELECT 1", &st, std::string("no parameter")));
    EXPECT_FALSE(st.IsValid());
    EXPECT_EQ(1u, reports.Count(2, kQueryExecute, "Can not bind text\nSELECT 1\n[column index out of range]\n"))
        << reports.All();
    EXPECT_EQ(2, db.QueryExecute("SELECT ?1", &st, "x", -1));
    EXPECT_EQ(1u, reports.Count(2, kQueryExecute, "Can not bind text\nSELECT ?1\n[bad parameter or other API misuse]\n"))
        << reports.All();
    // The callback overload reports the parser's detailed message, whereas the statement overload
    // above reports only the general text of the error code.
    EXPECT_EQ(2, db.QueryExecute("SELEC 1", nullptr, nullptr));
    EXPECT_TRUE(reports.Saw("Can not execute query\nSELEC 1\n[near \"SELEC\": syntax error]\n")) << reports.All();
    EXPECT_TRUE(reports.Saw("kav_sdk\\source\\kav_sqlite3")) << reports.All();
}

// An error while stepping closes the statement and names SQLite's error.
TEST_F(Sqlite3Test, StepErrorClosesTheStatement)
{
    kavSqlite3Statment st;
    // The smallest 64-bit integer has no positive counterpart, so abs overflows. That happens only
    // when the row is computed, which is why QueryExecute still returns 0 and Read is the call
    // that fails.
    ASSERT_EQ(0, db.QueryExecute("SELECT abs(-9223372036854775807 - 1)", &st));
    EXPECT_FALSE(st.Read());
    EXPECT_FALSE(st.IsValid());
    // Finalizing a statement returns the error of its last step again, so one failure gives two
    // reports: SQLite's text from Close and a general one from Read.
    EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3Statment::Close", "Can not finalize query\n[SQL logic error]\n"))
        << reports.All();
    EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3Statment::Read", "Can not db statment DB")) << reports.All();
}

TEST_F(Sqlite3Test, JsonColumnsAreParsedAndOtherColumnsSkipped)
{
    kavSqlite3Statment st;
    ASSERT_EQ(0, db.QueryExecute("SELECT '{\"a\": [1, 2]}', 5, '{broken'", &st));
    ASSERT_TRUE(st.Read());
    kav::kavJson json;
    ASSERT_EQ(0, st.GetColumnValue(0, &json));
    std::string printed;
    json.Print(&printed, true);
    EXPECT_EQ("{\"a\":[1,2]}", printed);

    // Skipping also returns 0, so the result alone doesn't tell a caller whether the document was
    // filled.
    EXPECT_EQ(0, st.GetColumnValue(1, &json)) << "an integer column is skipped";
    printed.clear();
    json.Print(&printed, true);
    EXPECT_EQ("{\"a\":[1,2]}", printed) << "the document is left alone";
    EXPECT_EQ(0u, reports.Count()) << reports.All();

    // Text that doesn't parse is an error, unlike a column of another type, and the report quotes
    // it.
    EXPECT_EQ(7, st.GetColumnValue(2, &json));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavSqlite3Statment::GetColumnValue", "Invalid JSon Data {broken"))
        << reports.All();
}

TEST(Sqlite3File, ClosingWithAStatementOpenFailsAndKeepsTheConnection)
{
    kavtest::TempFolder folder("kav_sqlite3_");
    const std::string path = folder.Path("busy.db");
    kavtest::ReportCapture reports;
    {
        kavSqlite3 db;
        ASSERT_EQ(0, db.Open(path));
        EXPECT_EQ(path, db.GetPath());
        kavSqlite3Statment st;
        ASSERT_EQ(0, db.QueryExecute("SELECT 1", &st));
        // The prepared statement keeps the connection busy. A failed Close must change nothing, so
        // that closing the statement and calling Close again succeeds.
        EXPECT_EQ(2, db.Close());
        EXPECT_TRUE(db.IsOpen());
        EXPECT_EQ(path, db.GetPath());
        EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3::Close", "database is locked"))
            << reports.All();
        EXPECT_EQ(0, st.Close());
        EXPECT_EQ(0, db.Close());
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ("", db.GetPath());

    }

    // A wrapper destroyed while a statement of it is still prepared reports
    // it; the statement keeps working and the connection is released with it
    // (LeakSanitizer builds check that).
    reports.Clear();
    kavSqlite3Statment outliving;
    // Held by pointer so that the wrapper can be destroyed at a chosen moment, while the statement
    // declared before it lives on.
    auto db = std::make_unique<kavSqlite3>();
    ASSERT_EQ(0, db->Open(path));
    ASSERT_EQ(0, db->QueryExecute("SELECT 3", &outliving));
    db.reset();
    EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3::~kavSqlite3", "Can not close " + path + " DB")) << reports.All();
    ASSERT_TRUE(outliving.Read());
    kavValue v;
    outliving.GetColumnValue(0, &v);
    EXPECT_EQ(3, v.GetAsInt());
    EXPECT_EQ(0, outliving.Close());
}

TEST(Sqlite3File, OpenFailureLeavesTheWrapperClosed)
{
    kavtest::ReportCapture reports;
    kavSqlite3 db;
    // SQLite can create a missing database file but not the folders above it, so opening fails.
    EXPECT_EQ(2, db.Open("/nonexistent-folder-of-kav/sub/x.db"));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ("", db.GetPath());
    EXPECT_EQ(1u, reports.Count(2, "kav::kavSqlite3::Open", "unable to open database file")) << reports.All();
}

// What the wrapper writes is an ordinary database for other SQLite programs.
TEST(Sqlite3File, DatabaseWrittenIsReadByTheSqliteProgram)
{
    if (std::system("sqlite3 -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the sqlite3 program is not installed";
    kavtest::TempFolder folder("kav_sqlite3_");
    const std::string path = folder.Path("written.db");
    {
        kavtest::ReportCapture reports;
        kavSqlite3 db;
        ASSERT_EQ(0, db.Open(path));
        ASSERT_EQ(0, db.QueryExecute("CREATE TABLE t(k TEXT, v BLOB)", nullptr, nullptr));
        kavSqlite3Statment st;
        ASSERT_EQ(0, db.QueryExecute("INSERT INTO t VALUES ('text', ?1)", &st, std::string("h\xc3\xa9llo")));
        // QueryExecute only prepares and binds; Read performs the step that inserts the row. It
        // returns false because an INSERT yields no rows, and without this call nothing would be
        // written.
        EXPECT_FALSE(st.Read());
        const unsigned char bytes[] = {0x00, 0x01, 0xFE};
        ASSERT_EQ(0, db.QueryExecute("INSERT INTO t VALUES ('blob', ?1)", &st, bytes, 3));
        EXPECT_FALSE(st.Read());
        // The statement has to go first, as the connection can't be closed while it is prepared.
        // Both are closed before the other program opens the file.
        ASSERT_EQ(0, st.Close());
        ASSERT_EQ(0, db.Close());
        EXPECT_EQ(0u, reports.Count()) << reports.All();
    }
    // hex shows the stored bytes whatever their type, and ORDER BY puts "blob" before "text"
    // regardless of insertion order. The é is stored as C3A9, so "héllo" reads 68 C3A9 6C 6C 6F.
    const std::string command = "sqlite3 '" + path + "' \"SELECT k, typeof(v), hex(v) FROM t ORDER BY k\"";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // pclose waits for the program and returns its exit status, so a failure of the program is
    // caught even if its output looks right.
    EXPECT_EQ(0, pclose(pipe));
    EXPECT_EQ("blob|blob|0001FE\ntext|text|68C3A96C6C6F\n", out);
}

} // namespace
