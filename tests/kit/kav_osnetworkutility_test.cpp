/*
 * Checks the host name, the internet check and the adapter list against the machine's own state.
 * The resolver cases use names that need no outside server, and the adapter cases run in a private
 * network whose devices are known. GetHostIPs appends a name and an address for each adapter and
 * leaves existing entries alone, so the lists start with entries that must survive.
 */
#include "kav_osnetworkutility.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "kav_ossocket_decl.h"
#include "os/kav_ossocket_decl_p.h"
#include "os/kav_osnetworkutility_p.h"
#include "private_network.h"
#include "report_capture.h"

namespace {

using kav::kavOsNetworkUtility;
using kavtest::ReportCapture;

// Names that fail inside the resolver itself, so no query leaves the machine.
const std::string kUnresolvable1 = std::string(64, 'a') + ".invalid";
// A DNS label holds at most 63 bytes, so a first label of 64 is refused before a query is sent.
const std::string kUnresolvable2 = std::string(64, 'b') + ".invalid";

// Puts the check's host names back however the test ends.
struct InternetHostsScope {
    explicit InternetHostsScope(const kav::netutil::InternetCheckHosts& hosts)
    {
        kav::netutil::SetInternetCheckHosts(hosts);
    }
    ~InternetHostsScope() { kav::netutil::SetInternetCheckHosts(kav::netutil::DefaultInternetCheckHosts()); }
};

TEST(NetworkUtility, HostNameIsTheSystemsAndHoldsNoSocketReference)
{
    // One byte is held back and stays zero, so the name is terminated even if gethostname had to
    // cut it.
    char expected[256] = {0};
    ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
    const int32_t before = kav::kavOsWSocketGetCount();
    EXPECT_EQ(kavOsNetworkUtility::GetLocalHostName(), expected);
    EXPECT_EQ(kav::kavOsWSocketGetCount(), before);
}

TEST(NetworkUtility, InternetCheckAsksTheSecondNameOnlyAsFallback)
{
    const struct Case {
        const char* what;
        std::string first, second;
        bool available;
    } cases[] = {
        {"first name resolves", "localhost", kUnresolvable2, true},
        {"only the second name resolves", kUnresolvable1, "localhost", true},
        {"neither resolves", kUnresolvable1, kUnresolvable2, false},
    };
    ReportCapture reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one round, so the default names are back before the next case sets its own.
        InternetHostsScope hosts({c.first, c.second});
        EXPECT_EQ(kavOsNetworkUtility::IsInternetAvailable(), c.available);
    }
    EXPECT_EQ(reports.Count(), 0u) << "the check reports nothing\n" << reports.All();
    EXPECT_FALSE(kav::netutil::DefaultInternetCheckHosts().first.empty());
    EXPECT_FALSE(kav::netutil::DefaultInternetCheckHosts().second.empty());
}

TEST(NetworkUtility, NullListIsRefused)
{
    ReportCapture reports;
    EXPECT_EQ(kavOsNetworkUtility::GetHostIPs(nullptr), 7);
    EXPECT_EQ(reports.Count(7, "kav::kavOsNetworkUtility::GetHostIPs", "out_data = 0"), 1u) << reports.All();
}

TEST(NetworkUtility, AdaptersComeInInterfaceOrderAfterWhatTheListHeld)
{
    KAV_ENTER_PRIVATE_NETWORK();
    // The private network has the loopback device (left out) and the veth
    // pair: kavmc0 with its address, kavmc1 without any.
    const bool overVeth = kavtest::PrivateNetworkSeparatesOwnMulticast();
    if (!overVeth) GTEST_SKIP() << "no veth pair here, so no adapter besides loopback";
    std::deque<std::string> expected = {"kept", "entries"};
    const unsigned int i0 = if_nametoindex("kavmc0"), i1 = if_nametoindex("kavmc1");
    ASSERT_NE(i0, 0u);
    ASSERT_NE(i1, 0u);
    if (i0 < i1) {
        expected.insert(expected.end(), {"kavmc0", kavtest::kPrivateMulticastInterface, "kavmc1", "0.0.0.0"});
    } else {
        expected.insert(expected.end(), {"kavmc1", "0.0.0.0", "kavmc0", kavtest::kPrivateMulticastInterface});
    }
    std::deque<std::string> list = {"kept", "entries"};
    ReportCapture reports;
    ASSERT_EQ(kavOsNetworkUtility::GetHostIPs(&list), 0) << reports.All();
    EXPECT_EQ(list, expected);
}

TEST(NetworkUtility, NoAdapterBesidesLoopbackIsAFailure)
{
    KAV_ENTER_PRIVATE_NETWORK();
    // A child moves into yet another network namespace, which holds only the
    // loopback device, and answers through its exit status.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Status 100 means that the namespace could not be made, which the parent turns into a
        // skip and not a failure. _exit ends the child without the exit handlers and buffered
        // output it copied from the parent.
        if (unshare(CLONE_NEWNET) != 0) _exit(100);
        ReportCapture reports;
        std::deque<std::string> list = {"kept"};
        const int r = kavOsNetworkUtility::GetHostIPs(&list);
        const bool reported =
            reports.Count(2, "kav::kavOsNetworkUtility::GetHostIPs", "GetAdaptersInfo failed with error: 232\n") == 1;
        // The child cannot use the parent's test checks, so it folds result, report and unchanged
        // list into one status: 0 only if all three hold.
        _exit(r == 2 && reported && list.size() == 1 ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    // Polling without blocking keeps the 30 second limit; a plain waitpid would hang along with a
    // stuck child.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        // After the kill the blocking wait returns soon and collects the child, so no zombie
        // process stays behind.
        waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot make a nested network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 with the no-adapter report and an unchanged list was expected";
}

} // namespace
