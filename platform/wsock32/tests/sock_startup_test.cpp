/*
 * sock_startup_test.cpp - WSAStartup's version negotiation, the process's
 * start count, calls before a start, and the injected failures.
 */
#include "sock_fixture.h"

#include <functional>
#include <thread>

namespace {

// Checks how the start count governs the socket calls, which versions a start accepts, and how
// refused or fault-injected calls report their errors. The fixture builds on PlatformTest rather
// than SockTest, so a test begins with a count of zero and makes its own WSAStartup calls. The
// tests then compare three things: a call's result, the thread's last error, and the simulator's
// counters for starts, cleanups and live sockets. The error is read straight after the call under
// test, before another call can replace it.
class StartupTest : public PlatformTest {
protected:
    void TearDown() override {
        while (sim::WinsockStartCount() > 0) WSACleanup();
        PlatformTest::TearDown();
    }
};

TEST_F(StartupTest, VersionNegotiation) {
    struct Row {
        const char *name;
        WORD asked;
        int result;
        // Compared only when result is 0; the refused rows carry 0 as a filler.
        WORD version;
    } rows[] = {
        {"1.1", MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
        {"1.0", MAKEWORD(1, 0), 0, MAKEWORD(1, 0)},
        {"2.2 gets 1.1", MAKEWORD(2, 2), 0, MAKEWORD(1, 1)},
        {"0.1", MAKEWORD(0, 1), WSAVERNOTSUPPORTED, 0},
        {"0.0", 0, WSAVERNOTSUPPORTED, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        WSADATA d;
        // Fills the structure with a pattern no row expects, so a field that WSAStartup left
        // unwritten cannot pass by chance.
        memset(&d, 0xcc, sizeof d);
        // Taken anew for each row because accepted starts are not undone here: the first three
        // rows raise the count to 3, and the two refused ones must leave it at 3.
        int before = sim::WinsockStartCount();
        EXPECT_EQ(WSAStartup(r.asked, &d), r.result);
        if (r.result == 0) {
            EXPECT_EQ(d.wVersion, r.version);
            // The highest version on offer stays 1.1 even when the agreed one is 1.0.
            EXPECT_EQ(d.wHighVersion, MAKEWORD(1, 1));
            // The array holds WSADESCRIPTION_LEN + 1 characters, so a shorter length proves the
            // terminator lies inside it.
            EXPECT_LT(lstrlenA(d.szDescription), WSADESCRIPTION_LEN + 1);
            EXPECT_EQ(sim::WinsockStartCount(), before + 1);
        } else {
            EXPECT_EQ(sim::WinsockStartCount(), before);
        }
    }
}

TEST_F(StartupTest, CountedPerProcessAndCallsNeedAStart) {
    WSADATA d;
    WSASetLastError(0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    /* A start on another thread counts for the whole process. */
    std::thread([] {
        WSADATA d2;
        EXPECT_EQ(WSAStartup(0x0101, &d2), 0);
    }).join();
    EXPECT_EQ(sim::WinsockStartCount(), 2);
    // One of the two starts is given back; the count of 1 that remains must still let this thread
    // create a socket.
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(sim::WinsockStartCount(), 0);
    EXPECT_EQ(sim::WSAStartupCalls(), 2);
    // Only successful cleanups are counted: the one refused before the first start is not among
    // these 2, nor is the refused one that follows.
    EXPECT_EQ(sim::WSACleanupCalls(), 2);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(sim::WSACleanupCalls(), 2);
}

TEST_F(StartupTest, LastCleanupReclaimsALeakedSocketButCountsIt) {
    WSADATA d;
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(sim::LiveSockets(), 1);
    EXPECT_EQ(WSACleanup(), 0);
    // Cleanup made the handle unusable, yet the leak still shows in the count.
    EXPECT_EQ(sim::LiveSockets(), 1);
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    WSASetLastError(0);
    // A new start does not revive handles from before the last cleanup.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    KeepAlive("sockets");   /* the leaked socket stays counted */
}

/* Each fault point fails its call in the documented way and leaves no
 * socket behind. */
TEST_F(StartupTest, InjectedFailures) {
    WSADATA d;
    // The fault hits the next call and is then used up, so the same start succeeds afterwards.
    sim::ArmFault("WSAStartup", 1);
    EXPECT_EQ(WSAStartup(0x0101, &d), WSASYSNOTREADY);
    EXPECT_EQ(sim::WinsockStartCount(), 0);
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);

    int port = 0;
    int listener = sim::PeerListen("127.0.0.1", 0, &port);
    ASSERT_GE(listener, 0);
    sockaddr_in sa = SockTest::Inet("127.0.0.1", port);

    sim::ArmFault("socket", 1);
    WSASetLastError(0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
    // The peer's listener is open by now, so the count covers only sockets made through the
    // Windows Sockets calls.
    EXPECT_EQ(sim::LiveSockets(), 0);

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sim::ArmFault("connect", 1);
    EXPECT_EQ(connect(s, (sockaddr *)&sa, sizeof sa), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(sim::PeerAccept(listener, 0), -1); /* nothing reached the peer */
    // The same socket connects now, so the injected refusal left it usable.
    ASSERT_EQ(connect(s, (sockaddr *)&sa, sizeof sa), 0);
    int peer = sim::PeerAccept(listener, 2000);
    ASSERT_GE(peer, 0);

    // Each call returns SOCKET_ERROR on failure, with gethostbyname's null mapped to it, so one
    // loop can check them all. The lambdas share the connected socket s by reference, and no
    // failed call may have taken effect: a real shutdown(s, 1) would make the later send fail.
    struct Row {
        const char *point;
        std::function<int()> call;
        int error;
    } rows[] = {
        {"send", [&] { return send(s, "abc", 3, 0); }, WSAECONNRESET},
        {"recv", [&] { char b[4]; return recv(s, b, 4, 0); }, WSAECONNRESET},
        {"setsockopt", [&] { BOOL on = TRUE; return setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, (char *)&on, sizeof on); },
         WSAENETDOWN},
        {"ioctlsocket", [&] { ULONG on = 1; return ioctlsocket(s, FIONBIO, &on); }, WSAENETDOWN},
        {"gethostbyname", [&] { return gethostbyname("localhost") ? 0 : SOCKET_ERROR; }, WSANO_RECOVERY},
        {"shutdown", [&] { return shutdown(s, 1); }, WSAENETDOWN},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.point);
        sim::ArmFault(r.point, 1);
        WSASetLastError(0);
        EXPECT_EQ(r.call(), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), r.error);
        // One hit shows that the error came from the injected fault and not from some other cause.
        EXPECT_EQ(sim::FaultHits(r.point), 1);
    }
    /* The failed send sent nothing; the next one goes through. */
    EXPECT_EQ(send(s, "xyz", 3, 0), 3);
    // Had the failed send passed its bytes on, the first three to arrive would be "abc".
    EXPECT_EQ(sim::PeerRecvExactly(peer, 3, 2000), "xyz");

    SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
    sim::ArmFault("sendto", 1);
    EXPECT_EQ(sendto(u, "a", 1, 0, (sockaddr *)&sa, sizeof sa), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETDOWN);
    sim::ArmFault("recvfrom", 1);
    char b[4];
    EXPECT_EQ(recvfrom(u, b, 4, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETDOWN);

    closesocket(u);
    closesocket(s);
    sim::PeerClose(peer);
    sim::PeerClose(listener);
    EXPECT_EQ(sim::LiveSockets(), 0);
}

TEST_F(StartupTest, ArgumentChecks) {
    WSADATA d;
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    // Rows that create a socket turn INVALID_SOCKET into SOCKET_ERROR, and any success into 0, to
    // suit the common check.
    struct Row {
        const char *name;
        std::function<int()> call;
        int error;
    } rows[] = {
        {"af", [] { return socket(2 + 1, SOCK_STREAM, 0) == INVALID_SOCKET ? SOCKET_ERROR : 0; }, WSAEAFNOSUPPORT},
        {"type", [] { return socket(AF_INET, 5, 0) == INVALID_SOCKET ? SOCKET_ERROR : 0; }, WSAESOCKTNOSUPPORT},
        {"protocol", [] { return socket(AF_INET, SOCK_STREAM, IPPROTO_UDP) == INVALID_SOCKET ? SOCKET_ERROR : 0; },
         WSAEPROTONOSUPPORT},
        {"not a socket", [] { return closesocket(0x12345); }, WSAENOTSOCK},
        {"send on no socket", [] { return send(INVALID_SOCKET, "a", 1, 0); }, WSAENOTSOCK},
        {"short address", [] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in sa = SockTest::Inet("127.0.0.1", 515);
             // 8 bytes is less than the 16 of a sockaddr_in, so the length alone makes the call
             // fail.
             int r = connect(s, (sockaddr *)&sa, 8);
             // Saved and put back around closesocket, which may set the last error itself; the
             // loop must see connect's error.
             int e = WSAGetLastError();
             closesocket(s);
             WSASetLastError(e);
             return r;
         }, WSAEFAULT},
        {"connect to INADDR_ANY", [] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in sa = SockTest::Inet("0.0.0.0", 515);
             int r = connect(s, (sockaddr *)&sa, sizeof sa);
             int e = WSAGetLastError();
             closesocket(s);
             WSASetLastError(e);
             return r;
         }, WSAEADDRNOTAVAIL},
        {"unknown option", [] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
             int v = 1;
             int r = setsockopt(s, SOL_SOCKET, 0x7777, (char *)&v, sizeof v);
             int e = WSAGetLastError();
             closesocket(s);
             WSASetLastError(e);
             return r;
         }, WSAENOPROTOOPT},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        WSASetLastError(0);
        EXPECT_EQ(r.call(), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), r.error);
    }
    // Refused socket calls leave nothing behind, and the rows that do get a socket close it
    // themselves.
    EXPECT_EQ(sim::LiveSockets(), 0);
}

/* The Windows Sockets error of a thread is its Win32 last error: a failed
 * socket call is seen by GetLastError, a failed Win32 call by
 * WSAGetLastError, and each thread has its own. */
TEST_F(StartupTest, ErrorIsTheThreadsWin32LastError) {
    WSADATA d;
    // Without a start, the socket call below would fail with WSANOTINITIALISED instead of the type
    // error.
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(socket(AF_INET, 5, 0), INVALID_SOCKET);
    EXPECT_EQ(GetLastError(), (DWORD)WSAESOCKTNOSUPPORT);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(WSAGetLastError(), ERROR_ACCESS_DENIED);
    WSASetLastError(WSAEWOULDBLOCK);
    EXPECT_EQ(GetLastError(), (DWORD)WSAEWOULDBLOCK);
    std::thread([] {
        // A new thread begins with no error, although its creator's is WSAEWOULDBLOCK at this
        // moment.
        EXPECT_EQ(WSAGetLastError(), 0);
        WSASetLastError(WSAECONNRESET);
    }).join();
    // The WSAECONNRESET set by the other thread did not reach this one.
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

} // namespace
