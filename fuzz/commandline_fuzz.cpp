// Splits arbitrary command-line texts and looks options up in the result.
#include "kav_commandline.h"

#include <cstdint>
#include <string>

#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kavfuzz::Input in(data, size);
    const kav::kavString name = in.Text();
    const std::string line = in.Rest();
    // Cut at the first zero byte, as a C text would be.
    const kav::kavCommandLineArguments arguments = kav::kavCommandLine::Parse(line.c_str());
    for (const kav::kavString& argument : arguments)
        kavfuzz::Require(argument.find('\0') == std::string::npos);
    kav::kavString value;
    if (kav::kavCommandLine::GetOption(arguments, name, &value))
        kavfuzz::Require(!arguments.empty());
    std::vector<const char*> argv;
    for (const kav::kavString& argument : arguments)
        argv.push_back(argument.c_str());
    const kav::kavCommandLineArguments again =
        kav::kavCommandLine::FromArguments(argv.data(), static_cast<int32_t>(argv.size()));
    kavfuzz::Require(again.size() == arguments.size());
    return 0;
}
