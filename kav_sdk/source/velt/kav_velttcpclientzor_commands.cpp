// The request operations of the ZOR client: one frame each, queued on the
// command connection.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "kav_error.h"
#include "kav_crypt.h"
#include "kav_osfile.h"
#include "kav_velttcpclientzor.h"

namespace kav {

namespace {

// Builds the payload of each request, puts it in a new kavVeltFrame with a scope and a command
// number, and passes it to queue_frame, the single way out to the command connection. The queue_
// helpers cover the common payload types; requests with other payloads fill a frame themselves. A
// result of 0 means that the frame was queued or held, not that the server has answered: answers
// arrive as frames on the monitor connection and go through route_frame. The state shared with the
// life cycle code is m_bRelationQueued and m_heldRequests, both under m_mutex.
const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_velttcpclientzor";

// The scope tells a question from a change, so one command number can serve both: CmdUserUI goes
// out with the read scope in QueryUserUI and with the write scope in QuerySendUserUI.
const unsigned kScopeRead = 0;
const unsigned kScopeWrite = 1;
const unsigned kScopePhysical = 3;

// Longest server file name an append request can carry: its length travels
// in one byte.
const size_t kMaxAppendNameLength = 255;

// Passes on the result of kavErrorReport, so a failing operation can report and return in one
// statement.
int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

unsigned write_scope(bool physical)
{
    return physical ? kScopePhysical : kScopeWrite;
}

// The function name is the public operation's, handed down by the queue_ helpers, so a report
// names the request that failed. Null comes back when memory runs out, and the callers turn it
// into the result 6. Until queue_frame takes the frame, it belongs to the caller.
kavVeltFrame* new_frame(const char* function, int line)
{
    kavVeltFrame* frame = new (std::nothrow) kavVeltFrame();
    if (frame == nullptr)
        report(6, "pFrame == 0", function, line);
    return frame;
}

// A JSON string body: quotes, backslashes and control characters escaped,
// every other byte (UTF-8 included) as it is.
std::string json_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // The loop variable must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be
    // negative, pass the test for less than 0x20 and be escaped instead of copied.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// A CDATA section cannot hold its own end marker: split it across two
// sections, which a reader joins back into the same text.
std::string cdata_escape(const std::string& text)
{
    static const std::string kEnd = "]]>";
    std::string out;
    size_t from = 0;
    // For "a]]>b" the marker is found at 1, so "a" is copied, the split is added and from becomes
    // 4. The first section then ends with "a]]" and the second begins with ">b". The search goes
    // on in the input behind the marker, so the inserted text is not searched again.
    for (size_t at = text.find(kEnd); at != std::string::npos; at = text.find(kEnd, from)) {
        out.append(text, from, at - from);
        out += "]]]]><![CDATA[>";
        from = at + kEnd.size();
    }
    // Copies what follows the last marker; without a marker, from is still 0 and this is the whole
    // text.
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace

// Until the relation of the current start is queued, a request waits here
// rather than on the command connection, whose send thread may run before
// the relation exists (see set_relations).
int kavVeltTcpClientZor::queue_frame(kavVeltFrame* frame)
{
    // A null frame is nothing to send and counts as success, which also holds for QueryFrame and
    // SendFrame.
    if (frame == nullptr)
        return 0;
    // The test of the flag and the queueing must be one step against set_relations, which empties
    // the held list under the same lock. Otherwise a request could join the list just after it was
    // emptied and stay there, though the link is ready.
    kavOsScopedLock lock(m_mutex);
    // A held frame belongs to the list: set_relations moves it to the command connection, or
    // drop_held_requests deletes it if the link is stopped first.
    if (m_bRelationQueued)
        m_command.QueueFrame(frame);
    else
        m_heldRequests.push_back(frame);
    return 0;
}

// The queue_ helpers differ only in the payload setter. Each returns 6 if no frame could be
// allocated, with nothing queued, and otherwise the result of queue_frame.
int kavVeltTcpClientZor::queue_uchar(const char* function, uint32_t command, unsigned scope,
                                     unsigned char value)
{
    kavVeltFrame* frame = new_frame(function, __LINE__);
    if (frame == nullptr)
        return 6;
    frame->SetAsUChar(value);
    frame->SetScope(scope);
    frame->SetCommand(command);
    return queue_frame(frame);
}

int kavVeltTcpClientZor::queue_text(const char* function, uint32_t command, unsigned scope,
                                    const std::string& text)
{
    kavVeltFrame* frame = new_frame(function, __LINE__);
    if (frame == nullptr)
        return 6;
    frame->SetAsString(text);
    frame->SetScope(scope);
    frame->SetCommand(command);
    return queue_frame(frame);
}

int kavVeltTcpClientZor::queue_uint(const char* function, uint32_t command, unsigned scope,
                                    unsigned int value)
{
    kavVeltFrame* frame = new_frame(function, __LINE__);
    if (frame == nullptr)
        return 6;
    frame->SetAsUInt(value);
    frame->SetScope(scope);
    frame->SetCommand(command);
    return queue_frame(frame);
}

int kavVeltTcpClientZor::queue_data(const char* function, uint32_t command, unsigned scope,
                                    const void* data, unsigned length)
{
    kavVeltFrame* frame = new_frame(function, __LINE__);
    if (frame == nullptr)
        return 6;
    frame->SetAsData(data, length);
    frame->SetScope(scope);
    frame->SetCommand(command);
    return queue_frame(frame);
}

// Takes a frame the caller has filled completely, scope and command included. After the call the
// caller must neither use nor delete it, since another thread may already be sending it or stop
// may have deleted it.
int kavVeltTcpClientZor::QueryFrame(kavVeltFrame* frame)
{
    return queue_frame(frame);
}

int kavVeltTcpClientZor::SendFrame(kavVeltFrame* frame)
{
    return queue_frame(frame);
}

// Fills its own frame because the payload is a bool, for which there is no queue_ helper.
int kavVeltTcpClientZor::QueryParametersUID()
{
    kavVeltFrame* frame = new_frame("kav::kavVeltTcpClientZor::QueryParametersUID", __LINE__);
    if (frame == nullptr)
        return 6;
    frame->SetAsBool(false);
    frame->SetScope(kScopeRead);
    frame->SetCommand(CmdParametersUID);
    return queue_frame(frame);
}

// The uid is both the command number and the payload: uid 12 gives command 12 with the value 12.
// The other parameter queries send a fixed command and carry the uid in the payload only.
int kavVeltTcpClientZor::QueryParameterValue(unsigned int uid)
{
    return queue_uint("kav::kavVeltTcpClientZor::QueryParameterValue", uid, kScopeRead, uid);
}

int kavVeltTcpClientZor::QueryParameterConfiguration(unsigned int uid)
{
    return queue_uint("kav::kavVeltTcpClientZor::QueryParameterConfiguration",
                      CmdParameterConfiguration, kScopeRead, uid);
}

int kavVeltTcpClientZor::QueryParameterSettings(unsigned int uid)
{
    return queue_uint("kav::kavVeltTcpClientZor::QueryParameterSettings",
                      CmdParameterSettings, kScopeRead, uid);
}

int kavVeltTcpClientZor::QueryParameterUIConfiguration(unsigned int uid)
{
    return queue_uint("kav::kavVeltTcpClientZor::QueryParameterUIConfiguration",
                      CmdParameterUIConfiguration, kScopeRead, uid);
}

int kavVeltTcpClientZor::QueryParameterCustomData(unsigned int uid)
{
    return queue_uint("kav::kavVeltTcpClientZor::QueryParameterCustomData",
                      CmdParameterCustomData, kScopeRead, uid);
}

int kavVeltTcpClientZor::QueryParameterReady(unsigned int uid)
{
    return queue_uint("kav::kavVeltTcpClientZor::QueryParameterReady",
                      CmdParameterReady, kScopeRead, uid);
}

int kavVeltTcpClientZor::QueryServserSerial()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryServserSerial",
                       CmdServerSerial, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryClientLevel()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryClientLevel", CmdClientLevel, kScopeRead, 0);
}

// While a transfer is running, route_frame may give the answer to that transfer, and then it does
// not reach the frame callback.
int kavVeltTcpClientZor::QueryDbMd5()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryDbMd5", CmdDbMd5, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryDbMaxSize()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryDbMaxSize", CmdDbMaxSize, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryClientsCount()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryClientsCount",
                       CmdClientsCount, kScopeRead, 0);
}

// The heartbeat thread sends this on each pass that finds both connections ready. The answer, like
// any received frame, renews m_lastReceiveTick and so keeps the link from being restarted for
// silence.
int kavVeltTcpClientZor::QuerySystemTimeStamp()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QuerySystemTimeStamp",
                       CmdSystemTimeStamp, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryServerVersion()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryServerVersion",
                       CmdServerVersion, kScopeRead, 0);
}

// Shares its command with SendEnableRawBusMessage; only the scope separates this question from a
// write of 0, which means off. QueryEnableLogClients and SendEnableLogClients are paired in the
// same way.
int kavVeltTcpClientZor::QueryEnableRawBusMessage()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryEnableRawBusMessage",
                       CmdVeltRawBusMessage, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryEnableLogClients()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryEnableLogClients",
                       CmdVeltLogClients, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryProjectJson()
{
    return queue_uchar("kav::kavVeltTcpClientZor::QueryProjectJson", CmdProjectJson, kScopeRead, 0);
}

int kavVeltTcpClientZor::QueryUserUI(const std::string& key)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryUserUI", CmdUserUI, kScopeRead, key);
}

int kavVeltTcpClientZor::QuerySendUserUI(const std::string& key, const std::string& data)
{
    // Base64 lets the data hold any bytes, zeros included, inside a JSON string. Its alphabet has
    // neither quotes nor backslashes, so the result needs no json_escape, unlike the key: "Hi"
    // becomes "SGk=".
    const std::string base64 = kavCrypt::Base64Encode(
        reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()));
    return queue_text("kav::kavVeltTcpClientZor::QuerySendUserUI", CmdUserUI, kScopeWrite,
                      "{\"key\":\"" + json_escape(key) + "\",\"base64\":\"" + base64 + "\"}");
}

int kavVeltTcpClientZor::QueryDbChange(const std::string& md5, const std::string& file)
{
    // Escaping matters for paths with backslashes: C:\db must travel as C:\\db to be valid JSON
    // and to be read back unchanged.
    return queue_text("kav::kavVeltTcpClientZor::QueryDbChange", CmdDbChange, kScopeWrite,
                      "{\"md5\":\"" + json_escape(md5) + "\",\"file\":\"" + json_escape(file) +
                          "\"}");
}

// The path is the whole payload, as in the other folder and file requests below up to
// QueryFileMd5, so it is not escaped.
int kavVeltTcpClientZor::QueryFolderCreate(const std::string& path)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryFolderCreate",
                      CmdFolderCreate, kScopeWrite, path);
}

int kavVeltTcpClientZor::QueryFolderDelete(const std::string& path)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryFolderDelete",
                      CmdFolderDelete, kScopeWrite, path);
}

int kavVeltTcpClientZor::QueryFileCreate(const std::string& path)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryFileCreate",
                      CmdFileCreate, kScopeWrite, path);
}

int kavVeltTcpClientZor::QueryFileDelete(const std::string& path)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryFileDelete",
                      CmdFileDelete, kScopeWrite, path);
}

int kavVeltTcpClientZor::QueryFileMd5(const std::string& path)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryFileMd5", CmdFileMd5, kScopeRead, path);
}

int kavVeltTcpClientZor::QueryExecuteCommandLine(const std::string& commandLine)
{
    return queue_text("kav::kavVeltTcpClientZor::QueryExecuteCommandLine",
                      CmdExecuteCommandLine, kScopeWrite, commandLine);
}

// The payload is one byte with the length of the name, the name without a terminator, then the
// file's bytes: "a.txt" with 3 bytes of data makes 1 + 5 + 3 = 9 bytes, the first of them 5. The
// file is read on the calling thread, and any failure returns before a frame is queued. A caller
// sends a long file in pieces by raising the offset.
int kavVeltTcpClientZor::QueryFileAppendData(const std::string& serverFile,
                                             const std::string& localFile, int offset,
                                             int length)
{
    static const char* const kFunction = "kav::kavVeltTcpClientZor::QueryFileAppendData";
    // A length of 256 would become 0 in the single length byte, and the name would be read as file
    // data.
    if (serverFile.size() > kMaxAppendNameLength)
        return report(7, "Server file name longer than 255 bytes: " + serverFile, kFunction,
                      __LINE__);
    // A negative length would turn into a huge size in the resize below, and a negative offset
    // would make the rest of the file seem longer than it is.
    if (offset < 0 || length < 0)
        return report(7, "Negative offset or length", kFunction, __LINE__);

    kavOsFile file;
    if (file.Open(localFile, "rb") != 0)
        return report(2, "Can not read file " + localFile, kFunction, __LINE__);

    // Only what the file really holds from the offset on is sent: a piece cut
    // short by the end of the file must carry neither stale buffer bytes nor
    // a length that promises more than follows.
    if (file.SetToEnd() != 0)
        return report(2, "Can not read file " + localFile, kFunction, __LINE__);
    // With the position at the end of the file, this is its size in bytes.
    const int size = file.GetPosition();
    if (size < 0)
        return report(2, "Can not read file " + localFile, kFunction, __LINE__);
    // With a size of 10, an offset of 8 and a length of 5, only min(5, 2) = 2 bytes are wanted. An
    // offset at or past the end gives 0, and the request then goes out with the name alone.
    const int wanted = offset >= size ? 0 : std::min(length, size - offset);

    const size_t nameLength = serverFile.size();
    std::vector<unsigned char> data;
    // Running out of memory is reported as an error code, as for a frame, rather than thrown at
    // the application.
    try {
        data.resize(1 + nameLength + static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
        return report(6, "pData == null", kFunction, __LINE__);
    }
    data[0] = static_cast<unsigned char>(nameLength);
    std::copy(serverFile.begin(), serverFile.end(), data.begin() + 1);

    int read = 0;
    if (wanted > 0) {
        // Measuring the size left the position at the end, so it has to be set back before
        // reading.
        if (file.SetTo(offset) != 0)
            return report(2, "Can not read file " + localFile, kFunction, __LINE__);
        read = file.Read(data.data() + 1 + nameLength, static_cast<uint32_t>(wanted));
        if (read < 0)
            return report(2, "Can not read file " + localFile, kFunction, __LINE__);
    }
    file.Close();
    // A read may deliver fewer bytes than wanted, for instance when the file shrank after it was
    // measured; the payload is cut to what arrived.
    data.resize(1 + nameLength + static_cast<size_t>(read));

    return queue_data(kFunction, CmdFileAppendData, kScopeWrite, data.data(),
                      static_cast<unsigned>(data.size()));
}

int kavVeltTcpClientZor::SendEnableRawBusMessage(bool enable)
{
    return queue_uchar("kav::kavVeltTcpClientZor::SendEnableRawBusMessage",
                       CmdVeltRawBusMessage, kScopeWrite, enable ? 1 : 0);
}

int kavVeltTcpClientZor::SendEnableLogClients(bool enable)
{
    return queue_uchar("kav::kavVeltTcpClientZor::SendEnableLogClients",
                       CmdVeltLogClients, kScopeWrite, enable ? 1 : 0);
}

int kavVeltTcpClientZor::SendBroadcastMessage(const std::string& text, const int& level)
{
    std::string message;
    // Only the level goes through Format. The text is appended afterwards, so a percent sign in it
    // is not taken for a format specifier and its length does not matter to Format.
    kavString::Format(message, 64, "<message level=\"%i\"><![CDATA[", level);
    message += cdata_escape(text);
    message += "]]></message>";
    return queue_text("kav::kavVeltTcpClientZor::SendBroadcastMessage",
                      CmdVeltMessage, kScopeWrite, message);
}

int kavVeltTcpClientZor::SendBroadcastData(const std::string& data)
{
    return queue_text("kav::kavVeltTcpClientZor::SendBroadcastData",
                      CmdBroadcastData, kScopeWrite, data);
}

// The uid itself is the command number, as in the other SendParameterValue methods. Nothing here
// looks up the parameter's type, so the caller must choose the method that fits it.
int kavVeltTcpClientZor::SendParameterValueAsByte(unsigned int uid, unsigned char value,
                                                  bool physical)
{
    return queue_uchar("kav::kavVeltTcpClientZor::SendParameterValueAsByte",
                       uid, write_scope(physical), value);
}

int kavVeltTcpClientZor::SendParameterValueAsFloat(unsigned int uid, float value, bool physical)
{
    kavVeltFrame* frame =
        new_frame("kav::kavVeltTcpClientZor::SendParameterValueAsFloat", __LINE__);
    if (frame == nullptr)
        return 6;
    frame->SetAsFloat(value);
    frame->SetScope(write_scope(physical));
    frame->SetCommand(uid);
    return queue_frame(frame);
}

int kavVeltTcpClientZor::SendParameterValueAsUint(unsigned int uid, unsigned int value,
                                                  bool physical)
{
    return queue_uint("kav::kavVeltTcpClientZor::SendParameterValueAsUint",
                      uid, write_scope(physical), value);
}

int kavVeltTcpClientZor::SendParameterValueAsString(unsigned int uid, const std::string& value,
                                                    bool physical)
{
    return queue_text("kav::kavVeltTcpClientZor::SendParameterValueAsString",
                      uid, write_scope(physical), value);
}

// The length alone bounds the data, so it may contain zero bytes and needs no terminator.
int kavVeltTcpClientZor::SendParameterValueAsArray(unsigned int uid, const char* data,
                                                   unsigned length, bool physical)
{
    return queue_data("kav::kavVeltTcpClientZor::SendParameterValueAsArray",
                      uid, write_scope(physical), data, length);
}

int kavVeltTcpClientZor::SendVorplexFrame(const char* data, unsigned length, bool physical)
{
    return queue_data("kav::kavVeltTcpClientZor::SendVorplexFrame",
                      CmdVorplexFrame, write_scope(physical), data, length);
}

std::string kavVeltTcpClientZor::CommandToString(uint32_t code)
{
    // The position in the table is the command number minus CmdParametersUID, so the entries must
    // keep the order of the command numbers. The null entry holds the place of a number without a
    // name; removing it would shift the names after it.
    static const char* const kNames[] = {
        "ParametersUID", "ParameterConfiguration", "SystemReload", "ParameterUIConfiguration",
        "UserUI", "DownloadConfiguration", "DbMd5", "DbMaxSize", "ClientLevel", "FolderDelete",
        "FolderCreate", "FileDelete", "FileCreate", "FileAppendData", "FileMd5", "DbChange",
        "ServerSerial", "ParameterReady", "ClientsCount", "NewClientConnected", "SystemTimeStamp",
        "VeltMessage", "ParameterSettings", "ExecuteCommandLine", "BroadcastData", "FileSize",
        "FileData", "ServerVersion", "ParameterCustomData", "VeltRawBusMessage", "RuntimeChange",
        nullptr, "VorplexFrame", "ProjectJson", "VeltLogClients"};
    std::string text;
    kavString::Format(text, 32, "%u", code);
    const uint32_t first = CmdParametersUID;
    const uint32_t count = sizeof(kNames) / sizeof(kNames[0]);
    // The lower bound is tested first because code - first is unsigned and would wrap for smaller
    // codes. The code first + 6 gets the name DbMd5; first + 31, the null entry, and codes outside
    // the table, such as most parameter uids would be, come back as the bare number.
    if (code >= first && code < first + count && kNames[code - first] != nullptr)
        text = text + " (" + kNames[code - first] + ")";
    return text;
}

} // namespace kav
