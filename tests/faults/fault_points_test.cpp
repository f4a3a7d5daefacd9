/*
 * fault_points_test.cpp - the fault points themselves and the end-of-test
 * leak check of the fixture.
 *
 * A name that no area registered cannot be armed (it would never fire);
 * each point added for a call of the system fails that call in its
 * documented way; a release call that fails by injection still releases;
 * and the fixture's check finds every kind of object a test leaves alive.
 */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "admin/resource.h"
#include "machine.h"

namespace {

using FaultPoints = MachineTest;

// EXPECT_NONFATAL_FAILURE passes only if its statement produces exactly one non-fatal failure
// whose message contains the quoted name. The rest of the test then shows that the refused name
// had no effect on a real registry open.
TEST_F(FaultPoints, ArmingANameNoAreaHasFailsTheTestAndArmsNothing) {
    /* A point is named as the function it fails: "RegOpenKeyA", never the
     * family's "RegOpenKey". */
    EXPECT_NONFATAL_FAILURE(sim::ArmFault("RegOpenKey", 1), "\"RegOpenKey\"");
    // The key is created and closed first so that the RegOpenKeyA below has something to find. If
    // it failed, the cause would be an injected fault and not a missing key.
    HKEY key = NULL;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(sim::FaultHits("RegOpenKey"), 0);
    EXPECT_TRUE(sim::IsFaultPoint("RegOpenKeyA"));
}

/* A platform call site naming a point that no area registered could never
 * be armed: its first check stops the program, whether or not anything is
 * armed. */
TEST_F(FaultPoints, CallSiteOfAnUnregisteredPointStopsTheProgram) {
    // EXPECT_DEATH runs the statement in a child process and matches the pattern against its
    // stderr, so the stop does not end this test run.
    EXPECT_DEATH(sim::ShouldFail("RegOpenKey"), "\"RegOpenKey\" is not registered");
    // Here a registered point is armed for its fifth call while the unregistered one is checked,
    // so the stop must come from the name and not from a fault that fired. The arming happens in
    // the child process, so nothing stays armed in this one.
    EXPECT_DEATH(
        {
            sim::ArmFault("RegOpenKeyA", 5);
            sim::ShouldFail("RegOpenKey");
        },
        "\"RegOpenKey\" is not registered");
}

/* Every point that the platform's sources check - by name at a
 * ShouldFail call or through the helpers that take the point's name - is
 * registered: an unregistered one would stop the program the first time
 * a fault loop arms anything while it is checked.  (The patterns also
 * find the sites behind the helpers, so each registered point is seen.) */
TEST(FaultPointSources, EveryPointThePlatformChecksIsRegistered) {
    // Each pattern captures the point's name as group 1; in Begin the first string is skipped and
    // the second captured. `[^;]*?` lets a match run over other arguments and line breaks but not
    // past the end of the statement. `\b` keeps a longer identifier that merely ends in Alloc from
    // matching. A new helper that takes a point name needs a pattern here, or its points are
    // reported at the end as checked by no call site.
    const std::regex sites[] = {
        std::regex(R"re(ShouldFail\("([^"]+)")re"),
        std::regex(R"re(CommTarget\([^;]*?"([^"]+)"\))re"),
        std::regex(R"re(MayTransfer\([^;]*?, "([^"]+)", [A-Z_]+\))re"),
        std::regex(R"re(\b(?:Re)?Alloc\((?:Local|Global)Family, "([^"]+)")re"),
        std::regex(R"re(Begin\("[^"]+", "([^"]+)")re"),
    };
    // Filled by the source scan and read by the last loop, which checks the opposite direction:
    // registered points that no source names. A set, since one point may be checked at several
    // sites.
    std::set<std::string> checked;
    namespace fs = std::filesystem;
    for (auto &e : fs::recursive_directory_iterator(std::string(KTX_SOURCE_DIR) + "/platform")) {
        // Only .cpp files count, so a check written in a header is not seen. The directory test
        // looks at the immediate parent alone: a file directly in a folder named tests is skipped,
        // one in a subfolder of it is not.
        if (e.path().extension() != ".cpp" || e.path().parent_path().filename() == "tests") continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        // The whole file is held in one string so that a call split over several lines still
        // matches. It must be a named variable, because the regex iterators below point into it.
        std::string src = text.str();
        for (const std::regex &site : sites)
            for (std::sregex_iterator m(src.begin(), src.end(), site), end; m != end; ++m) {
                std::string name = (*m)[1];
                checked.insert(name);
                EXPECT_TRUE(sim::IsFaultPoint(name)) << e.path().filename() << " checks \"" << name
                                                     << "\", which no area registers";
            }
    }
    /* One naming rule: each point is the name of the one Win32 function
     * it fails, as the platform's headers declare it (so "RegOpenKeyExA"
     * and "RegOpenKeyA" are two points, and no point is named for a
     * family of calls). */
    std::string headers;
    for (auto &e : fs::recursive_directory_iterator(std::string(KTX_SOURCE_DIR) + "/platform")) {
        std::string n = e.path().filename().string();
        // rfind with start position 0 can only match at the very beginning, so this keeps headers
        // whose name starts with "w32".
        if (n.rfind("w32", 0) != 0 || e.path().extension() != ".h") continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        headers += text.str();
    }
    // The name must follow a space or `*` and be followed directly by `(`. So "RegOpenKey" would
    // not be found in `RegOpenKeyA(`, while a function returning a pointer, written `*name(`, is.
    // The name enters the expression unescaped and must therefore hold no regex metacharacters.
    for (const std::string &p : sim::FaultPointNames())
        EXPECT_TRUE(std::regex_search(headers, std::regex("[ *]" + p + "\\("))) << "\"" << p
                                                                             << "\" names no declared function";
    /* And no registered point is left that nothing checks: it could never
     * fire. */
    for (const std::string &p : sim::FaultPointNames())
        EXPECT_TRUE(checked.count(p)) << "\"" << p << "\" is registered but no call site checks it";
}

// A hook procedure that lets everything pass: for WH_CBT a result of 0 allows the operation. The
// tests need only a live hook, not its effect.
LRESULT CALLBACK NoHook(int, WPARAM, LPARAM) { return 0; }

/* One point: the call under it, run with the point armed; the result it
 * must give, and the last error.  prepare makes what the call needs. */
struct PointRow {
    // Used for arming, for the hit count and as the trace text, so a failing check names its row.
    const char *point;
    // Runs before the point is armed, so it may call the very function under test without using up
    // the fault. Empty when the call needs nothing.
    std::function<void()> prepare;
    // Must leave the last error as the tested function set it, because the loop reads it straight
    // after this returns.
    std::function<long long()> call;   /* the result, widened */
    // Has to widen the same way as the result of call: INVALID_FILE_SIZE is an unsigned 0xFFFFFFFF
    // and becomes 4294967295 on both sides, while SOCKET_ERROR becomes -1 on both.
    long long failed;                  /* the result that means failure */
    // 0xdeadbeef here means that the call must not touch the last error, since the loop stores
    // that value just before the call.
    DWORD error;                       /* the last error after it */
    // Runs with all faults disarmed, and also releases what prepare made. The rows share the
    // variables of the test, so a row that left an object open would disturb later rows that
    // expect a count of 0.
    std::function<void()> after;       /* extra checks; may be empty */
};

// The helpers and the table capture the locals below by reference; prepare puts an object into one
// of them, and call and after use it. The rows run in table order against one machine, so files
// and printers made by an earlier row are still there for a later one.
TEST_F(FaultPoints, EachPointFailsItsCallInTheDocumentedWay) {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE find = INVALID_HANDLE_VALUE;
    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE printer = NULL;
    HKEY key = NULL;
    UINT_PTR timer = 0;
    SOCKET sock = INVALID_SOCKET;
    WIN32_FIND_DATAA found;
    WSADATA wsa;
    // OPEN_ALWAYS lets several rows use the same A.TXT whether or not it exists yet. Share mode 0
    // means that a second open fails while the first handle lives, so each row has to close its
    // file. ASSERT macros return from the enclosing function, here only the lambda, and need it to
    // return void.
    auto openFile = [&] {
        file = CreateFileA("C:\\A.TXT", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(file, "abc", 3, &n, NULL);
    };
    // Resetting the variable makes a second call harmless.
    auto closeFile = [&] {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    };
    // Two matches for "C:\\*.TXT", so that after the first is found there is still another for
    // FindNextFileA to return. A.TXT is rewritten to "a", which the DeleteFileA row reads back.
    auto twoFiles = [&] {
        WriteHostFile(Root + "/A.TXT", "a");
        WriteHostFile(Root + "/B.TXT", "b");
    };
    // 0x0101 asks for Winsock 1.1. Each successful start needs one WSACleanup, which the rows make
    // in after; in the WSACleanup row the failing call itself is that release.
    auto startSockets = [&] { ASSERT_EQ(WSAStartup(0x0101, &wsa), 0); };
    auto openDevice = [&] {
        device = CreateFileA("LPT1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    };
    auto closeDevice = [&] {
        CloseHandle(device);
        device = INVALID_HANDLE_VALUE;
    };
    // Runs once for each printer row, adding a job each time; the SetJobA row addresses job 1. The
    // cast is there because OpenPrinterA takes a non-const string.
    auto openPrinter = [&] {
        sim::AddPrinter("P1");
        sim::JobSpec job;
        sim::AddJob("P1", job);
        ASSERT_TRUE(OpenPrinterA((LPSTR) "P1", &printer, NULL));
    };
    // Zeroed so that a BaudRate of 0 after the failed BuildCommDCBA shows that nothing was parsed
    // into it.
    DCB dcb{};
    HANDLE event = NULL;
    HLOCAL block = NULL;
    HHOOK hook = NULL;
    HWND parent = NULL, button = NULL, edit = NULL;
    char text[16];
    const int kButton = 5, kEdit = 6;
    /* A window with a button and an edit box, as a dialog has them. */
    auto makeWindows = [&] {
        parent = CreateWindowExA(0, "STATIC", "parent", 0, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
        ASSERT_NE(parent, (HWND)NULL);
        button = CreateWindowExA(0, "BUTTON", "b", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 10, 10, parent, (HMENU)(intptr_t)kButton, NULL,
                                 NULL);
        edit = CreateWindowExA(0, "EDIT", "old", WS_CHILD, 0, 0, 10, 10, parent, (HMENU)(intptr_t)kEdit, NULL,
                               NULL);
        ASSERT_TRUE(button && edit);
    };
    // Tells whether a failed call changed the edit box: "old" means it did not.
    auto editText = [&] {
        char t[16] = "";
        GetWindowTextA(edit, t, sizeof t);
        return std::string(t);
    };
    // Destroying the parent destroys its children too, so a single call must bring the count of
    // live windows to 0.
    auto destroyWindows = [&] {
        DestroyWindow(parent);
        EXPECT_EQ(sim::LiveWindows(), 0);
    };
    // Returns a function for the prepare column. The wanted state is captured by value, as the
    // parameter is gone by the time the row runs. The event is auto-reset, so a wait that
    // succeeded would consume the signal and be noticed by eventIs.
    auto makeEvent = [&](BOOL signalled) {
        return [&, signalled] { event = CreateEventA(NULL, FALSE, signalled, NULL); };
    };
    // A wait of 0 ms only asks for the state: WAIT_OBJECT_0 if signalled, WAIT_TIMEOUT if not. It
    // works even in the WaitForSingleObject row, because the loop disarms the faults first.
    auto eventIs = [&](DWORD wanted) {
        return [&, wanted] {
            EXPECT_EQ(WaitForSingleObject(event, 0), wanted);
            CloseHandle(event);
        };
    };
    // Columns are point, prepare, call, failed, error and after. Where possible the unfailed call
    // would give a different result: GetProfileStringA must return 4, the length of "none",
    // although the stored "9600,n,8,1" has 10 characters. Rows for release calls, such as
    // FindClose or KillTimer, check that the object is gone although the call reported failure,
    // and do not release it again.
    PointRow rows[] = {
        {"CreateDirectoryA", nullptr, [&] { return (long long)CreateDirectoryA("C:\\NEW", NULL); }, FALSE,
         ERROR_ACCESS_DENIED, [&] { EXPECT_FALSE(std::filesystem::exists(Root + "/NEW")); }},
        {"SetEvent", makeEvent(FALSE), [&] { return (long long)SetEvent(event); }, FALSE, ERROR_INVALID_HANDLE,
         eventIs(WAIT_TIMEOUT)},
        /* Fails at once and takes nothing: the event stays signalled. */
        {"WaitForSingleObject", makeEvent(TRUE), [&] { return (long long)WaitForSingleObject(event, INFINITE); },
         (long long)WAIT_FAILED, ERROR_INVALID_HANDLE, eventIs(WAIT_OBJECT_0)},
        {"LocalReAlloc", [&] { block = LocalAlloc(LMEM_MOVEABLE, 8); },
         [&] { return (long long)(intptr_t)LocalReAlloc(block, 64, LMEM_MOVEABLE); }, 0, ERROR_NOT_ENOUGH_MEMORY,
         [&] {
             // A failed reallocation leaves the old block valid, with its old size, and still
             // owned by the caller, who has to free it.
             EXPECT_EQ(LocalSize(block), 8u);
             LocalFree(block);
         }},
        /* Reads as a WIN.INI that cannot be read: the default, no error. */
        {"GetProfileStringA", [&] { WriteProfileStringA("ports", "COM2:", "9600,n,8,1"); },
         [&] { return (long long)GetProfileStringA("ports", "COM2:", "none", text, sizeof text); }, 4, 0xdeadbeef,
         [&] { EXPECT_STREQ(text, "none"); }},
        {"bind",
         [&] {
             startSockets();
             sock = socket(AF_INET, SOCK_STREAM, 0);
         },
         [&] {
             // The port stays 0, which asks the system to choose a free one, so WSAEADDRINUSE can
             // hardly come from a real collision.
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_addr.s_addr = inet_addr("127.0.0.1");
             return (long long)bind(sock, (sockaddr *)&a, sizeof a);
         },
         SOCKET_ERROR, WSAEADDRINUSE,
         [&] {
             closesocket(sock);
             WSACleanup();
         }},
        {"inet_ntoa", startSockets,
         [&] {
             in_addr a;
             a.s_addr = inet_addr("127.0.0.1");
             return (long long)(intptr_t)inet_ntoa(a);
         },
         0, 0xdeadbeef, [&] { WSACleanup(); }},
        {"CreateWindowExA", nullptr,
         [&] {
             return (long long)(intptr_t)CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
         },
         0, ERROR_NOT_ENOUGH_MEMORY, [&] { EXPECT_EQ(sim::LiveWindows(), 0); }},
        {"GetDlgItem", makeWindows, [&] { return (long long)(intptr_t)GetDlgItem(parent, kButton); }, 0,
         ERROR_CONTROL_ID_NOT_FOUND, destroyWindows},
        {"GetDlgItemTextA", makeWindows,
         [&] {
             // Filled beforehand so that the empty string found afterwards proves that the failing
             // call cleared the buffer.
             strcpy(text, "poison");
             return (long long)GetDlgItemTextA(parent, kEdit, text, sizeof text);
         },
         0, ERROR_CONTROL_ID_NOT_FOUND,
         [&] {
             EXPECT_STREQ(text, "");
             destroyWindows();
         }},
        {"SetDlgItemTextA", makeWindows, [&] { return (long long)SetDlgItemTextA(parent, kEdit, "new"); }, FALSE,
         ERROR_CONTROL_ID_NOT_FOUND,
         [&] {
             EXPECT_EQ(editText(), "old");
             destroyWindows();
         }},
        {"SendDlgItemMessageA", makeWindows,
         [&] { return (long long)SendDlgItemMessageA(parent, kButton, BM_SETCHECK, BST_CHECKED, 0); }, 0,
         ERROR_CONTROL_ID_NOT_FOUND,
         [&] {
             // BM_SETCHECK returns 0 on success as well, so only the last error and this unchanged
             // state show that the message did not arrive.
             EXPECT_EQ(IsDlgButtonChecked(parent, kButton), (UINT)BST_UNCHECKED);
             destroyWindows();
         }},
        {"CheckDlgButton", makeWindows, [&] { return (long long)CheckDlgButton(parent, kButton, BST_CHECKED); },
         FALSE, ERROR_CONTROL_ID_NOT_FOUND,
         [&] {
             EXPECT_EQ(IsDlgButtonChecked(parent, kButton), (UINT)BST_UNCHECKED);
             destroyWindows();
         }},
        /* Read as for a control that is gone: unchecked. */
        {"IsDlgButtonChecked",
         [&] {
             // The button is checked first; otherwise BST_UNCHECKED would also be the correct
             // answer of a working call.
             makeWindows();
             CheckDlgButton(parent, kButton, BST_CHECKED);
         },
         [&] { return (long long)IsDlgButtonChecked(parent, kButton); }, BST_UNCHECKED, ERROR_CONTROL_ID_NOT_FOUND,
         destroyWindows},
        {"SendMessageA", makeWindows, [&] { return (long long)SendMessageA(edit, WM_SETTEXT, 0, (LPARAM) "new"); },
         0, ERROR_INVALID_WINDOW_HANDLE,
         [&] {
             // WM_SETTEXT gives TRUE on success, so 0 is a real sign of failure here, and the old
             // text confirms it.
             EXPECT_EQ(editText(), "old");
             destroyWindows();
         }},
        {"SetWindowLongA", makeWindows, [&] { return (long long)SetWindowLongA(parent, GWL_USERDATA, 7); }, 0,
         ERROR_INVALID_WINDOW_HANDLE,
         [&] {
             // SetWindowLongA returns the previous value, which is 0 for a new window even on
             // success. Reading the value back, together with the last error, tells the two cases
             // apart.
             EXPECT_EQ(GetWindowLongA(parent, GWL_USERDATA), 0);
             destroyWindows();
         }},
        {"GetWindowLongA",
         [&] {
             // The stored 7 makes the expected 0 distinguishable from a successful read.
             makeWindows();
             SetWindowLongA(parent, GWL_USERDATA, 7);
         },
         [&] { return (long long)GetWindowLongA(parent, GWL_USERDATA); }, 0, ERROR_INVALID_WINDOW_HANDLE,
         destroyWindows},
        {"SetWindowPos", makeWindows,
         [&] { return (long long)SetWindowPos(parent, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }, FALSE,
         ERROR_INVALID_WINDOW_HANDLE,
         [&] {
             EXPECT_EQ(GetWindowLongA(parent, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
             destroyWindows();
         }},
        {"SetFocus", makeWindows, [&] { return (long long)(intptr_t)SetFocus(edit); }, 0,
         ERROR_INVALID_WINDOW_HANDLE,
         [&] {
             // A result of 0 can also mean that no window had the focus before, so the focus
             // itself is checked.
             EXPECT_NE(GetFocus(), edit);
             destroyWindows();
         }},
        /* Refused as a window of a background process is: no last error. */
        {"SetForegroundWindow", makeWindows, [&] { return (long long)SetForegroundWindow(parent); }, FALSE,
         0xdeadbeef,
         [&] {
             EXPECT_TRUE(sim::ForegroundCalls().empty());
             destroyWindows();
         }},
        {"InvalidateRect", makeWindows, [&] { return (long long)InvalidateRect(parent, NULL, TRUE); }, FALSE,
         ERROR_INVALID_WINDOW_HANDLE, destroyWindows},
        {"MessageBeep", nullptr, [&] { return (long long)MessageBeep(MB_ICONHAND); }, FALSE, ERROR_NOT_ENOUGH_MEMORY,
         [&] { EXPECT_TRUE(sim::MessageBeeps().empty()); }},
        {"WinHelpA", nullptr, [&] { return (long long)WinHelpA(NULL, "C:\\KTX.HLP", HELP_CONTEXT, 1); }, FALSE,
         ERROR_NOT_ENOUGH_MEMORY, [&] { EXPECT_TRUE(sim::HelpCalls().empty()); }},
        /* Removed all the same: the caller holds nothing it could remove. */
        {"UnhookWindowsHookEx", [&] { hook = SetWindowsHookExA(WH_CBT, NoHook, NULL, GetCurrentThreadId()); },
         [&] { return (long long)UnhookWindowsHookEx(hook); }, FALSE, ERROR_INVALID_HOOK_HANDLE,
         [&] { EXPECT_EQ(sim::LiveHooks(), 0); }},
        {"SetEndOfFile", openFile, [&] { return (long long)SetEndOfFile(file); }, FALSE, ERROR_ACCESS_DENIED,
         [&] {
             EXPECT_EQ(GetFileSize(file, NULL), 3u);
             closeFile();
         }},
        {"SetFilePointer", openFile, [&] { return (long long)SetFilePointer(file, 0, NULL, FILE_BEGIN); },
         INVALID_SET_FILE_POINTER, 25 /* ERROR_SEEK */, closeFile},
        {"GetFileSize", openFile, [&] { return (long long)GetFileSize(file, NULL); }, INVALID_FILE_SIZE,
         ERROR_GEN_FAILURE, closeFile},
        {"DeleteFileA", twoFiles, [&] { return (long long)DeleteFileA("C:\\A.TXT"); }, FALSE, ERROR_ACCESS_DENIED,
         [&] { EXPECT_EQ(ReadHostFile(Root + "/A.TXT"), "a"); }},
        {"FindFirstFileA", twoFiles, [&] { return (long long)(intptr_t)FindFirstFileA("C:\\*.TXT", &found); },
         (long long)(intptr_t)INVALID_HANDLE_VALUE, ERROR_NOT_ENOUGH_MEMORY, nullptr},
        {"FindNextFileA",
         [&] {
             // One match is left to return, so FALSE is not the ordinary end of the search, which
             // would set ERROR_NO_MORE_FILES and not ERROR_GEN_FAILURE.
             twoFiles();
             find = FindFirstFileA("C:\\*.TXT", &found);
             ASSERT_NE(find, INVALID_HANDLE_VALUE);
         },
         [&] { return (long long)FindNextFileA(find, &found); }, FALSE, ERROR_GEN_FAILURE,
         [&] { FindClose(find); }},
        {"FindClose",
         [&] {
             twoFiles();
             find = FindFirstFileA("C:\\*.TXT", &found);
             ASSERT_NE(find, INVALID_HANDLE_VALUE);
         },
         [&] { return (long long)FindClose(find); }, FALSE, ERROR_INVALID_HANDLE,
         [&] { EXPECT_EQ(sim::OpenHandles(), 0); }},
        {"OpenFile", twoFiles,
         [&] {
             // OF_EXIST opens and closes the file merely to test for it, so there is no handle to
             // release.
             OFSTRUCT of;
             return (long long)OpenFile("C:\\A.TXT", &of, OF_EXIST);
         },
         HFILE_ERROR, ERROR_ACCESS_DENIED, nullptr},
        {"GetFileAttributesA", twoFiles, [&] { return (long long)GetFileAttributesA("C:\\A.TXT"); },
         INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED, nullptr},
        {"CloseHandle", openFile, [&] { return (long long)CloseHandle(file); }, FALSE, ERROR_INVALID_HANDLE,
         [&] {
             /* Closed all the same: the file opens again without sharing. */
             EXPECT_EQ(sim::OpenHandles(), 0);
             file = INVALID_HANDLE_VALUE;
         }},
        {"TlsSetValue", nullptr,
         [&] {
             // The slot lives entirely inside the call. The error is saved at once and put back at
             // the end, because TlsGetValue clears the last error when it succeeds, and the loop
             // would then read 0.
             DWORD slot = TlsAlloc();
             BOOL ok = TlsSetValue(slot, (LPVOID)1);
             DWORD e = GetLastError();
             // A new slot holds NULL, so NULL here means that the value 1 was not stored.
             EXPECT_EQ(TlsGetValue(slot), (LPVOID)NULL);
             TlsFree(slot);
             SetLastError(e);
             return (long long)ok;
         },
         FALSE, ERROR_INVALID_PARAMETER, nullptr},
        {"PurgeComm", openDevice, [&] { return (long long)PurgeComm(device, PURGE_RXCLEAR); }, FALSE,
         ERROR_GEN_FAILURE,
         [&] {
             EXPECT_TRUE(sim::Device("LPT1").Purges().empty());
             closeDevice();
         }},
        {"DeviceIoControl", openDevice,
         [&] { return (long long)DeviceIoControl(device, 7, NULL, 0, NULL, 0, NULL, NULL); }, FALSE,
         ERROR_GEN_FAILURE,
         [&] {
             EXPECT_TRUE(sim::Device("LPT1").Ioctls().empty());
             closeDevice();
         }},
        {"BuildCommDCBA", nullptr, [&] { return (long long)BuildCommDCBA("9600,n,8,1", &dcb); }, FALSE,
         ERROR_INVALID_PARAMETER, [&] { EXPECT_EQ(dcb.BaudRate, 0u); }},
        {"SetJobA", openPrinter, [&] { return (long long)SetJobA(printer, 1, 0, NULL, JOB_CONTROL_PAUSE); }, FALSE,
         ERROR_NOT_ENOUGH_MEMORY,
         [&] {
             EXPECT_EQ(sim::JobStatus("P1", 1), 0);
             ClosePrinter(printer);
         }},
        {"ClosePrinter", openPrinter, [&] { return (long long)ClosePrinter(printer); }, FALSE, ERROR_INVALID_HANDLE,
         [&] { EXPECT_EQ(sim::OpenPrinterHandles(), 0); }},
        {"KillTimer", [&] { timer = SetTimer(NULL, 0, 1000, NULL); }, [&] { return (long long)KillTimer(NULL, timer); },
         FALSE, ERROR_INVALID_PARAMETER, [&] { EXPECT_EQ(sim::LiveTimers(), 0); }},
        {"RegCloseKey", [&] { ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &key), ERROR_SUCCESS); },
         [&] {
             // The error code is the result itself, so the last error says nothing; setting it to
             // 0 replaces the 0xdeadbeef of the loop and matches the row's error column.
             LONG r = RegCloseKey(key);
             SetLastError(0);   /* registry calls report in their result */
             return (long long)r;
         },
         ERROR_INVALID_HANDLE, 0, [&] { EXPECT_EQ(sim::RegOpenHandles(), 0); }},
        {"LoadStringA", nullptr,
         [&] {
             // A local buffer that hides the outer 16-byte one. It no longer exists when after
             // runs, so its content is checked inside the call.
             CHAR text[64] = "poison";
             int n = LoadStringA((HINSTANCE)sim::ModuleHandle(), 510, text, sizeof text);
             EXPECT_STREQ(text, "");
             return (long long)n;
         },
         0, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},
        {"getservbyname", startSockets, [&] { return (long long)(intptr_t)getservbyname("spooler", NULL); }, 0,
         WSANO_RECOVERY, [&] { WSACleanup(); }},
        {"WSASetBlockingHook", startSockets,
         [&] { return (long long)(intptr_t)WSASetBlockingHook((FARPROC)(void (*)(void))[] {}); }, 0,
         WSAEINPROGRESS, [&] { WSACleanup(); }},
        {"WSACleanup", startSockets, [&] { return (long long)WSACleanup(); }, SOCKET_ERROR, WSAENETDOWN,
         [&] { EXPECT_EQ(sim::WinsockStartCount(), 0); }},
        {"closesocket",
         [&] {
             startSockets();
             sock = socket(AF_INET, SOCK_STREAM, 0);
             ASSERT_NE(sock, INVALID_SOCKET);
         },
         [&] { return (long long)closesocket(sock); }, SOCKET_ERROR, WSAENETDOWN,
         [&] {
             // Counted before WSACleanup, so that the cleanup cannot be what released the socket.
             EXPECT_EQ(sim::LiveSockets(), 0);
             WSACleanup();
         }},
    };
    for (PointRow &row : rows) {
        SCOPED_TRACE(row.point);
        ASSERT_TRUE(sim::IsFaultPoint(row.point));
        if (row.prepare) row.prepare();
        // Armed only after prepare, so that 1 means the first call made by row.call.
        sim::ArmFault(row.point, 1);
        // A value no row's function sets, so an untouched last error can be told from one that was
        // set.
        SetLastError(0xdeadbeef);
        long long result = row.call();
        // Read before anything else, since the calls that follow may change the last error.
        DWORD error = GetLastError();
        EXPECT_EQ(sim::FaultHits(row.point), 1);
        // The checks and releases in after often use the function that was just made to fail, so
        // nothing may be armed by then.
        sim::DisarmAllFaults();
        EXPECT_EQ(result, row.failed);
        EXPECT_EQ(error, row.error);
        if (row.after) row.after();
    }
}

// Global because a dialog procedure is a plain function pointer and cannot capture anything. Other
// tests using EndOnCancel append to it as well, so a test that reads it must clear it first.
std::vector<DWORD> EndResults;   /* EndOnCancel: 0 or EndDialog's error, per Cancel */

// Ends the dialog with result 2 on Cancel. TRUE for WM_INITDIALOG lets the system set the initial
// focus; other messages get 0, which leaves them to the default handling.
INT_PTR CALLBACK EndOnCancel(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndResults.push_back(EndDialog(dialog, 2) ? 0 : GetLastError());
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

/* A dialog whose EndDialog fails stays open: the person closes it again. */
TEST_F(FaultPoints, FailedEndDialogLeavesTheDialogOpen) {
    EndResults.clear();
    // The script is queued before the dialog opens, because DialogBoxParamA returns only once the
    // dialog has ended. The first click meets the armed fault and the second closes the dialog;
    // with one click nothing would end it.
    sim::ui::ExpectDialog(IDD_PORTNAME);
    sim::ui::Click(IDCANCEL);
    sim::ui::Click(IDCANCEL);
    sim::ArmFault("EndDialog", 1);
    EXPECT_EQ(DialogBoxParamA((HINSTANCE)sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_PORTNAME), NULL, EndOnCancel, 0),
              2);
    EXPECT_EQ(sim::FaultHits("EndDialog"), 1);
    // One entry per Cancel: the first EndDialog failed with its error, the second succeeded. This
    // also shows that arming with 1 fails a single call and not those after it.
    EXPECT_EQ(EndResults, (std::vector<DWORD>{ERROR_INVALID_WINDOW_HANDLE, 0}));
    EXPECT_EQ(sim::UnexpectedUi(), std::vector<std::string>{});
}

/* A call fails by its own point only: another call's point, armed from
 * its next call on, leaves it working - also where the platform makes one
 * call out of others (a dialog's item calls, a dialog's windows). */
TEST_F(FaultPoints, ACallFailsOnlyByItsOwnPoint) {
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &key), ERROR_SUCCESS);
    // The size of 2 counts the terminating zero of "x". The RegEnumValueA row needs this value at
    // index 0.
    RegSetValueExA(key, "v", 0, REG_SZ, (const BYTE *)"x", 2);
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 8);
    HWND parent = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 9, 9, NULL, NULL, NULL, NULL);
    CreateWindowExA(0, "EDIT", "old", WS_CHILD, 0, 0, 9, 9, parent, (HMENU)6, NULL, NULL);
    CreateWindowExA(0, "BUTTON", "b", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 9, 9, parent, (HMENU)5, NULL, NULL);
    char text[16];
    // Queues a fresh expectation and click on each run, as every dialog row opens a dialog of its
    // own. The row works if the dialog ends with the 2 given by EndOnCancel.
    auto dialog = [] {
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Click(IDCANCEL);
        return DialogBoxParamA((HINSTANCE)sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_PORTNAME), NULL, EndOnCancel,
                               0) == 2;
    };
    auto box = [] {
        sim::AnswerMessageBoxes({IDOK});
        return MessageBoxA(NULL, "text", "caption", MB_OK) == IDOK;
    };
    // The order of the rows matters: the CheckDlgButton row leaves button 5 checked, and the
    // SendDlgItemMessageA row after it expects BST_CHECKED. The edit text stays "old" throughout,
    // so GetDlgItemTextA gives 3.
    struct Row {
        const char *armed;
        const char *call;
        std::function<bool()> works;
    } rows[] = {
        {"LocalAlloc", "LocalReAlloc", [&] { return (block = LocalReAlloc(block, 64, LMEM_MOVEABLE)) != NULL; }},
        {"RegOpenKeyA", "RegOpenKeyExA",
         [&] {
             HKEY k = NULL;
             bool ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Probe", 0, KEY_ALL_ACCESS, &k) == 0;
             RegCloseKey(k);
             return ok;
         }},
        {"RegOpenKeyExA", "RegOpenKeyA",
         [&] {
             HKEY k = NULL;
             bool ok = RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &k) == 0;
             RegCloseKey(k);
             return ok;
         }},
        {"RegEnumKeyA", "RegEnumValueA",
         [&] {
             // On input this is the capacity of the buffer, on output the length of the name, so
             // it has to be set anew for each call.
             DWORD size = sizeof text;
             return RegEnumValueA(key, 0, text, &size, NULL, NULL, NULL, NULL) == 0;
         }},
        {"GetDlgItem", "GetDlgItemTextA", [&] { return GetDlgItemTextA(parent, 6, text, sizeof text) == 3; }},
        {"SendMessageA", "GetDlgItemTextA", [&] { return GetDlgItemTextA(parent, 6, text, sizeof text) == 3; }},
        {"GetDlgItem", "SetDlgItemTextA", [&] { return SetDlgItemTextA(parent, 6, "old") == TRUE; }},
        {"SendMessageA", "SetDlgItemTextA", [&] { return SetDlgItemTextA(parent, 6, "old") == TRUE; }},
        {"SendMessageA", "CheckDlgButton",
         [&] { return CheckDlgButton(parent, 5, BST_CHECKED) && IsDlgButtonChecked(parent, 5) == BST_CHECKED; }},
        {"GetDlgItem", "SendDlgItemMessageA",
         [&] { return SendDlgItemMessageA(parent, 5, BM_GETCHECK, 0, 0) == BST_CHECKED; }},
        {"CreateWindowExA", "DialogBoxParamA", dialog},
        {"SetFocus", "DialogBoxParamA", dialog},
        {"SendMessageA", "DialogBoxParamA", dialog},
        {"GetDlgItem", "DialogBoxParamA", dialog},
        {"CreateWindowExA", "MessageBoxA", box},
        {"SendMessageA", "MessageBoxA", box},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(std::string(r.armed) + " armed, " + r.call);
        // With true the point goes on failing from its first call, so a hidden use of it inside
        // the tested call would fail however late it came.
        sim::ArmFault(r.armed, 1, true);
        EXPECT_TRUE(r.works());
        // Catches an inner call that did fail but whose failure the outer call swallowed.
        EXPECT_EQ(sim::FaultHits(r.armed), 0);
        sim::DisarmAllFaults();
    }
    EXPECT_EQ(sim::UnexpectedUi(), std::vector<std::string>{});
    DestroyWindow(parent);
    // This is the handle from LocalReAlloc, which replaced the original in the first row.
    LocalFree(block);
    RegCloseKey(key);
}

/* ---- The end-of-test leak check ---------------------------------------- */

/* One kind of object: how to make one and how to release it. */
struct LeakRow {
    // Must be spelled exactly as the fixture names the kind: it is both the start of the expected
    // failure message and the key given to KeepAlive.
    const char *kind;
    // Has to return something other than null on success, since null is taken as a failure to make
    // the object.
    std::function<void *()> make;
    std::function<void(void *)> release;
};

TEST_F(FaultPoints, EndOfTestCheckFindsEveryKindLeftAliveAndHonoursKeeps) {
    // WSAStartup yields no handle, so its row returns the outcome of the comparison with 0 as a
    // pointer: 1 for success, null for failure. Its release ignores the pointer.
    WSADATA wsa;
    LeakRow rows[] = {
        {"LocalAlloc", [] { return (void *)LocalAlloc(LMEM_FIXED, 8); }, [](void *p) { LocalFree((HLOCAL)p); }},
        {"GlobalAlloc", [] { return (void *)GlobalAlloc(GMEM_FIXED, 8); }, [](void *p) { GlobalFree((HGLOBAL)p); }},
        {"handles", [] { return (void *)CreateEventA(NULL, TRUE, FALSE, NULL); }, [](void *p) { CloseHandle(p); }},
        {"registry keys",
         [] {
             HKEY k = NULL;
             RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &k);
             return (void *)k;
         },
         [](void *p) { RegCloseKey((HKEY)p); }},
        {"WSAStartup", [&] { return (void *)(intptr_t)(WSAStartup(0x0101, &wsa) == 0); }, [](void *) { WSACleanup(); }},
        {"timers", [] { return (void *)SetTimer(NULL, 0, 1000, NULL); },
         [](void *p) { KillTimer(NULL, (UINT_PTR)p); }},
        {"hooks", [] { return (void *)SetWindowsHookExA(WH_CBT, NoHook, NULL, GetCurrentThreadId()); },
         [](void *p) { UnhookWindowsHookEx((HHOOK)p); }},
        {"printers",
         [] {
             HANDLE h = NULL;
             sim::AddPrinter("P1");
             OpenPrinterA((LPSTR) "P1", &h, NULL);
             return (void *)h;
         },
         [](void *p) { ClosePrinter(p); }},
        {"critical sections",
         [] {
             // On the heap because the object must outlive this function until release is called.
             auto *cs = new CRITICAL_SECTION;
             InitializeCriticalSection(cs);
             return (void *)cs;
         },
         [](void *p) {
             // The section is deleted before its memory is freed, as DeleteCriticalSection still
             // needs the structure.
             DeleteCriticalSection((CRITICAL_SECTION *)p);
             delete (CRITICAL_SECTION *)p;
         }},
    };
    for (LeakRow &row : rows) {
        SCOPED_TRACE(row.kind);
        void *object = row.make();
        ASSERT_TRUE(object != nullptr);
        // Exactly one failure is demanded, for example "timers: 1 alive, 0 expected", so the check
        // must report this kind and no other.
        EXPECT_NONFATAL_FAILURE(ExpectNothingLeft(), std::string(row.kind) + ": 1 alive, 0 expected");
        // Raises the number of such objects expected by one; the call with -1 below takes it back.
        KeepAlive(row.kind);
        ExpectNothingLeft();   /* declared: no failure */
        row.release(object);
        KeepAlive(row.kind, -1);
        // With the object released and the declaration withdrawn, the count is 0 against 0 again.
        // The next row relies on this, because a leftover would add a second failure to its check.
        ExpectNothingLeft();
    }
}

} // namespace
