/*
 * kernel_memory_test.cpp - local and global memory: flags, movable blocks
 * and their locks, reallocation, injected failures and leak counts.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform_test.h"
#include "sim_kernel.h"

namespace {

class KernelMemory : public PlatformTest {};

TEST_F(KernelMemory, ZeroInitAndLiveCounts) {
    int local = sim::LiveLocalBlocks(), global = sim::LiveGlobalBlocks();
    BYTE *p = (BYTE *)LocalAlloc(LPTR, 64);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0) << i;
    BYTE *q = (BYTE *)LocalAlloc(LMEM_FIXED, 16);
    EXPECT_NE(q[0], 0) << "without ZEROINIT the bytes are not zero";
    EXPECT_EQ(sim::LiveLocalBlocks(), local + 2);
    EXPECT_EQ(LocalFree(p), nullptr);
    EXPECT_EQ(LocalFree(q), nullptr);
    EXPECT_EQ(sim::LiveLocalBlocks(), local);

    SetLastError(0xdeadbeef);
    EXPECT_EQ(LocalFree(q), (HLOCAL)q) << "a second free fails and returns the handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(sim::LiveGlobalBlocks(), global);
}

TEST_F(KernelMemory, MovableBlockLockAndGrow) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
    ASSERT_NE(h, nullptr);
    BYTE *p = (BYTE *)GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_NE((void *)p, (void *)h) << "a movable handle is not the address";
    EXPECT_EQ(p[0], 0);
    p[0] = 0x5A;
    EXPECT_EQ(GlobalSize(h), 1u);

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR) << "unlocked, not failed";

    HGLOBAL grown = GlobalReAlloc(h, 300, GMEM_MOVEABLE);
    EXPECT_EQ(grown, h) << "a movable block keeps its handle";
    BYTE *q = (BYTE *)GlobalLock(grown);
    EXPECT_EQ(q[0], 0x5A) << "contents kept";
    EXPECT_EQ(GlobalSize(grown), 300u);
    GlobalUnlock(grown);
    EXPECT_EQ(GlobalFree(grown), nullptr);
}

TEST_F(KernelMemory, FixedBlockGrowsOnlyWhenAllowedToMove) {
    HGLOBAL h = GlobalAlloc(GPTR, 8);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GlobalReAlloc(h, 16, 0), nullptr) << "fixed, no MOVEABLE: in place only";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GlobalReAlloc(h, 4, 0), h) << "shrinking in place";
    HGLOBAL moved = GlobalReAlloc(h, 64, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(GlobalLock(moved), (LPVOID)moved) << "still a fixed block";
    EXPECT_EQ(((BYTE *)moved)[63], 0);
    GlobalFree(moved);
}

TEST_F(KernelMemory, LockedMovableBlockDoesNotMoveWithoutTheFlag) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    void *p = GlobalLock(h);
    EXPECT_EQ(GlobalReAlloc(h, 64, 0), nullptr);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
    EXPECT_FALSE(GlobalUnlock(h));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_LOCKED);
    GlobalFree(h);
}

TEST_F(KernelMemory, ModifyIgnoresTheSizeAndKeepsTheBlock) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 32);
    HLOCAL l = LocalAlloc(LMEM_FIXED, 32);
    EXPECT_EQ(GlobalReAlloc(g, 0, GMEM_MODIFY | GMEM_MOVEABLE), g);
    EXPECT_EQ(LocalReAlloc(l, 0, LMEM_MODIFY | LMEM_MOVEABLE), l);
    EXPECT_EQ(GlobalSize(g), 32u);
    EXPECT_EQ(LocalSize(l), 32u);
    GlobalFree(g);
    LocalFree(l);
}

TEST_F(KernelMemory, NthCallOfEachPointFails) {
    struct Row {
        const char *point;
    } rows[] = {{"LocalAlloc"}, {"GlobalAlloc"}, {"GlobalReAlloc"}, {"GlobalLock"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.point);
        int local = sim::LiveLocalBlocks(), global = sim::LiveGlobalBlocks();
        HGLOBAL keep = GlobalAlloc(GHND, 4);
        sim::ArmFault(row.point, 2);
        void *results[3];
        for (int i = 0; i < 3; i++) {
            SetLastError(0xdeadbeef);
            if (!std::strcmp(row.point, "LocalAlloc")) results[i] = LocalAlloc(LPTR, 4);
            else if (!std::strcmp(row.point, "GlobalAlloc")) results[i] = GlobalAlloc(GHND, 4);
            else if (!std::strcmp(row.point, "GlobalReAlloc")) results[i] = GlobalReAlloc(keep, 8 + i, GMEM_MOVEABLE);
            else results[i] = GlobalLock(keep);
            if (!results[i]) {
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
            }
        }
        EXPECT_NE(results[0], nullptr);
        EXPECT_EQ(results[1], nullptr) << "the second call fails";
        EXPECT_NE(results[2], nullptr) << "once only";
        EXPECT_EQ(sim::FaultHits(row.point), 1);
        sim::DisarmAllFaults();
        for (void *r : results) {
            if (!r) continue;
            if (!std::strcmp(row.point, "LocalAlloc")) LocalFree(r);
            else if (!std::strcmp(row.point, "GlobalAlloc")) GlobalFree(r);
        }
        while (!std::strcmp(row.point, "GlobalLock") && GlobalUnlock(keep)) {
        }
        GlobalFree(keep);
        EXPECT_EQ(sim::LiveLocalBlocks(), local);
        EXPECT_EQ(sim::LiveGlobalBlocks(), global);
    }
}

TEST_F(KernelMemory, LocalAndGlobalFamiliesAreKeptApart) {
    HGLOBAL g = GlobalAlloc(GPTR, 4);
    EXPECT_EQ(LocalFree(g), (HLOCAL)g);
    EXPECT_EQ(GlobalFree(g), nullptr);
}

/* Growing fills the new bytes (0xBE, or zero with ZEROINIT) and keeps the
 * old ones, whether the block stays or moves; shrinking to nothing keeps a
 * block that can be grown again. */
TEST_F(KernelMemory, ResizedBlockKeepsItsBytesAndFillsTheNewOnes) {
    for (UINT zero : {0u, (UINT)GMEM_ZEROINIT}) {
        SCOPED_TRACE(zero);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
        std::memcpy(GlobalLock(h), "abcd", 4);
        GlobalUnlock(h);
        ASSERT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE | zero), h);
        BYTE *p = (BYTE *)GlobalLock(h);
        EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
        for (int i = 4; i < 4096; i++) ASSERT_EQ(p[i], zero ? 0 : 0xBE) << i;
        GlobalUnlock(h);
        ASSERT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
        EXPECT_EQ(GlobalSize(h), 0u);
        ASSERT_EQ(GlobalReAlloc(h, 2, GMEM_MOVEABLE | zero), h);
        EXPECT_EQ(((BYTE *)GlobalLock(h))[1], zero ? 0 : 0xBE);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

/* A block made, grown and freed again and again (as the job query does
 * for every block of a delivery) is handed the bytes of the one freed
 * before it: they are filled all the same, the old contents never show,
 * and outside AddressSanitizer it grows within that room where it is. */
TEST_F(KernelMemory, BlockMadeAgainAfterAFreeIsFilledAfresh) {
    for (UINT zero : {0u, (UINT)GMEM_ZEROINIT}) {
        SCOPED_TRACE(zero);
        HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, 300);
        std::memset(GlobalLock(old), 'x', 300);
        GlobalUnlock(old);
        GlobalFree(old);

        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | zero, 1);
        BYTE *p = (BYTE *)GlobalLock(h);
        EXPECT_EQ(p[0], zero ? 0 : 0xBE);
        p[0] = 'a';
        GlobalUnlock(h);
        ASSERT_EQ(GlobalReAlloc(h, 300, GMEM_MOVEABLE | zero), h);
        BYTE *q = (BYTE *)GlobalLock(h);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(q, p) << "grown within its room, in place";
#endif
        EXPECT_EQ(q[0], 'a');
        for (int i = 1; i < 300; i++) ASSERT_EQ(q[i], zero ? 0 : 0xBE) << i;
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

/* A movable handle freed while locked comes back at once for the next
 * block, which starts unlocked; a freed handle and one of the other family
 * are refused by lock and unlock alike. */
TEST_F(KernelMemory, ReusedMovableHandleIsANewBlock) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_NE(GlobalLock(h), nullptr);
    ASSERT_NE(GlobalLock(h), nullptr);
    GlobalFree(h);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    HGLOBAL again = GlobalAlloc(GHND, 8);
    ASSERT_EQ(again, h) << "the value just freed";
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GlobalUnlock(again));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_LOCKED) << "the new block has no locks";
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LocalLock((HLOCAL)again), nullptr) << "a global block is no local one";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(LocalUnlock((HLOCAL)again));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalFree(again), nullptr);
}

/* Threads locking and unlocking blocks of their own while others make and
 * free blocks (so that handle values are taken and given back around
 * them): every lock sees its own block's bytes and the counts stay right. */
TEST_F(KernelMemory, LocksOfOneThreadAndFreesOfAnother) {
    const int kThreads = 4, kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            HGLOBAL mine = GlobalAlloc(GHND, 16);
            std::memset(GlobalLock(mine), 'a' + t, 16);
            GlobalUnlock(mine);
            for (int i = 0; i < kRounds; i++) {
                HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, 8 + (size_t)(i % 64));
                BYTE *p = (BYTE *)GlobalLock(mine);
                if (!p || p[15] != 'a' + t || !GlobalLock(mine) || !GlobalUnlock(mine) || GlobalUnlock(mine))
                    wrong++;
                if (i % 8 == 0 && GlobalReAlloc(mine, 16 + (size_t)(i % 5) * 64, GMEM_MOVEABLE) != mine) wrong++;
                GlobalFree(other);
            }
            GlobalFree(mine);
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
