/*
 * kernel_mem.cpp - local and global memory of the host machine.
 *
 * Every block is its own malloc block of exactly the size asked, so that
 * AddressSanitizer sees overruns.  A fixed block's handle is its address;
 * a movable block's handle is an opaque number that only GlobalLock or
 * LocalLock turns into the address.  Growing or moving a block always moves
 * it to a new address when the flags allow a move, so stale pointers are
 * caught.  New bytes are filled with 0xBE unless ZEROINIT is asked.
 * Local and global blocks are kept apart: freeing one through the other
 * family fails, as it would be a fault of the caller.
 */
#include "handle_values.h"
#include "kernel_internal.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

enum Family { LocalFamily, GlobalFamily };

struct Block {
    Family family;
    bool movable;
    void *data;
    SIZE_T size;
    int locks;
};

std::mutex MemLock;                         /* guards Blocks, MovableValues */
std::map<uintptr_t, Block> *Blocks;         /* handle -> block */
sim::HandleValues MovableValues(0x00010010, 8); /* movable handles, lowest free first */

std::map<uintptr_t, Block> &TheBlocks() {
    if (!Blocks) Blocks = new std::map<uintptr_t, Block>;
    return *Blocks;
}

const UINT kMovable = 0x0002;   /* LMEM_MOVEABLE == GMEM_MOVEABLE */
const UINT kZero = 0x0040;      /* LMEM_ZEROINIT == GMEM_ZEROINIT */
const UINT kModify = 0x0080;    /* LMEM_MODIFY == GMEM_MODIFY */

void *NewBytes(SIZE_T size, bool zero) {
    void *p = std::malloc(size ? size : 1);
    if (p) std::memset(p, zero ? 0 : 0xBE, size ? size : 1);
    return p;
}

HANDLE Alloc(Family family, const char *point, UINT flags, SIZE_T bytes) {
    if (sim::ShouldFail(point)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    void *p = NewBytes(bytes, (flags & kZero) != 0);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    std::lock_guard<std::mutex> g(MemLock);
    bool movable = (flags & kMovable) != 0;
    uintptr_t h = movable ? MovableValues.Take() : (uintptr_t)p;
    TheBlocks()[h] = Block{family, movable, p, bytes, 0};
    return (HANDLE)h;
}

Block *Find(Family family, HANDLE h) {
    auto it = TheBlocks().find((uintptr_t)h);
    if (it == TheBlocks().end() || it->second.family != family) return nullptr;
    return &it->second;
}

HANDLE Free(Family family, HANDLE h) {
    void *data = nullptr;
    {
        std::lock_guard<std::mutex> g(MemLock);
        Block *b = Find(family, h);
        if (!b) {
            SetLastError(ERROR_INVALID_HANDLE);
            return h;
        }
        data = b->data;
        if (b->movable) MovableValues.Give((uintptr_t)h);
        TheBlocks().erase((uintptr_t)h);
    }
    std::free(data);
    return NULL;
}

LPVOID Lock(Family family, HANDLE h) {
    if (family == GlobalFamily && sim::ShouldFail("GlobalLock")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (b->movable) b->locks++;
    return b->data;
}

BOOL Unlock(Family family, HANDLE h) {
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
    if (b->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--b->locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T Size(Family family, HANDLE h) {
    std::lock_guard<std::mutex> g(MemLock);
    Block *b = Find(family, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return b->size;
}

/* ReAlloc - a fixed or locked block without the movable flag changes
 * only in place (it may shrink, not grow); otherwise the block moves.
 * With MODIFY the size is ignored and the block keeps its place. */
HANDLE ReAlloc(Family family, const char *point, HANDLE h, SIZE_T bytes, UINT flags) {
    if (point && sim::ShouldFail(point)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    void *oldData = nullptr;
    HANDLE result = NULL;
    {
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
        bool mayMove = (flags & kMovable) != 0 || (b->movable && b->locks == 0);
        if (!mayMove) {
            if (bytes > b->size) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return NULL;
            }
            b->size = bytes;
            return h;
        }
        void *p = NewBytes(bytes, (flags & kZero) != 0);
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        std::memcpy(p, b->data, bytes < b->size ? bytes : b->size);
        oldData = b->data;
        Block moved = *b;
        moved.data = p;
        moved.size = bytes;
        if (b->movable) {
            *b = moved;
            result = h;
        } else {
            TheBlocks().erase((uintptr_t)h);
            TheBlocks()[(uintptr_t)p] = moved;
            result = (HANDLE)p;
        }
    }
    std::free(oldData);
    return result;
}

int Count(Family family) {
    std::lock_guard<std::mutex> g(MemLock);
    int n = 0;
    for (auto &kv : TheBlocks())
        if (kv.second.family == family) n++;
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
