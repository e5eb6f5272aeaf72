// Resolves arbitrary client names in the simulated server's root: a name
// that resolves always lies strictly inside the root, whatever mix of
// separators, dots, drive letters and zero bytes it holds.
#include "kav_error.h"
#include "zor_sim_files.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/fuzz_input.h"

namespace {

// The sandbox's root, made once and removed at exit.
struct Root {
    std::string path;
    Root()
    {
        char name[] = "/tmp/sandbox_fuzz.XXXXXX";
        kavfuzz::Require(mkdtemp(name) != nullptr);
        path = name;
    }
    ~Root()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const zorsim::Sandbox& TheSandbox()
{
    static const Root root;
    static const zorsim::Sandbox sandbox(root.path);
    return sandbox;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kav::kavErrorSilenceScope quiet;
    const zorsim::Sandbox& sandbox = TheSandbox();
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string path;
    if (!sandbox.Resolve(name, &path))
        return 0;
    const std::string& root = sandbox.Root();
    kavfuzz::Require(path.size() > root.size() + 1);
    kavfuzz::Require(path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
    kavfuzz::Require(path.find('\0') == std::string::npos);
    // No component may climb out again.
    const std::string rest = "/" + path.substr(root.size() + 1) + "/";
    kavfuzz::Require(rest.find("/../") == std::string::npos);
    return 0;
}
