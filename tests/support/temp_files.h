// Files for tests: a private temporary folder removed with everything in it,
// reading a file back whole, patterned contents and their MD5 as the kit
// computes it.
#ifndef KAV_TEST_TEMP_FILES_H
#define KAV_TEST_TEMP_FILES_H

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "kav_crypt.h"

namespace kavtest {

// A folder of its own under the system's temporary folder, named after the
// prefix, so that tests running in parallel never share files.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (mkdtemp(&pattern[0]) != nullptr)
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    // Writes the file anew with these contents; its path.
    std::string File(const std::string& name, const std::string& contents) const
    {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string Md5(const std::string& data)
{
    return kav::kavCrypt::GetMD5FromData(reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<uint32_t>(data.size()));
}

// The same bytes for the same seed, other bytes for another seed.
inline std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

}  // namespace kavtest

#endif  // KAV_TEST_TEMP_FILES_H
