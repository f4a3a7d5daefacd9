/*
 * msgbox.cpp - the two small services of the administration dialogs:
 * message boxes from the string table that keep coming back to the front,
 * and the help file.
 *
 * PortMessageBox formats a string-table text into a heap block and shows
 * it; while the box is open a thread CBT hook catches the creation of the
 * box's window and starts a window-less 15-second timer that brings the
 * box to the foreground again and again.  The hook and the timer callback
 * get no context of their own: they find the open box's record through
 * the TlsIndex slot, so boxes on several threads never meet.  ShowPortHelp
 * opens KTX.HLP from the version key's "Dir" at context number 1 in the
 * help file's secondary window KTXHLP.
 */
#include "admin.h"
#include "msgbox.h"
#include "resource.h"

/* Routines of this file used before their definition. */
static LRESULT CALLBACK ForegroundHookProc(int code, WPARAM wParam, LPARAM lParam);
static void CALLBACK ForegroundTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

/* Buffers of PortMessageBox (bytes, terminating zero included). */
constexpr DWORD MESSAGE_TEXT_SIZE = 1024; /* the formatted text and its line feed */
constexpr int MESSAGE_FORMAT_SIZE = 120;  /* the text string from the table */
constexpr int MESSAGE_CAPTION_SIZE = 20;  /* the caption string from the table */

/* Period of the foreground timer of an open box: 15 seconds. */
constexpr UINT FOREGROUND_PERIOD = 15000;

/* The help request: the help file and, after the ">", the name of the
 * secondary window that the help file defines. */
static const CHAR HelpFileAndWindow[] = "KTX.HLP>KTXHLP";
constexpr DWORD HELP_PATH_SIZE = 260; /* "Dir", a backslash and the request */
constexpr ULONG_PTR HELP_TOPIC_CONTEXT = 1; /* context number of the port settings topic */

DWORD TlsIndex; /* written once at process attach */

/*
 * MessageBoxHookState - ties one open box to its hook and timer.  Lives in
 * the frame of PortMessageBox while the box is open; the TlsIndex slot of
 * the showing thread points at it meanwhile.
 */
struct MessageBoxHookState {
    HHOOK Hook;       /* the thread's CBT hook; NULL once removed or when it failed */
    HWND BoxWindow;   /* the box's window, set by the hook */
    UINT_PTR TimerId; /* the foreground timer, 0 until started */
};

/*
 * CurrentBoxState - the record of the box open on the calling thread, or
 * NULL when there is none (or the slot could not be allocated).
 */
static MessageBoxHookState *CurrentBoxState() {
    if (TlsIndex == TLS_OUT_OF_INDEXES) return NULL;
    return (MessageBoxHookState *)TlsGetValue(TlsIndex);
}

/*
 * PortMessageBox - shows the string-table text textId, formatted with the
 * arguments by the rules of wvsprintfA and ended with a line feed, under
 * the caption captionId.  Returns what MessageBoxA returned, or 0 when no
 * box was shown (no memory for the text, or a string missing from the
 * table).  Texts are loaded cut to 119 characters, captions to 19.
 *
 * A box that is not system-modal is brought to the foreground 15 s after
 * it opened and every 15 s after that.  No hook, timer or slot value
 * remains once the call returns, also when MessageBoxA fails before it
 * creates its window (then the hook is removed here).  The caller must
 * not hold MonitorLock.
 */
int PortMessageBox(HWND owner, UINT style, UINT captionId, UINT textId, ...) {
    CHAR format[MESSAGE_FORMAT_SIZE];
    CHAR caption[MESSAGE_CAPTION_SIZE];
    MessageBoxHookState state;
    MessageBoxHookState *outer;
    LPSTR text;
    va_list args;
    int result;
    int watched;

    text = (LPSTR)LocalAlloc(LMEM_ZEROINIT, MESSAGE_TEXT_SIZE);
    if (!text) return 0;
    ZeroBytes(format, sizeof format);
    ZeroBytes(caption, sizeof caption);
    if (LoadStringA(ModuleInstance, textId, format, MESSAGE_FORMAT_SIZE) <= 0 ||
        LoadStringA(ModuleInstance, captionId, caption, MESSAGE_CAPTION_SIZE) <= 0) {
        LocalFree((HLOCAL)text);
        return 0;
    }

    va_start(args, textId);
    wvsprintfA(text, format, args);
    va_end(args);
    /* wvsprintfA writes at most 1024 bytes; the line feed needs a byte
     * before the terminating zero. */
    if ((DWORD)lstrlenA(text) + 1 < MESSAGE_TEXT_SIZE) lstrcatA(text, "\n");

    if (style & MB_SYSTEMMODAL) {
        /* A system-modal box stays in front by itself: no hook, no timer. */
        result = MessageBoxA(owner, text, caption, style);
        LocalFree((HLOCAL)text);
        return result;
    }

    state.Hook = NULL;
    state.BoxWindow = NULL;
    state.TimerId = 0;
    outer = CurrentBoxState();
    watched = TlsIndex != TLS_OUT_OF_INDEXES && TlsSetValue(TlsIndex, &state);
    /* Without the slot the hook could not find the record: the box is
     * shown without the foreground timer. */
    if (watched)
        state.Hook = SetWindowsHookExA(WH_CBT, ForegroundHookProc, NULL, GetCurrentThreadId());

    result = MessageBoxA(owner, text, caption, style);

    if (watched) TlsSetValue(TlsIndex, outer);
    if (state.TimerId) KillTimer(NULL, state.TimerId);
    /* MessageBoxA failed before any window was created: the hook is still
     * installed and must not outlive the call. */
    if (state.Hook) UnhookWindowsHookEx(state.Hook);
    LocalFree((HLOCAL)text);
    return result;
}

/*
 * ForegroundHookProc - the CBT hook of a thread showing a box.  The first
 * window created on the thread after the hook went in is the box itself:
 * it is noted, the hook removes itself and the foreground timer starts.
 * Always 0, so that no window operation is ever prevented.
 */
static LRESULT CALLBACK ForegroundHookProc(int code, WPARAM wParam, LPARAM lParam) {
    MessageBoxHookState *state = CurrentBoxState();

    if (state && code == HCBT_CREATEWND && !state->BoxWindow) {
        state->BoxWindow = (HWND)wParam;
        if (state->Hook && UnhookWindowsHookEx(state->Hook)) state->Hook = NULL;
        state->TimerId = SetTimer(NULL, 0, FOREGROUND_PERIOD, ForegroundTimerProc);
    }
    return 0;
}

/*
 * ForegroundTimerProc - the foreground timer's callback, run by the box's
 * modal loop: brings the thread's open box to the front.  Its arguments
 * are not used.
 */
static void CALLBACK ForegroundTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time) {
    MessageBoxHookState *state = CurrentBoxState();
    if (state && state->BoxWindow) SetForegroundWindow(state->BoxWindow);
}

/*
 * ShowPortHelp - asks the help program for the topic of context number 1
 * of KTX.HLP in the directory that the version key's "Dir" names, shown
 * in the help file's secondary window KTXHLP.  "Dir" is a REG_SZ or a
 * REG_EXPAND_SZ, taken as stored.  1 when WinHelpA accepted the request;
 * 0, with nothing shown, when the key or "Dir" is missing or of another
 * type, when "Dir" is too long for the path (more than 244 characters:
 * the path is refused rather than cut, which would name another file), or
 * when the help program fails.
 */
int ShowPortHelp(HWND window) {
    CHAR dir[SETTING_SIZE];
    CHAR path[HELP_PATH_SIZE];
    HKEY version;
    int found;

    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_VERSION_KEY, &version) != ERROR_SUCCESS) return 0;
    dir[0] = 0;
    found = ReadSettingPath(version, "Dir", dir, SETTING_SIZE);
    RegCloseKey(version);
    if (!found) return 0;
    if ((DWORD)lstrlenA(dir) + 1 + sizeof HelpFileAndWindow > HELP_PATH_SIZE) return 0;

    wsprintfA(path, "%s\\%s", dir, HelpFileAndWindow);
    return WinHelpA(window, path, HELP_CONTEXT, HELP_TOPIC_CONTEXT) ? 1 : 0;
}
