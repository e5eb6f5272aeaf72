// MD5 digests of the files the simulated server serves, kept between
// requests: a database of tens of MiB is asked for its digest several times
// per transfer, and reading it again each time is most of a transfer's cost.
#ifndef ZOR_SIM_DIGESTS_H
#define ZOR_SIM_DIGESTS_H

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "hl_md5.h"

namespace zorsim {

class DigestCache {
public:
    // Lower-case hex MD5 of the regular file at `path`; empty when it cannot
    // be read. A kept digest is used only while the file is the one it was
    // taken from (same inode, size and change times), so a file changed
    // behind the server's back is read again.
    std::string Md5(const std::string& path);

    // The same for a file the caller holds open: the digest describes what
    // the descriptor reads, even when the name has been replaced since.
    std::string Md5OfOpenFile(const std::string& path, int fd);

    // The server's own changes. A file that was created empty and then only
    // appended to keeps a running digest, so asking for it costs nothing.
    // Call Appending before the bytes are written and Appended after.
    void Created(const std::string& path);
    void Appending(const std::string& path);
    void Appended(const std::string& path, const unsigned char* data, uint32_t length);
    void Moved(const std::string& from, const std::string& to);
    // Forgets `path` and everything below it.
    void Forget(const std::string& path);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    struct Entry {
        Identity identity;
        HL_MD5_CONTEXT running;   // everything fed so far, not yet finished
        uint64_t fed = 0;
    };

    static bool identify(const struct stat& info, Identity* identity);
    static bool settled(const Identity& identity);
    bool holds_locked(const std::string& path);
    static std::string finish(HL_MD5_CONTEXT context);
    std::string digest_locked(const std::string& path, int fd, const Identity& identity);

    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

} // namespace zorsim

#endif
