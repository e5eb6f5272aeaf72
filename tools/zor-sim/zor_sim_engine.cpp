/*
 * Turns one client request into the answers a server gives, and hands each to a sink as a Reply
 * marked for the requester or for everyone. Handle takes the lock, then sends parameter codes to
 * answer_parameter and command codes through a switch; a download runs outside that lock, on a
 * copy of the fault switches. Parameters, saved user interfaces, flags and recorded command lines
 * live in memory, files and the database below the sandbox root. Digests of those files are
 * cached, so the request handlers that change a file also tell m_digests. The switches in m_faults
 * distort some of the answers.
 */
#include "zor_sim_engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "kav_crypt.h"

namespace fs = std::filesystem;

namespace zorsim {

namespace {

const char* const kDefaultUserUI = "<ui><main/></ui>";

std::string lower(std::string text)
{
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 are where
    // char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Takes ownership of the object.
std::string print_json(cJSON* object)
{
    char* printed = cJSON_PrintUnformatted(object);
    std::string text(printed ? printed : "");
    cJSON_free(printed);
    cJSON_Delete(object);
    return text;
}

// Gives an empty text for a missing member, one that is no string, or a null object. Callers can
// therefore pass the result of a failed cJSON_Parse without checking it first.
std::string string_member(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

// Copies the raw buffer, so scope, command, value type and payload all stay as the sender wrote
// them. The buffer must get its size before the bytes are copied in.
kav::kavVeltFrame copy_frame(const kav::kavIVeltFrame& source)
{
    kav::kavVeltFrame copy;
    copy.reset_buffer(source.GetBufferSize());
    std::memcpy(copy.GetBuffer(), source.GetBuffer(), copy.GetBufferSize());
    return copy;
}

bool parse_unsigned(const std::string& text, unsigned long max, unsigned long* value)
{
    // strtoul by itself skips leading blanks and takes a sign, so "-1" would wrap to a huge
    // number. Asking for a digit first rules out both.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoul reports overflow only through errno and never clears it, so an old error has to be
    // wiped before the call.
    errno = 0;
    char* end = nullptr;
    unsigned long result = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || result > max)
        return false;
    *value = result;
    return true;
}

} // namespace

// The text of a request; empty unless the value is a text. The frame always
// ends a text with a zero byte, so the payload size bounds it.
std::string RequestText(const kav::kavIVeltFrame& request)
{
    if (request.GetValueType() != 12 || request.GetPayloadSize() == 0)
        return std::string();
    const char* text = request.GetAsString();
    size_t length = 0;
    uint32_t limit = request.GetPayloadSize();
    while (length < limit && text[length] != '\0')
        ++length;
    return std::string(text, length);
}

// Reads "uid:type:value" with an optional ":name". `parameter` is written only on success, so a
// refused text leaves the caller's object as it was.
bool ParseParameter(const std::string& text, Parameter* parameter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at the first three colons only; what follows the third is the name, colons included.
    // "105:float:12.5:Roof: north" gives the name "Roof: north", but a text value can not hold a
    // colon: "7:text:a:b" has the value "a" and the name "b".
    for (int i = 0; i < 3; ++i) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(text.substr(start));
            start = std::string::npos;
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (start != std::string::npos)
        parts.push_back(text.substr(start));
    if (parts.size() < 3)
        return false;

    // A uid has at most 20 bits, and command codes such as 1010022 also lie below 0xFFFFF
    // (1048575). A parameter with such a uid could never be reached, as Handle would take the
    // request for a command. Zero is refused because answer_parameter takes uid 0 as the sign of a
    // new entry.
    unsigned long uid = 0;
    if (!parse_unsigned(parts[0], 0xFFFFF, &uid) || uid == 0 || Engine::IsCommand(uid))
        return false;
    Parameter result;
    result.uid = static_cast<uint32_t>(uid);
    result.name = parts.size() > 3 ? parts[3] : "Parameter " + parts[0];
    const std::string& type = parts[1];
    const std::string& value = parts[2];
    unsigned long number = 0;
    if (type == "uchar") {
        if (!parse_unsigned(value, 0xFF, &number))
            return false;
        result.value.SetAsUChar(static_cast<unsigned char>(number));
    } else if (type == "uint" || type == "ulong") {
        if (!parse_unsigned(value, 0xFFFFFFFFul, &number))
            return false;
        if (type == "uint")
            result.value.SetAsUInt(static_cast<unsigned int>(number));
        else
            result.value.SetAsULong(static_cast<uint32_t>(number));
    } else if (type == "float") {
        char* end = nullptr;
        float f = std::strtof(value.c_str(), &end);
        // For an empty text strtof stops at once on the closing zero byte, which looks like a
        // complete read, hence the separate check. Trailing characters, as in "12.5C", are
        // refused.
        if (value.empty() || *end != '\0')
            return false;
        result.value.SetAsFloat(f);
    } else if (type == "text") {
        result.value.SetAsString(value);
    } else {
        return false;
    }
    *parameter = result;
    return true;
}

Engine::Engine(const EngineConfig& config) : m_config(config), m_sandbox(config.root)
{
    // When two configured parameters share a uid, the later one wins.
    for (const Parameter& parameter : config.parameters)
        m_parameters[parameter.uid] = parameter;
}

// Makes sure there is a database file before requests come in. An existing one is kept with its
// content, otherwise an empty one is written; without a sandbox root there is no place for it and
// the call fails.
bool Engine::Open()
{
    std::error_code ec;
    std::string path = GetDatabasePath();
    if (path.empty())
        return false;
    if (fs::is_regular_file(path, ec))
        return true;
    return Sandbox::WriteWhole(path, std::string());
}

// Decides the road a request takes: codes in these two ranges, ends included, are commands, and
// any other code is taken as a parameter's uid.
bool Engine::IsCommand(uint32_t code)
{
    return (code >= kCmdLoginMonitor && code <= kCmdRelation) ||
           (code >= kCmdParametersUID && code <= kCmdVeltLogClients);
}

// Applies from the next request on. A download already running keeps the copy of the switches it
// took at its start.
void Engine::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

Faults Engine::GetFaults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

std::vector<std::string> Engine::GetCommandLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandLines;
}

bool Engine::GetParameter(uint32_t uid, kav::kavVeltFrame* value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_parameters.find(uid);
    if (found == m_parameters.end())
        return false;
    *value = found->second.value;
    return true;
}

// Takes the lock, so code that runs inside Handle must not call it: the mutex is not recursive.
// answer_user_ui does the same lookup itself for that reason.
std::string Engine::GetUserUI(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_userUI.find(key);
    return found == m_userUI.end() ? kDefaultUserUI : found->second;
}

// Reads only the configuration and the sandbox root, not what the mutex guards, which is why Open
// and answer_download can call it without the lock. Empty when there is no root.
std::string Engine::GetDatabasePath() const
{
    if (m_sandbox.Root().empty())
        return std::string();
    return (fs::path(m_sandbox.Root()) / m_config.databaseName).string();
}

// Starts an answer frame with the request's command code. It reads m_faults, so the caller must
// hold the lock; answer_download, which does not, sets scope and command from its own copy.
kav::kavVeltFrame Engine::response(uint32_t command) const
{
    kav::kavVeltFrame frame;
    frame.SetScope(m_faults.wrongScope ? kScopeWrite : kScopeResponse);
    frame.SetCommand(command);
    return frame;
}

void Engine::reply(kav::kavVeltFrame frame, const ReplySink& out) const
{
    out(Reply{kToRequester, std::move(frame)});
}

void Engine::reply_text(uint32_t command, const std::string& text, const ReplySink& out) const
{
    kav::kavVeltFrame frame = response(command);
    frame.SetAsString(text);
    reply(frame, out);
}

void Engine::reply_json(uint32_t command, const std::string& json, const ReplySink& out) const
{
    // A text that no JSON reader takes, yet still shows what was meant.
    reply_text(command, m_faults.nonJson ? "not json: " + json.substr(1) : json, out);
}

std::string Engine::md5_answer(std::string md5) const
{
    // Changes just the first digit, so the result is still a well-formed digest but always a
    // different one: "3f..." becomes "0f..." and "0a..." becomes "1a...". An empty digest stays
    // empty and still means that there was no file to read.
    if (m_faults.md5Mismatch && !md5.empty())
        md5[0] = md5[0] == '0' ? '1' : '0';
    return m_faults.upperCaseMd5 ? upper(md5) : md5;
}

void Engine::Handle(const kav::kavIVeltFrame& request, const RequestContext& context,
                    std::vector<Reply>* out)
{
    // This sink never asks to stop, so a download is collected whole, with all its pieces in
    // memory at once.
    Handle(request, context, [out](Reply&& reply) {
        out->push_back(std::move(reply));
        return true;
    });
}

void Engine::Handle(const kav::kavIVeltFrame& request, const RequestContext& context,
                    const ReplySink& out)
{
    const uint32_t command = request.GetCommand();
    // A download streams the whole database; it reads no state of ours but
    // the fault switches, so other requests need not wait for it.
    if (command == kCmdDownloadConfiguration) {
        answer_download(request, out);
        return;
    }
    // Held until the request is answered, and so also while the sink runs. A sink must not call
    // back into Handle, GetParameter or another method that locks, or the thread waits for itself.
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned scope = request.GetScope();

    if (!IsCommand(command)) {
        answer_parameter(request, out);
        return;
    }

    kav::kavVeltFrame frame = response(command);
    switch (command) {
    case kCmdParametersUID: {
        std::string uids;
        for (const auto& entry : m_parameters) {
            uint32_t uid = entry.first;
            // Each uid travels as four bytes, lowest first: 1000 (0x3E8) becomes E8 03 00 00.
            for (int i = 0; i < 4; ++i)
                uids += static_cast<char>((uid >> (8 * i)) & 0xFF);
        }
        // A payload type may not travel empty, so an empty list is a plain
        // zero, which readers take as "no UIDs".
        if (uids.empty())
            frame.SetAsUChar(0);
        else
            frame.SetAsData(uids.data(), static_cast<unsigned>(uids.size()));
        reply(frame, out);
        break;
    }
    case kCmdParameterConfiguration:
        answer_parameter_text(request, "configuration", out);
        break;
    case kCmdParameterUIConfiguration:
        answer_parameter_text(request, "ui", out);
        break;
    case kCmdParameterSettings:
        answer_parameter_text(request, "settings", out);
        break;
    case kCmdParameterCustomData:
        answer_parameter_text(request, "customdata", out);
        break;
    case kCmdParameterReady:
        // Only the low 20 bits name the parameter, so 0x100069 asks for 0x69, which is 105.
        frame.SetAsUChar(m_parameters.count(request.GetAsUInt() & 0xFFFFF) ? 1 : 0);
        reply(frame, out);
        break;
    case kCmdUserUI:
        answer_user_ui(request, out);
        break;
    case kCmdDownloadConfiguration:
        answer_download(request, out);
        break;
    case kCmdDbMd5:
        reply_text(command, md5_answer(m_digests.Md5(GetDatabasePath())), out);
        break;
    case kCmdDbMaxSize:
        frame.SetAsULong(m_config.databaseMaxSize);
        reply(frame, out);
        break;
    case kCmdClientLevel:
        frame.SetAsUChar(static_cast<unsigned char>(context.level));
        reply(frame, out);
        break;
    case kCmdFolderCreate:
    case kCmdFolderDelete:
    case kCmdFileCreate:
    case kCmdFileDelete: {
        std::string name = RequestText(request), info;
        int err;
        if (command == kCmdFolderCreate)
            err = m_sandbox.CreateFolder(name, &info);
        else if (command == kCmdFolderDelete)
            err = m_sandbox.DeleteFolder(name, &info);
        else if (command == kCmdFileCreate)
            err = m_sandbox.CreateFile(name, &info);
        else
            err = m_sandbox.DeleteFile(name, &info);
        // Runs after the sandbox has done its work, since Created looks at the file on disk. A new
        // file starts a running digest that later appends extend. In the other cases, failures
        // included, what was kept for the path and everything below it is dropped, which at worst
        // costs one more read.
        std::string path;
        if (m_sandbox.Resolve(name, &path)) {
            if (command == kCmdFileCreate && err == kFileOk)
                m_digests.Created(path);
            else
                m_digests.Forget(path);
        }
        bool folder = command == kCmdFolderCreate || command == kCmdFolderDelete;
        cJSON* json = cJSON_CreateObject();
        cJSON_AddNumberToObject(json, "err", err);
        cJSON_AddStringToObject(json, folder ? "folder" : "file", name.c_str());
        cJSON_AddStringToObject(json, "info", info.c_str());
        reply_json(command, print_json(json), out);
        break;
    }
    case kCmdFileAppendData:
        answer_append(request, out);
        break;
    case kCmdFileMd5: {
        // A refused name and an unreadable file both end in an empty text, so the client can not
        // tell them apart.
        std::string path, md5;
        if (m_sandbox.Resolve(RequestText(request), &path))
            md5 = m_digests.Md5(path);
        reply_text(command, md5_answer(md5), out);
        break;
    }
    case kCmdDbChange:
        answer_db_change(request, out);
        break;
    case kCmdServerSerial:
        reply_text(command, m_config.serial, out);
        break;
    case kCmdServerVersion:
        reply_text(command, m_config.version, out);
        break;
    case kCmdProjectJson:
        reply_text(command, m_config.projectJson, out);
        break;
    case kCmdClientsCount:
        frame.SetAsUInt(context.clientsCount);
        reply(frame, out);
        break;
    case kCmdSystemTimeStamp:
        frame.SetAsULong(static_cast<uint32_t>(std::time(nullptr)));
        reply(frame, out);
        break;
    case kCmdExecuteCommandLine: {
        // Recorded only: a simulated server must never run what it is sent.
        std::string line = RequestText(request);
        // Recorded before the check for the unanswered line, so GetCommandLines also shows a line
        // that got no reply.
        m_commandLines.push_back(line);
        // An empty setting means that no line is singled out. Without the first test, a request
        // with an empty line would match it and stay unanswered.
        if (!m_config.unansweredCommandLine.empty() && line == m_config.unansweredCommandLine)
            break;
        const bool failed = !m_config.failingCommandLine.empty() && line == m_config.failingCommandLine;
        const std::string recorded = failed ? "Command line failed" : "Command line recorded";
        const std::string info = m_config.commandLineInAnswer ? recorded + ": " + line : recorded;
        cJSON* json = cJSON_CreateObject();
        cJSON_AddNumberToObject(json, "err", failed ? 1 : 0);
        cJSON_AddStringToObject(json, "info", info.c_str());
        if (m_config.commandLineCmd)
            cJSON_AddStringToObject(json, "cmd", line.c_str());
        reply_json(command, print_json(json), out);
        break;
    }
    case kCmdVeltMessage:
    case kCmdBroadcastData:
        // Passed on unchanged to every client, the sender included, with the sender's scope; the
        // wrongScope switch has no effect here.
        out(Reply{kToEveryone, copy_frame(request)});
        break;
    case kCmdVorplexFrame:
        out(Reply{kToRequester, copy_frame(request)});
        break;
    case kCmdVeltRawBusMessage:
    case kCmdVeltLogClients: {
        // One branch serves both flags. A write or physical scope sets the flag from the payload,
        // any other scope leaves it alone, and either way the answer carries the state that now
        // holds.
        bool& flag = command == kCmdVeltRawBusMessage ? m_rawBusMessages : m_logClients;
        if (scope == kScopeWrite || scope == kScopePhysical)
            flag = request.GetAsUChar() != 0;
        frame.SetAsUChar(flag ? 1 : 0);
        reply(frame, out);
        break;
    }
    default:
        // Announcements that only a server sends, and the login codes that
        // the transport handles: nothing to answer.
        break;
    }
}

void Engine::answer_parameter(const kav::kavIVeltFrame& request, const ReplySink& out)
{
    const uint32_t uid = request.GetCommand();
    const unsigned scope = request.GetScope();
    if (scope == kScopeRead) {
        auto found = m_parameters.find(uid);
        // An unknown uid gets no answer at all rather than an error, so the client has to rely on
        // its own timeout.
        if (found == m_parameters.end())
            return;
        kav::kavVeltFrame frame = found->second.value;
        // The stored frame still has the scope of whoever wrote it, or none set if it came from
        // the configuration, so both header fields are set anew on the copy.
        frame.SetScope(m_faults.wrongScope ? kScopeWrite : kScopeResponse);
        frame.SetCommand(uid);
        reply(frame, out);
        return;
    }
    // Other scopes and frames without a value are dropped silently.
    if ((scope != kScopeWrite && scope != kScopePhysical) || request.GetValueType() == 0)
        return;
    // Every client, the writer included, learns the new value with the
    // writer's scope.
    kav::kavVeltFrame written = copy_frame(request);
    // Writing to an unknown uid creates the parameter. The new entry is recognised by its uid of
    // 0, gets a default name, and from then on shows up in the list of uids.
    Parameter& parameter = m_parameters[uid];
    if (parameter.uid == 0) {
        parameter.uid = uid;
        parameter.name = "Parameter " + std::to_string(uid);
    }
    // The value has to be stored before the next line, which moves the frame away.
    parameter.value = written;
    out(Reply{kToEveryone, std::move(written)});
}

void Engine::answer_parameter_text(const kav::kavIVeltFrame& request, const char* member,
                                   const ReplySink& out)
{
    // The lookup uses the low 20 bits, while the answer repeats the number just as the client sent
    // it, so that it can match the two.
    uint32_t uid = request.GetAsUInt();
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "uid", uid);
    auto found = m_parameters.find(uid & 0xFFFFF);
    if (found == m_parameters.end()) {
        cJSON_AddNumberToObject(json, "err", 8);
        cJSON_AddStringToObject(json, "info", "Unknown parameter");
    } else {
        cJSON_AddNumberToObject(json, "err", 0);
        cJSON_AddStringToObject(json, "name", found->second.name.c_str());
        cJSON_AddStringToObject(json, "type",
                                kav::kavValueTypeName(found->second.value.GetValueType()).c_str());
        // The member is an empty object: the simulator keeps no such texts, but a reader finds the
        // key it expects.
        cJSON_AddObjectToObject(json, member);
    }
    reply_json(request.GetCommand(), print_json(json), out);
}

void Engine::answer_user_ui(const kav::kavIVeltFrame& request, const ReplySink& out)
{
    std::string text = RequestText(request);
    // In a read the text is the key itself; with any other scope it is a JSON object with "key"
    // and "base64" to be saved.
    if (request.GetScope() == kScopeRead) {
        auto found = m_userUI.find(text);
        reply_text(kCmdUserUI, found == m_userUI.end() ? kDefaultUserUI : found->second, out);
        return;
    }
    cJSON* parsed = cJSON_Parse(text.c_str());
    std::string key = string_member(parsed, "key");
    const cJSON* base64 = cJSON_GetObjectItemCaseSensitive(parsed, "base64");
    int err = 0;
    const char* info = "User interface saved";
    if (!cJSON_IsObject(parsed) || !cJSON_IsString(base64)) {
        err = 7;
        info = "Can not read user interface";
    } else {
        // Decoded before cJSON_Delete, because `base64` points into the parsed tree. A missing key
        // is no error: the interface is then saved under the empty key.
        m_userUI[key] = kav::kavCrypt::Base64Decode(base64->valuestring);
    }
    cJSON_Delete(parsed);
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "key", key.c_str());
    cJSON_AddNumberToObject(json, "err", err);
    cJSON_AddStringToObject(json, "info", info);
    reply_json(kCmdUserUI, print_json(json), out);
}

// Sends the length, then the pieces, then a status; a client that already has the database gets
// the in-sync status alone. The lock is held only to copy the switches, so a slow client does not
// hold up others.
void Engine::answer_download(const kav::kavIVeltFrame& request, const ReplySink& out)
{
    Faults faults;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        faults = m_faults;
    }
    // Returns the sink's verdict: false means that the receiver is gone or wants no more, and the
    // loop below then ends without a final status.
    auto answer = [&](kav::kavVeltFrame&& frame) {
        frame.SetScope(faults.wrongScope ? kScopeWrite : kScopeResponse);
        frame.SetCommand(kCmdDownloadConfiguration);
        return out(Reply{kToRequester, std::move(frame)});
    };
    auto status = [&](unsigned char value) {
        kav::kavVeltFrame frame;
        frame.SetAsUChar(value);
        answer(std::move(frame));
    };

    // One open file serves the digest, the length and every piece, so they
    // all describe the same database even if an upload replaces it meanwhile.
    const std::string path = GetDatabasePath();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // The length is announced as a 32-bit number, so a file that does not fit is refused instead
    // of being announced with a cut-off size.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
        if (fd >= 0)
            ::close(fd);
        status(kDownloadReadError);
        return;
    }
    const uint32_t size = static_cast<uint32_t>(info.st_size);
    // The digest is only needed to tell a client that already has this
    // database; without one to compare, none is made.
    const std::string known = lower(RequestText(request));
    // An unreadable file has an empty digest, which can not equal `known` here, so it is never
    // reported as in sync.
    if (!known.empty() && known == m_digests.Md5OfOpenFile(path, fd)) {
        ::close(fd);
        status(kDownloadInSync);
        return;
    }

    kav::kavVeltFrame length;
    length.SetAsULong(size);
    bool sending = answer(std::move(length));
    // A piece size of 0 would never advance the loop, so it counts as 1. The buffer is no larger
    // than the file: 10 bytes in pieces of 4 go out as 4, 4 and 2, and an empty database as length
    // 0 followed directly by the done status.
    const size_t piece = m_config.downloadPieceSize ? m_config.downloadPieceSize : 1;
    std::vector<char> buffer(std::min<size_t>(piece, size));
    uint32_t sent = 0;
    while (sending && sent < size) {
        const size_t count = std::min<size_t>(piece, size - sent);
        size_t got = 0;
        while (got < count) {
            // pread may return less than asked, so a piece is filled in several reads. Zero means
            // that the file ended early; the piece is then incomplete and is not sent.
            const ssize_t n = ::pread(fd, buffer.data() + got, count - got, sent + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < count)
            break;
        kav::kavVeltFrame frame;
        frame.SetAsData(buffer.data(), static_cast<unsigned>(count));
        sending = answer(std::move(frame));
        sent += static_cast<uint32_t>(count);
    }
    ::close(fd);
    if (!sending)
        return;
    // A file that shrank under us ends as a read error, never as a short
    // download reported whole.
    status(sent == size ? kDownloadDone : kDownloadReadError);
}

void Engine::answer_append(const kav::kavIVeltFrame& request, const ReplySink& out)
{
    // Layout: one byte n, n name bytes, then the data. Every length is
    // checked against the payload before it is used.
    std::string name, info;
    uint32_t written = 0;
    int err = kFileRefused;
    const unsigned char* payload = request.GetAsData();
    uint32_t size = payload ? request.GetPayloadSize() : 0;
    // For "a.txt" and 5 data bytes the payload is 11 bytes: 1 + 5 + 5. A name that fills the rest
    // exactly passes and appends nothing; one that would reach past the end is refused. The size
    // test comes first so that payload[0] is read only if it exists.
    if (size < 1 || payload[0] == 0 || 1u + payload[0] > size) {
        info = "Malformed append request";
    } else {
        uint32_t nameLength = payload[0];
        name.assign(reinterpret_cast<const char*>(payload + 1), nameLength);
        uint32_t length = size - 1 - nameLength;
        // Drops the second half of the data: of 5 bytes, 3 are written. The client sees it in
        // "wrotebytes".
        if (m_faults.partialWrite && length > 1)
            length = (length + 1) / 2;
        std::string path;
        const bool resolved = m_sandbox.Resolve(name, &path);
        // Checks the kept digest against the file while the old content is still untouched; after
        // the write, a change from outside could not be told from our own.
        if (resolved)
            m_digests.Appending(path);
        err = m_sandbox.AppendFile(name, payload + 1 + nameLength, length, &written, &info);
        // Gets `written`, not `length`, so that the digest covers just the bytes that reached the
        // file.
        if (resolved)
            m_digests.Appended(path, payload + 1 + nameLength, written);
    }
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "err", err);
    cJSON_AddStringToObject(json, "info", info.c_str());
    cJSON_AddStringToObject(json, "file", name.c_str());
    cJSON_AddNumberToObject(json, "wrotebytes", written);
    reply_json(kCmdFileAppendData, print_json(json), out);
}

// Puts an uploaded file in the place of the database. The checks run from cheap to costly, so a
// file is only digested once its name, existence and size have passed, and the first check that
// fails gives the reason.
void Engine::answer_db_change(const kav::kavIVeltFrame& request, const ReplySink& out)
{
    cJSON* parsed = cJSON_Parse(RequestText(request).c_str());
    std::string file = string_member(parsed, "file");
    std::string md5 = lower(string_member(parsed, "md5"));
    bool isObject = cJSON_IsObject(parsed);
    // The members were copied into strings above, so the tree can go before they are used.
    cJSON_Delete(parsed);

    int err = 0;
    std::string info = "Database changed";
    std::string path;
    std::error_code ec;
    if (!isObject || md5.empty()) {
        err = 7;
        info = "Can not read database change request";
    } else if (!m_sandbox.Resolve(file, &path)) {
        err = kFileRefused;
        info = "File name refused";
    } else if (!fs::is_regular_file(path, ec)) {
        err = kFileFailed;
        info = "File not found";
    } else if (fs::file_size(path, ec) > m_config.databaseMaxSize) {
        err = kFileFailed;
        info = "Configuration file is too big";
    } else if (m_digests.Md5(path) != md5) {
        err = kFileFailed;
        info = "MD5 do not match";
    } else {
        // The rename swaps the file in one step: a download that has the old database open goes on
        // reading the old one. The uploaded name is gone afterwards.
        fs::rename(path, GetDatabasePath(), ec);
        if (ec) {
            err = kFileFailed;
            info = "Can not change database";
        } else {
            // Hands the digest just computed over to the database's name, so the answer below need
            // not read the whole file again.
            m_digests.Moved(path, GetDatabasePath());
        }
    }
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "err", err);
    // Describes the database now in place: the new one after a success, the old one after a
    // failure.
    cJSON_AddStringToObject(json, "md5", m_digests.Md5(GetDatabasePath()).c_str());
    cJSON_AddStringToObject(json, "info", info.c_str());
    cJSON_AddStringToObject(json, "file", file.c_str());
    reply_json(kCmdDbChange, print_json(json), out);
}

} // namespace zorsim
