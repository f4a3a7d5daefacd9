/*
 * sock_blocking_test.cpp - the blocking model of the host's Windows
 * Sockets: blocking calls run the thread's hook while they wait, return as
 * soon as the socket is ready, end with WSAEINTR when cancelled, and the
 * default hook dispatches the thread's messages (timers included).
 */
#include "sock_fixture.h"
#include "sim_kernel.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

/* What the test hooks do; set by each test before the call. */
std::function<void(int run)> OnHookRun;
int HookRunsSeen;

BOOL TestHook(void) {
    HookRunsSeen++;
    if (OnHookRun) OnHookRun(HookRunsSeen);
    return FALSE;
}

FARPROC AsFarproc(BOOL (*fn)(void)) { return (FARPROC)(void (*)(void))fn; }

class BlockingTest : public SockTest {
protected:
    void SetUp() override {
        SockTest::SetUp();
        HookRunsSeen = 0;
        OnHookRun = nullptr;
    }
    void TearDown() override {
        OnHookRun = nullptr;
        SockTest::TearDown();
    }
};

TEST_F(BlockingTest, RecvRunsTheHookUntilDataArrivesAndReturnsAtOnce) {
    SOCKET s = Connected();
    ASSERT_NE(WSASetBlockingHook(AsFarproc(TestHook)), nullptr);
    /* The peer answers during the third run of the hook; the call must
     * then return without another run. */
    OnHookRun = [&](int run) {
        EXPECT_TRUE(WSAIsBlocking());
        if (run == 3) {
            ASSERT_TRUE(sim::PeerSend(Accepted, "hello"));
        }
    };
    char buf[16] = {};
    WSASetLastError(0xdead);
    int n = recv(s, buf, sizeof buf, 0);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(HookRunsSeen, 3);
    EXPECT_EQ(sim::LastCallHookRuns(), 3);
    EXPECT_FALSE(WSAIsBlocking());
    closesocket(s);
}

TEST_F(BlockingTest, ReadySocketRunsNoHook) {
    SOCKET s = Connected();
    WSASetBlockingHook(AsFarproc(TestHook));
    ASSERT_TRUE(sim::PeerSend(Accepted, "x"));
    /* Give the loopback a moment so the byte is there before the call. */
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), 1);
    EXPECT_EQ(HookRunsSeen, 0);
    EXPECT_EQ(send(s, "abc", 3, 0), 3);
    EXPECT_EQ(HookRunsSeen, 0);
    closesocket(s);
}

/* Each row makes one call block and cancels it from the hook's first run;
 * inside the hook, other sockets calls fail with WSAEINPROGRESS. */
struct CancelRow {
    const char *name;
    std::function<bool(SockTest &, BlockingTest *)> call; /* true: failed with WSAEINTR */
};

class CancelTest : public BlockingTest {
public:
    SOCKET MakeListener(int backlog, int *port) {
        SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = Inet("127.0.0.1", 0);
        EXPECT_EQ(bind(l, (sockaddr *)&sa, sizeof sa), 0);
        EXPECT_EQ(listen(l, backlog), 0);
        int len = sizeof sa;
        EXPECT_EQ(getsockname(l, (sockaddr *)&sa, &len), 0);
        *port = ntohs(sa.sin_port);
        return l;
    }
    SOCKET Conn() { return Connected(); }
};

bool FailedWithIntr(int r) { return r == SOCKET_ERROR && WSAGetLastError() == WSAEINTR; }

TEST_F(CancelTest, CancelFromTheHookEndsEveryKindOfBlockingCall) {
    std::vector<CancelRow> rows = {
        {"recv", [](SockTest &, BlockingTest *t) {
             SOCKET s = static_cast<CancelTest *>(t)->Conn();
             char b[8];
             bool r = FailedWithIntr(recv(s, b, sizeof b, 0));
             closesocket(s);
             return r;
         }},
        {"send", [](SockTest &, BlockingTest *t) {
             /* The peer never reads: a large send fills both buffers. */
             SOCKET s = static_cast<CancelTest *>(t)->Conn();
             std::vector<char> big(64 << 20, 'x');
             bool r = FailedWithIntr(send(s, big.data(), (int)big.size(), 0));
             closesocket(s);
             return r;
         }},
        {"accept", [](SockTest &, BlockingTest *t) {
             int port;
             SOCKET l = static_cast<CancelTest *>(t)->MakeListener(5, &port);
             bool r = accept(l, nullptr, nullptr) == INVALID_SOCKET && WSAGetLastError() == WSAEINTR;
             closesocket(l);
             return r;
         }},
        {"recvfrom", [](SockTest &, BlockingTest *) {
             SOCKET u = socket(AF_INET, SOCK_DGRAM, 0);
             sockaddr_in sa = SockTest::Inet("127.0.0.1", 0);
             bind(u, (sockaddr *)&sa, sizeof sa);
             char b[8];
             int len = sizeof sa;
             bool r = FailedWithIntr(recvfrom(u, b, sizeof b, 0, (sockaddr *)&sa, &len));
             closesocket(u);
             return r;
         }},
        {"gethostbyname", [](SockTest &, BlockingTest *) {
             sim::AddHost("printsrv", "127.0.0.9");
             sim::HoldLookups(true);
             bool r = gethostbyname("printsrv") == nullptr && WSAGetLastError() == WSAEINTR;
             sim::HoldLookups(false);
             return r;
         }},
    };
    for (const CancelRow &row : rows) {
        SCOPED_TRACE(row.name);
        HookRunsSeen = 0;
        int inProgress = 0;
        WSASetBlockingHook(AsFarproc(TestHook));
        OnHookRun = [&](int run) {
            EXPECT_TRUE(WSAIsBlocking());
            SOCKET other = socket(AF_INET, SOCK_DGRAM, 0);
            if (other == INVALID_SOCKET) inProgress = WSAGetLastError();
            EXPECT_EQ(WSACancelBlockingCall(), 0);
        };
        EXPECT_TRUE(row.call(*this, this));
        EXPECT_EQ(HookRunsSeen, 1);
        EXPECT_EQ(inProgress, WSAEINPROGRESS);
        EXPECT_FALSE(WSAIsBlocking());
        OnHookRun = nullptr;
        if (Accepted >= 0) sim::PeerClose(Accepted), Accepted = -1;
        if (Listener >= 0) sim::PeerClose(Listener), Listener = -1;
    }
    EXPECT_EQ(sim::LiveSockets(), 0);
    EXPECT_EQ(sim::BlockingCallsCancelled(), (int)rows.size());
}

TEST_F(CancelTest, CancelOutsideABlockingCallFails) {
    WSASetLastError(0xdead);
    EXPECT_EQ(WSACancelBlockingCall(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(CancelTest, BlockingConnectRunsTheHookAndCanBeCancelled) {
    /* A listener whose accept queue is full leaves further connects
     * waiting for an answer. */
    int port;
    SOCKET l = MakeListener(0, &port);
    sockaddr_in sa = Inet("127.0.0.1", port);
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 4; i++) {
        SOCKET f = socket(AF_INET, SOCK_STREAM, 0);
        ULONG on = 1;
        ioctlsocket(f, FIONBIO, &on);
        connect(f, (sockaddr *)&sa, sizeof sa);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    WSASetBlockingHook(AsFarproc(TestHook));
    OnHookRun = [](int run) {
        if (run == 3) WSACancelBlockingCall();
    };
    EXPECT_TRUE(FailedWithIntr(connect(s, (sockaddr *)&sa, sizeof sa)));
    EXPECT_EQ(HookRunsSeen, 3);
    for (SOCKET f : fillers) closesocket(f);
    closesocket(s);
    closesocket(l);
}

TEST_F(BlockingTest, HostLookupIsABlockingCall) {
    sim::AddHost("printsrv", "127.0.0.7");
    WSASetBlockingHook(AsFarproc(TestHook));
    /* Held: the hook runs on and on; lifting the hold from the fifth run
     * lets the lookup finish with the table's address. */
    sim::HoldLookups(true);
    OnHookRun = [](int run) {
        EXPECT_TRUE(WSAIsBlocking());
        if (run == 5) sim::HoldLookups(false);
    };
    hostent *h = gethostbyname("printsrv");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*(ULONG *)h->h_addr, inet_addr("127.0.0.7"));
    EXPECT_EQ(HookRunsSeen, 5);
    /* Even an answer at hand costs one run. */
    HookRunsSeen = 0;
    ASSERT_NE(gethostbyname("printsrv"), nullptr);
    EXPECT_EQ(HookRunsSeen, 1);
}

TEST_F(BlockingTest, HookIsPerThreadAndSetReturnsThePrevious) {
    FARPROC dflt = WSASetBlockingHook(AsFarproc(TestHook));
    ASSERT_NE(dflt, nullptr);
    EXPECT_NE(dflt, AsFarproc(TestHook));
    EXPECT_EQ(WSASetBlockingHook(AsFarproc(TestHook)), AsFarproc(TestHook));

    /* Another thread still has the default hook; a lookup there does not
     * run this thread's hook. */
    std::thread([&] {
        EXPECT_NE(gethostbyname("localhost"), nullptr);
        FARPROC mine = WSASetBlockingHook(AsFarproc(TestHook));
        EXPECT_EQ(mine, dflt);
        WSAUnhookBlockingHook();
    }).join();
    EXPECT_EQ(HookRunsSeen, 0);

    /* Unhooking brings the default back; putting the default back by its
     * address works too. */
    EXPECT_EQ(WSAUnhookBlockingHook(), 0);
    EXPECT_EQ(WSASetBlockingHook(dflt), dflt);
    WSASetLastError(0xdead);
    EXPECT_EQ(WSASetBlockingHook(nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(BlockingTest, NonBlockingSocketNeverRunsTheHook) {
    SOCKET s = Connected();
    WSASetBlockingHook(AsFarproc(TestHook));
    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    char c;
    WSASetLastError(0);
    EXPECT_EQ(recv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(HookRunsSeen, 0);
    /* Blocking again: the call waits (and runs the hook) once more. */
    on = 0;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    OnHookRun = [&](int) { sim::PeerSend(Accepted, "z"); };
    EXPECT_EQ(recv(s, &c, 1, 0), 1);
    EXPECT_EQ(HookRunsSeen, 1);
    closesocket(s);
}

/* ---- The default hook dispatches the thread's messages ---- */

std::atomic<int> TimerFired;

void CALLBACK CancelOnTimer(HWND, UINT, UINT_PTR, DWORD) {
    TimerFired++;
    WSACancelBlockingCall();
}

TEST_F(BlockingTest, DefaultHookRunsAThreadTimerThatCancelsTheCall) {
    SOCKET s = Connected();
    TimerFired = 0;
    UINT_PTR id = SetTimer(NULL, 0, 60000, CancelOnTimer);
    ASSERT_NE(id, 0u);
    /* Once the call waits (the hook has run), pass 60 s of the machine's
     * clock: the waiting call wakes, its default hook dispatches the
     * timer, whose callback cancels the call. */
    std::thread mover([] {
        while (sim::HookRuns() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(TimerFired, 0);
        sim::AdvanceClock(60000);
    });
    char c;
    EXPECT_TRUE(FailedWithIntr(recv(s, &c, 1, 0)));
    mover.join();
    EXPECT_EQ(TimerFired, 1);
    KillTimer(NULL, id);
    closesocket(s);
}

/* Another thread takes the socket away while a recv waits on it: the call
 * ends with WSAEINTR (it does not look like a peer that closed). */
TEST_F(BlockingTest, SocketTakenAwayByAnotherThreadEndsTheWaitingCall) {
    struct Row {
        const char *name;
        std::function<void(SOCKET)> takeAway;
    } rows[] = {
        {"closesocket", [](SOCKET s) { EXPECT_EQ(closesocket(s), 0); }},
        {"last WSACleanup", [](SOCKET) {
             while (sim::WinsockStartCount() > 0) EXPECT_EQ(WSACleanup(), 0);
         }},
    };
    KeepAlive("sockets");   /* the socket the last cleanup took stays counted */
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WSADATA d;
        if (sim::WinsockStartCount() == 0) {
            ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
        }
        SOCKET s = Connected();
        int runs = sim::HookRuns();
        std::thread other([&] {
            while (sim::HookRuns() < runs + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            row.takeAway(s);
        });
        char c;
        WSASetLastError(0);
        EXPECT_EQ(recv(s, &c, 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEINTR);
        EXPECT_FALSE(WSAIsBlocking());
        other.join();
        sim::PeerClose(Accepted);
        sim::PeerClose(Listener);
        Accepted = Listener = -1;
    }
}

/* A blocking call that nothing will ever end stops the test program with
 * a message naming the call, instead of hanging it. */
TEST_F(BlockingTest, CallThatWouldWaitForEverStopsWithAMessage) {
    SOCKET s = Connected();
    sim::StuckCallLimit(200);
    EXPECT_DEATH(
        {
            char c;
            recv(s, &c, 1, 0);
        },
        "blocking recv has waited [0-9]+ ms");
    /* Something happening resets the count: data after a wait longer than
     * the limit in all, but never that long at a stretch. */
    int runs = sim::HookRuns();
    std::thread mover([&] {
        for (int i = 0; i < 6; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            sim::AdvanceClock(1);
        }
        while (sim::HookRuns() < runs + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sim::PeerSend(Accepted, "k");
    });
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), 1);
    mover.join();
    closesocket(s);
}

/* A call whose thread has a timer set is not stuck, however long the
 * timer: the clock runs on and the timer's callback may end the call.
 * The guard's limit is 200 ms of real time, the timer 130 s of the
 * machine's clock, reached by moving the clock after 600 ms.  Once the
 * timer is gone, the same wait is stuck again. */
TEST_F(BlockingTest, TimerSetKeepsALongCallFromBeingStuck) {
    SOCKET s = Connected();
    sim::StuckCallLimit(200);
    UINT_PTR timer = SetTimer(NULL, 0, 130000, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK { WSACancelBlockingCall(); });
    ASSERT_NE(timer, 0u);
    sim::MachineThread waiting;
    std::thread mover([] {
        /* Once recv waits, real time past the limit, then the move. */
        EXPECT_TRUE(sim::WaitUntilIdle());
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        sim::AdvanceClock(130000);
    });
    char c;
    WSASetLastError(0);
    EXPECT_EQ(recv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINTR);
    mover.join();
    EXPECT_TRUE(KillTimer(NULL, timer));
    EXPECT_DEATH(recv(s, &c, 1, 0), "blocking recv has waited [0-9]+ ms");
    closesocket(s);
}

} // namespace
