// Reports of the TCP socket. Its sources are split by topic but report as one
// source file, so they share this one helper.
#ifndef KAV_OSTCPSOCKET_REPORT_H
#define KAV_OSTCPSOCKET_REPORT_H

#include "os/kav_osreport.h"

namespace kav {
namespace tcpsocket {

// The source file that every report of the TCP socket names.
constexpr const char* kSourceFile = "kav_sdk\\source\\os\\kav_ostcpsocket";

inline int Report(int code, const kavString& message, const char* function, int line)
{
    return osreport::Report(code, message, osreport::Origin{kSourceFile, function, line});
}

} // namespace tcpsocket
} // namespace kav

// Reports name the line of the call site.
#define KAV_REPORT(code, message, function) \
    ::kav::tcpsocket::Report((code), (message), (function), __LINE__)

// The origin of a report that a step shared by several operations makes for
// the operation that calls it here.
#define KAV_TCP_ORIGIN(function) KAV_REPORT_ORIGIN(::kav::tcpsocket::kSourceFile, (function))

#endif
