/*
 * handle_values_test.cpp - the values the host machine gives kernel
 * handles, movable memory handles, sockets and windows: a value just
 * closed is the next one handed out, and of several free values the
 * lowest, so a handle kept after its close names whatever was opened next.
 */
#include "sock_fixture.h"

namespace {

class HandleValues : public SockTest {};

TEST_F(HandleValues, KernelHandleJustClosedIsTheNextOpenOfAnyKind) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE c = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(CloseHandle(b));

    HANDLE f = CreateFileA("C:\\REUSE.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(f, b) << "a file takes the event's value just closed";

    /* The old event's value now names the file: an event call fails on
     * it, a close closes the file. */
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetEvent(b));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    /* Two free values: the lower comes first. */
    ASSERT_TRUE(CloseHandle(c));
    ASSERT_TRUE(CloseHandle(a));
    HANDLE d = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(d, a);
    EXPECT_EQ(e, c);

    HANDLE com = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(com, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(com));
    HANDLE lpt = CreateFileA("LPT1", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(lpt, com) << "one device's closed handle names the next device opened";

    for (HANDLE h : {f, d, e, lpt}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(HandleValues, MovableMemoryHandleJustFreedIsTheNextOne) {
    HLOCAL a = LocalAlloc(LMEM_MOVEABLE, 16);
    HLOCAL b = LocalAlloc(LMEM_MOVEABLE, 16);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(LocalFree(a), nullptr);
    HLOCAL c = LocalAlloc(LMEM_MOVEABLE, 32);
    EXPECT_EQ(c, a);
    EXPECT_EQ(LocalSize(a), 32u) << "the old value names the new block";
    EXPECT_EQ(LocalFree(c), nullptr);
    EXPECT_EQ(LocalFree(b), nullptr);
}

TEST_F(HandleValues, SocketJustClosedIsTheNextSocket) {
    SOCKET a = socket(AF_INET, SOCK_STREAM, 0);
    SOCKET b = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(a != INVALID_SOCKET && b != INVALID_SOCKET && c != INVALID_SOCKET);
    ASSERT_EQ(closesocket(b), 0);
    SOCKET d = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(d, b);

    /* The stale value reaches the new stream socket: a datagram option
     * set through it lands there. */
    BOOL on = TRUE;
    EXPECT_EQ(setsockopt(b, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on), 0);

    ASSERT_EQ(closesocket(c), 0);
    ASSERT_EQ(closesocket(a), 0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), a);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), c);
    for (SOCKET s : {a, c, d}) EXPECT_EQ(closesocket(s), 0);
}

TEST_F(HandleValues, WindowJustDestroyedIsTheNextWindowAndNotTheDesktop) {
    auto make = [] {
        return CreateWindowExA(0, "STATIC", "w", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    };
    std::vector<HWND> made;
    for (int i = 0; i < 8; i++) {
        HWND w = make();
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w, GetDesktopWindow()) << "window " << i;
        made.push_back(w);
    }
    HWND gone = made[2];
    ASSERT_TRUE(DestroyWindow(gone));
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(SendMessageA(gone, WM_SETTEXT, 0, (LPARAM) "x"), 0);

    HWND next = make();
    EXPECT_EQ(next, gone) << "the destroyed window's value names the new window";
    EXPECT_TRUE(IsWindow(gone));
    SendMessageA(gone, WM_SETTEXT, 0, (LPARAM) "sent to the old value");
    char text[40] = "";
    GetWindowTextA(next, text, sizeof text);
    EXPECT_STREQ(text, "sent to the old value");

    made[2] = next;
    for (HWND w : made) EXPECT_TRUE(DestroyWindow(w));
}

} // namespace
