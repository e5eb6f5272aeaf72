// Reports of the TCP socket. Its sources are split by topic but report as one
// source file, so they share this one helper.
#ifndef KAV_OSTCPSOCKET_REPORT_H
#define KAV_OSTCPSOCKET_REPORT_H

#include "os/kav_osreport.h"

namespace kav {
namespace tcpsocket {

inline int Report(int code, const kavString& message, const char* function, int line)
{
    return osreport::Report(code, message, osreport::Origin{"kav_sdk\\source\\os\\kav_ostcpsocket", function, line});
}

} // namespace tcpsocket
} // namespace kav

// Reports name the line of the call site.
#define KAV_REPORT(code, message, function) \
    ::kav::tcpsocket::Report((code), (message), (function), __LINE__)

#endif
