#ifndef KAV_VELTLOGICPARSER_H
#define KAV_VELTLOGICPARSER_H

#include <cstdint>
#include <deque>
#include <string>

struct cJSON;

namespace kav {

// One message of the logic layer with its bookkeeping. A message travels as
// the text value of a channel parameter:
//   command or answer: {"src":"unknow@unknow","fid":"<fid>","msg":{"mid":"<mid>","cmd":"<cmd>","args":<args>}}
//   acknowledgement:   {"src":"unknow@unknow","fid":"<fid of the message>"}
class kavIVeltLogicFrame {
public:
    virtual ~kavIVeltLogicFrame() {}

    virtual std::string GetSrc() const = 0;
    virtual std::string GetRawCommand() const = 0;
    virtual std::string GetTag() const = 0;
    virtual int GetFid() const = 0;
    virtual int GetMid() const = 0;
    virtual unsigned char GetFlags() const = 0;
    virtual bool WantsReturn() const = 0;
    virtual int GetExpiringTime() const = 0;
    virtual bool IsExpired() const = 0;
    virtual bool IsCompleted() const = 0;
    virtual uint32_t GetStartTick() const = 0;
    virtual std::string ToString() const = 0;
};

class kavVeltLogicFrame : public kavIVeltLogicFrame {
public:
    enum Flag : unsigned char {
        FlagEchoSeen = 0x02,   // the frame's own text came back from the server
        FlagCompleted = 0x08   // acknowledged without waiting for an answer, or answered
    };

    // Empty texts, ids 0, never expires.
    kavVeltLogicFrame();
    // A command: draws its fid, then its mid.
    kavVeltLogicFrame(const std::string& cmd, const std::string& args, bool wantsReturn,
                      const std::string& tag, int timeOut);
    // An answer to the message `mid`: draws only its fid; its own mid stays 0.
    kavVeltLogicFrame(int mid, const std::string& cmd, const std::string& args,
                      const std::string& tag, int timeOut);
    ~kavVeltLogicFrame() override {}

    std::string GetSrc() const override { return m_src; }
    std::string GetRawCommand() const override { return m_rawCommand; }
    std::string GetTag() const override { return m_tag; }
    int GetFid() const override { return m_fid; }
    int GetMid() const override { return m_mid; }
    unsigned char GetFlags() const override { return m_flags; }
    bool WantsReturn() const override { return m_wantsReturn; }
    int GetExpiringTime() const override { return m_expiringTime; }
    // Never for an expiring time of -1; otherwise once more milliseconds
    // than the expiring time have passed since the frame was made.
    bool IsExpired() const override;
    bool IsCompleted() const override { return HasFlag(FlagCompleted); }
    uint32_t GetStartTick() const override { return m_startTick; }
    // The bookkeeping as one JSON object, the message nested as "raw_command".
    std::string ToString() const override;

    void SetFlag(int bits) { m_flags = static_cast<unsigned char>(m_flags | (bits & 0xFF)); }
    bool HasFlag(int bits) const { return (m_flags & bits) == bits; }

    // The message texts. `cmd` is escaped; `args` must be a JSON value and is
    // written as it is.
    static std::string BuildMessage(int fid, int mid, const std::string& cmd,
                                    const std::string& args);
    static std::string BuildAcknowledgement(int fid);

private:
    std::string m_src;
    std::string m_rawCommand;
    std::string m_tag;
    int m_mid;
    int m_fid;
    bool m_wantsReturn;
    unsigned char m_flags;
    int m_expiringTime;
    uint32_t m_startTick;
    std::string m_start;
};

class kavIVeltLogicParser {
public:
    virtual ~kavIVeltLogicParser() {}

    virtual std::string GetVersion() const = 0;
    virtual unsigned GetFramesCount() const = 0;
    virtual int GetDefaultTimeOut() const = 0;
    virtual void SetDefaultTimeOut(int ms) = 0;
    virtual void ClearFrames() = 0;
    // 0, or 7 (reported) when `cmd` is empty or `args` is not a JSON value:
    // then nothing is made or sent.
    virtual int NewCommand(unsigned id, const std::string& cmd, const std::string& args,
                           bool wantsReturn, const std::string& tag, int timeOut) = 0;
    virtual int NewAnswer(unsigned id, int mid, const std::string& cmd, const std::string& args,
                          const std::string& tag, int timeOut) = 0;
};

class kavVeltLogicParser;

// Callbacks of the parser, each given the parser and its context first. A
// frame lent to a callback is valid only during the call, except one that
// was acknowledged while it still waits for its answer: it stays pending.
typedef void (*kavVeltLogicSendCallback)(kavVeltLogicParser* parser, void* context,
                                         const kavIVeltLogicFrame* frame, unsigned id,
                                         const std::string& rawCommand);
typedef void (*kavVeltLogicReplyCallback)(kavVeltLogicParser* parser, void* context,
                                          const kavIVeltLogicFrame* frame, unsigned id,
                                          const std::string& acknowledgement);
typedef void (*kavVeltLogicAckCallback)(kavVeltLogicParser* parser, void* context,
                                        const kavIVeltLogicFrame* frame, unsigned id, int fid);
// Answer and request: the frame, then the message's src, the channel id, its
// mid, cmd and the unformatted JSON text of its args ("{}" without args).
typedef void (*kavVeltLogicMessageCallback)(kavVeltLogicParser* parser, void* context,
                                            const kavIVeltLogicFrame* frame,
                                            const std::string& src, unsigned id, int mid,
                                            const std::string& cmd, const std::string& args);
typedef void (*kavVeltLogicZombieCallback)(kavVeltLogicParser* parser, void* context,
                                           const kavIVeltLogicFrame* frame);

// The frames this peer sent that wait for their acknowledgement or answer,
// the message builders, and Parse, which decides what a received channel
// text is. No lock and no thread: one caller at a time, callbacks run on the
// calling thread. A callback may make new commands or answers; it must not
// destroy the parser.
class kavVeltLogicParser : public kavIVeltLogicParser {
public:
    static const int DefaultTimeOut = 25000;

    kavVeltLogicParser();
    ~kavVeltLogicParser() override;

    kavVeltLogicParser(const kavVeltLogicParser&) = delete;
    kavVeltLogicParser& operator=(const kavVeltLogicParser&) = delete;

    std::string GetVersion() const override { return "2.3.2"; }
    unsigned GetFramesCount() const override { return static_cast<unsigned>(m_frames.size()); }
    int GetDefaultTimeOut() const override { return m_defaultTimeOut; }
    void SetDefaultTimeOut(int ms) override { m_defaultTimeOut = ms; }
    // Destroys every pending frame without a callback.
    void ClearFrames() override;
    // A time-out of 0 means the default time-out; -1 means never.
    int NewCommand(unsigned id, const std::string& cmd, const std::string& args,
                   bool wantsReturn, const std::string& tag, int timeOut) override;
    int NewAnswer(unsigned id, int mid, const std::string& cmd, const std::string& args,
                  const std::string& tag, int timeOut) override;

    void SetCallbacks(void* context, kavVeltLogicSendCallback onSend,
                      kavVeltLogicReplyCallback onReply, kavVeltLogicAckCallback onAck,
                      kavVeltLogicMessageCallback onAnswer, kavVeltLogicMessageCallback onRequest,
                      kavVeltLogicZombieCallback onZombie);

    // Takes one received text of channel `id`: this peer's own message
    // coming back, an acknowledgement, an answer to a pending command or a
    // request of another peer. Expired frames met on the way are dropped.
    void Parse(unsigned id, const std::string& text);

private:
    typedef std::deque<kavVeltLogicFrame*> FrameList;

    int add_frame(kavVeltLogicFrame* frame, unsigned id);
    bool remove_frame(kavVeltLogicFrame* frame);
    // The first pending frame that is not expired and matches, oldest first;
    // the expired frames passed on the way are collected in `zombies`.
    template <typename Match> kavVeltLogicFrame* find_pending(FrameList& zombies, Match match);
    void handle_zombies(FrameList& zombies, bool warn);
    void parse_acknowledgement(unsigned id, int fid, FrameList& zombies);
    void parse_message(unsigned id, int fid, const std::string& src, const cJSON* msg,
                       FrameList& zombies);

    int m_defaultTimeOut;
    FrameList m_frames;
    void* m_context;
    kavVeltLogicSendCallback m_onSendCallback;
    kavVeltLogicReplyCallback m_onReplyCallback;
    kavVeltLogicAckCallback m_onAckCallback;
    kavVeltLogicMessageCallback m_onAnswerCallback;
    kavVeltLogicMessageCallback m_onRequestCallback;
    kavVeltLogicZombieCallback m_onZombieCallback;
};

} // namespace kav

#endif
