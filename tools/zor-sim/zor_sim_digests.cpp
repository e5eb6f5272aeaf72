#include "zor_sim_digests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace zorsim {

namespace {

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file at `path` or below it, with '/' as the separator.
bool is_at_or_below(const std::string& name, const std::string& path)
{
    return name.compare(0, path.size(), path) == 0 &&
           (name.size() == path.size() || name[path.size()] == '/');
}

} // namespace

bool DigestCache::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

bool DigestCache::identify(const struct stat& info, Identity* identity)
{
    if (!S_ISREG(info.st_mode))
        return false;
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    identity->size = info.st_size;
    identity->modified = info.st_mtim;
    identity->changed = info.st_ctim;
    return true;
}

// File times come from a coarse clock: a file written again within the same
// tick keeps its times, and with the same size it would look unchanged. A
// digest read from a file is kept only once the file's times lie safely in
// the past, so such a rewrite can no longer go unseen.
bool DigestCache::settled(const Identity& identity)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t margin = 100 * 1000 * 1000;   // ns
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return ns(identity.modified) + margin < ns(now) && ns(identity.changed) + margin < ns(now);
}

std::string DigestCache::finish(HL_MD5_CONTEXT context)
{
    unsigned char digest[16];
    md5engine().Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string DigestCache::Md5(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Forget(path);
        return std::string();
    }
    std::string md5 = Md5OfOpenFile(path, fd);
    ::close(fd);
    return md5;
}

std::string DigestCache::Md5OfOpenFile(const std::string& path, int fd)
{
    struct stat info;
    Identity identity;
    if (::fstat(fd, &info) != 0 || !identify(info, &identity))
        return std::string();
    std::lock_guard<std::mutex> lock(m_mutex);
    return digest_locked(path, fd, identity);
}

std::string DigestCache::digest_locked(const std::string& path, int fd, const Identity& identity)
{
    auto found = m_entries.find(path);
    if (found != m_entries.end() && found->second.identity == identity)
        return finish(found->second.running);

    Entry entry;
    entry.identity = identity;
    md5engine engine;
    engine.Init(&entry.running);
    std::vector<unsigned char> block(256 * 1024);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_entries.erase(path);
            return std::string();
        }
        if (n == 0)
            break;
        engine.Update(&entry.running, block.data(), static_cast<unsigned int>(n));
        offset += n;
    }
    // A file that grew or shrank while it was read is digested again next time.
    entry.fed = static_cast<uint64_t>(offset);
    const std::string md5 = finish(entry.running);
    if (offset == identity.size && settled(identity))
        m_entries[path] = entry;
    else
        m_entries.erase(path);
    return md5;
}

void DigestCache::Created(const std::string& path)
{
    struct stat info;
    Entry entry;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (::stat(path.c_str(), &info) != 0 || !identify(info, &entry.identity) || info.st_size != 0) {
        m_entries.erase(path);
        return;
    }
    md5engine().Init(&entry.running);
    m_entries[path] = entry;
}

bool DigestCache::holds_locked(const std::string& path)
{
    auto found = m_entries.find(path);
    if (found == m_entries.end())
        return false;
    struct stat info;
    Identity now;
    if (::stat(path.c_str(), &info) == 0 && identify(info, &now) && now == found->second.identity)
        return true;
    m_entries.erase(found);
    return false;
}

void DigestCache::Appending(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    holds_locked(path);
}

void DigestCache::Appended(const std::string& path, const unsigned char* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(path);
    if (found == m_entries.end())
        return;
    Entry& entry = found->second;
    struct stat info;
    Identity now;
    // The entry held the whole file before this append (Appending checked
    // it); the file must now hold exactly that plus these bytes.
    if (::stat(path.c_str(), &info) != 0 || !identify(info, &now) ||
        now.inode != entry.identity.inode || now.device != entry.identity.device ||
        static_cast<uint64_t>(now.size) != entry.fed + length) {
        m_entries.erase(found);
        return;
    }
    if (length != 0)
        md5engine().Update(&entry.running, data, length);
    entry.fed += length;
    entry.identity = now;
}

void DigestCache::Moved(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(from);
    m_entries.erase(to);
    if (found == m_entries.end())
        return;
    Entry entry = found->second;
    m_entries.erase(found);
    // A rename changes the change time; the kept digest follows only if the
    // file is still the same one.
    struct stat info;
    Identity now;
    if (::stat(to.c_str(), &info) != 0 || !identify(info, &now) ||
        now.inode != entry.identity.inode || now.device != entry.identity.device ||
        now.size != entry.identity.size || !same_time(now.modified, entry.identity.modified))
        return;
    entry.identity = now;
    m_entries[to] = entry;
}

void DigestCache::Forget(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.lower_bound(path); it != m_entries.end() && is_at_or_below(it->first, path);)
        it = m_entries.erase(it);
}

} // namespace zorsim
