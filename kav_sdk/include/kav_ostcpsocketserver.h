#ifndef KAV_OSTCPSOCKETSERVER_H
#define KAV_OSTCPSOCKETSERVER_H

#include "kav_ostcpsocket.h"

#include <cstdint>
#include <string>

namespace kav {

// Listening TCP socket. Calling order: construct (the socket is made), Bind,
// Listen, then Accept as often as wanted; Close or destruction ends it, and
// Reset starts over with a fresh socket. Every accepted connection comes back
// as a separate kavOsTcpSocket (type 1) that the caller owns and deletes.
//
// Callers serialise their calls, with one exception: Close (or Reset) from
// another thread ends an Accept that waits, which then returns null.
class kavOsTcpSocketServer : public kavOsTcpSocket {
public:
    // Makes the socket at once (see Reset); whether that worked is IsValid.
    kavOsTcpSocketServer();
    ~kavOsTcpSocketServer() override;

    int GetType() const override;
    // True from Bind until Close.
    bool IsConnected() const override;
    bool IsValid() const override;
    // The bound local address.
    std::string GetName() const override;
    // Seconds since Bind.
    int GetConnectionTime() const override;

    // Closes, makes a new socket and sets address reuse: 0 or 10. Leaves the
    // state flags cleared.
    int Reset();
    // Binds "host", "host:port" (the port in the text wins) or "" for every
    // local address: 0 or 10. Already bound: 0 at once, the first binding
    // stays.
    int Bind(const std::string& address, const unsigned short& port);
    // 0, 2 when not bound, 10 when the system refuses. Already listening: 0.
    int Listen(const int& backlog);
    // Waits up to timeOut ms (kAcceptWaitForever: without limit) for a client
    // and returns a new socket for it, or null: no socket or not bound,
    // not listening (reported), time-out, a failed accept, or no socket
    // object for the connection (reported; the connection is closed).
    kavOsTcpSocket* Accept(const uint32_t& timeOut);
    // Closes the listening socket: 0, also when already closed, or 10.
    int Close() override;

    static constexpr uint32_t kAcceptWaitForever = 0xFFFFFFFFu;

protected:
    // Makes the object that owns an accepted descriptor; null when it cannot
    // be made. Accept closes the descriptor itself in that case.
    virtual kavOsTcpSocket* create_accepted_socket(int handle);
};

} // namespace kav

#endif
