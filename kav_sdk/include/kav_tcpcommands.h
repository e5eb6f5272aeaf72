#ifndef KAV_TCPCOMMANDS_H
#define KAV_TCPCOMMANDS_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>

#include "kav_tframequeue.h"

namespace kav {

class kavTcpCommands;

// The outcome of one command: its id, whether it succeeded and the answer
// bytes in arrival order. The response lives for the duration of the call.
typedef void (*kavTcpCommandsCallback)(kavTcpCommands* runner, void* userData, int id, bool success,
                                       std::deque<unsigned char>* response);

class kavITcpCommands {
public:
    virtual ~kavITcpCommands() {}
};

// Runs one-shot TCP exchanges in the background, one at a time in the order
// they were added: connect (non-blocking, given up after the connect time-out
// has passed), send the bytes, collect the answer for the response time-out,
// close, and report through the callback.
//
// Call order: SetCallback, Start, AddCommand as often as wanted, then Stop or
// destruction. Commands added before Start are dropped by it. The callback
// runs on the runner's worker; it may add commands but never Stop or destroy
// the runner.
class kavTcpCommands : public kavITcpCommands {
public:
    // One queued exchange; owns a copy of the host and of the bytes.
    class kavTcpCommand {
    public:
        kavTcpCommand(const std::string& host, unsigned short port, unsigned int connectTimeOut,
                      unsigned int responseTimeOut, const void* data, unsigned int length, int id);
        ~kavTcpCommand();

        kavTcpCommand(const kavTcpCommand&) = delete;
        kavTcpCommand& operator=(const kavTcpCommand&) = delete;

        std::string host;
        unsigned short port;
        unsigned int connectTimeOut;
        unsigned int responseTimeOut;
        unsigned char* data;
        unsigned int length;
        int id;
    };

    // The most answer bytes one command keeps; a peer that sends more fails
    // the command (the response then holds the first this many bytes).
    static const size_t kResponseMaxLength = 1024 * 1024;

    kavTcpCommands();
    ~kavTcpCommands() override;

    kavTcpCommands(const kavTcpCommands&) = delete;
    kavTcpCommands& operator=(const kavTcpCommands&) = delete;

    void SetCallback(void* userData, kavTcpCommandsCallback callback);
    // Always 0. A command with a null pointer or a length of 0 only connects;
    // one with a response time-out of 0 reads no answer.
    int AddCommand(const std::string& host, unsigned short port, unsigned int connectTimeOut,
                   unsigned int responseTimeOut, const void* data, unsigned int length, int id);
    // The queue's start result: 0, 2 or 6.
    int Start();
    // Ends the running command at its next check and drops the queued ones
    // without a callback. Always 0.
    int Stop();

    static int on_frame(kavTcpCommand* command, void* userData);
    static int on_timed_frame(kavTcpCommand* command, void* userData);
    static bool on_compare(kavTcpCommand* queued, kavTcpCommand* added, void* userData);

    // One exchange: 0 success, 2 failure.
    int execute_command(kavTcpCommand* command);

private:
    bool stop_requested() const { return (m_flags.load() & kFlagStopRequested) != 0; }

    static const int kFlagStopRequested = 1;

    kavTFrameQueue<kavTcpCommand, 1024> m_queue;
    std::atomic<int> m_flags;
    kavTcpCommandsCallback m_callback;
    void* m_pUserData;
};

} // namespace kav

#endif
