/*
 * kernel_mem.cpp - local and global memory of the host machine.
 *
 * Every block is its own malloc block.  A fixed block's handle is its
 * address; a movable block's handle is an opaque number that only
 * GlobalLock or LocalLock turns into the address.  New bytes are filled
 * with 0xBE unless ZEROINIT is asked.  Local and global blocks are kept
 * apart: freeing one through the other family fails, as it would be a
 * fault of the caller.
 *
 * A block has room for at least its size (its capacity).  A block that
 * may move and grows within its room stays where it is, as a block of the
 * system's heap does when the heap has room behind it; past it, the C
 * heap resizes it, in place or elsewhere.  A freed block of a few KiB is
 * kept as a spare (up to kSpares of them) and handed to the next
 * allocation it has room for, so that a block made, grown to the size of
 * a record and freed again for every block of a delivery costs no heap
 * call.  Under AddressSanitizer every block is exactly its size, is never
 * kept, and always moves when resized, so that overruns and stale
 * pointers are caught there.
 *
 * Lock and unlock of a movable block run once per block of a delivery, so
 * they take no mutex: a movable handle's record sits in a slot of its own,
 * found from the handle's value, and its fields are atomic.  A slot's
 * record is never freed, only marked free (family -1), so a look-up that
 * races a free reads a record that is still there.  Everything else
 * (allocation, resizing, freeing, the spares, the count) takes MemLock.
 * Blocks holds the other blocks: the fixed ones and movable ones past the
 * slots.
 */
#include "handle_values.h"
#include "kernel_internal.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

/* KTX_EXACT_BLOCKS - every block exactly its size, never kept. */
#define KTX_EXACT_BLOCKS KTX_UNDER_ASAN

namespace {

enum Family { LocalFamily, GlobalFamily };
const int kFreeSlot = -1;

struct Block {
    std::atomic<int> family{kFreeSlot}; /* a Family; kFreeSlot once freed */
    bool movable = false;               /* set before family is published */
    bool inSlot = false;                /* a slot's record, never deleted */
    std::atomic<void *> data{nullptr};
    std::atomic<SIZE_T> size{0};
    std::atomic<int> locks{0};
    SIZE_T room = 0;                    /* bytes the data has room for; MemLock */
};

/* Spares - freed blocks kept for the next allocations (LIFO), each with
 * its room; guarded by MemLock.  Only blocks up to kSpareRoom bytes are
 * kept: larger ones go back to the heap at once. */
struct Spare {
    void *data;
    SIZE_T room;
};
const int kSpares = 8;
const SIZE_T kSpareRoom = 4096;
Spare Spares[kSpares];
int SpareCount = 0;

std::mutex MemLock;                         /* guards Blocks, MovableValues, making slots */
std::map<uintptr_t, Block *> *Blocks;       /* handle -> block, the blocks without a slot */
const uintptr_t kMovableFirst = 0x00010010, kMovableStep = 8;
sim::HandleValues MovableValues(kMovableFirst, kMovableStep); /* movable handles, lowest free first */

/* The movable handles' records: chunks of slots, made on first use and
 * kept for the life of the program.  Handles past the last chunk (more
 * than a million live movable blocks) have records of their own, found
 * through Blocks alone. */
const size_t kChunkSlots = 1024, kChunks = 1024;
std::atomic<Block *> Chunks[kChunks];

std::map<uintptr_t, Block *> &TheBlocks() {
    if (!Blocks) Blocks = new std::map<uintptr_t, Block *>;
    return *Blocks;
}

/* SlotOf - the slot record of a movable handle value, or NULL when the
 * value is not one or its chunk was never made.  No lock. */
Block *SlotOf(uintptr_t h) {
    if (h < kMovableFirst || (h - kMovableFirst) % kMovableStep) return nullptr;
    size_t i = (h - kMovableFirst) / kMovableStep;
    if (i / kChunkSlots >= kChunks) return nullptr;
    Block *chunk = Chunks[i / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk[i % kChunkSlots] : nullptr;
}

/* MakeSlot - the slot record of a movable handle just taken, its chunk
 * made if need be; NULL past the last chunk.  MemLock held. */
Block *MakeSlot(uintptr_t h) {
    size_t i = (h - kMovableFirst) / kMovableStep;
    if (i / kChunkSlots >= kChunks) return nullptr;
    std::atomic<Block *> &chunk = Chunks[i / kChunkSlots];
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new Block[kChunkSlots], std::memory_order_release);
    return &chunk.load(std::memory_order_relaxed)[i % kChunkSlots];
}

/* LiveSlot - the live movable block of the family at h, found without a
 * lock, or NULL (then the caller looks in Blocks under the lock). */
Block *LiveSlot(Family family, HANDLE h) {
    Block *b = SlotOf((uintptr_t)h);
    return b && b->family.load(std::memory_order_acquire) == family ? b : nullptr;
}

const UINT kMovable = 0x0002;   /* LMEM_MOVEABLE == GMEM_MOVEABLE */
const UINT kZero = 0x0040;      /* LMEM_ZEROINIT == GMEM_ZEROINIT */
const UINT kModify = 0x0080;    /* LMEM_MODIFY == GMEM_MODIFY */

/* NewBytes - room for size bytes (one at least), filled: the most
 * recent spare that has the room, else a new heap block.  *room is what
 * it has room for; NULL when the heap has none.  MemLock held. */
void *NewBytes(SIZE_T size, bool zero, SIZE_T *room) {
    SIZE_T end = size ? size : 1;
    void *p = nullptr;
    for (int i = SpareCount - 1; i >= 0; i--)
        if (Spares[i].room >= end) {
            p = Spares[i].data;
            *room = Spares[i].room;
            Spares[i] = Spares[--SpareCount];
            break;
        }
    if (!p) {
        p = std::malloc(end);
        *room = end;
    }
    if (p) std::memset(p, zero ? 0 : 0xBE, end);
    return p;
}

/* DropBytes - a freed block's data: kept as a spare when small and there
 * is a free place, else given back to the heap.  MemLock held. */
void DropBytes(void *data, SIZE_T room) {
    if (!KTX_EXACT_BLOCKS && room <= kSpareRoom) {
        if (SpareCount == kSpares) std::free(Spares[--SpareCount].data);
        Spares[SpareCount++] = Spare{data, room};
        return;
    }
    std::free(data);
}

HANDLE Alloc(Family family, const char *point, UINT flags, SIZE_T bytes) {
    if (sim::ShouldFail(point)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    std::lock_guard<std::mutex> g(MemLock);
    SIZE_T room = 0;
    void *p = NewBytes(bytes, (flags & kZero) != 0, &room);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    bool movable = (flags & kMovable) != 0;
    uintptr_t h = movable ? MovableValues.Take() : (uintptr_t)p;
    Block *b = movable ? MakeSlot(h) : nullptr;
    if (b) b->inSlot = true;
    else b = new Block;
    b->movable = movable;
    b->data.store(p, std::memory_order_relaxed);
    b->size.store(bytes, std::memory_order_relaxed);
    b->locks.store(0, std::memory_order_relaxed);
    b->room = room;
    b->family.store(family, std::memory_order_release);
    if (!b->inSlot) TheBlocks()[h] = b;
    return (HANDLE)h;
}

/* Find - the live block of the family at h.  MemLock held. */
Block *Find(Family family, HANDLE h) {
    if (Block *b = LiveSlot(family, h)) return b;
    auto it = TheBlocks().find((uintptr_t)h);
    if (it == TheBlocks().end() || it->second->family.load(std::memory_order_relaxed) != family) return nullptr;
    return it->second;
}

HANDLE Free(Family family, HANDLE h) {
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return h;
    }
    void *data = b->data.load(std::memory_order_relaxed);
    SIZE_T room = b->room;
    if (b->movable) MovableValues.Give((uintptr_t)h);
    if (b->inSlot) {
        b->family.store(kFreeSlot, std::memory_order_release);
    } else {
        TheBlocks().erase((uintptr_t)h);
        delete b;
    }
    DropBytes(data, room);
    return NULL;
}

/* Lock and unlock run twice for every block of a delivery: their paths
 * for a live movable block (while no fault is armed) call nothing of the C
 * library's convention, so that the WINAPI calls that end in them save no
 * registers of it; everything else (a fixed block, one past the slots, a
 * handle that is no block, an armed fault point) goes on in LockChecked
 * and UnlockChecked, of the WINAPI convention too. */
__attribute__((noinline)) LPVOID WINAPI LockChecked(Family family, HANDLE h) {
    if (family == GlobalFamily && sim::ShouldFail("GlobalLock")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (Block *b = LiveSlot(family, h)) {
        b->locks.fetch_add(1, std::memory_order_relaxed);
        return b->data.load(std::memory_order_acquire);
    }
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (b->movable) b->locks.fetch_add(1, std::memory_order_relaxed);
    return b->data.load(std::memory_order_relaxed);
}

inline LPVOID Lock(Family family, HANDLE h) {
    if (family != GlobalFamily || sim::NoFaultArmed())
        if (Block *b = LiveSlot(family, h)) {
            b->locks.fetch_add(1, std::memory_order_relaxed);
            return b->data.load(std::memory_order_acquire);
        }
    return LockChecked(family, h);
}

/* Unlocked - one lock fewer on a movable block: TRUE while others are
 * left, FALSE with the last error set otherwise. */
inline BOOL Unlocked(Block *b) {
    int n = b->locks.load(std::memory_order_relaxed);
    do {
        if (n == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
    } while (!b->locks.compare_exchange_weak(n, n - 1, std::memory_order_relaxed));
    if (n - 1 > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

__attribute__((noinline)) BOOL WINAPI UnlockChecked(Family family, HANDLE h) {
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!b->movable) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return Unlocked(b);
}

inline BOOL Unlock(Family family, HANDLE h) {
    if (Block *b = LiveSlot(family, h)) return Unlocked(b);
    return UnlockChecked(family, h);
}

SIZE_T Size(Family family, HANDLE h) {
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return b->size.load(std::memory_order_relaxed);
}

/* ReAlloc - a fixed or locked block without the movable flag changes
 * only in place (it may shrink, not grow); otherwise it grows in place
 * within its room, and past it the heap resizes it, in place or
 * elsewhere.  With MODIFY the size is ignored and the block keeps its
 * place. */
HANDLE ReAlloc(Family family, const char *point, HANDLE h, SIZE_T bytes, UINT flags) {
    if (point && sim::ShouldFail(point)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    /* MODIFY changes only the block's attributes and ignores the size;
     * the only attribute kept here (movable or fixed) is not changed by
     * it, so the block stays as it is. */
    if (flags & kModify) return h;
    SIZE_T old = b->size.load(std::memory_order_relaxed);
    bool mayMove = (flags & kMovable) != 0 || (b->movable && b->locks.load(std::memory_order_relaxed) == 0);
    if (!mayMove) {
        if (bytes > old) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        b->size.store(bytes, std::memory_order_relaxed);
        return h;
    }
    /* The bytes past the kept ones, up to the new end (one byte at least,
     * as a new block has), get the fill. */
    SIZE_T kept = bytes < old ? bytes : old, end = bytes ? bytes : 1;
    void *p = b->data.load(std::memory_order_relaxed);
    if (KTX_EXACT_BLOCKS || end > b->room) {
        p = std::realloc(p, end);
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        b->room = end;
    }
    if (end > kept) std::memset((char *)p + kept, (flags & kZero) ? 0 : 0xBE, end - kept);
    b->data.store(p, std::memory_order_release);
    b->size.store(bytes, std::memory_order_relaxed);
    if (b->movable || p == (void *)h) return h;
    TheBlocks().erase((uintptr_t)h);
    TheBlocks()[(uintptr_t)p] = b;
    return (HANDLE)p;
}

int Count(Family family) {
    std::lock_guard<std::mutex> g(MemLock);
    int n = 0;
    for (auto &kv : TheBlocks())
        if (kv.second->family.load(std::memory_order_relaxed) == family) n++;
    for (auto &chunk : Chunks)
        if (Block *c = chunk.load(std::memory_order_relaxed))
            for (size_t i = 0; i < kChunkSlots; i++)
                if (c[i].family.load(std::memory_order_relaxed) == family) n++;
    return n;
}

} // namespace

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    return Alloc(LocalFamily, "LocalAlloc", flags, bytes);
}
HLOCAL WINAPI LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags) {
    return ReAlloc(LocalFamily, "LocalReAlloc", memory, bytes, flags);
}
LPVOID WINAPI LocalLock(HLOCAL memory) { return Lock(LocalFamily, memory); }
BOOL WINAPI LocalUnlock(HLOCAL memory) { return Unlock(LocalFamily, memory); }
SIZE_T WINAPI LocalSize(HLOCAL memory) { return Size(LocalFamily, memory); }
HLOCAL WINAPI LocalFree(HLOCAL memory) {
    if (!memory) return NULL;
    return Free(LocalFamily, memory);
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    return Alloc(GlobalFamily, "GlobalAlloc", flags, bytes);
}
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
    return ReAlloc(GlobalFamily, "GlobalReAlloc", memory, bytes, flags);
}
LPVOID WINAPI GlobalLock(HGLOBAL memory) { return Lock(GlobalFamily, memory); }
BOOL WINAPI GlobalUnlock(HGLOBAL memory) { return Unlock(GlobalFamily, memory); }
SIZE_T WINAPI GlobalSize(HGLOBAL memory) { return Size(GlobalFamily, memory); }
HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
    if (!memory) return NULL;
    return Free(GlobalFamily, memory);
}

namespace sim {
int LiveLocalBlocks() { return Count(LocalFamily); }
int LiveGlobalBlocks() { return Count(GlobalFamily); }
} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList MemoryPoints({"LocalAlloc", "LocalReAlloc", "GlobalAlloc", "GlobalReAlloc", "GlobalLock"});
} // namespace
