/*
 * Runs queued TCP exchanges with one connection per command: connect, send the data, gather the
 * answer and hand the outcome to the callback. AddCommand wraps its arguments in a kavTcpCommand
 * and gives it to m_queue, which calls back into execute_command through static functions that get
 * this object as user data. Stop sets a flag so that the connect and receive loops can end a
 * command early. Set the callback before Start, as commands read it when they finish.
 */
#include "kav_tcpcommands.h"

#include <cstring>

#include "kav_ostcpsocket.h"
#include "kav_time.h"

namespace kav {

namespace {

// Each read of an answer waits at most this long, so a stop is seen soon
// while a peer stays silent.
const uint32_t kReceiveSliceMs = 100;

} // namespace

kavTcpCommands::kavTcpCommand::kavTcpCommand(const std::string& host_, unsigned short port_,
                                             unsigned int connectTimeOut_, unsigned int responseTimeOut_,
                                             const void* data_, unsigned int length_, int id_)
    : host(host_),
      port(port_),
      connectTimeOut(connectTimeOut_),
      responseTimeOut(responseTimeOut_),
      data(nullptr),
      length(0),
      id(id_)
{
    // A private copy, because the command may run after the caller's buffer is gone. Null data or
    // length 0 leaves both fields empty, so they agree.
    if (data_ != nullptr && length_ > 0) {
        data = new unsigned char[length_];
        std::memcpy(data, data_, length_);
        length = length_;
    }
}

kavTcpCommands::kavTcpCommand::~kavTcpCommand()
{
    delete[] data;
    data = nullptr;
    length = 0;
}

kavTcpCommands::kavTcpCommands()
    : m_queue(&kavTcpCommands::on_frame, &kavTcpCommands::on_timed_frame, &kavTcpCommands::on_compare, this),
      m_flags(0),
      m_callback(nullptr),
      m_pUserData(nullptr)
{
}

kavTcpCommands::~kavTcpCommands()
{
    kavErrorNoThrowScope noThrow;
    Stop();
}

void kavTcpCommands::SetCallback(void* userData, kavTcpCommandsCallback callback)
{
    m_pUserData = userData;
    m_callback = callback;
}

int kavTcpCommands::AddCommand(const std::string& host, unsigned short port, unsigned int connectTimeOut,
                               unsigned int responseTimeOut, const void* data, unsigned int length, int id)
{
    kavTcpCommand* command = new kavTcpCommand(host, port, connectTimeOut, responseTimeOut, data, length, id);
    // Once accepted, the command is left to the queue; a refused one still belongs to this method
    // and is deleted.
    if (!m_queue.AddFrame(command, 0, 0))
        delete command;
    return 0;
}

int kavTcpCommands::Start()
{
    // A flag left from an earlier Stop() would make new commands give up while connecting.
    m_flags &= ~kFlagStopRequested;
    return m_queue.Start(true);
}

int kavTcpCommands::Stop()
{
    // Set before the queue is stopped, so a command still running can leave its loops early.
    m_flags |= kFlagStopRequested;
    return m_queue.Stop(true);
}

int kavTcpCommands::on_frame(kavTcpCommand* command, void* userData)
{
    return static_cast<kavTcpCommands*>(userData)->execute_command(command);
}

int kavTcpCommands::on_timed_frame(kavTcpCommand* command, void* userData)
{
    return static_cast<kavTcpCommands*>(userData)->execute_command(command);
}

bool kavTcpCommands::on_compare(kavTcpCommand* queued, kavTcpCommand* added, void* userData)
{
    (void)queued;
    (void)added;
    (void)userData;
    return false;
}

int kavTcpCommands::execute_command(kavTcpCommand* command)
{
    int result = 0;
    kavOsTcpSocket so;
    std::deque<unsigned char> response;

    // Half the limit per wait; a limit of 0 or 1 would give a step of 0, so 10 is used. With 1000
    // the step is 500, and the third unfinished wait finds waited at 1000 and closes the socket.
    const unsigned int connectStep = command->connectTimeOut / 2 == 0 ? 10 : command->connectTimeOut / 2;
    const unsigned int connectLimit = command->connectTimeOut;
    unsigned int waited = 0;
    bool stopped = false;
    if (so.OpenAsyncBegin(command->host, command->port) == -4) {
        while (so.OpenAsyncWait(connectStep)) {
            if (waited >= connectLimit)
                so.Close(); // the next wait answers false
            waited += connectStep;
            if (stop_requested()) {
                // The exchange never happened: that is a failure, not a
                // success with an empty answer.
                stopped = true;
                result = 2;
                break;
            }
        }
    }

    if (!stopped) {
        so.OpenAsyncEnd();
        // Without data a successful connection is already the whole exchange; with a
        // responseTimeOut of 0 the data is sent and no answer is read.
        const bool hasData = command->data != nullptr && command->length > 0;
        if (!so.IsConnected()) {
            result = 2;
        } else if (hasData &&
                   so.Send(reinterpret_cast<const char*>(command->data), static_cast<int>(command->length)) !=
                       static_cast<int>(command->length)) {
            result = 2;
        } else if (hasData && command->responseTimeOut > 0) {
            // The budget is measured on the tick, so bytes that arrive quickly
            // do not use it up: the whole answer that comes within the time
            // is kept.
            so.SetReceiveTimeOut(static_cast<int>(kReceiveSliceMs));
            const uint32_t begin = kavGetTickCount();
            do {
                char byte = 0;
                const int r = so.Receive(&byte, 1, nullptr);
                if (r == -3 || r == -1) {
                    result = 2;
                    break;
                }
                // A result other than 1, -1 or -3 adds nothing and the loop goes on. Running out
                // of time is no failure: result stays 0, even with an empty answer.
                if (r == 1) {
                    if (response.size() >= kResponseMaxLength) {
                        result = 2;
                        break;
                    }
                    response.push_back(static_cast<unsigned char>(byte));
                }
                if (stop_requested())
                    break;
            } while (kavGetTickCount() - begin < command->responseTimeOut);
        }
    }

    // Called for failures too, with whatever part of the answer came in. The response is a local,
    // so the callback must copy what it wants to keep.
    if (m_callback != nullptr)
        m_callback(this, m_pUserData, command->id, result == 0, &response);
    return result;
}

} // namespace kav
