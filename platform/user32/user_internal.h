/*
 * user_internal.h - what the parts of the host window manager share:
 * the window record, the one lock, the per-thread queues, and the routines
 * that windows.cpp, queues.cpp and timers_hooks.cpp (the window manager
 * proper, sharing wm_internal.h besides), dialog.cpp (dialogs, controls,
 * message boxes, the modal loop), resources.cpp and the UI drivers
 * (ui_script.cpp, ui_terminal.cpp) call in one another; the list view
 * (comctl32) and the sockets' blocking model (wsock32) build on it.
 *
 * Locking: every field below is guarded by UserLock.  No routine calls a
 * window procedure, dialog procedure, timer callback, hook or UI driver
 * while it holds UserLock.
 */
#ifndef KTX_USER_INTERNAL_H
#define KTX_USER_INTERNAL_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim_user.h"
#include "w32kernel.h"

namespace user32 {

enum class Kind { Generic, Dialog, Box, Button, Edit, Static, ListView };

struct ListColumn {
    std::string text;
    int fmt = 0;
    int cx = 0;
    int subItem = 0;
};

struct ListItem {
    std::vector<std::string> cells;
    LPARAM param = 0;
    UINT state = 0;
};

struct Window {
    HWND handle = nullptr;
    DWORD thread = 0;        /* the thread whose queue serves the window */
    HWND parent = nullptr;   /* parent of a child, owner of a pop-up */
    Kind kind = Kind::Generic;
    int id = 0;
    std::string className;
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;  /* DWL_MSGRESULT */
    LONG_PTR dlgUser = 0;    /* DWL_USER */
    WNDPROC wndProc = nullptr;
    DLGPROC dlgProc = nullptr;
    HINSTANCE instance = nullptr;
    std::vector<HWND> children;  /* in creation (template) order */
    unsigned revision = 0;       /* bumped by every visible change */
    int invalidations = 0;

    /* Dialog and box. */
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    int resourceId = 0;
    std::string font;
    int pointSize = 0;
    UINT boxStyle = 0;
    std::vector<int> answers;

    /* Controls. */
    int limit = 32767;       /* edit: characters a person may type */
    int check = BST_UNCHECKED;
    HICON icon = nullptr;
    std::vector<ListColumn> columns;
    std::vector<ListItem> items;
    DWORD listExStyle = 0;
};

/* The lock of the whole window manager, and the one condition on which
 * every waiting thread sleeps (posts, sends, ends and clock moves wake it).
 * A thread that waits on a file descriptor as well (the terminal driver's
 * modal loop, WaitForWorkOrInput) is woken through its wake fd by the
 * same notify_all. */
struct WakeCondition : std::condition_variable {
    void notify_all() noexcept;
};
extern std::mutex UserLock;
extern WakeCondition UserWake;

/* Look-ups; NULL for a handle that is not (or no longer) a window. */
Window *FindWindowLocked(HWND h);

/* Builds a window on the calling thread and runs the thread's CBT hooks
 * with HCBT_CREATEWND; NULL when a hook refuses.  The caller holds no lock. */
HWND CreateWin(Kind kind, const std::string &cls, const std::string &text, DWORD style,
               DWORD exStyle, int x, int y, int cx, int cy, HWND parent, int id,
               HINSTANCE instance, LPVOID createParam);

/* SendMessageA and SetFocus as the window manager calls them itself: the
 * same, without the calls' fault points (those fail the system's own
 * calls only). */
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND Focus(HWND window);
HWND Item(HWND dialog, int id);

/* Calls the window's procedure on the calling thread (no queue). */
LRESULT CallWindow(HWND h, UINT msg, WPARAM wp, LPARAM lp);

/* The procedures of the window manager's own classes (dialog.cpp). */
LRESULT CALLBACK DialogWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK BoxWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
/* The list view is a common control: comctl32 registers its class - the
 * procedure, and what a person can do to its rows for the UI drivers -
 * when the process calls InitCommonControls (or InitCommonControlsEx with
 * ICC_LISTVIEW_CLASSES).  The other kinds are the window manager's own.
 * A fresh machine has registered nothing. */
struct ListViewClass {
    WNDPROC proc;
    bool (*selectRow)(HWND ui, int row, int listId);
    bool (*doubleClickRow)(HWND ui, int row, int listId);
    bool (*clickColumn)(HWND ui, int column, int listId);
};
void RegisterListViewClass(const ListViewClass &cls);
/* The registered list-view class; null before the registration. */
const ListViewClass *RegisteredListView();
/* What a person does to a list's rows and columns, through the
 * registered class (false when no list view is registered). */
inline bool UserSelectRow(HWND ui, int row) {
    const ListViewClass *c = RegisteredListView();
    return c && c->selectRow(ui, row, 0);
}
inline bool UserDoubleClickRow(HWND ui, int row) {
    const ListViewClass *c = RegisteredListView();
    return c && c->doubleClickRow(ui, row, 0);
}
inline bool UserClickColumn(HWND ui, int column) {
    const ListViewClass *c = RegisteredListView();
    return c && c->clickColumn(ui, column, 0);
}
/* Whether windows of this kind can be made. */
bool ClassRegistered(Kind kind);
/* The selected bit of ListItem::state (LVIS_SELECTED). */
constexpr UINT kListItemSelected = 0x0002;

/* Dispatches everything waiting for the calling thread: sent messages,
 * posted messages and due timers (each due timer once).  Returns whether
 * anything ran. */
bool PumpPending();
/* Dispatches one thing waiting for the calling thread: a sent message,
 * else a posted message or a due timer.  Returns false when nothing was
 * waiting (a WM_QUIT found is left in the queue for the outer loop). */
bool PumpOne();
/* Waits (without holding the lock) until something may be waiting for the
 * calling thread, or ms real milliseconds have passed. */
void WaitForWork(DWORD ms);

/* WaitForWorkOrInput - as WaitForWork, and also ends when fd has input;
 * returns whether it has (false: something may be waiting for the
 * thread, or ms passed).  Listed as a blocked wait meanwhile. */
bool WaitForWorkOrInput(int fd, DWORD ms);

/* ThreadHasWork - whether something waits for the thread: a sent or posted
 * message, a quit, or a due timer.  Takes UserLock. */
bool ThreadHasWork(DWORD thread);

/* The modal loop of a dialog or box on the calling thread: pumps and asks
 * the UI driver until the window has ended; returns its result. */
INT_PTR RunModal(HWND ui);

/* The current driver (never NULL: the scripted one by default). */
std::shared_ptr<sim::UiDriver> CurrentDriver();
std::shared_ptr<sim::UiDriver> ScriptedDriver();
void ResetScript();

/* Records of shown UIs (dialog.cpp). */
void NoteUnexpected(const std::string &line);
std::string Describe(HWND ui);

/* Resources (resources.cpp). */
struct DialogItem {
    DWORD style = 0, exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    std::string cls;         /* "BUTTON", "EDIT", "STATIC", ... or the name given */
    std::string text;
    int textOrdinal = -1;    /* an icon's resource id, -1 for a text */
};
struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::string font;
    int pointSize = 0;
    std::vector<DialogItem> items;
};
bool LoadDialogTemplate(HINSTANCE inst, LPCSTR name, DialogTemplate *out);
void ResetResourcesState();

/* Current thread id as the kernel numbers threads. */
DWORD ThreadId();

/* Bumps a window's revision (for the terminal driver's redraws). */
void Touch(Window *w);

/* HasPendingTimer - whether the thread has a timer (a thread timer or one
 * of its windows') that is still set: the clock runs on, so the timer will
 * come due and may end a wait of that thread.  Takes UserLock. */
bool HasPendingTimer(DWORD thread);

} // namespace user32

#endif /* KTX_USER_INTERNAL_H */
