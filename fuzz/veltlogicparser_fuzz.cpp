// Feeds arbitrary channel texts to the logic parser while it holds pending
// commands and answers, some of them expired, with callbacks that answer,
// send and clear from inside Parse. Everything the parser sends or lends
// must stay valid JSON, arguments handed to the callbacks must be usable as
// arguments again, and a command text must read back unchanged.
//
// Input: one option byte, then texts separated by newlines. A text made of
// the byte 0x01 and a digit stands for the raw command of that pending
// frame, so that echoes are reachable. The first two texts also serve as the
// command and arguments of one more NewCommand.
#include "kav_error.h"
#include "kav_time.h"
#include "kav_time_internal.h"
#include "kav_veltlogicparser.h"
#include "velt/kav_veltlogic_internal.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsJson(const std::string& text)
{
    if (std::strlen(text.c_str()) != text.size())
        return false;
    cJSON* parsed = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    cJSON_Delete(parsed);
    return parsed != nullptr;
}

struct State {
    kav::kavVeltLogicParser* parser = nullptr;
    unsigned options = 0;
    std::vector<std::string> sent;
    int depth = 0;
};

uint32_t NextId(void* context)
{
    return (*static_cast<uint32_t*>(context))++;
}

State* Of(void* context)
{
    return static_cast<State*>(context);
}

void CheckFrame(const kav::kavIVeltLogicFrame* frame)
{
    Require(frame != nullptr);
    Require(IsJson(frame->ToString()));
    Require(frame->GetFid() > 0);
}

void OnSend(kav::kavVeltLogicParser*, void* context, const kav::kavIVeltLogicFrame* frame,
            unsigned, const std::string& text)
{
    CheckFrame(frame);
    Require(IsJson(text));
    Require(text == frame->GetRawCommand());
    Of(context)->sent.push_back(text);
}

void OnReply(kav::kavVeltLogicParser*, void*, const kav::kavIVeltLogicFrame* frame, unsigned,
             const std::string& text)
{
    CheckFrame(frame);
    Require(IsJson(text));
}

void OnAck(kav::kavVeltLogicParser* parser, void* context, const kav::kavIVeltLogicFrame* frame,
           unsigned id, int fid)
{
    CheckFrame(frame);
    Require(fid == frame->GetFid());
    State* state = Of(context);
    if ((state->options & 0x10) && state->depth++ < 4)
        Require(parser->NewCommand(id, "again", "{}", true, "", 0) == 0);
}

void OnMessage(kav::kavVeltLogicParser* parser, void* context,
               const kav::kavIVeltLogicFrame* frame, const std::string& src, unsigned id,
               int mid, const std::string& cmd, const std::string& args)
{
    CheckFrame(frame);
    (void)src;
    Require(mid != 0);
    Require(!cmd.empty());
    // Whatever a peer sent as arguments can be passed on as arguments.
    Require(IsJson(args));
    State* state = Of(context);
    if ((state->options & 0x20) && state->depth++ < 4)
        Require(parser->NewAnswer(id, mid, cmd, args, "", 0) == 0);
}

void OnZombie(kav::kavVeltLogicParser* parser, void* context,
              const kav::kavIVeltLogicFrame* frame)
{
    CheckFrame(frame);
    Require(frame->IsExpired());
    if (Of(context)->options & 0x40)
        parser->ClearFrames();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1u << 16)
        return 0;
    kav::kavErrorMode = 0;   // reports would only slow the run down

    uint32_t nextId = static_cast<uint32_t>(data[0] & 0x03);   // 0 tests the skipping of 0
    kav::kavVeltLogicSetIdSource(&NextId, &nextId);
    kav::kavSetTickCountOffset(0);

    State state;
    state.options = data[0];
    kav::kavVeltLogicParser parser;
    state.parser = &parser;
    parser.SetCallbacks(&state, &OnSend, &OnReply, &OnAck, &OnMessage, &OnMessage, &OnZombie);

    // Frames that wait: with and without a return, an answer, one that
    // never expires and two that will have expired.
    Require(parser.NewCommand(7, "ask", "{\"q\":1}", true, "asking", -1) == 0);
    Require(parser.NewCommand(7, "tell", "[1,2]", false, "telling", 1000000) == 0);
    Require(parser.NewAnswer(7, 3, "answer", "\"x\"", "answering", 0) == 0);
    Require(parser.NewCommand(7, "old", "null", true, "old", 1000) == 0);
    Require(parser.NewCommand(7, "older", "{}", false, "older", 2000) == 0);
    const std::vector<std::string> raws = state.sent;
    kav::kavSetTickCountOffset(100000);

    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n') {
            texts.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    texts.push_back(current);

    for (const std::string& text : texts) {
        state.depth = 0;
        if (text.size() == 2 && text[0] == '\x01' && text[1] >= '0' &&
            static_cast<size_t>(text[1] - '0') < raws.size())
            parser.Parse(7, raws[static_cast<size_t>(text[1] - '0')]);
        else
            parser.Parse(7, text);
        Require(parser.GetFramesCount() <= 5 + 8 * texts.size());
    }

    // A command made from fuzzed texts is refused or reads back unchanged.
    if (texts.size() >= 2) {
        const std::string& cmd = texts[0];
        const std::string& args = texts[1];
        state.sent.clear();
        const int result = parser.NewCommand(9, cmd, args, false, "", -1);
        Require(result == (!cmd.empty() && IsJson(args) ? 0 : 7));
        if (result == 0 && std::strlen(cmd.c_str()) == cmd.size()) {
            Require(state.sent.size() == 1);
            kav::kavVeltLogicParser reader;
            struct Seen {
                std::string cmd;
                std::string args;
                bool called = false;
            } seen;
            reader.SetCallbacks(&seen, nullptr, nullptr, nullptr, nullptr,
                                [](kav::kavVeltLogicParser*, void* context,
                                   const kav::kavIVeltLogicFrame*, const std::string&, unsigned,
                                   int, const std::string& c, const std::string& a) {
                                    Seen* s = static_cast<Seen*>(context);
                                    s->cmd = c;
                                    s->args = a;
                                    s->called = true;
                                },
                                nullptr);
            reader.Parse(9, state.sent[0]);
            Require(seen.called);
            Require(seen.cmd == cmd);
            Require(IsJson(seen.args));
        }
    }

    kav::kavVeltLogicSetIdSource(nullptr, nullptr);
    kav::kavSetTickCountOffset(0);
    return 0;
}
