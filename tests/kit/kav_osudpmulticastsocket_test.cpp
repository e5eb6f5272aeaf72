/*
 * Checks the multicast sender and the group-joining receiver, first on plain sockets for state,
 * refusals and lifetime, then with real datagrams. Each transfer test enters the private network
 * before it creates a socket, joins the receiver to a group and only then sends, because a
 * datagram sent to a group without members is lost. Receives that wait for data are bounded, so a
 * missing datagram becomes a failed check instead of a hang. Where error reports matter, a
 * ReportCapture collects them, and the tests count matching entries by code, operation and text.
 */
#include "kav_osudpmulticastsocket.h"
#include "kav_osudpmulticastsocketserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "datagram_sends.h"
#include "kav_ossocket_decl.h"
#include "os/kav_ossocket_decl_p.h"
#include "private_network.h"
#include "refusal_cases.h"
#include "report_capture.h"

namespace {

using kav::kavOsUdpMulticastSocket;
using kav::kavOsUdpMulticastSocketServer;
using kavtest::ReportCapture;

// Also divided by 1000 for a timeval further down, so keep it a multiple of 1000 or the fraction
// is lost there.
const int kWaitMs = 10000;

// A receiver bound to port and joined to group, with a bounded receive.
struct GroupReceiver {
    kavOsUdpMulticastSocketServer server;
    // The checks are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. After a failed set-up the test therefore goes on, and Next
    // answers "<nothing>".
    GroupReceiver(const std::string& group, unsigned short port)
    {
        EXPECT_EQ(server.Bind("", port), 0);
        EXPECT_EQ(server.JoinGroup(group), 0);
        EXPECT_TRUE(server.SetReceiveTimeOut(kWaitMs));
    }
    // The next datagram's text, or "<nothing>" (-2: the bounded wait passed).
    std::string Next(std::string* fromIp = nullptr, unsigned short* fromPort = nullptr)
    {
        // Must be longer than any text the tests send: a datagram that does not fit is a failed
        // receive and would read as "<nothing>".
        char buffer[2048];
        // A count of 0 gives an empty string, so an empty datagram stays distinct from
        // "<nothing>", which stands for every negative result.
        int n = server.Receive(buffer, sizeof(buffer), fromIp, fromPort);
        return n < 0 ? "<nothing>" : std::string(buffer, static_cast<size_t>(n));
    }
};

// ---- without a network namespace ----------------------------------------------

TEST(MulticastSocketState, SenderIsBoundAtOnceReceiverOnlyAfterBind)
{
    ReportCapture reports;
    kavOsUdpMulticastSocket sender;
    EXPECT_EQ(sender.GetType(), 256);
    EXPECT_TRUE(sender.IsValid());
    EXPECT_EQ(sender.GetFlags(), kavOsUdpMulticastSocket::FlagBound);
    // The largest IPv4 packet of 65535 bytes less 20 for the IP header and 8 for the UDP header
    // leaves 65507.
    EXPECT_EQ(sender.GetMaxMessageSize(), 65507);

    kavOsUdpMulticastSocketServer receiver;
    EXPECT_EQ(receiver.GetType(), 512);
    EXPECT_TRUE(receiver.IsValid());
    EXPECT_EQ(receiver.GetFlags(), 0);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();

    char buffer[8];
    // No time-out is set here, so the unbound receiver has to refuse at once rather than wait.
    EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpMulticastSocketServer::Receive", "Socket is invalid or not binded."), 1u)
        << reports.All();

    // Empties the record, so the final count of 0 speaks only for the two Bind calls below.
    ReportCapture::Clear();
    EXPECT_EQ(receiver.Bind("127.0.0.1", 0), 0);
    EXPECT_EQ(receiver.GetFlags(), kavOsUdpMulticastSocket::FlagBound);
    // A host label may have at most 63 characters, so this name cannot resolve. Success without a
    // report shows that the second Bind returns before it looks at the address.
    EXPECT_EQ(receiver.Bind(std::string(64, 'a') + ".invalid", 0), 0) << "a bound receiver keeps its binding";
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
}

TEST(MulticastSocketErrors, ClosedSocketsRefuseAndReportTheLineOfTheirOperation)
{
    ReportCapture reports;
    kavOsUdpMulticastSocket sender;
    ASSERT_EQ(sender.Close(), 0);
    EXPECT_EQ(sender.GetFlags(), 0);
    kavOsUdpMulticastSocketServer receiver;
    ASSERT_EQ(receiver.Close(), 0);
    char buffer[4];
    const int ms = 10;
    // Each row gives the expected code, operation and text, and a call that turns the operation's
    // own failure value (false, -1, 0 or 10) into true. The 9 in the last two rows is the errno
    // EBADF, which setsockopt sets for a closed descriptor.
    kavtest::ExpectEachRefusedAtItsOwnLine(reports, {
        {10, "kav::kavOsUdpMulticastSocket::SetTTL", "Socket is invalid.", [&] { return !sender.SetTTL(5); }},
        {10, "kav::kavOsUdpMulticastSocket::SetLoopBack", "Socket is invalid.", [&] { return !sender.SetLoopBack(false); }},
        {10, "kav::kavOsUdpMulticastSocket::Send", "Socket is invalid.", [&] { return sender.Send("x", 1) == -1; }},
        {10, "kav::kavOsUdpMulticastSocket::Receive", "Socket is invalid",
         [&] { return sender.Receive(buffer, 4, nullptr, nullptr) == -1; }},
        {10, "kav::kavOsUdpMulticastSocket::IsReadyToReceive", "Socket is not valid.",
         [&] { return !sender.IsReadyToReceive(0); }},
        {10, "kav::kavOsUdpMulticastSocket::IsReadyToSend", "Socket is not valid.",
         [&] { return !sender.IsReadyToSend(0); }},
        {10, "kav::kavOsUdpMulticastSocket::SetReceiveTimeOut", "Socket is invalid.",
         [&] { return !sender.SetReceiveTimeOut(ms); }},
        {10, "kav::kavOsUdpMulticastSocket::GetReceiveTimeOut", "Socket is invalid.",
         [&] { return sender.GetReceiveTimeOut() == 0; }},
        {10, "kav::kavOsUdpMulticastSocket::SetSendTimeOut", "Socket is invalid.", [&] { return !sender.SetSendTimeOut(ms); }},
        {10, "kav::kavOsUdpMulticastSocket::GetSendTimeOut", "Socket is invalid.",
         [&] { return sender.GetSendTimeOut() == 0; }},
        {10, "kav::kavOsUdpMulticastSocket::GetMaxMessageSize", "Socket is invalid.",
         [&] { return sender.GetMaxMessageSize() == 0; }},
        {10, "kav::kavOsUdpMulticastSocketServer::JoinGroup", "setsockopt(...) failed\nWindows Error 9 ",
         [&] { return receiver.JoinGroup("226.0.0.1") == 10; }},
        {10, "kav::kavOsUdpMulticastSocketServer::DropGroup", "setsockopt(...) failed\nWindows Error 9 ",
         [&] { return receiver.DropGroup("226.0.0.1") == 10; }},
    });
    // Drops the refusals collected above, so the count below covers SetTo and the repeated Close
    // calls alone.
    ReportCapture::Clear();
    EXPECT_EQ(sender.SetTo("226.0.0.1", 1), 0) << "SetTo needs no socket";
    EXPECT_EQ(sender.Close(), 0);
    EXPECT_EQ(receiver.Close(), 0);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
    // Reset makes the closed sender usable again, and its bound flag returns without any Bind, as
    // with a fresh sender.
    EXPECT_EQ(sender.Reset(), 0);
    EXPECT_EQ(sender.GetFlags(), kavOsUdpMulticastSocket::FlagBound);
}

TEST(MulticastSocketLifetime, EverySocketGivesItsStartUpReferenceBack)
{
    // Compared with a starting value, not with 0, since other holders in the process may have
    // references of their own.
    const int32_t before = kav::kavOsWSocketGetCount();
    {
        // The inner block destroys both sockets before the last check; each has taken one
        // reference, hence the 2.
        kavOsUdpMulticastSocket a;
        kavOsUdpMulticastSocketServer b;
        EXPECT_EQ(kav::kavOsWSocketGetCount(), before + 2);
    }
    EXPECT_EQ(kav::kavOsWSocketGetCount(), before);
}

TEST(MulticastSocketLifetime, SendsFromAnotherThreadSurviveNewDestinationsAndClose)
{
    ReportCapture reports;
    kavtest::ExpectSendsSurviveNewDestinationsAndClose<kavOsUdpMulticastSocket, kavOsUdpMulticastSocketServer>();
}

// ---- inside a private network namespace ---------------------------------------

TEST(MulticastSocketTransfer, JoinedGroupReceivesWithTheSenderAndAnswersReachTheSender)
{
    // Comes first because a socket stays in the network namespace in which it was created.
    KAV_ENTER_PRIVATE_NETWORK();
    GroupReceiver r("226.0.0.1", 17000);
    kavOsUdpMulticastSocket sender;
    ASSERT_TRUE(sender.SetTTL(5));
    // The sender receives too, as the answers come back to it, so its wait needs a bound as well.
    ASSERT_TRUE(sender.SetReceiveTimeOut(kWaitMs));

    // Port 1 is wrong on purpose: if the argument won over the port in the text, the datagram
    // would miss port 17000 and Next would answer "<nothing>".
    struct Case {
        const char* what;
        std::string address;
        unsigned short port;
    } cases[] = {
        {"port from the argument", "226.0.0.1", 17000},
        {"port in the text beats the argument", "226.0.0.1:17000", 1},
        {"blanks around the group are trimmed", " 226.0.0.1 :17000", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sender.SetTo(c.address, c.port), 0);
        // The payload is the case's own description, so a datagram left over from an earlier case
        // would not match.
        ASSERT_EQ(sender.Send(c.what, static_cast<int>(std::string(c.what).size())),
                  static_cast<int>(std::string(c.what).size()));
        std::string fromIp;
        unsigned short fromPort = 0;
        EXPECT_EQ(r.Next(&fromIp, &fromPort), c.what);
        EXPECT_EQ(fromIp, kavtest::PrivateMulticastSource());

        // The discovery pattern: the receiver answers the sender's own port.
        ASSERT_EQ(r.server.SetTo(fromIp, fromPort), 0);
        // The receiver sends through the same bound socket, now with a unicast destination instead
        // of the group.
        ASSERT_EQ(r.server.Send("answer", 6), 6);
        char buffer[16];
        std::string answerIp;
        ASSERT_EQ(sender.Receive(buffer, sizeof(buffer), &answerIp, nullptr), 6);
        EXPECT_EQ(std::string(buffer, 6), "answer");
    }
    // An empty datagram is one too.
    ASSERT_EQ(sender.SetTo("226.0.0.1", 17000), 0);
    // Here 0 is the number of bytes sent and thus success; a failure would be -1.
    EXPECT_EQ(sender.Send("", 0), 0);
    EXPECT_EQ(r.Next(), "");
}

TEST(MulticastSocketTransfer, TimeToLiveIsCarriedByTheDatagrams)
{
    KAV_ENTER_PRIVATE_NETWORK();
    // A plain receiver that reads the TTL of what arrives.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address is INADDR_ANY, which lets the socket accept datagrams addressed to the
    // group.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(17010);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    // With the interface left at zero the kernel chooses which one joins the group.
    ip_mreq join{};
    join.imr_multiaddr.s_addr = inet_addr("239.1.2.3");
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)), 0);
    int on = 1;
    // Makes the kernel attach the TTL to each datagram as a control message; without it the search
    // below finds nothing.
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)), 0);
    timeval tv{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    kavOsUdpMulticastSocket sender;
    ASSERT_EQ(sender.SetTo("239.1.2.3", 17010), 0);
    // A TTL of 1 is the system's default for multicast and would pass even without SetTTL, so 5
    // and 255 carry the proof. 255 is also the largest value an unsigned char holds.
    for (int ttl : {1, 5, 255}) {
        SCOPED_TRACE(ttl);
        ASSERT_TRUE(sender.SetTTL(static_cast<unsigned char>(ttl)));
        ASSERT_EQ(sender.Send("t", 1), 1);
        char data[8];
        char control[64];
        iovec io{data, sizeof(data)};
        // Built anew for each datagram because recvmsg overwrites msg_controllen with the length
        // it used.
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        ASSERT_EQ(recvmsg(fd, &m, 0), 1);
        // No TTL can be -1, so a missing control message fails the comparison.
        int seen = -1;
        // Walks the control messages to the one holding the TTL and copies it out with memcpy, as
        // the data need not be aligned for an int.
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) memcpy(&seen, CMSG_DATA(c), sizeof(seen));
        EXPECT_EQ(seen, ttl);
    }
    close(fd);
}

TEST(MulticastSocketTransfer, LoopBackOffKeepsOwnDatagramsFromThisHost)
{
    KAV_ENTER_PRIVATE_NETWORK();
    if (!kavtest::PrivateNetworkSeparatesOwnMulticast())
        GTEST_SKIP() << "no veth pair here: on the loopback device a host always gets its own multicast back";
    GroupReceiver r("226.0.0.2", 17020);
    kavOsUdpMulticastSocket quiet;
    ASSERT_TRUE(quiet.SetLoopBack(false));
    ASSERT_EQ(quiet.SetTo("226.0.0.2", 17020), 0);
    // The marker gives the receiver something to wait for, so the absence of the quiet datagram is
    // shown without sitting out the full time-out.
    kavOsUdpMulticastSocket marker;
    ASSERT_TRUE(marker.SetLoopBack(true));
    ASSERT_EQ(marker.SetTo("226.0.0.2", 17020), 0);

    // The datagram without loop-back goes first; the first one to arrive
    // must be the marker sent after it.
    ASSERT_EQ(quiet.Send("quiet", 5), 5);
    ASSERT_EQ(marker.Send("marker", 6), 6);
    EXPECT_EQ(r.Next(), "marker");
    // A poll without waiting: nothing may be queued behind the marker either.
    EXPECT_FALSE(r.server.IsReadyToReceive(0));
}

TEST(MulticastSocketTransfer, DroppedGroupNoLongerReceivesOthersStill)
{
    KAV_ENTER_PRIVATE_NETWORK();
    ReportCapture reports;
    GroupReceiver r("226.0.0.3", 17030);
    // One socket can hold several memberships; this second one must outlive the drop of the first.
    ASSERT_EQ(r.server.JoinGroup("226.0.0.4"), 0);
    kavOsUdpMulticastSocket sender;

    ASSERT_EQ(sender.SetTo("226.0.0.3", 17030), 0);
    ASSERT_EQ(sender.Send("joined", 6), 6);
    EXPECT_EQ(r.Next(), "joined");

    ASSERT_EQ(r.server.DropGroup("226.0.0.3"), 0);
    // Sending succeeds although the receiver has left, since a sender does not depend on members.
    ASSERT_EQ(sender.Send("dropped", 7), 7);
    ASSERT_EQ(sender.SetTo("226.0.0.4", 17030), 0);
    ASSERT_EQ(sender.Send("still", 5), 5);
    // "dropped" was sent before "still", so had it been delivered, it would be read here first.
    EXPECT_EQ(r.Next(), "still") << "nothing of the dropped group may arrive";
    EXPECT_EQ(reports.Count(), 0u) << reports.All();

    // Dropping a group twice, or joining one that is no group, is refused.
    EXPECT_EQ(r.server.DropGroup("226.0.0.3"), 10);
    EXPECT_EQ(r.server.JoinGroup("zor.example"), 10);
    // The expected text ends before the error number, so the test does not fix which one the
    // system gives.
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpMulticastSocketServer::DropGroup", "setsockopt(...) failed\nWindows Error "),
              1u)
        << reports.All();
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpMulticastSocketServer::JoinGroup", "setsockopt(...) failed\nWindows Error "),
              1u)
        << reports.All();
}

TEST(MulticastSocketTransfer, NamesAreNotLookedUpAndOversizeAndTimeOutAreTold)
{
    KAV_ENTER_PRIVATE_NETWORK();
    ReportCapture reports;
    kavOsUdpMulticastSocket sender;
    // A name is stored as 255.255.255.255, which needs the broadcast option.
    EXPECT_EQ(sender.SetTo("localhost", 17040), 0);
    EXPECT_EQ(sender.Send("x", 1), -1);
    // 13 is the errno EACCES, the system's answer to a broadcast on a socket without the option.
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpMulticastSocket::Send", "send error\nWindows Error 13 "), 1u)
        << reports.All();

    ReportCapture::Clear();
    GroupReceiver r("226.0.0.5", 17041);
    ASSERT_EQ(sender.SetTo("226.0.0.5", 17041), 0);
    ASSERT_EQ(sender.Send("0123456789", 10), 10);
    char buffer[16];
    // Ten bytes meet room for four: the result is -1, not 4, and the report carries 90, the errno
    // EMSGSIZE.
    EXPECT_EQ(r.server.Receive(buffer, 4, nullptr, nullptr), -1) << "a cut datagram must not pass as whole";
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpMulticastSocketServer::Receive", "recv error\nWindows Error 90 "), 1u)
        << reports.All();

    ReportCapture::Clear();
    ASSERT_TRUE(r.server.SetReceiveTimeOut(100));
    EXPECT_EQ(r.server.GetReceiveTimeOut(), 100);
    // The buffer has room for all ten bytes, so -2 also shows that the failed receive used up the
    // cut datagram. A passed time-out is an ordinary result and leaves no report.
    EXPECT_EQ(r.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), -2);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
}

} // namespace
