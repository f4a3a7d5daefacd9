/*
 * wm_internal.h - what the window manager's three parts share: the
 * windows (windows.cpp), the queues with their sent and posted messages
 * and the waits (queues.cpp), the timers and hooks (timers_hooks.cpp).
 * Everything here is guarded by UserLock (user_internal.h) unless said.
 */
#ifndef KTX_WM_INTERNAL_H
#define KTX_WM_INTERNAL_H

#include "user_internal.h"
#include "handle_values.h"

#include <deque>
#include <map>
#include <memory>

namespace user32 {

struct Sent {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool taken = false;  /* the owner is running the window procedure */
    bool done = false;
};

struct Queue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    HWND focus = nullptr;
    bool quit = false;
    int quitCode = 0;
};

struct Timer {
    HWND window;      /* NULL for a thread timer */
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;     /* sim::ClockMs at which it is due */
    DWORD thread;
};

struct Hook {
    HHOOK handle;
    int type;
    HOOKPROC proc;
    DWORD thread;     /* 0: every thread */
};

/* One CBT call in progress on this thread: the chain it runs and where. */
struct HookFrame {
    std::vector<HHOOK> chain;
    size_t index;
};

extern std::map<HWND, std::unique_ptr<Window>> Windows;  /* guarded by UserLock */
/* Window handles, lowest free first (guarded by UserLock), see windows.cpp. */
extern sim::HandleValues WindowValues;
extern std::map<DWORD, Queue> Queues;
extern std::vector<Timer> Timers;
extern UINT_PTR NextTimerId;
extern std::vector<Hook> Hooks;                          /* newest first */
extern uintptr_t NextHook;
extern HWND Foreground;
extern std::vector<UINT> Beeps;
extern std::vector<sim::HelpCall> Helps;
extern bool HelpFails;
extern std::vector<sim::ForegroundCall> ForegroundLog;
extern std::vector<sim::WindowPosCall> PosLog;
extern std::vector<HWND> InvalidateLog;

extern thread_local std::vector<HookFrame> HookFrames;   /* this thread's CBT calls */

const HWND DesktopWindow = (HWND)(uintptr_t)0x10010;
constexpr UINT USER_TIMER_MINIMUM = 10;

/* The calling thread's queue, made on first use. */
Queue &QueueOf(DWORD tid);
/* Whether h is a child (at any depth) of parent. */
bool IsChildLocked(HWND parent, HWND h);
/* The top-level window of h. */
HWND TopLevelLocked(HWND h);
/* Fails every untaken message sent to the window (or, with h NULL, to any
 * window of the thread tid). */
void FailSendsLocked(HWND h, DWORD tid);
/* Takes a window away with its timers, posted messages and sends. */
void RemoveWindowLocked(HWND h);
/* Calls the calling thread's CBT hooks (and global ones), newest first;
 * UserLock not held. */
LRESULT RunCbt(int code, WPARAM wp, LPARAM lp);
/* Runs the messages other threads sent to the calling thread; UserLock
 * not held.  Whether any ran. */
bool DeliverSent();
/* The first posted message, WM_QUIT or due timer of the calling thread
 * that the filter takes (PM_REMOVE: taken off); UserLock not held. */
bool PeekCore(LPMSG out, HWND filter, UINT first, UINT last, UINT flags);

} // namespace user32

#endif /* KTX_WM_INTERNAL_H */
