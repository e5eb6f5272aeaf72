/*
 * Carries a command protocol in the text values of parameters: commands go out through the client,
 * and incoming frames are filtered here before the parser matches them to pending commands. The
 * constructor gives the parser this object and a set of static callbacks; the parser calls them to
 * send text, to pass on acknowledgements, answers and requests, and to log expired frames.
 * SendCommand adds its id to the parameters before sending, because Parse drops frames whose id is
 * not among them.
 */
#include "kav_veltlogic.h"

#include "kav_error.h"
#include "kav_velttcpclientzor.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_veltlogic";

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

kavVeltLogic* logic_of(void* context)
{
    return static_cast<kavVeltLogic*>(context);
}

} // namespace

kavVeltLogic::kavVeltLogic(kavIZorCommands* client)
    : m_client(client), m_context(nullptr), m_onAckCallback(nullptr),
      m_onMessageCallback(nullptr)
{
    m_parser.SetDefaultTimeOut(kavVeltLogicParser::DefaultTimeOut);
    // The callbacks are static, so the context pointer is their only way back to this object: it
    // must stay at the same address while the parser can call.
    m_parser.SetCallbacks(this, &kavVeltLogic::onSendCallback, &kavVeltLogic::onReplyCallback,
                          &kavVeltLogic::onAckCallback, &kavVeltLogic::onAnswerCallback,
                          &kavVeltLogic::onRequestCallback, &kavVeltLogic::onZombieCallback);
}

kavVeltLogic::~kavVeltLogic()
{
    ClearParameters();
    // Pending frames go without the zombie callback, so nothing is logged for commands left
    // unanswered.
    m_parser.ClearFrames();
}

int kavVeltLogic::SendCommand(int id, const std::string& cmd, const std::string& args,
                              bool wantsReturn, const std::string& tag, int timeOut)
{
    // Done before NewCommand checks the message, so this step is taken even when the command is
    // then refused.
    AddParameter(id);
    return m_parser.NewCommand(static_cast<unsigned>(id), cmd, args, wantsReturn, tag, timeOut);
}

void kavVeltLogic::SetCallbacks(void* context, kavVeltLogicOnAckCallback onAck,
                                kavVeltLogicOnMessageCallback onMessage)
{
    m_context = context;
    m_onAckCallback = onAck;
    m_onMessageCallback = onMessage;
}

void kavVeltLogic::Parse(const kavIVeltFrame* frame)
{
    const char* function = "kav::kavVeltLogic::Parse";
    if (frame == nullptr) {
        report(7, "frame == 0", function, __LINE__);
        return;
    }
    const uint32_t id = frame->GetCommand();
    // Ids are looked up as ints, the type SendCommand takes: -1 goes out as 4294967295 and is -1
    // again here.
    if (m_parameters.count(static_cast<int>(id)) == 0) {
        report(2, "Parameter " + kavString::FromUInt(id) + " not in map", function, __LINE__);
        return;
    }
    if (frame->GetValueType() != kavValue_CharString) {
        report(2, "Only frame with kavValue_CharString can be processed", function, __LINE__);
        return;
    }
    if (frame->GetScope() == 0) {
        report(2, "Only frame != kavProtocolDataFrameScope_Read can be processed", function,
               __LINE__);
        return;
    }
    m_parser.Parse(id, frame->GetAsString());
}

void kavVeltLogic::onSendCallback(kavVeltLogicParser*, void* context, const kavIVeltLogicFrame*,
                                  unsigned id, const std::string& text)
{
    kavVeltLogic* self = logic_of(context);
    // Without a client nothing goes out, yet the parser still keeps a new command pending.
    if (self->m_client)
        self->m_client->SendParameterValueAsString(id, text, false);
}

void kavVeltLogic::onReplyCallback(kavVeltLogicParser* parser, void* context,
                                   const kavIVeltLogicFrame* frame, unsigned id,
                                   const std::string& text)
{
    onSendCallback(parser, context, frame, id, text);
}

void kavVeltLogic::onAckCallback(kavVeltLogicParser* parser, void* context,
                                 const kavIVeltLogicFrame* frame, unsigned id, int fid)
{
    kavVeltLogic* self = logic_of(context);
    if (self->m_onAckCallback)
        self->m_onAckCallback(self, self->m_context, parser, frame, id, fid);
}

void kavVeltLogic::onAnswerCallback(kavVeltLogicParser* parser, void* context,
                                    const kavIVeltLogicFrame* frame, const std::string& src,
                                    unsigned id, int mid, const std::string& cmd,
                                    const std::string& args)
{
    kavVeltLogic* self = logic_of(context);
    // For an answer, frame is the original command with FlagCompleted set. The parser deletes it
    // on return, so the callback must not keep the pointer.
    if (self->m_onMessageCallback)
        self->m_onMessageCallback(self, self->m_context, parser, frame, src, id, mid, cmd, args);
}

void kavVeltLogic::onRequestCallback(kavVeltLogicParser* parser, void* context,
                                     const kavIVeltLogicFrame* frame, const std::string& src,
                                     unsigned id, int mid, const std::string& cmd,
                                     const std::string& args)
{
    // Requests reach the same callback as answers, but here frame is a temporary of the parser on
    // which FlagCompleted is not set.
    onAnswerCallback(parser, context, frame, src, id, mid, cmd, args);
}

void kavVeltLogic::onZombieCallback(kavVeltLogicParser*, void*, const kavIVeltLogicFrame* frame)
{
    report(1, "[Zombie][" + frame->ToString() + "]", "kav::kavVeltLogic::onZombieCallback",
           __LINE__);
}

} // namespace kav
