#include "kav_veltservertcp.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "kav_error.h"
#include "kav_string.h"
#include "velt/kav_veltservertcp_p.h"
#include "velt/kav_veltworker.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_veltservertcp";

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

const uint8_t kStateStopRequested = 1;
const uint32_t kServerStackSize = 0x40000;
const uint32_t kAuthenticationStackSize = 0x80000;

std::string hex_handle(uint32_t handle)
{
    std::string text;
    kavString::Format(text, 32, "0x%X", handle);
    return text;
}

std::string pointer_text(const char* format, const void* pointer)
{
    std::string text;
    kavString::Format(text, 64, format, pointer);
    return text;
}

// A heap copy of a lent frame for a send queue.
kavVeltFrame* copy_frame(const kavIVeltFrame* frame)
{
    kavVeltFrame* copy = new (std::nothrow) kavVeltFrame();
    if (copy == nullptr)
        return nullptr;
    const uint32_t size = frame->GetBufferSize();
    if (frame->GetBuffer() == nullptr || copy->reset_buffer(size) == nullptr) {
        delete copy;
        return nullptr;
    }
    std::memcpy(copy->GetBuffer(), frame->GetBuffer(), size);
    return copy;
}

// Handle 0 names no connection: the texts asked for come back empty.
bool names_of_no_client(std::string* first, std::string* second)
{
    if (first != nullptr)
        first->clear();
    if (second != nullptr)
        second->clear();
    return false;
}

} // namespace

kavOsTcpSocket* kavVeltServerTcp::AcceptingSocket::create_accepted_socket(int handle)
{
    return new (std::nothrow) kavVeltSeverTcpClient::WakeableSocket(handle);
}

kavVeltServerTcp::kavVeltServerTcp()
    : m_state(0),
      m_uiAuthenticationCount(0),
      m_uiReapingCount(0),
      m_uiAcceptedCount(0),
      m_uiLoopPause(kavVeltServerTcpAccess::kDefaultLoopPause),
      m_acceptedHook(nullptr),
      m_acceptedHookContext(nullptr),
      m_pThread(nullptr)
{
}

kavVeltServerTcp::~kavVeltServerTcp()
{
    kavErrorNoThrowScope noThrow;
    if (Stop() != 0)
        report(2, "Can not stop Velt Tcp Server", "kav::kavVeltServerTcp::~kavVeltServerTcp", __LINE__);
}

void kavVeltServerTcp::SetSettings(const Settings& settings)
{
    kavOsScopedLock lock(m_mutex);
    m_settings = settings;
}

kavVeltServerTcp::Settings kavVeltServerTcp::GetSettings() const
{
    kavOsScopedLock lock(m_mutex);
    return m_settings;
}

bool kavVeltServerTcp::is_stop_requested() const
{
    kavOsScopedLock lock(m_mutex);
    return m_state.IsSet(kStateStopRequested);
}

int kavVeltServerTcp::Start()
{
    const char* const fn = "kav::kavVeltServerTcp::Start";
    if (Stop() != 0)
        return report(2, "Can not stop server thread", fn, __LINE__);
    const veltworker::StartTexts texts = {kSourceFile, fn, "m_pThread == 0", "Can not start server thread"};
    return veltworker::Start(&m_pThread, &kavVeltServerTcp::thread_server, this,
                             kServerStackSize, texts);
}

int kavVeltServerTcp::Stop()
{
    const char* const fn = "kav::kavVeltServerTcp::Stop";
    {
        // Shut the listening socket down, do not close it: the server thread
        // may be inside Accept on its descriptor, which must not be released
        // (and reused) before that thread has been joined. The stop bit,
        // set under the same lock that reset_server runs under, keeps the
        // thread from making a new listening socket.
        kavOsScopedLock lock(m_mutex);
        m_state.Set(kStateStopRequested);
        const int fd = m_serverSocket.GetSocket();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    veltworker::Stop(&m_pThread);
    if (close_server() != 0)
        return report(2, "Can not close server", fn, __LINE__);
    {
        kavOsScopedLock lock(m_mutex);
        m_state.Clear(kStateStopRequested);
    }
    for (;;) {
        {
            kavOsScopedLock lock(m_mutex);
            if (m_uiAuthenticationCount == 0)
                break;
        }
        kavOsThread::Sleep(1);
    }
    std::deque<kavVeltSeverTcpClient*> monitors;
    std::deque<kavVeltSeverTcpClient*> commands;
    {
        kavOsScopedLock lock(m_mutex);
        report(0, "Clients relations count:" + kavString::FromUInt(static_cast<unsigned>(m_relations.size())),
               fn, __LINE__);
        m_relations.clear();
        report(0, "Client monitor count:" + kavString::FromUInt(static_cast<unsigned>(m_monitorClients.size())),
               fn, __LINE__);
        monitors.swap(m_monitorClients);
        report(0, "Client commands count:" + kavString::FromUInt(static_cast<unsigned>(m_commandClients.size())),
               fn, __LINE__);
        commands.swap(m_commandClients);
        m_uiReapingCount += static_cast<uint32_t>(monitors.size() + commands.size());
    }
    // Outside the lock: a live connection's worker may be waiting for it.
    for (kavVeltSeverTcpClient* client : monitors)
        delete client;
    for (kavVeltSeverTcpClient* client : commands)
        delete client;
    {
        kavOsScopedLock lock(m_mutex);
        m_uiReapingCount -= static_cast<uint32_t>(monitors.size() + commands.size());
    }
    return 0;
}

uint16_t kavVeltServerTcp::GetPort() const
{
    kavOsScopedLock lock(m_mutex);
    if ((m_serverSocket.GetFlags() & kavOsTcpSocket::FlagListening) == 0 || !m_serverSocket.IsValid())
        return 0;
    const std::string name = m_serverSocket.GetName();
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos)
        return 0;
    unsigned port = 0;
    if (std::sscanf(name.c_str() + colon + 1, "%u", &port) != 1 || port > 0xFFFF)
        return 0;
    return static_cast<uint16_t>(port);
}

unsigned kavVeltServerTcp::GetMonitorCount() const
{
    kavOsScopedLock lock(m_mutex);
    return static_cast<unsigned>(m_monitorClients.size());
}

unsigned kavVeltServerTcp::GetCommandCount() const
{
    kavOsScopedLock lock(m_mutex);
    return static_cast<unsigned>(m_commandClients.size());
}

void kavVeltServerTcp::OnFrame(uint32_t handle, const kavIVeltFrame* frame)
{
    if (frame == nullptr)
        return;
    if (!set_relation(handle, frame))
        OnClientCommand(handle, frame);
}

bool kavVeltServerTcp::set_relation(uint32_t handle, const kavIVeltFrame* frame)
{
    if (frame->GetCommand() != CommandRelation)
        return false;
    if (frame->GetValueType() != kavValue_ULong)
        return true;
    const uint32_t monitor = frame->GetAsULong();
    kavOsScopedLock lock(m_mutex);
    for (kavVeltSeverTcpClient* client : m_monitorClients) {
        if (client->GetHandle() == monitor) {
            // The first relation of a command connection wins.
            m_relations.insert(std::make_pair(handle, client));
            break;
        }
    }
    return true;
}

void kavVeltServerTcp::SendFrame(uint32_t handle, const kavIVeltFrame* frame)
{
    if (frame == nullptr)
        return;
    kavOsScopedLock lock(m_mutex);
    if (m_monitorClients.empty())
        return;
    if (handle != 0) {
        auto relation = m_relations.find(handle);
        if (relation != m_relations.end()) {
            for (kavVeltSeverTcpClient* client : m_monitorClients) {
                if (client != relation->second)
                    continue;
                kavVeltFrame* copy = copy_frame(frame);
                if (copy != nullptr && !client->QueueFrame(copy))
                    delete copy;
                return;
            }
        }
    }
    for (kavVeltSeverTcpClient* client : m_monitorClients) {
        kavVeltFrame* copy = copy_frame(frame);
        if (copy != nullptr && !client->QueueFrame(copy))
            delete copy;
    }
}

kavVeltSeverTcpClient* kavVeltServerTcp::find_client(uint32_t handle) const
{
    for (kavVeltSeverTcpClient* client : m_monitorClients)
        if (client->GetHandle() == handle)
            return client;
    for (kavVeltSeverTcpClient* client : m_commandClients)
        if (client->GetHandle() == handle)
            return client;
    return nullptr;
}

bool kavVeltServerTcp::GetClientLevel(uint32_t handle, int* level)
{
    if (handle == 0) {
        if (level != nullptr)
            *level = 0;
        return false;
    }
    kavOsScopedLock lock(m_mutex);
    kavVeltSeverTcpClient* client = find_client(handle);
    if (client == nullptr)
        return false;
    if (level != nullptr)
        *level = client->GetLevel();
    return true;
}

bool kavVeltServerTcp::GetClientNames(uint32_t handle, std::string* name, std::string* peerName)
{
    if (handle == 0)
        return names_of_no_client(name, peerName);
    kavOsScopedLock lock(m_mutex);
    kavVeltSeverTcpClient* client = find_client(handle);
    if (client == nullptr)
        return false;
    client->GetNames(name, peerName);
    return true;
}

bool kavVeltServerTcp::GetClientUser(uint32_t handle, std::string* user, std::string* peerName)
{
    if (handle == 0)
        return names_of_no_client(user, peerName);
    kavOsScopedLock lock(m_mutex);
    kavVeltSeverTcpClient* client = find_client(handle);
    if (client == nullptr)
        return false;
    client->GetUserName(user);
    client->GetNames(nullptr, peerName);
    return true;
}

bool kavVeltServerTcp::OnAuthentication(const kavIVeltFrame* frame, std::string*, int*)
{
    report(0, "Authentication in process with frame:" + (frame ? frame->ToString(16, true) : std::string()),
           "kav::kavVeltServerTcp::OnAuthentication", __LINE__);
    return true;
}

void kavVeltServerTcp::OnClientCommand(uint32_t handle, const kavIVeltFrame* frame)
{
    report(0, "Command received from client " + hex_handle(handle) + " with frame:" +
                  (frame ? frame->ToString(16, true) : std::string()),
           "kav::kavVeltServerTcp::OnClientCommand", __LINE__);
}

void kavVeltServerTcp::OnZombie(uint32_t handle)
{
    report(0, "Delete client " + hex_handle(handle), "kav::kavVeltServerTcp::OnZombie", __LINE__);
}

uint64_t kavVeltServerTcpAccess::CountAcceptedConnections(const kavVeltServerTcp& server)
{
    kavOsScopedLock lock(server.m_mutex);
    return server.m_uiAcceptedCount;
}

unsigned kavVeltServerTcpAccess::CountHeldConnections(const kavVeltServerTcp& server)
{
    kavOsScopedLock lock(server.m_mutex);
    return server.m_uiAuthenticationCount + server.m_uiReapingCount +
           static_cast<unsigned>(server.m_monitorClients.size() + server.m_commandClients.size());
}

void kavVeltServerTcpAccess::SetLoopPause(kavVeltServerTcp& server, uint32_t milliseconds)
{
    kavOsScopedLock lock(server.m_mutex);
    server.m_uiLoopPause = milliseconds;
}

void kavVeltServerTcpAccess::SetAcceptedHook(kavVeltServerTcp& server, void (*hook)(void* context),
                                             void* context)
{
    server.m_acceptedHook = hook;
    server.m_acceptedHookContext = context;
}

bool kavVeltServerTcp::can_add_client()
{
    kavOsScopedLock lock(m_mutex);
    const uint64_t listed = static_cast<uint64_t>(m_monitorClients.size()) + m_commandClients.size();
    return listed <= m_settings.maxClients;
}

void kavVeltServerTcp::forget_relations_of(const kavVeltSeverTcpClient* client)
{
    m_relations.erase(client->GetHandle());
    for (auto it = m_relations.begin(); it != m_relations.end();) {
        if (it->second == client)
            it = m_relations.erase(it);
        else
            ++it;
    }
}

void kavVeltServerTcp::take_dead(std::deque<kavVeltSeverTcpClient*>* list, bool,
                                 std::vector<kavVeltSeverTcpClient*>* dead)
{
    for (auto it = list->begin(); it != list->end();) {
        kavVeltSeverTcpClient* client = *it;
        if (!client->IsConnected() || client->IsZombie()) {
            it = list->erase(it);
            forget_relations_of(client);
            dead->push_back(client);
            ++m_uiReapingCount;
        } else {
            ++it;
        }
    }
}

void kavVeltServerTcp::delete_dead(const std::vector<kavVeltSeverTcpClient*>& dead, bool monitor)
{
    const char* const fn = monitor ? "kav::kavVeltServerTcp::add_monitor_client"
                                   : "kav::kavVeltServerTcp::add_command_client";
    if (dead.empty())
        return;
    // The server thread and the logins both sweep: the owner's OnZombie
    // never runs on two threads at once.
    kavOsScopedLock lock(m_sweepMutex);
    for (kavVeltSeverTcpClient* client : dead) {
        const uint32_t handle = client->GetHandle();
        report(0, pointer_text(monitor ? "Clinet Monitor %p Deleted" : "Clinet Command %p Deleted", client), fn,
               __LINE__);
        delete client;
        OnZombie(handle);
        kavOsScopedLock counted(m_mutex);
        --m_uiReapingCount;
    }
}

void kavVeltServerTcp::sweep()
{
    std::vector<kavVeltSeverTcpClient*> deadMonitors;
    std::vector<kavVeltSeverTcpClient*> deadCommands;
    {
        kavOsScopedLock lock(m_mutex);
        take_dead(&m_monitorClients, true, &deadMonitors);
        take_dead(&m_commandClients, false, &deadCommands);
    }
    delete_dead(deadMonitors, true);
    delete_dead(deadCommands, false);
}

int kavVeltServerTcp::add_monitor_client(kavVeltSeverTcpClient* client)
{
    return add_client(client, true, nullptr) ? 0 : 2;
}

int kavVeltServerTcp::add_command_client(kavVeltSeverTcpClient* client)
{
    return add_client(client, false, nullptr) ? 0 : 2;
}

bool kavVeltServerTcp::add_client(kavVeltSeverTcpClient* client, bool monitor, kavVeltFrame* firstFrame)
{
    std::vector<kavVeltSeverTcpClient*> dead;
    bool listed = false;
    {
        kavOsScopedLock lock(m_mutex);
        // Queued and listed in one step under the lock that SendFrame takes:
        // nothing can be queued ahead of the first frame.
        if (firstFrame == nullptr || client->QueueFrame(firstFrame)) {
            std::deque<kavVeltSeverTcpClient*>* list = monitor ? &m_monitorClients : &m_commandClients;
            take_dead(list, monitor, &dead);
            list->push_back(client);
            listed = true;
            if (monitor)
                report(0, "Client monitor count:" + kavString::FromUInt(static_cast<unsigned>(list->size())),
                       "kav::kavVeltServerTcp::add_monitor_client", __LINE__);
            else
                report(0, "Client command count:" + kavString::FromUInt(static_cast<unsigned>(list->size())),
                       "kav::kavVeltServerTcp::add_command_client", __LINE__);
        }
    }
    // Outside the lock: deleting joins the connection's worker.
    delete_dead(dead, monitor);
    return listed;
}

int kavVeltServerTcp::reset_server()
{
    const char* const fn = "kav::kavVeltServerTcp::reset_server";
    kavOsScopedLock lock(m_mutex);
    // A stop that came first must not find a fresh listening socket that
    // nobody shuts down.
    if (m_state.IsSet(kStateStopRequested))
        return 2;
    if (m_serverSocket.Reset() != 0)
        return report(2, "Can not reset server sosket", fn, __LINE__);
    if (m_serverSocket.Bind(m_settings.address, m_settings.port) != 0)
        return report(2, "Can not bind server sosket", fn, __LINE__);
    if (m_serverSocket.Listen(m_settings.backlog) != 0)
        return report(2, "Can not listen server sosket", fn, __LINE__);
    return 0;
}

int kavVeltServerTcp::close_server()
{
    kavOsScopedLock lock(m_mutex);
    if (m_serverSocket.Close() != 0)
        return report(2, "Can not close server sosket", "kav::kavVeltServerTcp::close_server", __LINE__);
    return 0;
}

void kavVeltServerTcp::thread_server(kavIOsThread* thread, void* userData)
{
    const char* const fn = "kav::kavVeltServerTcp::thread_server";
    kavErrorNoThrowScope noThrow;
    kavVeltServerTcp* self = static_cast<kavVeltServerTcp*>(userData);
    bool running = true;
    while (running && !self->is_stop_requested()) {
        if (self->reset_server() != 0) {
            uint32_t retry = self->GetSettings().listenRetryPeriod;
            if (!thread->WaitForStop(retry))
                break;
            continue;
        }
        for (;;) {
            // Bounded, so that the connections whose workers have ended are
            // joined and deleted within a poll period, not only when the next
            // client of their kind logs in.
            uint32_t poll = 0;
            uint32_t pause = 0;
            {
                kavOsScopedLock lock(self->m_mutex);
                poll = self->m_settings.pollPeriod;
                pause = self->m_uiLoopPause;
            }
            kavOsTcpSocket* socket = self->m_serverSocket.Accept(poll);
            if (self->is_stop_requested()) {
                delete socket;
                running = false;
                break;
            }
            self->sweep();
            if (socket != nullptr) {
                if (self->on_authenticate(socket) != 0)
                    report(2, "pObj->on_authenticate(pSo)", fn, __LINE__);
            } else {
                // A listening socket that has gone would fail every accept at
                // once: make a new one instead of spinning.
                bool gone = false;
                {
                    kavOsScopedLock lock(self->m_mutex);
                    gone = !self->m_serverSocket.IsValid() ||
                           (self->m_serverSocket.GetFlags() & kavOsTcpSocket::FlagListening) == 0;
                }
                if (gone)
                    break;
            }
            if (!thread->WaitForStop(pause)) {
                running = false;
                break;
            }
        }
    }
    self->close_server();
    report(0, "Exit Thread kavVeltServerTcp", fn, __LINE__);
}

int kavVeltServerTcp::on_authenticate(kavOsTcpSocket* socket)
{
    const char* const fn = "kav::kavVeltServerTcp::on_authenticate";
    // A socket counts as accepted and as held in one step, and stays held
    // until its login thread (or this thread, when it closes the socket
    // unserved) has finished with it: whoever compares the two counts never
    // sees an accepted socket as done while its login thread is being made.
    // Connections that never log in must not pile up threads and
    // descriptors: past the cap they are closed at once. Only this thread
    // adds to the count, so it cannot pass the cap meanwhile.
    unsigned count = 0;
    bool full = false;
    {
        kavOsScopedLock lock(m_mutex);
        ++m_uiAcceptedCount;
        full = m_uiAuthenticationCount >= m_settings.maxPendingLogins;
        count = ++m_uiAuthenticationCount;
    }
    if (m_acceptedHook != nullptr)
        m_acceptedHook(m_acceptedHookContext);
    // For a socket that no login thread will serve; closes it first.
    auto release = [&]() {
        delete socket;
        kavOsScopedLock lock(m_mutex);
        if (m_uiAuthenticationCount > 0)
            --m_uiAuthenticationCount;
    };
    if (full) {
        release();
        report(2, "Too many connections waiting for their login, connection closed", fn, __LINE__);
        return 0;
    }
    ThreadAuthenticationData* data = new (std::nothrow) ThreadAuthenticationData{this, socket};
    if (data == nullptr) {
        release();
        return report(6, "ThreadAuthenticationData* pData == 0", fn, __LINE__);
    }
    kavOsThread* thread = new (std::nothrow) kavOsThread(&kavVeltServerTcp::thread_authenticate, data, true);
    if (thread == nullptr) {
        delete data;
        release();
        return report(6, "kavOsThread* pThread = 0", fn, __LINE__);
    }
    if (!thread->Start(kAuthenticationStackSize)) {
        // Never ran: Release deletes it at once.
        thread->Release();
        delete data;
        release();
        return report(2, "Can not start authentication thread", fn, __LINE__);
    }
    thread->Release();
    report(0, "Authentication thread count:" + kavString::FromUInt(count), fn, __LINE__);
    return 0;
}

void kavVeltServerTcp::thread_authenticate(kavIOsThread*, void* userData)
{
    const char* const fn = "kav::kavVeltServerTcp::thread_authenticate";
    kavErrorNoThrowScope noThrow;
    ThreadAuthenticationData* data = static_cast<ThreadAuthenticationData*>(userData);
    kavVeltServerTcp* self = data->pServer;
    Settings settings;
    uint32_t pause = 0;
    {
        kavOsScopedLock lock(self->m_mutex);
        settings = self->m_settings;
        pause = self->m_uiLoopPause;
    }
    std::string user = "UnKnown";
    int level = 0;

    kavVeltSeverTcpClient* client =
        new (std::nothrow) kavVeltSeverTcpClient(self, data->pSocket, settings.timeOut, 0);
    if (client == nullptr) {
        report(6, "kavVeltSeverTcpClient* pClient = 0", fn, __LINE__);
        delete data->pSocket;
    } else {
        client->SetPollPeriod(settings.pollPeriod);
        client->set_loop_pause(pause);
        client->SetMaxPayloadSize(settings.maxLoginPayloadSize);
        kavVeltFrame login;
        int received = 0;
        // The login wait covers the whole frame, however the peer spreads it.
        const int r = client->ReadFrame(&login, &received,
                                        settings.timeOut > 0 ? static_cast<uint32_t>(settings.timeOut) : 0u);
        bool serve = true;
        if (r == kavVeltSeverTcpClient::ReadInvalidData) {
            // A login that announces more than a login can hold is not read,
            // let alone judged.
            report(0, "Authentication frame rejected, invalid data", fn, __LINE__);
            serve = false;
        } else if (r <= 0 || !login.IsCheckSumValid()) {
            login = kavVeltFrame();
        }
        client->SetMaxPayloadSize(settings.maxPayloadSize);

        if (serve) {
            bool accepted = self->OnAuthentication(&login, &user, &level);
            if (!accepted && settings.allowLocal && client->IsLocal()) {
                accepted = true;
                level = 1;
            }
            const uint32_t command = login.GetCommand();
            unsigned char payload[5] = {0, 0, 0, 0, 0};
            kavVeltFrame answer;
            answer.SetScope(2);
            answer.SetCommand(command);

            bool keep = false;
            if (!accepted) {
                payload[0] = 2;
                answer.SetAsData(payload, sizeof(payload));
                if (client->SendFrame(&answer) != static_cast<int>(answer.GetBufferSize()))
                    report(0, "Authentication failed and can not send authentication response", fn, __LINE__);
            } else {
                kavOsScopedLock admission(self->m_admissionMutex);
                // Dead connections must not hold seats against a new login.
                self->sweep();
                if (!self->can_add_client()) {
                    payload[0] = 1;
                    answer.SetAsData(payload, sizeof(payload));
                    if (client->SendFrame(&answer) != static_cast<int>(answer.GetBufferSize()))
                        report(2, "Max clients reached but can not send authentication response", fn,
                               __LINE__);
                } else if (command == CommandLoginMonitor || command == CommandLoginCommand) {
                    const uint32_t handle = client->GetHandle();
                    payload[1] = static_cast<unsigned char>(handle & 0xFF);
                    payload[2] = static_cast<unsigned char>((handle >> 8) & 0xFF);
                    payload[3] = static_cast<unsigned char>((handle >> 16) & 0xFF);
                    payload[4] = static_cast<unsigned char>((handle >> 24) & 0xFF);
                    answer.SetAsData(payload, sizeof(payload));
                    client->SetLevel(level);
                    client->SetUserName(user);
                    if (command == CommandLoginMonitor) {
                        client->SetState(kavVeltSeverTcpClient::StateAuthenticated);
                        if (client->start_monitor() != 0) {
                            report(2, "Athenticated but can not start thread monitor", fn, __LINE__);
                        } else {
                            // The answer goes out through the send queue, ahead
                            // of anything else, and the connection is listed in
                            // the same step: a relation frame that the client
                            // sends as soon as it has the answer always finds
                            // its monitor connection.
                            kavVeltFrame* queued = copy_frame(&answer);
                            if (queued != nullptr && self->add_client(client, true, queued)) {
                                keep = true;
                            } else {
                                delete queued;
                                report(2, "Athenticated but can not send authentication response", fn,
                                       __LINE__);
                            }
                        }
                    } else {
                        client->SetState(kavVeltSeverTcpClient::StateAuthenticated |
                                         kavVeltSeverTcpClient::StateCommand);
                        if (client->start_command() != 0) {
                            report(2, "Athenticated but can not start thread command", fn, __LINE__);
                        } else if (client->SendFrame(&answer) != static_cast<int>(answer.GetBufferSize())) {
                            report(2, "Athenticated but can not send authentication response", fn, __LINE__);
                        } else {
                            self->add_command_client(client);
                            keep = true;
                        }
                    }
                }
            }
            if (!keep) {
                client->stop();
                {
                    // Its worker may have related it already.
                    kavOsScopedLock lock(self->m_mutex);
                    self->forget_relations_of(client);
                }
                delete client;
                client = nullptr;
            }
        } else {
            delete client;
            client = nullptr;
        }
    }
    delete data;
    kavOsScopedLock lock(self->m_mutex);
    if (self->m_uiAuthenticationCount > 0)
        --self->m_uiAuthenticationCount;
}

} // namespace kav
