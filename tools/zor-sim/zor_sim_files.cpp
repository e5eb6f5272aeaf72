/*
 * Turns names sent by a client into paths below one root folder, and creates, deletes or appends
 * to what they name. Each file operation first passes its name to Resolve and stops with
 * kFileRefused when that fails; otherwise it reports a result code plus a text in *info. The root
 * is set in the constructor and only read afterwards. ReadWhole and WriteWhole take real paths and
 * do not go through Resolve.
 */
#include "zor_sim_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>


namespace fs = std::filesystem;

namespace zorsim {

Sandbox::Sandbox(const std::string& root)
{
    // No root means no names at all, never the current folder.
    if (root.empty())
        return;
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(fs::absolute(root, ec), ec);
    m_root = ec ? root : absolute.string();
}

bool Sandbox::Resolve(const std::string& name, std::string* path) const
{
    if (m_root.empty() || name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    // A drive letter, or a zero byte that the system calls would cut the
    // path at (possibly at the root itself).
    if ((name.size() >= 2 && name[1] == ':') || name.find('\0') != std::string::npos)
        return false;
    fs::path result(m_root);
    bool any = false;
    std::string part;
    // Runs one step past the last character, so the end of the name closes the final part as a
    // separator would: "logs\./a.txt" gives "logs", "." and "a.txt", hence logs/a.txt below the
    // root.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') {
            part += name[i];
            continue;
        }
        // Whole parts are compared, so "a..b" passes, while "a/../b" is refused even though it
        // would stay inside.
        if (part == "..")
            return false;
        if (!part.empty() && part != ".") {
            result /= part;
            any = true;
        }
        part.clear();
    }
    if (!any)
        return false;
    *path = result.string();
    return true;
}

int Sandbox::CreateFolder(const std::string& name, std::string* info) const
{
    std::string path;
    if (!Resolve(name, &path)) {
        *info = "Folder name refused";
        return kFileRefused;
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    // An existing folder is no error for create_directories, so it also ends in kFileOk.
    if (ec || !fs::is_directory(path, ec)) {
        *info = "Can not create folder";
        return kFileFailed;
    }
    *info = "Folder created";
    return kFileOk;
}

int Sandbox::DeleteFolder(const std::string& name, std::string* info) const
{
    std::string path;
    if (!Resolve(name, &path)) {
        *info = "Folder name refused";
        return kFileRefused;
    }
    std::error_code ec;
    // symlink_status looks at the link itself: a link to a folder is "not found" here, and
    // DeleteFile is what removes it.
    if (!fs::is_directory(fs::symlink_status(path, ec))) {
        *info = "Folder not found";
        return kFileFailed;
    }
    // remove_all does not follow symbolic links, so it stays inside the root.
    fs::remove_all(path, ec);
    if (ec) {
        *info = "Can not delete folder";
        return kFileFailed;
    }
    *info = "Folder deleted";
    return kFileOk;
}

int Sandbox::CreateFile(const std::string& name, std::string* info) const
{
    std::string path;
    if (!Resolve(name, &path)) {
        *info = "File name refused";
        return kFileRefused;
    }
    std::error_code ec;
    // Writing an empty string also cuts an existing file to zero bytes.
    if (fs::is_directory(path, ec) || !WriteWhole(path, std::string())) {
        *info = "Can not create file";
        return kFileFailed;
    }
    *info = "File created";
    return kFileOk;
}

int Sandbox::DeleteFile(const std::string& name, std::string* info) const
{
    std::string path;
    if (!Resolve(name, &path)) {
        *info = "File name refused";
        return kFileRefused;
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        *info = "Name is a folder";
        return kFileFailed;
    }
    // remove returns false with ec clear when nothing had that name, which is how the two texts
    // are told apart.
    if (!fs::remove(path, ec)) {
        *info = ec ? "Can not delete file" : "File not found";
        return kFileFailed;
    }
    *info = "File deleted";
    return kFileOk;
}

int Sandbox::AppendFile(const std::string& name, const unsigned char* data, uint32_t length,
                        uint32_t* written, std::string* info) const
{
    *written = 0;
    std::string path;
    if (!Resolve(name, &path)) {
        *info = "File name refused";
        return kFileRefused;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        *info = "Name is a folder";
        return kFileFailed;
    }
    // Append mode creates a missing file, but not its parent folder.
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        *info = "Can not open file";
        return kFileFailed;
    }
    size_t count = length ? std::fwrite(data, 1, length, file) : 0;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here even when
    // count equals length.
    bool closed = std::fclose(file) == 0;
    *written = static_cast<uint32_t>(count);
    if (count != length || !closed) {
        *info = "Can not write all data";
        return kFileFailed;
    }
    *info = "Data appended";
    return kFileOk;
}

bool Sandbox::ReadWhole(const std::string& path, std::string* data)
{
    data->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        data->append(buffer, count);
    // fread returns 0 at the end and on an error alike; after an error *data keeps what was read
    // so far.
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool Sandbox::WriteWhole(const std::string& path, const std::string& data)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose comes first so that the file is closed even after a short write.
    return std::fclose(file) == 0 && ok;
}

} // namespace zorsim
