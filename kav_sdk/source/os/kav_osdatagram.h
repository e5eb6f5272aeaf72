// What the UDP and the multicast socket classes do alike: readiness, time-out
// options, one datagram out or in, closing, the address record. Each class
// keeps its own report texts, source file and function names and passes them
// in with the line of its operation (KAV_REPORT_ORIGIN). Not public API.
#ifndef KAV_OSDATAGRAM_H
#define KAV_OSDATAGRAM_H

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>

#include "os/kav_osreport.h"
#include "os/kav_ossocket_posix.h"

namespace kav {
namespace osdgram {

using osreport::Origin;

// The address record of a datagram socket: the destination of Send, or the
// address a receiver bound. Close may run on any thread, and the destination
// may be set anew while another thread sends (the data protocol sets it on
// every start, while other threads may be sending), so the record is only
// read or written whole, under its own lock.
class AddressRecord {
public:
    sockaddr_in Get() const;
    void Set(const sockaddr_in& address);

private:
    mutable std::mutex m_lock;
    sockaddr_in m_address{};
};

// Every operation below takes the descriptor the caller holds for it through
// an ossock::DescriptorUse (-1 when there is none or the caller judged it
// unusable) and reports `invalidText` for -1.

// True when ready within ms, false on a time-out or after a report.
bool IsReady(int fd, short events, unsigned int ms, const char* invalidText, const Origin& at);
// SO_RCVTIMEO / SO_SNDTIMEO in milliseconds; false / 0 after a report.
bool SetTimeOut(int fd, int option, int ms, const char* invalidText, const Origin& at);
int GetTimeOut(int fd, int option, const char* invalidText, const Origin& at);
// The largest datagram the socket can send, 0 after a report.
int GetMaxMessageSize(int fd, const char* invalidText, const Origin& at);

// One datagram to `to`: the count sent, -2 when the send time-out passed
// (no report), -1 after a report.
int Send(int fd, const char* data, int length, const sockaddr_in& to, const char* invalidText,
         const Origin& at);
// One datagram into the buffer: the count received, -2 when the receive
// time-out passed (no report), -1 after a report. A datagram longer than size
// is a failure ("recv error" with the message-size error), never a cut copy.
// The sender goes to *fromIp (dotted) and *fromPort when given, only on success.
// fd is held from socket; a Close from another thread during the wait is a
// failure too, not an empty datagram.
int Receive(const std::atomic<int>& socket, int fd, char* buffer, int size, int flags, std::string* fromIp,
            unsigned short* fromPort, const char* invalidText, const Origin& at);

// The step of every Reset after the object's own (virtual) Close gave
// closeResult: a new datagram socket into *fd, with address reuse when asked.
// 0, or 10 after a report.
int Recreate(int closeResult, std::atomic<int>* fd, bool reuseAddress, const Origin& at);

// Bind of the receiving sockets: already bound (boundFlag in *flags) answers
// 0 at once; otherwise "host", "host:port" or "" (every local address) is
// bound, *record receives the address and the flag is set. 0, or 10 after a
// report.
int BindOnce(int fd, std::atomic<int>* flags, int boundFlag, const std::string& address, unsigned short port,
             AddressRecord* record, const Origin& at);

// Takes the descriptor out of *fd (so one of several closers releases it),
// shuts it down, which wakes a thread blocked on it, and closes it now or
// when the last use of it ends; clears the address record and the flags:
// 0, or 10 after a report. No descriptor: 0 at once.
int Close(std::atomic<int>* fd, ossock::DescriptorUsers& users, AddressRecord* record, std::atomic<int>* flags,
          const Origin& at);
// The report of a close that failed ("closesocket(...) failed").
void ReportCloseFailure(int error, const Origin& at);

} // namespace osdgram
} // namespace kav

#endif
