// Settings of a simulated server started by a test: a free port on
// loopback, the given login, and socket time-outs and polls short enough for
// the tests' bounded waits.
#ifndef KAV_TEST_ZOR_SIM_OPTIONS_H
#define KAV_TEST_ZOR_SIM_OPTIONS_H

#include <string>

#include "zor_sim.h"

namespace kavtest {

inline zorsim::Options LoopbackSimOptions(const std::string& user, const std::string& password)
{
    zorsim::Options options;
    options.port = 0;
    options.user = user;
    options.password = password;
    options.timeOut = 5000;
    options.pollPeriod = 50;
    return options;
}

} // namespace kavtest

#endif
