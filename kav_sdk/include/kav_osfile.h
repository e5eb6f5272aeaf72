#ifndef KAV_OSFILE_H
#define KAV_OSFILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "kav_string.h"

namespace kav {

// One stdio stream with the kit's reports around every call, plus whole-file
// helpers. Used as a local for one step of work by one thread at a time;
// never copied. Modes are fopen modes ("rb", "wb", "ab", "a", "r").
//
// Positions, sizes and counts are 32-bit: a file of 2 GiB or more is
// reported as too large by the operations that measure it, never cut short.
// A directory cannot be opened (reported with the "Is a directory" error).
class kavOsFile {
public:
    kavOsFile();
    // Opens at once; a failure has been reported and IsOpen tells.
    kavOsFile(const kavString& path, const kavString& mode);
    virtual ~kavOsFile();

    kavOsFile(const kavOsFile&) = delete;
    kavOsFile& operator=(const kavOsFile&) = delete;

    FILE* GetHandle();
    bool IsOpen();

    // Closes any open file first. 0, or 2 after a report.
    int Open(const kavString& path, const kavString& mode);
    // 0 also when nothing is open. After a failed close the stream is gone
    // all the same: the object then counts as closed.
    int Close();

    // True at end of file, and (after a report) when no file is open.
    bool IsEof();
    // Each 0, or 2 after a report.
    int SetToStart();
    int SetToEnd();
    int SetTo(const int32_t& offset);
    int Advance(const int32_t& offset);
    // The position from the start; -1 when the system cannot tell or it does
    // not fit in 32 bits; 2 (after a report) when no file is open.
    int GetPosition();

    // Bytes read or written (a length above the 32-bit signed range moves at
    // most that range), or -1 after a report.
    int Read(void* buffer, const uint32_t& length);
    int Write(const void* data, const uint32_t& length);
    // printf-style; the characters written or a negative value (reported);
    // 2 (after a report) when no file is open.
    int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reads up to the next line feed (not stored; a carriage return before it
    // is kept). True when a whole line ending in a line feed was read; a last
    // line without one comes with false, and the call after it gives an empty
    // line and false.
    bool ReadNextLine(std::string* line);

    // Size of the file in bytes. 0, 2 (file not opened, not measurable or
    // 2 GiB or more; the size is then 0) or 7 (no size pointer).
    static int GetFileSize(const kavString& path, int32_t* size);
    // The whole file, read in binary mode. 0, 2 or 7.
    static int GetFileTextSource(const kavString& path, std::string* text);
    // Copies the source's bytes to the destination (created or emptied);
    // 0 only once the destination holds every byte. 0, 2 or 6.
    static int CopyAndPaste(const kavString& sourcePath, const kavString& destinationPath);
    // Appends formatted text; the characters written, 2 when the file cannot
    // be opened, or a negative value (reported) when the text did not reach
    // the file.
    static int AppendToFile(const kavString& path, const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    int report_no_file(const char* function, int line);

    FILE* m_pFile;
};

} // namespace kav

#endif
