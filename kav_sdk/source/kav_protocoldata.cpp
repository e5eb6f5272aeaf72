#include "kav_protocoldata.h"

#include <cstdio>
#include <new>
#include <typeinfo>

#include "kav_error.h"
#include "kav_osthread.h"
#include "kav_protocoldata_p.h"
#include "kav_value.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_protocoldata";

// The server thread waits this long for a datagram per pass, and pauses
// between passes, so that a stop request is seen within a few milliseconds.
const int kReceiveTimeOutMs = 5;
const uint32_t kServerStackSize = 0x40000;

int report(int code, const char* message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

uint32_t read_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

kavOsThreadProcedure& kavProtocolDataUdpTestAccess::ServerProcedure()
{
    static kavOsThreadProcedure procedure = nullptr;
    return procedure;
}

kavProtocolDataUdp::kavProtocolDataUdp()
    : m_serverPort(0), m_clientPort(0), m_pServerThread(nullptr), m_derived(false), m_buffer{}
{
}

kavProtocolDataUdp::~kavProtocolDataUdp()
{
    kavErrorNoThrowScope noThrow;
    // The derived part of the endpoint is already gone while the thread may
    // still hand it a datagram; stopping now comes too late to prevent that,
    // but the owner learns of it. A bare endpoint loses nothing, and its own
    // destructor is how it stops.
    if (m_derived && m_pServerThread != nullptr && m_pServerThread->IsRunning())
        report(2, "Destroyed while the server thread runs: a derived endpoint must stop itself in its own destructor",
               "kav::kavProtocolDataUdp::~kavProtocolDataUdp", __LINE__);
    if (Stop() != 0)
        report(2, "Can not stop service", "kav::kavProtocolDataUdp::~kavProtocolDataUdp", __LINE__);
}

int kavProtocolDataUdp::Start(const std::string& serverAddress, unsigned short serverPort,
                              const std::string& clientAddress, unsigned short clientPort)
{
    const char* function = "kav::kavProtocolDataUdp::Start";
    if (_stop() != 0)
        return report(2, "Can not stop service", function, __LINE__);
    m_serverAddress = serverAddress;
    m_serverPort = serverPort;
    m_clientAddress = clientAddress;
    m_clientPort = clientPort;
    // Only a whole object knows its own type; the destructor needs to know
    // it when the derived part has already gone.
    m_derived = typeid(*this) != typeid(kavProtocolDataUdp);
    if (_start() != 0)
        return report(2, "Can not start service", function, __LINE__);

    // Returns once the server thread has begun. Its run-has-begun flag stays
    // set after the procedure returns, so a thread that already ended cannot
    // keep this loop waiting (it is a fresh thread object per start).
    while (!m_pServerThread->IsStarted())
        kavOsThread::Sleep(kReceiveTimeOutMs);
    return 0;
}

int kavProtocolDataUdp::Stop()
{
    if (_stop() != 0)
        return report(2, "Can not stop service", "kav::kavProtocolDataUdp::Stop", __LINE__);
    return 0;
}

int kavProtocolDataUdp::_start()
{
    const char* function = "kav::kavProtocolDataUdp::_start";
    if (!m_client.SetBroadcast(false))
        return report(2, "Can not set broadcast false for client socket", function, __LINE__);
    if (m_client.SetTo(m_clientAddress, m_clientPort) != 0)
        return report(2, "Can not set client socket", function, __LINE__);
    if (m_server.Bind(m_serverAddress, m_serverPort) != 0)
        return report(2, "Can not bind server socket", function, __LINE__);
    if (!m_server.SetReceiveTimeOut(kReceiveTimeOutMs))
        return report(2, "Can not set receive timeout for server socket", function, __LINE__);

    kavOsThreadProcedure procedure = kavProtocolDataUdpTestAccess::ServerProcedure();
    m_pServerThread = new (std::nothrow)
        kavOsThread(procedure != nullptr ? procedure : &kavProtocolDataUdp::thread_server, this, false);
    if (m_pServerThread == nullptr)
        return report(6, "Can not create server thread", function, __LINE__);
    if (!m_pServerThread->Start(kServerStackSize))
        return report(2, "Can not start server thread", function, __LINE__);
    return 0;
}

int kavProtocolDataUdp::_stop()
{
    const char* function = "kav::kavProtocolDataUdp::_stop";
    if (m_pServerThread != nullptr) {
        m_pServerThread->Stop();
        delete m_pServerThread;
        m_pServerThread = nullptr;
    }
    if (m_client.Reset() != 0)
        return report(2, "Can not reset client socket", function, __LINE__);
    if (m_server.Reset() != 0)
        return report(2, "Can not reset server socket", function, __LINE__);
    return 0;
}

void kavProtocolDataUdp::thread_server(kavIOsThread* thread, void* endpoint)
{
    kavProtocolDataUdp* self = static_cast<kavProtocolDataUdp*>(endpoint);
    for (;;) {
        const int received = self->m_server.Receive(reinterpret_cast<char*>(self->m_buffer), kBufferSize, nullptr,
                                                    nullptr);
        // An empty datagram (0) is a datagram like any other and is checked
        // below; only a time-out or a failure (negative) means none came.
        if (received < 0) {
            if (!thread->WaitForStop(1))
                return;
        } else {
            unsigned int address = 0;
            int type = 0;
            const unsigned char* data = nullptr;
            unsigned char dataLength = 0;
            const int scope = ParseFrame(self->m_buffer, static_cast<unsigned char>(received), &address, &type,
                                         &data, &dataLength);
            if (scope < 0)
                report(2, "Invalid Frame Scope, possible attack", "kav::kavProtocolDataUdp::thread_server", __LINE__);
            else
                self->OnFrame(scope, address, type, data, dataLength);
        }
        if (!thread->WaitForStop(kReceiveTimeOutMs))
            return;
    }
}

int kavProtocolDataUdp::ParseFrame(const unsigned char* frame, unsigned char size, unsigned int* address, int* type,
                                   const unsigned char** data, unsigned char* dataLength)
{
    if (size < 5)
        return -1;
    const int scope = frame[0];
    if (scope == 0) {
        *address = read_le32(frame + 1);
        *type = 0;
        *data = nullptr;
        *dataLength = 0;
        return 0;
    }
    if (scope == 1 || scope == 2) {
        if (size < 6)
            return -1;
        *address = read_le32(frame + 1);
        *type = frame[5];
        *data = frame + 6;
        *dataLength = static_cast<unsigned char>(size - 6);
        return scope;
    }
    return -1;
}

int kavProtocolDataUdp::BuildRead(const unsigned int& address, unsigned char* out)
{
    out[0] = 0;
    out[1] = static_cast<unsigned char>(address);
    out[2] = static_cast<unsigned char>(address >> 8);
    out[3] = static_cast<unsigned char>(address >> 16);
    out[4] = static_cast<unsigned char>(address >> 24);
    return 5;
}

int kavProtocolDataUdp::SendRaw(const void* data, unsigned short length)
{
    const char* function = "kav::kavProtocolDataUdp::SendRaw";
    // Longer than any peer's receive buffer: sending it cut or empty would
    // pass for success.
    if (length > kBufferSize)
        return report(2, "Data frame longer than 256 bytes", function, __LINE__);
    if (m_client.Send(static_cast<const char*>(data), length) != length)
        return report(2, "Can not send all data frame", function, __LINE__);
    return 0;
}

int kavProtocolDataUdp::SendRead(const unsigned int& address)
{
    unsigned char frame[5];
    const int length = BuildRead(address, frame);
    if (m_client.Send(reinterpret_cast<const char*>(frame), length) != length)
        return report(2, "Can not send all data frame", "kav::kavProtocolDataUdp::SendRead", __LINE__);
    return 0;
}

void kavProtocolDataUdp::OnFrame(const int& scope, const unsigned int& address, const int& type,
                                 const unsigned char* data, const unsigned char& dataLength)
{
    const int signedAddress = static_cast<int>(address);
    if (scope == 0) {
        std::printf("[KAV][Read][%iu]\n", signedAddress);
    } else if (scope == 1 || scope == 2) {
        std::printf(scope == 1 ? "[KAV][Write][%iu][%s][" : "[KAV][Response][%iu][%s][", signedAddress,
                    kavValueTypeName(type).c_str());
        for (unsigned i = 0; i < dataLength; ++i)
            std::printf("0x%.2X ", data[i]);
        std::printf("]\n");
    } else {
        return;
    }
    std::fflush(stdout);
}

} // namespace kav
