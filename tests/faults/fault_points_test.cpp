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

#include "machine.h"

namespace {

using FaultPoints = MachineTest;

TEST_F(FaultPoints, ArmingANameNoAreaHasFailsTheTestAndArmsNothing) {
    EXPECT_NONFATAL_FAILURE(sim::ArmFault("RegOpenKeyA", 1), "\"RegOpenKeyA\"");
    HKEY key = NULL;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Probe", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(sim::FaultHits("RegOpenKeyA"), 0);
    /* The real name is known. */
    EXPECT_TRUE(sim::IsFaultPoint("RegOpenKey"));
}

/* A platform call site naming a point that no area registered could never
 * be armed: the first check of it while faults are armed stops the program. */
TEST_F(FaultPoints, CallSiteOfAnUnregisteredPointStopsTheProgram) {
    EXPECT_DEATH(
        {
            sim::ArmFault("RegOpenKey", 5);
            sim::ShouldFail("RegOpenKeyA");
        },
        "\"RegOpenKeyA\" is not registered");
}

/* Every point that the platform's sources check - by name at a
 * ShouldFail call or through the helpers that take the point's name - is
 * registered: an unregistered one would stop the program the first time
 * a fault loop arms anything while it is checked.  (The patterns also
 * find the sites behind the helpers, so each registered point is seen.) */
TEST(FaultPointSources, EveryPointThePlatformChecksIsRegistered) {
    const std::regex sites[] = {
        std::regex(R"re(ShouldFail\("([^"]+)")re"),
        std::regex(R"re(CommTarget\([^;]*?"([^"]+)"\))re"),
        std::regex(R"re(MayTransfer\([^;]*?, "([^"]+)", [A-Z_]+\))re"),
        std::regex(R"re(\b(?:Re)?Alloc\((?:Local|Global)Family, "([^"]+)")re"),
        std::regex(R"re(Begin\("[^"]+", "([^"]+)")re"),
    };
    std::set<std::string> checked;
    namespace fs = std::filesystem;
    for (auto &e : fs::directory_iterator(std::string(KTX_SOURCE_DIR) + "/platform/host")) {
        if (e.path().extension() != ".cpp") continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        std::string src = text.str();
        for (const std::regex &site : sites)
            for (std::sregex_iterator m(src.begin(), src.end(), site), end; m != end; ++m) {
                std::string name = (*m)[1];
                checked.insert(name);
                EXPECT_TRUE(sim::IsFaultPoint(name)) << e.path().filename() << " checks \"" << name
                                                     << "\", which no area registers";
            }
    }
    /* And no registered point is left that nothing checks: it could never
     * fire. */
    for (const std::string &p : sim::FaultPointNames())
        EXPECT_TRUE(checked.count(p)) << "\"" << p << "\" is registered but no call site checks it";
}

/* One point: the call under it, run with the point armed; the result it
 * must give, and the last error.  prepare makes what the call needs. */
struct PointRow {
    const char *point;
    std::function<void()> prepare;
    std::function<long long()> call;   /* the result, widened */
    long long failed;                  /* the result that means failure */
    DWORD error;                       /* the last error after it */
    std::function<void()> after;       /* extra checks; may be empty */
};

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
    auto openFile = [&] {
        file = CreateFileA("C:\\A.TXT", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(file, "abc", 3, &n, NULL);
    };
    auto closeFile = [&] {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    };
    auto twoFiles = [&] {
        WriteHostFile(Root + "/A.TXT", "a");
        WriteHostFile(Root + "/B.TXT", "b");
    };
    auto startSockets = [&] { ASSERT_EQ(WSAStartup(0x0101, &wsa), 0); };
    auto openDevice = [&] {
        device = CreateFileA("LPT1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    };
    auto closeDevice = [&] {
        CloseHandle(device);
        device = INVALID_HANDLE_VALUE;
    };
    auto openPrinter = [&] {
        sim::AddPrinter("P1");
        sim::JobSpec job;
        sim::AddJob("P1", job);
        ASSERT_TRUE(OpenPrinterA((LPSTR) "P1", &printer, NULL));
    };
    DCB dcb{};
    PointRow rows[] = {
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
             DWORD slot = TlsAlloc();
             BOOL ok = TlsSetValue(slot, (LPVOID)1);
             DWORD e = GetLastError();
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
        {"SetJob", openPrinter, [&] { return (long long)SetJobA(printer, 1, 0, NULL, JOB_CONTROL_PAUSE); }, FALSE,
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
             LONG r = RegCloseKey(key);
             SetLastError(0);   /* registry calls report in their result */
             return (long long)r;
         },
         ERROR_INVALID_HANDLE, 0, [&] { EXPECT_EQ(sim::RegOpenHandles(), 0); }},
        {"LoadStringA", nullptr,
         [&] {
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
             EXPECT_EQ(sim::LiveSockets(), 0);
             WSACleanup();
         }},
    };
    for (PointRow &row : rows) {
        SCOPED_TRACE(row.point);
        ASSERT_TRUE(sim::IsFaultPoint(row.point));
        if (row.prepare) row.prepare();
        sim::ArmFault(row.point, 1);
        SetLastError(0xdeadbeef);
        long long result = row.call();
        DWORD error = GetLastError();
        EXPECT_EQ(sim::FaultHits(row.point), 1);
        sim::DisarmAllFaults();
        EXPECT_EQ(result, row.failed);
        EXPECT_EQ(error, row.error);
        if (row.after) row.after();
    }
}

/* ---- The end-of-test leak check ---------------------------------------- */

/* One kind of object: how to make one and how to release it. */
struct LeakRow {
    const char *kind;
    std::function<void *()> make;
    std::function<void(void *)> release;
};

LRESULT CALLBACK NoHook(int, WPARAM, LPARAM) { return 0; }

TEST_F(FaultPoints, EndOfTestCheckFindsEveryKindLeftAliveAndHonoursKeeps) {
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
             auto *cs = new CRITICAL_SECTION;
             InitializeCriticalSection(cs);
             return (void *)cs;
         },
         [](void *p) {
             DeleteCriticalSection((CRITICAL_SECTION *)p);
             delete (CRITICAL_SECTION *)p;
         }},
    };
    for (LeakRow &row : rows) {
        SCOPED_TRACE(row.kind);
        void *object = row.make();
        ASSERT_TRUE(object != nullptr);
        EXPECT_NONFATAL_FAILURE(ExpectNothingLeft(), std::string(row.kind) + ": 1 alive, 0 expected");
        KeepAlive(row.kind);
        ExpectNothingLeft();   /* declared: no failure */
        row.release(object);
        KeepAlive(row.kind, -1);
        ExpectNothingLeft();
    }
}

} // namespace
