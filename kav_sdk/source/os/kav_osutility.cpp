/*
 * Provides file, folder and process helpers on top of POSIX calls, keeping Windows habits such as
 * wildcard searches and moves that refuse to overwrite. A Folder holds an open directory stream:
 * open already reads the first match into m_first, GetFirstFile copies that, and GetNextFile reads
 * on from there. FileMove tries a rename first and falls back to a hard link or to a copy. System
 * errors are taken from errno straight after the failing call and reported with the caller's
 * function name and line.
 */
#include "kav_osutility.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kav_error.h"
#include "kav_osfile.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osutility";

int report(int code, const kavString& message, const char* function, int line)
{
    // The result is passed through so that callers can report and return in one statement. The
    // line comes from the caller, as __LINE__ here would give the same number for each report.
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" matches any run of characters, "?" any one; case is ignored.
bool matches(const char* pattern, const char* name)
{
    // Going back to the last "*" is enough, earlier ones never need another try. With "*.txt" and
    // "a.b.txt" the first dot matches, "t" against "b" fails, and the search resumes after the
    // star until the second dot fits.
    const char* star = nullptr; // the last "*" seen, to retry from
    const char* retry = nullptr;
    while (*name != '\0') {
        // Tested before the plain comparison, because a file name may itself contain "*".
        if (*pattern == '*') {
            star = pattern++;
            retry = name;
        } else if (*pattern != '\0' && (*pattern == '?' || fold(*pattern) == fold(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // Lets the star swallow one more character and tries the rest of the pattern again
            // from there.
            pattern = star + 1;
            name = ++retry;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may match nothing, can be left over: "a*" matches
    // "a", "a?" does not.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Copies a regular file to a path that must not exist yet and removes the
// original; the copy is removed again on any failure. 0 or an errno value.
int move_by_copy(const char* from, const char* to)
{
    struct stat st;
    // lstat looks at a symbolic link itself, so a link is refused below instead of having its
    // target copied.
    if (lstat(from, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EXDEV; // folders and special files do not cross file systems
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // O_EXCL makes the existence test and the creation one step, so a target that appears
    // meanwhile is not overwritten. The permission bits of the original are asked for, less the
    // process's umask.
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        // write may take less than it was given. If 4096 of 65536 bytes were written, the next
        // round starts at buffer + 4096 with 61440 bytes.
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                err = errno;
            else
                done += w;
        }
        if (err != 0)
            break;
    }
    // The data must have reached storage before the original is removed, or a crash could lose
    // both.
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    // A delayed write error may show up only here, so it counts as well, unless an earlier error
    // is already held.
    if (::close(out) != 0 && err == 0)
        err = errno;
    ::close(in);
    // Runs only after a complete copy. If the original can not be removed, the copy goes instead
    // and the file stays where it was.
    if (err == 0 && ::unlink(from) != 0)
        err = errno;
    // This point is reached only if O_EXCL created the target, so a file that was there before the
    // call is not deleted.
    if (err != 0)
        ::unlink(to);
    return err;
}

} // namespace

// ---- Folder ----

kavOsUtility::Folder::Folder() : m_handle(nullptr) {}

kavOsUtility::Folder::~Folder()
{
    // Keeps a failed close from throwing out of the destructor, which would end the program.
    kavErrorNoThrowScope noThrow;
    if (close() != 0)
        report(2, "can not close directory " + m_path, "kav::kavOsUtility::Folder::~Folder", __LINE__);
}

int kavOsUtility::Folder::open(const std::string& path)
{
    // A Folder may be opened again; its former stream is closed first.
    if (close() != 0)
        return report(2, "can not close directory " + m_path, "kav::kavOsUtility::Folder::open", __LINE__);
    m_path = path;
    // Splits the path into a folder and a name pattern: "data\logs\*.txt" gives "data/logs" and
    // "*.txt". Without a separator the current folder is searched, and a separator at position 0
    // stands for the root, where the plain substring would be empty.
    const size_t split = path.find_last_of("\\/");
    if (split == std::string::npos) {
        m_folder = ".";
        m_pattern = path;
    } else {
        // Callers build patterns with either separator.
        m_folder = split == 0 ? "/" : path.substr(0, split);
        for (char& c : m_folder)
            if (c == '\\')
                c = '/';
        m_pattern = path.substr(split + 1);
    }
    // Taken literally, "*.*" would demand a dot. On Windows it means all files, including those
    // without an extension.
    if (m_pattern == "*.*")
        m_pattern = "*";

    m_handle = ::opendir(m_folder.c_str());
    int err = errno;
    // Reading the first match at once lets open fail with ENOENT when nothing fits, and gives
    // GetFirstFile its answer.
    if (m_handle != nullptr && !read_match(&m_first, &err)) {
        ::closedir(m_handle);
        m_handle = nullptr;
        if (err == 0)
            err = ENOENT; // nothing matched
    }
    if (m_handle == nullptr)
        return report(2, "Can not open directory " + path + kavErrorWindowsSuffix(err),
                      "kav::kavOsUtility::Folder::open", __LINE__);
    return 0;
}

int kavOsUtility::Folder::close()
{
    if (m_handle == nullptr)
        return 0;
    const int result = ::closedir(m_handle);
    const int err = errno;
    // Cleared before the result is tested, since the stream must not be used again even if
    // closedir failed. A second close then does nothing and returns 0.
    m_handle = nullptr;
    m_first = FolderFile();
    if (result != 0)
        return report(2, "Can not close directory " + m_path + kavErrorWindowsSuffix(err),
                      "kav::kavOsUtility::Folder::close", __LINE__);
    return 0;
}

bool kavOsUtility::Folder::read_match(FolderFile* out, int* error)
{
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // has to be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(m_handle);
        if (entry == nullptr) {
            *error = errno;
            return false;
        }
        // "." and ".." are not filtered out: with "*" they come back as folders, and a caller that
        // descends into subfolders must skip them.
        if (!matches(m_pattern.c_str(), entry->d_name))
            continue;
        // The entry type saves a stat call where the file system supplies it. Otherwise fstatat
        // follows links, and a link with a missing target counts as a normal file.
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // A link to a folder counts as a folder, as a junction does.
            struct stat st;
            folder = ::fstatat(::dirfd(m_handle), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        out->m_name = entry->d_name;
        out->m_attributes = folder ? FolderFile::kAttributeDirectory : FolderFile::kAttributeNormal;
        return true;
    }
}

// Does not rewind the stream: repeated calls return the same stored entry, and GetNextFile goes on
// from wherever it was.
bool kavOsUtility::Folder::GetFirstFile(FolderFile* io_pFolderFile)
{
    const char* const fn = "kav::kavOsUtility::Folder::GetFirstFile";
    if (io_pFolderFile == nullptr) {
        report(7, "io_pFolderFile == 0", fn, __LINE__);
        return false;
    }
    if (!IsOpen()) {
        report(2, "Can not get first file: the folder is not open", fn, __LINE__);
        return false;
    }
    *io_pFolderFile = m_first;
    return true;
}

bool kavOsUtility::Folder::GetNextFile(FolderFile* io_pFolderFile)
{
    const char* const fn = "kav::kavOsUtility::Folder::GetNextFile";
    if (io_pFolderFile == nullptr) {
        report(7, "io_pFolderFile == 0", fn, __LINE__);
        return false;
    }
    if (!IsOpen()) {
        report(2, "Can not get next file: the folder is not open", fn, __LINE__);
        return false;
    }
    int err = 0;
    // False means the end as well as an error, but only an error is reported. The caller's entry
    // is left unchanged in both cases.
    if (read_match(io_pFolderFile, &err))
        return true;
    if (err != 0)
        report(2, "Can not get next file" + kavErrorWindowsSuffix(err), fn, __LINE__);
    return false;
}

// ---- kavOsUtility ----

int kavOsUtility::GetFolder(const std::string& path, Folder* io_pFolder)
{
    const char* const fn = "kav::kavOsUtility::GetFolder";
    if (io_pFolder == nullptr)
        return report(7, "io_pFolder == 0", fn, __LINE__);
    if (io_pFolder->open(path) != 0)
        return report(2, "Can not get folder " + path, fn, __LINE__);
    return 0;
}

bool kavOsUtility::FileMove(const char* existingPath, const char* newPath)
{
    const char* const fn = "kav::kavOsUtility::FileMove";
    if (existingPath == nullptr || newPath == nullptr) {
        report(7, "existingPath == 0 || newPath == 0", fn, __LINE__);
        return false;
    }
    int err = 0;
    // A plain rename would silently replace an existing target.
    if (::renameat2(AT_FDCWD, existingPath, AT_FDCWD, newPath, RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EXDEV) {
            err = move_by_copy(existingPath, newPath);
        } else if (err == EINVAL) {
            // A file system without the no-replace rename: a hard link fails
            // on an existing target just the same.
            err = ::link(existingPath, newPath) == 0 ? 0 : errno;
            // Both names exist for a moment. If the old one can not be removed, the new one is
            // taken back, so a failed move leaves the file in its old place.
            if (err == 0 && ::unlink(existingPath) != 0) {
                err = errno;
                ::unlink(newPath);
            }
        }
    }
    if (err != 0) {
        report(2, kavString("Can not move ") + existingPath + " to " + newPath + kavErrorWindowsSuffix(err), fn,
               __LINE__);
        return false;
    }
    return true;
}

bool kavOsUtility::FileDelete(const char* path)
{
    const char* const fn = "kav::kavOsUtility::FileDelete";
    if (path == nullptr) {
        report(7, "pFile == 0", fn, __LINE__);
        return false;
    }
    if (::unlink(path) != 0) {
        const int err = errno;
        report(2, "::DeleteFileA(pFile) == FALSE" + kavErrorWindowsSuffix(err), fn, __LINE__);
        return false;
    }
    return true;
}

bool kavErrorDeleteLogFile()
{
    return kavOsUtility::FileDelete(kavLogFileName().c_str());
}

// The test is an open for reading, so a file that exists but may not be read by this process gives
// false. Null gives false without a report.
bool kavOsUtility::FileExist(const char* path)
{
    if (path == nullptr)
        return false;
    std::unique_ptr<kavOsFile> file;
    bool open = false;
    {
        // Silences this thread only; reports of other threads go on as set.
        kavErrorSilenceScope quiet;
        file.reset(new kavOsFile(path, "r"));
        open = file->IsOpen();
    }
    // Closing is no longer part of the test: its failure is reported.
    file.reset();
    return open;
}

bool kavOsUtility::FolderExist(const char* path)
{
    (void)path;
    report(2, "METHOD MUST BE IMPLEMENTED FRO THIS PLATFORM", "kav::kavOsUtility::FolderExist", __LINE__);
    return false;
}

std::string kavOsUtility::GetFileName(const std::string& path)
{
    // Only the backslash separates here: "data\a.txt" gives "a.txt", while "data/a.txt" comes back
    // whole.
    const size_t split = path.rfind('\\');
    return split == std::string::npos ? path : path.substr(split + 1);
}

std::string kavOsUtility::GetPath(const std::string& path)
{
    // The result has no closing separator, and a bare file name gives an empty string.
    const size_t split = path.rfind('\\');
    return split == std::string::npos ? std::string() : path.substr(0, split);
}

std::string kavOsUtility::GetExecutableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n < 0) {
        const int err = errno;
        report(2, "Can not read the executable's path" + kavErrorWindowsSuffix(err),
               "kav::kavOsUtility::GetExecutableFolder", __LINE__);
        return std::string();
    }
    // readlink adds no zero byte, so the length must come from its return value.
    const std::string path(buffer, static_cast<size_t>(n));
    const size_t split = path.rfind('/');
    return split == std::string::npos ? std::string() : path.substr(0, split);
}

int kavOsUtility::System(const std::string& command)
{
    // On POSIX this is a wait status and not the exit code itself: a command that exits with 1
    // yields 256 on Linux.
    return std::system(command.c_str());
}

// Returns the first match in the order /proc lists the processes, even if several share the name.
// -1 means no match as well as an unreadable /proc.
int kavOsUtility::GetProcessIdByName(const std::string& name)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only entries that are a positive number from start to end: "123" passes, "self"
        // and "12ab" do not.
        if (end == entry->d_name || *end != '\0' || pid <= 0)
            continue;
        // Remains in place when the link can not be read, as for kernel threads or processes of
        // other users.
        std::string processName = "<unknown>";
        char link[PATH_MAX];
        const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(exe.c_str(), link, sizeof(link) - 1);
        if (n > 0) {
            std::string target(link, static_cast<size_t>(n));
            // The kernel marks an executable replaced since the start.
            const std::string deleted = " (deleted)";
            if (target.size() > deleted.size() &&
                target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
                target.resize(target.size() - deleted.size());
            // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole target is
            // taken.
            processName = target.substr(target.rfind('/') + 1);
        }
        if (::strcasecmp(processName.c_str(), name.c_str()) == 0) {
            found = static_cast<int>(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

int kavOsUtility::GetMacAddress(std::deque<kavString>* o_aMacs)
{
    const char* const fn = "kav::kavOsUtility::GetMacAddress";
    if (o_aMacs == nullptr)
        return report(7, "o_aMacs == 0", fn, __LINE__);
    return report(2, "Not implemented in this system!", fn, __LINE__);
}

int kavOsUtility::GetHostID()
{
    return report(2, "Not implemented in this version!", "kav::kavOsUtility::GetHostID", __LINE__);
}

std::string kavOsUtility::GetCpuSerial()
{
    report(2, "Not implemented in this version!", "kav::kavOsUtility::GetCpuSerial", __LINE__);
    return "0000000000000000";
}

int kavOsUtility::GetSourceSize(const std::string& source)
{
    (void)source;
    return report(2, "Not implemented in this version!", "kav::kavOsUtility::GetSourceSize", __LINE__);
}

int kavOsUtility::ExecuteCommandLine(const std::string& commandLine, std::string* o_pData)
{
    (void)commandLine;
    const char* const fn = "kav::kavOsUtility::ExecuteCommandLine";
    if (o_pData == nullptr)
        return report(7, "o_pData == 0", fn, __LINE__);
    return report(2, "Not implemented in this version!", fn, __LINE__);
}

int kavOsUtility::ExecuteScript(const std::string& script, const std::string& arguments, std::string* o_pData)
{
    (void)script;
    (void)arguments;
    const char* const fn = "kav::kavOsUtility::ExecuteScript";
    if (o_pData == nullptr)
        return report(7, "o_pData == 0", fn, __LINE__);
    return report(2, "Not implemented in this version!", fn, __LINE__);
}

} // namespace kav
