/*
 * Turns the program's arguments into one CommandLineSettings, which main reads before it builds
 * the server. ParseCommandLine walks the arguments once from left to right and writes each option
 * straight into the settings, using small helpers for numbers, fault names and the demo
 * parameters. It stops at the first error, leaving a message for main to print, or at a request
 * for help. The help text is kept by hand beside the parser, so an option or default that changes
 * has to change in both.
 */
#include "zor_sim_cli.h"

#include <cstdlib>
#include <cstring>

#include "zor_sim_demo.h"

namespace zorsim {

// Defaults such as port 18000 and user "admin" repeat the initial values in Options. The doubled
// backslash in the kill example prints as one, which keeps a shell from expanding $(pidof mono)
// inside the double quotes before the program gets the line.
const char* const kHelpText =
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
    "  --fail-command LINE  answer the command line LINE (the whole line, as\n"
    "                       sent) as failed: error 1, \"Command line failed\"\n"
    "                       (e.g. --fail-command \"rm plugin.tar.gz\" to try a\n"
    "                       plugin installation whose removal step fails)\n"
    "  --unanswered-command LINE\n"
    "                       record the command line LINE and never answer it,\n"
    "                       as a server whose restart takes down what answers\n"
    "                       (e.g. --unanswered-command \"kill \\$(pidof mono)\")\n"
    "  --silent-after N     answer N frames (time stamps not counted), then go silent\n"
    "  --discovery          answer discovery probes: the group 226.0.0.1 on UDP\n"
    "                       port 17000 and the broadcast probe on port 17001\n"
    "  --verbose            print every request\n"
    "  --help               this text\n";

namespace {

// Accepts a decimal number up to max and writes value only on success. A port of "65535" passes
// and "65536" does not.
bool parse_number(const char* text, unsigned long max, unsigned long* value)
{
    char* end = nullptr;
    unsigned long result = std::strtoul(text, &end, 10);
    // strtoul stops at the first character it can not use, so the whole text counts as a number
    // only if end is at its terminator: "80x" leaves end on the x and is refused. Empty text would
    // read as 0 and needs its own test.
    if (!*text || *end || result > max)
        return false;
    *value = result;
    return true;
}

// Only ever switches flags on, so repeated --fault options add up in any order. The names must
// match those in the help text; case counts.
bool set_fault(const char* name, Faults* faults)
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

// The demo set is written as the same texts that --param takes and goes through the same parser,
// so "101:uint:2200:Dimmer hall" behaves as if typed by the user. The sensor's text comes from
// DemoTicker, which keeps its definition with the code that runs it.
void add_demo(EngineConfig* config)
{
    const std::string demo[] = {"100:uchar:1:Light kitchen", "101:uint:2200:Dimmer hall",
                                "102:ulong:123456:Energy meter", "103:float:21.5:Temperature living",
                                "104:text:Hello:Display text", DemoTicker::SensorParameter()};
    for (const std::string& text : demo) {
        Parameter parameter;
        if (ParseParameter(text, &parameter))
            config->parameters.push_back(parameter);
    }
}

} // namespace

// Returns true with the settings filled in, or false with a message in error; options read before
// the bad one stay in settings, so a caller should not use them after a failure. When a
// single-valued option is repeated the last one wins: "--port 1 --port 2" leaves 2. Parameters are
// appended instead. No arguments at all is valid and leaves the defaults.
bool ParseCommandLine(int argc, const char* const* argv, CommandLineSettings* settings, std::string* error)
{
    Options& options = settings->options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Has to agree with the branches below. An option that needs a value but is left out of
        // this list would get an empty one, and its real value would then be read as the next
        // option.
        const bool takesValue =
            arg == "--port" || arg == "--level" || arg == "--max-clients" || arg == "--max-db-size" ||
            arg == "--fault" || arg == "--silent-after" || arg == "--param" || arg == "--user" ||
            arg == "--password" || arg == "--root" || arg == "--serial" || arg == "--server-version" ||
            arg == "--fail-command" || arg == "--unanswered-command";
        if (takesValue && i + 1 >= argc) {
            *error = arg + " needs a value (see --help)";
            return false;
        }
        // The next argument is taken as it stands, even if it looks like an option: "--user
        // --demo" sets the user name to "--demo" and starts no demo. Advancing i here keeps the
        // loop from reading the value again.
        const char* value = takesValue ? argv[++i] : "";
        unsigned long number = 0;
        if (arg == "--help" || arg == "-h") {
            // Help ends the parse at once, so mistakes after it are not reported, while a mistake
            // before it has already returned false.
            settings->help = true;
            return true;
        } else if (arg == "--demo") {
            // The option has two halves: the parameters are added here, and the flag makes main
            // start the ticker that drives the sensor.
            add_demo(&options.engine);
            settings->demo = true;
        } else if (arg == "--discovery") {
            settings->discovery = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--port") {
            if (!parse_number(value, 65535, &number)) {
                *error = std::string("bad port ") + value;
                return false;
            }
            // The limit of 65535 above makes this cast lossless.
            options.port = static_cast<uint16_t>(number);
        } else if (arg == "--level" || arg == "--max-clients" || arg == "--max-db-size" ||
                   arg == "--silent-after") {
            // The count ends up in a signed long, where a negative number means no limit.
            // 0x7FFFFFFF fits even a 32-bit long, so a typed count can not turn negative; 0 means
            // silent from the first request.
            const unsigned long max = arg == "--silent-after" ? 0x7FFFFFFFul : 0xFFFFFFFFul;
            if (!parse_number(value, max, &number)) {
                *error = std::string("bad number ") + value + " for " + arg;
                return false;
            }
            if (arg == "--level")
                options.level = static_cast<int>(number & 0xFF);
            else if (arg == "--max-clients")
                options.maxClients = static_cast<uint32_t>(number);
            else if (arg == "--max-db-size")
                options.engine.databaseMaxSize = static_cast<uint32_t>(number);
            else
                settings->silentAfter = static_cast<long>(number);
        } else if (arg == "--fault") {
            if (!set_fault(value, &settings->faults)) {
                *error = std::string("unknown fault ") + value + " (see --help)";
                return false;
            }
        } else if (arg == "--param") {
            Parameter parameter;
            if (!ParseParameter(value, &parameter)) {
                *error = std::string("bad parameter ") + value;
                return false;
            }
            // Appended, so each --param adds a parameter to those before it, the demo ones
            // included.
            options.engine.parameters.push_back(parameter);
        } else if (arg == "--fail-command" || arg == "--unanswered-command") {
            // An empty line would switch the setting off without a word.
            if (!*value) {
                *error = arg + " needs a command line (see --help)";
                return false;
            }
            (arg == "--fail-command" ? options.engine.failingCommandLine
                                     : options.engine.unansweredCommandLine) = value;
        } else if (takesValue) {
            // The other options with a value were handled above, which leaves five here, and the
            // last else can only be --server-version. A new option added to takesValue without a
            // branch of its own would end up there and overwrite the version.
            if (arg == "--user")
                options.user = value;
            else if (arg == "--password")
                options.password = value;
            else if (arg == "--root")
                options.root = value;
            else if (arg == "--serial")
                options.engine.serial = value;
            else
                options.engine.version = value;
        } else {
            *error = "unknown option " + arg + " (see --help)";
            // Plain words without dashes end here too, as the program takes no positional
            // arguments.
            return false;
        }
    }
    return true;
}

} // namespace zorsim
