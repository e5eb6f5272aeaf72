// What the UDP and the multicast socket classes do alike: readiness, time-out
// options, one datagram out or in, closing. Each class keeps its own report
// texts, source file and function names and passes them in. Not public API.
#ifndef KAV_OSDATAGRAM_H
#define KAV_OSDATAGRAM_H

#include <netinet/in.h>

#include <atomic>
#include <string>

namespace kav {
namespace osdgram {

// Where a report comes from: the kit source file (without extension) and the
// qualified kit name of the operation.
struct Origin {
    const char* file;
    const char* function;
};

// Builds and hands on a report; returns the code.
int Report(int code, const std::string& message, const Origin& at);

// Every operation below takes the descriptor the caller judged valid (-1 when
// its IsValid said no) and reports `invalidText` for -1.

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
int Receive(int fd, char* buffer, int size, int flags, std::string* fromIp, unsigned short* fromPort,
            const char* invalidText, const Origin& at);

// Takes the descriptor out of *fd (so one of several closers releases it),
// shuts it down, which wakes a thread blocked on it, and closes it: 0, or 10
// after a report. No descriptor: 0 at once.
int Close(std::atomic<int>* fd, const Origin& at);

} // namespace osdgram
} // namespace kav

#endif
