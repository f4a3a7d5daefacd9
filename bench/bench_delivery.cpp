/*
 * bench_delivery.cpp - how fast the system delivers an LPR job, against a
 * plain sender doing the same exchange with nothing else.
 *
 * Two measurements, both against the embedded receiver on loopback (which
 * here counts the bytes and stores nothing):
 *   1. a large spool file: the system's delivery (EndDocPort of a job on
 *      an LPR port, reached through the table that InitializeMonitorEx
 *      fills) against a plain sender that makes the same 512-byte sends of
 *      the same file on one socket;
 *   2. a small job end to end: StartDocPort, WritePort, EndDocPort against
 *      a bare client that connects and makes the same exchange, repeated.
 * Usage: bench_delivery [--mib N] [--rounds N] [--small-bytes N] [--small-jobs N]
 * (see bench/README.md).  Throughputs are in MiB/s of the file's bytes;
 * the large file goes out --rounds times each way, the two senders taking
 * turns, and the medians are compared, so that a burst of other work on
 * the machine does not decide the ratio.
 */
/* The host's Win32 headers one by one, without the sockets' (whose names
 * would clash with the Linux sockets of the plain sender and receiver). */
#include "platform/host/w32base.h"
#include "platform/host/w32kernel.h"
#include "platform/host/w32spool.h"
#include "platform/host/w32user.h"
#include "platform/monitor95.h"
#include "platform/host/sim.h"
#include "tools/ktxspool/lpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/* The module's two exports, linked in statically here. */
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR registryRoot, LPMONITOR95 monitor);

namespace {

/* Registry keys of the product (product key, version key). */
constexpr const char *kProductKey = "Software\\Vandrel\\Mirandel LPR";
constexpr const char *kVersionKey = "Software\\Vandrel\\Mirandel LPR\\1.60";
constexpr const char *kPrinter = "Bench Printer";
constexpr const char *kQueue = "TOUZYAUJAM208";
constexpr size_t kSendBlock = 512;     /* the system's send size */
constexpr size_t kSpoolBlock = 4096;   /* what the bench hands WritePort */

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

/* MakeFile - a file of the given size with bytes that are not all alike. */
bool MakeFile(const std::string &path, unsigned long long size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); i++) block[i] = (unsigned char)(i * 131 + (i >> 8));
    unsigned long long left = size;
    while (left) {
        size_t n = (size_t)std::min<unsigned long long>(left, block.size());
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        left -= n;
    }
    return std::fclose(f) == 0;
}

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool SendAll(int fd, const void *p, size_t n) {
    const char *c = (const char *)p;
    while (n) {
        ssize_t k = ::send(fd, c, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        c += k;
        n -= (size_t)k;
    }
    return true;
}

bool Ack(int fd) {
    char b[1024];
    return ::recv(fd, b, sizeof b, 0) == 1 && b[0] == 0;
}

/* PlainSend - the bare exchange: command, header, the file in 512-byte
 * reads and sends, the zero byte, three acknowledgements. */
bool PlainSend(int port, const std::string &path, unsigned long long size, int number) {
    int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    int in = ::open(path.c_str(), O_RDONLY);
    char line[300];
    std::snprintf(line, sizeof line, "\x02%s\n", kQueue);
    bool ok = in >= 0 && SendAll(fd, line, std::strlen(line)) && Ack(fd);
    std::snprintf(line, sizeof line, "\x03%llu dfA%03dbench\n", size, number % 1000);
    ok = ok && SendAll(fd, line, std::strlen(line)) && Ack(fd);
    char block[kSendBlock];
    while (ok) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n <= 0) break;
        ok = ::send(fd, block, (size_t)n, MSG_NOSIGNAL) == n;
    }
    ok = ok && SendAll(fd, "", 1) && Ack(fd);
    if (in >= 0) ::close(in);
    ::close(fd);
    return ok;
}

struct Machine {
    std::string root;
    MONITOR95 table{};
};

/* StartMachine - a fresh machine whose port KTX1 points at the receiver,
 * with the monitor loaded through its entry point and table. */
bool StartMachine(Machine &m, int receiverPort) {
    char tmpl[] = "/tmp/ktxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    m.root = tmpl;
    sim::ResetMachine(m.root);
    fs::create_directories(m.root + "/KTXSPOOL");
    sim::RegSetString(kVersionKey, "TempDir", "C:\\KTXSPOOL");
    sim::RegSetString(kVersionKey, "Dir", "C:\\KTXSPOOL");
    const std::string key = std::string(kProductKey) + "\\KTX1";
    sim::RegCreatePath(key);
    sim::RegSetString(key, "PrinterIP", "127.0.0.1");
    sim::RegSetString(key, "PortNo", std::to_string(receiverPort));
    sim::RegSetString(key, "QueueName", kQueue);
    sim::RegSetString(key, "TimeOut", "60");
    sim::PrinterSpec p;
    p.name = kPrinter;
    sim::AddPrinter(p);
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    return InitializeMonitorEx((LPSTR) "", &m.table) != FALSE;
}

/* SystemJob - one job through the table; the data comes from path in
 * WritePort blocks.  *spool and *deliver get the two phases' times. */
bool SystemJob(Machine &m, DWORD jobId, const std::string &path, double *spool, double *deliver) {
    sim::JobSpec job;
    job.id = jobId;
    job.status = JOB_STATUS_PRINTING;
    sim::AddJob(kPrinter, job);
    HANDLE port = NULL;
    if (!m.table.pfnOpenPort((LPSTR) "KTX1", &port)) return false;
    auto t0 = Clock::now();
    DOC_INFO_1A doc{};
    doc.pDocName = (LPSTR) "bench";
    doc.pDatatype = (LPSTR) "RAW";
    if (!m.table.pfnStartDocPort(port, (LPSTR)kPrinter, jobId, 1, (LPBYTE)&doc)) return false;
    FILE *in = std::fopen(path.c_str(), "rb");
    bool ok = in != nullptr;
    std::vector<BYTE> block(kSpoolBlock);
    while (ok) {
        size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n == 0) break;
        size_t at = 0;
        while (ok && at < n) {
            DWORD wrote = 0;
            ok = m.table.pfnWritePort(port, block.data() + at, (DWORD)(n - at), &wrote) && wrote > 0;
            at += wrote;
        }
    }
    if (in) std::fclose(in);
    auto t1 = Clock::now();
    BOOL delivered = m.table.pfnEndDocPort(port);
    auto t2 = Clock::now();
    m.table.pfnClosePort(port);
    sim::RemoveJob(kPrinter, jobId);
    *spool = Seconds(t0, t1);
    *deliver = Seconds(t1, t2);
    return ok && delivered;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long mib = 256, smallBytes = 4096;
    int smallJobs = 200, rounds = 3;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--small-bytes" && i + 1 < argc) smallBytes = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--small-jobs" && i + 1 < argc) smallJobs = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--mib N] [--rounds N] [--small-bytes N] [--small-jobs N]\n",
                         argv[0]);
            return 2;
        }
    }

    ktxspool::LpdServer receiver;
    ktxspool::LpdOptions o;
    o.store = false;
    std::string error;
    if (!receiver.Start(o, &error)) {
        std::fprintf(stderr, "bench: receiver: %s\n", error.c_str());
        return 1;
    }
    Machine m;
    if (!StartMachine(m, receiver.Port())) {
        std::fprintf(stderr, "bench: the monitor did not start\n");
        return 1;
    }
    const std::string big = m.root + "/big.bin", small = m.root + "/small.bin";
    const unsigned long long size = mib << 20;
    if (!MakeFile(big, size) || !MakeFile(small, smallBytes)) {
        std::fprintf(stderr, "bench: cannot write the data files under %s\n", m.root.c_str());
        return 1;
    }
    std::printf("bench: %llu MiB file, sends of %zu bytes, receiver on 127.0.0.1:%d\n", mib,
                kSendBlock, receiver.Port());

    /* 1. large file: plain sender and the system by turns; medians. */
    std::vector<double> plainTimes, deliverTimes, spoolTimes;
    double mibs = (double)size / (1 << 20);
    for (int r = 0; r < rounds; r++) {
        auto t0 = Clock::now();
        bool plainOk = PlainSend(receiver.Port(), big, size, r + 1);
        plainTimes.push_back(Seconds(t0, Clock::now()));
        double spool = 0, deliver = 0;
        bool sysOk = SystemJob(m, (DWORD)(1 + r), big, &spool, &deliver);
        if (!plainOk || !sysOk) {
            std::fprintf(stderr, "bench: a delivery failed (plain %d, system %d)\n", plainOk, sysOk);
            return 1;
        }
        deliverTimes.push_back(deliver);
        spoolTimes.push_back(spool);
        std::printf("  round %d: plain %7.1f MiB/s, system %7.1f MiB/s\n", r + 1,
                    mibs / plainTimes.back(), mibs / deliver);
    }
    double plain = Median(plainTimes), deliver = Median(deliverTimes);
    std::printf("large file  plain sender      %8.3f s  %9.1f MiB/s  (median of %d)\n", plain,
                mibs / plain, rounds);
    std::printf("large file  system delivery   %8.3f s  %9.1f MiB/s  (spooling before it: %.3f s)\n",
                deliver, mibs / deliver, Median(spoolTimes));
    std::printf("large file  ratio system/plain throughput: %.3f\n", plain / deliver);

    /* 2. small job end to end, repeated; medians. */
    std::vector<double> sysTimes, bareTimes;
    for (int i = 0; i < smallJobs; i++) {
        auto a = Clock::now();
        if (!PlainSend(receiver.Port(), small, smallBytes, i)) return 1;
        bareTimes.push_back(Seconds(a, Clock::now()));
        double s = 0, d = 0;
        if (!SystemJob(m, (DWORD)(100 + i), small, &s, &d)) {
            std::fprintf(stderr, "bench: small job %d failed\n", i);
            return 1;
        }
        sysTimes.push_back(s + d);
    }
    double bare = Median(bareTimes), sys = Median(sysTimes);
    std::printf("small job   %llu bytes x %d, median end to end: bare client %.3f ms, "
                "system %.3f ms (ratio %.2f)\n",
                smallBytes, smallJobs, bare * 1e3, sys * 1e3, sys / bare);
    receiver.Stop();
    std::error_code ec;
    fs::remove_all(m.root, ec);
    return 0;
}
