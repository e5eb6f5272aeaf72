#ifndef KAV_VELTLOGIC_H
#define KAV_VELTLOGIC_H

#include <set>
#include <string>

#include "kav_veltframe.h"
#include "kav_veltlogicparser.h"

namespace kav {

class kavIZorCommands;

class kavIVeltLogic {
public:
    virtual ~kavIVeltLogic() {}

    virtual unsigned GetFramesCount() const = 0;
    virtual void AddParameter(int id) = 0;
    virtual void RemoveParameter(int id) = 0;
    virtual void ClearParameters() = 0;
    virtual void ClearFrames() = 0;
    // 0, or 7 (reported, nothing sent) when `cmd` is empty or `args` is not
    // a JSON value.
    virtual int SendCommand(int id, const std::string& cmd, const std::string& args,
                            bool wantsReturn, const std::string& tag, int timeOut) = 0;
};

class kavVeltLogic;

// An acknowledgement of a frame this peer sent.
typedef void (*kavVeltLogicOnAckCallback)(kavVeltLogic* logic, void* context,
                                          kavVeltLogicParser* parser,
                                          const kavIVeltLogicFrame* frame, unsigned id, int fid);
// A message: the answer to one of this peer's commands (the frame is that
// command, with its tag and mid), or a request of another peer (a fresh
// answer frame with an empty tag and mid 0, never sent). A request is
// answered, if at all, through parser->NewAnswer(id, mid, ...).
typedef void (*kavVeltLogicOnMessageCallback)(kavVeltLogic* logic, void* context,
                                              kavVeltLogicParser* parser,
                                              const kavIVeltLogicFrame* frame,
                                              const std::string& src, unsigned id, int mid,
                                              const std::string& cmd, const std::string& args);

// Lets peers connected to one ZOR server exchange commands and answers
// through text parameters of the server used as channels. The server passes
// every write on to every peer, the writer included; the application hands
// each monitor frame to Parse and sends with SendCommand.
//
// No lock and no thread: the application makes every call on one object
// from one thread at a time (Parse typically runs on the client's receive
// thread). Callbacks run inside Parse and SendCommand.
class kavVeltLogic : public kavIVeltLogic {
public:
    // The client may be null: then nothing is sent. It is not owned.
    explicit kavVeltLogic(kavIZorCommands* client);
    ~kavVeltLogic() override;

    kavVeltLogic(const kavVeltLogic&) = delete;
    kavVeltLogic& operator=(const kavVeltLogic&) = delete;

    unsigned GetFramesCount() const override { return m_parser.GetFramesCount(); }
    void AddParameter(int id) override { m_parameters.insert(id); }
    void RemoveParameter(int id) override { m_parameters.erase(id); }
    void ClearParameters() override { m_parameters.clear(); }
    void ClearFrames() override { m_parser.ClearFrames(); }
    // Registers `id` as a channel, so that the answers are accepted.
    int SendCommand(int id, const std::string& cmd, const std::string& args, bool wantsReturn,
                    const std::string& tag, int timeOut) override;
    virtual void SetCallbacks(void* context, kavVeltLogicOnAckCallback onAck,
                              kavVeltLogicOnMessageCallback onMessage);

    // Takes one received frame: a text frame of a registered channel in any
    // scope but Read; anything else is reported and ignored.
    void Parse(const kavIVeltFrame* frame);

private:
    static void onSendCallback(kavVeltLogicParser* parser, void* context,
                               const kavIVeltLogicFrame* frame, unsigned id,
                               const std::string& text);
    static void onReplyCallback(kavVeltLogicParser* parser, void* context,
                                const kavIVeltLogicFrame* frame, unsigned id,
                                const std::string& text);
    static void onAckCallback(kavVeltLogicParser* parser, void* context,
                              const kavIVeltLogicFrame* frame, unsigned id, int fid);
    static void onAnswerCallback(kavVeltLogicParser* parser, void* context,
                                 const kavIVeltLogicFrame* frame, const std::string& src,
                                 unsigned id, int mid, const std::string& cmd,
                                 const std::string& args);
    static void onRequestCallback(kavVeltLogicParser* parser, void* context,
                                  const kavIVeltLogicFrame* frame, const std::string& src,
                                  unsigned id, int mid, const std::string& cmd,
                                  const std::string& args);
    static void onZombieCallback(kavVeltLogicParser* parser, void* context,
                                 const kavIVeltLogicFrame* frame);

    kavVeltLogicParser m_parser;
    std::set<int> m_parameters;
    kavIZorCommands* m_client;
    void* m_context;
    kavVeltLogicOnAckCallback m_onAckCallback;
    kavVeltLogicOnMessageCallback m_onMessageCallback;
};

} // namespace kav

#endif
