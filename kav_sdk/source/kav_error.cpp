/*
 * Builds error records and delivers them to the outputs chosen by a global bit mask: console, log
 * file, exception and callback. A record gets its full text, time stamp included, when it is
 * constructed; kavErrorReport then only distributes it. Two per-thread counters, raised by scope
 * objects, hold back the throw or the whole report. Console and log output each have a lock of
 * their own, while the mode, the size limit and the callback are plain globals read without one.
 */
#include "kav_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include <unistd.h>

#include "kav_error_internal.h"
#include "kav_time.h"

namespace kav {

// A bit mask of the kavErrorMode flags, so several outputs can be active at once.
int kavErrorMode = 1;
// In bytes. A larger log is cut to its last half before the next record is added, with this
// default to 256000 bytes.
uint32_t kavLogFileMaxSize = 512000;
// The size measured by the latest append before any cut and before its own text was written.
uint32_t kavLogFileSize = 0;
kavErrorCallbackFunction kavErrorCallback = nullptr;

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_error";
const char* const kNoSystemMessage = "System message not available.";

// Constant-initialised, so usable by reports from any static initialiser.
std::mutex g_consoleLock;
// Each lock is taken in one function and released before the other is needed, so no lock order has
// to be kept.
std::mutex g_logLock;

// Counters rather than flags, so that scopes can nest and the inner one ending does not switch off
// the outer.
thread_local int t_noThrowDepth = 0;
thread_local int t_silenceDepth = 0;

bool stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool writeConsoleSequence(const std::string& sequence)
{
    // Keeps escape codes out of output that goes to a file or pipe. False tells the caller that
    // nothing was written.
    if (!stdoutIsTerminal())
        return false;
    std::fputs(sequence.c_str(), stdout);
    std::fflush(stdout);
    return true;
}

int ansiColor(int windowsColor)
{
    // Windows attribute bits are blue 1, green 2, red 4; ANSI counts red 1,
    // green 2, blue 4.
    return ((windowsColor & 1) << 2) | (windowsColor & 2) | ((windowsColor & 4) >> 2);
}

uint32_t clampSize(long position)
{
    // A failed ftell gives -1, which counts as an empty file, so no cut is made.
    if (position < 0)
        return 0;
    if (static_cast<unsigned long>(position) > UINT32_MAX)
        return UINT32_MAX;
    return static_cast<uint32_t>(position);
}

// Keeps the last keep bytes of the file. Only bytes really read are written
// back, and a NUL among them ends the kept text.
void cutLogFile(const char* name, uint32_t keep)
{
    FILE* reader = std::fopen(name, "rb");
    if (reader == nullptr)
        return;
    std::vector<char> buffer;
    try {
        // The extra byte leaves room for the terminating NUL even when all keep bytes are read.
        buffer.resize(static_cast<size_t>(keep) + 1);
    } catch (const std::bad_alloc&) {
        std::fclose(reader);
        return;
    }
    // Fails when the file is shorter than keep; the file then stays as it is.
    if (std::fseek(reader, -static_cast<long>(keep), SEEK_END) != 0) {
        std::fclose(reader);
        return;
    }
    size_t got = std::fread(buffer.data(), 1, keep, reader);
    std::fclose(reader);
    // This open empties the file, so the tail must be in memory by now. Every earlier failure
    // leaves the log untouched.
    FILE* writer = std::fopen(name, "wb");
    if (writer == nullptr)
        return;
    buffer[got] = '\0';
    std::fwrite(buffer.data(), 1, std::strlen(buffer.data()), writer);
    std::fclose(writer);
}

void appendToLogFile(const kavString& text)
{
    // Held over measuring, cutting and writing, so two threads cannot cut or extend the log at the
    // same moment.
    std::lock_guard<std::mutex> lock(g_logLock);
    const kavString name = kavLogFileName();
    // In append mode each write goes to the current end of the file, which stays right after
    // cutLogFile has shortened it through another handle. A failed open is dropped silently, since
    // a report from here could come back for the lock already held.
    FILE* file = std::fopen(name.c_str(), "a+");
    if (file == nullptr)
        return;
    std::fseek(file, 0, SEEK_END);
    kavLogFileSize = clampSize(std::ftell(file));
    if (kavLogFileSize > kavLogFileMaxSize) {
        cutLogFile(name.c_str(), kavLogFileMaxSize / 2);
        std::fseek(file, 0, SEEK_END);
    }
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

void printToConsole(const kavError& error)
{
    // Keeps colour, text and reset of one report together when several threads report.
    std::lock_guard<std::mutex> lock(g_consoleLock);
    const int code = error.GetCode();
    if (code == 0)
        kavConsoleColorWhite();
    else if (code == 1)
        kavConsoleColorYellow();
    else
        kavConsoleColorRed();
    std::fputs(error.GetText().c_str(), stdout);
    std::fflush(stdout);
    kavConsoleColorReset();
}

kavString recordText(int code, const kavString& body)
{
    // Codes 0 and 1 get a short label. Other codes get a number line and a description line: 7
    // gives "kavError Number : 7" and then "Invalid Argument.", followed by the body.
    kavString text = "[" + kavGetTimeStampText() + "]\n";
    if (code == 0) {
        text += "Info : ";
    } else if (code == 1) {
        text += "Warning : ";
    } else {
        text.AppendFormat(128, "kavError Number : %i\n", code);
        text += kavErrorToString(code) + "\n";
    }
    text += body + "\n";
    return text;
}

} // namespace

// Returns a reference, so assigning to it changes the log file for later reports. Reports read it
// under the log lock but nothing here locks an assignment, so set it before other threads report.
kavString& kavLogFileName()
{
    // Deliberately never destroyed: reports from destructors that run after
    // main still need the name.
    static kavString* name = new kavString("kav_system.log");
    return *name;
}

kavError::kavError(const int& code, const kavString& body)
    : m_code(code), m_text(recordText(code, body))
{
}

kavError::kavError(const int& code, const kavString& message, const char* sourceFile,
                   const char* functionName, const int& line)
    : kavError(kavErrorCreate(code, message, sourceFile, functionName, line))
{
}

kavError kavErrorCreate(int code, const kavString& message, const char* sourceFile,
                        const char* functionName, int line)
{
    // A null name becomes empty text, because passing null to %s is undefined.
    const char* file = sourceFile ? sourceFile : "";
    const char* function = functionName ? functionName : "";
    kavString body;
    if (code == 0 || code == 1) {
        body = message;
        body.AppendFormat(256, "[FILE:%s][FUNCTION:%s][LINE:%i]", file, function, line);
    } else {
        body = kavString("File ----------- : ") + file + "\n";
        body += kavString("Function ------- : ") + function + "\n";
        body += "Line Number ---- : ";
        body.AppendFormat(64, "%i\n", line);
        body += "Custom Message - : " + message;
    }
    return kavError(code, body);
}

// Returns the record's code, so a caller can report and return in one statement. Inside a silence
// scope only the code comes back, with no output, throw or callback.
int kavErrorReport(const kavError& error)
{
    const int code = error.GetCode();
    if (t_silenceDepth > 0)
        return code;
    // One copy, so the four tests below agree even if the mode is changed meanwhile.
    const int mode = kavErrorMode;
    if (mode & kavErrorModeConsole)
        printToConsole(error);
    if (mode & kavErrorModeLogFile)
        appendToLogFile(error.GetText());
    if (mode & kavErrorModeThrow) {
        // Throwing out of a destructor, a worker thread or during unwinding
        // would end the process; there the throw is left out.
        if (t_noThrowDepth == 0 && std::uncaught_exceptions() == 0)
            throw error;
    }
    // A throw above leaves the function first, so with both bits set the callback runs only where
    // the throw is held back.
    if (mode & kavErrorModeCallback) {
        kavErrorCallbackFunction callback = kavErrorCallback;
        if (callback != nullptr)
            callback(error);
    }
    return code;
}

kavError kavErrorReportAndReturn(const kavError& error)
{
    kavErrorReport(error);
    return error;
}

kavString kavErrorToString(int code)
{
    switch (code) {
    case 0: return "The operation completed succefully.";
    case 2: return "The operation failed.";
    case 3: return "Standard Library kavError.";
    case 4: return "Unknown error.";
    case 5: return "Invalid Pointer.";
    case 6: return "Out of memory.";
    case 7: return "Invalid Argument.";
    case 8: return "Out of Range.";
    case 9: return "Division By Zero.";
    case 10: return "Network communication error.";
    default: return "kavError description not found. Update kavErrorToString function.!";
    }
}

kavString kavErrorWindowsToString(int code)
{
    // -1 stands for the current errno, so call this before anything else can change it.
    if (code == -1)
        code = errno;
    if (code == 0)
        return "0 No error";
    const char* text = strerrordesc_np(code);
    if (text == nullptr) {
        // For an unknown code this report may throw, depending on the mode; otherwise the fixed
        // text is returned.
        kavErrorReport(kavErrorCreate(2, kNoSystemMessage, kSourceFile,
                                      "kav::kavErrorWindowsToString", __LINE__));
        return kNoSystemMessage;
    }
    return kavString::FromInt(code) + " " + text;
}

kavString kavErrorErrnoToString(int code)
{
    if (code == -1)
        code = errno;
    if (code == 0)
        return "0 No error";
    char buffer[256];
    // This is the GNU form, which may return a static text and leave the buffer unused, so only
    // the returned pointer counts.
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    return kavString::FromInt(code) + " " + (text ? text : "");
}

// Starts with a newline so that it can be appended directly to a message. An err of -1 is resolved
// to errno further down.
kavString kavErrorWindowsSuffix(int err)
{
    return "\nWindows Error " + kavErrorWindowsToString(err);
}

kavString kavErrorErrnoSuffix(int err)
{
    return "\nStd Error " + kavErrorErrnoToString(err);
}

kavErrorNoThrowScope::kavErrorNoThrowScope()
{
    // Affects only the current thread, so the object must be destroyed on the thread that made it.
    // Destructors that may report, such as that of kavEventManager, hold one.
    ++t_noThrowDepth;
}

kavErrorNoThrowScope::~kavErrorNoThrowScope()
{
    --t_noThrowDepth;
}

bool kavErrorNoThrowScope::IsActive()
{
    return t_noThrowDepth > 0;
}

kavErrorSilenceScope::kavErrorSilenceScope()
{
    // Counts per thread like the no-throw scope, but stops the whole report.
    ++t_silenceDepth;
}

kavErrorSilenceScope::~kavErrorSilenceScope()
{
    --t_silenceDepth;
}

bool kavErrorSilenceScope::IsActive()
{
    return t_silenceDepth > 0;
}

std::string kavConsoleColorSequence(int attribute)
{
    const int value = attribute & 0xFFFF;
    const int foreground = value & 0xF;
    const int background = (value >> 4) & 0xF;
    // The leading 0 clears earlier attributes. Attribute 0x1E has foreground 14 and background 1,
    // giving 90 + 3 and 40 + 4, so the sequence carries 0;93;44.
    std::string sequence = "\033[0;";
    sequence += std::to_string(((foreground & 8) ? 90 : 30) + ansiColor(foreground));
    // Background 0 is left out, so the terminal keeps its own background instead of being forced
    // to black.
    if (background != 0)
        sequence += ";" + std::to_string(((background & 8) ? 100 : 40) + ansiColor(background));
    sequence += "m";
    return sequence;
}

bool kavConsoleColorSet(const int& attribute)
{
    return writeConsoleSequence(kavConsoleColorSequence(attribute));
}

bool kavConsoleColorReset()
{
    // Grey on black is the terminal's own default.
    return writeConsoleSequence("\033[0m");
}

bool kavConsoleColorWhite()
{
    return kavConsoleColorSet(7);
}

bool kavConsoleColorCyan()
{
    return kavConsoleColorSet(3);
}

bool kavConsoleColorGreen()
{
    return kavConsoleColorSet(2);
}

bool kavConsoleColorMagenta()
{
    return kavConsoleColorSet(5);
}

bool kavConsoleColorRed()
{
    // Attribute 4 is red in the Windows order and comes out as ANSI colour 31.
    return kavConsoleColorSet(4);
}

bool kavConsoleColorYellow()
{
    return kavConsoleColorSet(6);
}

} // namespace kav
