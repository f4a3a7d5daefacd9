/*
 * bench_raw.cpp - how fast the system delivers a raw port's job to a real
 * raw printer daemon, Debian's p910nd (writing each job to a file), against
 * a plain sender doing the same work with nothing else.
 *
 * One command, one short report (see bench/README.md):
 *   1. a --mib MiB job (default 64), --rounds times (default 5), by turns:
 *      the system (StartDocPort, WritePort in 4096-byte blocks, EndDocPort
 *      through the table that InitializeMonitorEx fills, on a port with
 *      Protocol 2) and a plain sender (the file read and sent 512 bytes at
 *      a time on one socket, the sending side shut, a read until p910nd
 *      closes).  The transfer of each runs from its connect to its close;
 *      the system's is timed by wrapping the host platform's connect and
 *      closesocket with the linker's --wrap (bench/CMakeLists.txt).
 *   2. a 4 KiB job (--small-jobs times, default 50), end to end: the
 *      system from StartDocPort to the return of EndDocPort, the plain
 *      sender from its connect to the close.
 *   3. p910nd's side of the last big job of each: the bytes it read and
 *      wrote (/proc/PID/io rchar and wchar: the job's bytes, plus what the
 *      program itself loads), its exit status, and its file against the
 *      job, byte for byte.
 * p910nd serves each connection on a free loopback port, started as inetd
 * starts it (tests/support/p910nd.cpp).  Measured, never asserted: the
 * exit status is 1 only when a delivery or p910nd failed.
 */
/* The host's Win32 headers one by one, without the sockets' (whose names
 * would clash with the Linux sockets of the plain sender). */
#include "platform/core/w32base.h"
#include "platform/kernel32/w32kernel.h"
#include "platform/winspool/w32spool.h"
#include "platform/user32/w32user.h"
#include "platform/monitor95.h"
#include "platform/sim.h"
#include "raw_printer.h"
#include "bench_wire_times.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR registryRoot, LPMONITOR95 monitor);

namespace {

constexpr const char *kProductKey = "Software\\Vandrel\\Mirandel LPR";
constexpr const char *kVersionKey = "Software\\Vandrel\\Mirandel LPR\\1.60";
constexpr const char *kPrinter = "Bench Printer";
constexpr size_t kSendBlock = 512;   /* the system's send size */
constexpr size_t kSpoolBlock = 4096; /* WritePort blocks */

std::string Pattern(size_t n) {
    std::string b(n, 0);
    for (size_t i = 0; i < n; i++) b[i] = (char)(i * 131 + (i >> 8));
    return b;
}

struct Machine {
    std::string root;
    MONITOR95 table{};
    DWORD nextJob = 1;
};

bool StartMachine(Machine &m, int printerPort) {
    char tmpl[] = "/tmp/ktxbenchraw.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    m.root = tmpl;
    sim::ResetMachine(m.root);
    fs::create_directories(m.root + "/KTXSPOOL");
    sim::RegSetString(kVersionKey, "TempDir", "C:\\KTXSPOOL");
    sim::RegSetString(kVersionKey, "Dir", "C:\\KTXSPOOL");
    const std::string key = std::string(kProductKey) + "\\KTX1";
    sim::RegCreatePath(key);
    sim::RegSetString(key, "PrinterIP", "127.0.0.1");
    sim::RegSetString(key, "TimeOut", "60");
    sim::RegSetString(key, "PortNo", std::to_string(printerPort));
    sim::RegSetDword(key, "Protocol", 2);
    sim::PrinterSpec p;
    p.name = kPrinter;
    sim::AddPrinter(p);
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    return InitializeMonitorEx((LPSTR) "", &m.table) != FALSE;
}

/* SystemJob - the job through the table; *transfer from connect to
 * closesocket, *total from StartDocPort to the return of EndDocPort. */
bool SystemJob(Machine &m, const std::string &data, double *transfer, double *total) {
    DWORD jobId = m.nextJob++;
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
    bool ok = true;
    for (size_t at = 0; ok && at < data.size();) {
        DWORD n = (DWORD)std::min(kSpoolBlock, data.size() - at), wrote = 0;
        ok = m.table.pfnWritePort(port, (LPBYTE)data.data() + at, n, &wrote) && wrote > 0;
        at += wrote;
    }
    ConnectAt = CloseAt = Clock::time_point();
    BOOL ended = m.table.pfnEndDocPort(port);
    auto t1 = Clock::now();
    m.table.pfnClosePort(port);
    sim::RemoveJob(kPrinter, jobId);
    *transfer = Seconds(ConnectAt, CloseAt);
    *total = Seconds(t0, t1);
    return ok && ended;
}

/* PlainSend - the file read and sent 512 bytes at a time, the sending
 * side shut, then reads until the printer closes; connect to close. */
bool PlainSend(int port, const std::string &path, double *seconds) {
    auto t0 = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (fd < 0 || ::connect(fd, (sockaddr *)&a, sizeof a) != 0) return false;
    int in = ::open(path.c_str(), O_RDONLY);
    char block[kSendBlock];
    bool ok = in >= 0;
    for (ssize_t n; ok && (n = ::read(in, block, sizeof block)) > 0;)
        for (ssize_t at = 0; ok && at < n;) {
            ssize_t k = ::send(fd, block + at, (size_t)(n - at), MSG_NOSIGNAL);
            ok = k > 0;
            at += k;
        }
    if (in >= 0) ::close(in);
    ok = ok && ::shutdown(fd, SHUT_WR) == 0;
    char answer[1024];
    ssize_t k = -1;
    while (ok && (k = ::recv(fd, answer, sizeof answer, 0)) > 0) {
    }
    ok = ok && k == 0;
    ::close(fd);
    *seconds = Seconds(t0, Clock::now());
    return ok;
}

/* Served - p910nd's record of the job just sent: it ended by itself and
 * its file is the job (compared when check is set); the file is removed. */
bool Served(P910nd &printer, size_t n, const std::string &data, bool check, P910ndJob *out) {
    std::vector<P910ndJob> jobs = printer.Jobs(n);
    if (jobs.size() < n) return false;
    *out = jobs[n - 1];
    bool ok = out->exitStatus == 0 && fs::file_size(out->output) == data.size();
    if (ok && check) {
        std::ifstream f(out->output, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ok = got == data;
    }
    fs::remove(out->output);
    return ok;
}

void Describe(const char *who, const P910ndJob &j, size_t size) {
    std::printf("  p910nd after the %s's last job: read %lld bytes (rchar), wrote %lld bytes (wchar) for a job of %zu;"
                " exit status %d, signal %d; its file was the job byte for byte\n",
                who, j.readBytes, j.writtenBytes, size, j.exitStatus, j.signal);
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long mib = 64;
    int rounds = 5, smallJobs = 50;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) mib = std::max(1ull, std::strtoull(argv[++i], nullptr, 10));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--small-jobs" && i + 1 < argc) smallJobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--quick") mib = 4, rounds = 1, smallJobs = 5;
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--mib N] [--rounds N] [--small-jobs N]\n", argv[0]);
            return 2;
        }
    }
    std::string why;
    if (!P910nd::Available(&why)) {
        std::fprintf(stderr, "bench_raw: %s\n", why.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/ktxp910nd.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string jobsDir = tmpl;
    P910nd printer(jobsDir);
    Machine m;
    if (!StartMachine(m, printer.Port())) {
        std::fprintf(stderr, "bench_raw: the monitor did not start\n");
        return 1;
    }
    const std::string big = Pattern((size_t)(mib << 20)), small = Pattern(4096);
    const std::string bigFile = jobsDir + "/big.bin", smallFile = jobsDir + "/small.bin";
    std::ofstream(bigFile, std::ios::binary) << big;
    std::ofstream(smallFile, std::ios::binary) << small;
    size_t served = 0;
    int status = 0;

    std::printf("raw port to p910nd on 127.0.0.1:%d\n", printer.Port());
    /* 1. the big job, by turns */
    std::vector<double> sys, plain;
    P910ndJob lastSystem, lastPlain;
    for (int r = 0; r < rounds; r++)
        for (int turn = 0; turn < 2; turn++) {
            bool system = (r + turn) % 2 == 0;
            double t = 0, total = 0;
            bool ok = system ? SystemJob(m, big, &t, &total) : PlainSend(printer.Port(), bigFile, &t);
            ok = ok && Served(printer, ++served, big, r == rounds - 1 || r == 0, system ? &lastSystem : &lastPlain);
            if (!ok) {
                std::fprintf(stderr, "bench_raw: a %s job of %llu MiB failed\n", system ? "system" : "plain", mib);
                status = 1;
                continue;
            }
            (system ? sys : plain).push_back(t);
        }
    double s = Quantile(sys, 0.5), p = Quantile(plain, 0.5), size = (double)mib;
    std::printf("  %llu MiB, %d rounds (medians, connect to close): plain 512 %.1f ms %.1f MiB/s | system %.1f ms "
                "%.1f MiB/s | ratio system/plain throughput %.3f\n",
                mib, rounds, p * 1e3, size / p, s * 1e3, size / s, p / s);
    if (!sys.empty()) Describe("system", lastSystem, big.size());
    if (!plain.empty()) Describe("plain sender", lastPlain, big.size());

    /* 2. the 4 KiB job, by turns */
    std::vector<double> sysTotal, sysTransfer, plainSmall;
    for (int j = 0; j < smallJobs; j++)
        for (int turn = 0; turn < 2; turn++) {
            bool system = (j + turn) % 2 == 0;
            double t = 0, total = 0;
            P910ndJob job;
            bool ok = system ? SystemJob(m, small, &t, &total) : PlainSend(printer.Port(), smallFile, &t);
            ok = ok && Served(printer, ++served, small, true, &job);
            if (!ok) {
                status = 1;
                continue;
            }
            if (system) sysTotal.push_back(total), sysTransfer.push_back(t);
            else plainSmall.push_back(t);
        }
    std::printf("  4 KiB, %d jobs each: system StartDocPort to EndDocPort median %.3f ms (p90 %.3f), its connect to "
                "close %.3f ms | plain sender connect to close median %.3f ms (p90 %.3f)\n",
                smallJobs, Quantile(sysTotal, 0.5) * 1e3, Quantile(sysTotal, 0.9) * 1e3,
                Quantile(sysTransfer, 0.5) * 1e3, Quantile(plainSmall, 0.5) * 1e3, Quantile(plainSmall, 0.9) * 1e3);

    std::error_code ec;
    fs::remove_all(jobsDir, ec);
    fs::remove_all(m.root, ec);
    return status;
}
