/*
 * Wraps a stdio stream in an object that owns it: Open stores the stream, the other methods work
 * on it, and Close or the destructor releases it. Failures are turned into kav errors by one local
 * helper, whose result many methods return directly. Sizes, positions and counts are kept within
 * signed 32 bits, so larger files are refused when measured and longer transfers are cut. The
 * helpers that take a path open an object of their own for the call and leave its closing to the
 * destructor on early returns.
 */
#include "kav_osfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <memory>
#include <new>

#include "kav_error.h"

namespace kav {

namespace {

// Stands in each error made here in place of __FILE__, so reports do not vary with the build
// directory.
const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osfile";

// Gives back what kavErrorReport returns, so a method can report and return in one statement.
// Methods that promise another failure value, such as -1 or true, ignore it and return their own.
int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// With a signed and an unsigned overload, an int32_t or size_t argument would be ambiguous, which
// is why callers cast to one of the two types.
kavString decimal(long long value)
{
    return kavString(std::to_string(value));
}

kavString decimal(unsigned long long value)
{
    return kavString(std::to_string(value));
}

// Size of an open file, leaving the position at the start. 0, or 2 after a
// report: the size cannot be measured, or it is beyond the 32-bit positions
// and counts of this class.
int measure(kavOsFile& file, const kavString& path, const char* function, int line, int32_t* size)
{
    *size = 0;
    if (file.SetToEnd() != 0)
        return 2;
    const off_t end = ftello(file.GetHandle());
    // Saved at once, because building the message below may allocate and change errno.
    const int err = errno;
    if (end < 0)
        return report(2, "Can not tell the size of file: " + path + kavErrorErrnoSuffix(err), function, line);
    // 2147483647 bytes still pass; 2147483648 are refused, since the cast to int32_t could not
    // hold them.
    if (end > INT32_MAX)
        return report(2, "File of " + decimal(static_cast<long long>(end)) + " bytes is too large: " + path,
                      function, line);
    // Callers read straight after measuring, and without this step they would start at the end and
    // get 0 bytes. *size is filled in only once this has worked, so it stays 0 on failure.
    if (file.SetToStart() != 0)
        return 2;
    *size = static_cast<int32_t>(end);
    return 0;
}

// Lengths above the signed 32-bit range would come back as negative counts.
size_t clamp_length(uint32_t length)
{
    // 3000000000 becomes 2147483647, while 4096 stays as it is. A caller with more data has to go
    // by the returned count and call again for the rest.
    return length > static_cast<uint32_t>(INT32_MAX) ? static_cast<size_t>(INT32_MAX) : length;
}

// fopen, except that a FIFO is never opened for reading: that open waits
// for a writer, for ever when none comes. A file for reading alone is opened
// without waiting and looked at before it is read; one that is a FIFO or a
// socket is refused, as the open for writing of a FIFO without a reader is.
FILE* open_stream(const kavString& path, const kavString& mode, int* err)
{
    // "r" and "rb" take the careful path below; "w", "a", "r+" and an empty mode go straight to
    // fopen.
    if (mode.empty() || mode[0] != 'r' || mode.find('+') != std::string::npos) {
        FILE* file = std::fopen(path.c_str(), mode.c_str());
        *err = errno;
        return file;
    }
    // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one of the process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    struct stat info;
    // Looks at the open descriptor, not at the path, so the object checked is the one that will be
    // read even if the path is replaced meanwhile.
    if (fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        ::close(fd);
        *err = ENXIO;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns fd and fclose closes it; on failure fd still belongs to this
    // function. The error is saved before that close, which may change errno.
    FILE* file = ::fdopen(fd, mode.c_str());
    *err = errno;
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace

kavOsFile::kavOsFile() : m_pFile(nullptr) {}

// The result of Open cannot be returned from here, so the caller has to ask IsOpen before using
// the object.
kavOsFile::kavOsFile(const kavString& path, const kavString& mode) : m_pFile(nullptr)
{
    Open(path, mode);
}

kavOsFile::~kavOsFile()
{
    // Stands ahead of Close so that it covers the report Close makes itself as well as the one
    // below. An exception leaving a destructor would end the program.
    kavErrorNoThrowScope noThrow;
    if (Close() != 0)
        report(2, "can not close the file handle", "kav::kavOsFile::~kavOsFile", __LINE__);
}

FILE* kavOsFile::GetHandle()
{
    return m_pFile;
}

bool kavOsFile::IsOpen()
{
    return m_pFile != nullptr;
}

int kavOsFile::report_no_file(const char* function, int line)
{
    return report(2, kavString("ileFile handle is invalid, == 0") + kavErrorErrnoSuffix(), function, line);
}

int kavOsFile::Open(const kavString& path, const kavString& mode)
{
    // The old stream is given up before the new path is tried. If closing it fails, the new file
    // is not opened and the object is left without a stream, because Close clears m_pFile in
    // either case.
    if (m_pFile != nullptr && Close() != 0)
        return report(2, "can not close the file handle", "kav::kavOsFile::Open", __LINE__);

    int err = 0;
    FILE* file = open_stream(path, mode, &err);
    if (file != nullptr) {
        // stdio opens a directory for reading here; the kit expects the
        // open itself to fail, as it does elsewhere.
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file);
            file = nullptr;
            // Set by hand, since no call failed and errno holds nothing about the directory.
            err = EISDIR;
        }
    }
    if (file == nullptr)
        return report(2, "ileFile handle is invalid, == 0 " + path + " mode:" + mode + kavErrorErrnoSuffix(err),
                      "kav::kavOsFile::Open", __LINE__);
    // Reached only with a usable stream. On the failure paths above m_pFile is already null, so
    // IsOpen answers false after a failed Open.
    m_pFile = file;
    return 0;
}

int kavOsFile::Close()
{
    // Closing twice is harmless: an explicit Close followed by the destructor ends here with 0.
    if (m_pFile == nullptr)
        return 0;
    // fclose writes out what is still buffered, so an error of earlier writes, such as a full
    // disk, may show up only here.
    const int result = std::fclose(m_pFile);
    // The stream is released even when fclose fails; it must never be used
    // or closed again.
    m_pFile = nullptr;
    if (result != 0) {
        const int err = errno;
        report(2, "Can not close file handle", "kav::kavOsFile::Close", __LINE__);
        // Reporting may change errno; it is put back so that the caller can still read the cause.
        errno = err;
        return 2;
    }
    return 0;
}

bool kavOsFile::IsEof()
{
    if (m_pFile == nullptr) {
        report_no_file("kav::kavOsFile::IsEof", __LINE__);
        // Without a stream the answer is true, so a loop that reads until the end stops instead of
        // running for ever.
        return true;
    }
    // The end flag is set by a read that ran into the end, not by reaching the last byte: after
    // reading exactly 10 bytes of a 10-byte file this is still false.
    return std::feof(m_pFile) != 0;
}

int kavOsFile::SetToStart()
{
    if (m_pFile == nullptr)
        return report_no_file("kav::kavOsFile::SetToStart", __LINE__);
    // A successful fseek also clears the end flag, so IsEof answers false again and the file can
    // be read once more.
    if (std::fseek(m_pFile, 0, SEEK_SET) != 0)
        return report(2, kavString("Setting pointer to start") + kavErrorErrnoSuffix(errno),
                      "kav::kavOsFile::SetToStart", __LINE__);
    return 0;
}

int kavOsFile::SetToEnd()
{
    if (m_pFile == nullptr)
        return report_no_file("kav::kavOsFile::SetToEnd", __LINE__);
    if (std::fseek(m_pFile, 0, SEEK_END) != 0)
        return report(2, kavString("Setting pointer to end") + kavErrorErrnoSuffix(errno),
                      "kav::kavOsFile::SetToEnd", __LINE__);
    return 0;
}

int kavOsFile::SetTo(const int32_t& offset)
{
    if (m_pFile == nullptr)
        return report_no_file("kav::kavOsFile::SetTo", __LINE__);
    // Counted from the start of the file. A negative offset fails, while one beyond the end is
    // accepted for a regular file.
    if (std::fseek(m_pFile, offset, SEEK_SET) != 0) {
        const int err = errno;
        return report(2, "Setting pointer to " + decimal(static_cast<long long>(offset)) + kavErrorErrnoSuffix(err),
                      "kav::kavOsFile::SetTo", __LINE__);
    }
    return 0;
}

int kavOsFile::Advance(const int32_t& offset)
{
    if (m_pFile == nullptr)
        return report_no_file("kav::kavOsFile::Advance", __LINE__);
    // Relative to the current position: at 10, an offset of -4 leads to 6, while -11 would lie
    // before the start and fails.
    if (std::fseek(m_pFile, offset, SEEK_CUR) != 0) {
        const int err = errno;
        return report(2,
                      "Advanced pointer about " + decimal(static_cast<long long>(offset)) + kavErrorErrnoSuffix(err),
                      "kav::kavOsFile::Advance", __LINE__);
    }
    return 0;
}

int kavOsFile::GetPosition()
{
    if (m_pFile == nullptr)
        return report_no_file("kav::kavOsFile::GetPosition", __LINE__);
    const off_t position = ftello(m_pFile);
    // Positions above 2147483647 would not survive the cast below, so they are reported and
    // answered with -1.
    if (position > INT32_MAX) {
        report(2, "Position " + decimal(static_cast<long long>(position)) + " does not fit in 32 bits",
               "kav::kavOsFile::GetPosition", __LINE__);
        return -1;
    }
    return static_cast<int>(position);
}

int kavOsFile::Read(void* buffer, const uint32_t& length)
{
    if (m_pFile == nullptr) {
        report_no_file("kav::kavOsFile::Read", __LINE__);
        return -1;
    }
    if (buffer == nullptr) {
        report(7, "o_pBuffer pointer == 0", "kav::kavOsFile::Read", __LINE__);
        return -1;
    }
    // With an item size of 1 the result counts bytes. Fewer than asked, or 0, can mean the end of
    // the file or a read error; -1 is kept for a missing stream or buffer.
    return static_cast<int>(std::fread(buffer, 1, clamp_length(length), m_pFile));
}

int kavOsFile::Write(const void* data, const uint32_t& length)
{
    if (m_pFile == nullptr) {
        report_no_file("kav::kavOsFile::Write", __LINE__);
        return -1;
    }
    if (data == nullptr) {
        report(7, "pBuffer pointer == 0", "kav::kavOsFile::Write", __LINE__);
        return -1;
    }
    // The count tells what the stream accepted, which may still sit in its buffer; a disk error
    // can surface as late as Close.
    return static_cast<int>(std::fwrite(data, 1, clamp_length(length), m_pFile));
}

int kavOsFile::WriteText(const char* format, ...)
{
    if (m_pFile == nullptr)
        return report_no_file("kav::kavOsFile::WriteText", __LINE__);
    va_list arguments;
    va_start(arguments, format);
    const int result = std::vfprintf(m_pFile, format, arguments);
    // Taken before va_end and the report can disturb it; it is used only when the result is
    // negative.
    const int err = errno;
    va_end(arguments);
    if (result < 0)
        report(2, kavString("can no write data to file") + kavErrorErrnoSuffix(err), "kav::kavOsFile::WriteText",
               __LINE__);
    return result;
}

// Reads byte by byte up to a newline, which is consumed but not stored. True means a newline was
// found, so a last line without one gives false with its text in *line: for "a\nb" the calls give
// true with "a", then false with "b", then false with an empty string. Callers have to look at the
// text even after false.
bool kavOsFile::ReadNextLine(std::string* line)
{
    if (m_pFile == nullptr) {
        report_no_file("kav::kavOsFile::ReadNextLine", __LINE__);
        return false;
    }
    if (line == nullptr) {
        report(7, "io_size pointer == 0", "kav::kavOsFile::ReadNextLine", __LINE__);
        return false;
    }
    line->clear();
    for (;;) {
        if (IsEof())
            return false;
        char byte = 0;
        if (std::fread(&byte, 1, 1, m_pFile) != 1)
            return false;
        if (byte == '\n')
            return true;
        line->push_back(byte);
    }
}

int kavOsFile::GetFileSize(const kavString& path, int32_t* size)
{
    if (size == nullptr)
        return report(7, "io_size pointer == 0", "kav::kavOsFile::GetFileSize", __LINE__);
    *size = 0;
    // A local object, so the file is closed on each return below.
    kavOsFile file(path, "rb");
    if (!file.IsOpen())
        return report(2, "Invalid file", "kav::kavOsFile::GetFileSize", __LINE__);
    return measure(file, path, "kav::kavOsFile::GetFileSize", __LINE__, size);
}

int kavOsFile::GetFileTextSource(const kavString& path, std::string* text)
{
    if (text == nullptr)
        return report(7, "io_source pointer == 0", "kav::kavOsFile::GetFileTextSource", __LINE__);
    text->clear();
    kavOsFile file(path, "rb");
    if (!file.IsOpen())
        return report(2, "Invalid file", "kav::kavOsFile::GetFileTextSource", __LINE__);
    int32_t size = 0;
    if (measure(file, path, "kav::kavOsFile::GetFileTextSource", __LINE__, &size) != 0)
        return 2;
    if (size == 0)
        return 0;
    // The string needs its full length first, because fread writes directly into its storage.
    // After a short read it keeps that length with zero bytes at the end, so callers must go by
    // the return value.
    text->resize(static_cast<size_t>(size));
    const size_t count = std::fread(&(*text)[0], 1, static_cast<size_t>(size), file.GetHandle());
    const int err = errno;
    if (count != static_cast<size_t>(size))
        return report(2,
                      "result(" + decimal(static_cast<unsigned long long>(count)) + ") != iLen(" +
                          decimal(static_cast<unsigned long long>(size)) + ") Reading data from file : " + path +
                          kavErrorErrnoSuffix(err),
                      "kav::kavOsFile::GetFileTextSource", __LINE__);
    return 0;
}

// Holds the whole source in memory and closes it before the destination is opened. Since "wb"
// empties an existing file, this order leaves the destination untouched when reading fails, and
// lets a file be copied onto itself without losing its content.
int kavOsFile::CopyAndPaste(const kavString& sourcePath, const kavString& destinationPath)
{
    const char* const function = "kav::kavOsFile::CopyAndPaste";
    kavOsFile source(sourcePath, "rb");
    if (!source.IsOpen())
        return report(2, "Invalid copy file: " + sourcePath, function, __LINE__);
    int32_t size = 0;
    if (measure(source, sourcePath, function, __LINE__, &size) != 0)
        return 2;

    // An empty file still gets one byte, and the copy goes on to create an empty destination. The
    // nothrow form returns null for lack of memory, which the check below turns into a report
    // instead of an exception.
    std::unique_ptr<char[]> data(new (std::nothrow) char[size > 0 ? size : 1]);
    if (!data)
        return report(6, "pData == 0", function, __LINE__);
    const size_t count = std::fread(data.get(), 1, static_cast<size_t>(size), source.GetHandle());
    int err = errno;
    if (count != static_cast<size_t>(size))
        return report(2,
                      "result(" + decimal(static_cast<unsigned long long>(count)) + ") != iLen(" +
                          decimal(static_cast<unsigned long long>(size)) + ") Reading data from file copy: " +
                          sourcePath + kavErrorErrnoSuffix(err),
                      function, __LINE__);
    // Closed explicitly, because a failure in the destructor could not be returned to the caller.
    if (source.Close() != 0)
        return report(2, "Can not close file copy: " + sourcePath, function, __LINE__);

    kavOsFile destination(destinationPath, "wb");
    if (!destination.IsOpen())
        return report(2, "Invalid paste file: " + destinationPath, function, __LINE__);
    const size_t written = std::fwrite(data.get(), 1, static_cast<size_t>(size), destination.GetHandle());
    err = errno;
    // A small copy only sits in the stream's buffer after fwrite: flushing
    // here makes a full disk fail this call instead of a later close.
    if (written == static_cast<size_t>(size) && std::fflush(destination.GetHandle()) != 0) {
        err = errno;
        return report(2, "Writing data to file paste: " + destinationPath + kavErrorErrnoSuffix(err), function,
                      __LINE__);
    }
    // A short write skips the flush above, so err still holds the error of fwrite here.
    if (written != static_cast<size_t>(size))
        return report(2, "Writing data to file paste: " + destinationPath + kavErrorErrnoSuffix(err), function,
                      __LINE__);
    return 0;
}

// Opens and closes the file on each call. Mode "a" creates a missing file and puts the text at its
// end, so existing content is kept.
int kavOsFile::AppendToFile(const kavString& path, const char* format, ...)
{
    kavOsFile file(path, "a");
    if (!file.IsOpen())
        return report(2, "Invalid file", "kav::kavOsFile::AppendToFile", __LINE__);
    va_list arguments;
    va_start(arguments, format);
    int result = std::vfprintf(file.GetHandle(), format, arguments);
    int err = errno;
    va_end(arguments);
    // The text may still sit in the stream's buffer: a failure to write it
    // out counts as a failed write, not as success.
    if (result >= 0 && std::fflush(file.GetHandle()) != 0) {
        err = errno;
        // Replaces the character count of vfprintf, so a failed flush takes the same report and
        // return path as a failed write.
        result = -1;
    }
    if (result < 0)
        report(2, kavString("can no write data to file") + kavErrorErrnoSuffix(err), "kav::kavOsFile::AppendToFile",
               __LINE__);
    return result;
}

} // namespace kav
