#include "hl_hashwrapper.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

#include "hl_md5wrapper.h"
#include "hl_sha1wrapper.h"
#include "hl_sha256wrapper.h"
#include "hl_sha384wrapper.h"
#include "hl_sha512wrapper.h"

namespace {

const size_t kFileBlockSize = 256 * 1024;

hlException cannot_read(const std::string& fileName)
{
    return hlException(HL_FILE_READ_ERROR, "Cannot read file \"" + fileName + "\".");
}

// Closes the file on every way out of hashFromFile.
class FileCloser {
public:
    explicit FileCloser(FILE* file) : m_file(file) {}
    ~FileCloser() { std::fclose(m_file); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILE* m_file;
};

} // namespace

hashwrapper::hashwrapper() : test("The quick brown fox jumps over the lazy dog") {}

hashwrapper::~hashwrapper() {}

void hashwrapper::selfTest()
{
    const std::string computed = hashFromText(test);
    const std::string expected = expectedTestHash();
    if (computed != expected) {
        throw hlException(HL_VERIFY_TEST_FAILED, "hashlib test-error: \"" + computed + "\" is not \"" +
                                                     expected + "\" as supposed to be.");
    }
}

std::string hashwrapper::hashFromText(const std::string& text)
{
    clearContext();
    // Fed in pieces that fit the engines' 32-bit count, so a text beyond
    // 4 GiB is hashed whole instead of by the remainder of its size.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        const unsigned int piece = left > std::numeric_limits<unsigned int>::max()
                                       ? 0x80000000u
                                       : static_cast<unsigned int>(left);
        feedContext(data, piece);
        data += piece;
        left -= piece;
    }
    return finishToText();
}

std::string hashwrapper::hashFromBuffer(const unsigned char* data, unsigned int length)
{
    clearContext();
    feedContext(data, length);
    return finishToText();
}

std::string hashwrapper::hashFromFile(const std::string& fileName)
{
    clearContext();
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        throw cannot_read(fileName);
    FileCloser closer(file);

    // Large reads straight into our block (no stdio buffer in between): a
    // database of tens of MiB is digested at the engine's speed, not the
    // per-call cost of small reads.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::vector<unsigned char> block(kFileBlockSize);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0)
        feedContext(block.data(), static_cast<unsigned int>(n));
    // A read that failed part-way looks like the end of the file to fread;
    // the digest of the bytes read so far would be a wrong answer.
    if (std::ferror(file))
        throw cannot_read(fileName);
    return finishToText();
}

hashwrapper* hashfactory::createByType(int type)
{
    switch (type) {
    case HL_MD5:
        return new md5wrapper();
    case HL_SHA1:
        return new sha1wrapper();
    case HL_SHA256:
        return new sha256wrapper();
    case HL_SHA384:
        return new sha384wrapper();
    case HL_SHA512:
        return new sha512wrapper();
    default:
        throw hlException(HL_UNKNOWN_HASH_TYPE, "Unknown hashtype");
    }
}

hashwrapper* hashfactory::createByName(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "MD5")
        return new md5wrapper();
    if (upper == "SHA1")
        return new sha1wrapper();
    if (upper == "SHA256")
        return new sha256wrapper();
    if (upper == "SHA384")
        return new sha384wrapper();
    if (upper == "SHA512")
        return new sha512wrapper();
    return nullptr;
}
