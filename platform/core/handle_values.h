/*
 * handle_values.h - the values the host machine hands out for kernel
 * handles, movable memory handles, sockets and window handles.
 *
 * Windows 95/98 takes the first free slot of a table for a new handle, so
 * a value closed a moment ago comes back with the very next open (and a
 * handle that a thread keeps after another thread closed it names whatever
 * was opened next).  HandleValues gives the lowest value not in use: the
 * value just freed when only one is free.  The owner guards it with the
 * lock of its table.
 */
#ifndef KTX_HOST_HANDLE_VALUES_H
#define KTX_HOST_HANDLE_VALUES_H

#include <cstdint>
#include <set>

namespace sim {

class HandleValues {
public:
    /* first: the lowest value; step: the distance between values; skip: a
     * value never handed out (0: none), such as a fixed handle. */
    HandleValues(uintptr_t first, uintptr_t step, uintptr_t skip = 0)
        : First(first), Step(step), Skip(skip), Next(first) {}

    /* Take - the lowest free value, now in use. */
    uintptr_t Take() {
        if (!Free.empty()) {
            uintptr_t v = *Free.begin();
            Free.erase(Free.begin());
            return v;
        }
        if (Next == Skip) Next += Step;
        uintptr_t v = Next;
        Next += Step;
        return v;
    }

    /* Give - a value taken before is free again; the highest free values
     * fold back into the unused range so the set stays small. */
    void Give(uintptr_t v) {
        if (v < First || v >= Next || v == Skip) return;
        Free.insert(v);
        while (!Free.empty()) {
            uintptr_t top = Next - Step;
            if (top == Skip && top > First) top -= Step;
            auto last = std::prev(Free.end());
            if (*last != top) break;
            Free.erase(last);
            Next = top;
        }
    }

    /* Reset - every value free, as in a fresh machine. */
    void Reset() {
        Free.clear();
        Next = First;
    }

private:
    uintptr_t First, Step, Skip, Next;
    std::set<uintptr_t> Free;
};

} // namespace sim

#endif
