// The ZOR client's life cycle: the two connections started and stopped as
// one link, their relation, the routing of received frames and the
// heartbeat.
#include <cstdio>
#include <new>

#include "kav_error.h"
#include "kav_time.h"
#include "kav_velttcpclientzor.h"
#include "velt/kav_velttcpclientzor_p.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_velttcpclientzor";

int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

kavVeltTcpClientZor* client_of(void* context)
{
    return static_cast<kavVeltTcpClientZor*>(context);
}

} // namespace

kavVeltTcpClientZor::kavVeltTcpClientZor()
    : m_port(kDefaultPort),
      m_threadHeartBeat(&kavVeltTcpClientZor::thread_heart_beat, this, false),
      m_lastReceiveTick(0),
      m_bReceived(false),
      m_heartBeatTimeOut(kDefaultHeartBeatTimeOut),
      m_heartBeatPeriod(kDefaultHeartBeatPeriod),
      m_bReadyReported(false),
      m_bRelationQueued(false),
      m_readyHook(nullptr),
      m_readyHookContext(nullptr),
      m_pUserData(nullptr),
      m_onReadyCallback(nullptr),
      m_onConnectionCallback(nullptr),
      m_onFrameCallback(nullptr),
      m_onDownloadConfigurationCallback(nullptr),
      m_onUploadConfigurationCallback(nullptr),
      m_bStaleDownloadTraced(false),
      m_bStaleUploadTraced(false)
{
    m_monitor.SetCallbacks(this, &kavVeltTcpClientZor::monitor_OnReady,
                           &kavVeltTcpClientZor::monitor_OnConnection,
                           &kavVeltTcpClientZor::monitor_OnAuthentication,
                           &kavVeltTcpClientZor::monitor_OnFrame);
    m_command.SetCallbacks(this, &kavVeltTcpClientZor::command_OnReady,
                           &kavVeltTcpClientZor::command_OnConnection,
                           &kavVeltTcpClientZor::command_OnAuthentication, nullptr);
}

kavVeltTcpClientZor::~kavVeltTcpClientZor()
{
    kavErrorNoThrowScope noThrow;
    Stop();
}

void kavVeltTcpClientZor::SetCallbacks(void* context, OnReadyCallback onReady,
                                       OnConnectionCallback onConnection, OnFrameCallback onFrame,
                                       OnDownloadConfigurationCallback onDownload,
                                       OnUploadConfigurationCallback onUpload)
{
    m_pUserData = context;
    m_onReadyCallback = onReady;
    m_onConnectionCallback = onConnection;
    m_onFrameCallback = onFrame;
    m_onDownloadConfigurationCallback = onDownload;
    m_onUploadConfigurationCallback = onUpload;
}

// ---- life cycle ----

int kavVeltTcpClientZor::Start(const std::string& address, unsigned short port,
                               const std::string& user, const std::string& password)
{
    Stop();
    m_address = address;
    m_port = port;
    m_user = user;
    m_password = password;
    const int result = start();
    if (!m_threadHeartBeat.Start(0))
        report(2, "Can not start Heart Beat", "kav::kavVeltTcpClientZor::Start", __LINE__);
    return result;
}

int kavVeltTcpClientZor::Stop()
{
    m_threadHeartBeat.Stop();
    {
        kavOsScopedLock lock(m_mutex);
        m_lastReceiveTick = 0;
        m_bReceived = false;
    }
    const int result = stop();
    m_address.clear();
    m_user.clear();
    m_password.clear();
    m_port = kDefaultPort;
    return result;
}

int kavVeltTcpClientZor::start()
{
    {
        kavOsScopedLock lock(m_mutex);
        m_bReadyReported = false;
        m_bRelationQueued = false;
    }
    if (m_command.Start(m_address, m_port, false, m_user, m_password) != 0)
        return report(2, "Can not start command socket", "kav::kavVeltTcpClientZor::start",
                      __LINE__);
    if (m_monitor.Start(m_address, m_port, true, m_user, m_password) == 0)
        return 0;
    m_command.Stop();
    return report(2, "Can not start monitor socket", "kav::kavVeltTcpClientZor::start", __LINE__);
}

int kavVeltTcpClientZor::stop()
{
    // Requests made for the link that goes now go with it, as those on the
    // command connection's queue do; requests made from here on wait for the
    // relation of the next start.
    {
        kavOsScopedLock lock(m_mutex);
        m_bRelationQueued = false;
        drop_held_requests();
    }
    m_command.Stop();
    const int result = m_monitor.Stop();
    // The application hears how a transfer that was under way ended.
    end_transfers("the connection was stopped");
    kavOsScopedLock lock(m_transferMutex);
    m_downloadConfiguration.Reset();
    m_uploadConfiguration.Reset();
    return result;
}

bool kavVeltTcpClientZor::IsConnected()
{
    return m_monitor.IsReady() && m_command.IsReady();
}

unsigned kavVeltTcpClientZor::GetHeartBeatTimeOut() const
{
    kavOsScopedLock lock(m_mutex);
    return m_heartBeatTimeOut;
}

void kavVeltTcpClientZor::SetHeartBeatTimeOut(unsigned milliseconds)
{
    kavOsScopedLock lock(m_mutex);
    m_heartBeatTimeOut = milliseconds;
}

unsigned kavVeltTcpClientZor::GetHeartBeatPeriod() const
{
    kavOsScopedLock lock(m_mutex);
    return m_heartBeatPeriod;
}

unsigned kavVeltTcpClientZor::GetSilence() const
{
    kavOsScopedLock lock(m_mutex);
    // Unsigned 32-bit difference, as the heartbeat's.
    return m_bReceived ? kavGetTickCount() - m_lastReceiveTick : 0;
}

void kavVeltTcpClientZor::SetHeartBeatPeriod(unsigned milliseconds)
{
    kavOsScopedLock lock(m_mutex);
    m_heartBeatPeriod = milliseconds;
}

std::string kavVeltTcpClientZor::GetUserName()
{
    return m_monitor.GetUserName();
}

void kavVeltTcpClientZorAccess::SetConnectionTiming(kavVeltTcpClientZor& client,
                                                    const kavVeltTcpClientTiming& timing,
                                                    const kavOsTcpSocketConnectorTiming& connectTiming)
{
    kavVeltTcpClientAccess::SetTiming(client.m_monitor, timing);
    kavVeltTcpClientAccess::SetTiming(client.m_command, timing);
    kavOsTcpSocketConnectorAccess::SetTiming(client.m_monitor, connectTiming);
    kavOsTcpSocketConnectorAccess::SetTiming(client.m_command, connectTiming);
}

void kavVeltTcpClientZorAccess::SetReadyHook(kavVeltTcpClientZor& client, void (*hook)(void* context),
                                             void* context)
{
    client.m_readyHook = hook;
    client.m_readyHookContext = context;
}

// ---- ready and relation ----

// Under m_mutex. The server learns from the relation which monitor
// connection answers the requests of this command connection; a request
// that reached it first would be answered to every monitor connection. So
// the relation goes first on the command connection, and the requests
// held until now follow it in their order.
int kavVeltTcpClientZor::set_relations()
{
    kavVeltFrame* frame = new (std::nothrow) kavVeltFrame();
    if (frame == nullptr)
        return report(6, "pFrame == 0", "kav::kavVeltTcpClientZor::set_relations", __LINE__);
    frame->SetScope(1);
    frame->SetCommand(CmdRelation);
    frame->SetAsULong(m_monitor.GetClientId());
    m_command.QueueFrame(frame);
    for (kavVeltFrame* request : m_heldRequests)
        m_command.QueueFrame(request);
    m_heldRequests.clear();
    m_bRelationQueued = true;
    return 0;
}

// Under m_mutex.
void kavVeltTcpClientZor::drop_held_requests()
{
    for (kavVeltFrame* request : m_heldRequests)
        delete request;
    m_heldRequests.clear();
}

// Both connections' worker threads come here as they start, each from its
// own ready handler, whose name a failure report carries. The pair is
// reported once per start of the connections: the test of both ready bits,
// the claim of the report and the relation are one step under the lock, so
// two threads that become ready at the same moment cannot both report, and
// no request (the heartbeat's, or one the application makes as soon as
// IsConnected turns true) can slip in ahead of the relation.
void kavVeltTcpClientZor::on_connection_ready(const char* handler)
{
    if (m_readyHook != nullptr)
        m_readyHook(m_readyHookContext);
    int related;
    {
        kavOsScopedLock lock(m_mutex);
        if (m_bReadyReported || !m_monitor.IsReady() || !m_command.IsReady())
            return;
        m_bReadyReported = true;
        related = set_relations();
    }
    if (related != 0) {
        report(2, "Can not set relation between clients", handler, __LINE__);
        return;
    }
    OnReady();
    if (m_onReadyCallback != nullptr)
        m_onReadyCallback(m_pUserData);
}

void kavVeltTcpClientZor::monitor_OnReady(void* context, const kavVeltTcpClient*)
{
    client_of(context)->on_connection_ready("kav::kavVeltTcpClientZor::monitor_OnReady");
}

void kavVeltTcpClientZor::command_OnReady(void* context, const kavVeltTcpClient*)
{
    client_of(context)->on_connection_ready("kav::kavVeltTcpClientZor::command_OnReady");
}

// ---- connection events ----

void kavVeltTcpClientZor::monitor_OnConnection(void* context, const kavVeltTcpClient* connection,
                                               int socketState, int connectionState)
{
    kavVeltTcpClientZor* self = client_of(context);
    // A connection whose worker ended leaves no way for a transfer's answers
    // or requests: the transfer ends here rather than wait for ever.
    if (socketState == 2)
        self->end_transfers("the link to the server was lost");
    self->OnConnection(connection, socketState, connectionState);
    if (self->m_onConnectionCallback != nullptr)
        self->m_onConnectionCallback(self->m_pUserData, connection, socketState, connectionState);
}

void kavVeltTcpClientZor::command_OnConnection(void* context, const kavVeltTcpClient* connection,
                                               int socketState, int connectionState)
{
    monitor_OnConnection(context, connection, socketState, connectionState);
}

void kavVeltTcpClientZor::monitor_OnAuthentication(void* context,
                                                   const kavVeltTcpClient* connection, int code,
                                                   const std::string&)
{
    // A login without an answer is no refusal: its cause has gone out as a
    // connection state already, and the connection tries again.
    if (code == 2 && connection != nullptr && connection->IsLoginUnanswered())
        return;
    monitor_OnConnection(context, connection, 0, code);
}

void kavVeltTcpClientZor::command_OnAuthentication(void* context,
                                                   const kavVeltTcpClient* connection, int code,
                                                   const std::string& message)
{
    monitor_OnAuthentication(context, connection, code, message);
}

// ---- received frames ----

void kavVeltTcpClientZor::monitor_OnFrame(void* context, const kavVeltTcpClient*,
                                          const kavIVeltFrame* frame)
{
    if (frame != nullptr)
        client_of(context)->route_frame(frame);
}

// A running transfer takes the frames of the commands it knows; every other
// frame still reaches the application, so parameter changes and log
// messages that arrive during a transfer are not lost. Steps and their
// notifications run under the transfer lock: the record a callback sees is
// never half written by a start or a stop on another thread.
void kavVeltTcpClientZor::route_frame(const kavIVeltFrame* frame)
{
    {
        kavOsScopedLock lock(m_mutex);
        m_lastReceiveTick = kavGetTickCount();
        m_bReceived = true;
    }
    bool consumed = false;
    {
        kavOsScopedLock lock(m_transferMutex);
        // What the server still streams for a download that has ended here
        // is of no use to anyone: a piece taken for a parameter update or
        // for a later download's would only mislead. A large file sends
        // hundreds of pieces, so the drop is traced once per stream.
        if (is_stale_download_answer(frame)) {
            if (!m_bStaleDownloadTraced) {
                m_bStaleDownloadTraced = true;
                report(0, "Answers of an ended download dropped",
                       "kav::kavVeltTcpClientZor::route_frame", __LINE__);
            }
            return;
        }
        if (m_downloadConfiguration.m_bRunning) {
            bool changed = false;
            const bool ended = update_download_configuration(frame, &changed);
            m_downloadConfiguration.m_bRunning = !ended;
            if (changed) {
                consumed = true;
                OnDownloadConfiguration(&m_downloadConfiguration);
                if (m_onDownloadConfigurationCallback != nullptr)
                    m_onDownloadConfigurationCallback(m_pUserData, &m_downloadConfiguration);
            }
        }
        // An upload answer out of the running upload's order is an ended
        // upload's, unless the running download took it (the database MD5
        // answers both); otherwise it is of no use to anyone either.
        if (m_uploadConfiguration.m_bRunning && is_stale_upload_answer(frame)) {
            if (!consumed && !m_bStaleUploadTraced) {
                m_bStaleUploadTraced = true;
                report(0, "Answers of an ended upload dropped",
                       "kav::kavVeltTcpClientZor::route_frame", __LINE__);
            }
            return;
        }
        if (m_uploadConfiguration.m_bRunning) {
            bool changed = false;
            const bool ended = update_upload_configuration(frame, &changed);
            m_uploadConfiguration.m_bRunning = !ended;
            if (changed) {
                consumed = true;
                OnUploadConfiguration(&m_uploadConfiguration);
                if (m_onUploadConfigurationCallback != nullptr)
                    m_onUploadConfigurationCallback(m_pUserData, &m_uploadConfiguration);
            }
        }
    }
    if (consumed)
        return;
    OnFrame(frame);
    if (m_onFrameCallback != nullptr)
        m_onFrameCallback(m_pUserData, frame);
}

// ---- heartbeat ----

void kavVeltTcpClientZor::thread_heart_beat(kavIOsThread* thread, void* userData)
{
    kavVeltTcpClientZor* self = client_of(userData);
    for (;;) {
        uint32_t timeOut;
        uint32_t lastReceive;
        uint32_t period;
        bool received;
        {
            kavOsScopedLock lock(self->m_mutex);
            timeOut = self->m_heartBeatTimeOut;
            lastReceive = self->m_lastReceiveTick;
            received = self->m_bReceived;
            period = self->m_heartBeatPeriod;
        }
        if (self->IsConnected()) {
            // Unsigned 32-bit difference: harmless across the tick's wrap.
            const uint32_t silence = received ? kavGetTickCount() - lastReceive : 0;
            std::printf("kavVeltTcpClientZor::[Heart beat...][%i]\n", static_cast<int>(silence));
            self->QuerySystemTimeStamp();
            // Twice the time-out in 64 bits: a large time-out must not wrap
            // into a small threshold.
            if (static_cast<uint64_t>(silence) > 2 * static_cast<uint64_t>(timeOut)) {
                report(1, "Reset connection with velt",
                       "kav::kavVeltTcpClientZor::thread_heart_beat", __LINE__);
                self->stop();
                self->start();
                // The new link's silence counts from its start, not from the
                // last frame of the old one; otherwise the first cycle that
                // finds it ready would restart it again at once.
                kavOsScopedLock lock(self->m_mutex);
                self->m_lastReceiveTick = kavGetTickCount();
            }
        }
        if (!thread->WaitForStop(period))
            break;
    }
    std::printf("kavVeltTcpClientZor::[Exit Heart beat!]\n");
}

// ---- event operations ----

void kavVeltTcpClientZor::OnReady()
{
    report(0, "VeltZor OnReady", "kav::kavVeltTcpClientZor::OnReady", __LINE__);
}

void kavVeltTcpClientZor::OnConnection(const kavVeltTcpClient* connection, int socketState,
                                       int connectionState)
{
    std::string message;
    kavString::Format(message, 64, "VeltZor OnConnection C[%p]S[%i]CS[%i]",
                      static_cast<const void*>(connection), socketState, connectionState);
    report(0, message, "kav::kavVeltTcpClientZor::OnConnection", __LINE__);
}

void kavVeltTcpClientZor::OnFrame(const kavIVeltFrame* frame)
{
    switch (frame->GetScope()) {
    case 0: kavConsoleColorYellow(); break;
    case 1: kavConsoleColorCyan(); break;
    case 2: kavConsoleColorGreen(); break;
    case 3: kavConsoleColorMagenta(); break;
    default: kavConsoleColorRed(); break;
    }
    std::printf("%s\n", frame->ToString(63, true).c_str());
    kavConsoleColorReset();
}

void kavVeltTcpClientZor::OnDownloadConfiguration(const DownloadConfiguration* record)
{
    kavConsoleColorCyan();
    std::printf("kavVeltTcpClientZor::OnDownloadConfiguration "
                "[%s][%i][%s][%i][%i][%.3f][%s][%s][%s]\n",
                record->IsEnd() ? "true" : "false", record->GetError(),
                record->GetInfo().c_str(), static_cast<int>(record->GetServerBytes()),
                static_cast<int>(record->GetReceivedBytes()),
                static_cast<double>(record->GetPercentage()), record->GetClientFile().c_str(),
                record->GetClientMd5File().c_str(), record->GetServerMd5File().c_str());
    if (record->IsEnd())
        std::printf(record->GetError() == 0 ? "New configuration is ready\n" : "Download Error\n");
    kavConsoleColorReset();
}

void kavVeltTcpClientZor::OnUploadConfiguration(const UploadConfiguration* record)
{
    kavConsoleColorCyan();
    std::printf("kavVeltTcpClientZor::OnUploadConfiguration "
                "[%s][%i][%s][%i][%i][%.3f][%s][%s][%s]\n",
                record->IsEnd() ? "true" : "false", record->GetError(),
                record->GetInfo().c_str(), static_cast<int>(record->GetClientBytes()),
                static_cast<int>(record->GetSentBytes()),
                static_cast<double>(record->GetPercentage()), record->GetClientFile().c_str(),
                record->GetClientMd5File().c_str(), record->GetServerMd5File().c_str());
    kavConsoleColorReset();
}

} // namespace kav
