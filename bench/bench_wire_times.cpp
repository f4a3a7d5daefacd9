/*
 * bench_wire_times.cpp - the link-time wrappers of the host platform's
 * connect and closesocket (C++ names: the wrappers carry the same mangled
 * names with the --wrap prefixes), which note when each was called.
 */
#include "bench_wire_times.h"

#include <cstdint>

Clock::time_point ConnectAt, CloseAt;

extern "C" {
int __real__Z7connectmPK8sockaddri(uintptr_t s, const void *name, int len);
int __wrap__Z7connectmPK8sockaddri(uintptr_t s, const void *name, int len) {
    ConnectAt = Clock::now();
    return __real__Z7connectmPK8sockaddri(s, name, len);
}
int __real__Z11closesocketm(uintptr_t s);
int __wrap__Z11closesocketm(uintptr_t s) {
    CloseAt = Clock::now();
    return __real__Z11closesocketm(s);
}
}
