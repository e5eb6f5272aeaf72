// The simulated ZOR server: its root-folder sandbox, the shape of every
// answer as the desktop side reads it, the server side of both configuration
// transfers, the switches that make it answer wrongly, and the real server
// over loopback (login, relation, silence, dropped links).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kav_crypt.h"
#include "kav_error.h"
#include "kav_ostcpsocket.h"
#include "kav_osthread.h"
#include "kav_veltframe.h"
#include "kav_velttcpclient.h"
#include "kav_velttcpclientzor.h"
#include "zor_sim.h"
#include "zor_sim_cli.h"
#include "zor_sim_engine.h"
#include "temp_files.h"
#include "zor_sim_files.h"

namespace fs = std::filesystem;
using kav::kavVeltFrame;
using kavtest::Md5;
using namespace zorsim;

namespace {

// Temporary folders made by these tests start with this prefix, so leftovers on disk can be told
// from those of other tests.
const char* const kTempPrefix = "zor-sim-test-";

kavVeltFrame request(uint32_t command, unsigned scope)
{
    // The query carries a one-byte 0, which a read must not act on: the switch commands in
    // PlainQueriesAnswerWithTheTypesTheClientReads still read back 1 after such a frame was sent.
    kavVeltFrame frame;
    frame.SetAsUChar(0);
    frame.SetScope(scope);
    frame.SetCommand(command);
    return frame;
}

kavVeltFrame text_request(uint32_t command, unsigned scope, const std::string& text)
{
    kavVeltFrame frame;
    frame.SetAsString(text);
    frame.SetScope(scope);
    frame.SetCommand(command);
    return frame;
}

// A parameter is read by sending its UID as the command, and these tests put the same UID in the
// value. The commands about a parameter, such as kCmdParameterReady, take the UID from the value
// instead.
kavVeltFrame uint_request(uint32_t command, unsigned value)
{
    kavVeltFrame frame;
    frame.SetAsUInt(value);
    frame.SetScope(kScopeRead);
    frame.SetCommand(command);
    return frame;
}

// The payload is one length byte, then the name, then the data, with nothing between them. Name
// "d/f.bin" with data "hello " gives 07, seven name bytes and six data bytes, 14 in total. A name
// must stay under 256 bytes, because its length has to fit the single byte.
kavVeltFrame append_request(const std::string& name, const std::string& data)
{
    std::string payload(1, static_cast<char>(name.size()));
    payload += name + data;
    kavVeltFrame frame;
    frame.SetAsData(payload.data(), static_cast<unsigned>(payload.size()));
    frame.SetScope(kScopeWrite);
    frame.SetCommand(kCmdFileAppendData);
    return frame;
}

// Value type 12 is text; a frame of another type gives an empty string instead of a misread
// buffer. An empty result therefore means either an empty text or no text at all.
std::string text_of(const kavVeltFrame& frame)
{
    return frame.GetValueType() == 12 ? std::string(frame.GetAsString()) : std::string();
}

// A JSON answer read the way the desktop side reads it: members by name,
// strings as strings, numbers as numbers.
struct JsonAnswer {
    bool parsed = false;
    std::string strings[4];
    // Both numbers stay -1 when the member is absent or is not a JSON number, so comparing with 0
    // also proves that the server sent the member as a number.
    double err = -1;
    double wrotebytes = -1;

    JsonAnswer(const std::string& text, std::vector<const char*> names)
    {
        // Text that is not JSON makes cJSON_Parse return null. The cJSON lookups, type checks and
        // cJSON_Delete accept null, so the rest runs unchanged and leaves parsed false, the
        // strings empty and the numbers at -1.
        cJSON* root = cJSON_Parse(text.c_str());
        parsed = cJSON_IsObject(root);
        for (size_t i = 0; i < names.size() && i < 4; ++i) {
            // Member names must match in case as well. A missing member and one that is not a
            // string both leave an empty string in the slot, and slots follow the order of the
            // given names.
            const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, names[i]);
            if (cJSON_IsString(item))
                strings[i] = item->valuestring;
        }
        const cJSON* e = cJSON_GetObjectItemCaseSensitive(root, "err");
        if (cJSON_IsNumber(e))
            err = e->valuedouble;
        const cJSON* w = cJSON_GetObjectItemCaseSensitive(root, "wrotebytes");
        if (cJSON_IsNumber(w))
            wrotebytes = w->valuedouble;
        // Deleting the tree frees the texts that valuestring points to, which is why they were
        // copied into std::string members first.
        cJSON_Delete(root);
    }
};

// An MD5 digest is 16 bytes, hence 32 hex digits. Upper case fails here on purpose, because
// upper-case digests are a separate fault that the server can be told to produce.
bool is_lower_hex_md5(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Drives an Engine directly, without sockets, with one folder as its root and a second one that
// requests must not be able to reach. The engine is declared after the folders, so it is destroyed
// before them and does not outlive its root.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_rootFolder.Path();
        ASSERT_FALSE(m_root.empty());
        m_outside = m_outsideFolder.Path();
        ASSERT_FALSE(m_outside.empty());
        EngineConfig config;
        config.root = m_root;
        // Small limits let short texts reach the edges: a ten-byte database needs three download
        // pieces, and 65 bytes are already one too many for an upload.
        config.downloadPieceSize = 4;
        config.databaseMaxSize = 64;
        // The texts read as UID, type, value and an optional name. Their order matters: the
        // parameter list test expects the UIDs back in this sequence, and the JSON queries expect
        // the name "Lamp" for 100.
        for (const char* text : {"100:uchar:7:Lamp", "101:uint:4000000000", "102:ulong:123456",
                                 "103:float:0.5", "104:text:hi there"}) {
            Parameter parameter;
            ASSERT_TRUE(ParseParameter(text, &parameter)) << text;
            config.parameters.push_back(parameter);
        }
        m_engine.reset(new Engine(config));
        // A fatal failure in SetUp keeps the test body from running, so tests can use m_engine
        // without checking it.
        ASSERT_TRUE(m_engine->Open());
    }
    // Runs one request to its end and returns what it produced, in order. The defaults describe a
    // single client at level 1; an empty vector means that the server chose not to answer.
    std::vector<Reply> handle(const kavVeltFrame& frame, int level = 1, uint32_t clients = 1)
    {
        RequestContext context;
        context.level = level;
        context.clientsCount = clients;
        std::vector<Reply> out;
        m_engine->Handle(frame, context, &out);
        return out;
    }
    // The one answer to the requester, with scope Response and the request's
    // command, as every answer must be.
    kavVeltFrame answer(const kavVeltFrame& frame)
    {
        std::vector<Reply> out = handle(frame);
        // These are EXPECT checks because the ASSERT forms need a function returning void. When
        // there is no reply, an empty frame goes back, so the caller's own checks fail too instead
        // of reading past the vector.
        EXPECT_EQ(1u, out.size()) << "one answer to command " << frame.GetCommand();
        if (out.empty())
            return kavVeltFrame();
        EXPECT_EQ(kToRequester, out[0].target);
        EXPECT_EQ(static_cast<unsigned>(kScopeResponse), out[0].frame.GetScope());
        EXPECT_EQ(frame.GetCommand(), out[0].frame.GetCommand());
        EXPECT_TRUE(out[0].frame.IsCheckSumValid());
        EXPECT_TRUE(out[0].frame.IsWellFormed());
        return out[0].frame;
    }
    std::string in_root(const std::string& name) const { return (fs::path(m_root) / name).string(); }
    // Writes the database file itself and tells the engine nothing, so tests that use it also rely
    // on the engine noticing a file changed from outside.
    void write_database(const std::string& data)
    {
        ASSERT_TRUE(Sandbox::WriteWhole(m_engine->GetDatabasePath(), data));
    }
    std::string database() const
    {
        std::string data;
        Sandbox::ReadWhole(m_engine->GetDatabasePath(), &data);
        return data;
    }

    kavtest::TempFolder m_rootFolder{kTempPrefix};
    kavtest::TempFolder m_outsideFolder{kTempPrefix};
    std::string m_root;
    std::string m_outside;
    std::unique_ptr<Engine> m_engine;
};

} // namespace

// The accepted cases show the normal form: backslashes become slashes, while "." parts and doubled
// or trailing slashes vanish. Refused are absolute names, drive letters, names that come down to
// the root itself, and a ".." part even where the result would stay inside, as in "a/../b". "..a"
// is an ordinary name.
TEST(ZorSimSandbox, NamesStayInsideTheRoot)
{
    Sandbox sandbox("/srv/zor");
    struct Case {
        const char* name;
        const char* resolved;   // null: refused
    } cases[] = {
        {"a", "/srv/zor/a"},
        {"plugins/x.zip", "/srv/zor/plugins/x.zip"},
        {"plugins\\x.zip", "/srv/zor/plugins/x.zip"},
        {"./a/./b", "/srv/zor/a/b"},
        {"a//b/", "/srv/zor/a/b"},
        {".pokayoka", "/srv/zor/.pokayoka"},
        {"..a", "/srv/zor/..a"},
        {"", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {"/etc/passwd", nullptr},
        {"\\windows", nullptr},
        {"C:\\windows", nullptr},
        {"c:x", nullptr},
        {"..", nullptr},
        {"../x", nullptr},
        {"a/../b", nullptr},
        {"a/..", nullptr},
        {"a\\..\\..\\b", nullptr},
    };
    // The explicit length of 4 keeps the zero byte and what follows it; built from the literal
    // alone, the string would end after "a" and be a valid name.
    std::string cut("a\0/x", 4);
    // A marker value that shows whether a refused call wrote to its output. Refusal must leave it
    // unchanged, so that a caller cannot pick up a half-made path.
    std::string path = "untouched";
    EXPECT_FALSE(sandbox.Resolve(cut, &path)) << "a zero byte would cut the path";
    EXPECT_FALSE(sandbox.Resolve(std::string("\0", 1), &path)) << "the cut could name the root";
    for (const Case& c : cases) {
        std::string path = "untouched";
        bool ok = sandbox.Resolve(c.name, &path);
        if (c.resolved) {
            EXPECT_TRUE(ok) << "name '" << c.name << "' must be accepted";
            EXPECT_EQ(c.resolved, path) << c.name;
        } else {
            EXPECT_FALSE(ok) << "name '" << c.name << "' must be refused";
            EXPECT_EQ("untouched", path) << c.name;
        }
    }
    EXPECT_FALSE(Sandbox("").Resolve("a", &path)) << "without a root nothing resolves";
    EngineConfig config;
    EXPECT_FALSE(Engine(config).Open()) << "without a root there is no database";
}

// The table sets the limits of each type: uchar ends at 255, uint at 4294967295 and takes no sign.
// UIDs 0, 1048576 and 1010007 are refused. "5:text:" is accepted because an empty text is still a
// value, whereas "5:uchar" has no value part.
TEST(ZorSimParameters, ParsesTypedParameterTexts)
{
    struct Case {
        const char* text;
        bool ok;
        // The codes that a frame gives its values, used throughout these tests: 3 uchar, 7 uint, 9
        // ulong, 10 float, 12 text, and 13 for a byte payload.
        unsigned valueType;
    } cases[] = {
        {"5:uchar:255", true, 3},      {"5:uint:4294967295", true, 7},
        {"5:ulong:1", true, 9},        {"5:float:-1.25", true, 10},
        {"5:text:a:b", true, 12},      {"5:text:", true, 12},
        {"5:uchar:256", false, 0},     {"5:uint:-1", false, 0},
        {"5:float:x", false, 0},       {"0:uchar:1", false, 0},
        {"1048576:uchar:1", false, 0}, {"1010007:uchar:1", false, 0},
        {"5:bool:1", false, 0},        {"5:uchar", false, 0},
        {"x:uchar:1", false, 0},
    };
    for (const Case& c : cases) {
        Parameter parameter;
        EXPECT_EQ(c.ok, ParseParameter(c.text, &parameter)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.valueType, parameter.value.GetValueType()) << c.text;
        }
    }
    Parameter named;
    // The value ends at the third colon and the rest is the name, colons included: "9:text:a:b:c"
    // gives value "a" and name "b:c". A text value given this way therefore cannot contain a
    // colon.
    ASSERT_TRUE(ParseParameter("9:text:a:b:c", &named));
    EXPECT_STREQ("a", named.value.GetAsString());
    EXPECT_EQ("b:c", named.name);
}

TEST_F(EngineTest, ParameterListAndValuesHaveTheirTypes)
{
    kavVeltFrame list = answer(request(kCmdParametersUID, kScopeRead));
    ASSERT_EQ(13u, list.GetValueType());
    // Five UIDs of four bytes each make 20 bytes; the payload holds no count, so a reader derives
    // it from the size.
    ASSERT_EQ(20u, list.GetPayloadSize());
    const unsigned char* p = list.GetAsData();
    std::vector<uint32_t> uids;
    // The UIDs are little-endian: 100 travels as 64 00 00 00. The top byte is cast before its
    // shift because, as a signed int, a byte of 128 or more would overflow when shifted by 24.
    for (int i = 0; i < 5; ++i)
        uids.push_back(p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 |
                       static_cast<uint32_t>(p[4 * i + 3]) << 24);
    EXPECT_EQ((std::vector<uint32_t>{100, 101, 102, 103, 104}), uids);

    kavVeltFrame value = answer(uint_request(100, 100));
    EXPECT_EQ(3u, value.GetValueType());
    EXPECT_EQ(7u, value.GetAsUChar());
    value = answer(uint_request(101, 101));
    EXPECT_EQ(7u, value.GetValueType());
    // 4000000000 is above the largest signed 32-bit number, so a signed step on the way would show
    // here.
    EXPECT_EQ(4000000000u, value.GetAsUInt());
    value = answer(uint_request(102, 102));
    EXPECT_EQ(9u, value.GetValueType());
    EXPECT_EQ(123456u, value.GetAsULong());
    value = answer(uint_request(103, 103));
    float f = 0;
    value.GetAsFloat(&f);
    EXPECT_EQ(10u, value.GetValueType());
    // 0.5 has an exact binary form, so the float can be compared for equality after the round
    // trip.
    EXPECT_EQ(0.5f, f);
    value = answer(uint_request(104, 104));
    EXPECT_EQ("hi there", text_of(value));

    // Reading an unknown UID gives silence, while asking whether it is ready gives an explicit 0.
    // A client that needs a definite reply has to use the second form.
    EXPECT_TRUE(handle(uint_request(555, 555)).empty()) << "an unknown parameter is not answered";
    EXPECT_EQ(1u, answer(uint_request(kCmdParameterReady, 103)).GetAsUChar());
    EXPECT_EQ(0u, answer(uint_request(kCmdParameterReady, 555)).GetAsUChar());

    // These four commands share one answer shape. For UID 100 the name comes from the fourth field
    // of its parameter text and the type is spelled out in words; an unknown UID still gets an
    // answer, with a nonzero err.
    for (uint32_t command : {kCmdParameterConfiguration, kCmdParameterUIConfiguration,
                             kCmdParameterSettings, kCmdParameterCustomData}) {
        JsonAnswer known(text_of(answer(uint_request(command, 100))), {"name", "type"});
        EXPECT_TRUE(known.parsed) << command;
        EXPECT_EQ(0, known.err) << command;
        EXPECT_EQ("Lamp", known.strings[0]) << command;
        EXPECT_EQ("unsigned char", known.strings[1]) << command;
        JsonAnswer unknown(text_of(answer(uint_request(command, 555))), {"info"});
        EXPECT_NE(0, unknown.err) << command;
    }
}

TEST_F(EngineTest, EmptyParameterListIsNoPayloadFrame)
{
    EngineConfig config;
    config.root = m_root;
    // This engine has no parameters and is not opened; listing parameters works without the
    // database being ready.
    Engine empty(config);
    std::vector<Reply> out;
    empty.Handle(request(kCmdParametersUID, kScopeRead), RequestContext(), &out);
    ASSERT_EQ(1u, out.size());
    EXPECT_NE(13u, out[0].frame.GetValueType()) << "a payload type must not travel empty";
    EXPECT_TRUE(out[0].frame.IsWellFormed());
}

TEST_F(EngineTest, ParameterWritesAreStoredAndBroadcastWithTheWritersScope)
{
    // Both scopes count as a write of the value. The frame comparison below includes the scope, so
    // the broadcast must not be rewritten to Response as a normal answer would be.
    for (unsigned scope : {unsigned(kScopeWrite), unsigned(kScopePhysical)}) {
        kavVeltFrame write;
        write.SetAsFloat(21.5f);
        write.SetScope(scope);
        write.SetCommand(103);
        std::vector<Reply> out = handle(write);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(kToEveryone, out[0].target);
        EXPECT_TRUE(out[0].frame == write) << "the change goes out exactly as written";
        kavVeltFrame stored;
        ASSERT_TRUE(m_engine->GetParameter(103, &stored));
        float f = 0;
        // Reads the value back through the protocol too, so the test covers both the stored
        // parameter and what a client would be told.
        answer(uint_request(103, 103)).GetAsFloat(&f);
        EXPECT_EQ(21.5f, f);
    }
    // A write of a new UID creates it; a write without a value is ignored.
    kavVeltFrame text;
    text.SetAsString("on");
    text.SetScope(kScopeWrite);
    text.SetCommand(777);
    EXPECT_EQ(1u, handle(text).size());
    EXPECT_EQ("on", text_of(answer(uint_request(777, 777))));
    // No value setter is called, so this frame has a scope and a command but no value. It must
    // neither create UID 778 nor be broadcast.
    kavVeltFrame empty;
    empty.SetScope(kScopeWrite);
    empty.SetCommand(778);
    EXPECT_TRUE(handle(empty).empty());
    kavVeltFrame stored;
    EXPECT_FALSE(m_engine->GetParameter(778, &stored));
}

TEST_F(EngineTest, PlainQueriesAnswerWithTheTypesTheClientReads)
{
    EXPECT_EQ("ZOR-SIM-0001", text_of(answer(request(kCmdServerSerial, kScopeRead))));
    EXPECT_EQ("1.0.0-sim", text_of(answer(request(kCmdServerVersion, kScopeRead))));
    EXPECT_EQ("{}", text_of(answer(request(kCmdProjectJson, kScopeRead))));

    kavVeltFrame level = answer(request(kCmdClientLevel, kScopeRead));
    EXPECT_EQ(3u, level.GetValueType());
    EXPECT_EQ(1u, level.GetAsUChar());

    // The engine knows nothing of connections; the number of clients is handed in with the request
    // and comes back as the answer.
    RequestContext context;
    context.clientsCount = 3;
    std::vector<Reply> out;
    m_engine->Handle(request(kCmdClientsCount, kScopeRead), context, &out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(3u, out[0].frame.GetAsUInt());

    kavVeltFrame stamp = answer(request(kCmdSystemTimeStamp, kScopeRead));
    EXPECT_EQ(9u, stamp.GetValueType());
    EXPECT_NE(0u, stamp.GetAsULong());

    kavVeltFrame max = answer(request(kCmdDbMaxSize, kScopeRead));
    EXPECT_EQ(9u, max.GetValueType());
    EXPECT_EQ(64u, max.GetAsULong());

    write_database("abc");
    std::string md5 = text_of(answer(request(kCmdDbMd5, kScopeRead)));
    EXPECT_TRUE(is_lower_hex_md5(md5)) << md5;
    EXPECT_EQ(Md5("abc"), md5);

    // For each command: off at first, a write of 1 answered with the new state, then a read that
    // finds it kept. The second command still starts at 0 after the first was switched on, so the
    // two states are separate.
    for (uint32_t command : {kCmdVeltRawBusMessage, kCmdVeltLogClients}) {
        EXPECT_EQ(0u, answer(request(command, kScopeRead)).GetAsUChar());
        kavVeltFrame on = request(command, kScopeWrite);
        // Replaces the 0 that request() put in; the scope and command set before it stay.
        on.SetAsUChar(1);
        EXPECT_EQ(1u, answer(on).GetAsUChar());
        EXPECT_EQ(1u, answer(request(command, kScopeRead)).GetAsUChar());
    }
    // Announcements only a server makes are not answered.
    for (uint32_t command : {kCmdSystemReload, kCmdNewClientConnected, kCmdFileSize,
                             kCmdFileData, kCmdRuntimeChange, kCmdRelation})
        EXPECT_TRUE(handle(request(command, kScopeRead)).empty()) << command;
}

// The steps form one story and must keep their order, since each relies on what the previous ones
// left on disk. Creating an existing folder succeeds; creating a file over a folder, deleting a
// folder as a file, or deleting what is gone gives err 2. Deleting "plugins" also takes
// "plugins/x" with it.
TEST_F(EngineTest, FolderAndFileAnswersCarryErrNameAndInfo)
{
    struct Step {
        uint32_t command;
        const char* name;
        const char* member;
        int err;
        bool existsAfter;
        bool isFolder;
    } steps[] = {
        {kCmdFolderCreate, "plugins/x", "folder", 0, true, true},
        {kCmdFolderCreate, "plugins/x", "folder", 0, true, true},
        {kCmdFileCreate, "plugins/x/a.txt", "file", 0, true, false},
        {kCmdFileCreate, "plugins/x", "file", 2, true, true},
        {kCmdFileDelete, "plugins/x/a.txt", "file", 0, false, false},
        {kCmdFileDelete, "plugins/x/a.txt", "file", 2, false, false},
        {kCmdFileDelete, "plugins/x", "file", 2, true, true},
        {kCmdFolderDelete, "plugins", "folder", 0, false, true},
        {kCmdFolderDelete, "plugins", "folder", 2, false, true},
    };
    for (const Step& s : steps) {
        JsonAnswer json(text_of(answer(text_request(s.command, kScopeWrite, s.name))),
                        {s.member, "info"});
        EXPECT_TRUE(json.parsed) << s.command << " " << s.name;
        EXPECT_EQ(s.err, json.err) << s.command << " " << s.name;
        EXPECT_EQ(s.name, json.strings[0]) << s.command;
        EXPECT_FALSE(json.strings[1].empty()) << "info of " << s.command;
        std::error_code ec;
        EXPECT_EQ(s.existsAfter, fs::exists(in_root(s.name), ec)) << s.command << " " << s.name;
        // For steps after which nothing exists, the isFolder column has no meaning and is not
        // looked at.
        if (s.existsAfter) {
            EXPECT_EQ(s.isFolder, fs::is_directory(in_root(s.name), ec)) << s.name;
        }
    }
}

TEST_F(EngineTest, NamesOutsideTheRootAreRefusedWithAnErrorAnswer)
{
    std::string victim = (fs::path(m_outside) / "victim").string();
    ASSERT_TRUE(Sandbox::WriteWhole(victim, "keep"));
    // When both temporary folders have the same parent, this names the real file by a relative
    // path: with a root /tmp/A and an outside folder /tmp/B it is "../B/victim".
    std::string relative = "../" + fs::path(m_outside).filename().string() + "/victim";
    // Absolute file, relative file, absolute folder, two climbs out of the root, and two names
    // that mean the root itself.
    const std::string names[] = {victim, relative, m_outside, "a/../../x", "..", "", "."};
    for (const std::string& name : names) {
        for (uint32_t command : {kCmdFolderCreate, kCmdFolderDelete, kCmdFileCreate,
                                 kCmdFileDelete}) {
            JsonAnswer json(text_of(answer(text_request(command, kScopeWrite, name))), {"info"});
            EXPECT_EQ(kFileRefused, json.err) << command << " '" << name << "'";
            EXPECT_FALSE(json.strings[0].empty());
        }
        JsonAnswer append(text_of(answer(append_request(name, "x"))), {"info"});
        // With an empty name the request starts with a zero length byte; the error code for that
        // form is checked in AppendRequestsAreParsedDefensively.
        if (!name.empty()) {
            EXPECT_EQ(kFileRefused, append.err) << "append to '" << name << "'";
        }
        EXPECT_EQ(0, append.wrotebytes);
        // The digest answer is plain text without an err member, so an empty text is its way to
        // report failure.
        EXPECT_EQ("", text_of(answer(text_request(kCmdFileMd5, kScopeRead, name))))
            << "MD5 of '" << name << "'";
        // The digest given is the true one for the victim file, so for the names that lead to that
        // file a refusal cannot be put down to a digest mismatch.
        JsonAnswer change(text_of(answer(text_request(
                              kCmdDbChange, kScopeWrite,
                              "{\"md5\":\"" + Md5("keep") + "\",\"file\":\"" + name + "\"}"))),
                          {"info"});
        EXPECT_NE(0, change.err) << "database change from '" << name << "'";
    }
    std::string kept;
    ASSERT_TRUE(Sandbox::ReadWhole(victim, &kept));
    EXPECT_EQ("keep", kept) << "nothing outside the root is touched";
    EXPECT_TRUE(fs::is_directory(m_outside));
    EXPECT_TRUE(fs::is_directory(m_root)) << "the root itself cannot be deleted";
}

TEST_F(EngineTest, AppendRequestsAreParsedDefensively)
{
    struct Case {
        const char* what;
        // The lengths are passed explicitly because one payload starts with a zero byte. In the
        // second case the literal is split after \x09, since a, b and c are hex digits and would
        // otherwise be read as part of the escape. That payload claims nine name bytes but holds
        // three.
        std::string payload;
        int err;
    } cases[] = {
        {"name length 0", std::string("\0abc", 4), kFileRefused},
        {"name longer than the payload", std::string("\x09" "abc", 4), kFileRefused},
        {"only the length byte", std::string("\x03", 1), kFileRefused},
        {"name only, no data", std::string("\x03" "abc", 4), 0},
    };
    for (const Case& c : cases) {
        kavVeltFrame frame;
        frame.SetAsData(c.payload.data(), static_cast<unsigned>(c.payload.size()));
        frame.SetScope(kScopeWrite);
        frame.SetCommand(kCmdFileAppendData);
        JsonAnswer json(text_of(answer(frame)), {"info", "file"});
        EXPECT_TRUE(json.parsed) << c.what;
        EXPECT_EQ(c.err, json.err) << c.what;
        // A name with no data behind it is a valid request that writes nothing, so err and
        // wrotebytes are both 0 there; in the refused cases wrotebytes is still present and 0.
        EXPECT_EQ(0, json.wrotebytes) << c.what;
    }
    // Not a byte payload at all.
    JsonAnswer text(text_of(answer(text_request(kCmdFileAppendData, kScopeWrite, "abc"))),
                    {"info"});
    EXPECT_EQ(kFileRefused, text.err);

    JsonAnswer first(text_of(answer(append_request("d/f.bin", "hello "))), {"info", "file"});
    EXPECT_EQ(kFileFailed, first.err) << "appending does not make folders";
    answer(text_request(kCmdFolderCreate, kScopeWrite, "d"));
    // Once the folder exists, the first append creates the file itself; no kCmdFileCreate is
    // needed before it. wrotebytes counts this piece alone and not the file's new size.
    for (const char* piece : {"hello ", "world"}) {
        JsonAnswer json(text_of(answer(append_request("d/f.bin", piece))), {"info", "file"});
        EXPECT_EQ(0, json.err);
        EXPECT_EQ("d/f.bin", json.strings[1]);
        EXPECT_EQ(static_cast<double>(std::strlen(piece)), json.wrotebytes);
    }
    std::string data;
    ASSERT_TRUE(Sandbox::ReadWhole(in_root("d/f.bin"), &data));
    EXPECT_EQ("hello world", data);
    EXPECT_EQ(Md5("hello world"), text_of(answer(text_request(kCmdFileMd5, kScopeRead, "d/f.bin"))));
}

TEST_F(EngineTest, CommandLinesAreRecordedNeverExecuted)
{
    std::string marker = in_root("executed");
    // If the line were run, it would leave this marker file, so the missing file at the end is the
    // proof that nothing was executed.
    std::string line = "touch " + marker;
    JsonAnswer json(text_of(answer(text_request(kCmdExecuteCommandLine, kScopeWrite, line))),
                    {"info", "cmd"});
    EXPECT_EQ(0, json.err);
    EXPECT_FALSE(json.strings[0].empty());
    EXPECT_EQ(line, json.strings[1]);
    EXPECT_EQ(std::vector<std::string>{line}, m_engine->GetCommandLines());
    EXPECT_FALSE(fs::exists(marker));
}

// A server that never answers one line (a restart that takes down what would
// answer it) still records it and answers the lines after it; answers may
// name their line so that a client's answers can be told apart.
TEST(ZorSimEngine, CommandLineSettings)
{
    kavtest::TempFolder rootFolder{kTempPrefix};
    ASSERT_FALSE(rootFolder.Path().empty());
    EngineConfig config;
    config.root = rootFolder.Path();
    // The setting is compared with the text of an incoming line, and it changes the answer without
    // changing the record.
    config.unansweredCommandLine = "kill $(pidof mono)";
    config.commandLineInAnswer = true;
    Engine engine(config);
    ASSERT_TRUE(engine.Open());
    std::vector<Reply> out;
    engine.Handle(text_request(kCmdExecuteCommandLine, kScopeWrite, "kill $(pidof mono)"), RequestContext(), &out);
    EXPECT_TRUE(out.empty());
    // The same vector is used again without clearing it, so finding one reply afterwards also
    // shows that the first line added none.
    engine.Handle(text_request(kCmdExecuteCommandLine, kScopeWrite, "echo hi"), RequestContext(), &out);
    ASSERT_EQ(1u, out.size());
    JsonAnswer json(text_of(out[0].frame), {"info", "cmd"});
    EXPECT_EQ("Command line recorded: echo hi", json.strings[0]);
    EXPECT_EQ("echo hi", json.strings[1]);
    EXPECT_EQ(0, json.err);
    EXPECT_EQ((std::vector<std::string>{"kill $(pidof mono)", "echo hi"}), engine.GetCommandLines());

    // A failing line, from a server whose answers leave the line out.
    config.commandLineInAnswer = false;
    config.commandLineCmd = false;
    config.failingCommandLine = "false";
    // A second engine is made because the settings are handed over at construction; changing
    // config afterwards is not meant to reach the first one.
    Engine quiet(config);
    ASSERT_TRUE(quiet.Open());
    for (const char* line : {"false", "true"}) {
        out.clear();
        quiet.Handle(text_request(kCmdExecuteCommandLine, kScopeWrite, line), RequestContext(), &out);
        ASSERT_EQ(1u, out.size());
        const std::string text = text_of(out[0].frame);
        JsonAnswer answer(text, {"info"});
        const bool failed = std::string(line) == "false";
        EXPECT_EQ(failed ? "Command line failed" : "Command line recorded", answer.strings[0]);
        EXPECT_EQ(failed ? 1 : 0, answer.err);
        // Searches the raw text because JsonAnswer shows an absent member and an empty one alike,
        // and here the member must be absent.
        EXPECT_EQ(std::string::npos, text.find("\"cmd\"")) << text;
    }
}

// A person tries a client's failure paths by hand: the flags that fail a
// command line or leave it unanswered reach the server that the program
// starts, and its help names both.
TEST(ZorSimCommandLine, CommandLineFlagsReachTheServer)
{
    kavtest::TempFolder rootFolder{kTempPrefix};
    ASSERT_FALSE(rootFolder.Path().empty());
    // Nine entries in all, the number passed to ParseCommandLine. Port 0 lets the system pick a
    // free port, so the test cannot collide with another server.
    const char* const argv[] = {"zor-sim", "--port", "0", "--root", rootFolder.Path().c_str(),
                                "--fail-command", "rm plugin.tar.gz", "--unanswered-command",
                                "kill $(pidof mono)"};
    CommandLineSettings settings;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(9, argv, &settings, &error)) << error;
    ZorSim sim(settings.options);
    ASSERT_EQ(0, sim.Start());
    std::vector<Reply> out;
    // Goes straight to the engine of the started server. What is tested is the way from flag to
    // setting, so no connection is needed.
    sim.GetEngine().Handle(text_request(kCmdExecuteCommandLine, kScopeWrite, "kill $(pidof mono)"),
                           RequestContext(), &out);
    EXPECT_TRUE(out.empty());
    // The second line only begins like the failing one and must succeed: the whole line is
    // compared, not its start.
    for (const char* line : {"rm plugin.tar.gz", "rm plugin.tar.gz -f"}) {
        out.clear();
        sim.GetEngine().Handle(text_request(kCmdExecuteCommandLine, kScopeWrite, line), RequestContext(), &out);
        ASSERT_EQ(1u, out.size()) << line;
        JsonAnswer answer(text_of(out[0].frame), {"info"});
        const bool failed = std::string(line) == "rm plugin.tar.gz";
        EXPECT_EQ(failed ? "Command line failed" : "Command line recorded", answer.strings[0]) << line;
        EXPECT_EQ(failed ? 1 : 0, answer.err) << line;
    }
    EXPECT_EQ((std::vector<std::string>{"kill $(pidof mono)", "rm plugin.tar.gz", "rm plugin.tar.gz -f"}),
              sim.GetEngine().GetCommandLines());

    const std::string help = kHelpText;
    EXPECT_NE(std::string::npos, help.find("--fail-command LINE")) << help;
    EXPECT_NE(std::string::npos, help.find("--unanswered-command LINE")) << help;

    // Neither flag switches its setting off unseen.
    for (const char* flag : {"--fail-command", "--unanswered-command"}) {
        // Two ways to leave out the value: the flag as the last argument, with a count of 2, and
        // the flag followed by an empty string, with a count of 3. Both must be errors, because an
        // empty setting would look like an accepted flag that does nothing, and the message has to
        // name the flag.
        const char* const missing[] = {"zor-sim", flag};
        const char* const empty[] = {"zor-sim", flag, ""};
        CommandLineSettings unset;
        error.clear();
        EXPECT_FALSE(ParseCommandLine(2, missing, &unset, &error)) << flag;
        EXPECT_NE(std::string::npos, error.find(flag)) << error;
        error.clear();
        EXPECT_FALSE(ParseCommandLine(3, empty, &unset, &error)) << flag;
        EXPECT_NE(std::string::npos, error.find(flag)) << error;
    }
}

TEST_F(EngineTest, MessagesAreRelayedAndVorplexFramesEchoed)
{
    kavVeltFrame message =
        text_request(kCmdVeltMessage, kScopeWrite, "<message level=\"2\"><![CDATA[hi]]></message>");
    kavVeltFrame data = text_request(kCmdBroadcastData, kScopeWrite, "all of you");
    // Both kinds go to everyone exactly as sent, scope included, and the sender is among the
    // receivers.
    for (const kavVeltFrame& frame : {message, data}) {
        std::vector<Reply> out = handle(frame);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(kToEveryone, out[0].target);
        EXPECT_TRUE(out[0].frame == frame);
    }
    // The zero in the middle checks that the payload is handled by its length and not as text that
    // ends at the first zero.
    const unsigned char vorplex[] = {1, 2, 3, 0, 5};
    kavVeltFrame frame;
    frame.SetAsData(vorplex, sizeof(vorplex));
    frame.SetScope(kScopeWrite);
    frame.SetCommand(kCmdVorplexFrame);
    std::vector<Reply> out = handle(frame);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(kToRequester, out[0].target);
    EXPECT_TRUE(out[0].frame == frame);
}

TEST_F(EngineTest, UserInterfaceIsSentAndStoredPerKey)
{
    // A key that has nothing stored still gets a usable document; it is kept here to compare with
    // what another key receives later.
    std::string initial = text_of(answer(text_request(kCmdUserUI, kScopeRead, "admin")));
    EXPECT_NE(std::string::npos, initial.find("<main")) << initial;

    std::string document = "<ui><main><icon/></main></ui>";
    // Base64 has no quotes, backslashes or control characters, so the XML can sit inside a JSON
    // string without escaping.
    std::string base64 = kav::kavCrypt::Base64Encode(
        reinterpret_cast<const unsigned char*>(document.data()), static_cast<uint32_t>(document.size()));
    JsonAnswer saved(text_of(answer(text_request(
                         kCmdUserUI, kScopeWrite, "{\"key\":\"admin\",\"base64\":\"" + base64 + "\"}"))),
                     {"key", "info"});
    EXPECT_EQ(0, saved.err);
    EXPECT_EQ("admin", saved.strings[0]);
    EXPECT_EQ(document, text_of(answer(text_request(kCmdUserUI, kScopeRead, "admin"))));
    // Storing for "admin" must not replace the default that other keys still see.
    EXPECT_EQ(initial, text_of(answer(text_request(kCmdUserUI, kScopeRead, "other"))));

    JsonAnswer bad(text_of(answer(text_request(kCmdUserUI, kScopeWrite, "<not json>"))), {"key"});
    EXPECT_TRUE(bad.parsed);
    EXPECT_NE(0, bad.err);
    EXPECT_EQ(document, m_engine->GetUserUI("admin")) << "a bad request keeps the stored document";
}

TEST_F(EngineTest, DownloadSendsLengthPiecesAndEndStatus)
{
    const std::string content = "0123456789";   // pieces of 4: 4 + 4 + 2
    write_database(content);
    std::vector<Reply> out = handle(text_request(kCmdDownloadConfiguration, kScopeRead, ""));
    // One length frame, three pieces and one end status. The length is sent first so that a client
    // can follow its progress and know how much is still to come.
    ASSERT_EQ(5u, out.size());
    for (const Reply& r : out) {
        EXPECT_EQ(kToRequester, r.target);
        EXPECT_EQ(static_cast<unsigned>(kScopeResponse), r.frame.GetScope());
        EXPECT_EQ(static_cast<uint32_t>(kCmdDownloadConfiguration), r.frame.GetCommand());
    }
    EXPECT_EQ(9u, out[0].frame.GetValueType());
    EXPECT_EQ(content.size(), out[0].frame.GetAsULong());
    std::string received;
    // Skips the length at the front and the status at the back. The bound is written as i + 1 so
    // that it cannot wrap below zero if the vector were empty.
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        ASSERT_EQ(13u, out[i].frame.GetValueType());
        received.append(reinterpret_cast<const char*>(out[i].frame.GetAsData()),
                        out[i].frame.GetPayloadSize());
    }
    EXPECT_EQ(content, received);
    EXPECT_EQ(3u, out.back().frame.GetValueType());
    EXPECT_EQ(kDownloadDone, out.back().frame.GetAsUChar());

    // A client that already holds the database, in either case of hex.
    for (std::string md5 : {Md5(content), std::string()}) {
        // The empty string is a marker for the second round, in which the same digest is built in
        // upper case. The cast to unsigned char is needed because toupper is undefined for
        // negative values other than EOF.
        if (md5.empty()) {
            md5 = Md5(content);
            for (char& c : md5)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // When the digests agree, the status is the entire answer: no length and no pieces, which
        // answer() checks by expecting a single reply.
        kavVeltFrame status = answer(text_request(kCmdDownloadConfiguration, kScopeRead, md5));
        EXPECT_EQ(kDownloadInSync, status.GetAsUChar()) << md5;
    }

    // An empty database: length 0 and the end, no empty piece.
    write_database("");
    // "x" is not the digest of the database, so it does not count as being in sync and the
    // download goes on.
    out = handle(text_request(kCmdDownloadConfiguration, kScopeRead, "x"));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(0u, out[0].frame.GetAsULong());
    EXPECT_EQ(kDownloadDone, out[1].frame.GetAsUChar());

    std::error_code ec;
    // With no file to read, a single error status is sent and no length, so a client must be ready
    // for a status as the first frame.
    fs::remove(m_engine->GetDatabasePath(), ec);
    EXPECT_EQ(kDownloadReadError,
              answer(text_request(kCmdDownloadConfiguration, kScopeRead, "")).GetAsUChar());
}

TEST_F(EngineTest, UploadThroughTemporaryFileChangesTheDatabase)
{
    write_database("old");
    const std::string content = "new database";
    const std::string md5 = Md5(content);

    // The client's sequence: free the temporary file, compare, append, check, change.
    JsonAnswer freed(text_of(answer(text_request(kCmdFileDelete, kScopeWrite, ".pokayoka"))),
                     {"file"});
    EXPECT_EQ(".pokayoka", freed.strings[0]) << "named even when there was nothing to delete";
    EXPECT_NE(md5, text_of(answer(request(kCmdDbMd5, kScopeRead))));
    EXPECT_EQ(64u, answer(request(kCmdDbMaxSize, kScopeRead)).GetAsULong());
    // Twelve bytes in steps of five travel as "new d", "ataba" and "se"; substr cuts the last step
    // at the end of the text.
    for (size_t offset = 0; offset < content.size(); offset += 5) {
        JsonAnswer json(text_of(answer(append_request(".pokayoka", content.substr(offset, 5)))),
                        {"file"});
        EXPECT_EQ(0, json.err);
        EXPECT_EQ(".pokayoka", json.strings[0]);
    }
    // The client compares this digest with its own before asking for the change, so a damaged
    // transfer is found while the old database is still in place.
    EXPECT_EQ(md5, text_of(answer(text_request(kCmdFileMd5, kScopeRead, ".pokayoka"))));

    std::string wrong = "{\"md5\":\"" + Md5("other") + "\",\"file\":\".pokayoka\"}";
    JsonAnswer refused(text_of(answer(text_request(kCmdDbChange, kScopeWrite, wrong))),
                       {"file", "md5", "info"});
    EXPECT_NE(0, refused.err);
    // A refused change reports the digest of the database that stays in force, not the one that
    // was requested, which tells the client what the server now holds.
    EXPECT_EQ(Md5("old"), refused.strings[1]);
    EXPECT_EQ("old", database()) << "a change whose MD5 does not match keeps the database";

    std::string right = "{\"md5\":\"" + md5 + "\",\"file\":\".pokayoka\"}";
    JsonAnswer changed(text_of(answer(text_request(kCmdDbChange, kScopeWrite, right))),
                       {"file", "md5", "info"});
    EXPECT_EQ(0, changed.err);
    EXPECT_EQ(".pokayoka", changed.strings[0]);
    EXPECT_EQ(md5, changed.strings[1]);
    EXPECT_EQ(content, database());
    // The temporary file is used up by a successful change. After the refused one above it was
    // still there, which is why the second request could succeed without another upload.
    EXPECT_FALSE(fs::exists(in_root(".pokayoka")));
    EXPECT_EQ(md5, text_of(answer(request(kCmdDbMd5, kScopeRead))));

    // Larger than the maximum (64 bytes): refused, database kept.
    std::string big(65, 'x');
    answer(append_request("big", big));
    JsonAnswer tooBig(text_of(answer(text_request(
                          kCmdDbChange, kScopeWrite,
                          "{\"md5\":\"" + Md5(big) + "\",\"file\":\"big\"}"))),
                      {"info"});
    EXPECT_NE(0, tooBig.err);
    EXPECT_EQ(content, database());

    JsonAnswer garbage(text_of(answer(text_request(kCmdDbChange, kScopeWrite, "md5=x"))), {"info"});
    EXPECT_TRUE(garbage.parsed);
    EXPECT_NE(0, garbage.err);
}

// Digests are kept between questions; each one must still describe the file
// as it is now, whoever changed it.
TEST_F(EngineTest, DigestAnswersFollowEveryChangeOfTheirFile)
{
    // Both helpers ask through the protocol, so they see the digest a client would be given,
    // whether it was kept or worked out afresh.
    auto db_md5 = [&] { return text_of(answer(request(kCmdDbMd5, kScopeRead))); };
    auto file_md5 = [&](const std::string& name) {
        return text_of(answer(text_request(kCmdFileMd5, kScopeRead, name)));
    };

    write_database("first");
    EXPECT_EQ(Md5("first"), db_md5());
    // Replaced behind the server's back at once, with a text of the same
    // length: file times may not have moved, the answer must.
    write_database("fir5t");
    EXPECT_EQ(Md5("fir5t"), db_md5());

    // Created, then appended to piece by piece: the running digest.
    answer(text_request(kCmdFileCreate, kScopeWrite, "up.bin"));
    EXPECT_EQ(Md5(""), file_md5("up.bin"));
    std::string content;
    // The expected digest covers what has been written so far: "abc", the same again after the
    // empty piece, then "abcdefgh" and "abcdefghi". An empty append must not disturb the running
    // digest.
    for (const char* piece : {"abc", "", "defgh", "i"}) {
        answer(append_request("up.bin", piece));
        content += piece;
        EXPECT_EQ(Md5(content), file_md5("up.bin")) << "after appending '" << piece << "'";
    }
    // Changed outside the server between two appends: read again.
    ASSERT_TRUE(Sandbox::WriteWhole(in_root("up.bin"), "XYZ"));
    // If the running digest were simply continued, the answer would describe "abcdefghijk". The
    // file really holds "XYZjk", so the engine has to notice the foreign change before it appends.
    answer(append_request("up.bin", "jk"));
    EXPECT_EQ(Md5("XYZjk"), file_md5("up.bin"));
    // Opened for writing and the new bytes added behind the server's back.
    {
        // Append mode leaves the earlier bytes alone, so this time the file grows instead of being
        // replaced. Closing it writes the byte out before the engine looks at the file again.
        FILE* file = std::fopen(in_root("up.bin").c_str(), "ab");
        ASSERT_NE(nullptr, file);
        std::fputs("!", file);
        std::fclose(file);
    }
    answer(append_request("up.bin", "l"));
    EXPECT_EQ(Md5("XYZjk!l"), file_md5("up.bin"));

    // Deleted, and deleted with its folder: no digest of a file that is gone.
    answer(text_request(kCmdFileDelete, kScopeWrite, "up.bin"));
    EXPECT_EQ("", file_md5("up.bin"));
    answer(text_request(kCmdFolderCreate, kScopeWrite, "d"));
    answer(text_request(kCmdFileCreate, kScopeWrite, "d/f"));
    answer(append_request("d/f", "data"));
    // Asking here makes sure that a digest for "d/f" has been given out before its folder goes
    // away.
    EXPECT_EQ(Md5("data"), file_md5("d/f"));
    answer(text_request(kCmdFolderDelete, kScopeWrite, "d"));
    EXPECT_EQ("", file_md5("d/f"));
    // The same path comes back with other content. A digest left over from before the folder was
    // deleted would answer for "data" instead of "again".
    ASSERT_TRUE(fs::create_directories(in_root("d")));
    ASSERT_TRUE(Sandbox::WriteWhole(in_root("d/f"), "again"));
    EXPECT_EQ(Md5("again"), file_md5("d/f"));

    // A finished upload moves its digest onto the database.
    answer(text_request(kCmdFileCreate, kScopeWrite, ".pokayoka"));
    answer(append_request(".pokayoka", "uploaded"));
    JsonAnswer changed(text_of(answer(text_request(
                           kCmdDbChange, kScopeWrite,
                           "{\"md5\":\"" + Md5("uploaded") + "\",\"file\":\".pokayoka\"}"))),
                       {"md5"});
    EXPECT_EQ(0, changed.err);
    EXPECT_EQ(Md5("uploaded"), changed.strings[0]);
    EXPECT_EQ(Md5("uploaded"), db_md5());
    // The temporary name no longer has a file after the change, so its digest must have gone as
    // well.
    EXPECT_EQ("", file_md5(".pokayoka"));
}

// The answers of a download go to the sink as they are made, and a sink that
// wants no more ends the stream at once.
TEST_F(EngineTest, DownloadStreamsItsPiecesAndStopsWhenTheSinkDoes)
{
    write_database("0123456789abcdef");   // four pieces of 4
    std::vector<std::string> seen;
    // Complete, this download would be six replies: the length, four pieces and the end status.
    size_t allowed = 3;   // the length and two pieces
    m_engine->Handle(text_request(kCmdDownloadConfiguration, kScopeRead, ""), RequestContext(),
                     [&](Reply&& reply) {
                         // The sink's return value tells the engine whether to go on. This one
                         // records three replies and turns down the next. Replies that are not
                         // byte pieces are noted as "#", so the length stands first in the list.
                         if (seen.size() == allowed)
                             return false;
                         seen.push_back(reply.frame.GetValueType() == 13
                                            ? std::string(reinterpret_cast<const char*>(
                                                              reply.frame.GetAsData()),
                                                          reply.frame.GetPayloadSize())
                                            : std::string("#"));
                         return true;
                     });
    EXPECT_EQ((std::vector<std::string>{"#", "0123", "4567"}), seen)
        << "no piece is made after the sink refused one, and no end status";
}

TEST_F(EngineTest, FaultSwitchesAnswerWrongly)
{
    write_database("abc");
    // The database and the file are prepared while the faults are still off, so that the wrong
    // answers below come from the switches and not from bad data.
    answer(append_request("f", "abc"));
    const std::string md5 = Md5("abc");

    Faults faults;
    faults.wrongScope = true;
    m_engine->SetFaults(faults);
    for (const kavVeltFrame& frame : {request(kCmdServerSerial, kScopeRead),
                                      uint_request(100, 100),
                                      text_request(kCmdDownloadConfiguration, kScopeRead, "")}) {
        // Uses handle() because answer() would report the wrong scope as a failure. The download
        // is included to show that each frame of a longer answer is affected, not just the first.
        for (const Reply& r : handle(frame))
            EXPECT_EQ(static_cast<unsigned>(kScopeWrite), r.frame.GetScope()) << frame.GetCommand();
    }

    // Starting from fresh Faults each time keeps one switch on at a time, so that an effect can be
    // traced to its switch.
    faults = Faults();
    faults.nonJson = true;
    m_engine->SetFaults(faults);
    for (const kavVeltFrame& frame : {text_request(kCmdFolderCreate, kScopeWrite, "a"),
                                      text_request(kCmdFileDelete, kScopeWrite, "zz"),
                                      append_request("g", "x"),
                                      text_request(kCmdExecuteCommandLine, kScopeWrite, "ls")}) {
        std::string text = text_of(answer(frame));
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(JsonAnswer(text, {}).parsed) << text;
    }

    faults = Faults();
    faults.md5Mismatch = true;
    m_engine->SetFaults(faults);
    std::string db = text_of(answer(request(kCmdDbMd5, kScopeRead)));
    std::string file = text_of(answer(text_request(kCmdFileMd5, kScopeRead, "f")));
    // The digest is wrong but well formed, so a client cannot reject it by its look and has to
    // compare it.
    EXPECT_TRUE(is_lower_hex_md5(db));
    EXPECT_NE(md5, db);
    EXPECT_NE(md5, file);

    faults = Faults();
    faults.upperCaseMd5 = true;
    m_engine->SetFaults(faults);
    std::string upperMd5 = md5;
    for (char& c : upperMd5)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upperMd5, text_of(answer(request(kCmdDbMd5, kScopeRead))));
    EXPECT_EQ(upperMd5, text_of(answer(text_request(kCmdFileMd5, kScopeRead, "f"))));

    faults = Faults();
    faults.partialWrite = true;
    m_engine->SetFaults(faults);
    JsonAnswer half(text_of(answer(append_request("p", "abcde"))), {"file"});
    EXPECT_EQ(0, half.err);
    // Of five bytes three are stored and of one byte one, which fits half rounded up. Rounding
    // down would store nothing of a single byte, and a client that sends the rest again would not
    // finish.
    EXPECT_EQ(3, half.wrotebytes);
    JsonAnswer one(text_of(answer(append_request("p", "z"))), {"file"});
    EXPECT_EQ(1, one.wrotebytes) << "a partial write still makes progress";
    std::string data;
    Sandbox::ReadWhole(in_root("p"), &data);
    EXPECT_EQ("abcz", data) << "only the reported bytes are stored";

    // With the faults cleared the true digest comes back, so the switches changed the answers and
    // not the database.
    m_engine->SetFaults(Faults());
    EXPECT_EQ(md5, text_of(answer(request(kCmdDbMd5, kScopeRead))));
}

// ---------------------------------------------------------------------------
// The real server over loopback, spoken to with the kit's socket and frames.

namespace {

// Reads one frame, bounded by the socket's receive time-out.
bool read_frame(kav::kavOsTcpSocket& socket, kavVeltFrame* frame)
{
    // A frame starts with a nine-byte header that tells how much follows, so the buffer first gets
    // just that size. The calls below depend on this order: header, checks, growth, rest.
    frame->adjust_buffer(kavVeltFrame::HeaderSize);
    int received = 0;
    if (socket.Receive(reinterpret_cast<char*>(frame->GetBuffer()), 9, &received) != 9)
        return false;
    // The header is checked before its length is used; otherwise damaged bytes could ask for a
    // huge buffer. The limit is 64 MiB.
    if (!frame->IsCheckSumValid() || !frame->IsHeaderAcceptable(64u * 1024u * 1024u))
        return false;
    // True means that the header was the whole frame. Otherwise the buffer now has the full size
    // and the remaining bytes are still to be read.
    if (frame->reinterpret_frame())
        return true;
    int rest = static_cast<int>(frame->GetBufferSize() - kavVeltFrame::HeaderSize);
    // GetBuffer is called again because growing the buffer may have moved it. A short read counts
    // as failure, and the complete frame is checked once more.
    return socket.Receive(reinterpret_cast<char*>(frame->GetBuffer()) + 9, rest, &received) == rest &&
           frame->IsWellFormed();
}

bool send_frame(kav::kavOsTcpSocket& socket, const kavVeltFrame& frame)
{
    int size = static_cast<int>(frame.GetBufferSize());
    // A partly sent frame counts as a failure, since the receiver could no longer find where the
    // next one starts.
    return socket.Send(reinterpret_cast<const char*>(frame.GetBuffer()), size) == size;
}

struct RawLink {
    kav::kavOsTcpSocket socket;
    int status = -1;
    uint32_t handle = 0;

    // Connects and logs in; status is the answer's status byte, -1 when none came.
    bool Login(uint16_t port, uint32_t command, const std::string& user, const std::string& password)
    {
        // The result tells whether a well-formed login answer arrived, not whether the login was
        // accepted. A refused user gives true with a nonzero status, so callers must look at both.
        if (socket.Open(ZorSim::kAddress, port) != 0)
            return false;
        socket.SetReceiveTimeOut(5000);
        socket.SetSendTimeOut(5000);
        // User and password are joined by a bar and every byte is XORed with 0xA5, the bar
        // included: 'a', 0x61, travels as 0xC4. Applying the same XOR again restores the text,
        // which is how the server can read it.
        std::string text = user + "|" + password;
        for (char& c : text)
            c = static_cast<char>(c ^ 0xA5);
        kavVeltFrame login;
        login.SetAsData(text.data(), static_cast<unsigned>(text.size()));
        login.SetScope(kScopeWrite);
        login.SetCommand(command);
        if (!send_frame(socket, login))
            return false;
        kavVeltFrame answer;
        if (!read_frame(socket, &answer) || answer.GetCommand() != command ||
            answer.GetValueType() != 13 || answer.GetPayloadSize() < 5)
            return false;
        const unsigned char* p = answer.GetAsData();
        // The answer payload is a status byte followed by the four bytes of the handle, lowest
        // first, which is why at least five bytes were required above.
        status = p[0];
        handle = p[1] | p[2] << 8 | p[3] << 16 | static_cast<uint32_t>(p[4]) << 24;
        return true;
    }
};

// One client: a monitor and a command connection, related.
struct RawClient {
    RawLink monitor;
    RawLink command;

    // The monitor logs in first because the relation needs its handle. The relation is sent on the
    // command connection and has no answer to wait for; TCP keeps the order, so the server reads
    // it before later requests on that connection.
    bool Connect(uint16_t port, const std::string& user, const std::string& password)
    {
        if (!monitor.Login(port, ZorSim::CommandLoginMonitor, user, password) || monitor.status != 0 ||
            !command.Login(port, ZorSim::CommandLoginCommand, user, password) || command.status != 0)
            return false;
        kavVeltFrame relation;
        relation.SetAsULong(monitor.handle);
        relation.SetScope(kScopeWrite);
        relation.SetCommand(ZorSim::CommandRelation);
        return send_frame(command.socket, relation);
    }
    bool Ask(const kavVeltFrame& frame, kavVeltFrame* answer)
    {
        // Requests leave on one connection and answers come in on the other. The next frame is
        // taken whatever it is, so a broadcast or an unread earlier answer would be mistaken for
        // this one; callers must keep the monitor connection read up.
        return send_frame(command.socket, frame) && read_frame(monitor.socket, answer);
    }
};

class ZorSimServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Options options;
        // Port 0 asks the system for a free port, so the tests have to use GetPort() once Start
        // has succeeded.
        options.port = 0;
        options.user = "anna";
        options.password = "s3cret";
        options.timeOut = 5000;
        options.pollPeriod = 50;
        Parameter parameter;
        ParseParameter("100:uchar:7", &parameter);
        options.engine.parameters.push_back(parameter);
        m_sim.reset(new ZorSim(options));
        ASSERT_EQ(0, m_sim->Start());
        ASSERT_NE(0, m_sim->GetPort());
    }
    std::unique_ptr<ZorSim> m_sim;
};

} // namespace

TEST_F(ZorSimServerTest, AdmitsOnlyTheConfiguredUser)
{
    struct Case {
        const char* user;
        const char* password;
        int status;
    } cases[] = {
        {"anna", "s3cret", 0},
        {"anna", "wrong", 2},
        {"bob", "s3cret", 2},
        {"anna", "", 2},
        {"", "", 2},
    };
    for (const Case& c : cases) {
        // Both kinds of login go through the same check. A wrong user and a wrong password give
        // the same status 2, so the answer does not tell which was wrong.
        for (uint32_t command : {ZorSim::CommandLoginMonitor, ZorSim::CommandLoginCommand}) {
            RawLink link;
            ASSERT_TRUE(link.Login(m_sim->GetPort(), command, c.user, c.password))
                << c.user << "/" << c.password;
            EXPECT_EQ(c.status, link.status) << c.user << "/" << c.password;
            if (c.status == 0) {
                EXPECT_NE(0u, link.handle);
            }
        }
    }
    // Four of the five cases are refused, each on two kinds of connection, which makes eight. The
    // accepted logins must not be counted.
    EXPECT_EQ(8u, m_sim->GetRefusedLogins());
}

TEST_F(ZorSimServerTest, AnswersOnTheRelatedMonitorConnection)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(m_sim->GetPort(), "anna", "s3cret"));
    kavVeltFrame answer;
    ASSERT_TRUE(client.Ask(request(kCmdServerSerial, kScopeRead), &answer));
    EXPECT_EQ(static_cast<uint32_t>(kCmdServerSerial), answer.GetCommand());
    EXPECT_EQ(static_cast<unsigned>(kScopeResponse), answer.GetScope());
    EXPECT_EQ("ZOR-SIM-0001", text_of(answer));

    ASSERT_TRUE(client.Ask(request(kCmdClientLevel, kScopeRead), &answer));
    EXPECT_EQ(1u, answer.GetAsUChar()) << "the level the login gave";

    // A write from one client reaches the other one too.
    RawClient other;
    ASSERT_TRUE(other.Connect(m_sim->GetPort(), "anna", "s3cret"));
    kavVeltFrame write;
    write.SetAsUChar(42);
    write.SetScope(kScopePhysical);
    write.SetCommand(100);
    // The writer gets its own broadcast back, so for a write the frame that Ask reads is the
    // written one, with its scope unchanged, and not a Response.
    ASSERT_TRUE(client.Ask(write, &answer));
    EXPECT_TRUE(answer == write);
    kavVeltFrame seen;
    ASSERT_TRUE(read_frame(other.monitor.socket, &seen));
    EXPECT_TRUE(seen == write);
}

// A held command line keeps its answer, and those of everything the client
// sends after it, until released; then they come in turn.
TEST_F(ZorSimServerTest, HeldCommandLineKeepsLaterAnswersInTurn)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(m_sim->GetPort(), "anna", "s3cret"));
    m_sim->HoldCommandLine("rm x");
    ASSERT_TRUE(send_frame(client.command.socket, text_request(kCmdExecuteCommandLine, kScopeWrite, "rm x")));
    // Sending returns before the server has taken the line up, so the test polls in steps of 10 up
    // to 5000. Without this wait the next request could be sent before the hold is in force.
    for (int waited = 0; !m_sim->IsHoldingCommandLine() && waited < 5000; waited += 10)
        kav::kavOsThread::Sleep(10);
    ASSERT_TRUE(m_sim->IsHoldingCommandLine());
    ASSERT_TRUE(send_frame(client.command.socket, request(kCmdServerSerial, kScopeRead)));
    EXPECT_FALSE(client.monitor.socket.IsReadyToReceive(300)) << "nothing passes the held line";

    m_sim->ReleaseCommandLine();
    kavVeltFrame answer;
    ASSERT_TRUE(read_frame(client.monitor.socket, &answer));
    EXPECT_EQ(static_cast<uint32_t>(kCmdExecuteCommandLine), answer.GetCommand());
    // The second frame must be the serial number: the request sent during the hold was delayed,
    // neither lost nor moved ahead.
    ASSERT_TRUE(read_frame(client.monitor.socket, &answer));
    EXPECT_EQ(static_cast<uint32_t>(kCmdServerSerial), answer.GetCommand());
    EXPECT_FALSE(m_sim->IsHoldingCommandLine());
}

TEST_F(ZorSimServerTest, SilentServerStillAdmitsButAnswersNothing)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(m_sim->GetPort(), "anna", "s3cret"));
    m_sim->SetSilentAfter(2);   // the length and one piece of a download, say
    kavVeltFrame answer;
    // A heartbeat's time-stamp query that comes between them is answered
    // and uses up none of the two.
    ASSERT_TRUE(client.Ask(request(kCmdSystemTimeStamp, kScopeRead), &answer));
    // The first of the two answers that count; the version below is the second, after which the
    // server falls silent. The time-stamp queries around them count for nothing.
    ASSERT_TRUE(client.Ask(request(kCmdServerSerial, kScopeRead), &answer));
    ASSERT_TRUE(client.Ask(request(kCmdSystemTimeStamp, kScopeRead), &answer));
    ASSERT_TRUE(client.Ask(request(kCmdServerVersion, kScopeRead), &answer));
    EXPECT_EQ(static_cast<uint32_t>(kCmdServerVersion), answer.GetCommand());
    EXPECT_TRUE(m_sim->IsSilent());
    // Once silence has begun the time stamp gets no answer either; its exemption covers the
    // counting, not the silence.
    for (const uint32_t command : {kCmdServerSerial, kCmdSystemTimeStamp}) {
        ASSERT_TRUE(send_frame(client.command.socket, request(command, kScopeRead)));
        EXPECT_FALSE(client.monitor.socket.IsReadyToReceive(300)) << "no answer to " << command << " once silent";
    }

    RawClient late;
    EXPECT_TRUE(late.Connect(m_sim->GetPort(), "anna", "s3cret")) << "logins are still answered";

    m_sim->SetSilent(false);
    // The requests sent during the silence are not answered later: the next frame on the monitor
    // connection is the one for this version query.
    ASSERT_TRUE(client.Ask(request(kCmdServerVersion, kScopeRead), &answer));
    EXPECT_EQ("1.0.0-sim", text_of(answer));
}

TEST_F(ZorSimServerTest, DroppedConnectionsCanReconnectOnTheSamePort)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(m_sim->GetPort(), "anna", "s3cret"));
    uint16_t port = m_sim->GetPort();
    ASSERT_EQ(0, m_sim->DropConnections());
    EXPECT_EQ(port, m_sim->GetPort());
    char byte;
    int received = 0;
    // Receive must report the closed link with -3. A time-out would mean that the server had
    // merely gone quiet, which is a different failure for a client.
    EXPECT_EQ(-3, client.monitor.socket.Receive(&byte, 1, &received)) << "the link is closed";

    // A new login and relation are needed, because what the old handles stood for went with the
    // dropped links.
    RawClient again;
    ASSERT_TRUE(again.Connect(port, "anna", "s3cret"));
    kavVeltFrame answer;
    ASSERT_TRUE(again.Ask(request(kCmdServerSerial, kScopeRead), &answer));
    EXPECT_EQ("ZOR-SIM-0001", text_of(answer));
}

TEST(ZorSimServer, LoginFramesAreDecodedDefensively)
{
    // Builds a login frame with a chosen value type. Any type other than 12 and 13 leaves the
    // frame without a value, which is what the case "no value" passes 0 for.
    auto login = [](uint32_t command, unsigned type, const std::string& text) {
        std::string scrambled = text;
        for (char& c : scrambled)
            c = static_cast<char>(c ^ 0xA5);
        kavVeltFrame frame;
        if (type == 13)
            frame.SetAsData(scrambled.data(), static_cast<unsigned>(scrambled.size()));
        else if (type == 12)
            frame.SetAsString(scrambled);
        frame.SetScope(kScopeWrite);
        frame.SetCommand(command);
        return frame;
    };
    struct Case {
        // The text is split at the first bar, so "u|p|q" is user "u" with password "p|q": a
        // password may contain bars but a user may not. Empty parts are decoded all the same;
        // admitting them is decided elsewhere.
        const char* what;
        kavVeltFrame frame;
        bool ok;
        const char* user;
        const char* password;
    } cases[] = {
        {"monitor login", login(ZorSim::CommandLoginMonitor, 13, "u|p"), true, "u", "p"},
        {"command login", login(ZorSim::CommandLoginCommand, 13, "u|p|q"), true, "u", "p|q"},
        {"empty user and password", login(ZorSim::CommandLoginMonitor, 13, "|"), true, "", ""},
        {"no separator", login(ZorSim::CommandLoginMonitor, 13, "up"), false, "", ""},
        {"text instead of bytes", login(ZorSim::CommandLoginMonitor, 12, "u|p"), false, "", ""},
        {"no value", login(ZorSim::CommandLoginMonitor, 0, ""), false, "", ""},
        {"relation command", login(ZorSim::CommandRelation, 13, "u|p"), false, "", ""},
    };
    for (const Case& c : cases) {
        std::string user = "-", password = "-";
        EXPECT_EQ(c.ok, ZorSim::DecodeLogin(&c.frame, &user, &password)) << c.what;
        if (c.ok) {
            EXPECT_EQ(c.user, user) << c.what;
            EXPECT_EQ(c.password, password) << c.what;
        }
    }
    // A missing frame is refused before the output pointers matter, which is why they can be null
    // here as well.
    EXPECT_FALSE(ZorSim::DecodeLogin(nullptr, nullptr, nullptr));
}

TEST(ZorSimServer, FullServerAnswersLoginsWithStatusOne)
{
    Options options;
    options.port = 0;
    options.maxClients = 1;   // the kit's server lists up to this many plus one
    ZorSim sim(options);
    ASSERT_EQ(0, sim.Start());
    // The links live until the end of the test and keep their seats taken; closing the first one
    // early could let the third in.
    RawLink first, second, third;
    ASSERT_TRUE(first.Login(sim.GetPort(), ZorSim::CommandLoginMonitor, "admin", "admin"));
    // Monitor connections are listed before their answer leaves, so the
    // third login surely finds both seats taken.
    ASSERT_TRUE(second.Login(sim.GetPort(), ZorSim::CommandLoginMonitor, "admin", "admin"));
    ASSERT_TRUE(third.Login(sim.GetPort(), ZorSim::CommandLoginMonitor, "admin", "admin"));
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(0, second.status);
    EXPECT_EQ(1, third.status);
}

TEST(ZorSimServer, TemporaryRootIsMadeAndRemoved)
{
    std::string root;
    {
        // No root is set, so the server makes its own and puts a database file in it. The path is
        // copied out because it is checked after the server has been destroyed.
        Options options;
        options.port = 0;
        ZorSim sim(options);
        ASSERT_EQ(0, sim.Start());
        root = sim.GetRoot();
        EXPECT_TRUE(fs::is_regular_file(fs::path(root) / "configuration.db"));
    }
    EXPECT_FALSE(fs::exists(root));

    kavtest::TempFolder givenFolder(kTempPrefix);
    const std::string given = givenFolder.Path();
    {
        Options options;
        options.port = 0;
        // A root that was handed in belongs to the caller, so the server must leave it in place
        // when it goes.
        options.root = given;
        ZorSim sim(options);
        ASSERT_EQ(0, sim.Start());
    }
    EXPECT_TRUE(fs::is_directory(given)) << "a given root is kept";
}

namespace {

// The kit's own client connection, recording what it is told.
class RecordingConnection : public kav::kavVeltTcpClient {
public:
    void OnAuthentication(int code, const std::string&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.push_back(code);
        m_changed.notify_all();
    }
    void OnFrame(const kav::kavIVeltFrame* frame) override
    {
        kavVeltFrame copy;
        // The bytes are copied into a frame of the test's own, so nothing depends on the passed
        // pointer once the callback has returned. The copy is made before the lock is taken, which
        // keeps the locked part short.
        copy.reset_buffer(frame->GetBufferSize());
        std::memcpy(copy.GetBuffer(), frame->GetBuffer(), copy.GetBufferSize());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(copy);
        m_changed.notify_all();
    }
    bool WaitForLogin(int* code)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits up to ten seconds and reports a time-out as false, so a lost answer fails the test
        // instead of hanging it.
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_codes.empty(); }))
            return false;
        *code = m_codes.front();
        return true;
    }
    bool WaitForFrame(uint32_t command, kavVeltFrame* frame)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Runs with the lock held and searches from the oldest frame. Frames are not removed, so
        // waiting twice for one command gives the same frame again.
        auto found = [&] {
            for (const kavVeltFrame& f : m_frames) {
                if (f.GetCommand() == command) {
                    *frame = f;
                    return true;
                }
            }
            return false;
        };
        return m_changed.wait_for(lock, std::chrono::seconds(10), found);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_codes;
    std::vector<kavVeltFrame> m_frames;
};

} // namespace

TEST_F(ZorSimServerTest, KitClientConnectionsLogInRelateAndGetAnswers)
{
    RecordingConnection refused;
    // True opens a monitor connection and false a command connection, as the two further down
    // show.
    ASSERT_EQ(0, refused.Start(ZorSim::kAddress, m_sim->GetPort(), true, "anna", "nope"));
    int code = -1;
    ASSERT_TRUE(refused.WaitForLogin(&code));
    EXPECT_EQ(2, code) << "a wrong password is refused";
    refused.Stop();

    RecordingConnection monitor;
    RecordingConnection command;
    ASSERT_EQ(0, monitor.Start(ZorSim::kAddress, m_sim->GetPort(), true, "anna", "s3cret"));
    // The login has to be complete before GetClientId is used below, because the relation carries
    // the id given to the monitor.
    ASSERT_TRUE(monitor.WaitForLogin(&code));
    ASSERT_EQ(0, code);
    ASSERT_EQ(0, command.Start(ZorSim::kAddress, m_sim->GetPort(), false, "anna", "s3cret"));
    ASSERT_TRUE(command.WaitForLogin(&code));
    ASSERT_EQ(0, code);

    // The frames are allocated with new and handed to the connection; the test does not use or
    // delete them afterwards. The relation is queued first, so that the server knows where to send
    // the answers to the other two.
    kavVeltFrame* relation = new kavVeltFrame;
    relation->SetAsULong(monitor.GetClientId());
    relation->SetScope(kScopeWrite);
    relation->SetCommand(ZorSim::CommandRelation);
    command.QueueFrame(relation);
    command.QueueFrame(new kavVeltFrame(uint_request(100, 100)));
    command.QueueFrame(new kavVeltFrame(text_request(kCmdFolderCreate, kScopeWrite, "../up")));

    kavVeltFrame answer;
    ASSERT_TRUE(monitor.WaitForFrame(100, &answer));
    EXPECT_EQ(static_cast<unsigned>(kScopeResponse), answer.GetScope());
    EXPECT_EQ(7u, answer.GetAsUChar());
    ASSERT_TRUE(monitor.WaitForFrame(kCmdFolderCreate, &answer));
    JsonAnswer json(text_of(answer), {"folder", "info"});
    EXPECT_EQ(kFileRefused, json.err);
    EXPECT_EQ("../up", json.strings[0]);
    // The connections are stopped before they go out of scope, because the callbacks use members
    // of the derived class, which are destroyed before the base class.
    command.Stop();
    monitor.Stop();
}

namespace {

// What the ZOR client reports, kept until the test has looked.
struct ClientEvents {
    std::mutex mutex;
    std::condition_variable changed;
    // The flags are not reset, so one object serves one upload and one download. The errors start
    // at -1, which keeps a missing report apart from success, which is 0.
    bool ready = false;
    bool downloadEnded = false;
    bool uploadEnded = false;
    int downloadError = -1;
    int uploadError = -1;
    std::string uploadInfo;

    static void OnReady(void* context)
    {
        ClientEvents* self = static_cast<ClientEvents*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->ready = true;
        self->changed.notify_all();
    }
    static void OnDownload(void* context,
                           const kav::kavVeltTcpClientZor::DownloadConfiguration* record)
    {
        ClientEvents* self = static_cast<ClientEvents*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Records also arrive while a transfer is running; only the last one has a result worth
        // keeping. The error is stored under the same lock as the flag, so a test that has seen
        // the flag reads the finished values.
        if (record->IsEnd()) {
            self->downloadEnded = true;
            self->downloadError = record->GetError();
        }
        self->changed.notify_all();
    }
    static void OnUpload(void* context, const kav::kavVeltTcpClientZor::UploadConfiguration* record)
    {
        ClientEvents* self = static_cast<ClientEvents*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (record->IsEnd()) {
            self->uploadEnded = true;
            self->uploadError = record->GetError();
            self->uploadInfo = record->GetInfo();
        }
        self->changed.notify_all();
    }
    // The pointer to member picks the flag to wait for, which lets one function serve ready,
    // upload and download. The result is false after 20 seconds without it.
    bool Wait(bool ClientEvents::*flag)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return this->*flag; });
    }
};

} // namespace

TEST_F(ZorSimServerTest, ClientUploadAndDownloadRoundTrip)
{
    kavtest::TempFolder localFolder(kTempPrefix);
    const std::string local = localFolder.Path();
    ASSERT_FALSE(local.empty());
    std::string content;
    // Steps of 7 run through all 256 byte values, zero included, and i / 256 shifts the pattern by
    // one in each block: byte 0 is 0 and byte 256 is 1. Lost or swapped blocks therefore do not go
    // unseen.
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>(i * 7 + i / 256);
    std::string source = (fs::path(local) / "project.db").string();
    std::string target = (fs::path(local) / "copy.db").string();
    ASSERT_TRUE(Sandbox::WriteWhole(source, content));

    // Declared outside the client's scope so that it outlives the client, whose callbacks write
    // into it.
    ClientEvents events;
    {
        kav::kavVeltTcpClientZor client;
        client.SetCallbacks(&events, &ClientEvents::OnReady, nullptr, nullptr,
                            &ClientEvents::OnDownload, &ClientEvents::OnUpload);
        ASSERT_EQ(0, client.Start(ZorSim::kAddress, m_sim->GetPort(), "anna", "s3cret"));
        ASSERT_TRUE(events.Wait(&ClientEvents::ready));

        ASSERT_EQ(0, client.QueryUploadConfiguration(source, 4096));
        ASSERT_TRUE(events.Wait(&ClientEvents::uploadEnded));
        EXPECT_EQ(0, events.uploadError) << events.uploadInfo;
        std::string stored;
        ASSERT_TRUE(Sandbox::ReadWhole(m_sim->GetEngine().GetDatabasePath(), &stored));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 10000 bytes of binary
        // data.
        EXPECT_TRUE(stored == content) << "the uploaded file became the database";

        // An empty digest says that the client holds no copy, so the whole database is sent. The
        // upload has to be finished by now, since this download is meant to return what it stored.
        ASSERT_EQ(0, client.QueryDownloadConfiguration(target, ""));
        ASSERT_TRUE(events.Wait(&ClientEvents::downloadEnded));
        EXPECT_EQ(0, events.downloadError);
        client.Stop();
    }
    std::string copied;
    ASSERT_TRUE(Sandbox::ReadWhole(target, &copied));
    EXPECT_TRUE(copied == content) << "the download gives the database back";
}
