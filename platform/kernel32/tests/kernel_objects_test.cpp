/*
 * kernel_objects_test.cpp - kernel objects of the host machine: the
 * per-thread last error, critical sections, events and waits on the
 * movable clock, threads, TLS slots, the tick count, local time and the
 * computer name.
 */
#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform_test.h"
#include "sim_kernel.h"
#include "sim_sock.h"
#include "sim_user.h"

namespace {

class KernelObjects : public PlatformTest {};

TEST_F(KernelObjects, LastErrorBelongsToEachThread) {
    SetLastError(0xdeadbeef);
    DWORD other = 0;
    std::thread t([&] {
        SetLastError(5);
        other = GetLastError();
    });
    t.join();
    EXPECT_EQ(other, 5u);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
}

TEST_F(KernelObjects, CriticalSectionIsReentrantAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    int before = sim::LiveCriticalSections();
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);   // re-entry on one thread must not block

    std::atomic<bool> entered{false};
    MachineWorker t([&] {
        EnterCriticalSection(&cs);
        entered = true;
        LeaveCriticalSection(&cs);
    });
    LeaveCriticalSection(&cs);
    ASSERT_TRUE(sim::WaitUntilIdle()) << "the other thread waits for the section";
    EXPECT_FALSE(entered) << "still held once: the other thread must wait";
    LeaveCriticalSection(&cs);
    t.Join();
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(sim::LiveCriticalSections(), before);
}

/* Threads that take one section in turn, each many times and sometimes
 * again inside it: no increment of the plain counter it guards is lost,
 * and every thread that slept on it is woken (the run ends). */
TEST_F(KernelObjects, CriticalSectionTakenInTurnByManyThreadsLosesNoUpdate) {
    const int kThreads = 4, kRounds = 20000;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                EnterCriticalSection(&cs);
                if (i % 16 == 0) EnterCriticalSection(&cs);
                counter++;
                if (i % 16 == 0) LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(counter, (long)kThreads * kRounds);
    EXPECT_EQ(cs.RecursionCount, 0);
    DeleteCriticalSection(&cs);
}

TEST_F(KernelObjects, DeleteOfAZeroedCriticalSectionIsHarmless) {
    CRITICAL_SECTION cs{};
    DeleteCriticalSection(&cs);
}

TEST_F(KernelObjects, AutoAndManualResetEvents) {
    HANDLE autoEv = CreateEventA(NULL, FALSE, TRUE, NULL);
    HANDLE manual = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(autoEv, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "auto reset consumed";
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual stays signalled";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(autoEv));
    EXPECT_TRUE(CloseHandle(manual));

    SetLastError(0xdeadbeef);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED) << "closed handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(KernelObjects, WaitTimesOutWhenTheClockIsMoved) {
    HANDLE ev = CreateEventA(NULL, FALSE, FALSE, NULL);
    std::atomic<DWORD> result{0xdeadbeef};
    MachineWorker t([&] { result = WaitForSingleObject(ev, 3000); });
    ASSERT_TRUE(sim::WaitUntilIdle());
    sim::AdvanceClock(2000);
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_EQ(result.load(), 0xdeadbeefu) << "two thirds of the time-out have passed";
    sim::AdvanceClock(1000);
    t.Join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST_F(KernelObjects, SleepEndsWhenTheClockPassesItsEnd) {
    std::atomic<bool> done{false};
    MachineWorker t([&] {
        Sleep(60000);
        done = true;
    });
    ASSERT_TRUE(sim::WaitUntilIdle());
    sim::AdvanceClock(30000);
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_FALSE(done) << "half of the sleep has passed";
    sim::AdvanceClock(30000);
    t.Join();
    EXPECT_TRUE(done);
}

// INFINITE has no end on the machine's clock: past the limit the program
// stops naming the call, so a mistaken endless wait fails instead of hanging.
TEST_F(KernelObjects, EndlessWaitStopsTheProgramClearly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim::SetEndlessWaitLimit(50);
            HANDLE ev = CreateEventA(NULL, TRUE, FALSE, NULL);
            WaitForSingleObject(ev, INFINITE);
        },
        "WaitForSingleObject\\(INFINITE\\): still waiting");
    EXPECT_DEATH(
        {
            sim::SetEndlessWaitLimit(50);
            Sleep(INFINITE);
        },
        "Sleep\\(INFINITE\\): still waiting");
}

/* ---- Waiting until the machine is idle ----------------------------------- */

/* One way for a machine thread to block, and the poke that ends one such
 * wait.  The worker blocks, counts, and blocks again: after each poke the
 * machine is idle only once the worker has counted and blocked anew, so
 * a look that took a woken thread (its event set, its time up, its
 * message posted, its datagram come) for a blocked one shows a count
 * behind the pokes. */
struct BlockingCase {
    const char *name;
    std::function<void(std::function<void()> counted)> worker;
    std::function<void(DWORD worker, int round)> poke;
};

TEST_F(KernelObjects, WaitUntilIdleWaitsForEveryThreadToBlockAgain) {
    HANDLE ev = CreateEventA(NULL, FALSE, FALSE, NULL), go = CreateEventA(NULL, FALSE, FALSE, NULL);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
    SOCKET udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(bind(udp, (sockaddr *)&at, sizeof at), 0);
    int atSize = sizeof at;
    ASSERT_EQ(getsockname(udp, (sockaddr *)&at, &atSize), 0);
    int peerPort = 0, peer = sim::PeerUdp("127.0.0.1", 0, &peerPort);
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const BlockingCase cases[] = {
        {"event", [&](auto counted) { for (int i = 0; i < 2; i++) { WaitForSingleObject(ev, 60000); counted(); } },
         [&](DWORD, int) { SetEvent(ev); }},
        {"sleep", [&](auto counted) { for (int i = 0; i < 2; i++) { Sleep(60000); counted(); } },
         [&](DWORD, int) { sim::AdvanceClock(60000); }},
        {"critical section held by the test",
         [&](auto counted) {
             EnterCriticalSection(&cs);
             counted();
             LeaveCriticalSection(&cs);
             Sleep(60000);
             EnterCriticalSection(&cs);
             counted();
             LeaveCriticalSection(&cs);
         },
         /* The test leaves the section, then takes it again and ends the
          * worker's sleep: the worker may enter before or after it. */
         [&](DWORD, int round) {
             if (round == 0) LeaveCriticalSection(&cs);
             else {
                 EnterCriticalSection(&cs);
                 sim::AdvanceClock(60000);
             }
         }},
        {"GetMessageA",
         [&](auto counted) {
             MSG m;
             PeekMessageA(&m, NULL, 0, 0, PM_NOREMOVE); /* the thread's queue */
             for (int i = 0; i < 2; i++) { GetMessageA(&m, NULL, 0, 0); counted(); }
         },
         [&](DWORD worker, int) { PostThreadMessageA(worker, WM_USER, 0, 0); }},
        {"SendMessageA to the test's window",
         [&](auto counted) {
             SendMessageA(window, WM_USER, 0, 0);
             counted();
             WaitForSingleObject(go, 60000); /* one message per poke */
             SendMessageA(window, WM_USER, 0, 0);
             counted();
         },
         [&](DWORD, int round) {
             if (round == 1) {
                 SetEvent(go);
                 ASSERT_TRUE(sim::WaitUntilIdle(5000));
             }
             sim::PumpFor(0);
         }},
        {"blocking recvfrom",
         [&](auto counted) {
             char buf[16];
             for (int i = 0; i < 2; i++) { recvfrom(udp, buf, sizeof buf, 0, NULL, NULL); counted(); }
         },
         [&](DWORD, int) { sim::PeerSendTo(peer, "x", "127.0.0.1", ntohs(at.sin_port)); }},
    };
    for (const BlockingCase &c : cases) {
        SCOPED_TRACE(c.name);
        EnterCriticalSection(&cs);
        std::atomic<int> count{0};
        MachineWorker worker([&] { c.worker([&] { count++; }); });
        ASSERT_TRUE(sim::WaitUntilIdle(5000));
        EXPECT_EQ(count.load(), 0);
        c.poke(worker.Id(), 0);
        ASSERT_TRUE(sim::WaitUntilIdle(5000));
        EXPECT_EQ(count.load(), 1) << "idle before the woken thread ran";
        c.poke(worker.Id(), 1);
        LeaveCriticalSection(&cs);
        worker.Join();
        EXPECT_EQ(count.load(), 2);
    }
    DestroyWindow(window);
    sim::PeerClose(peer);
    closesocket(udp);
    WSACleanup();
    DeleteCriticalSection(&cs);
    CloseHandle(ev);
    CloseHandle(go);
}

/* A thread that runs, or blocks where the machine cannot see (a host call
 * of the test's own), is not idle; nor is one that sleeps a moment at a
 * time.  With no machine thread but the caller, the machine is idle. */
TEST_F(KernelObjects, WaitUntilIdleIsFalseWhileAThreadRuns) {
    EXPECT_TRUE(sim::WaitUntilIdle(0));
    for (bool polls : {false, true}) {
        std::atomic<bool> stop{false};
        MachineWorker worker([&] {
            while (!stop) {
                if (polls) Sleep(1);
            }
        });
        EXPECT_FALSE(sim::WaitUntilIdle(50)) << (polls ? "Sleep(1) in a loop" : "a busy loop");
        stop = true;
    }
    /* The caller may be a machine thread: it does not count itself. */
    bool idleFromWorker = false;
    MachineWorker self([&] { idleFromWorker = sim::WaitUntilIdle(1000); });
    self.Join();
    EXPECT_TRUE(idleFromWorker);
}

DWORD WINAPI SetFlagThread(LPVOID p) {
    static_cast<std::atomic<int> *>(p)->store(1);
    return 42;
}

DWORD WINAPI ExitingThread(LPVOID) {
    ExitThread(7);
    return 1;
}

TEST_F(KernelObjects, ThreadsRunAndSignalTheirHandle) {
    std::atomic<int> flag{0};
    DWORD id = 0;
    HANDLE h = CreateThread(NULL, 1024, SetFlagThread, &flag, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(flag.load(), 1);
    EXPECT_TRUE(CloseHandle(h));

    HANDLE e = CreateThread(NULL, 0x4000, ExitingThread, NULL, 0, &id);
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(e, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(e);

    auto sizes = sim::ThreadStackRequests();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 1024u);
    EXPECT_EQ(sizes[1], 0x4000u);
}

TEST_F(KernelObjects, InjectedFailuresOfEventsAndThreads) {
    sim::ArmFault("CreateEventA", 1);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateEventA(NULL, FALSE, FALSE, NULL), nullptr);
    EXPECT_NE(GetLastError(), 0xdeadbeefu);
    sim::ArmFault("CreateThread", 1);
    std::atomic<int> flag{0};
    DWORD id = 0;
    EXPECT_EQ(CreateThread(NULL, 0, SetFlagThread, &flag, 0, &id), nullptr);
    EXPECT_EQ(flag.load(), 0);
}

// Windows 95 and 98 refuse a NULL thread id pointer, which NT accepts.
TEST_F(KernelObjects, ThreadIdPointerIsRequired) {
    std::atomic<int> flag{0};
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateThread(NULL, 0x4000, SetFlagThread, &flag, 0, NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sim::RunningThreads(), 0) << "no thread was made";
    EXPECT_EQ(flag.load(), 0);
}

DWORD WINAPI WaitForGoThread(LPVOID p) {
    auto *go = static_cast<std::atomic<int> *>(p);
    while (go->load() == 0) Sleep(1);
    go->store(2);
    return 3;
}

// Closing the handle of a running thread lets it run on; a wait on the
// closed handle fails while the thread still ends normally.
TEST_F(KernelObjects, ClosingARunningThreadsHandleLetsItRunOn) {
    std::atomic<int> go{0};
    DWORD id = 0;
    const int before = sim::OpenHandles();
    HANDLE h = CreateThread(NULL, 0x4000, WaitForGoThread, &go, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(sim::OpenHandles(), before);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    go = 1;
    EXPECT_TRUE(sim::WaitForRunningThreads(0, 5000));
    EXPECT_EQ(go.load(), 2);
}

TEST_F(KernelObjects, TlsSlotsArePerThreadAndFreedSlotsReadNull) {
    DWORD i = TlsAlloc();
    ASSERT_NE(i, TLS_OUT_OF_INDEXES);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(TlsGetValue(i), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "a NULL value is told apart by the last error";
    int mine = 1, theirs = 2;
    EXPECT_TRUE(TlsSetValue(i, &mine));
    std::thread t([&] {
        EXPECT_EQ(TlsGetValue(i), nullptr);
        TlsSetValue(i, &theirs);
    });
    t.join();
    EXPECT_EQ(TlsGetValue(i), &mine);
    EXPECT_TRUE(TlsFree(i));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(TlsGetValue(i), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    DWORD j = TlsAlloc();
    EXPECT_EQ(j, i) << "the lowest free slot";
    EXPECT_EQ(TlsGetValue(j), nullptr) << "a re-allocated slot starts empty";

    sim::ArmFault("TlsAlloc", 1);
    EXPECT_EQ(TlsAlloc(), TLS_OUT_OF_INDEXES);
}

TEST_F(KernelObjects, TlsSlotsRunOutAndAFreshMachineFreesThem) {
    int n = 0;
    while (TlsAlloc() != TLS_OUT_OF_INDEXES) n++;
    EXPECT_EQ(n, TLS_MINIMUM_AVAILABLE);
    sim::ResetMachine(Root);
    EXPECT_NE(TlsAlloc(), TLS_OUT_OF_INDEXES);
}

TEST_F(KernelObjects, TickCountMovesAndWraps) {
    DWORD t0 = GetTickCount();
    EXPECT_GE(t0 - sim::kFreshTickCount, 0u);
    EXPECT_LT(t0 - sim::kFreshTickCount, 5000u) << "a fresh machine starts at the fixed tick";
    sim::AdvanceClock(42000);
    EXPECT_GE(GetTickCount() - t0, 42000u);
    EXPECT_LT(GetTickCount() - t0, 47000u);

    sim::SetTickCount(0xFFFFFF00u);
    DWORD before = GetTickCount();
    EXPECT_GE(before, 0xFFFFFF00u);
    sim::AdvanceClock(0x200);
    DWORD after = GetTickCount();
    EXPECT_LT(after, 0x1000u) << "wrapped at 2^32";
    EXPECT_GE(after - before, 0x200u) << "unsigned differences survive the wrap";
}

/* The clock of Windows 95/98 moves in steps of about 55 ms: readings
 * within one step are equal, every change is a whole number of steps, and
 * a test that moves or sets the clock sees exactly its move. */
TEST_F(KernelObjects, ClockMovesInStepsOf55Ms) {
    ASSERT_EQ(sim::ClockStepMs(), 55u);
    DWORD first = GetTickCount();
    int changes = 0;
    for (DWORD last = first; changes < 3;) {
        DWORD now = GetTickCount();
        if (now != last) {
            EXPECT_EQ((now - first) % 55, 0u) << "tick moved by " << now - last;
            changes++;
            last = now;
        }
    }
    DWORD before = GetTickCount();
    sim::AdvanceClock(1000);
    DWORD after = GetTickCount();
    EXPECT_TRUE(after - before == 1000u || after - before == 1055u) << after - before;
    sim::SetTickCount(0xFFFFFFF0u);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);

    /* Local and system time step the same way; two readings within one
     * step give the same milliseconds. */
    auto ms = [](const SYSTEMTIME &t) { return (t.wHour * 3600 + t.wMinute * 60 + t.wSecond) * 1000 + t.wMilliseconds; };
    for (void (WINAPI *get)(LPSYSTEMTIME) : {GetLocalTime, GetSystemTime}) {
        SYSTEMTIME a, b;
        get(&a);
        int distinct = 0;
        while (distinct < 3) {
            get(&b);
            int d = ms(b) - ms(a);
            if (d < 0) d += 86400000;
            if (d != 0) {
                EXPECT_GE(d, 55) << "a step of the time is about 55 ms";
                EXPECT_LT(d, 200);
                distinct++;
                a = b;
            }
        }
    }

    /* A machine may be given a clock by the millisecond. */
    sim::SetClockStep(1);
    DWORD t0 = GetTickCount();
    while (GetTickCount() == t0) {
    }
    EXPECT_LT(GetTickCount() - t0, 55u);
}

// Sleep and the waits' time-outs count milliseconds, not ticks: with a
// tick that never moves, Sleep(1) still ends, and so does a 2 ms wait.
TEST_F(KernelObjects, SleepAndWaitTimeOutsCountMillisecondsNotTicks) {
    sim::SetClockStep(0x7FFFFFFFu);
    DWORD tick = GetTickCount();
    for (int i = 0; i < 5; i++) Sleep(1);
    HANDLE ev = CreateEventA(NULL, FALSE, FALSE, NULL);
    EXPECT_EQ(WaitForSingleObject(ev, 2), (DWORD)WAIT_TIMEOUT);
    CloseHandle(ev);
    EXPECT_EQ(GetTickCount(), tick) << "the tick has not stepped";
}

TEST_F(KernelObjects, ClockListenersHearEveryMove) {
    std::atomic<int> calls{0};
    int id = sim::AddClockListener([&] { calls++; });
    sim::AdvanceClock(1);
    sim::SetTickCount(5);
    sim::RemoveClockListener(id);
    sim::AdvanceClock(1);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(KernelObjects, FixedLocalTimeStepsPerCall) {
    SYSTEMTIME t{};
    t.wYear = 2000;
    t.wMonth = 2;
    t.wDay = 29;
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 59;
    t.wMilliseconds = 999;
    sim::FixLocalTime(t, 1);
    SYSTEMTIME a, b;
    GetLocalTime(&a);
    GetLocalTime(&b);
    EXPECT_EQ(a.wDay, 29);
    EXPECT_EQ(a.wDayOfWeek, 2) << "29 February 2000 was a Tuesday";
    EXPECT_EQ(b.wYear, 2000);
    EXPECT_EQ(b.wMonth, 3);
    EXPECT_EQ(b.wDay, 1);
    EXPECT_EQ(b.wHour, 0);
    EXPECT_EQ(b.wMilliseconds, 0);
    EXPECT_EQ(b.wDayOfWeek, 3);
    sim::FreeLocalTime();
    GetLocalTime(&a);
    EXPECT_GE(a.wYear, 2020);
}

TEST_F(KernelObjects, ComputerNameAndItsBufferProtocol) {
    char buf[16];
    DWORD size = sizeof buf;
    EXPECT_TRUE(GetComputerNameA(buf, &size));
    EXPECT_STREQ(buf, "KTXHOST");
    EXPECT_EQ(size, 7u) << "characters without the zero";

    sim::SetComputerName("PRINTSERVER01");
    char small[4] = "xyz";
    size = sizeof small;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetComputerNameA(small, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 14u) << "needed size with the zero";

    sim::ArmFault("GetComputerNameA", 1);
    size = sizeof buf;
    EXPECT_FALSE(GetComputerNameA(buf, &size));
}

}  // namespace
