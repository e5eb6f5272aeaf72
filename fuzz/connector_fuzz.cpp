// Feeds arbitrary monitor frames to the manager's connector: parameter lists,
// values, user pages, file answers, digests, messages and bus frames, as the
// client's receive thread hands them over. The requests it would send back
// are caught here, not sent.
#include "ZORConnector.h"
#include "kav_error.h"

#include <QCoreApplication>

#include <cstdint>
#include <string>

#include "support/fuzz_input.h"

namespace {

class Harness : public ZORConnector {
protected:
    int queryParameterValue(unsigned int) override { return 0; }
    int querySendUserUI(const std::string&, const std::string&) override { return 0; }
    std::string currentUserName() override { return "admin"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "connector_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    kav::kavErrorSilenceScope quiet;
    Harness connector;
    for (const kav::kavVeltFrame& frame : kavfuzz::FramesFrom(data, size))
        connector.OnMonitorFrame(&frame);
    return 0;
}
