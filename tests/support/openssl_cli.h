// Runs the openssl command-line program as an independent reference for the
// kit's ciphers: the input goes through a private temporary file, the output
// comes back from the program's standard output.
#ifndef KAV_TEST_OPENSSL_CLI_H
#define KAV_TEST_OPENSSL_CLI_H

#include <cstdio>
#include <string>
#include <vector>

#include "temp_files.h"

namespace kavtest {

inline std::string HexOf(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string HexOf(const std::vector<unsigned char>& data) { return HexOf(data.data(), data.size()); }

inline std::vector<unsigned char> BytesOfHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline bool OpensslAvailable()
{
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

// `openssl enc -<cipher> -nopad` over the bytes with the key (and IV when not
// empty) in hex; `decrypt` adds -d. False when the program fails.
inline bool OpensslEnc(const std::string& cipher, const std::string& keyHex, const std::string& ivHex,
                       bool decrypt, const std::vector<unsigned char>& input, std::vector<unsigned char>* output)
{
    TempFolder folder("kav_openssl_");
    const std::string inPath = folder.Path("in.bin");
    {
        std::FILE* f = std::fopen(inPath.c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool written = std::fwrite(input.data(), 1, input.size(), f) == input.size();
        if (std::fclose(f) != 0 || !written)
            return false;
    }
    // DES itself lives in the legacy provider of OpenSSL 3.
    std::string command = "openssl enc -" + cipher + " -provider legacy -provider default -nopad -K " + keyHex;
    if (!ivHex.empty())
        command += " -iv " + ivHex;
    if (decrypt)
        command += " -d";
    command += " -in '" + inPath + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    output->clear();
    unsigned char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->insert(output->end(), buffer, buffer + n);
    return pclose(pipe) == 0;
}

} // namespace kavtest

#endif
