/*
 * Builds, sends and tracks JSON messages, and sorts incoming texts into echoes, acknowledgements,
 * answers and requests. A frame made by NewCommand or NewAnswer goes to the send callback and is
 * kept in m_frames, which owns it until it is completed, expires or the list is cleared. Parse
 * matches a text first as a whole, then by fid for an acknowledgement or by mid for a message.
 * There is no timer: overdue frames are collected while Parse walks the list. Frame and message
 * ids come from one process-wide generator unless a source is injected.
 */
#include "kav_veltlogicparser.h"

#include "kav_error.h"
#include "kav_json.h"
#include "kav_json_internal.h"
#include "kav_startup.h"
#include "kav_time.h"
#include "velt/kav_veltlogic_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_veltlogicparser";
const char* const kParseFunction = "kav::kavVeltLogicParser::Parse";

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// ---- ids ----

uint32_t entropy_seed()
{
    // Both making the device and drawing from it may throw, so both stand inside the try.
    try {
        std::random_device device;
        return device();
    } catch (...) {
        // No entropy source: the clock and an address still differ between
        // processes.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        int local = 0;
        return static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32) ^
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&local));
    }
}

kavVeltLogicIdGenerator& process_generator()
{
    // Built and seeded on the first draw; the language runs this initialisation once even when
    // several threads arrive together.
    static kavVeltLogicIdGenerator generator;
    return generator;
}

struct IdSource {
    std::mutex lock;
    kavVeltLogicIdSource source = nullptr;
    void* context = nullptr;
};

IdSource& id_source()
{
    static IdSource source;
    return source;
}

// A raw source that yields nothing but zeros must not hold the caller
// forever: after this many draws the smallest valid id is taken.
const int kMaxDraws = 64;

// Turns raw draws into an id from 1 to 2147483647. IdOf drops the top bit, so 0 and 0x80000000
// both give 0 and are drawn again, while 0x80000005 gives 5.
template <typename Raw> int draw_id(Raw raw)
{
    for (int i = 0; i < kMaxDraws; ++i) {
        const int id = kavVeltLogicIdGenerator::IdOf(raw());
        if (id != 0)
            return id;
    }
    return 1;
}

// ---- JSON members ----

// The member of `object` named `name` in any letter case; the last one wins
// when the name is repeated. Null when missing or when `object` has no named
// members (an array, a scalar).
const cJSON* find_member(const cJSON* object, const char* name)
{
    if (object == nullptr || !cJSON_IsObject(object))
        return nullptr;
    const cJSON* found = nullptr;
    for (const cJSON* child = object->child; child != nullptr; child = child->next)
        if (child->string != nullptr && kavString::IsEqualNoCase(child->string, name))
            found = child;
    return found;
}

// A missing member gives 0, which Parse and parse_message take as no id.
int read_int(const cJSON* object, const char* name)
{
    int value = 0;
    if (const cJSON* member = find_member(object, name))
        kavJson::GetNodeValueAsInt(member, &value);
    return value;
}

std::string read_text(const cJSON* object, const char* name)
{
    std::string value;
    if (const cJSON* member = find_member(object, name))
        kavJson::GetNodeValueAsString(member, &value, 3);
    return value;
}

// Every receiver ignores a message without a command, and the arguments
// stand in the message as they are: a text that is not JSON would make a
// message that no peer can read. Either would only end as a zombie.
int check_message(const std::string& cmd, const std::string& args, const char* function)
{
    if (cmd.empty())
        return report(7, "cmd is empty", function, __LINE__);
    if (!kavJsonIsValue(args))
        return report(7, "args is not a JSON value [" + args + "]", function, __LINE__);
    return 0;
}

const char* flag_text(bool value)
{
    return value ? "1" : "0";
}

} // namespace

// ---- ids ----

kavVeltLogicIdGenerator::kavVeltLogicIdGenerator() : m_engine(entropy_seed()) {}

kavVeltLogicIdGenerator::kavVeltLogicIdGenerator(uint32_t seed) : m_engine(seed) {}

int kavVeltLogicIdGenerator::Draw()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return draw_id([this] { return static_cast<uint32_t>(m_engine()); });
}

int kavVeltLogicDrawId()
{
    IdSource& injected = id_source();
    {
        std::lock_guard<std::mutex> guard(injected.lock);
        // The source runs with the lock held, so it must not itself draw an id or set a source:
        // the mutex is not recursive. In return, source and context cannot change between redraws.
        if (injected.source != nullptr)
            return draw_id([&injected] { return injected.source(injected.context); });
    }
    return process_generator().Draw();
}

void kavVeltLogicSetIdSource(kavVeltLogicIdSource source, void* context)
{
    IdSource& injected = id_source();
    std::lock_guard<std::mutex> guard(injected.lock);
    injected.source = source;
    injected.context = context;
}

// ---- kavVeltLogicFrame ----

kavVeltLogicFrame::kavVeltLogicFrame()
    : m_mid(0), m_fid(0), m_wantsReturn(false), m_flags(0), m_expiringTime(-1),
      m_startTick(kavGetTickCount()), m_start(kavGetTimeStampText())
{
}

kavVeltLogicFrame::kavVeltLogicFrame(const std::string& cmd, const std::string& args,
                                     bool wantsReturn, const std::string& tag, int timeOut)
    : m_src(kavDefaultSourceText), m_tag(tag), m_mid(0), m_fid(0), m_wantsReturn(wantsReturn),
      m_flags(0), m_expiringTime(timeOut), m_startTick(kavGetTickCount()),
      m_start(kavGetTimeStampText())
{
    // The fid names this one frame, and its acknowledgement repeats it. The mid names the
    // exchange, and the answer repeats it under a fid of its own.
    m_fid = kavVeltLogicDrawId();
    m_mid = kavVeltLogicDrawId();
    m_rawCommand = BuildMessage(m_fid, m_mid, cmd, args);
}

// The asker's mid goes into the text, but m_mid stays 0. As parse_message drops a mid of 0, an
// answer is never matched as a command awaiting one; its acknowledgement completes it, since
// m_wantsReturn is false.
kavVeltLogicFrame::kavVeltLogicFrame(int mid, const std::string& cmd, const std::string& args,
                                     const std::string& tag, int timeOut)
    : m_src(kavDefaultSourceText), m_tag(tag), m_mid(0), m_fid(0), m_wantsReturn(false),
      m_flags(0), m_expiringTime(timeOut), m_startTick(kavGetTickCount()),
      m_start(kavGetTimeStampText())
{
    m_fid = kavVeltLogicDrawId();
    m_rawCommand = BuildMessage(m_fid, mid, cmd, args);
}

bool kavVeltLogicFrame::IsExpired() const
{
    if (m_expiringTime == -1)
        return false;
    // The unsigned subtraction holds across a wrap of the tick count: from 0xFFFFFFF0 to
    // 0x00000010 it gives 32. With a time-out of 100 the frame is still live at 100 and expired at
    // 101.
    const int32_t elapsed = static_cast<int32_t>(kavGetTickCount() - m_startTick);
    return elapsed > m_expiringTime;
}

std::string kavVeltLogicFrame::ToString() const
{
    std::string text = "{\"src\":";
    kavJsonAppendText(m_src, &text);
    text += ",\"mid\":\"" + kavString::FromInt(m_mid) + "\"";
    text += ",\"fid\":\"" + kavString::FromInt(m_fid) + "\"";
    text += ",\"tag\":";
    kavJsonAppendText(m_tag, &text);
    text += ",\"start\":";
    kavJsonAppendText(m_start, &text);
    // A frame that does not expire holds -1, which prints as 4294967295.
    text += ",\"ms_expiring_time\":\"" + kavString::FromUInt(static_cast<unsigned>(m_expiringTime)) + "\"";
    text += ",\"is_expired\":\"";
    text += flag_text(IsExpired());
    text += "\",\"flags\":\"";
    kavString::AppendFormat(text, 8, "%.2X", static_cast<unsigned>(m_flags));
    text += "\",\"wants_return\":\"";
    text += flag_text(m_wantsReturn);
    text += "\",\"raw_command\":";
    // The message stands nested as an object; a frame without one (made by
    // the default constructor) says so with null rather than breaking the text.
    text += m_rawCommand.empty() ? "null" : m_rawCommand;
    text += "}";
    return text;
}

std::string kavVeltLogicFrame::BuildMessage(int fid, int mid, const std::string& cmd,
                                            const std::string& args)
{
    std::string text = "{\"src\":";
    kavJsonAppendText(kavDefaultSourceText, &text);
    text += ",\"fid\":\"" + kavString::FromInt(fid) + "\",\"msg\":{\"mid\":\"" +
            kavString::FromInt(mid) + "\",\"cmd\":";
    kavJsonAppendText(cmd, &text);
    // args goes in as raw JSON, which is why NewCommand and NewAnswer check it first. With fid 5,
    // mid 7, cmd get and args {}, the part after src is
    // "fid":"5","msg":{"mid":"7","cmd":"get","args":{}}}.
    text += ",\"args\":" + args + "}}";
    return text;
}

// The text has no msg member; Parse tells an acknowledgement from a message by that absence.
std::string kavVeltLogicFrame::BuildAcknowledgement(int fid)
{
    std::string text = "{\"src\":";
    kavJsonAppendText(kavDefaultSourceText, &text);
    text += ",\"fid\":\"" + kavString::FromInt(fid) + "\"}";
    return text;
}

// ---- kavVeltLogicParser ----

kavVeltLogicParser::kavVeltLogicParser()
    : m_defaultTimeOut(DefaultTimeOut), m_context(nullptr), m_onSendCallback(nullptr),
      m_onReplyCallback(nullptr), m_onAckCallback(nullptr), m_onAnswerCallback(nullptr),
      m_onRequestCallback(nullptr), m_onZombieCallback(nullptr)
{
}

kavVeltLogicParser::~kavVeltLogicParser()
{
    ClearFrames();
}

void kavVeltLogicParser::ClearFrames()
{
    // The list is already empty when the deletes begin, and the zombie callback is not called for
    // these frames.
    FrameList frames;
    frames.swap(m_frames);
    for (kavVeltLogicFrame* frame : frames)
        delete frame;
}

void kavVeltLogicParser::SetCallbacks(void* context, kavVeltLogicSendCallback onSend,
                                      kavVeltLogicReplyCallback onReply,
                                      kavVeltLogicAckCallback onAck,
                                      kavVeltLogicMessageCallback onAnswer,
                                      kavVeltLogicMessageCallback onRequest,
                                      kavVeltLogicZombieCallback onZombie)
{
    m_context = context;
    m_onSendCallback = onSend;
    m_onReplyCallback = onReply;
    m_onAckCallback = onAck;
    m_onAnswerCallback = onAnswer;
    m_onRequestCallback = onRequest;
    m_onZombieCallback = onZombie;
}

int kavVeltLogicParser::NewCommand(unsigned id, const std::string& cmd, const std::string& args,
                                   bool wantsReturn, const std::string& tag, int timeOut)
{
    if (int code = check_message(cmd, args, "kav::kavVeltLogicParser::NewCommand"))
        return code;
    // A time-out of 0 selects the default; -1 is passed on unchanged and means no expiry.
    return add_frame(new kavVeltLogicFrame(cmd, args, wantsReturn, tag,
                                           timeOut == 0 ? m_defaultTimeOut : timeOut),
                     id);
}

int kavVeltLogicParser::NewAnswer(unsigned id, int mid, const std::string& cmd,
                                  const std::string& args, const std::string& tag, int timeOut)
{
    if (int code = check_message(cmd, args, "kav::kavVeltLogicParser::NewAnswer"))
        return code;
    return add_frame(new kavVeltLogicFrame(mid, cmd, args, tag,
                                           timeOut == 0 ? m_defaultTimeOut : timeOut),
                     id);
}

int kavVeltLogicParser::add_frame(kavVeltLogicFrame* frame, unsigned id)
{
    if (m_onSendCallback)
        m_onSendCallback(this, m_context, frame, id, frame->GetRawCommand());
    m_frames.push_back(frame);
    return 0;
}

// Takes the frame off the list without deleting it, so the caller owns it afterwards. Only
// addresses are compared, so handle_zombies can ask about a frame that a callback has already
// deleted.
bool kavVeltLogicParser::remove_frame(kavVeltLogicFrame* frame)
{
    FrameList::iterator found = std::find(m_frames.begin(), m_frames.end(), frame);
    if (found == m_frames.end())
        return false;
    m_frames.erase(found);
    return true;
}

// Returns the first live frame that matches and collects the expired ones passed on the way.
// Expiry is tested first, so a late acknowledgement or answer no longer finds its command. Expired
// frames stay in m_frames until handle_zombies, as erasing them here would disturb the loop; those
// behind a match wait for a later walk.
template <typename Match>
kavVeltLogicFrame* kavVeltLogicParser::find_pending(FrameList& zombies, Match match)
{
    for (kavVeltLogicFrame* frame : m_frames) {
        if (frame->IsExpired())
            zombies.push_back(frame);
        else if (match(frame))
            return frame;
    }
    return nullptr;
}

void kavVeltLogicParser::handle_zombies(FrameList& zombies, bool warn)
{
    // The swap leaves the caller's list empty, so Parse can call this again at its end without
    // meeting frames already deleted here.
    FrameList collected;
    collected.swap(zombies);
    for (kavVeltLogicFrame* frame : collected) {
        // A callback may have cleared the list since the walk: only frames
        // still pending are ours to drop.
        if (!remove_frame(frame))
            continue;
        if (warn)
            report(1, "Not Implemented m_onZombieCallback", kParseFunction, __LINE__);
        if (m_onZombieCallback)
            m_onZombieCallback(this, m_context, frame);
        delete frame;
    }
}

void kavVeltLogicParser::Parse(unsigned id, const std::string& text)
{
    std::printf("[kavVeltLogicParser][%i][%s]\n", static_cast<int>(id), text.c_str());
    if (text.empty())
        return;

    FrameList zombies;
    // Echoes must be caught before the JSON is read: a command's text carries its own mid, so
    // parse_message would take it for the answer and complete the command. Here the frame is only
    // flagged and stays pending.
    if (kavVeltLogicFrame* frame = find_pending(
            zombies, [&text](const kavVeltLogicFrame* f) { return f->GetRawCommand() == text; })) {
        // This peer's own message, passed back by the server.
        frame->SetFlag(kavVeltLogicFrame::FlagEchoSeen);
        handle_zombies(zombies, true);
        return;
    }
    // Dropped now, or the walks below would collect the same expired frames again.
    handle_zombies(zombies, true);

    kavJson json;
    // A zero byte inside the text would end it early for anything reading it as a C string, so
    // such a text is refused whole.
    const bool whole = std::strlen(text.c_str()) == text.size();
    if (!whole || json.LoadFromString(text) != 0) {
        report(2, "Invalid json[" + text + "]", kParseFunction, __LINE__);
        return;
    }
    const cJSON* root = json.GetRoot();
    const int fid = read_int(root, "fid");
    const std::string src = read_text(root, "src");
    const cJSON* msg = find_member(root, "msg");
    if (fid == 0)
        return;

    if (msg == nullptr)
        parse_acknowledgement(id, fid, zombies);
    else
        parse_message(id, fid, src, msg, zombies);
    handle_zombies(zombies, true);
}

void kavVeltLogicParser::parse_acknowledgement(unsigned id, int fid, FrameList& zombies)
{
    kavVeltLogicFrame* frame =
        find_pending(zombies, [fid](const kavVeltLogicFrame* f) { return f->GetFid() == fid; });
    if (!frame) {
        handle_zombies(zombies, false);
        return;
    }
    const bool completed = !frame->WantsReturn();
    // A command that wants an answer stays pending after its acknowledgement. A completed frame
    // leaves the list before the callback, so a ClearFrames called from there cannot delete it
    // too; a frame still pending is not touched after the callback, which may have deleted it.
    if (completed) {
        frame->SetFlag(kavVeltLogicFrame::FlagCompleted);
        remove_frame(frame);
    }
    if (m_onAckCallback)
        m_onAckCallback(this, m_context, frame, id, fid);
    if (completed)
        delete frame;
}

void kavVeltLogicParser::parse_message(unsigned id, int fid, const std::string& src,
                                       const cJSON* msg, FrameList& zombies)
{
    const std::string cmd = read_text(msg, "cmd");
    const int mid = read_int(msg, "mid");
    // Such a message is dropped without an acknowledgement.
    if (mid == 0 || cmd.empty())
        return;
    // Missing arguments become an empty object, so the callbacks and the request frame below still
    // get a JSON value.
    std::string args = "{}";
    if (const cJSON* member = find_member(msg, "args")) {
        kavJson::PrintNode(member, &args, true);
        if (args.empty())   // the printer ran out of memory
            args = "null";
    }

    const std::string acknowledgement = kavVeltLogicFrame::BuildAcknowledgement(fid);
    // The answer completes its command even when no acknowledgement came first; one that arrives
    // later finds no frame and is ignored.
    if (kavVeltLogicFrame* frame = find_pending(
            zombies, [mid](const kavVeltLogicFrame* f) { return f->GetMid() == mid; })) {
        frame->SetFlag(kavVeltLogicFrame::FlagCompleted);
        remove_frame(frame);
        if (m_onReplyCallback)
            m_onReplyCallback(this, m_context, frame, id, acknowledgement);
        if (m_onAnswerCallback)
            m_onAnswerCallback(this, m_context, frame, src, id, mid, cmd, args);
        delete frame;
        return;
    }

    // No command of ours asked for it: a request of another peer.
    handle_zombies(zombies, false);
    // Lives on the stack for the two callbacks and never enters m_frames. Its text is rebuilt with
    // a newly drawn fid, and its own mid stays 0, so a callback that wants to answer must take the
    // mid from its argument.
    kavVeltLogicFrame request(mid, cmd, args, std::string(), m_defaultTimeOut);
    if (m_onReplyCallback)
        m_onReplyCallback(this, m_context, &request, id, acknowledgement);
    // Called after the acknowledgement is handed over, so an answer made inside this callback
    // follows it.
    if (m_onRequestCallback)
        m_onRequestCallback(this, m_context, &request, src, id, mid, cmd, args);
}

} // namespace kav
