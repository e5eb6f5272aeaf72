/*
 * Pins down how kavJson converts, writes and loads JSON held as cJSON trees. The reader tests push
 * a node through the five typed readers with ExpectReaders and compare the results with a
 * ReaderCase row. The writer tests compare exact text, and for flat maps also parse it back with
 * cJSON. The failure tests keep a ReportCapture alive during the call and check the code, function
 * and message of what was reported. The file tests run in a temporary directory that their fixture
 * creates and removes.
 */
#include "kav_json.h"

#include "report_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kav::kavJson;
using kav::kavString;
using kav::kavValue;

// cJSON_Delete frees a node together with its children and its following siblings. A CJsonPtr may
// therefore hold only a detached node or a root, not a member taken from a document that kavJson
// still owns.
struct CJsonDeleter {
    void operator()(cJSON* node) const { cJSON_Delete(node); }
};
typedef std::unique_ptr<cJSON, CJsonDeleter> CJsonPtr;

// ---- readers ----

// One document holding a member of every kind the readers meet.
const char* const kReaderDocument =
    "{\"false\":false,\"true\":true,\"null\":null,"
    "\"2.9\":2.9,\"-2.9\":-2.9,\"1.25\":1.25,\"-1\":-1,\"-0\":-0.0,\"1e20\":1e20,\"-1e20\":-1e20,"
    "\"'42abc'\":\"42abc\",\"'abc'\":\"abc\",\"'0.5'\":\"0.5\",\"'true'\":\"true\",\"''\":\"\","
    "\"array\":[1,2],\"object\":{\"k\":1}}";

// One row of expectations: the return code shared by the five readers and what each must leave in
// its output. In a failure row the first four values are the reset ones (0, 0.0, empty text,
// false), while asValue is the seed that must survive.
struct ReaderCase {
    const char* member;
    int code;
    int asInt;
    double asDouble;
    const char* asString; // with 3 decimals
    bool asBool;
    kavValue asValue;
};

// Outputs are seeded with -7, -7.0, "old" and true so that a reader which returns without writing
// is noticed. The failure rows expect 0, 0.0, empty text and false, which means those four readers
// have to reset their output even when they return an error.
void ExpectReaders(const ReaderCase& c, const cJSON* node)
{
    int asInt = -7;
    EXPECT_EQ(c.code, kavJson::GetNodeValueAsInt(node, &asInt));
    EXPECT_EQ(c.asInt, asInt);
    double asDouble = -7.0;
    EXPECT_EQ(c.code, kavJson::GetNodeValueAsDouble(node, &asDouble));
    EXPECT_DOUBLE_EQ(c.asDouble, asDouble);
    kavString asString = "old";
    // The 3 is the number of decimals for number nodes, so 2.9 becomes "2.900". Text nodes are
    // passed on unformatted, so "0.5" stays "0.5", and true and false come out as "1" and "0".
    EXPECT_EQ(c.code, kavJson::GetNodeValueAsString(node, &asString, 3));
    EXPECT_EQ(c.asString, asString);
    bool asBool = true;
    EXPECT_EQ(c.code, kavJson::GetNodeValueAsBoolean(node, &asBool));
    EXPECT_EQ(c.asBool, asBool);
    // The Value reader leaves its output alone on failure.
    kavValue asValue("untouched");
    EXPECT_EQ(c.code, kavJson::GetNodeValueAsValue(node, &asValue));
    EXPECT_EQ(c.asValue, asValue);
    // The type is compared as well, so a result that merely compares equal but carries another
    // type still fails.
    EXPECT_EQ(c.asValue.GetType(), asValue.GetType());
}

// The rows fix the conversion rules. The int reader cuts toward zero (2.9 gives 2, -2.9 gives -2),
// and the boolean is true for values above zero, so -1 reads as false. Text is read by its leading
// number: "42abc" gives 42, while "abc" and "true" give 0 and false. "0.5" gives int 0 but boolean
// true, so the boolean cannot be derived from the int result. Negative zero keeps its sign in the
// text form. JSON null is a successful read of empty values, not an error.
TEST(kavJsonReaders, EachScalarNodeTypeReadsAsEveryType)
{
    kavJson json;
    ASSERT_EQ(0, json.LoadFromString(kReaderDocument));
    const ReaderCase cases[] = {
        {"false", 0, 0, 0.0, "0", false, kavValue(false)},
        {"true", 0, 1, 1.0, "1", true, kavValue(true)},
        {"null", 0, 0, 0.0, "", false, kavValue(static_cast<void*>(nullptr))},
        {"2.9", 0, 2, 2.9, "2.900", true, kavValue(2.9)},
        {"-2.9", 0, -2, -2.9, "-2.900", false, kavValue(-2.9)},
        {"1.25", 0, 1, 1.25, "1.250", true, kavValue(1.25)},
        {"-1", 0, -1, -1.0, "-1.000", false, kavValue(-1.0)},
        {"-0", 0, 0, 0.0, "-0.000", false, kavValue(0.0)},
        // Beyond the int range the int reader holds at the bound.
        {"1e20", 0, INT_MAX, 1e20, "100000000000000000000.000", true, kavValue(1e20)},
        {"-1e20", 0, INT_MIN, -1e20, "-100000000000000000000.000", false, kavValue(-1e20)},
        {"'42abc'", 0, 42, 42.0, "42abc", true, kavValue("42abc")},
        {"'abc'", 0, 0, 0.0, "abc", false, kavValue("abc")},
        {"'0.5'", 0, 0, 0.5, "0.5", true, kavValue("0.5")},
        {"'true'", 0, 0, 0.0, "true", false, kavValue("true")},
        {"''", 0, 0, 0.0, "", false, kavValue("")},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.member);
        const cJSON* node = cJSON_GetObjectItemCaseSensitive(json.GetRoot(), c.member);
        ASSERT_NE(nullptr, node);
        ExpectReaders(c, node);
    }
}

// The numbers in the messages are cJSON's type flags: 32 for an array, 64 for an object, 128 for
// raw text and 0 for an invalid node.
TEST(kavJsonReaders, NodesOutsideTheScalarTypesAreReportedWithTheirTypeNumber)
{
    kavtest::ReportCapture capture;
    kavJson json;
    ASSERT_EQ(0, json.LoadFromString("{\"array\":[1],\"object\":{}}"));
    CJsonPtr raw(cJSON_CreateRaw("{\"raw\":1}"));
    // A zeroed node has type 0, which parsing does not produce, so it is built by hand. It lives
    // on the stack and must not be given to a CJsonPtr, because cJSON_Delete would try to free it.
    cJSON invalid;
    std::memset(&invalid, 0, sizeof(invalid));

    const struct {
        const char* name;
        const cJSON* node;
        const char* message;
    } cases[] = {
        {"array", cJSON_GetObjectItemCaseSensitive(json.GetRoot(), "array"), "Invalid Data type 32\n"},
        {"object", cJSON_GetObjectItemCaseSensitive(json.GetRoot(), "object"), "Invalid Data type 64\n"},
        {"raw", raw.get(), "Invalid Data type 128\n"},
        {"invalid", &invalid, "Invalid Data type 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.Clear();
        ExpectReaders({c.name, 2, 0, 0.0, "", false, kavValue("untouched")}, c.node);
        const auto reports = capture.Reports();
        // Each reader reports once, in the order in which ExpectReaders calls them. That order is
        // what lets index 0 stand for the int reader and index 4 for the value reader below.
        ASSERT_EQ(5u, reports.size());
        for (const auto& r : reports) {
            EXPECT_EQ(2, r.code);
            EXPECT_TRUE(r.Says(c.message)) << r.text;
        }
        EXPECT_TRUE(reports[0].Names("kav::kavJson::GetNodeValueAsInt"));
        EXPECT_TRUE(reports[4].Names("kav::kavJson::GetNodeValueAsValue"));
    }
}

// Unlike an array or object, a string node that has lost its text is no error: the code is 0 and
// the kavValue is overwritten with an empty string instead of keeping its seed.
TEST(kavJsonReaders, AStringNodeWithoutTextReadsAsTheResetValue)
{
    CJsonPtr node(cJSON_CreateString("x"));
    cJSON_free(node->valuestring);
    // The pointer must be cleared after the free, otherwise the readers would use freed memory and
    // cJSON_Delete would free the text a second time.
    node->valuestring = nullptr;
    ExpectReaders({"no text", 0, 0, 0.0, "", false, kavValue("")}, node.get());
}

TEST(kavJsonReaders, MissingOutputOrNodeIsReportedOutputFirst)
{
    kavtest::ReportCapture capture;
    CJsonPtr node(cJSON_CreateNumber(1));
    int i = 0;
    double d = 0;
    kavString s;
    bool b = false;
    kavValue v;

    // The outputs have different types, so each row hides its own behind void* and a lambda casts
    // it back. The cast must name the type of the variable in the same row. The lambdas capture
    // nothing, which is what allows them to convert to plain function pointers.
    const struct {
        const char* function;
        int (*call)(const cJSON*, void*);
        void* output;
    } readers[] = {
        {"kav::kavJson::GetNodeValueAsInt",
         [](const cJSON* n, void* o) { return kavJson::GetNodeValueAsInt(n, static_cast<int*>(o)); }, &i},
        {"kav::kavJson::GetNodeValueAsDouble",
         [](const cJSON* n, void* o) { return kavJson::GetNodeValueAsDouble(n, static_cast<double*>(o)); }, &d},
        {"kav::kavJson::GetNodeValueAsString",
         [](const cJSON* n, void* o) {
             return kavJson::GetNodeValueAsString(n, static_cast<kavString*>(o), 3);
         },
         &s},
        {"kav::kavJson::GetNodeValueAsBoolean",
         [](const cJSON* n, void* o) { return kavJson::GetNodeValueAsBoolean(n, static_cast<bool*>(o)); }, &b},
        {"kav::kavJson::GetNodeValueAsValue",
         [](const cJSON* n, void* o) { return kavJson::GetNodeValueAsValue(n, static_cast<kavValue*>(o)); }, &v},
        {"kav::kavJson::GetNodeSerialization",
         [](const cJSON* n, void* o) {
             return kavJson::GetNodeSerialization(n, static_cast<kavString*>(o));
         },
         &s},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.function);
        capture.Clear();
        EXPECT_EQ(7, r.call(node.get(), nullptr));
        EXPECT_EQ(7, r.call(nullptr, r.output));
        EXPECT_EQ(7, r.call(nullptr, nullptr));
        // Of the three calls, only the one with a valid output blames the node. The call with both
        // pointers null counts toward the output message, which is why that one is expected twice:
        // the output is checked first.
        EXPECT_EQ(1u, capture.Count(7, r.function, "pNode == 0\n"));
        EXPECT_EQ(2u, capture.Count(7, r.function, "o_pValue == 0\n"));
    }
}

// ---- writers ----

TEST(kavJsonWriters, ANodeIsSerialisedAloneWithoutItsFollowingSiblings)
{
    kavJson json;
    ASSERT_EQ(0, json.LoadFromString(
                     "{\"n\":5,\"list\":[1,\"a\"],\"s\":\"q\\\"\",\"o\":{\"k\":true},\"last\":null}"));
    // The whole document is printed before and after the loop, so a serialisation that cut or
    // relinked the siblings of a node and did not restore them would show up as a difference.
    kavString before;
    json.Print(&before, true);

    // A node that is not an object is wrapped in one under its own name, so n gives {"n":5}. An
    // array element has no name and gets an empty key. An object is written as it stands and its
    // own name is lost: o gives {"k":true}, not {"o":{"k":true}}.
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"n", "{\"n\":5}"},
        {"list", "{\"list\":[1,\"a\"]}"},
        {"list.0", "{\"\":1}"},
        {"s", "{\"s\":\"q\\\"\"}"},
        {"o", "{\"k\":true}"},
        {"last", "{\"last\":null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const cJSON* node = nullptr;
        if (std::strcmp(c.path, "list.0") == 0)
            node = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(json.GetRoot(), "list"), 0);
        else
            node = cJSON_GetObjectItemCaseSensitive(json.GetRoot(), c.path);
        ASSERT_NE(nullptr, node);
        // The output is appended to, not replaced, so the text already there must remain in front
        // of the result.
        kavString out = "kept:";
        EXPECT_EQ(0, kavJson::GetNodeSerialization(node, &out));
        EXPECT_EQ(std::string("kept:") + c.text, out);
    }
    kavString after;
    json.Print(&after, true);
    EXPECT_EQ(before, after);
}

// A value that is a valid JSON array or object is embedded as structure, and the other values here
// become escaped JSON strings. So "[1,2]" stays an array, while "[1,2,," fails to parse and ends
// up as quoted text. The std::map sorts its keys, which is why a is written before b although the
// row lists b first.
TEST(kavJsonWriters, FlatMapsBecomeValidJsonObjectsInKeyOrder)
{
    typedef std::map<kavString, kavString> Map;
    // The zero byte row passes the length 3 explicitly, since a string built from the bare literal
    // would end after the a. The UTF-8 literals are split before the final e because a hex escape
    // takes in every hex digit that follows it.
    const struct {
        const char* name;
        Map values;
        std::string text;
    } cases[] = {
        {"empty map", {}, "{}"},
        {"nested array and plain text", {{"b", "[1,2]"}, {"a", "x"}}, "{\"a\":\"x\",\"b\":[1,2]}"},
        {"nested object", {{"o", "{\"k\":[true]}"}}, "{\"o\":{\"k\":[true]}}"},
        {"ordinary texts unchanged", {{"name", "Living room 2"}, {"utf8", "gr\xC3\xBC\xC3\x9F" "e"}},
         "{\"name\":\"Living room 2\",\"utf8\":\"gr\xC3\xBC\xC3\x9F" "e\"}"},
        {"quotes and backslashes", {{"k\"ey", "say \"hi\" \\o/"}},
         "{\"k\\\"ey\":\"say \\\"hi\\\" \\\\o/\"}"},
        {"control characters", {{"c", std::string("a\nb\tc\r\x01\b\f", 9)}},
         "{\"c\":\"a\\nb\\tc\\r\\u0001\\b\\f\"}"},
        {"zero byte", {{"z", std::string("a\0b", 3)}}, "{\"z\":\"a\\u0000b\"}"},
        {"empty value", {{"e", ""}}, "{\"e\":\"\"}"},
        {"array text that is not JSON", {{"b", "[1,2,,"}}, "{\"b\":\"[1,2,,\"}"},
        {"object text that is not JSON", {{"b", "{oops"}}, "{\"b\":\"{oops\"}"},
        {"trailing commas kept inside text", {{"a", "x,,"}}, "{\"a\":\"x,,\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In contrast to GetNodeSerialization, the old content must be gone afterwards.
        kavString out = "old";
        EXPECT_EQ(0, kavJson::GetJsonSerialization(c.values, &out));
        EXPECT_EQ(c.text, out);

        // Whatever the texts hold, cJSON reads the object back to them.
        CJsonPtr parsed(cJSON_ParseWithOpts(out.c_str(), nullptr, 1));
        // The last argument of the parse requires the text to end after the JSON value, so a null
        // result also covers stray characters behind the closing brace.
        ASSERT_NE(nullptr, parsed) << out;
        EXPECT_EQ(static_cast<int>(c.values.size()), cJSON_GetArraySize(parsed.get()));
        for (const auto& entry : c.values) {
            const cJSON* member = cJSON_GetObjectItemCaseSensitive(parsed.get(), entry.first.c_str());
            ASSERT_NE(nullptr, member) << entry.first;
            // Embedded arrays and objects have no valuestring to compare, and a value with a zero
            // byte would be cut short when read as a C string. Those entries are covered by the
            // exact text comparison above.
            if (cJSON_IsString(member) && entry.second.find('\0') == std::string::npos) {
                EXPECT_EQ(entry.second, member->valuestring);
            }
        }
    }
}

// A missing output gives code 5 here, whereas the node functions answer the same mistake with 7.
TEST(kavJsonWriters, FlatMapWithoutOutputIsReported)
{
    kavtest::ReportCapture capture;
    EXPECT_EQ(5, kavJson::GetJsonSerialization({{"a", "b"}}, nullptr));
    EXPECT_EQ(1u, capture.Count(5, "kav::kavJson::GetJsonSerialization", "io_jsonString == 0\n"));
}

// With no document or node to print, the output string keeps its content. Otherwise the text
// replaces it, compact for true and in cJSON's tab-indented layout for false.
TEST(kavJsonWriters, PrintingGivesCompactOrIndentedText)
{
    kavJson json;
    kavString out = "unchanged";
    json.Print(&out, true);
    EXPECT_EQ("unchanged", out);
    kavJson::PrintNode(nullptr, &out, false);
    EXPECT_EQ("unchanged", out);

    ASSERT_EQ(0, json.LoadFromString("{ \"a\" : [1, 2] }"));
    json.Print(&out, true);
    EXPECT_EQ("{\"a\":[1,2]}", out);
    json.Print(&out, false);
    EXPECT_EQ("{\n\t\"a\":\t[1, 2]\n}", out);

    // A null output sends the text to stdout, followed by a newline that the string form does not
    // get.
    testing::internal::CaptureStdout();
    kavJson::PrintNode(json.GetRoot(), nullptr, true);
    json.Print(nullptr, true);
    EXPECT_EQ("{\"a\":[1,2]}\n{\"a\":[1,2]}\n", testing::internal::GetCapturedStdout());
}

// The walk is depth first and enters arrays and objects before going on to the next sibling.
// Numbers are listed with ten decimals and strings by name without their text; array elements have
// empty names. The object and the boolean get no line of their own, yet the member inside the
// object is listed. The listing is appended to the output string.
TEST(kavJsonWriters, DumpListsNumbersTextsAndArraysOfTheWholeChain)
{
    kavJson json;
    ASSERT_EQ(0, json.LoadFromString(
                     "{\"num\":1.5,\"s\":\"text\",\"arr\":[1,\"x\",[2]],\"obj\":{\"inner\":2},\"b\":true}"));
    const std::string listing = "[JSON][I][Number][num][1.5000000000]\n"
                                "[JSON][I][String][s]\n"
                                "[JSON][C][Array][arr]\n"
                                "[JSON][I][Number][][1.0000000000]\n"
                                "[JSON][I][String][]\n"
                                "[JSON][C][Array][]\n"
                                "[JSON][I][Number][][2.0000000000]\n"
                                "[JSON][I][Number][inner][2.0000000000]\n";
    kavString out = "head\n";
    kavJson::DumpNode(json.GetRoot(), &out);
    EXPECT_EQ("head\n" + listing, out);

    testing::internal::CaptureStdout();
    kavJson::DumpNode(json.GetRoot(), nullptr);
    // A null node adds nothing, so the captured text must hold the listing exactly once.
    kavJson::DumpNode(nullptr, nullptr);
    EXPECT_EQ(listing, testing::internal::GetCapturedStdout());
}

// ---- loading ----

TEST(kavJsonLoad, ParsedMembersAreWalkedInDocumentOrder)
{
    kavJson json;
    EXPECT_EQ(nullptr, json.GetRoot());
    ASSERT_EQ(0, json.LoadFromString(std::string("{\"z\":1,\"a\":\"two\",\"m\":false}")));
    std::string names;
    // cJSON links members in the order it parses them, so following next from the first child
    // gives z, a, m and not a sorted order.
    for (const cJSON* member = json.GetRoot()->child; member; member = member->next)
        names += member->string;
    EXPECT_EQ("zam", names);
}

// Each row first loads a good document, so the null root afterwards shows that a refused text also
// discards the previous document. Missing or empty text gives code 7 and unparsable text code 2.
// The parse message quotes the input from the point where parsing stopped: {"a":1 x} is quoted as
// x}.
TEST(kavJsonLoad, RefusedTextsLeaveNoDocument)
{
    kavtest::ReportCapture capture;
    const char* const function = "kav::kavJson::LoadFromString";
    const struct {
        const char* name;
        // The rows pass either a const char* or a kavString so that both overloads are exercised.
        // The cast on the null pointer selects the first of them.
        int (*load)(kavJson&);
        int code;
        const char* message;
    } cases[] = {
        {"null text", [](kavJson& j) { return j.LoadFromString(static_cast<const char*>(nullptr)); },
         7, "pJsonData == 0\n"},
        {"empty text", [](kavJson& j) { return j.LoadFromString(kavString()); }, 7,
         "strJsonData == \"\"\n"},
        {"object cut before its brace", [](kavJson& j) { return j.LoadFromString("{\"a\":1 x}"); },
         2, "Can not parse json data x}\n"},
        {"bad literal", [](kavJson& j) { return j.LoadFromString(kavString("[tru]")); }, 2,
         "Can not parse json data tru]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavJson json;
        ASSERT_EQ(0, json.LoadFromString("{\"previous\":1}"));
        capture.Clear();
        EXPECT_EQ(c.code, c.load(json));
        EXPECT_EQ(nullptr, json.GetRoot());
        EXPECT_EQ(1u, capture.Count(c.code, function, c.message));
        EXPECT_EQ(1u, capture.Reports().size());
    }
}

// Gives each test a directory of its own under /tmp. TearDown has to delete the recorded files
// first and the directories after them, because rmdir works only on empty ones. In tests that made
// no sub directory that rmdir fails and its result is ignored. A file created without Write would
// not be recorded and would keep the directory from being removed.
class kavJsonFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/kav_json_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override
    {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        rmdir((m_dir + "/sub").c_str());
        rmdir(m_dir.c_str());
    }
    // Returns the full path so that a call can stand directly in a table row or an argument. A
    // failed open is noted with EXPECT because ASSERT macros return without a value and do not
    // compile in a function returning a string.
    std::string Write(const char* name, const std::string& content)
    {
        const std::string path = m_dir + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, file);
        if (file) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
        m_files.push_back(path);
        return path;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(kavJsonFile, AFileOfJsonLoadsItsDocument)
{
    kavJson json;
    ASSERT_EQ(0, json.LoadFromFile(Write("ok.json", "{\"value\": 12.5}\n")));
    int value = 0;
    EXPECT_EQ(0, kavJson::GetNodeValueAsInt(json.GetRoot()->child, &value));
    // The file holds 12.5, and the int reader drops the fraction.
    EXPECT_EQ(12, value);
}

TEST_F(kavJsonFile, FilesThatCannotGiveADocumentAreReported)
{
    kavtest::ReportCapture capture;
    ASSERT_EQ(0, mkdir((m_dir + "/sub").c_str(), 0700));
    const std::string missing = m_dir + "/missing.json";
    const std::string directory = m_dir + "/sub";
    const std::string loadFailed = "Can not load source from file ";
    const std::string emptyText = "strJsonData == \"\"\n";

    // A file that cannot be read still goes through the parse, which fails
    // on the empty text: the caller sees why the file gave nothing and that
    // no document came of it, the parse failure last.
    struct Step {
        int code;
        const char* function;
        std::string message;
    };
    const struct {
        const char* name;
        std::string path;
        std::vector<Step> tail; // the last reports, in order
    } cases[] = {
        {"missing",
         missing,
         {{2, "kav::kavJson::LoadFromFile", loadFailed + missing + "\n"},
          {7, "kav::kavJson::LoadFromString", emptyText},
          {2, "kav::kavJson::LoadFromFile", "Parse Json Data error\n"}}},
        {"directory",
         directory,
         {{2, "kav::kavJson::LoadFromFile", loadFailed + directory + "\n"},
          {7, "kav::kavJson::LoadFromString", emptyText},
          {2, "kav::kavJson::LoadFromFile", "Parse Json Data error\n"}}},
        {"empty",
         Write("empty.json", ""),
         {{7, "kav::kavJson::LoadFromString", emptyText},
          {2, "kav::kavJson::LoadFromFile", "Parse Json Data error\n"}}},
        {"not JSON",
         Write("bad.json", "{\"a\":"),
         {{2, "kav::kavJson::LoadFromString", "Can not parse json data"},
          {2, "kav::kavJson::LoadFromFile", "Parse Json Data error\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavJson json;
        ASSERT_EQ(0, json.LoadFromString("[1]"));
        capture.Clear();
        // The result is 2 in every row, even where the parse itself reported 7 for empty text. The
        // earlier [1] document must be gone as well.
        EXPECT_EQ(2, json.LoadFromFile(c.path));
        EXPECT_EQ(nullptr, json.GetRoot());
        const auto reports = capture.Reports();
        // Both sizes are unsigned, so with too few reports the subtraction below would wrap to a
        // huge index; the assertion stops the test before that.
        ASSERT_GE(reports.size(), c.tail.size());
        // Lines the expected tail up with the end of the reports. With four reports and a tail of
        // three, first is 1: reports 1 to 3 are compared with the tail and report 0 is left for
        // the last loop.
        const size_t first = reports.size() - c.tail.size();
        for (size_t i = 0; i < c.tail.size(); ++i) {
            SCOPED_TRACE(c.tail[i].message);
            EXPECT_EQ(c.tail[i].code, reports[first + i].code);
            EXPECT_TRUE(reports[first + i].Names(c.tail[i].function)) << reports[first + i].text;
            EXPECT_TRUE(reports[first + i].Says(c.tail[i].message)) << reports[first + i].text;
        }
        // Reports before the tail are the file layer's own.
        for (size_t i = 0; i < first; ++i)
            EXPECT_NE(std::string::npos, reports[i].text.find("kav_sdk\\source\\os\\kav_osfile"));
    }
}

} // namespace
