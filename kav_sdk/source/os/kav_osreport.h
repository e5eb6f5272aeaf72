// Reports of the socket classes: the kit source file, the qualified kit name
// of the operation and the line where that operation met the failure. The
// line is taken where the origin is written down, so a helper shared by
// several operations reports the line of the operation that called it, not
// a line of its own. Not public API.
#ifndef KAV_OSREPORT_H
#define KAV_OSREPORT_H

#include "kav_error.h"
#include "kav_string.h"

namespace kav {
namespace osreport {

struct Origin {
    const char* file;
    const char* function;
    int line;
};

inline int Report(int code, const kavString& message, const Origin& at)
{
    return kavErrorReport(kavErrorCreate(code, message, at.file, at.function, at.line));
}

} // namespace osreport
} // namespace kav

// The origin of a report made here: file, function and this line.
#define KAV_REPORT_ORIGIN(file, function) (::kav::osreport::Origin{(file), (function), __LINE__})

#endif
