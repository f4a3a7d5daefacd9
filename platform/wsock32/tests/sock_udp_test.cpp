/*
 * sock_udp_test.cpp - datagrams: the limited broadcast redirected to a
 * loopback peer, answers with their real sender, non-blocking receives,
 * truncated datagrams.
 */
#include "sock_fixture.h"

#include <thread>

namespace {

// Exchanges datagrams between Winsock sockets and loopback peers that stand for a discovery agent.
// Most tests take a socket from BroadcastSocket(), send first so that the peer learns the socket's
// address, let the peer answer there, and collect the answer with RecvSoon(). Because those
// sockets do not block, a read may come before the datagram does, and the retry loops cover that
// gap. Agents are opened on port 0 and report the port they got, which the redirect and the sender
// checks then use.
class UdpTest : public SockTest {
protected:
    /* A non-blocking datagram socket allowed to broadcast, as discovery
     * makes it. */
    SOCKET BroadcastSocket() {
        SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(u, INVALID_SOCKET);
        ULONG on = 1;
        EXPECT_EQ(ioctlsocket(u, FIONBIO, &on), 0);
        int yes = 1;
        EXPECT_EQ(setsockopt(u, SOL_SOCKET, SO_BROADCAST, (char *)&yes, 4), 0);
        return u;
    }
    /* RecvSoon - a non-blocking recvfrom retried for a short while. */
    int RecvSoon(SOCKET u, char *buf, int len, sockaddr_in *from) {
        // Up to 2000 tries with 1 ms between them, so at least two seconds before giving up. Only
        // WSAEWOULDBLOCK is retried; WSAEMSGSIZE, for one, goes straight back to the caller.
        for (int i = 0; i < 2000; i++) {
            // Set anew for each try, as recvfrom both reads and writes the length.
            int flen = sizeof *from;
            int n = recvfrom(u, buf, len, 0, (sockaddr *)from, &flen);
            if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return SOCKET_ERROR;
    }
};

TEST_F(UdpTest, BroadcastGoesToTheRedirectAndTheAnswerNamesItsSender) {
    int agentPort = 0;
    int agent = sim::PeerUdp("127.0.0.2", 0, &agentPort);
    ASSERT_GE(agent, 0);
    sim::SetBroadcastRedirect("127.0.0.2", agentPort);

    SOCKET u = BroadcastSocket();
    // The redirect replaces the port as well as the address: 161 becomes agentPort.
    sockaddr_in to = Inet("255.255.255.255", 161);
    EXPECT_EQ(to.sin_addr.s_addr, INADDR_BROADCAST);
    EXPECT_EQ(sendto(u, "request", 7, 0, (sockaddr *)&to, sizeof to), 7);
    EXPECT_EQ(sim::BroadcastsSent(), 1);

    /* Nothing has come back yet. */
    char buf[1500];
    sockaddr_in from{};
    int flen = sizeof from;
    WSASetLastError(0);
    EXPECT_EQ(recvfrom(u, buf, sizeof buf, 0, (sockaddr *)&from, &flen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    std::string fromAddr;
    int fromPort = 0;
    bool got = false;
    // The sender's address and port are kept, since the answer has to go back to exactly that
    // place.
    EXPECT_EQ(sim::PeerRecvFrom(agent, 2000, &fromAddr, &fromPort, &got), "request");
    ASSERT_TRUE(got);
    ASSERT_TRUE(sim::PeerSendTo(agent, "answer", fromAddr, fromPort));

    memset(&from, 0, sizeof from);
    EXPECT_EQ(RecvSoon(u, buf, sizeof buf, &from), 6);
    EXPECT_EQ(std::string(buf, 6), "answer");
    EXPECT_EQ(from.sin_family, AF_INET);
    // The sender must be the agent itself, not the broadcast address the request was sent to.
    EXPECT_EQ(from.sin_addr.s_addr, inet_addr("127.0.0.2"));
    EXPECT_EQ(ntohs(from.sin_port), agentPort);
    closesocket(u);
    sim::PeerClose(agent);
}

TEST_F(UdpTest, BroadcastNeedsTheOption) {
    int agentPort = 0;
    int agent = sim::PeerUdp("127.0.0.2", 0, &agentPort);
    sim::SetBroadcastRedirect("127.0.0.2", agentPort);
    // Made directly, not by BroadcastSocket(), so that SO_BROADCAST stays off.
    SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Inet("255.255.255.255", 161);
    WSASetLastError(0);
    EXPECT_EQ(sendto(u, "x", 1, 0, (sockaddr *)&to, sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    // Starts as true, so the check passes only if PeerRecvFrom reports that nothing came.
    bool got = true;
    sim::PeerRecvFrom(agent, 10, nullptr, nullptr, &got);
    EXPECT_FALSE(got);
    closesocket(u);
    sim::PeerClose(agent);
}

/* A datagram larger than the buffer fills it and fails with WSAEMSGSIZE,
 * through recv as through recvfrom; the rest of it is gone. */
TEST_F(UdpTest, TruncatedDatagram) {
    int agentPort = 0;
    int agent = sim::PeerUdp("127.0.0.1", 0, &agentPort);
    SOCKET u = BroadcastSocket();
    sockaddr_in to = Inet("127.0.0.1", agentPort);
    // This first datagram only tells the peer where to send; its text is not checked.
    ASSERT_EQ(sendto(u, "hi", 2, 0, (sockaddr *)&to, sizeof to), 2);
    std::string fromAddr;
    int fromPort = 0;
    sim::PeerRecvFrom(agent, 2000, &fromAddr, &fromPort);
    for (bool viaRecv : {false, true}) {
        SCOPED_TRACE(viaRecv ? "recv" : "recvfrom");
        ASSERT_TRUE(sim::PeerSendTo(agent, "0123456789", fromAddr, fromPort));
        // Queued behind the long one: the second read must give "ok" and not the left-over
        // "456789".
        ASSERT_TRUE(sim::PeerSendTo(agent, "ok", fromAddr, fromPort));
        // Reads through the call under test; the recv branch repeats RecvSoon's loop and leaves
        // from untouched.
        auto next = [&](char *buf, int len, sockaddr_in *from) {
            if (!viaRecv) return RecvSoon(u, buf, len, from);
            for (int i = 0; i < 2000; i++) {
                int n = recv(u, buf, len, 0);
                if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return n;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return (int)SOCKET_ERROR;
        };
        // Four bytes for a datagram of ten: "0123" is kept although the call fails.
        char buf[4];
        sockaddr_in from{};
        WSASetLastError(0);
        EXPECT_EQ(next(buf, sizeof buf, &from), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
        EXPECT_EQ(std::string(buf, 4), "0123");
        // recv has no way to name a sender, so only recvfrom is checked for it.
        if (!viaRecv) {
            EXPECT_EQ(ntohs(from.sin_port), agentPort);
        }
        EXPECT_EQ(next(buf, sizeof buf, &from), 2);
        EXPECT_EQ(std::string(buf, 2), "ok");
    }
    closesocket(u);
    sim::PeerClose(agent);
}

} // namespace
