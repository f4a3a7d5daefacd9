/*
 * bench_delivery.cpp - how fast the system delivers and spools an LPR job,
 * against plain senders and writers doing the same work with nothing else.
 *
 * One command, one short report (see bench/README.md):
 *   1. delivery of 4 KiB, 1 MiB and --mib MiB jobs: the system (EndDocPort
 *      through the table that InitializeMonitorEx fills) against two plain
 *      senders that make the same exchange with 512-byte sends, one reading
 *      the file 512 bytes at a time, the other 64 KiB at a time as the
 *      system does (both turn TCP_NODELAY on before the zero byte, so that
 *      none waits for a delayed acknowledgement at the end and the ratio
 *      shows the cost per block); the three take turns at going first.  The system's EndDocPort is cut
 *      in three: before the connect (closing the spool file, the status
 *      queries, Windows Sockets start, the attempt's pause), the transfer
 *      (connect to closesocket, the same span as the plain sender's), and
 *      after it (closesocket, the spool file's delete, the spooler calls).
 *      CPU time (user, system; getrusage of the sending thread) per MiB.
 *   2. small-job latency, end to end, median and 90th percentile: the
 *      system (StartDocPort, WritePort, EndDocPort) against a bare client
 *      with and without TCP_NODELAY.
 *   3. spooling: WritePort in 512- and 4096-byte blocks against plain
 *      write(2) of the same blocks into a file of the same directory.
 * Each of 1 and 2 runs against the embedded receiver (counts bytes,
 * stores nothing) and, when KTX_LPD_PORT names one, against the real BSD
 * lpd on loopback (whose stored files of the bench are removed again).
 * Ratios are what to compare: absolute times depend on the machine.
 *
 * The split of EndDocPort uses the linker's --wrap of the host platform's
 * connect, closesocket and DeleteFileA (bench/CMakeLists.txt): the wrappers
 * note the time and call the real function.
 */
/* The host's Win32 headers one by one, without the sockets' (whose names
 * would clash with the Linux sockets of the plain sender and receiver). */
#include "platform/core/w32base.h"
#include "platform/kernel32/w32kernel.h"
#include "platform/winspool/w32spool.h"
#include "platform/user32/w32user.h"
#include "platform/monitor95.h"
#include "platform/sim.h"
#include "tools/ktxspool/lpd_server.h"
#include "bench_wire_times.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

/* The module's two exports, linked in statically here. */
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR registryRoot, LPMONITOR95 monitor);

/* ---- Timestamps of the system's delivery (linker --wrap) ---- */

namespace {
double DeleteSeconds = 0;
}

/* connect and closesocket are wrapped in bench_wire_times.cpp; DeleteFileA
 * here, with the same mangled-name --wrap prefixes. */
extern "C" {
BOOL __real__Z11DeleteFileAPKc(LPCSTR path);
BOOL __wrap__Z11DeleteFileAPKc(LPCSTR path) {
    auto t = Clock::now();
    BOOL r = __real__Z11DeleteFileAPKc(path);
    DeleteSeconds += std::chrono::duration<double>(Clock::now() - t).count();
    return r;
}
}

namespace {

constexpr const char *kProductKey = "Software\\Vandrel\\Mirandel LPR";
constexpr const char *kVersionKey = "Software\\Vandrel\\Mirandel LPR\\1.60";
constexpr const char *kPrinter = "Bench Printer";
constexpr const char *kQueue = "TOUZYAUJAM208";
constexpr const char *kHost = "KTXBENCH";  /* the data files' host name */
constexpr size_t kSendBlock = 512;         /* the system's send size */
constexpr size_t kSpoolBlock = 4096;       /* WritePort blocks of a delivery job */
constexpr size_t kBigRead = 65536;         /* the system's ReadFile size */

/* Quiet - a pause before each timed job, so that the receiver's end of
 * the job before (joining its thread, lpd reaping its child) does not
 * fall on the next sender. */
void Quiet() { usleep(2000); }

/* ThreadCpu - user and system CPU seconds of the calling thread. */
void ThreadCpu(double *user, double *sys) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    *user = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6;
    *sys = u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

/* Pattern - a block of bytes that are not all alike. */
std::vector<unsigned char> Pattern(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; i++) b[i] = (unsigned char)(i * 131 + (i >> 8));
    return b;
}

bool MakeFile(const std::string &path, unsigned long long size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> block = Pattern(1 << 20);
    for (unsigned long long left = size; left;) {
        size_t n = (size_t)std::min<unsigned long long>(left, block.size());
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        left -= n;
    }
    return std::fclose(f) == 0;
}

int ConnectTo(const std::string &addr, int port, bool noDelay) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (noDelay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = inet_addr(addr.c_str());
    if (::connect(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
    ::close(fd);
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

/* One job's times, in seconds. */
struct Run {
    double pre = 0, transfer = 0, post = 0, del = 0, total = 0, spool = 0;
    double user = 0, sys = 0;
};

/* How a plain sender treats Nagle's algorithm: leaves it on, turns it off
 * before the zero byte (what the system does from its last block on), or
 * turns it off for the whole connection. */
enum Nagle { NAGLE_ON, NAGLE_OFF_AT_END, NAGLE_OFF };

/* PlainSend - the bare exchange: command, header, the file in reads of
 * readSize bytes and 512-byte sends, the zero byte, three
 * acknowledgements.  transfer runs from before the connect to the last
 * acknowledgement, post is the close. */
bool PlainSend(const std::string &addr, int port, const std::string &path, unsigned long long size, int number, Nagle nagle,
               Run *run, size_t readSize = kSendBlock) {
    double u0, s0, u1, s1;
    ThreadCpu(&u0, &s0);
    auto t0 = Clock::now();
    int fd = ConnectTo(addr, port, nagle == NAGLE_OFF);
    if (fd < 0) return false;
    int in = ::open(path.c_str(), O_RDONLY);
    char line[300];
    std::snprintf(line, sizeof line, "\x02%s\n", kQueue);
    bool ok = in >= 0 && SendAll(fd, line, std::strlen(line)) && Ack(fd);
    std::snprintf(line, sizeof line, "\x03%llu dfA%03d%s\n", size, number % 1000, kHost);
    ok = ok && SendAll(fd, line, std::strlen(line)) && Ack(fd);
    static char block[kBigRead];
    while (ok) {
        ssize_t n = ::read(in, block, readSize);
        if (n <= 0) break;
        for (ssize_t at = 0; ok && at < n; at += (ssize_t)kSendBlock) {
            size_t piece = std::min((size_t)(n - at), kSendBlock);
            ok = ::send(fd, block + at, piece, MSG_NOSIGNAL) == (ssize_t)piece;
        }
    }
    int one = 1;
    if (nagle == NAGLE_OFF_AT_END) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ok = ok && SendAll(fd, "", 1) && Ack(fd);
    auto t1 = Clock::now();
    if (in >= 0) ::close(in);
    ::close(fd);
    auto t2 = Clock::now();
    ThreadCpu(&u1, &s1);
    run->transfer = Seconds(t0, t1);
    run->post = Seconds(t1, t2);
    run->total = Seconds(t0, t2);
    run->user = u1 - u0;
    run->sys = s1 - s0;
    return ok;
}

struct Machine {
    std::string root;
    MONITOR95 table{};
    DWORD nextJob = 1;
    const char *port = "KTX1";   /* the port the next jobs go to */
};

/* AddLprPort - a port key pointing at this address and TCP port. */
void AddLprPort(const char *name, const std::string &addr, int port) {
    const std::string key = std::string(kProductKey) + "\\" + name;
    sim::RegCreatePath(key);
    sim::RegSetString(key, "PrinterIP", addr);
    sim::RegSetString(key, "QueueName", kQueue);
    sim::RegSetString(key, "TimeOut", "60");
    sim::RegSetString(key, "PortNo", std::to_string(port));
}

/* StartMachine - a fresh machine with port KTX1 for the embedded receiver
 * and KTX2 for the real lpd (when there is one), the monitor loaded
 * through its entry point and table. */
bool StartMachine(Machine &m, int receiverPort, const std::string &lpdAddr, int lpdPort) {
    char tmpl[] = "/tmp/ktxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    m.root = tmpl;
    sim::ResetMachine(m.root);
    sim::SetComputerName(kHost);
    fs::create_directories(m.root + "/KTXSPOOL");
    sim::RegSetString(kVersionKey, "TempDir", "C:\\KTXSPOOL");
    sim::RegSetString(kVersionKey, "Dir", "C:\\KTXSPOOL");
    AddLprPort("KTX1", "127.0.0.1", receiverPort);
    if (lpdPort) AddLprPort("KTX2", lpdAddr, lpdPort);
    /* A printer off loopback: only inside network namespaces of our own
     * (tools/slow-link.sh). */
    if (lpdPort && lpdAddr.compare(0, 4, "127.") != 0) sim::AllowRealNetwork(true);
    sim::PrinterSpec p;
    p.name = kPrinter;
    sim::AddPrinter(p);
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    return InitializeMonitorEx((LPSTR) "", &m.table) != FALSE;
}

/* NextChunk - the next write of size bytes that repeat source, at offset
 * at, in blocks of `block`: its length, and *from its start in source (a
 * write never runs past the end of source). */
size_t NextChunk(const std::vector<unsigned char> &source, unsigned long long size, size_t block,
                 unsigned long long at, size_t *from) {
    size_t n = (size_t)std::min<unsigned long long>(block, size - at);
    *from = (size_t)(at % source.size());
    return std::min(n, source.size() - *from);
}

/* SystemJob - one job through the table: StartDocPort, WritePort of data
 * (size bytes, repeating the source) in blocks of `block`, EndDocPort.
 * With deliver false the job is deleted in the queue before EndDocPort,
 * which then only removes the spool file (for the spooling figures). */
bool SystemJob(Machine &m, const std::vector<unsigned char> &source, unsigned long long size, size_t block,
               bool deliver, Run *run) {
    DWORD jobId = m.nextJob++;
    sim::JobSpec job;
    job.id = jobId;
    job.status = JOB_STATUS_PRINTING;
    sim::AddJob(kPrinter, job);
    HANDLE port = NULL;
    if (!m.table.pfnOpenPort((LPSTR)m.port, &port)) return false;
    auto t0 = Clock::now();
    DOC_INFO_1A doc{};
    doc.pDocName = (LPSTR) "bench";
    doc.pDatatype = (LPSTR) "RAW";
    if (!m.table.pfnStartDocPort(port, (LPSTR)kPrinter, jobId, 1, (LPBYTE)&doc)) return false;
    bool ok = true;
    for (unsigned long long at = 0; ok && at < size;) {
        size_t from;
        size_t n = NextChunk(source, size, block, at, &from);
        DWORD wrote = 0;
        ok = m.table.pfnWritePort(port, (LPBYTE)source.data() + from, (DWORD)n, &wrote) && wrote > 0;
        at += wrote;
    }
    auto t1 = Clock::now();
    if (!deliver) sim::OrJobStatus(kPrinter, jobId, JOB_STATUS_DELETING);
    double u0, s0, u1, s1;
    ThreadCpu(&u0, &s0);
    ConnectAt = CloseAt = Clock::time_point();
    DeleteSeconds = 0;
    BOOL ended = m.table.pfnEndDocPort(port);
    auto t2 = Clock::now();
    ThreadCpu(&u1, &s1);
    m.table.pfnClosePort(port);
    sim::RemoveJob(kPrinter, jobId);
    run->spool = Seconds(t0, t1);
    run->total = Seconds(t0, t2);
    if (deliver) {
        run->pre = Seconds(t1, ConnectAt);
        run->transfer = Seconds(ConnectAt, CloseAt);
        run->post = Seconds(CloseAt, t2);
    }
    run->del = DeleteSeconds;
    run->user = u1 - u0;
    run->sys = s1 - s0;
    return ok && (ended || !deliver);
}

/* PlainWrite - the same blocks with write(2) into a new file; the time of
 * the open and the writes (the close is not counted, as for spooling). */
bool PlainWrite(const std::string &path, const std::vector<unsigned char> &source, unsigned long long size,
                size_t block, double *seconds) {
    auto t0 = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (unsigned long long at = 0; ok && at < size;) {
        size_t from;
        size_t n = NextChunk(source, size, block, at, &from);
        ok = ::write(fd, source.data() + from, n) == (ssize_t)n;
        at += n;
    }
    *seconds = Seconds(t0, Clock::now());
    ::close(fd);
    ::unlink(path.c_str());
    return ok;
}

double Median(const std::vector<double> &v) { return Quantile(v, 0.5); }

/* Peer - where the jobs go: the embedded receiver or the real lpd, whose
 * stored files of the bench are removed after each job. */
struct Peer {
    std::string name;
    std::string addr;
    int port = 0;
    std::string spool;   /* the queue's directory of a real lpd; "" none */
    const char *monitorPort = "KTX1"; /* the system's port that goes there */
    void Clean() const {
        if (spool.empty()) return;
        std::error_code ec;
        for (auto &e : fs::directory_iterator(spool, ec)) {
            std::string n = e.path().filename().string();
            if (n.size() > 6 && n.compare(n.size() - std::strlen(kHost), std::string::npos, kHost) == 0)
                fs::remove(e.path(), ec);
        }
    }
};

std::string SizeText(unsigned long long size) {
    char t[32];
    if (size >= (1ull << 20)) std::snprintf(t, sizeof t, "%llu MiB", size >> 20);
    else std::snprintf(t, sizeof t, "%llu KiB", size >> 10);
    return t;
}

/* Delivery - the two plain senders and the system by turns on one size. */
bool Delivery(Machine &m, const Peer &peer, const std::string &file, const std::vector<unsigned char> &source,
              unsigned long long size, int rounds, int *number) {
    /* [0] plain with 512-byte reads, [1] plain with 64 KiB reads, [2] the system */
    std::vector<double> t[3], user[3], sys[3], pre, post, del;
    m.port = peer.monitorPort;
    for (int r = 0; r < rounds; r++) {
        for (int turn = 0; turn < 3; turn++) {
            int who = (r + turn) % 3;  /* each goes first in turn */
            Quiet();
            Run run;
            bool ok = who == 2 ? SystemJob(m, source, size, kSpoolBlock, true, &run)
                               : PlainSend(peer.addr, peer.port, file, size, (*number)++, NAGLE_OFF_AT_END, &run,
                                           who == 0 ? kSendBlock : kBigRead);
            peer.Clean();
            if (!ok) {
                std::fprintf(stderr, "bench: a %s delivery to %s failed\n", who == 2 ? "system" : "plain",
                             peer.name.c_str());
                return false;
            }
            t[who].push_back(run.transfer);
            user[who].push_back(run.user);
            sys[who].push_back(run.sys);
            if (who == 2) pre.push_back(run.pre), post.push_back(run.post), del.push_back(run.del);
        }
    }
    double mib = (double)size / (1 << 20);
    double p = Median(t[0]), b = Median(t[1]), s = Median(t[2]);
    std::printf("  %-8s plain 512 %8.2f ms %7.1f MiB/s | plain 64K %8.2f ms %7.1f MiB/s | system %8.2f ms %7.1f MiB/s"
                " | ratio %.3f / %.3f | before %.2f ms, after %.2f ms (delete %.2f)\n",
                SizeText(size).c_str(), p * 1e3, mib / p, b * 1e3, mib / b, s * 1e3, mib / s, p / s, b / s,
                Median(pre) * 1e3, Median(post) * 1e3, Median(del) * 1e3);
    if (size >= (1ull << 20))
        std::printf("  %-8s CPU per MiB (user+sys, ms): plain 512 %.2f+%.2f | plain 64K %.2f+%.2f | system %.2f+%.2f\n",
                    "", Median(user[0]) * 1e3 / mib, Median(sys[0]) * 1e3 / mib, Median(user[1]) * 1e3 / mib,
                    Median(sys[1]) * 1e3 / mib, Median(user[2]) * 1e3 / mib, Median(sys[2]) * 1e3 / mib);
    return true;
}

/* SmallJobs - end-to-end latency of n small jobs: bare client without and
 * with TCP_NODELAY, and the system, taking turns. */
bool SmallJobs(Machine &m, const Peer &peer, const std::string &file, const std::vector<unsigned char> &source,
               unsigned long long size, int n, int *number) {
    std::vector<double> nagle, nodelay, sys, sysTransfer, sysSpool, sysPre;
    m.port = peer.monitorPort;
    for (int i = 0; i < n; i++) {
        for (int turn = 0; turn < 3; turn++) {
            int who = (i + turn) % 3;
            Quiet();
            Run r;
            bool ok = who == 2 ? SystemJob(m, source, size, kSpoolBlock, true, &r)
                               : PlainSend(peer.addr, peer.port, file, size, (*number)++, who == 1 ? NAGLE_OFF : NAGLE_ON, &r);
            peer.Clean();
            if (!ok) {
                std::fprintf(stderr, "bench: small job %d (%d) to %s failed\n", i, who, peer.name.c_str());
                return false;
            }
            (who == 0 ? nagle : who == 1 ? nodelay : sys).push_back(r.total);
            if (who == 2) sysTransfer.push_back(r.transfer), sysSpool.push_back(r.spool), sysPre.push_back(r.pre);
        }
    }
    std::printf("  %s x %d, end to end, median / p90 in ms: bare %.3f / %.3f, bare+TCP_NODELAY %.3f / %.3f,"
                " system %.3f / %.3f\n"
                "  system's parts (medians, ms): StartDocPort+WritePort %.3f, EndDocPort before the connect %.3f"
                " (1 ms of it the attempt's pause), transfer %.3f\n",
                SizeText(size).c_str(), n, Median(nagle) * 1e3, Quantile(nagle, 0.9) * 1e3, Median(nodelay) * 1e3,
                Quantile(nodelay, 0.9) * 1e3, Median(sys) * 1e3, Quantile(sys, 0.9) * 1e3,
                Median(sysSpool) * 1e3, Median(sysPre) * 1e3, Median(sysTransfer) * 1e3);
    std::printf("  small-job ratio system/bare+TCP_NODELAY (median): %.2f\n", Median(sys) / Median(nodelay));
    return true;
}

/* Spooling - WritePort against write(2), by turns, at one block size. */
bool Spooling(Machine &m, const std::vector<unsigned char> &source, unsigned long long size, size_t block,
              int rounds) {
    std::vector<double> plainT, sysT;
    const std::string path = m.root + "/KTXSPOOL/plain.out";
    for (int r = 0; r < rounds; r++) {
        for (int turn = 0; turn < 2; turn++) {
            bool plainTurn = (turn == 0) == (r % 2 == 0);
            double t = 0;
            Run run;
            bool ok = plainTurn ? PlainWrite(path, source, size, block, &t)
                                : SystemJob(m, source, size, block, false, &run);
            if (!ok) {
                std::fprintf(stderr, "bench: spooling failed\n");
                return false;
            }
            (plainTurn ? plainT : sysT).push_back(plainTurn ? t : run.spool);
        }
    }
    double mib = (double)size / (1 << 20), p = Median(plainT), s = Median(sysT);
    std::printf("  %4zu-byte blocks, %s: write(2) %8.1f MiB/s | WritePort %8.1f MiB/s | ratio %.3f\n", block,
                SizeText(size).c_str(), mib / p, mib / s, p / s);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long long mib = 256, smallBytes = 4096;
    int smallJobs = 200, rounds = 5;
    bool quick = false;
    std::string lpd, lpdSpool;  /* --lpd ADDR:PORT, --lpd-spool DIR */
    std::string only; /* "", "delivery", "small" or "spool" */
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--small-bytes" && i + 1 < argc) smallBytes = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--small-jobs" && i + 1 < argc) smallJobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--quick") quick = true;
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--lpd" && i + 1 < argc) lpd = argv[++i];
        else if (a == "--lpd-spool" && i + 1 < argc) lpdSpool = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--mib N] [--rounds N] [--small-bytes N] [--small-jobs N]\n"
                         "          [--only delivery|small|spool] [--lpd ADDR:PORT] [--lpd-spool DIR]\n"
                         "  --quick: a smoke run on small sizes (4 MiB, 1 round, 5 small jobs)\n",
                         argv[0]);
            return 2;
        }
    }
    if (quick) mib = 4, rounds = 1, smallJobs = 5;
    if (mib < 1) mib = 1;

    ktxspool::LpdServer receiver;
    ktxspool::LpdOptions o;
    o.store = false;
    std::string error;
    if (!receiver.Start(o, &error)) {
        std::fprintf(stderr, "bench: receiver: %s\n", error.c_str());
        return 1;
    }
    std::vector<Peer> peers{{"embedded receiver", "127.0.0.1", receiver.Port(), ""}};
    /* The real lpd: --lpd, else KTX_LPD_PORT on loopback; its queue's
     * directory from --lpd-spool, else KTX_LPD_SPOOL. */
    const char *envPort = std::getenv("KTX_LPD_PORT");
    if (lpd.empty() && envPort && *envPort) lpd = std::string("127.0.0.1:") + envPort;
    if (!lpd.empty()) {
        const char *s = std::getenv("KTX_LPD_SPOOL");
        if (lpdSpool.empty()) lpdSpool = s && *s ? s : "/var/spool/lpd";
        size_t colon = lpd.find(':');
        std::string addr = lpd.substr(0, colon);
        int port = colon == std::string::npos ? 515 : std::atoi(lpd.c_str() + colon + 1);
        peers.push_back({"BSD lpd", addr, port, lpdSpool + "/" + kQueue, "KTX2"});
    }
    Machine m;
    if (!StartMachine(m, receiver.Port(), peers.size() > 1 ? peers[1].addr : "", peers.size() > 1 ? peers[1].port : 0)) {
        std::fprintf(stderr, "bench: the monitor did not start\n");
        return 1;
    }
    const std::vector<unsigned char> source = Pattern(1 << 20);
    const unsigned long long sizes[] = {4096, 1ull << 20, mib << 20};
    std::vector<std::string> files;
    for (unsigned long long size : sizes) {
        files.push_back(m.root + "/data-" + std::to_string(size) + ".bin");
        if ((only.empty() || only == "delivery") && !MakeFile(files.back(), size)) {
            std::fprintf(stderr, "bench: cannot write the data files under %s\n", m.root.c_str());
            return 1;
        }
    }
    const std::string smallFile = m.root + "/small.bin";
    if (!MakeFile(smallFile, smallBytes)) return 1;

    int number = 500; /* the plain senders' job numbers (the system keeps its own) */
    int status = 0;
    std::printf("bench_delivery: sends of %zu bytes; medians of %d rounds, the senders taking turns;"
                " ratio = system/plain throughput (plain 512 / plain 64K)\n", kSendBlock, rounds);
    for (const Peer &peer : peers) {
        std::printf("delivery to the %s (%s:%d); system times from connect to closesocket\n", peer.name.c_str(),
                    peer.addr.c_str(), peer.port);
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0] && status == 0; i++)
            if ((only.empty() || only == "delivery") && !Delivery(m, peer, files[i], source, sizes[i], rounds, &number))
                status = 1;
        if (status == 0 && (only.empty() || only == "small") && !SmallJobs(m, peer, smallFile, source, smallBytes, smallJobs, &number)) status = 1;
    }
    if (status == 0 && (only.empty() || only == "spool")) {
        std::printf("spooling into %s (write(2) and WritePort by turns)\n", m.root.c_str());
        for (size_t block : {(size_t)512, (size_t)4096})
            if (status == 0 && !Spooling(m, source, std::min(mib, 256ull) << 20, block, rounds)) status = 1;
    }
    /* The process's peak resident memory: a delivery streams the job, so
     * this must not grow with --mib. */
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak resident memory: %ld KiB\n", self.ru_maxrss);
    receiver.Stop();
    std::error_code ec;
    fs::remove_all(m.root, ec);
    return status;
}
