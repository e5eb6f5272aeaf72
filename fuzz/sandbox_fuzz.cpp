// Resolves arbitrary client names in the simulated server's root: a name
// that resolves always lies strictly inside the root, whatever mix of
// separators, dots, drive letters and zero bytes it holds.
#include "kav_error.h"
#include "zor_sim_files.h"

#include <cstdint>
#include <string>

#include "support/fuzz_input.h"
#include "temp_files.h"

namespace {

const zorsim::Sandbox& TheSandbox()
{
    // Removed with everything in it at exit, after the sandbox.
    static const kavtest::TempFolder root("sandbox_fuzz.");
    kavfuzz::Require(!root.Path().empty());
    static const zorsim::Sandbox sandbox(root.Path());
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
