/*
 * sock_transfer_test.cpp - TCP over loopback pairs made by the test:
 * connect, whole blocking sends, the short-send control, the peer's close
 * and reset, refused connections, options.
 */
#include "sock_fixture.h"

#include <thread>
#include <vector>

namespace {

// Drives the Winsock calls against peers the tests handle through the sim functions, and checks
// both ends: what arrives, what each call returns, the thread's error and the machine's counters.
// Connected() gives the Winsock side of a pair and leaves the peer's end in Accepted, while
// Listen() opens only Listener, on Port. A test that closes one of these descriptors itself then
// sets its field to -1. Before most error checks the thread's error is cleared, so that the code
// seen must come from the call under test.
class TransferTest : public SockTest {};

TEST_F(TransferTest, RoundTrip) {
    SOCKET s = Connected();
    EXPECT_EQ(send(s, "\002lp\n", 4, 0), 4);
    EXPECT_EQ(sim::PeerRecvExactly(Accepted, 4, 2000), "\002lp\n");
    // The length is given because a plain "\0" literal would make an empty string and send
    // nothing.
    ASSERT_TRUE(sim::PeerSend(Accepted, std::string("\0", 1)));
    char buf[1024];
    // The filler shows how far recv wrote: byte 0 becomes 0, and byte 1 must still be 0x55.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0x55);

    sockaddr_in peer{};
    int len = sizeof peer;
    ASSERT_EQ(getpeername(s, (sockaddr *)&peer, &len), 0);
    EXPECT_EQ(ntohs(peer.sin_port), Port);
    EXPECT_EQ(peer.sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(closesocket(s), 0);
    bool closed = false;
    sim::PeerRecv(Accepted, 16, 2000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(sim::LiveSockets(), 0);
}

TEST_F(TransferTest, BlockingSendTakesEveryByte) {
    SOCKET s = Connected();
    /* More than the loopback buffers hold: the send must wait for the
     * reader and still return the whole count. */
    std::string data(24 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; adding i >> 13 shifts the pattern by one every 8192.
    // Byte 0 is 0 but byte 8192 is 1, so a lost or repeated 8 KiB block shows up.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + (i >> 13));
    std::string got;
    // The peer must read on another thread, since send does not return until all 24 MiB are taken.
    std::thread reader([&] { got = sim::PeerRecvExactly(Accepted, data.size(), 20000); });
    EXPECT_EQ(send(s, data.data(), (int)data.size(), 0), (int)data.size());
    // got belongs to the reader thread until this join, so it may be compared only afterwards.
    reader.join();
    EXPECT_TRUE(got == data);
    EXPECT_EQ(sim::BytesSent(), (long long)data.size());
    closesocket(s);
}

TEST_F(TransferTest, ShortSendControl) {
    SOCKET s = Connected();
    std::string block(512, 'b');
    // One send only: it takes min(512, 100) = 100 bytes and uses up the count, which clears the
    // limit. The next takes all 512, so the peer gets 612.
    sim::LimitSends(100, 1);
    EXPECT_EQ(send(s, block.data(), 512, 0), 100);
    EXPECT_EQ(send(s, block.data(), 512, 0), 512);
    EXPECT_EQ(sim::PeerRecvExactly(Accepted, 612, 2000).size(), 612u);
    /* Without a count it stays until lifted. */
    sim::LimitSends(1);
    EXPECT_EQ(send(s, "abc", 3, 0), 1);
    EXPECT_EQ(send(s, "abc", 3, 0), 1);
    sim::LimitSends(0);
    EXPECT_EQ(send(s, "abc", 3, 0), 3);
    // Two limited sends gave "a" each and the free one "abc", hence five bytes.
    EXPECT_EQ(sim::PeerRecvExactly(Accepted, 5, 2000), "aaabc");
    closesocket(s);
}

TEST_F(TransferTest, PeerCloseAndReset) {
    SOCKET s = Connected();
    sim::PeerClose(Accepted);
    Accepted = -1;
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), 0);
    closesocket(s);

    s = Connected();
    // The second argument makes the close a reset, so recv fails where the orderly close above
    // gave 0.
    sim::PeerClose(Accepted, true);
    Accepted = -1;
    WSASetLastError(0);
    EXPECT_EQ(recv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    /* Sending to a dead connection fails; it never raises a signal. */
    EXPECT_EQ(send(s, "abc", 3, 0), SOCKET_ERROR);
    closesocket(s);
}

/* After shutdown of a direction, calls in that direction fail with
 * WSAESHUTDOWN (not as a reset, nor as an end of stream); the other
 * direction still works. */
TEST_F(TransferTest, ShutDownDirectionRefusesItsCalls) {
    struct Row {
        int how;
        bool sendShut, recvShut;
    } rows[] = {{0, false, true}, {1, true, false}, {2, true, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.how);
        SOCKET s = Connected();
        ASSERT_EQ(shutdown(s, r.how), 0);
        // The waiting byte lets recv return 1 at once where receiving is open; where it is shut,
        // recv must refuse although data was sent.
        ASSERT_TRUE(sim::PeerSend(Accepted, "p"));
        char c;
        // A call that succeeds leaves the error alone, so this 0 is also the value expected after
        // a working send.
        WSASetLastError(0);
        EXPECT_EQ(send(s, "a", 1, 0), r.sendShut ? SOCKET_ERROR : 1);
        EXPECT_EQ(WSAGetLastError(), r.sendShut ? WSAESHUTDOWN : 0);
        WSASetLastError(0);
        EXPECT_EQ(recv(s, &c, 1, 0), r.recvShut ? SOCKET_ERROR : 1);
        EXPECT_EQ(WSAGetLastError(), r.recvShut ? WSAESHUTDOWN : 0);
        closesocket(s);
        sim::PeerClose(Accepted);
        sim::PeerClose(Listener);
        Accepted = Listener = -1;
    }
}

TEST_F(TransferTest, RefusedConnection) {
    // Listening first and then closing leaves Port as a loopback port where nobody answers.
    Listen();
    sim::PeerClose(Listener);
    Listener = -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Inet("127.0.0.1", Port);
    WSASetLastError(0);
    EXPECT_EQ(connect(s, (sockaddr *)&sa, sizeof sa), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);
}

TEST_F(TransferTest, AddressesOffTheMachineAreMappedOrUnreachable) {
    Listen();
    sim::MapAddress("10.0.0.5", "127.0.0.1");
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Inet("10.0.0.5", Port);
    ASSERT_EQ(connect(s, (sockaddr *)&sa, sizeof sa), 0);
    Accepted = sim::PeerAccept(Listener, 2000);
    EXPECT_GE(Accepted, 0);
    closesocket(s);

    s = socket(AF_INET, SOCK_STREAM, 0);
    sa = Inet("10.0.0.6", Port);
    WSASetLastError(0);
    EXPECT_EQ(connect(s, (sockaddr *)&sa, sizeof sa), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
    closesocket(s);

    SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(sendto(u, "x", 1, 0, (sockaddr *)&sa, sizeof sa), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
    closesocket(u);

    std::string p = std::to_string(Port);
    // Addresses are recorded as asked, before mapping and even when the connect fails; the sendto
    // adds no entry.
    EXPECT_EQ(sim::Connects(), (std::vector<std::string>{"10.0.0.5:" + p, "10.0.0.6:" + p}));
}

TEST_F(TransferTest, AcceptAndOptionsThroughTheApi) {
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    BOOL on = TRUE;
    EXPECT_EQ(setsockopt(l, SOL_SOCKET, SO_REUSEADDR, (char *)&on, sizeof on), 0);
    // Port 0 lets the system choose; getsockname below reads the chosen port back into sa.
    sockaddr_in sa = Inet("127.0.0.1", 0);
    ASSERT_EQ(bind(l, (sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(l, SOMAXCONN), 0);
    int len = sizeof sa;
    ASSERT_EQ(getsockname(l, (sockaddr *)&sa, &len), 0);
    // This can finish before accept is called, because the system completes the connection in the
    // listen queue.
    int peer = sim::PeerConnect("127.0.0.1", ntohs(sa.sin_port));
    ASSERT_GE(peer, 0);
    sockaddr_in from{};
    len = sizeof from;
    SOCKET a = accept(l, (sockaddr *)&from, &len);
    ASSERT_NE(a, INVALID_SOCKET);
    EXPECT_EQ(from.sin_addr.s_addr, inet_addr("127.0.0.1"));

    int type = 0, tlen = sizeof type;
    EXPECT_EQ(getsockopt(a, SOL_SOCKET, SO_TYPE, (char *)&type, &tlen), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    ASSERT_TRUE(sim::PeerSend(peer, "12345"));
    // FIONREAD reports only what has already arrived and never waits, so the bytes get a moment to
    // come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ULONG avail = 0;
    EXPECT_EQ(ioctlsocket(a, FIONREAD, &avail), 0);
    EXPECT_EQ(avail, 5u);
    sim::PeerClose(peer);
    closesocket(a);
    closesocket(l);
    // The listening socket and the accepted one; the peer's descriptor is not counted.
    EXPECT_EQ(sim::SocketsMade(), 2);
    EXPECT_EQ(sim::LiveSockets(), 0);
}

} // namespace
