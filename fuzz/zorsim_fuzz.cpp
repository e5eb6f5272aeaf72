// Sends arbitrary request frames to the simulated server's request handlers
// (parameters, user pages, downloads, file and folder requests, appends,
// database changes) inside a throw-away root. Every answer must be a sound
// frame, and nothing may appear outside the root.
#include "kav_error.h"
#include "zor_sim_engine.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fuzz_input.h"
#include "temp_files.h"

namespace {

// Removed with everything in it at exit.
struct Root {
    kavtest::TempFolder parent{"zorsim_fuzz."};
    std::filesystem::path root = std::filesystem::path(parent.Path()) / "root";
    Root() { kavfuzz::Require(!parent.Path().empty()); }
    // A fresh root now and then keeps the files the requests make in check.
    void Renew()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        std::filesystem::create_directories(root);
    }
};

Root& TheRoot()
{
    static Root root;
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    kav::kavErrorSilenceScope quiet;
    static unsigned runs = 0;
    Root& root = TheRoot();
    if (runs++ % 256 == 0)
        root.Renew();

    zorsim::EngineConfig config;
    config.root = root.root.string();
    config.downloadPieceSize = 64 + data[0] * 16u;
    config.databaseMaxSize = 1u << 16;
    zorsim::Parameter parameter;
    if (zorsim::ParseParameter("17:uint:5:lamp", &parameter))
        config.parameters.push_back(parameter);
    zorsim::Engine engine(config);
    if (!engine.Open())
        return 0;
    zorsim::Faults faults;
    faults.partialWrite = (data[1] & 1) != 0;
    faults.upperCaseMd5 = (data[1] & 2) != 0;
    engine.SetFaults(faults);
    zorsim::RequestContext context;
    context.level = (data[1] >> 2) & 3;
    context.clientsCount = data[1] >> 4;

    for (const kav::kavVeltFrame& request : kavfuzz::FramesFrom(data + 2, size - 2)) {
        // The transport hands on only frames its reader took as sound.
        if (!request.IsWellFormed())
            continue;
        std::vector<zorsim::Reply> replies;
        engine.Handle(request, context, &replies);
        for (const zorsim::Reply& reply : replies)
            kavfuzz::Require(reply.frame.IsWellFormed() && reply.frame.IsCheckSumValid());
    }
    // Nothing beside the root.
    for (const auto& entry : std::filesystem::directory_iterator(root.parent.Path()))
        kavfuzz::Require(entry.path() == root.root);
    return 0;
}
