/*
 * w32user.h - the window manager subset of user32 and comctl32 on the host.
 *
 * Windows with ids, text, styles, user data, enable state, focus and
 * foreground; one message queue per thread; timers with callbacks (thread
 * timers and timers of a window); posted and sent messages (a message sent
 * to a window of another thread is delivered on that thread while it pumps);
 * CBT hooks per thread; modal dialogs built from the module's compiled
 * templates, with the static, edit, button and list-view controls; message
 * boxes; the string table; WinHelp and MessageBeep, recorded.  Names, types
 * and values are the documented Win32 ones.
 *
 * One host difference: SetWindowLongA/GetWindowLongA carry a LONG_PTR, so
 * that GWL_USERDATA and DWL_MSGRESULT hold a pointer on a 64-bit host as
 * they do on 32-bit Windows.  The system's code casts to (LONG_PTR), which
 * is LONG on the windows target.
 */
#ifndef KTX_W32USER_H
#define KTX_W32USER_H

#include "w32base.h"

/* ---- Records ------------------------------------------------------------ */

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    /* By Win32 convention right and bottom lie just outside the rectangle, so a width is right -
       left: left 10 and right 110 make 100 columns, the last of them 109. */
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagMSG {
    /* The window the message is for, or null for a thread message. RemoveWindowLocked drops posted
       messages by this field, so thread messages outlive any one window. */
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

/* CallWindow in windows.cpp runs a procedure with UserLock released, so it may freely call the
   functions declared below. */
typedef LRESULT (CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
/* Unlike a WNDPROC, a dialog procedure mostly returns whether it handled the message; the answer
   to the sender goes through DWL_MSGRESULT. */
typedef INT_PTR (CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
/* For the two CBT events raised in windows.cpp, creation and destruction, any nonzero result
   refuses the operation. */
typedef LRESULT (CALLBACK *HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    /* Holds the control id, cast to a handle, when the window is a child; CreateWin fills it from
       the id it was given. */
    HMENU hMenu;
    HWND hwndParent;
    /* Height comes before width and y before x. CreateWin fills this record by position, so a
       change in the field order would swap the values without a compile error. */
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

/* lParam of HCBT_CREATEWND. */
typedef struct tagCBT_CREATEWNDA {
    /* Points to a record on CreateWin's stack, so a hook must not keep the pointer after it
       returns. */
    LPCREATESTRUCTA lpcs;
    HWND hwndInsertAfter;
} CBT_CREATEWNDA, *LPCBT_CREATEWNDA;

/* ---- Window messages ---------------------------------------------------- */

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
/* Reaches a window before the windows below it are destroyed, while WM_NCDESTROY reaches it after
   they are gone; see DestroyTree. */
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
/* wParam is the buffer size with the terminating null included, but the result counts only the
   characters copied. */
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_USER 0x0400

/* The system uses the low four bits of wParam in WM_SYSCOMMAND, so compare wParam & 0xFFF0 with
   this value. */
#define SC_CLOSE 0xF060

/* Virtual keys. */
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20

/* PeekMessageA options. */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

/* ---- Window styles ------------------------------------------------------ */

#define WS_OVERLAPPED 0x00000000L
/* The L suffix makes these constants 64 bits wide where long is, so code that clears a style casts
   it to DWORD before taking the complement. In the LONG style field of CREATESTRUCTA this bit is
   the sign bit. */
#define WS_POPUP 0x80000000L
/* Decides two things in windows.cpp: whether the menu argument of CreateWindowExA is a control id,
   and whether the window is listed among its parent's children. */
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
/* Two bits together, WS_BORDER and WS_DLGFRAME. A test for a caption must compare the whole mask,
   since a nonzero & result may come from a border alone. */
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
/* Shares its bit with WS_MINIMIZEBOX, as WS_TABSTOP does with WS_MAXIMIZEBOX. The group and tab
   meanings apply to controls, the box meanings to windows with a caption. */
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_CLIENTEDGE 0x00000200L

/* Dialog styles. */
#define DS_ABSALIGN 0x0001L
/* The low 16 style bits belong to the window's class: 0x0002 is DS_SYSMODAL on a dialog, ES_RIGHT
   on an edit control and BS_CHECKBOX on a button. Check the class before testing one. */
#define DS_SYSMODAL 0x0002L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_LOCALEDIT 0x0020L
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_NOIDLEMSG 0x0100L
#define DS_SETFOREGROUND 0x0200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L

/* Edit styles. */
#define ES_LEFT 0x0000L
/* ES_LEFT is zero, so left alignment can't be tested with &; it is the absence of ES_CENTER and
   ES_RIGHT. */
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L

/* Button styles. */
#define BS_PUSHBUTTON 0x00000000L
/* Button types are numbers, not flags. BS_AUTOCHECKBOX (3) contains the bits of BS_DEFPUSHBUTTON
   and BS_CHECKBOX, so mask with BS_TYPEMASK and compare for equality. */
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_TYPEMASK 0x0000000FL

/* Static styles. */
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
/* Also a number under a mask: 3 equals SS_CENTER | SS_RIGHT. SS_NOPREFIX lies outside SS_TYPEMASK
   and is a true flag. */
#define SS_ICON 0x00000003L
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L

/* ---- Controls' messages and notifications -------------------------------- */

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
/* Notification codes travel in the high half of WM_COMMAND's wParam, with the control id in the
   low half. As this code is zero, a click on IDOK arrives as wParam 1. */
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#define STM_SETICON 0x0170
#define STM_GETICON 0x0171

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
/* Marks the high half of a DM_GETDEFID reply when the low half holds an id: default button 1 is
   answered as 0x534B0001. */
#define DC_HASDEFID 0x534B

/* ---- Window positions and long values ----------------------------------- */

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
/* The cast to LONG_PTR widens -1 to pointer size first, so that all bits are set on a 64-bit host
   too. */
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

/* The first three flags switch parts off, so flags of 0 ask for a move, a resize and a change of
   order all at once. */
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

/* The only command that ShowWindow in windows.cpp tells apart; every other value makes the window
   visible. */
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
/* Can be read but not set here: SetWindowLongA answers it, like GWL_HINSTANCE, with
   ERROR_INVALID_INDEX. */
#define GWL_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_USERDATA (-21)
#define DWL_MSGRESULT 0
/* The steps of 4 come from 32-bit slots. The host uses the indexes as plain names, so a pointer
   stored under one does not run into the next. */
#define DWL_DLGPROC 4
#define DWL_USER 8
#define DWLP_MSGRESULT 0

/* ---- Message boxes -------------------------------------------------------- */

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
/* The button sets are numbers under MB_TYPEMASK, and the icons are numbers under MB_ICONMASK.
   Style 0x134 splits into set 4 (MB_YESNO), icon 0x30 (MB_ICONEXCLAMATION) and default 0x100
   (MB_DEFBUTTON2). */
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_NOFOCUS 0x00008000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000L
#define MB_TOPMOST 0x00040000L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L
#define MB_MODEMASK 0x00003000L
#define MB_MISCMASK 0x0000C000L

/* These serve both as button ids in dialogs and as MessageBoxA results. None is 0, which leaves 0
   free to report failure. */
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9

/* ---- Hooks and help ------------------------------------------------------- */

#define WH_CBT 5
#define HCBT_MOVESIZE 0
#define HCBT_MINMAX 1
#define HCBT_QS 2
/* The window is already in the table when this hook runs, so the hook can subclass it through its
   handle. */
#define HCBT_CREATEWND 3
#define HCBT_DESTROYWND 4
#define HCBT_ACTIVATE 5
#define HCBT_CLICKSKIPPED 6
#define HCBT_KEYSKIPPED 7
#define HCBT_SYSCOMMAND 8
#define HCBT_SETFOCUS 9

#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_INDEX 0x0003L
#define HELP_CONTENTS 0x0003L
#define HELP_HELPONHELP 0x0004L
#define HELP_SETINDEX 0x0005L
#define HELP_CONTEXTPOPUP 0x0008L
#define HELP_FINDER 0x000BL

#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_HOOK_NEEDS_HMOD 1428L
#define ERROR_NO_SCROLLBARS 1447L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_NOT_CHILD_WINDOW 1442L
#define ERROR_INVALID_INDEX 1413L

/* Resource types. */
#define RT_ICON MAKEINTRESOURCEA(3)
/* A small integer in the form of a pointer. Never read through such a value; test it with
   IS_INTRESOURCE first. */
#define RT_DIALOG MAKEINTRESOURCEA(5)
/* Strings are stored in blocks of 16, and the resource name is id / 16 + 1: string 100 is entry 4
   of block 7. */
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

/* Message parameters of two 16-bit halves. */
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
/* The step through DWORD stops sign extension on a 64-bit host: a high half of 0x8000 gives
   0x80000000, not 0xFFFFFFFF80000000. */
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

/* ---- Messages, queues and timers ---------------------------------------- */

BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
/* A window's timer can be set only by the window's own thread (another
 * thread's SetTimer on it fails with ERROR_ACCESS_DENIED). */
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

/* ---- Windows -------------------------------------------------------------- */

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, LPVOID param);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
HWND GetDesktopWindow(void);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
/* Returns the old value, so 0 may mean failure or an old value of 0. Success leaves the last error
   alone; set it to 0 beforehand to tell the two apart. */
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
int GetWindowTextLengthA(HWND window);
/* The result is not a success flag: it is TRUE if the window was disabled before the call.
   ShowWindow likewise returns the earlier visibility. */
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
HWND SetFocus(HWND window);
HWND GetFocus(void);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow(void);
HWND SetActiveWindow(HWND window);
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL MessageBeep(UINT type);

/* ---- Hooks ---------------------------------------------------------------- */

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

/* ---- Dialogs and message boxes --------------------------------------------- */

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                        DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL isSigned);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

/* ---- Resources and help ----------------------------------------- */

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL WinHelpA(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data);

#endif /* KTX_W32USER_H */
