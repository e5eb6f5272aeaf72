// zor-sim: a stand-in ZOR server for tests and demos, on 127.0.0.1 only.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kav_osthread.h"
#include "zor_sim.h"
#include "zor_sim_discovery.h"
#include "zor_sim_demo.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

const char* const kHelp =
    "Usage: zor-sim [options]\n"
    "A simulated ZOR server for tests and demos. It listens on 127.0.0.1 only,\n"
    "answers the Velt command set, keeps its files and its configuration\n"
    "database (configuration.db) in its root folder, and never leaves it:\n"
    "absolute names and \"..\" are refused with an error answer. Command lines\n"
    "it is sent are recorded, never executed. Stop it with Ctrl+C.\n"
    "\n"
    "Options:\n"
    "  --port N             TCP port (default 18000; 0 picks a free one)\n"
    "  --user U             user name that logins must give (default admin)\n"
    "  --password P         password that logins must give (default admin)\n"
    "  --root DIR           root folder (default: a new temporary folder,\n"
    "                       removed on exit)\n"
    "  --level N            level of admitted clients (default 1)\n"
    "  --max-clients N      limit on listed connections (default no limit)\n"
    "  --serial TEXT        server serial text (default ZOR-SIM-0001)\n"
    "  --server-version T   server version text (default 1.0.0-sim)\n"
    "  --max-db-size N      largest database accepted, bytes (default 67108864)\n"
    "  --param UID:TYPE:VALUE[:NAME]\n"
    "                       a parameter; TYPE is uchar, uint, ulong, float or\n"
    "                       text (repeatable)\n"
    "  --demo               add demo parameters 100 to 104 (one of each type)\n"
    "                       and a sensor, 105, whose value changes every second;\n"
    "                       send a log message (1010022) every four seconds\n"
    "  --fault NAME         answer wrongly, for tests of a client (repeatable):\n"
    "                       wrong-scope (answers with scope Write), non-json\n"
    "                       (JSON answers that do not parse), md5-mismatch\n"
    "                       (database and file MD5 answers name another digest),\n"
    "                       partial-write (appends store half of the bytes),\n"
    "                       upper-md5 (MD5 answers in upper-case hex)\n"
    "  --silent-after N     answer N frames, then go silent\n"
    "  --discovery          answer discovery probes: the group 226.0.0.1 on UDP\n"
    "                       port 17000 and the broadcast probe on port 17001\n"
    "  --verbose            print every request\n"
    "  --help               this text\n";

bool need_value(int i, int argc, const char* option)
{
    if (i + 1 < argc)
        return true;
    std::fprintf(stderr, "zor-sim: %s needs a value (see --help)\n", option);
    return false;
}

bool parse_number(const char* text, unsigned long max, unsigned long* value)
{
    char* end = nullptr;
    unsigned long result = std::strtoul(text, &end, 10);
    if (!*text || *end || result > max)
        return false;
    *value = result;
    return true;
}

bool set_fault(const char* name, zorsim::Faults* faults)
{
    if (!std::strcmp(name, "wrong-scope"))
        faults->wrongScope = true;
    else if (!std::strcmp(name, "non-json"))
        faults->nonJson = true;
    else if (!std::strcmp(name, "md5-mismatch"))
        faults->md5Mismatch = true;
    else if (!std::strcmp(name, "partial-write"))
        faults->partialWrite = true;
    else if (!std::strcmp(name, "upper-md5"))
        faults->upperCaseMd5 = true;
    else
        return false;
    return true;
}

void add_demo(zorsim::EngineConfig* config)
{
    const std::string demo[] = {"100:uchar:1:Light kitchen", "101:uint:2200:Dimmer hall",
                                "102:ulong:123456:Energy meter", "103:float:21.5:Temperature living",
                                "104:text:Hello:Display text", zorsim::DemoTicker::SensorParameter()};
    for (const std::string& text : demo) {
        zorsim::Parameter parameter;
        if (zorsim::ParseParameter(text, &parameter))
            config->parameters.push_back(parameter);
    }
}

} // namespace

int main(int argc, char** argv)
{
    zorsim::Options options;
    zorsim::Faults faults;
    long silentAfter = -1;
    bool discovery = false;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        unsigned long number = 0;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (!std::strcmp(arg, "--demo")) {
            add_demo(&options.engine);
            demo = true;
        } else if (!std::strcmp(arg, "--discovery")) {
            discovery = true;
        } else if (!std::strcmp(arg, "--verbose")) {
            options.verbose = true;
        } else if (!std::strcmp(arg, "--port")) {
            if (!need_value(i, argc, arg))
                return 2;
            if (!parse_number(argv[++i], 65535, &number)) {
                std::fprintf(stderr, "zor-sim: bad port %s\n", argv[i]);
                return 2;
            }
            options.port = static_cast<uint16_t>(number);
        } else if (!std::strcmp(arg, "--level") || !std::strcmp(arg, "--max-clients") ||
                   !std::strcmp(arg, "--max-db-size")) {
            if (!need_value(i, argc, arg))
                return 2;
            if (!parse_number(argv[++i], 0xFFFFFFFFul, &number)) {
                std::fprintf(stderr, "zor-sim: bad number %s for %s\n", argv[i], arg);
                return 2;
            }
            if (!std::strcmp(arg, "--level"))
                options.level = static_cast<int>(number & 0xFF);
            else if (!std::strcmp(arg, "--max-clients"))
                options.maxClients = static_cast<uint32_t>(number);
            else
                options.engine.databaseMaxSize = static_cast<uint32_t>(number);
        } else if (!std::strcmp(arg, "--fault")) {
            if (!need_value(i, argc, arg))
                return 2;
            if (!set_fault(argv[++i], &faults)) {
                std::fprintf(stderr, "zor-sim: unknown fault %s (see --help)\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(arg, "--silent-after")) {
            if (!need_value(i, argc, arg))
                return 2;
            if (!parse_number(argv[++i], 0x7FFFFFFFul, &number)) {
                std::fprintf(stderr, "zor-sim: bad number %s for %s\n", argv[i], arg);
                return 2;
            }
            silentAfter = static_cast<long>(number);
        } else if (!std::strcmp(arg, "--param")) {
            if (!need_value(i, argc, arg))
                return 2;
            zorsim::Parameter parameter;
            if (!zorsim::ParseParameter(argv[++i], &parameter)) {
                std::fprintf(stderr, "zor-sim: bad parameter %s\n", argv[i]);
                return 2;
            }
            options.engine.parameters.push_back(parameter);
        } else if (!std::strcmp(arg, "--user") || !std::strcmp(arg, "--password") ||
                   !std::strcmp(arg, "--root") || !std::strcmp(arg, "--serial") ||
                   !std::strcmp(arg, "--server-version")) {
            if (!need_value(i, argc, arg))
                return 2;
            std::string value = argv[++i];
            if (!std::strcmp(arg, "--user"))
                options.user = value;
            else if (!std::strcmp(arg, "--password"))
                options.password = value;
            else if (!std::strcmp(arg, "--root"))
                options.root = value;
            else if (!std::strcmp(arg, "--serial"))
                options.engine.serial = value;
            else
                options.engine.version = value;
        } else {
            std::fprintf(stderr, "zor-sim: unknown option %s (see --help)\n", arg);
            return 2;
        }
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    zorsim::ZorSim sim(options);
    sim.SetFaults(faults);
    sim.SetSilentAfter(silentAfter);
    if (sim.Start() != 0) {
        std::fprintf(stderr, "zor-sim: can not start on %s:%u\n", zorsim::ZorSim::kAddress,
                     static_cast<unsigned>(options.port));
        return 1;
    }
    std::printf("zor-sim listening on %s:%u, user %s, root %s\n", zorsim::ZorSim::kAddress,
                static_cast<unsigned>(sim.GetPort()), options.user.c_str(),
                sim.GetRoot().c_str());
    std::fflush(stdout);
    zorsim::DiscoveryOptions discoveryOptions;
    discoveryOptions.serverAddress = zorsim::ZorSim::kAddress;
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
    zorsim::DemoTicker ticker(&sim);
    if (demo && !ticker.Start())
        std::fprintf(stderr, "zor-sim: the demo sensor does not run\n");
    while (!g_stop)
        kav::kavOsThread::Sleep(100);
    std::printf("zor-sim stopping\n");
    return 0;
}
