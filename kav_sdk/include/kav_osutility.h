#ifndef KAV_OSUTILITY_H
#define KAV_OSUTILITY_H

#include <dirent.h>

#include <cstdint>
#include <deque>
#include <string>

#include "kav_string.h"

namespace kav {

// File, folder and process helpers. No state; every operation but those of
// the two nested classes is static.
class kavOsUtility {
public:
    // One entry found by a Folder search.
    class FolderFile {
    public:
        // Attribute bits, as the kit has always reported them.
        enum : uint32_t { kAttributeDirectory = 0x10, kAttributeNormal = 0x80 };

        FolderFile() : m_attributes(0) {}
        ~FolderFile() {}

        // Filled by a search: attributes are never 0 then.
        bool IsValid() const { return m_attributes != 0; }
        bool IsFolder() const { return IsValid() && (m_attributes & kAttributeDirectory) != 0; }
        // The entry's name when valid, else empty.
        std::string GetName() const { return IsValid() ? m_name : std::string(); }

    private:
        friend class kavOsUtility;
        uint32_t m_attributes;
        std::string m_name;
    };

    // A search of one folder for the entries whose names match a pattern,
    // such as "/data/logs/*.txt". The pattern is the part after the last
    // "\" or "/" (the folder before it; the current folder when there is
    // none) and holds "*" for any run of characters and "?" for one, matched
    // without regard to case; "*.*" matches every name. Every matching
    // entry comes through, sub-folders and "." and ".." included, in the
    // system's order. One thread uses a Folder at a time.
    class Folder {
    public:
        Folder();
        ~Folder();

        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;

        // Starts a search and finds its first match: 0, or 2 (reported)
        // when the folder cannot be read or nothing matches.
        int open(const std::string& path);
        // Ends the search: 0, or 2 (reported) when the system refuses.
        int close();
        // The first match of the search.
        bool GetFirstFile(FolderFile* io_pFolderFile);
        // The match after the last one delivered (after the first match
        // right after open); false at the end, with no report.
        bool GetNextFile(FolderFile* io_pFolderFile);
        bool IsOpen() const { return m_handle != nullptr; }

    private:
        // Reads on to the next entry that matches; false at the end or on
        // an error (then *error holds the errno value).
        bool read_match(FolderFile* out, int* error);

        std::string m_path;
        DIR* m_handle;
        FolderFile m_first;
        std::string m_folder;
        std::string m_pattern;
    };

    static int GetFolder(const std::string& path, Folder* io_pFolder);
    // Moves or renames a file or folder; never replaces an existing target.
    // Across file systems a file is copied and the original removed. False
    // (reported) on failure.
    static bool FileMove(const char* existingPath, const char* newPath);
    static bool FileDelete(const char* path);
    // True when the file can be opened for reading. Reports nothing, and
    // leaves the reports of other threads untouched meanwhile.
    static bool FileExist(const char* path);
    // Not provided: reports and answers false.
    static bool FolderExist(const char* path);
    // Split at the last backslash; a forward slash is an ordinary character
    // to both.
    static std::string GetFileName(const std::string& path);
    static std::string GetPath(const std::string& path);
    // The folder of the running executable, without a trailing separator.
    static std::string GetExecutableFolder();
    // The system's command processor on the command; its result.
    static int System(const std::string& command);
    // The id of a running process whose executable's name equals name,
    // ignoring case; -1 when there is none. A process whose executable
    // cannot be read is named "<unknown>".
    static int GetProcessIdByName(const std::string& name);

    // Not provided on this platform: they report and return a fixed result.
    static int GetMacAddress(std::deque<kavString>* o_aMacs);
    static int GetHostID();
    static std::string GetCpuSerial();
    static int GetSourceSize(const std::string& source);
    static int ExecuteCommandLine(const std::string& commandLine, std::string* o_pData);
    static int ExecuteScript(const std::string& script, const std::string& arguments, std::string* o_pData);
};

// Deletes the kit's log file (kavLogFileName): FileDelete's answer.
bool kavErrorDeleteLogFile();

} // namespace kav

#endif
