/*
 * kernel_memory_test.cpp - local and global memory: flags, movable blocks
 * and their locks, reallocation, injected failures and leak counts.
 */
#include <cstring>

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

}  // namespace
