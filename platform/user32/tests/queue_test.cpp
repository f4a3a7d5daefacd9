/*
 * queue_test.cpp - the per-thread side of the window manager: timers that
 * run only while their thread dispatches, thread timers against window
 * timers, messages sent to another thread's window, and CBT hooks with the
 * message boxes they watch.  Time passes by moving the machine's clock.
 */
#include "ui_test.h"
#include "sim_kernel.h"

#include <atomic>
#include <thread>

namespace {

/* Timer periods far beyond a test's real run time, so only the moved
 * clock makes them due. */
constexpr UINT LONG_PERIOD = 60000;

struct TimerLog {
    std::vector<std::pair<HWND, UINT_PTR>> calls;
    std::vector<DWORD> threads;
    std::vector<DWORD> ticks;
};
TimerLog *Log;

void CALLBACK RecordTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    Log->calls.push_back({window, id});
    Log->threads.push_back(GetCurrentThreadId());
    Log->ticks.push_back(GetTickCount());
}

class Queues : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Log = &log;
    }
    void TearDown() override {
        Log = nullptr;
        UiTest::TearDown();
    }
    /* Dispatch - one pass over the calling thread's queue. */
    static int Dispatch() {
        int n = 0;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
            n++;
        }
        return n;
    }
    static HWND MakeWindow() {
        return CreateWindowExA(0, "STATIC", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    TimerLog log;
};

TEST_F(Queues, ThreadTimerFiresOnlyWhenItsThreadDispatchesAndRepeatsUntilKilled) {
    UINT_PTR id = SetTimer(nullptr, 0, LONG_PERIOD, RecordTimer);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(sim::LiveTimersOf(GetCurrentThreadId()), 1);

    sim::AdvanceClock(LONG_PERIOD * 3);  /* due three times over, nobody looks */
    EXPECT_TRUE(log.calls.empty());
    Dispatch();
    ASSERT_EQ(log.calls.size(), 1u) << "a late timer fires once, not once per period missed";
    EXPECT_EQ(log.calls[0], std::make_pair(HWND(nullptr), id));
    Dispatch();
    EXPECT_EQ(log.calls.size(), 1u) << "due again one period after it fired";

    sim::PassTime(LONG_PERIOD * 2);
    EXPECT_EQ(log.calls.size(), 3u);
    ASSERT_TRUE(KillTimer(nullptr, id));
    sim::PassTime(LONG_PERIOD * 2);
    EXPECT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(sim::LiveTimers(), 0);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST_F(Queues, TimerKeepsItsPeriodWhenItsMessageIsTakenLate) {
    /* Set at 0 with period P: it elapses at P, 2P, 3P whenever the thread
     * looks; taking it late at 1.5P does not move the next one to 2.5P.
     * Each step keeps a few seconds clear of the edges (the clock also
     * runs with real time). */
    UINT_PTR id = SetTimer(nullptr, 0, LONG_PERIOD, RecordTimer);
    sim::AdvanceClock(LONG_PERIOD * 3 / 2);
    Dispatch();
    ASSERT_EQ(log.calls.size(), 1u);
    sim::AdvanceClock(LONG_PERIOD / 2 + 5000);  /* 2P + 5 s */
    Dispatch();
    EXPECT_EQ(log.calls.size(), 2u) << "due at 2P, not one period after it was taken";
    sim::AdvanceClock(LONG_PERIOD - 10000);     /* 3P - 5 s */
    Dispatch();
    EXPECT_EQ(log.calls.size(), 2u);
    sim::AdvanceClock(10000);                   /* 3P + 5 s */
    Dispatch();
    EXPECT_EQ(log.calls.size(), 3u);
    KillTimer(nullptr, id);
}

TEST_F(Queues, QuitMessageIgnoresTheRangeAndInvalidWindowFiltersFail) {
    HWND w = MakeWindow();
    MSG m{};
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 7, 0));
    PostQuitMessage(3);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_EQ(m.message, (UINT)WM_QUIT) << "WM_QUIT comes whatever the range";
    EXPECT_FALSE(PeekMessageA(&m, w, 0, 0, PM_NOREMOVE)) << "a window filter takes no thread message";
    ASSERT_TRUE(PeekMessageA(&m, (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)WM_USER) << "posted messages come before WM_QUIT";
    EXPECT_EQ(GetMessageA(&m, (HWND)(LONG_PTR)-1, 0, 0), FALSE);
    EXPECT_EQ(m.message, (UINT)WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "taken once";

    ASSERT_TRUE(DestroyWindow(w));
    SetLastError(0);
    EXPECT_FALSE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_EQ(GetMessageA(&m, w, 0, 0), -1) << "fails at once rather than waiting for ever";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Queues, WaitsThatCanNeverEndStopTheProgramWithTheirName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim::SetEndlessWaitLimit(50);
            MSG m;
            GetMessageA(&m, nullptr, 0, 0);
        },
        "GetMessageA: still waiting");
    EXPECT_DEATH(
        {
            sim::SetEndlessWaitLimit(50);
            std::atomic<HWND> w{nullptr};
            std::thread([&] {
                w = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    nullptr, nullptr);
                for (;;) Sleep(10);  /* never pumps */
            }).detach();
            while (!w) Sleep(1);
            SendMessageA(w, WM_USER, 0, 0);
        },
        "SendMessageA to another thread's window: still waiting");
}

/* A wait with a timer of the thread still set is not endless, however
 * far off the timer is: GetMessageA waits past the limit and takes the
 * timer's message once the clock reaches it (limit 50 ms of real time,
 * timer 130 s of the machine's clock, reached after 300 ms). */
TEST_F(Queues, WaitWithATimerSetOutlastsTheEndlessWaitLimit) {
    sim::SetEndlessWaitLimit(50);
    UINT_PTR id = SetTimer(nullptr, 0, 130000, RecordTimer);
    ASSERT_NE(id, 0u);
    sim::MachineThread waiting;
    std::thread mover([] {
        /* Once GetMessageA waits, real time past the limit, then the move. */
        EXPECT_TRUE(sim::WaitUntilIdle());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim::AdvanceClock(130000);
    });
    MSG m{};
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    mover.join();
    EXPECT_EQ(m.message, (UINT)WM_TIMER);
    EXPECT_EQ(m.wParam, id);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Queues, ThreadTimersOfTwoThreadsStaySeparate) {
    std::atomic<DWORD> otherThread{0};
    std::atomic<bool> timerSet{false}, done{false};
    std::thread other([&] {
        otherThread = GetCurrentThreadId();
        SetTimer(nullptr, 0, LONG_PERIOD, RecordTimer);
        timerSet = true;
        while (!done) Sleep(1);  /* never dispatches */
    });
    while (!timerSet) Sleep(1);
    UINT_PTR mine = SetTimer(nullptr, 0, LONG_PERIOD, RecordTimer);
    sim::PassTime(LONG_PERIOD);
    done = true;
    other.join();
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].second, mine);
    EXPECT_EQ(log.threads[0], GetCurrentThreadId());
    EXPECT_EQ(sim::LiveTimersOf(otherThread), 0) << "an ended thread's timers go with it";
    KillTimer(nullptr, mine);
}

TEST_F(Queues, WindowTimerGoesWithItsWindow) {
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SetTimer(w, 0, LONG_PERIOD, RecordTimer), 1u);
    EXPECT_EQ(SetTimer(w, 0, LONG_PERIOD, RecordTimer), 1u) << "same window and id: the timer is reset";
    EXPECT_EQ(sim::LiveTimers(), 1);
    sim::PassTime(LONG_PERIOD);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair(w, UINT_PTR(0)));

    sim::AdvanceClock(LONG_PERIOD);  /* due, but the window goes first */
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(sim::LiveTimers(), 0);
    Dispatch();
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_FALSE(KillTimer(w, 0));
    EXPECT_EQ(SetTimer(w, 0, LONG_PERIOD, RecordTimer), 0u) << "no timer for a window that is gone";
}

/* A window's timer is set by the thread that owns the window: another
 * thread's SetTimer on it fails and sets nothing. */
TEST_F(Queues, WindowTimerOnlyFromTheWindowsThread) {
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    UINT_PTR got = 1;
    DWORD error = 0;
    std::thread other([&] {
        SetLastError(0xdeadbeef);
        got = SetTimer(w, 0, LONG_PERIOD, RecordTimer);
        error = GetLastError();
    });
    other.join();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(sim::LiveTimers(), 0);
    EXPECT_EQ(SetTimer(w, 0, LONG_PERIOD, RecordTimer), 1u) << "its own thread may";
    ASSERT_TRUE(DestroyWindow(w));
}

/* A dialog whose window timer is set in WM_INITDIALOG, as a collection
 * window would be. */
INT_PTR CALLBACK TimedDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) SetTimer(dlg, 0, 2000, RecordTimer);
    return PlainDlgProc(dlg, msg, wp, lp);
}

TEST_F(Queues, ModalLoopRunsWindowAndThreadTimersAndTheWindowTimerEndsWithTheDialog) {
    UINT_PTR threadTimer = SetTimer(nullptr, 0, 15000, RecordTimer);
    HWND dialog = nullptr;
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::Inspect([&](HWND ui) { dialog = ui; });
    /* The clock also runs on with real time: keep clear of the exact edges. */
    sim::ui::PassTime(1900);
    sim::ui::Inspect([&](HWND) { EXPECT_TRUE(log.calls.empty()); });
    sim::ui::PassTime(100);
    sim::ui::Inspect([&](HWND ui) {
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0].first, ui);
    });
    sim::ui::PassTime(15000);  /* 17 s: the window timer 7 more times, the thread timer once */
    sim::ui::Escape();
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, TimedDlgProc, 0);
    int windowCalls = 0, threadCalls = 0;
    for (auto &c : log.calls) (c.first == dialog ? windowCalls : threadCalls)++;
    EXPECT_EQ(windowCalls, 8);
    EXPECT_EQ(threadCalls, 1);
    EXPECT_EQ(sim::LiveTimers(), 1) << "only the thread timer outlives the dialog";
    KillTimer(nullptr, threadTimer);
}

TEST_F(Queues, SetTimerFault) {
    sim::ArmFault("SetTimer", 1);
    SetLastError(0);
    EXPECT_EQ(SetTimer(nullptr, 0, 100, RecordTimer), 0u);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(sim::LiveTimers(), 0);
}

/* ---- Messages sent to another thread's window ---------------------------- */

std::atomic<int> ProcCalls;
std::atomic<DWORD> ProcThread;

LRESULT CALLBACK CountingProc(HWND, UINT msg, WPARAM wp, LPARAM) {
    if (msg != WM_USER) return 0;
    ProcCalls++;
    ProcThread = GetCurrentThreadId();
    return (LRESULT)wp * 2;
}

HWND CountingWindow() {
    HWND w = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongA(w, GWL_WNDPROC, (LONG_PTR)CountingProc);
    return w;
}

TEST_F(Queues, SendToAnotherThreadsWindowRunsOnTheOwnerWhileItPumps) {
    ProcCalls = 0;
    HWND w = CountingWindow();
    std::atomic<bool> done{false};
    LRESULT result = 0;
    DWORD error = 0;
    MachineWorker sender([&] {
        SetLastError(0);
        result = SendMessageA(w, WM_USER, 21, 0);
        error = GetLastError();
        done = true;
    });
    ASSERT_TRUE(sim::WaitUntilIdle()) << "the sender waits for its answer";
    EXPECT_EQ(ProcCalls, 0) << "ran before the owner looked at its queue";
    for (int i = 0; i < 5000 && !done; i++) sim::PumpFor(1);
    sender.Join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(ProcCalls, 1);
    EXPECT_EQ(ProcThread, GetCurrentThreadId());
    DestroyWindow(w);
}

TEST_F(Queues, SendFailsWhenTheWindowGoesOrItsThreadEndsBeforeItWasTaken) {
    /* Destroyed by its owner while a message to it waits. */
    ProcCalls = 0;
    HWND w = CountingWindow();
    LRESULT result = -1;
    MachineWorker sender([&] { result = SendMessageA(w, WM_USER, 21, 0); });
    ASSERT_TRUE(sim::WaitUntilIdle()) << "the message waits in the queue";
    DestroyWindow(w);
    sender.Join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ProcCalls, 0);

    /* The owner thread ends without pumping. */
    std::atomic<HWND> owned{nullptr};
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
    MachineWorker owner([&] {
        owned = CountingWindow();
        WaitForSingleObject(release, 60000);
    });
    ASSERT_TRUE(sim::WaitUntilIdle());
    result = -1;
    MachineWorker late([&] { result = SendMessageA(owned, WM_USER, 1, 0); });
    ASSERT_TRUE(sim::WaitUntilIdle()) << "the message waits in the owner's queue";
    EXPECT_EQ(result, -1);
    SetEvent(release);
    owner.Join();
    late.Join();
    CloseHandle(release);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ProcCalls, 0);
    SetLastError(0);
    EXPECT_EQ(SendMessageA(owned, WM_USER, 1, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

/* The window of the helper thread answers WM_USER by sending to the main
 * thread's window: the main thread, waiting in its own send, must serve it. */
HWND MainWindow;
LRESULT CALLBACK RelayProc(HWND, UINT msg, WPARAM wp, LPARAM) {
    if (msg != WM_USER) return 0;
    return SendMessageA(MainWindow, WM_USER, wp + 1, 0) + 1;
}

TEST_F(Queues, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    ProcCalls = 0;
    MainWindow = CountingWindow();
    std::atomic<HWND> relay{nullptr};
    std::atomic<bool> stop{false};
    std::thread helper([&] {
        HWND h = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongA(h, GWL_WNDPROC, (LONG_PTR)RelayProc);
        relay = h;
        while (!stop) sim::PumpFor(1);
    });
    while (!relay) Sleep(1);
    EXPECT_EQ(SendMessageA(relay, WM_USER, 4, 0), 11);  /* (4 + 1) * 2 + 1 */
    EXPECT_EQ(ProcThread, GetCurrentThreadId());
    stop = true;
    helper.join();
    DestroyWindow(MainWindow);
}

TEST_F(Queues, PostedMessagesWaitForTheOwnersDispatch) {
    ProcCalls = 0;
    HWND w = CountingWindow();
    std::thread([&] { EXPECT_TRUE(PostMessageA(w, WM_USER, 1, 0)); }).join();
    EXPECT_EQ(ProcCalls, 0);
    EXPECT_EQ(Dispatch(), 1);
    EXPECT_EQ(ProcCalls, 1);
    DestroyWindow(w);
    EXPECT_FALSE(PostMessageA(w, WM_USER, 1, 0));
}

/* ---- CBT hooks and message boxes ----------------------------------------- */

struct HookLog {
    std::vector<HWND> created;
    HHOOK self = nullptr;
    bool unhookOnCreate = false;
    bool passOn = false;
};
HookLog *Hooked;
HookLog *Chained;

LRESULT CALLBACK RecordingHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
        Hooked->created.push_back((HWND)wp);
        if (Hooked->unhookOnCreate && Hooked->created.size() == 1) UnhookWindowsHookEx(Hooked->self);
    }
    return Hooked->passOn ? CallNextHookEx(Hooked->self, code, wp, lp) : 0;
}

LRESULT CALLBACK OlderHook(int code, WPARAM wp, LPARAM) {
    if (code == HCBT_CREATEWND) Chained->created.push_back((HWND)wp);
    return 0;
}

TEST_F(Queues, ThreadHookSeesTheMessageBoxWindowFirstAndMayRemoveItself) {
    HookLog hook;
    hook.unhookOnCreate = true;
    Hooked = &hook;
    hook.self = SetWindowsHookExA(WH_CBT, RecordingHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook.self, nullptr);
    EXPECT_EQ(sim::LiveHooksOf(GetCurrentThreadId()), 1);
    HWND box = nullptr;
    sim::ui::ExpectMessageBox("Port KTX3 already exists.", "Print Manager");
    sim::ui::Inspect([&](HWND ui) {
        box = ui;
        EXPECT_EQ(sim::LiveHooks(), 0) << "removed from inside the hook";
    });
    sim::ui::Answer(IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "Port KTX3 already exists.\n", "Print Manager", MB_OK | MB_ICONHAND), IDOK);
    ASSERT_EQ(hook.created.size(), 1u);
    EXPECT_EQ(hook.created[0], box);
    Hooked = nullptr;
}

TEST_F(Queues, HookOfEveryThreadNeedsItsModule) {
    SetLastError(0);
    EXPECT_EQ(SetWindowsHookExA(WH_CBT, OlderHook, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_HOOK_NEEDS_HMOD);
    HHOOK h = SetWindowsHookExA(WH_CBT, OlderHook, Module(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(UnhookWindowsHookEx(h));
}

TEST_F(Queues, ThreadHookDoesNotSeeOtherThreadsAndChainsToOlderHooks) {
    HookLog newer, older;
    newer.passOn = true;
    Hooked = &newer;
    Chained = &older;
    HHOOK first = SetWindowsHookExA(WH_CBT, OlderHook, nullptr, GetCurrentThreadId());
    newer.self = SetWindowsHookExA(WH_CBT, RecordingHook, nullptr, GetCurrentThreadId());
    sim::DefaultMessageBoxAnswer(IDOK);
    std::thread([] { MessageBoxA(nullptr, "elsewhere", "x", MB_OK); }).join();
    EXPECT_TRUE(newer.created.empty());
    EXPECT_TRUE(older.created.empty());

    MessageBoxA(nullptr, "here", "x", MB_OK);
    ASSERT_FALSE(newer.created.empty());
    EXPECT_EQ(newer.created, older.created) << "CallNextHookEx reaches the older hook";
    EXPECT_TRUE(UnhookWindowsHookEx(newer.self));
    EXPECT_TRUE(UnhookWindowsHookEx(first));
    EXPECT_FALSE(UnhookWindowsHookEx(first));
    EXPECT_EQ(sim::LiveHooks(), 0);
    Hooked = Chained = nullptr;
}

TEST_F(Queues, BoxWithForegroundTimerComesToTheFrontEveryPeriodWhileOpen) {
    /* What a box's owner does: a thread timer set when the box's window is
     * created brings it to the front; it runs only in the box's loop. */
    static HWND boxWindow;
    static UINT_PTR timer;
    static DWORD timerSetAt;
    boxWindow = nullptr;
    timer = 0;
    HookLog hook;
    Hooked = &hook;
    hook.self = SetWindowsHookExA(
        WH_CBT,
        [](int code, WPARAM wp, LPARAM) CALLBACK -> LRESULT {
            if (code == HCBT_CREATEWND && !boxWindow) {
                boxWindow = (HWND)wp;
                UnhookWindowsHookEx(Hooked->self);
                timerSetAt = GetTickCount();
                timer = SetTimer(nullptr, 0, 15000,
                                 [](HWND, UINT, UINT_PTR, DWORD) CALLBACK { SetForegroundWindow(boxWindow); });
            }
            return 0;
        },
        nullptr, GetCurrentThreadId());
    sim::ui::ExpectMessageBox("gone", "");
    sim::ui::PassTime(40000);
    sim::ui::Inspect([](HWND ui) { EXPECT_EQ(GetForegroundWindow(), ui); });
    sim::ui::Answer(IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "gone", "c", MB_RETRYCANCEL), IDRETRY);
    KillTimer(nullptr, timer);
    auto calls = sim::ForegroundCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].window, boxWindow);
    /* The clock also runs with real time: a few milliseconds of slack. */
    EXPECT_GE(calls[0].tick - timerSetAt, 15000u);
    EXPECT_LT(calls[0].tick - timerSetAt, 15100u);
    EXPECT_GE(calls[1].tick - timerSetAt, 30000u);
    EXPECT_LT(calls[1].tick - timerSetAt, 30200u);
    EXPECT_EQ(sim::LiveTimers(), 0);
    EXPECT_EQ(sim::LiveHooks(), 0);
    EXPECT_EQ(sim::LiveWindows(), 0);
    Hooked = nullptr;
}

struct BoxRow {
    const char *name;
    UINT style;
    int answer;   /* what the person tries */
    int result;   /* what MessageBoxA returns */
    bool offered;
};

/* A row prints as its name (in test names and failure messages). */
void PrintTo(const BoxRow &row, std::ostream *os) { *os << row.name; }

class BoxAnswers : public UiTest, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(BoxAnswers, StyleDecidesThePossibleAnswers) {
    const BoxRow &r = GetParam();
    sim::ui::ExpectMessageBox("text");
    if (r.answer == -1) sim::ui::Escape();
    else if (r.answer == -2) sim::ui::Enter();
    else if (r.answer == -3) sim::ui::Close();
    else sim::ui::Answer(r.answer);
    sim::ui::Inspect([](HWND) {});  /* the box still open takes this step */
    if (!r.offered) sim::ui::Answer(IDCANCEL);
    int got = MessageBoxA(nullptr, "text", "c", r.style);
    EXPECT_EQ(got, r.result);
    auto unexpected = sim::UnexpectedUi();
    EXPECT_EQ(unexpected.empty(), r.offered) << Joined(unexpected);
    sim::ClearUnexpectedUi();
    ASSERT_EQ(sim::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(sim::ShownMessageBoxes()[0].answer, r.result);
}

/* An answer the box does not offer is refused (noted, the box stays open
 * and takes the next step); Escape and the close box give Cancel where
 * there is one, OK on an OK box; Enter gives the first button. */
INSTANTIATE_TEST_SUITE_P(
    Styles, BoxAnswers,
    ::testing::Values(BoxRow{"OkOk", MB_OK, IDOK, IDOK, true},
                      BoxRow{"OkEscape", MB_OK, -1, IDOK, true},
                      BoxRow{"OkRetryRefused", MB_OK, IDRETRY, IDOK, false},
                      BoxRow{"OkCancelCancel", MB_OKCANCEL, IDCANCEL, IDCANCEL, true},
                      BoxRow{"OkCancelEnter", MB_OKCANCEL, -2, IDOK, true},
                      BoxRow{"OkCancelClose", MB_OKCANCEL, -3, IDCANCEL, true},
                      BoxRow{"RetryCancelRetry", MB_RETRYCANCEL | MB_ICONHAND, IDRETRY, IDRETRY, true},
                      BoxRow{"RetryCancelEscape", MB_RETRYCANCEL, -1, IDCANCEL, true},
                      BoxRow{"RetryCancelOkRefused", MB_RETRYCANCEL, IDOK, IDCANCEL, false}),
    [](const ::testing::TestParamInfo<BoxRow> &p) { return std::string(p.param.name); });

TEST_F(Queues, UnexpectedBoxOrDialogIsNotedAndClosedNotLeftWaiting) {
    EXPECT_EQ(MessageBoxA(nullptr, "nobody expects this", "c", MB_RETRYCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "nor this", "c", MB_OK), IDOK);
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTNAME), nullptr, PlainDlgProc, 0), 0);
    sim::ui::ExpectDialog(IDD_BROWSE);
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTNAME), nullptr, PlainDlgProc, 0), 0);
    auto u = sim::UnexpectedUi();
    ASSERT_EQ(u.size(), 4u) << Joined(u);
    EXPECT_NE(u[0].find("nobody expects this"), std::string::npos);
    EXPECT_NE(u[2].find("dialog 200"), std::string::npos);
    EXPECT_NE(u[3].find("ExpectDialog(104)"), std::string::npos);
    sim::ClearUnexpectedUi();
    EXPECT_EQ(sim::LiveWindows(), 0);
}

TEST_F(Queues, BoxThatCannotBeShownCreatesNoWindow) {
    HookLog hook;
    Hooked = &hook;
    hook.self = SetWindowsHookExA(WH_CBT, RecordingHook, nullptr, GetCurrentThreadId());
    sim::ArmFault("MessageBoxA", 1);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), 0);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 0x0F /* no such button set */), 0);
    EXPECT_TRUE(hook.created.empty());
    UnhookWindowsHookEx(hook.self);
    sim::ArmFault("SetWindowsHookExA", 1);
    EXPECT_EQ(SetWindowsHookExA(WH_CBT, RecordingHook, nullptr, GetCurrentThreadId()), nullptr);
    Hooked = nullptr;
}

} // namespace
