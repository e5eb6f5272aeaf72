#include "kav_ossocket_decl.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kav_error.h"
#include "os/kav_ossocket_decl_p.h"
#include "report_capture.h"

namespace {

const char* const kInit = "kav::___kav___init___wsocket___dll";
const char* const kTerm = "kav::___kav___term___wsocket___dll";

// Nothing else in this program holds a start-up reference, so every test
// begins and must end with the count at 0.
class SocketStartup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, kav::kavOsWSocketGetCount()); }
    void TearDown() override { EXPECT_EQ(0, kav::kavOsWSocketGetCount()); }

    static uint32_t Startups() { return kav::kavOsWSocketGetSystemStartupCalls(); }
    static uint32_t Cleanups() { return kav::kavOsWSocketGetSystemCleanupCalls(); }

    kavtest::ReportCapture m_reports;
};

TEST_F(SocketStartup, OnlyTheFirstStartupAndTheLastCleanupReachTheSystem)
{
    const uint32_t startups = Startups();
    const uint32_t cleanups = Cleanups();
    kav::___kav___init___wsocket___dll();
    EXPECT_EQ(1, kav::kavOsWSocketGetCount());
    EXPECT_EQ(startups + 1, Startups());
    kav::___kav___init___wsocket___dll();
    EXPECT_EQ(2, kav::kavOsWSocketGetCount());
    EXPECT_EQ(startups + 1, Startups()) << "a second start-up reached the system";

    kav::___kav___term___wsocket___dll();
    EXPECT_EQ(1, kav::kavOsWSocketGetCount());
    EXPECT_EQ(cleanups, Cleanups()) << "the system was cleaned up while a reference was left";
    kav::___kav___term___wsocket___dll();
    EXPECT_EQ(0, kav::kavOsWSocketGetCount());
    EXPECT_EQ(cleanups + 1, Cleanups());
    EXPECT_TRUE(m_reports.Reports().empty());
}

TEST_F(SocketStartup, FailedSystemStartupIsReportedAndLeavesTheCountAtZero)
{
    struct Case {
        int result;
        const char* message;
    };
    const Case cases[] = {
        {10091, "The underlying network subsystem is not ready for network communication."},
        {10092, " The version of Windows Sockets support requested is not provided by this particular Windows "
                "Sockets implementation."},
        {10036, " A blocking Windows Sockets 1.1 operation is in progress."},
        {10067, "A limit on the number of tasks supported by the Windows Sockets implementation has been reached."},
        {10014, "The lpWSAData parameter is not a valid pointer."},
        {10093, "UnKnow Error."},
        {-1, "UnKnow Error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        m_reports.Clear();
        const uint32_t startups = Startups();
        kav::kavOsWSocketTestSetNextStartup(c.result);
        kav::___kav___init___wsocket___dll();
        EXPECT_EQ(0, kav::kavOsWSocketGetCount());
        const std::vector<kavtest::CapturedReport> reports = m_reports.Reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(10, reports[0].code);
        EXPECT_TRUE(reports[0].Names(kInit));
        const std::string ending = std::string("Custom Message - : ") + c.message + "\n";
        ASSERT_GE(reports[0].text.size(), ending.size());
        EXPECT_EQ(ending, reports[0].text.substr(reports[0].text.size() - ending.size()))
            << "the message must be exact and carry no error suffix";

        // The next start-up asks the system again and succeeds.
        kav::___kav___init___wsocket___dll();
        EXPECT_EQ(startups + 2, Startups());
        EXPECT_EQ(1, kav::kavOsWSocketGetCount());
        kav::___kav___term___wsocket___dll();
    }
}

TEST_F(SocketStartup, LowerGrantedVersionIsReportedAndUndone)
{
    const uint32_t startups = Startups();
    const uint32_t cleanups = Cleanups();
    kav::kavOsWSocketTestSetNextStartup(0, 0x0101);
    kav::___kav___init___wsocket___dll();
    EXPECT_EQ(0, kav::kavOsWSocketGetCount());
    EXPECT_EQ(cleanups + 1, Cleanups()) << "the granted start-up was not undone";
    ASSERT_EQ(1u, m_reports.Reports().size()) << "the undo itself must succeed quietly";
    EXPECT_EQ(1u, m_reports.Count(2, kInit, "Your system does not suppor socket 2.2"));

    kav::___kav___init___wsocket___dll();
    EXPECT_EQ(startups + 2, Startups());
    EXPECT_EQ(1, kav::kavOsWSocketGetCount());
    kav::___kav___term___wsocket___dll();
    EXPECT_EQ(1u, m_reports.Reports().size());
}

TEST_F(SocketStartup, CleanupWithoutStartupIsReportedAndDoesNotUnbalanceLaterStartups)
{
    const uint32_t startups = Startups();
    const uint32_t cleanups = Cleanups();
    kav::___kav___term___wsocket___dll();
    EXPECT_EQ(cleanups + 1, Cleanups());
    const std::vector<kavtest::CapturedReport> reports = m_reports.Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(10, reports[0].code);
    EXPECT_TRUE(reports[0].Names(kTerm));
    EXPECT_TRUE(reports[0].Says("Global count not match!!!"));
    EXPECT_EQ(10, reports[1].code);
    EXPECT_TRUE(reports[1].Names(kTerm));
    EXPECT_TRUE(reports[1].Says("WSACleanup() failed\nWindows Error 22 "));

    EXPECT_EQ(0, kav::kavOsWSocketGetCount()) << "a stray clean-up must not drive the count below 0";
    kav::___kav___init___wsocket___dll();
    EXPECT_EQ(startups + 1, Startups()) << "the start-up after a stray clean-up did not reach the system";
    EXPECT_EQ(1, kav::kavOsWSocketGetCount());
    kav::___kav___term___wsocket___dll();
    EXPECT_EQ(2u, m_reports.Reports().size());
}

TEST_F(SocketStartup, ScopesHoldOneReferenceEachForTheirLifetime)
{
    {
        kav::kavOsWSocketScope outer;
        EXPECT_EQ(1, kav::kavOsWSocketGetCount());
        kav::___kav___init___wsocket___dll(); // as a socket object's constructor does
        {
            kav::kavOsWSocketScope inner;
            EXPECT_EQ(3, kav::kavOsWSocketGetCount());
        }
        EXPECT_EQ(2, kav::kavOsWSocketGetCount());
        kav::___kav___term___wsocket___dll();
    }
    EXPECT_EQ(0, kav::kavOsWSocketGetCount());
    EXPECT_TRUE(m_reports.Reports().empty());
}

TEST_F(SocketStartup, ConcurrentStartupsAndCleanupsLoseNoUpdate)
{
    const int threads = 8;
    const int rounds = 2000;
    auto churn = [&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    kav::kavOsWSocketScope scope;
                    kav::kavOsWSocketScope nested;
                }
            });
        }
        for (std::thread& w : workers)
            w.join();
    };

    {
        // With a reference held throughout, the system is never restarted.
        kav::kavOsWSocketScope held;
        const uint32_t startups = Startups();
        const uint32_t cleanups = Cleanups();
        churn();
        EXPECT_EQ(1, kav::kavOsWSocketGetCount());
        EXPECT_EQ(startups, Startups());
        EXPECT_EQ(cleanups, Cleanups());
    }

    // Racing around 0: every system start-up is matched by one clean-up.
    const uint32_t startups = Startups();
    const uint32_t cleanups = Cleanups();
    churn();
    EXPECT_EQ(0, kav::kavOsWSocketGetCount());
    EXPECT_EQ(Startups() - startups, Cleanups() - cleanups);
    EXPECT_TRUE(m_reports.Reports().empty()) << "a lost update showed up as a count mismatch";
}

} // namespace
