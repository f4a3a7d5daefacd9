/*
 * bench_wire_times.h - what the delivery benchmarks share to time the
 * system's transfer: the moments of its connect and of its closesocket,
 * taken by wrapping the host platform's two functions at link time
 * (bench_wire_times.cpp, linked with --wrap of their C++ names), and the
 * figures made of a series of times.
 */
#ifndef KTX_BENCH_WIRE_TIMES_H
#define KTX_BENCH_WIRE_TIMES_H

#include <algorithm>
#include <chrono>
#include <vector>

using Clock = std::chrono::steady_clock;

/* The last connect and closesocket of the process (the system's, in a
 * benchmark that makes no other). */
extern Clock::time_point ConnectAt, CloseAt;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

/* Quantile - the value at q (0 to 1) of the series, nearest rank. */
inline double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(q * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

#endif /* KTX_BENCH_WIRE_TIMES_H */
