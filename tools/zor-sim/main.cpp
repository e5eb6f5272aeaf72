// zor-sim: a stand-in ZOR server for tests and demos, on 127.0.0.1 only.
#include <csignal>
#include <cstdio>
#include <string>

#include "kav_osthread.h"
#include "zor_sim.h"
#include "zor_sim_cli.h"
#include "zor_sim_discovery.h"
#include "zor_sim_demo.h"

namespace {

// The main loop polls this flag. A volatile sig_atomic_t is a type that a signal handler may write
// while the interrupted code reads it.
volatile std::sig_atomic_t g_stop = 0;

// Does no more than set the flag, because printing, joining threads or deleting folders is not
// allowed inside a handler; main does that work after its loop.
void on_signal(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    zorsim::CommandLineSettings settings;
    std::string error;
    if (!zorsim::ParseCommandLine(argc, argv, &settings, &error)) {
        std::fprintf(stderr, "zor-sim: %s\n", error.c_str());
        // Bad arguments exit with 2, a server that can not start with 1, so a script can tell them
        // apart.
        return 2;
    }
    if (settings.help) {
        std::fputs(zorsim::kHelpText, stdout);
        return 0;
    }
    const zorsim::Options& options = settings.options;
    const bool discovery = settings.discovery;
    const bool demo = settings.demo;

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Writing to a socket whose client has gone raises SIGPIPE, which by default would end the
    // whole process; ignored, the write just fails.
    std::signal(SIGPIPE, SIG_IGN);

    zorsim::ZorSim sim(options);
    // Faults and the answer limit go in before Start, so that the first client already meets them.
    sim.SetFaults(settings.faults);
    sim.SetSilentAfter(settings.silentAfter);
    if (sim.Start() != 0) {
        std::fprintf(stderr, "zor-sim: can not start on %s:%u\n", zorsim::ZorSim::kAddress,
                     static_cast<unsigned>(options.port));
        return 1;
    }
    std::printf("zor-sim listening on %s:%u, user %s, root %s\n", zorsim::ZorSim::kAddress,
                static_cast<unsigned>(sim.GetPort()), options.user.c_str(),
                sim.GetRoot().c_str());
    // Output to a pipe is buffered in blocks; without the flush a script waiting for the port
    // would not see this line yet.
    std::fflush(stdout);
    zorsim::DiscoveryOptions discoveryOptions;
    discoveryOptions.serverAddress = zorsim::ZorSim::kAddress;
    // Taken from the running server and not from the options, where port 0 only asks for a free
    // one.
    discoveryOptions.serverPort = sim.GetPort();
    discoveryOptions.name = options.engine.serial;
    discoveryOptions.verbose = options.verbose;
    zorsim::DiscoveryResponder responder(discoveryOptions);
    if (discovery) {
        // Without discovery the server is still reachable by its address.
        if (responder.Start() != 0)
            std::fprintf(stderr, "zor-sim: can not answer discovery on UDP ports %u and %u\n",
                         static_cast<unsigned>(discoveryOptions.groupPort),
                         static_cast<unsigned>(discoveryOptions.broadcastPort));
        else
            std::printf("zor-sim answers discovery as \"%s\"\n", responder.AnswerText().c_str());
        std::fflush(stdout);
    }
    // Declared after sim because it keeps a pointer to it: locals are destroyed in reverse order,
    // so the ticker goes first and the server, with its temporary root, last.
    zorsim::DemoTicker ticker(&sim);
    if (demo && !ticker.Start())
        std::fprintf(stderr, "zor-sim: the demo sensor does not run\n");
    while (!g_stop)
        kav::kavOsThread::Sleep(100);
    std::printf("zor-sim stopping\n");
    return 0;
}
