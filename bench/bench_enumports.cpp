/*
 * bench_enumports.cpp - how EnumPorts grows with the number of ports.
 *
 * For 10, 1,000, 3,000, 10,000 and 30,000 LPR ports in the registry (and
 * two network printer connections), on a fresh machine in a temporary
 * directory:
 *   - the start: InitializeMonitorEx, which loads every port;
 *   - EnumPorts as the spooler calls it, twice (sizing at level 2 with no
 *     buffer, then filling a buffer of the size needed), without a
 *     refresh (within 10 s of the last one);
 *   - the same pair with a refresh: the clock is moved past the 10 s rule
 *     before each pair, so that the sizing call reloads the settings of
 *     every port and waits for the network scan.
 * Printed per size: the median time of a pair (and of one call), the time
 * per port, and the growth against the size before: the time's factor
 * divided by the ports' factor (1.0 is linear growth).  Then the exponent
 * of each time fitted over the sizes of 1,000 ports and more (least
 * squares of log time on log ports; 1.0 is linear), and the bytes per port
 * of the list (record, name and strings) and of its index by name (the
 * record's index fields and the share of the fixed bucket table).
 * Usage: bench_enumports [--rounds N] [--sizes 10,1000,3000,10000,30000]
 */
#include "monitor/entry.h"
#include "monitor/enumports.h"
#include "platform/sim.h"
#include "bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Result {
    size_t ports;
    double startUs, pairUs, pairRefreshUs, registryUs;
    double listBytes;  /* the list's own blocks, in bytes, per port */
};

/* ListBytesPerPort - bytes the port list's blocks hold, per entry: each
 * record with its name, its list description and remote name. */
double ListBytesPerPort() {
    size_t bytes = 0, entries = 0;
    for (PortEntry *e = PortList; e; e = e->Next) {
        entries++;
        bytes += sizeof(PortEntry) + std::strlen(e->Name) + 1;
        if (e->ListDescription) bytes += std::strlen(e->ListDescription) + 1;
        if (e->RemoteName) bytes += std::strlen(e->RemoteName) + 1;
    }
    return entries ? (double)bytes / entries : 0;
}

/* IndexBytesPerPort - the index's share per port at n ports: the fields
 * of the record that link it into its bucket, and the bucket table. */
double IndexBytesPerPort(size_t n) {
    size_t fields = sizeof(PortEntry::IndexNext) + sizeof(PortEntry::NameHash) +
                    sizeof(PortEntry::Indexed);
    return fields + (double)(PORT_INDEX_BUCKETS * sizeof(PortEntry *)) / (double)n;
}

/* FittedExponent - the slope of log time on log ports over the results
 * of at least 1,000 ports (least squares); 0 with fewer than two. */
double FittedExponent(const std::vector<Result> &results, double Result::*time) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (const Result &r : results) {
        if (r.ports < 1000 || r.*time <= 0) continue;
        double x = std::log((double)r.ports), y = std::log(r.*time);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        n++;
    }
    if (n < 2) return 0;
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

/* RegistryAlone - the registry calls one settings reload makes, with
 * nothing of the system around them: the host registry's own share of a
 * refresh (its lookup of a subkey by name walks the product key's
 * subkeys, as the Windows 95 registry's lists do). */
double RegistryAlone() {
    static const char *values[] = {"Description", "QueueName", "ResolveIP", "PrinterIP",
                                   "PrinterAddr", "Description", "PortNo", "TimeOut"};
    auto a = Clock::now();
    HKEY product, key;
    CHAR name[32];
    BYTE data[260];
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) != ERROR_SUCCESS) return 0;
    for (DWORD i = 0; RegEnumKeyA(product, i, name, sizeof name) == ERROR_SUCCESS; i++) {
        if (RegOpenKeyA(product, name, &key) != ERROR_SUCCESS) continue;
        for (const char *v : values) {
            DWORD size = sizeof data;
            RegQueryValueExA(key, v, NULL, NULL, data, &size);
        }
        RegCloseKey(key);
    }
    RegCloseKey(product);
    return Micros(a, Clock::now());
}

/* EnumPair - the spooler's two calls; false if the second failed. */
bool EnumPair(const MONITOR95 &table, std::vector<BYTE> &buf) {
    DWORD needed = 0, returned = 0;
    table.pfnEnumPorts(NULL, 2, NULL, 0, &needed, &returned);
    if (buf.size() < needed) buf.resize(needed);
    return table.pfnEnumPorts(NULL, 2, buf.data(), needed, &needed, &returned) != FALSE;
}

Result Measure(const std::string &root, size_t ports, int rounds) {
    Result r{ports, 0, 0, 0, 0, 0};
    sim::ResetMachine(root);
    sim::RegSetString(KTX_VERSION_KEY, "TempDir", "C:\\SPOOL");
    for (size_t i = 0; i < ports; i++) {
        std::string key = std::string(KTX_PRODUCT_KEY) + "\\KTX" + std::to_string(i + 1);
        sim::RegSetString(key, "PrinterIP", "192.0.2.1");
        sim::RegSetString(key, "Description", "Bench printer " + std::to_string(i + 1));
    }
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    sim::AddNetConnection("LPT3", "\\\\SRV\\INK");

    ForgetMonitor();
    MONITOR95 table{};
    auto t0 = Clock::now();
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1, NULL);
    InitializeMonitorEx((LPSTR) "", &table);
    r.startUs = Micros(t0, Clock::now());
    r.listBytes = ListBytesPerPort();

    std::vector<BYTE> buf;
    EnumPair(table, buf); /* the first refresh, and the buffer's size */
    WaitForScan();

    std::vector<double> plain, refresh;
    for (int i = 0; i < rounds; i++) {
        auto a = Clock::now();
        if (!EnumPair(table, buf)) std::fprintf(stderr, "bench: EnumPorts failed\n");
        plain.push_back(Micros(a, Clock::now()));
    }
    for (int i = 0; i < std::max(3, rounds / 10); i++) {
        WaitForScan();
        sim::AdvanceClock(10001);
        auto a = Clock::now();
        if (!EnumPair(table, buf)) std::fprintf(stderr, "bench: EnumPorts failed\n");
        refresh.push_back(Micros(a, Clock::now()));
    }
    WaitForScan();
    std::vector<double> registry;
    for (int i = 0; i < 3; i++) registry.push_back(RegistryAlone());
    r.registryUs = Median(registry);
    r.pairUs = Median(plain);
    r.pairRefreshUs = Median(refresh);
    return r;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 50;
    std::vector<size_t> sizes = {10, 1000, 3000, 10000, 30000};
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc) {
            sizes.clear();
            for (char *p = std::strtok(argv[++i], ","); p; p = std::strtok(NULL, ","))
                sizes.push_back((size_t)std::atol(p));
        } else {
            std::fprintf(stderr, "usage: bench_enumports [--rounds N] [--sizes A,B,C]\n");
            return 2;
        }
    }
    if (sizes.empty()) return 2;
    char tmpl[] = "/tmp/ktxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;

    std::vector<Result> results;
    for (size_t n : sizes) results.push_back(Measure(root, n, rounds));

    std::printf("%8s %12s %12s %9s %16s %9s %14s %8s %10s %10s\n", "ports", "start (ms)",
                "pair (us)", "us/port", "pair+refresh(us)", "us/port", "registry (us)",
                "growth", "growth+ref", "-registry");
    for (size_t i = 0; i < results.size(); i++) {
        const Result &r = results[i];
        char g1[32] = "-", g2[32] = "-", g3[32] = "-";
        if (i > 0) {
            const Result &p = results[i - 1];
            double f = (double)r.ports / p.ports;
            std::snprintf(g1, sizeof g1, "%.2f", r.pairUs / p.pairUs / f);
            std::snprintf(g2, sizeof g2, "%.2f", r.pairRefreshUs / p.pairRefreshUs / f);
            std::snprintf(g3, sizeof g3, "%.2f",
                          (r.pairRefreshUs - r.registryUs) / (p.pairRefreshUs - p.registryUs) / f);
        }
        std::printf("%8zu %12.2f %12.1f %9.3f %16.1f %9.3f %14.1f %8s %10s %10s\n", r.ports,
                    r.startUs / 1000, r.pairUs, r.pairUs / r.ports, r.pairRefreshUs,
                    r.pairRefreshUs / r.ports, r.registryUs, g1, g2, g3);
    }
    std::printf("fitted exponent from 1,000 ports: start %.2f, pair %.2f, pair+refresh %.2f\n",
                FittedExponent(results, &Result::startUs), FittedExponent(results, &Result::pairUs),
                FittedExponent(results, &Result::pairRefreshUs));
    const Result &last = results.back();
    std::printf("bytes per port at %zu ports: list %.0f, index %.1f (%zu-bit pointers)\n",
                last.ports, last.listBytes, IndexBytesPerPort(last.ports), sizeof(void *) * 8);
    std::printf("(a pair is the spooler's sizing call and filling call; registry is the\n"
                " registry calls of one reload made alone; growth is the time's factor over\n"
                " the size before divided by the ports' factor, 1.0 being linear; -registry\n"
                " is the growth of a refreshing pair without the registry's share)\n");
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
