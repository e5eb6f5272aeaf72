#ifndef KAV_ERROR_H
#define KAV_ERROR_H

#include <cstdint>

#include "kav_string.h"

namespace kav {

// Bits of kavErrorMode, performed in this order by kavErrorReport.
enum {
    kavErrorModeConsole = 1,
    kavErrorModeLogFile = 2,
    kavErrorModeThrow = 4,
    kavErrorModeCallback = 8
};

// The kit's error record and its only exception type. The text is complete
// (time stamp included) from construction on and never changes.
class kavError {
public:
    // Text from the current time, the code and a ready body.
    kavError(const int& code, const kavString& body);
    // Same as kavErrorCreate(code, message, sourceFile, functionName, line).
    kavError(const int& code, const kavString& message, const char* sourceFile,
             const char* functionName, const int& line);
    kavError(const kavError& other) = default;
    kavError& operator=(const kavError& other) = default;
    ~kavError() {}

    int GetCode() const { return m_code; }
    kavString GetText() const { return m_text; }

private:
    int32_t m_code;
    kavString m_text;
};

typedef void (*kavErrorCallbackFunction)(const kavError& error);

// Process-wide report settings. Plain constant-initialised values: valid
// before any static initialiser can report. Applications and tests assign
// them directly (tests restore them afterwards).
extern int kavErrorMode;               // 1
extern uint32_t kavLogFileMaxSize;     // 512000
extern uint32_t kavLogFileSize;        // 0, measured by each log-file report
extern kavErrorCallbackFunction kavErrorCallback; // null

// The log file name ("kav_system.log" in the current folder), built on first
// use and never destroyed, so reports made from static initialisers or
// destructors still find it. Assign through the reference:
//     kav::kavLogFileName() = "/tmp/x/kav_system.log";
// Change it only while no other thread reports.
kavString& kavLogFileName();

// Builds a record: information and warning get the message followed by
// "[FILE:..][FUNCTION:..][LINE:..]", errors the file/function/line/message
// block. Null names count as empty.
kavError kavErrorCreate(int code, const kavString& message, const char* sourceFile,
                        const char* functionName, int line);

// Performs the mode bits (console, log file, throw, callback) and returns the
// code. Console and log-file output of concurrent reports are serialised; no
// lock is held across the throw or the callback. The throw is skipped (the
// other bits still run) while a kavErrorNoThrowScope is active on the calling
// thread or an exception is unwinding. Nothing at all happens while a
// kavErrorSilenceScope is active on the calling thread.
int kavErrorReport(const kavError& error);
kavError kavErrorReportAndReturn(const kavError& error);

kavString kavErrorToString(int code);
// System error text for an errno value: "<n> <text>", "0 No error" for 0;
// -1 reads errno. An unknown number reports code 2 and gives
// "System message not available.".
kavString kavErrorWindowsToString(int code);
// Runtime library text for an errno value: "<n> <text>", "0 No error" for 0;
// -1 reads errno.
kavString kavErrorErrnoToString(int code);

// Message endings for failed calls. Read errno right after the failing call
// and pass it (the default -1 reads errno now):
//     int err = errno;
//     kavErrorReport(kavErrorCreate(2, "Can not open " + path + kavErrorWindowsSuffix(err), ...));
// Windows suffix: "\nWindows Error " + kavErrorWindowsToString(err) (system
// and socket calls). Runtime suffix: "\nStd Error " + kavErrorErrnoToString(err)
// (stdio calls).
kavString kavErrorWindowsSuffix(int err = -1);
kavString kavErrorErrnoSuffix(int err = -1);

// While one of these lives on a thread, reports on that thread do everything
// but throw. Kit destructors and thread trampolines hold one, so a report
// under mode bit 4 cannot escape a destructor or end a worker thread (which
// would terminate the process). Nestable.
class kavErrorNoThrowScope {
public:
    kavErrorNoThrowScope();
    ~kavErrorNoThrowScope();
    kavErrorNoThrowScope(const kavErrorNoThrowScope&) = delete;
    kavErrorNoThrowScope& operator=(const kavErrorNoThrowScope&) = delete;
    static bool IsActive();
};

// While one of these lives on a thread, reports on that thread do nothing but
// return the code. For quiet probes (an existence test) in place of setting
// the process-wide kavErrorMode to 0 under other threads. Nestable.
class kavErrorSilenceScope {
public:
    kavErrorSilenceScope();
    ~kavErrorSilenceScope();
    kavErrorSilenceScope(const kavErrorSilenceScope&) = delete;
    kavErrorSilenceScope& operator=(const kavErrorSilenceScope&) = delete;
    static bool IsActive();
};

// Console colours (Windows attribute numbers: 2 green, 3 cyan, 4 red,
// 5 magenta, 6 yellow, 7 grey; 8 brightens, high nibble is the background),
// written as ANSI sequences. They write and return true only when standard
// output is a terminal.
bool kavConsoleColorSet(const int& attribute);
bool kavConsoleColorReset();
bool kavConsoleColorWhite();
bool kavConsoleColorCyan();
bool kavConsoleColorGreen();
bool kavConsoleColorMagenta();
bool kavConsoleColorRed();
bool kavConsoleColorYellow();

} // namespace kav

#endif
