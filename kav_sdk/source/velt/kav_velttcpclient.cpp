/*
 * Connects to a Velt server, logs in and then runs one worker on the connection. The connector's
 * thread calls OnTcpSocketConnector, which sends the login and, once accepted, starts either the
 * monitor loop, which receives frames for the callbacks, or the command loop, which sends queued
 * frames. A login without a usable answer closes the socket and lets the connector try again,
 * while a refusal is final. The mutex guards the settings, state bits and queue. stop() wakes the
 * socket and joins the connector before the workers, since the connector's thread is the one that
 * starts them.
 */
#include "kav_velttcpclient.h"
#include "velt/kav_velttcpclient_p.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "kav_error.h"
#include "kav_value.h"
#include "os/kav_ossocket_posix.h"
#include "velt/kav_veltframereader.h"
#include "velt/kav_veltworker.h"

namespace kav {

// login and the monitor loop look for ReadInvalidData in results that come from the frame reader.
// If the values differed, refused data would be announced as a plain socket error.
static_assert(kavVeltTcpClient::ReadInvalidData == veltread::kInvalidData,
              "the reader's refusal is the connection's");

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_velttcpclient";
const uint32_t kWorkerStackSize = 0x100000;
const unsigned char kScopeWrite = 1;
const unsigned char kDataBufferType = 13;

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// The socket's time-outs are ints; a huge configured value must not turn
// negative (which the system refuses).
int to_timeout(uint32_t ms)
{
    // For example 3000000000 exceeds INT_MAX (2147483647) and becomes INT_MAX, while 5000 passes
    // unchanged.
    return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

kavString refused_length(const kavVeltFrame& frame)
{
    return "Invalid frame length " + kavString::FromUInt(frame.GetPayloadSize()) + " for value type " +
           kavString::FromUInt(frame.GetValueType());
}

} // namespace

// ---- the socket ----------------------------------------------------------------

int kavVeltTcpClient::WakeableSocket::Close()
{
    kavOsScopedLock lock(m_closeMutex);
    return kavOsTcpSocket::Close();
}

void kavVeltTcpClient::WakeableSocket::Wake()
{
    // Under the close lock the descriptor read here is still ours: nobody can
    // release it (and the system hand its number to another socket) before
    // the shutdown below has been made.
    kavOsScopedLock lock(m_closeMutex);
    const int fd = GetSocket();
    if (fd == ossock::kInvalidSocket)
        return;
    // Nothing looks at err: stop() goes on to its joins whether or not the shutdown succeeded.
    int err = 0;
    ossock::Shutdown(fd, &err);
}

// ---- life ------------------------------------------------------------------------

kavVeltTcpClient::kavVeltTcpClient()
    : kavOsTcpSocketConnector(&m_socket), m_state(0), m_bMonitor(false), m_uiClientId(0),
      m_pThreadMonitor(nullptr), m_pThreadCommand(nullptr), m_pUserData(nullptr),
      m_onReadyCallback(nullptr), m_onConnectionCallback(nullptr), m_onAuthenticationCallback(nullptr),
      m_onFrameCallback(nullptr), m_pTiming(new kavVeltTcpClientTiming()), m_stopping(false),
      m_loginUnanswered(false)
{
}

// The connector and worker threads use this object's members, so they must have ended before any
// member is destroyed.
kavVeltTcpClient::~kavVeltTcpClient()
{
    kavErrorNoThrowScope noThrow;
    stop();
}

void kavVeltTcpClient::SetCallbacks(void* owner, kavVeltTcpClientReadyCallback onReady,
                                    kavVeltTcpClientConnectionCallback onConnection,
                                    kavVeltTcpClientAuthenticationCallback onAuthentication,
                                    kavVeltTcpClientFrameCallback onFrame)
{
    // Stored without the lock and read without it by the connector and worker threads, so the
    // callbacks must be set before Start. The owner is handed back untouched as the first argument
    // of each callback.
    m_pUserData = owner;
    m_onReadyCallback = onReady;
    m_onConnectionCallback = onConnection;
    m_onAuthenticationCallback = onAuthentication;
    m_onFrameCallback = onFrame;
}

// login and the worker loops copy the timing once when they begin, so a change reaches a running
// loop only with the next connection. The public ReadFrame fetches its payload limit on every
// call.
void kavVeltTcpClientAccess::SetTiming(kavVeltTcpClient& client, const kavVeltTcpClientTiming& timing)
{
    kavOsScopedLock lock(client.m_mutex);
    *client.m_pTiming = timing;
}

kavVeltTcpClientTiming kavVeltTcpClientAccess::GetTiming(kavVeltTcpClient& client)
{
    return client.get_timing();
}

kavVeltTcpClientTiming kavVeltTcpClient::get_timing()
{
    kavOsScopedLock lock(m_mutex);
    return *m_pTiming;
}

// A result of 0 says only that the connector has started; whether the connection and the login
// succeed is told later through the notifications. The earlier run is stopped first, so no thread
// is using the settings while they change.
int kavVeltTcpClient::Start(const std::string& address, unsigned short port, bool monitor,
                            const std::string& user, const std::string& password)
{
    Stop();
    {
        kavOsScopedLock lock(m_mutex);
        m_bMonitor = monitor;
        m_strUser = user;
        m_strPassword = password;
    }
    SetSettings(address, port, 0);
    if (kavOsTcpSocketConnector::Start() != 0)
        return report(2, "Can not start kavOsTcpSocketConnector", "kav::kavVeltTcpClient::Start", __LINE__);
    return 0;
}

int kavVeltTcpClient::Stop()
{
    stop();
    return 0;
}

// Joins the connector and the workers, so it must not be called from a callback, which runs on one
// of those threads.
int kavVeltTcpClient::stop()
{
    // Wake whoever is blocked on the socket (a login waiting for its answer,
    // a worker in a receive or a send) without releasing the descriptor: it
    // is closed only once every thread that may use it has been joined.
    m_stopping = true;
    m_socket.Wake();

    // Joined first because its thread runs login, which can still start a worker. After this the
    // worker pointers no longer change, and the calls below catch a worker started at the last
    // moment.
    kavOsTcpSocketConnector::Stop();

    {
        // Unsent frames are dropped, not flushed. A frame that the command loop has already taken
        // off the queue is deleted by that loop.
        kavOsScopedLock lock(m_mutex);
        for (kavVeltFrame* frame : m_sendQueue)
            delete frame;
        m_sendQueue.clear();
    }

    // The lock is released by now, as a worker takes it at its start and around the queue and
    // could otherwise never end.
    veltworker::Stop(&m_pThreadCommand);
    veltworker::Stop(&m_pThreadMonitor);

    // A refused login started no worker and kept its socket open, so in that case this close is
    // the one that releases it.
    if (m_socket.Close() != 0)
        report(2, "Can not close socket", "kav::kavVeltTcpClient::stop", __LINE__);

    {
        kavOsScopedLock lock(m_mutex);
        // Clears authenticated, ready and sender together. The client id is not reset and keeps
        // the value of the last accepted login.
        m_state = kavFlags(0);
    }
    // Lowered only after the joins, because login and both loops check it to keep quiet about
    // failures that the stop itself caused. Left set, it would make the next Start connect without
    // logging in.
    m_stopping = false;
    return 0;
}

// ---- notifications -----------------------------------------------------------

void kavVeltTcpClient::OnConnection(int socketState, int connectionState)
{
    if (m_onConnectionCallback == nullptr)
        printf("Socket State %i Connection State %i\n", socketState, connectionState);
}

// The codes sent by login are 0 for accepted, 1 for a server that is full, and 2 for a refusal or
// a failed exchange.
void kavVeltTcpClient::OnAuthentication(int code, const std::string& message)
{
    if (m_onAuthenticationCallback == nullptr)
        printf("Authentication state %i msg:%s\n", code, message.c_str());
}

void kavVeltTcpClient::OnReady(const kavVeltTcpClient* client)
{
    if (m_onReadyCallback == nullptr)
        printf("Client %p ready\n", static_cast<const void*>(client));
}

void kavVeltTcpClient::OnFrame(const kavIVeltFrame* frame)
{
    if (m_onFrameCallback == nullptr && frame != nullptr)
        printf("%s\n", frame->ToString(16, true).c_str());
}

void kavVeltTcpClient::notify_ready()
{
    OnReady(this);
    if (m_onReadyCallback != nullptr)
        m_onReadyCallback(m_pUserData, this);
}

void kavVeltTcpClient::notify_frame(const kavIVeltFrame* frame)
{
    OnFrame(frame);
    if (m_onFrameCallback != nullptr)
        m_onFrameCallback(m_pUserData, this, frame);
}

// OnConnection runs first and then the callback if one is set, both on the thread that raised the
// event. No lock is held here, so a callback may use the getters that take the mutex.
void kavVeltTcpClient::notify_connection(int socketState, int connectionState)
{
    OnConnection(socketState, connectionState);
    if (m_onConnectionCallback != nullptr)
        m_onConnectionCallback(m_pUserData, this, socketState, connectionState);
}

void kavVeltTcpClient::notify_authentication(int code, const std::string& message)
{
    OnAuthentication(code, message);
    if (m_onAuthenticationCallback != nullptr)
        m_onAuthenticationCallback(m_pUserData, this, code, message);
}

// ---- login ---------------------------------------------------------------------------

void kavVeltTcpClient::OnTcpSocketConnector(int state)
{
    kavOsTcpSocketConnector::OnTcpSocketConnector(state);
    notify_connection(state, 3);
    // State 1 is passed on to the owner but leads to no login; any other state goes on to log in
    // on this thread.
    if (state == 1)
        return;
    // A connect that lands while the owner is stopping is not logged in: the
    // stop has already woken the socket and is about to join this thread.
    if (m_stopping)
        return;
    login();
}

// Sends one request and waits for one answer on the connector's thread. It ends in one of three
// ways: accepted, with a worker started; refused, with the socket left open; or unanswered, with
// the socket closed for another attempt.
void kavVeltTcpClient::login()
{
    const char* const fn = "kav::kavVeltTcpClient::OnTcpSocketConnector";
    const kavVeltTcpClientTiming timing = get_timing();
    // Set before the first transfer, so that a silent server cannot hold the connector's thread in
    // a send or receive beyond the configured time.
    m_socket.SetSendTimeOut(to_timeout(timing.socketTimeOut));
    m_socket.SetReceiveTimeOut(to_timeout(timing.socketTimeOut));

    uint32_t command = 0;
    std::string text;
    {
        kavOsScopedLock lock(m_mutex);
        command = m_bMonitor ? MonitorLoginCommand : CommandLoginCommand;
        // User "ann" with password "x1" gives "ann|x1". Both are copied under the same lock as the
        // login kind, so the request is built from one set of settings.
        text = m_strUser + "|" + m_strPassword;
    }
    std::vector<unsigned char> scrambled(text.size());
    // The XOR works byte by byte and keeps the length, so "ann|x1" stays six bytes. Applying the
    // same key again gives back the text.
    for (size_t i = 0; i < text.size(); ++i)
        scrambled[i] = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ LoginKey);

    kavVeltFrame request;
    request.SetScope(kScopeWrite);
    request.SetCommand(command);
    request.SetAsData(scrambled.data(), static_cast<unsigned>(scrambled.size()));

    // Reset for this attempt, because retry_after_connect must judge the current login and not an
    // earlier one.
    m_loginUnanswered = false;
    const int sent = SendFrame(&request);
    if (sent != static_cast<int>(request.GetBufferSize())) {
        const char* const message = "Can not send Authnetication request";
        report(2, message, fn, __LINE__);
        // The send result becomes the connection state told to the owner: -2 gives 5, -3 gives 8,
        // and anything else, a short send included, gives 4. run_command uses the same numbers.
        give_up_login(sent == -2 ? 5 : (sent == -3 ? 8 : 4));
        notify_authentication(2, message);
        return;
    }

    kavVeltFrame answer;
    int received = 0;
    // The answer has a payload limit of its own, apart from the one for frames after the login.
    const int read = read_frame(&answer, &received, timing.maxLoginPayload);
    if (read != static_cast<int>(answer.GetBufferSize()) || read < 0) {
        const char* const message = "Can not receive Authnetication response";
        report(2, message, fn, __LINE__);
        // Refused data gives 7, a time-out (-2) gives 6, a closed socket (-3) gives 8 and the rest
        // 4. A time-out while sending is 5, so the owner can tell the two directions apart.
        give_up_login(read == ReadInvalidData ? 7 : (read == -2 ? 6 : (read == -3 ? 8 : 4)));
        notify_authentication(2, message);
        return;
    }

    // The answer must repeat the request's command and carry a data buffer. Anything else counts
    // as unanswered and is retried; the owner hears connection state 7 but gets no authentication
    // notice.
    if (!answer.IsCheckSumValid() || answer.GetCommand() != command ||
        answer.GetValueType() != kDataBufferType) {
        report(0, "Authnetication response does not answer the request", fn, __LINE__);
        give_up_login(7);
        return;
    }

    const unsigned char* payload = answer.GetPayload();
    const uint32_t length = answer.GetPayloadSize();
    // The first payload byte is the status. An empty answer is given status 2 and so ends as a
    // failed login.
    const unsigned char status = (payload != nullptr && length >= 1) ? payload[0] : 2;
    if (status == 0 && length >= 5) {
        {
            kavOsScopedLock lock(m_mutex);
            m_state.Set(StateAuthenticated);
            // The id follows the status with its lowest byte first: bytes 2A 01 00 00 give 0x12A,
            // which is 298. The casts come before the shifts so that a top byte of 0x80 or more
            // does not reach the sign bit of an int.
            m_uiClientId = static_cast<uint32_t>(payload[1]) | (static_cast<uint32_t>(payload[2]) << 8) |
                           (static_cast<uint32_t>(payload[3]) << 16) | (static_cast<uint32_t>(payload[4]) << 24);
        }
        // Told before the worker starts, so the owner hears of the login before the ready notice
        // that the worker sends.
        notify_authentication(0, "Authentication success");
        if (m_stopping)
            return;
        if (command == MonitorLoginCommand)
            start_monitor();
        else
            start_command();
    } else if (status == 1) {
        // Despite the text, the authenticated bit is not set and no worker starts, so the
        // connection stays open but idle until it is stopped.
        notify_authentication(1, "Authentication success but max clients reached");
    } else {
        // Also an acceptance too short to carry the client id.
        notify_authentication(2, "Authentication failed");
    }
}

// A login that got no answer says nothing about the password: the server may
// only be slow or the link gone. The connection is closed, which makes the
// connector try again at its own rhythm until the owner stops it; a refused
// login keeps its socket and stays final.
void kavVeltTcpClient::give_up_login(int connectionState)
{
    // Set before the notifications, so an owner told of a failure can ask IsLoginUnanswered at
    // once and tell a lost answer from a refused password.
    m_loginUnanswered = true;
    m_socket.Close();
    notify_connection(0, connectionState);
}

bool kavVeltTcpClient::IsLoginUnanswered() const
{
    return m_loginUnanswered;
}

bool kavVeltTcpClient::retry_after_connect()
{
    // Asked right after this thread's own login: only an unanswered one is
    // tried again, and never while the owner stops.
    return m_loginUnanswered && !m_stopping;
}

// ---- frames ---------------------------------------------------------------------------

int kavVeltTcpClient::SendFrame(const kavIVeltFrame* frame)
{
    if (frame == nullptr)
        return report(7, "pFrame == 0", "kav::kavVeltTcpClient::SendFrame", __LINE__);
    const uint32_t size = frame->GetBufferSize();
    // The -1 matches a socket error, so the command loop ends the connection over such a frame
    // instead of skipping it.
    if (size > static_cast<uint32_t>(INT_MAX)) {
        report(7, "Frame too large", "kav::kavVeltTcpClient::SendFrame", __LINE__);
        return -1;
    }
    return m_socket.Send(reinterpret_cast<const char*>(frame->GetBuffer()), static_cast<int>(size));
}

int kavVeltTcpClient::ReadFrame(kavVeltFrame* frame, int* received)
{
    return read_frame(frame, received, get_timing().maxPayload);
}

// Login passes its own small-exchange limit here, and the other callers pass maxPayload. The texts
// are filled in by position, so they must follow the order of the fields in ReaderTexts.
int kavVeltTcpClient::read_frame(kavVeltFrame* frame, int* received, uint32_t maxPayload)
{
    static const veltread::ReaderTexts texts = {
        kSourceFile,
        "kav::kavVeltTcpClient::ReadFrame",
        "Can not allocate frame header",
        "Invalid frame check sum, frame skipped",
        &refused_length,
        6,
        "Can not allocate frame payload",
        "Invalid frame payload",
    };
    return veltread::ReadFrame(m_socket, frame, received, maxPayload, texts);
}

// Takes ownership of the frame: the command loop deletes it after the send, or stop() deletes it
// unsent. Queue frames after Start, since Start begins with a stop that empties the queue. Nothing
// is signalled, so a frame can wait for one send pause before the loop sees it.
void kavVeltTcpClient::QueueFrame(kavVeltFrame* frame)
{
    if (frame == nullptr)
        return;
    kavOsScopedLock lock(m_mutex);
    m_sendQueue.push_back(frame);
}

// ---- state -----------------------------------------------------------------------------

bool kavVeltTcpClient::IsAuthenticated()
{
    kavOsScopedLock lock(m_mutex);
    return m_state.IsSet(StateAuthenticated);
}

bool kavVeltTcpClient::IsReady()
{
    kavOsScopedLock lock(m_mutex);
    return m_state.IsSet(StateReady);
}

bool kavVeltTcpClient::IsSender()
{
    kavOsScopedLock lock(m_mutex);
    return m_state.IsSet(StateSender);
}

bool kavVeltTcpClient::IsSocketConnected()
{
    kavOsScopedLock lock(m_mutex);
    return m_socket.IsValid() && m_socket.IsConnected();
}

// Valid only while IsAuthenticated is true: it is 0 before the first accepted login and is not
// cleared by a stop.
unsigned kavVeltTcpClient::GetClientId()
{
    kavOsScopedLock lock(m_mutex);
    return m_uiClientId;
}

std::string kavVeltTcpClient::GetUserName()
{
    kavOsScopedLock lock(m_mutex);
    return m_strUser;
}

// ---- workers -----------------------------------------------------------------------------

int kavVeltTcpClient::start_monitor()
{
    static const veltworker::StartTexts texts = {kSourceFile, "kav::kavVeltTcpClient::start_monitor",
                                                  "m_pThreadMonitor == 0",
                                                  "Can not start server client read thread"};
    return veltworker::Start(&m_pThreadMonitor, &kavVeltTcpClient::thread_monitor, this,
                             kWorkerStackSize, texts);
}

int kavVeltTcpClient::start_command()
{
    static const veltworker::StartTexts texts = {kSourceFile, "kav::kavVeltTcpClient::start_command",
                                                  "m_pThreadCommand == 0",
                                                  "Can not start server client command thread"};
    return veltworker::Start(&m_pThreadCommand, &kavVeltTcpClient::thread_command, this,
                             kWorkerStackSize, texts);
}

// The thread needs a plain function, so the object travels as user data and the work is done in
// the member function.
void kavVeltTcpClient::thread_monitor(kavIOsThread* pThread, void* pUserData)
{
    static_cast<kavVeltTcpClient*>(pUserData)->run_monitor(pThread);
}

void kavVeltTcpClient::thread_command(kavIOsThread* pThread, void* pUserData)
{
    static_cast<kavVeltTcpClient*>(pUserData)->run_command(pThread);
}

// Receives at most one frame per turn and hands it on. A poll that ends with nothing to read is
// normal and leads straight to the pause.
void kavVeltTcpClient::run_monitor(kavIOsThread* pThread)
{
    const char* const fn = "kav::kavVeltTcpClient::thread_monitor";
    kavErrorNoThrowScope noThrow;
    {
        // Ready is set before the notice, so a callback that asks IsReady gets true, and the lock
        // is released first so that it can ask.
        kavOsScopedLock lock(m_mutex);
        m_state.Set(StateReady);
    }
    notify_ready();
    const kavVeltTcpClientTiming timing = get_timing();
    // A received frame is lent to the callback for one call only, so one
    // buffer serves every frame of the connection.
    kavVeltFrame frame;
    for (;;) {
        if (m_socket.IsReadyToReceive(timing.receivePoll)) {
            int received = 0;
            const int r = read_frame(&frame, &received, timing.maxPayload);
            if (r < 0) {
                // The default 4 stands for a plain socket error. The branches replace it with 8
                // for a close, 6 for a time-out and 7 for refused data, as in login.
                int connectionState = 4;
                if (r == -3) {
                    connectionState = 8;
                    report(0, "Socket closed by host", fn, __LINE__);
                } else if (r == -2) {
                    connectionState = 6;
                    report(0, "Socket connection too slow recv:" + kavString::FromInt(received), fn, __LINE__);
                } else if (r == ReadInvalidData) {
                    connectionState = 7;
                    report(0, "Invalid data received", fn, __LINE__);
                } else {
                    report(0, "Socket error", fn, __LINE__);
                }
                // A failure caused by our own stop's wake-up is not a lost link.
                if (!m_stopping)
                    notify_connection(0, connectionState);
                break;
            }
            // A wrong checksum costs only this frame; the connection stays up and the loop reads
            // on.
            if (frame.IsCheckSumValid())
                notify_frame(&frame);
        }
        if (!pThread->WaitForStop(timing.receivePause))
            break;
    }
    // Runs after a failure and after a stop alike, so a lost link gives two notices: (0, reason)
    // and then (2, 0). The ready and authenticated bits stay set until stop() clears them, so
    // IsSocketConnected is the one to ask about the link.
    m_socket.Close();
    notify_connection(2, 0);
    report(0, "Exit thread_monitor", fn, __LINE__);
}

// Sends queued frames and reads nothing. A link that is lost while the queue is empty is therefore
// noticed only when the next frame is sent.
void kavVeltTcpClient::run_command(kavIOsThread* pThread)
{
    const char* const fn = "kav::kavVeltTcpClient::thread_command";
    kavErrorNoThrowScope noThrow;
    {
        kavOsScopedLock lock(m_mutex);
        m_state.Set(StateReady | StateSender);
    }
    notify_ready();
    const kavVeltTcpClientTiming timing = get_timing();
    while (!pThread->IsStopRequested()) {
        kavVeltFrame* frame = nullptr;
        {
            kavOsScopedLock lock(m_mutex);
            if (!m_sendQueue.empty()) {
                frame = m_sendQueue.front();
                m_sendQueue.pop_front();
            }
        }
        // At most one frame goes out per turn, so ten queued frames take ten turns with a pause
        // after each. The send is made without the lock, which keeps QueueFrame from waiting
        // behind a slow peer.
        if (frame != nullptr) {
            // Read before the delete because the time-out message below still needs it.
            const uint32_t size = frame->GetBufferSize();
            const int r = SendFrame(frame);
            delete frame;
            if (r == -3 || r == -2 || r == -1) {
                int connectionState = 4;
                if (r == -3) {
                    connectionState = 8;
                    report(0, "Socket closed by host", fn, __LINE__);
                } else if (r == -2) {
                    connectionState = 5;
                    report(0, "Socket send time out size:" + kavString::FromUInt(size), fn, __LINE__);
                } else {
                    report(0, "Socket error", fn, __LINE__);
                }
                // When stop() has woken the socket, the failed send is its own doing, so the owner
                // is told only of the final (2, 0).
                if (!m_stopping)
                    notify_connection(0, connectionState);
                break;
            }
        }
        // A false result means that a stop was requested, and frames still in the queue then stay
        // there for stop() to delete.
        if (!pThread->WaitForStop(timing.sendPause))
            break;
    }
    m_socket.Close();
    notify_connection(2, 0);
    report(0, "Exit thread_command", fn, __LINE__);
}

} // namespace kav
