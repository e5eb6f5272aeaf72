// The simulated server's root folder: every name a client sends is resolved
// here, and nothing outside the root is ever touched.
#ifndef ZOR_SIM_FILES_H
#define ZOR_SIM_FILES_H

#include <cstdint>
#include <string>

namespace zorsim {

// Result codes of the file operations, as they travel in the "err" member of
// the JSON answers.
enum FileResult {
    kFileOk = 0,
    kFileFailed = 2,     // the system call failed (missing file, full disk...)
    kFileRefused = 7     // the name leaves the root, or names the root itself
};

class Sandbox {
public:
    // The root must exist; it is made absolute once so later changes of the
    // current folder do not move it.
    explicit Sandbox(const std::string& root);

    const std::string& Root() const { return m_root; }

    // Turns a client's name into a path inside the root. Refuses empty
    // names, absolute names (leading "/" or "\", or a drive letter), any
    // ".." component and zero bytes; "\" counts as a separator, since the
    // desktop side sends Windows paths. Names that reduce to the root itself
    // are refused too, so no request can delete or overwrite the root.
    bool Resolve(const std::string& name, std::string* path) const;

    int CreateFolder(const std::string& name, std::string* info) const;
    int DeleteFolder(const std::string& name, std::string* info) const;
    int CreateFile(const std::string& name, std::string* info) const;
    int DeleteFile(const std::string& name, std::string* info) const;
    // Appends at most `length` bytes; *written gets what really went out.
    int AppendFile(const std::string& name, const unsigned char* data, uint32_t length,
                   uint32_t* written, std::string* info) const;

    // Helpers on real paths (already resolved, or owned by the server).
    static bool ReadWhole(const std::string& path, std::string* data);
    static bool WriteWhole(const std::string& path, const std::string& data);

private:
    std::string m_root;
};

} // namespace zorsim

#endif
