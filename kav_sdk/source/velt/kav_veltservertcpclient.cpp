/*
 * Serves one accepted Velt connection with a socket, state bits, a send queue and a worker loop.
 * The monitor loop takes frames from the queue and writes them to the socket, while the command
 * loop reads frames and hands them to the server's OnFrame. One mutex guards the state, the queue
 * and the settings that both loops copy at the start of a turn. A loop that ends goes through
 * end_worker, which marks the connection as zombie and closes the socket but keeps the socket
 * object. stop() raises the stop flag, wakes blocked calls, joins the workers, and only then
 * deletes the socket and the unsent frames.
 */
#include "kav_veltservertcpclient.h"

#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <deque>

#include "kav_error.h"
#include "kav_string.h"
#include "kav_veltservertcp.h"
#include "velt/kav_veltframereader.h"
#include "velt/kav_veltservertcp_p.h"
#include "velt/kav_veltworker.h"

namespace kav {

// The command loop compares ReadFrame's result with ReadInvalidData, but the value comes from the
// frame reader. If the two differed, refused data would slip past the loop's exit test.
static_assert(kavVeltSeverTcpClient::ReadInvalidData == veltread::kInvalidData,
              "the reader's refusal is the connection's");

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_veltservertcpclient";

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

const uint32_t kWorkerStackSize = 0x80000;

// Handles come from one process-wide counter, so a handle that the server
// has given out is never given to another connection while either lives
// (a wrap-around takes 2^32 connections) and never names a deleted one
// soon after.
std::atomic<uint32_t> g_nextHandle(0);

uint32_t make_handle()
{
    uint32_t handle = 0;
    // Zero is never handed out: when the counter wraps from 0xFFFFFFFF to 0, the loop takes one
    // more step and returns 1. The atomic increment gives two connections made at the same time
    // different values.
    while (handle == 0)
        handle = ++g_nextHandle;
    return handle;
}

// The dotted address of "a.b.c.d:port".
std::string address_part(const std::string& name)
{
    std::deque<std::string> pieces;
    kavString::Split(name, ":", &pieces);
    // A name that yields no pieces becomes an empty address, which the constructor takes as not
    // local.
    return pieces.empty() ? std::string() : pieces.front();
}

// Writes the frame's whole image: the socket's result, or -1 for an image
// that is missing or too large for one transfer.
int send_image(kavOsTcpSocket& socket, const kavIVeltFrame& frame)
{
    const uint32_t size = frame.GetBufferSize();
    // Tested before the cast below, since a size above INT_MAX would turn negative as an int. The
    // -1 is handled by the monitor loop like a socket error.
    if (frame.GetBuffer() == nullptr || size > static_cast<uint32_t>(INT_MAX))
        return -1;
    // The result can be a count smaller than the size, so callers compare it with the whole image
    // before they count the frame as sent.
    return socket.Send(reinterpret_cast<const char*>(frame.GetBuffer()), static_cast<int>(size));
}

kavString rejected_length(const kavVeltFrame& frame)
{
    return "Frame rejected, invalid data, payload length " + kavString::FromUInt(frame.GetPayloadSize());
}

} // namespace

// Closes while the object is still a WakeableSocket, so that the close takes m_closeMutex. Once
// the base destructor runs, this class's Close can no longer be reached.
kavVeltSeverTcpClient::WakeableSocket::~WakeableSocket()
{
    kavErrorNoThrowScope noThrow;
    Close();
}

// Wake holds the same mutex from reading the descriptor until its shutdown is done. A close must
// wait for that, or the shutdown could hit another socket that was given the same number.
int kavVeltSeverTcpClient::WakeableSocket::Close()
{
    kavOsScopedLock lock(m_closeMutex);
    return kavOsTcpSocket::Close();
}

// A shutdown makes a blocked send or receive return but does not release the descriptor. stop()
// calls this with m_mutex held, and end_worker closes with m_mutex held, so the lock order is
// m_mutex first, then m_closeMutex.
void kavVeltSeverTcpClient::WakeableSocket::Wake()
{
    kavOsScopedLock lock(m_closeMutex);
    const int fd = m_socket.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Takes ownership of the socket, which stop() deletes, while the server is only kept for OnFrame.
// A null socket is accepted and gives a connection that is never connected. A socket option that
// fails is reported and does not prevent the connection from being used.
kavVeltSeverTcpClient::kavVeltSeverTcpClient(kavVeltServerTcp* server, kavOsTcpSocket* socket,
                                             int timeOut, int level)
    : m_state(0),
      m_pServer(server),
      m_pSocket(socket),
      m_pThreadMonitor(nullptr),
      m_pThreadCommand(nullptr),
      m_iLevel(level),
      m_bLocal(false),
      m_uiHandle(make_handle()),
      m_uiMaxPayloadSize(kDefaultMaxPayloadSize),
      m_uiPollPeriod(kDefaultPollPeriod),
      m_uiLoopPause(kavVeltServerTcpAccess::kDefaultLoopPause)
{
    const char* const fn = "kav::kavVeltSeverTcpClient::kavVeltSeverTcpClient";
    if (m_pSocket == nullptr)
        return;
    if (!m_pSocket->SetReceiveTimeOut(timeOut))
        report(2, "Can not set sosket receive timeout", fn, __LINE__);
    if (!m_pSocket->SetSendTimeOut(timeOut))
        report(2, "Can not set sosket send timeout", fn, __LINE__);
    if (!m_pSocket->SetKeepAlive(true))
        report(2, "Can not set keep alive", fn, __LINE__);
    const std::string local = address_part(m_pSocket->GetName());
    const std::string peer = address_part(m_pSocket->GetPeerName());
    // Both ends with the same address, whatever their ports, mean that the peer runs on this
    // machine: names ending in ":4000" and ":51000" compare equal once the port is cut off. The
    // empty test keeps two unknown names from matching each other.
    m_bLocal = !local.empty() && kavString::IsEqualNoCase(local, peer);
}

kavVeltSeverTcpClient* kavVeltSeverTcpClient::Self()
{
    return this;
}

// The workers were given this object as their user data, so they must be joined before its members
// are destroyed.
kavVeltSeverTcpClient::~kavVeltSeverTcpClient()
{
    kavErrorNoThrowScope noThrow;
    stop();
}

uint32_t kavVeltSeverTcpClient::GetHandle() const
{
    return m_uiHandle;
}

bool kavVeltSeverTcpClient::IsConnected() const
{
    kavOsScopedLock lock(m_mutex);
    return m_pSocket != nullptr && m_pSocket->IsValid() && m_pSocket->IsConnected();
}

// Gives a snapshot: the lock is released on return, so the bits may change before the caller acts
// on the answer.
bool kavVeltSeverTcpClient::is_state(uint8_t bits) const
{
    kavOsScopedLock lock(m_mutex);
    return m_state.IsSet(bits);
}

bool kavVeltSeverTcpClient::IsAuthenticated() const { return is_state(StateAuthenticated); }
bool kavVeltSeverTcpClient::IsZombie() const { return is_state(StateZombie); }
bool kavVeltSeverTcpClient::IsReady() const { return is_state(StateReady); }
bool kavVeltSeverTcpClient::IsCommand() const { return is_state(StateCommand); }

bool kavVeltSeverTcpClient::IsLocal() const
{
    kavOsScopedLock lock(m_mutex);
    return m_bLocal;
}

// Either pointer may be null to skip that name. Without a socket, as after stop(), both strings
// are left as they were.
void kavVeltSeverTcpClient::GetNames(std::string* name, std::string* peerName) const
{
    kavOsScopedLock lock(m_mutex);
    if (m_pSocket == nullptr)
        return;
    if (name != nullptr) {
        name->clear();
        *name = m_pSocket->GetName();
    }
    if (peerName != nullptr) {
        peerName->clear();
        *peerName = m_pSocket->GetPeerName();
    }
}

// Once stop() has dropped the socket, the caller's string stays unchanged although the name is
// still stored.
void kavVeltSeverTcpClient::GetUserName(std::string* user) const
{
    kavOsScopedLock lock(m_mutex);
    if (m_pSocket != nullptr && user != nullptr)
        *user = m_strUser;
}

int kavVeltSeverTcpClient::GetLevel() const
{
    kavOsScopedLock lock(m_mutex);
    return m_iLevel;
}

void kavVeltSeverTcpClient::SetLevel(int level)
{
    kavOsScopedLock lock(m_mutex);
    m_iLevel = level;
}

void kavVeltSeverTcpClient::SetUserName(const std::string& user)
{
    kavOsScopedLock lock(m_mutex);
    m_strUser = user;
}

void kavVeltSeverTcpClient::SetState(uint8_t bits)
{
    kavOsScopedLock lock(m_mutex);
    m_state.Set(bits);
}

void kavVeltSeverTcpClient::SetMaxPayloadSize(uint32_t size)
{
    // The socket moves at most INT_MAX bytes in one transfer.
    const uint32_t limit = static_cast<uint32_t>(INT_MAX) - kavVeltFrame::HeaderSize;
    kavOsScopedLock lock(m_mutex);
    // The header is part of the transfer, so the largest payload allowed plus its header makes
    // exactly INT_MAX bytes. A request for 0xFFFFFFFF is lowered to that limit without a report.
    m_uiMaxPayloadSize = size > limit ? limit : size;
}

uint32_t kavVeltSeverTcpClient::GetMaxPayloadSize() const
{
    kavOsScopedLock lock(m_mutex);
    return m_uiMaxPayloadSize;
}

// Both loops copy this at the start of a turn, so a new period applies from the next turn and not
// to a wait already running.
void kavVeltSeverTcpClient::SetPollPeriod(uint32_t milliseconds)
{
    kavOsScopedLock lock(m_mutex);
    m_uiPollPeriod = milliseconds;
}

void kavVeltSeverTcpClient::set_loop_pause(uint32_t milliseconds)
{
    kavOsScopedLock lock(m_mutex);
    m_uiLoopPause = milliseconds;
}

// True means that the queue now owns the frame, and the monitor loop or stop() will delete it; on
// false it stays with the caller. The checks and the append lock separately, so a frame added just
// after the worker has ended waits in the queue until stop() deletes it.
bool kavVeltSeverTcpClient::QueueFrame(kavVeltFrame* frame)
{
    if (frame == nullptr || !IsConnected() || IsZombie())
        return false;
    {
        kavOsScopedLock lock(m_mutex);
        m_sendQueue.push_back(frame);
    }
    // Signalled after the append, so that a woken monitor loop finds the frame. If the loop has
    // already taken it, the signal costs one pass over an empty queue, which resets the event.
    m_sendEvent.Signal();
    return true;
}

int kavVeltSeverTcpClient::ReadFrame(kavVeltFrame* frame, int* received)
{
    return ReadFrame(frame, received, 0);
}

// The count in received is zeroed before the first return, and a null pointer is replaced by a
// local, so the reader can always write to it. A missing socket gives -3, the code the command
// loop treats as a closed connection.
int kavVeltSeverTcpClient::ReadFrame(kavVeltFrame* frame, int* received, uint32_t wholeFrameTimeOut)
{
    int localReceived = 0;
    if (received == nullptr)
        received = &localReceived;
    *received = 0;
    if (m_pSocket == nullptr)
        return -3;
    static const veltread::ReaderTexts texts = {
        kSourceFile,
        "kav::kavVeltSeverTcpClient::ReadFrame",
        nullptr,
        "Thread command frame skipped, invalid CHK",
        &rejected_length,
        0,
        "Frame rejected, no buffer for the payload",
        "Frame rejected, invalid data",
    };
    return veltread::ReadFrame(*m_pSocket, frame, received, GetMaxPayloadSize(), texts, wholeFrameTimeOut);
}

// Sends at once on the caller's thread, past the queue, and leaves the frame with the caller. Only
// a complete image counts as success: if 30 of 50 bytes went out, the result is that of error 10
// and not 30.
int kavVeltSeverTcpClient::SendFrame(const kavIVeltFrame* frame)
{
    const char* const fn = "kav::kavVeltSeverTcpClient::SendFrame";
    if (IsZombie())
        return report(2, "Client is Zombie", fn, __LINE__);
    if (frame == nullptr)
        return report(7, "pFrame == 0", fn, __LINE__);
    if (m_pSocket == nullptr)
        return report(2, "m_pSocket == 0", fn, __LINE__);
    const int r = send_image(*m_pSocket, *frame);
    if (r >= 0 && static_cast<uint32_t>(r) == frame->GetBufferSize())
        return r;
    return report(10, "Can not send data", fn, __LINE__);
}

// The last step of both loops. Ready is cleared and zombie set under the same lock as the close,
// so no getter sees a ready connection whose socket this has closed. The socket object must
// survive until stop() has joined the thread.
void kavVeltSeverTcpClient::end_worker(const char* function, const char* exitMessage)
{
    {
        // Closed under the lock so the getters never use a released descriptor.
        kavOsScopedLock lock(m_mutex);
        m_state.Clear(StateReady);
        m_state.Set(StateZombie);
        if (m_pSocket != nullptr)
            m_pSocket->Close();
    }
    report(0, exitMessage, function, __LINE__);
}

// Waits for the send event and then empties the queue in one go: with three frames queued, one
// wake-up sends all three and a fourth pass finds the queue empty. A wait that times out is used
// to look for a stop request and for input from the client.
void kavVeltSeverTcpClient::thread_monitor(kavIOsThread* thread, void* userData)
{
    const char* const fn = "kav::kavVeltSeverTcpClient::thread_monitor";
    kavErrorNoThrowScope noThrow;
    kavVeltSeverTcpClient* self = static_cast<kavVeltSeverTcpClient*>(userData);
    self->SetState(StateReady);
    bool running = true;
    while (running) {
        uint32_t poll = 0;
        uint32_t pause = 0;
        {
            kavOsScopedLock lock(self->m_mutex);
            poll = self->m_uiPollPeriod;
            pause = self->m_uiLoopPause;
        }
        if (self->m_sendEvent.Wait(poll)) {
            for (;;) {
                kavVeltFrame* frame = nullptr;
                {
                    kavOsScopedLock lock(self->m_mutex);
                    if (self->m_sendQueue.empty()) {
                        if (self->m_state.IsSet(StateStopRequested)) {
                            running = false;
                        } else {
                            // Only while the queue is empty, under the lock
                            // QueueFrame appends under: no frame waits for a
                            // later frame's signal.
                            self->m_sendEvent.Reset();
                        }
                        break;
                    }
                    // Once taken off the queue the frame belongs to this loop, so the stop branch
                    // must delete it here. Frames still queued are left to stop().
                    frame = self->m_sendQueue.front();
                    self->m_sendQueue.pop_front();
                    if (self->m_state.IsSet(StateStopRequested)) {
                        delete frame;
                        running = false;
                        break;
                    }
                }
                // Kept because the frame is deleted before the messages below need its size. The
                // send runs without the lock, so stop() can take the lock and wake a send that a
                // slow peer holds up.
                const uint32_t size = frame->GetBufferSize();
                const int r = send_image(*self->m_pSocket, *frame);
                delete frame;
                if (r >= 0 && static_cast<uint32_t>(r) == size)
                    continue;
                // A failed or short send ends the connection, since the peer would take the next
                // frame's bytes for the rest of this one. With 60 of 100 bytes sent, the last
                // branch reports both numbers.
                if (r == -3)
                    report(0, "Exit Thread monitor socket close externally", fn, __LINE__);
                else if (r == -2)
                    report(0, "Exit Thread monitor socket connection too slow requested " +
                                  kavString::FromUInt(size),
                           fn, __LINE__);
                else if (r == -1)
                    report(0, "Exit Thread monitor socket error", fn, __LINE__);
                else
                    report(0, "Exit Thread monitor socket connection too slow requested " +
                                  kavString::FromUInt(size) + " sent:" + kavString::FromInt(r),
                           fn, __LINE__);
                running = false;
                break;
            }
            if (!running)
                break;
        } else {
            if (self->is_state(StateStopRequested))
                break;
            // The client sends nothing on its monitor connection after the
            // login: data or a close from it ends the connection.
            if (self->m_pSocket->IsReadyToReceive(1)) {
                report(0, "Exit Thread monitor socket, it ready to receive data ?", fn, __LINE__);
                break;
            }
        }
        // Pause and stop check in one: a false result ends the loop, a true one starts the next
        // turn.
        if (!thread->WaitForStop(pause))
            break;
    }
    self->m_sendEvent.Signal();
    self->end_worker(fn, "Exit Thread monitor kavVeltSeverTcpClient");
}

// Reads at most one frame per turn and calls OnFrame on this thread, so a slow handler delays the
// next read of this connection but not that of others.
void kavVeltSeverTcpClient::thread_command(kavIOsThread* thread, void* userData)
{
    const char* const fn = "kav::kavVeltSeverTcpClient::thread_command";
    kavErrorNoThrowScope noThrow;
    kavVeltSeverTcpClient* self = static_cast<kavVeltSeverTcpClient*>(userData);
    self->SetState(StateReady);
    // Lent to the server for one call only: one buffer serves every frame.
    kavVeltFrame frame;
    for (;;) {
        uint32_t poll = 0;
        uint32_t pause = 0;
        {
            kavOsScopedLock lock(self->m_mutex);
            poll = self->m_uiPollPeriod;
            pause = self->m_uiLoopPause;
        }
        if (self->m_pSocket->IsReadyToReceive(poll)) {
            // The shutdown made by stop() also makes the socket readable. This test leaves before
            // the read, so that an ordinary stop is not reported as a close from outside.
            if (self->is_state(StateStopRequested))
                break;
            int received = 0;
            const int r = self->ReadFrame(&frame, &received);
            if (r == -3) {
                report(0, "Exit Thread command socket close externally", fn, __LINE__);
                break;
            }
            if (r == -2) {
                report(0, "Exit Thread command socket connection too slow requested 9 recv:" +
                              kavString::FromInt(received),
                       fn, __LINE__);
                break;
            }
            if (r == -1) {
                report(0, "Exit Thread command socket error", fn, __LINE__);
                break;
            }
            // Refused data ends the connection, whereas a frame with a wrong checksum is merely
            // dropped below and the loop goes on.
            if (r == ReadInvalidData) {
                report(0, "Exit Thread command invalid data", fn, __LINE__);
                break;
            }
            if (frame.IsCheckSumValid()) {
                if (frame.GetValueType() != 0) {
                    if (self->m_pServer != nullptr)
                        self->m_pServer->OnFrame(self->GetHandle(), &frame);
                } else {
                    report(2, "Unknown frame revived [" + frame.ToString(16, true) + "]", fn, __LINE__);
                }
            }
        } else if (!self->IsConnected()) {
            // A socket that is gone answers no readiness wait: without this
            // the loop would spin until stopped.
            report(0, "Exit Thread command socket error", fn, __LINE__);
            break;
        }
        if (self->is_state(StateStopRequested))
            break;
        if (!thread->WaitForStop(pause))
            break;
    }
    self->end_worker(fn, "Exit Thread command kavVeltSeverTcpClient");
}

int kavVeltSeverTcpClient::start_monitor()
{
    static const veltworker::StartTexts texts = {kSourceFile, "kav::kavVeltSeverTcpClient::start_monitor",
                                                  "m_pThreadMonitor == 0",
                                                  "Can not start server client read thread"};
    return veltworker::Start(&m_pThreadMonitor, &kavVeltSeverTcpClient::thread_monitor, this,
                             kWorkerStackSize, texts);
}

int kavVeltSeverTcpClient::start_command()
{
    static const veltworker::StartTexts texts = {kSourceFile, "kav::kavVeltSeverTcpClient::start_command",
                                                  "m_pThreadCommand == 0",
                                                  "Can not start server client command thread"};
    return veltworker::Start(&m_pThreadCommand, &kavVeltSeverTcpClient::thread_command, this,
                             kWorkerStackSize, texts);
}

// Must be called from a thread other than the workers, because it joins them. A socket that fails
// to close is reported, yet the result is still 0.
int kavVeltSeverTcpClient::stop()
{
    // The flag goes up before the signal. A monitor loop woken first would find an empty queue and
    // no stop, reset the event and sleep for another poll period.
    SetState(StateStopRequested);
    m_sendEvent.Signal();
    {
        // Shut down only: a worker blocked on the descriptor wakes, and the
        // descriptor stays ours until the worker has been joined, so its
        // number cannot be handed to another socket under a running thread.
        kavOsScopedLock lock(m_mutex);
        // The cast gives null both for a plain socket and for no socket, and the branch below
        // tells the two apart.
        WakeableSocket* wakeable = dynamic_cast<WakeableSocket*>(m_pSocket);
        if (wakeable != nullptr) {
            wakeable->Wake();
        } else if (m_pSocket != nullptr) {
            // A socket given by someone else: the worker's own close is
            // the only other closer, and it closes under this lock unless
            // it closes inside a Receive.
            const int fd = m_pSocket->GetSocket();
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined without m_mutex held, because a worker needs that lock to finish in end_worker;
    // holding it here would deadlock.
    veltworker::Stop(&m_pThreadMonitor);
    veltworker::Stop(&m_pThreadCommand);
    kavOsTcpSocket* socket = nullptr;
    {
        kavOsScopedLock lock(m_mutex);
        socket = m_pSocket;
        // Cleared under the lock, so a getter sees either a whole socket or none, and the object
        // is deleted after that.
        m_pSocket = nullptr;
    }
    if (socket != nullptr) {
        if (socket->Close() != 0)
            report(2, "Can not close socket", "kav::kavVeltSeverTcpClient::stop", __LINE__);
        delete socket;
    }
    std::deque<kavVeltFrame*> left;
    {
        kavOsScopedLock lock(m_mutex);
        left.swap(m_sendQueue);
    }
    for (kavVeltFrame* frame : left)
        delete frame;
    return 0;
}

} // namespace kav
