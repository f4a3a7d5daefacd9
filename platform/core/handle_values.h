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
        /* The highest free value is never the top one (that would have
         * folded back), so a value below the top only joins the set, and
         * the top one folds back without passing through it: a block or
         * handle made and dropped again costs no node of the set. */
        if (v != Top()) {
            Free.insert(v);
            return;
        }
        Next = v;
        while (!Free.empty()) {
            auto last = std::prev(Free.end());
            if (*last != Top()) break;
            Next = *last;
            Free.erase(last);
        }
    }

    /* Reset - every value free, as in a fresh machine. */
    void Reset() {
        Free.clear();
        Next = First;
    }

private:
    /* Top - the highest value handed out from the unused range. */
    uintptr_t Top() const {
        uintptr_t top = Next - Step;
        if (top == Skip && top > First) top -= Step;
        return top;
    }

    uintptr_t First, Step, Skip, Next;
    std::set<uintptr_t> Free;
};

} // namespace sim

#endif
