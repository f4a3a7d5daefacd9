/*
 * winsock.cpp - Windows Sockets 1.1 on the host: the API of w32sock.h
 * over the Linux calls of winsock_os.h.
 *
 * Divisions:
 *   machine state     the socket table, tables, controls, counters, reset
 *   per-thread state  blocking hook, cancel flag, result records (the
 *                     error is the thread's Win32 last error)
 *   blocking model    the loop every blocking call runs
 *   start and stop    WSAStartup, WSACleanup, errors
 *   sockets           socket ... getpeername
 *   names             gethostbyname, getservbyname, inet_addr, inet_ntoa
 *   blocking hooks    WSASetBlockingHook ... WSAIsBlocking
 *   controls          sim_sock.h
 *
 * The blocking model is Winsock 1.1's: a blocking call tries its
 * operation without blocking; while it would block it runs the calling
 * thread's blocking hook (by default one that dispatches one message),
 * gives up with WSAEINTR when WSACancelBlockingCall was called on the
 * thread meanwhile, and waits on the socket for a few milliseconds
 * before the next try.  The wait ends at once when the socket becomes
 * ready or when the machine's clock is moved, so a timer made due by a
 * test runs in the very next round of the hook.
 */
#include "w32sock.h"
#include "w32kernel.h"
#include "w32user.h"
#include "handle_values.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"
#include "sim_sock.h"
#include "winsock_os.h"
#include "user_internal.h"
#include "idle.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace ktxsock;

/* ======================== machine state ======================== */

/* Sock - one socket of the process. */
struct Sock {
    int fd = -1;                 /* the Linux socket; closed with the record */
    int type = SOCK_STREAM;      /* Winsock type */
    /* Set by one thread and read by another that uses the same socket. */
    std::atomic<bool> nonBlocking{false};  /* FIONBIO */
    std::atomic<bool> broadcast{false};    /* SO_BROADCAST */
    /* closesocket or the last WSACleanup took the socket away: a call of
     * another thread still waiting on it ends with WSAEINTR. */
    std::atomic<bool> closed{false};
    /* shutdown of each direction: later sends / receives fail with
     * WSAESHUTDOWN (Linux would report a broken pipe, or an end of
     * stream). */
    std::atomic<bool> sendShut{false};
    std::atomic<bool> recvShut{false};
    std::atomic<bool> noDelay{false};      /* TCP_NODELAY */
    ~Sock() { Close(fd); }
};

struct HostRow {
    std::string name;
    std::vector<ULONG> addrs;    /* network order */
};

struct ServiceRow {
    std::string name;
    std::vector<std::string> aliases;
    int port;                    /* host order */
    std::string proto;
};

/* Machine - everything ResetMachine puts back; guarded by Lock. */
struct Machine {
    std::map<SOCKET, std::shared_ptr<Sock>> socks;
    sim::HandleValues values{0x100, 4};   /* socket values, lowest free first */
    int startCount = 0;
    int startCalls = 0;
    int cleanupCalls = 0;
    int live = 0;
    int made = 0;
    std::vector<HostRow> hosts;
    bool systemResolver = false;
    std::vector<ServiceRow> services;
    ULONG redirectAddr = 0;      /* network order */
    u_short redirectPort = 0;    /* network order */
    bool realBroadcast = false;
    int broadcasts = 0;
    std::vector<std::string> lookups;   /* gethostbyname names */
    struct MapRow { ULONG from; u_short fromPort; ULONG to; u_short toPort; };
    std::vector<MapRow> maps;    /* network order; port 0: any / same */
    bool realNetwork = false;
    std::vector<std::string> connects;  /* "a.b.c.d:port" as asked */
    int sendLimit = 0;           /* 0: none */
    int sendLimitCalls = 0;      /* < 0: for ever */
    long long bytesSent = 0;
    long long bytesSentNoDelay = 0;  /* of those, on sockets with TCP_NODELAY */
    long long sendCalls = 0;         /* send calls that took bytes */
};

std::mutex Lock;
Machine M;
std::atomic<bool> LookupsHeld{false};
std::atomic<int> HookRunCount{0};
std::atomic<int> CancelCount{0};
/* MachineGeneration - bumped by each machine reset, so that a thread's
 * state (its hook above all) does not outlive the machine it was set on. */
std::atomic<unsigned> MachineGeneration{0};

/* StuckLimitMs - how long a blocking call may wait with nothing at all
 * happening (its socket never ready, no wake, no move of the clock, no
 * message dispatched by the hook, and no timer of the thread still set)
 * before the process stops with a message: on this machine such a call
 * would wait for ever, and a test that hangs tells nobody why.  A call
 * whose thread has a timer set is not stuck, however far off the timer
 * is: the clock runs on, the hook dispatches the timer when it comes due,
 * and its callback may end the call (the delivery's watchdog does).  Not
 * applied while the real network is allowed (a person's tool may wait
 * on a slow printer as long as it likes). */
constexpr int kDefaultStuckLimitMs = 120000;
std::atomic<int> StuckLimitMs{kDefaultStuckLimitMs};

/* Waiters - the wake fds of threads inside a blocking call; a move of the
 * clock signals them all.  Guarded by WaitLock. */
std::mutex WaitLock;
std::set<int> Waiters;

/* The time a blocking call waits on its socket between rounds of the
 * hook when nothing happens. */
constexpr int kWaitMs = 4;
/* At most this many hook runs in one round while the hook keeps
 * reporting that it did something. */
constexpr int kFlushRuns = 64;

ULONG Dotted(const std::string &text) {
    return inet_addr(text.c_str());
}

bool SameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

/* ServiceNamed - whether the row has name as its name or an alias. */
bool ServiceNamed(const ServiceRow &row, const std::string &name) {
    if (SameText(row.name, name)) return true;
    for (const std::string &al : row.aliases)
        if (SameText(al, name)) return true;
    return false;
}

/* DefaultTables - the host and service tables of a fresh machine. */
void DefaultTables(Machine &m) {
    m.hosts.clear();
    m.hosts.push_back(HostRow{"localhost", {htonl(INADDR_LOOPBACK)}});
    m.services.clear();
    /* As the services file of the system has it: "printer 515/tcp spooler". */
    m.services.push_back(ServiceRow{"printer", {"spooler"}, 515, "tcp"});
}

void ResetSockets() {
    std::map<SOCKET, std::shared_ptr<Sock>> old;
    {
        std::lock_guard<std::mutex> g(Lock);
        old.swap(M.socks);
        M = Machine();
        DefaultTables(M);
        M.redirectAddr = htonl(INADDR_LOOPBACK);
        M.redirectPort = htons(161);
    }
    MachineGeneration++;
    StuckLimitMs = kDefaultStuckLimitMs;
    LookupsHeld = false;
    HookRunCount = 0;
    CancelCount = 0;
    /* old's sockets close here, outside the lock. */
}

struct RegisterAtLoad {
    RegisterAtLoad() {
        {
            std::lock_guard<std::mutex> g(Lock);
            DefaultTables(M);
            M.redirectAddr = htonl(INADDR_LOOPBACK);
            M.redirectPort = htons(161);
        }
        sim::RegisterReset(ResetSockets);
    }
} RegisterAtLoadInstance;

/* ======================== per-thread state ======================== */

struct HostRecord {
    std::string name;
    std::vector<ULONG> addrs;
    std::vector<char *> addrList;
    char *aliasList[1] = {nullptr};
    hostent he{};
};

struct ServRecord {
    std::string name, proto;
    std::vector<std::string> aliases;
    std::vector<char *> aliasList;
    servent se{};
};

struct ThreadState {
    FARPROC hook = nullptr;       /* nullptr: the default hook */
    bool blocking = false;        /* inside a blocking call */
    bool cancelled = false;       /* WSACancelBlockingCall during it */
    int runsThisCall = 0;
    int runsLastCall = 0;
    int wakeFd = -1;
    HostRecord host;
    ServRecord serv;
    char ntoa[16] = "";
    ~ThreadState() { if (wakeFd >= 0) Close(wakeFd); }
};

ThreadState &TS() {
    thread_local ThreadState ts;
    thread_local unsigned generation = 0;
    unsigned now = MachineGeneration.load();
    if (generation != now && !ts.blocking) {
        ts.hook = nullptr;
        ts.cancelled = false;
        ts.runsThisCall = 0;
        ts.runsLastCall = 0;
        generation = now;
    }
    return ts;
}

/* Err - sets the thread's error (the Win32 last error, which is where
 * Windows Sockets keeps it too); gives SOCKET_ERROR. */
int Err(int code) {
    SetLastError((DWORD)code);
    return SOCKET_ERROR;
}

/* ======================== blocking model ======================== */

/* DefaultBlockingHook - the hook of a thread that installed none:
 * dispatches one message of the thread's queue. */
BOOL DefaultBlockingHook(void) {
    MSG msg;
    BOOL got = PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
    if (got) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return got;
}

void WakeAllWaiters() {
    std::lock_guard<std::mutex> g(WaitLock);
    for (int fd : Waiters) Wake(fd);
}

/* EnterBlocking - marks the thread as inside a blocking call and makes
 * its wake fd known to the clock. */
void EnterBlocking(ThreadState &ts) {
    static std::once_flag listen;
    std::call_once(listen, [] { sim::AddClockListener(WakeAllWaiters); });
    if (ts.wakeFd < 0) ts.wakeFd = MakeWakeFd();
    ts.blocking = true;
    ts.cancelled = false;
    ts.runsThisCall = 0;
    std::lock_guard<std::mutex> g(WaitLock);
    if (ts.wakeFd >= 0) Waiters.insert(ts.wakeFd);
}

void LeaveBlocking(ThreadState &ts) {
    {
        std::lock_guard<std::mutex> g(WaitLock);
        Waiters.erase(ts.wakeFd);
    }
    ts.blocking = false;
    ts.cancelled = false;
    ts.runsLastCall = ts.runsThisCall;
}

/* RunHookRound - runs the thread's hook, again while it reports that it
 * did something (bounded), and says whether the call was cancelled.
 * *dispatched tells whether any run reported that it did something. */
bool RunHookRound(ThreadState &ts, bool *dispatched) {
    *dispatched = false;
    for (int i = 0; i < kFlushRuns && !ts.cancelled; i++) {
        ts.runsThisCall++;
        HookRunCount++;
        BOOL more;
        if (ts.hook)
            more = ((BOOL (*)(void))(void (*)(void))ts.hook)();
        else
            more = DefaultBlockingHook();
        if (!more) break;
        *dispatched = true;
    }
    return ts.cancelled;
}

bool RealNetworkAllowed();

[[noreturn]] void Stuck(const char *what, long long idleMs) {
    std::fprintf(stderr,
                 "host sockets: a blocking %s has waited %lld ms of real time with nothing happening "
                 "(no data, no connection, no move of the clock, no cancel, no timer set); on this machine it "
                 "would wait for ever\n",
                 what, idleMs);
    std::fflush(stderr);
    sim::StopProgram();
}

/* SockWait - a thread inside Block, as the idle account sees it; listed
 * in SockWaits under WaitLock.  waiting is set while the thread waits on
 * its socket (not while it runs its hook or tries the call). */
struct SockWait {
    DWORD thread;
    uint64_t order;
    const Sock *sk;
    int fd, events, wakeFd;
    std::atomic<bool> waiting{false};
};
std::vector<SockWait *> *SockWaits = new std::vector<SockWait *>;

void SockWaitsNow(std::vector<idle::Waiting> &out) {
    std::lock_guard<std::mutex> g(WaitLock);
    for (const SockWait *w : *SockWaits) {
        /* The call goes on when its socket is ready or closed, the thread
         * is woken (a clock move), or its hook has a message to dispatch. */
        bool canEnd = !w->waiting.load() || (w->sk && w->sk->closed.load()) ||
                      Wait(w->fd, w->events, w->wakeFd, 0) != 0 || ktxuser::ThreadHasWork(w->thread);
        out.push_back({w->thread, w->order, canEnd});
    }
}

struct IdleSource {
    IdleSource() { idle::AddSource(SockWaitsNow); }
} TheIdleSource;

/* SockWaitListing - lists a blocking call for as long as it lives. */
class SockWaitListing {
public:
    SockWaitListing(const Sock *sk, int fd, int events, int wakeFd) {
        wait_.thread = GetCurrentThreadId();
        wait_.order = idle::Enter();
        wait_.sk = sk;
        wait_.fd = fd;
        wait_.events = events;
        wait_.wakeFd = wakeFd;
        std::lock_guard<std::mutex> g(WaitLock);
        SockWaits->push_back(&wait_);
    }
    ~SockWaitListing() {
        {
            std::lock_guard<std::mutex> g(WaitLock);
            SockWaits->erase(std::find(SockWaits->begin(), SockWaits->end(), &wait_));
        }
        idle::Leave();
    }
    void Waiting(bool on) { wait_.waiting.store(on); }

private:
    SockWait wait_;
};

/* Block - the loop of one blocking call.  attempt() tries the operation
 * once without blocking and returns kEWOULDBLOCK to go on waiting, else
 * 0 for done or an error code; events says what to wait for on fd.  sk,
 * when given, is the socket the call waits on: its closing by another
 * thread ends the call.  Returns 0 or the error (kEINTR when cancelled
 * or when the socket was closed meanwhile). */
template <class Attempt>
int Block(const char *what, const Sock *sk, int fd, int events, Attempt attempt) {
    ThreadState &ts = TS();
    /* A call that can complete at once costs no hook and no waiting. */
    int result = attempt();
    if (result != kEWOULDBLOCK) {
        ts.runsLastCall = 0;
        return result;
    }
    EnterBlocking(ts);
    SockWaitListing listed(sk, fd, events, ts.wakeFd);
    /* Real time spent waiting since anything last happened; the hook's
     * own time (a box a person answers, say) is not counted. */
    long long idleMs = 0;
    const DWORD me = GetCurrentThreadId();
    for (;;) {
        bool dispatched = false;
        if (RunHookRound(ts, &dispatched)) {
            CancelCount++;
            result = kEINTR;
            break;
        }
        if (sk && sk->closed) {
            result = kEINTR;
            break;
        }
        auto before = std::chrono::steady_clock::now();
        listed.Waiting(true);
        int ready = Wait(fd, events, ts.wakeFd, kWaitMs);
        listed.Waiting(false);
        auto after = std::chrono::steady_clock::now();
        if (ready & kWoken) DrainWake(ts.wakeFd);
        if (sk && sk->closed) {
            result = kEINTR;
            break;
        }
        result = attempt();
        if (result != kEWOULDBLOCK) break;
        if (ready || dispatched || ktxuser::HasPendingTimer(me)) {
            /* Something happened, or a timer of the thread may still end
             * the call. */
            idleMs = 0;
        } else {
            idleMs += std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count());
            if (idleMs >= StuckLimitMs && !RealNetworkAllowed()) Stuck(what, idleMs);
        }
    }
    LeaveBlocking(ts);
    return result;
}

/* ======================== socket lookup ======================== */

/* Check - the common entry test: started, not inside a blocking call. */
int Check() {
    {
        std::lock_guard<std::mutex> g(Lock);
        if (M.startCount <= 0) return WSANOTINITIALISED;
    }
    if (TS().blocking) return WSAEINPROGRESS;
    return 0;
}

/* Find - the socket of a handle after Check; nullptr and the error. */
std::shared_ptr<Sock> Find(SOCKET s, int *err) {
    *err = Check();
    if (*err) return nullptr;
    std::lock_guard<std::mutex> g(Lock);
    auto it = M.socks.find(s);
    if (it == M.socks.end()) {
        *err = WSAENOTSOCK;
        return nullptr;
    }
    return it->second;
}

SOCKET AddSocket(int fd, int type) {
    auto sk = std::make_shared<Sock>();
    sk->fd = fd;
    sk->type = type;
    std::lock_guard<std::mutex> g(Lock);
    SOCKET h = (SOCKET)M.values.Take();
    M.socks[h] = sk;
    M.live++;
    M.made++;
    return h;
}

/* InetAddress - the address and port of an AF_INET sockaddr argument;
 * 0 or the error. */
int InetAddress(const struct sockaddr *name, int namelen, ULONG *addr, u_short *port) {
    if (!name || namelen < (int)sizeof(sockaddr_in)) return WSAEFAULT;
    const sockaddr_in *sin = (const sockaddr_in *)name;
    if (sin->sin_family != AF_INET) return WSAEAFNOSUPPORT;
    *addr = sin->sin_addr.s_addr;
    *port = sin->sin_port;
    return 0;
}

/* FillAddress - writes an AF_INET sockaddr result; 0 or WSAEFAULT. */
int FillAddress(struct sockaddr *out, int *outlen, uint32_t addr, uint16_t port) {
    if (!out) return 0;
    if (!outlen || *outlen < (int)sizeof(sockaddr_in)) return WSAEFAULT;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = port;
    sin.sin_addr.s_addr = addr;
    *(sockaddr_in *)out = sin;
    *outlen = (int)sizeof(sockaddr_in);
    return 0;
}

/* TakeSendLimit - how many of len bytes this send may take. */
int TakeSendLimit(int len) {
    std::lock_guard<std::mutex> g(Lock);
    if (M.sendLimit <= 0 || M.sendLimitCalls == 0) return len;
    if (M.sendLimitCalls > 0 && --M.sendLimitCalls == 0) {
        int lim = M.sendLimit;
        M.sendLimit = 0;
        return std::min(len, lim);
    }
    return std::min(len, M.sendLimit);
}

void CountSent(long n, bool noDelay = false) {
    std::lock_guard<std::mutex> g(Lock);
    M.bytesSent += n;
    if (noDelay) M.bytesSentNoDelay += n;
    if (n > 0) M.sendCalls++;
}

std::string AddrText(ULONG a, u_short p) {
    in_addr in;
    in.s_addr = a;
    const u_char *b = (const u_char *)&in.S_un.S_addr;
    std::string t = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                    std::to_string(b[3]);
    return t + ":" + std::to_string(ntohs(p));
}

bool RealNetworkAllowed() {
    std::lock_guard<std::mutex> g(Lock);
    return M.realNetwork;
}

/* Route - where a connect or datagram to a:p really goes (MapAddress);
 * 0, or WSAENETUNREACH for an address off the machine that may not be
 * reached. */
int Route(ULONG *a, u_short *p) {
    std::lock_guard<std::mutex> g(Lock);
    for (const Machine::MapRow &m : M.maps) {
        if (m.from == *a && (m.fromPort == 0 || m.fromPort == *p)) {
            *a = m.to;
            if (m.toPort) *p = m.toPort;
            break;
        }
    }
    bool loopback = (ntohl(*a) >> 24) == 127;
    if (!loopback && !M.realNetwork) return WSAENETUNREACH;
    return 0;
}

} // namespace

/* ======================== start and stop ======================== */

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (sim::ShouldFail("WSAStartup")) return WSASYSNOTREADY;
    BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    /* This implementation offers 1.0 and 1.1; a request for anything
     * older fails, a newer one is answered with 1.1. */
    if (major < 1) return WSAVERNOTSUPPORTED;
    if (!lpWSAData) return WSAEFAULT;
    WORD use = (major == 1 && minor == 0) ? MAKEWORD(1, 0) : MAKEWORD(1, 1);
    WSADATA d{};
    d.wVersion = use;
    d.wHighVersion = MAKEWORD(1, 1);
    const char desc[] = "ktx host Windows Sockets 1.1";
    const char status[] = "Running";
    std::copy(desc, desc + sizeof desc, d.szDescription);
    std::copy(status, status + sizeof status, d.szSystemStatus);
    d.iMaxSockets = 256;
    d.iMaxUdpDg = 65467;
    d.lpVendorInfo = nullptr;
    *lpWSAData = d;
    std::lock_guard<std::mutex> g(Lock);
    M.startCount++;
    M.startCalls++;
    return 0;
}

int WSACleanup(void) {
    std::vector<std::shared_ptr<Sock>> reclaimed;
    {
        std::lock_guard<std::mutex> g(Lock);
        if (M.startCount <= 0) return Err(WSANOTINITIALISED);
        if (TS().blocking) return Err(WSAEINPROGRESS);
        M.startCount--;
        M.cleanupCalls++;
        /* The last cleanup of the process takes back every socket still
         * open (they stay counted in LiveSockets: they were leaked). */
        if (M.startCount == 0) {
            for (auto &kv : M.socks) reclaimed.push_back(kv.second);
            M.socks.clear();
        }
    }
    for (auto &sk : reclaimed) {
        sk->closed = true;
        Shutdown(sk->fd, 2, nullptr);
    }
    /* An injected failure is reported after the count went down: the
     * caller cannot tell whether its start was released, and must not
     * clean up again. */
    if (sim::ShouldFail("WSACleanup")) return Err(WSAENETDOWN);
    return 0;
}

/* The Windows Sockets error of a thread is its Win32 last error: a socket
 * call's failure is what GetLastError then reports, and a later failing
 * Win32 call replaces it. */
int WSAGetLastError(void) { return (int)GetLastError(); }

void WSASetLastError(int iError) { SetLastError((DWORD)iError); }

/* ======================== sockets ======================== */

SOCKET socket(int af, int type, int protocol) {
    int e = Check();
    if (e) { Err(e); return INVALID_SOCKET; }
    if (af != AF_INET) { Err(WSAEAFNOSUPPORT); return INVALID_SOCKET; }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) { Err(WSAESOCKTNOSUPPORT); return INVALID_SOCKET; }
    if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {
        Err(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    if (sim::ShouldFail("socket")) { Err(WSAENOBUFS); return INVALID_SOCKET; }
    int fd = Socket(type, &e);
    if (fd < 0) { Err(e); return INVALID_SOCKET; }
    return AddSocket(fd, type);
}

int closesocket(SOCKET s) {
    int e = Check();
    if (e) return Err(e);
    std::shared_ptr<Sock> sk;
    {
        std::lock_guard<std::mutex> g(Lock);
        auto it = M.socks.find(s);
        if (it == M.socks.end()) return Err(WSAENOTSOCK);
        sk = it->second;
        M.socks.erase(it);
        M.values.Give((uintptr_t)s);
        M.live--;
    }
    /* An injected failure still closes (below): the caller sees the
     * failure but holds nothing that it could close again. */
    bool fail = sim::ShouldFail("closesocket");
    /* A call of another thread still waiting on it ends at once (with
     * WSAEINTR); the descriptor closes with the last reference. */
    sk->closed = true;
    if (sk.use_count() > 1) Shutdown(sk->fd, 2, nullptr);
    if (fail) return Err(WSAENETDOWN);
    return 0;
}

int bind(SOCKET s, const struct sockaddr *name, int namelen) {
    if (sim::ShouldFail("bind")) return Err(WSAEADDRINUSE);
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    ULONG a;
    u_short p;
    if ((e = InetAddress(name, namelen, &a, &p))) return Err(e);
    if (Bind(sk->fd, a, p, &e) < 0) return Err(e);
    return 0;
}

int listen(SOCKET s, int backlog) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (sk->type != SOCK_STREAM) return Err(WSAEOPNOTSUPP);
    if (Listen(sk->fd, backlog, &e) < 0) return Err(e);
    return 0;
}

SOCKET accept(SOCKET s, struct sockaddr *addr, int *addrlen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) { Err(e); return INVALID_SOCKET; }
    if (addr && (!addrlen || *addrlen < (int)sizeof(sockaddr_in))) { Err(WSAEFAULT); return INVALID_SOCKET; }
    int nfd = -1;
    uint32_t a = 0;
    uint16_t p = 0;
    auto attempt = [&] {
        int err = 0;
        nfd = Accept(sk->fd, &a, &p, &err);
        return nfd >= 0 ? 0 : err;
    };
    e = sk->nonBlocking ? attempt() : Block("accept", sk.get(), sk->fd, kReadable, attempt);
    if (e) { Err(e); return INVALID_SOCKET; }
    FillAddress(addr, addrlen, a, p);
    return AddSocket(nfd, SOCK_STREAM);
}

int connect(SOCKET s, const struct sockaddr *name, int namelen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    ULONG a;
    u_short p;
    if ((e = InetAddress(name, namelen, &a, &p))) return Err(e);
    if (a == INADDR_ANY) return Err(WSAEADDRNOTAVAIL);
    {
        std::lock_guard<std::mutex> g(Lock);
        M.connects.push_back(AddrText(a, p));
    }
    if (sim::ShouldFail("connect")) return Err(WSAECONNREFUSED);
    if ((e = Route(&a, &p))) return Err(e);
    int r = ConnectStart(sk->fd, a, p, &e);
    if (r < 0) return Err(e);
    if (r == 0) return 0;
    /* In progress: a non-blocking socket reports that (as Winsock 1.1
     * does, with WSAEWOULDBLOCK); a blocking one waits for the end. */
    if (sk->nonBlocking) return Err(WSAEWOULDBLOCK);
    e = Block("connect", sk.get(), sk->fd, kWritable, [&] {
        if (!(Wait(sk->fd, kWritable, -1, 0) & kWritable)) return (int)kEWOULDBLOCK;
        int err = 0;
        return ConnectResult(sk->fd, &err) == 0 ? 0 : err;
    });
    if (e) return Err(e);
    return 0;
}

int send(SOCKET s, const char *buf, int len, int flags) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (len < 0 || (len > 0 && !buf)) return Err(WSAEFAULT);
    if (sk->sendShut) return Err(WSAESHUTDOWN);
    if (sim::ShouldFail("send")) return Err(WSAECONNRESET);
    int want = TakeSendLimit(len);
    long done = 0;
    if (sk->nonBlocking) {
        long n = Send(sk->fd, buf, (size_t)want, flags, &e);
        if (n < 0) return Err(e);
        CountSent(n, sk->noDelay);
        return (int)n;
    }
    /* A blocking send returns when all its bytes are taken. */
    e = Block("send", sk.get(), sk->fd, kWritable, [&] {
        while (done < want) {
            int err = 0;
            long n = Send(sk->fd, buf + done, (size_t)(want - done), flags, &err);
            if (n < 0) return err;
            done += n;
        }
        return 0;
    });
    CountSent(done, sk->noDelay);
    if (e) return Err(e);
    return (int)done;
}

int recv(SOCKET s, char *buf, int len, int flags) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (len < 0 || (len > 0 && !buf)) return Err(WSAEFAULT);
    if (sk->recvShut) return Err(WSAESHUTDOWN);
    if (sim::ShouldFail("recv")) return Err(WSAECONNRESET);
    long got = 0;
    /* A datagram larger than the buffer fills it and fails with
     * WSAEMSGSIZE (the rest of the datagram is lost), as recvfrom does. */
    auto attempt = [&] {
        int err = 0;
        got = sk->type == SOCK_DGRAM ? RecvFrom(sk->fd, buf, (size_t)len, flags, nullptr, nullptr, &err)
                                     : Recv(sk->fd, buf, (size_t)len, flags, &err);
        return got >= 0 ? 0 : err;
    };
    e = sk->nonBlocking ? attempt() : Block("recv", sk.get(), sk->fd, kReadable, attempt);
    if (e) return Err(e);
    return (int)got;
}

int sendto(SOCKET s, const char *buf, int len, int flags, const struct sockaddr *to, int tolen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (sk->type == SOCK_STREAM) return send(s, buf, len, flags);
    if (len < 0 || (len > 0 && !buf)) return Err(WSAEFAULT);
    if (sk->sendShut) return Err(WSAESHUTDOWN);
    ULONG a;
    u_short p;
    if ((e = InetAddress(to, tolen, &a, &p))) return Err(e);
    if (sim::ShouldFail("sendto")) return Err(WSAENETDOWN);
    if (a == INADDR_BROADCAST) {
        /* The limited broadcast: refused without SO_BROADCAST; sent for
         * real only when a test allowed it, else to the redirect. */
        if (!sk->broadcast) return Err(WSAEACCES);
        std::lock_guard<std::mutex> g(Lock);
        M.broadcasts++;
        if (!M.realBroadcast) {
            a = M.redirectAddr;
            p = M.redirectPort;
        }
    } else if ((e = Route(&a, &p))) {
        return Err(e);
    }
    long n = 0;
    auto attempt = [&] {
        int err = 0;
        n = SendTo(sk->fd, buf, (size_t)len, flags, a, p, &err);
        return n >= 0 ? 0 : err;
    };
    e = sk->nonBlocking ? attempt() : Block("sendto", sk.get(), sk->fd, kWritable, attempt);
    if (e) return Err(e);
    CountSent(n);
    return (int)n;
}

int recvfrom(SOCKET s, char *buf, int len, int flags, struct sockaddr *from, int *fromlen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (len < 0 || (len > 0 && !buf)) return Err(WSAEFAULT);
    if (from && (!fromlen || *fromlen < (int)sizeof(sockaddr_in))) return Err(WSAEFAULT);
    if (sk->recvShut) return Err(WSAESHUTDOWN);
    if (sim::ShouldFail("recvfrom")) return Err(WSAENETDOWN);
    long got = 0;
    uint32_t a = 0;
    uint16_t p = 0;
    auto attempt = [&] {
        int err = 0;
        got = RecvFrom(sk->fd, buf, (size_t)len, flags, &a, &p, &err);
        return got >= 0 ? 0 : err;
    };
    e = sk->nonBlocking ? attempt() : Block("recvfrom", sk.get(), sk->fd, kReadable, attempt);
    /* A truncated datagram still names its sender. */
    if (e == 0 || e == WSAEMSGSIZE) {
        if (sk->type == SOCK_STREAM) PeerName(sk->fd, &a, &p, nullptr);
        FillAddress(from, fromlen, a, p);
    }
    if (e) return Err(e);
    return (int)got;
}

int shutdown(SOCKET s, int how) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (how < 0 || how > 2) return Err(WSAEINVAL);
    if (Shutdown(sk->fd, how, &e) < 0) return Err(e);
    if (how != 0) sk->sendShut = true;
    if (how != 1) sk->recvShut = true;
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, ULONG *argp) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (!argp) return Err(WSAEFAULT);
    if (sim::ShouldFail("ioctlsocket")) return Err(WSAENETDOWN);
    if (cmd == FIONBIO) {
        sk->nonBlocking = *argp != 0;
        return 0;
    }
    if (cmd == FIONREAD) {
        unsigned n = 0;
        if (BytesReadable(sk->fd, &n, &e) < 0) return Err(e);
        *argp = n;
        return 0;
    }
    return Err(WSAEINVAL);
}

int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (!optval) return Err(WSAEFAULT);
    if (sim::ShouldFail("setsockopt")) return Err(WSAENETDOWN);
    if (SetOption(sk->fd, level, optname, optval, optlen, &e) < 0) return Err(e);
    if (level == SOL_SOCKET && optname == SO_BROADCAST) {
        int v;
        std::copy(optval, optval + sizeof v, (char *)&v);
        sk->broadcast = v != 0;
    }
    if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
        int v;
        std::copy(optval, optval + sizeof v, (char *)&v);
        sk->noDelay = v != 0;
    }
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (!optval || !optlen) return Err(WSAEFAULT);
    if (GetOption(sk->fd, level, optname, optval, optlen, &e) < 0) return Err(e);
    return 0;
}

int getsockname(SOCKET s, struct sockaddr *name, int *namelen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (!name) return Err(WSAEFAULT);
    uint32_t a;
    uint16_t p;
    if (LocalName(sk->fd, &a, &p, &e) < 0) return Err(e);
    if ((e = FillAddress(name, namelen, a, p))) return Err(e);
    return 0;
}

int getpeername(SOCKET s, struct sockaddr *name, int *namelen) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (!name) return Err(WSAEFAULT);
    uint32_t a;
    uint16_t p;
    if (PeerName(sk->fd, &a, &p, &e) < 0) return Err(e);
    if ((e = FillAddress(name, namelen, a, p))) return Err(e);
    return 0;
}

/* ======================== names ======================== */

namespace {

/* Lookup - one host-name lookup by Linux's resolver, shared between the
 * waiting call and the thread doing it (which may outlive a cancelled
 * call). */
struct Lookup {
    std::mutex lock;
    bool done = false;
    int err = 0;
    std::vector<uint32_t> addrs;
    std::string canonical;
    int wakeFd = -1;             /* the waiting thread's, while it waits */
};

/* TableLookup - a name that is itself a dotted address, then the
 * resolver table; true when the name is known there.  A dotted address
 * answers with itself: its text as the official name, its address as
 * the only entry. */
bool TableLookup(const std::string &name, std::vector<ULONG> *addrs, std::string *canonical) {
    if (!name.empty() && std::isdigit((unsigned char)name[0])) {
        ULONG a = inet_addr(name.c_str());
        if (a != INADDR_NONE) {
            addrs->assign(1, a);
            *canonical = name;
            return true;
        }
    }
    std::lock_guard<std::mutex> g(Lock);
    for (const HostRow &row : M.hosts) {
        if (SameText(row.name, name)) {
            *addrs = row.addrs;
            *canonical = row.name;
            return true;
        }
    }
    return false;
}

} // namespace

struct hostent *gethostbyname(const char *name) {
    int e = Check();
    if (e) { Err(e); return nullptr; }
    if (!name) { Err(WSAEFAULT); return nullptr; }
    std::string text(name);
    {
        std::lock_guard<std::mutex> g(Lock);
        M.lookups.push_back(text);
    }
    std::vector<ULONG> addrs;
    std::string canonical;
    bool system;
    {
        std::lock_guard<std::mutex> g(Lock);
        system = M.systemResolver;
    }
    bool known = TableLookup(text, &addrs, &canonical);
    int result = known ? 0 : WSAHOST_NOT_FOUND;

    /* The lookup is a blocking call: the hook runs at least once, and
     * while Linux's resolver works on a thread of its own. */
    ThreadState &ts = TS();
    std::shared_ptr<Lookup> job;
    if (!known && system) {
        job = std::make_shared<Lookup>();
        std::thread([job, text] {
            std::vector<uint32_t> found;
            std::string canon;
            int r = ktxsock::Resolve(text, &found, &canon);
            std::lock_guard<std::mutex> g(job->lock);
            job->done = true;
            job->err = r;
            job->addrs = found;
            job->canonical = canon;
            if (job->wakeFd >= 0) Wake(job->wakeFd);
        }).detach();
    }
    bool first = true;
    e = Block("gethostbyname", nullptr, -1, 0, [&]() -> int {
        if (job) {
            std::lock_guard<std::mutex> g(job->lock);
            job->wakeFd = ts.wakeFd;
        }
        if (first) {
            /* One round of the hook before any answer. */
            first = false;
            return kEWOULDBLOCK;
        }
        if (LookupsHeld) return kEWOULDBLOCK;
        if (job) {
            std::lock_guard<std::mutex> g(job->lock);
            if (!job->done) return kEWOULDBLOCK;
        }
        return 0;
    });
    if (job) {
        std::lock_guard<std::mutex> g(job->lock);
        job->wakeFd = -1;
        if (e == 0 && job->done) {
            result = job->err;
            addrs.assign(job->addrs.begin(), job->addrs.end());
            canonical = job->canonical.empty() ? text : job->canonical;
        }
    }
    if (e) { Err(e); return nullptr; }
    if (sim::ShouldFail("gethostbyname")) { Err(WSANO_RECOVERY); return nullptr; }
    if (result) { Err(result); return nullptr; }

    HostRecord &h = ts.host;
    h.name = canonical;
    h.addrs = addrs;
    h.addrList.clear();
    for (ULONG &a : h.addrs) h.addrList.push_back((char *)&a);
    h.addrList.push_back(nullptr);
    h.aliasList[0] = nullptr;
    h.he.h_name = &h.name[0];
    h.he.h_aliases = h.aliasList;
    h.he.h_addrtype = AF_INET;
    h.he.h_length = 4;
    h.he.h_addr_list = h.addrList.data();
    return &h.he;
}

struct servent *getservbyname(const char *name, const char *proto) {
    int e = Check();
    if (e) { Err(e); return nullptr; }
    if (!name) { Err(WSAEFAULT); return nullptr; }
    if (sim::ShouldFail("getservbyname")) { Err(WSANO_RECOVERY); return nullptr; }
    ServiceRow found;
    bool ok = false;
    {
        std::lock_guard<std::mutex> g(Lock);
        for (const ServiceRow &row : M.services) {
            if (ServiceNamed(row, name) && (!proto || SameText(row.proto, proto))) {
                found = row;
                ok = true;
                break;
            }
        }
    }
    if (!ok) { Err(WSANO_DATA); return nullptr; }
    ServRecord &r = TS().serv;
    r.name = found.name;
    r.proto = found.proto;
    r.aliases = found.aliases;
    r.aliasList.clear();
    for (std::string &al : r.aliases) r.aliasList.push_back(&al[0]);
    r.aliasList.push_back(nullptr);
    r.se.s_name = &r.name[0];
    r.se.s_aliases = r.aliasList.data();
    r.se.s_port = (short)htons((u_short)found.port);
    r.se.s_proto = &r.proto[0];
    return &r.se;
}

/* inet_addr - the Internet standard dot notation: one to four parts,
 * each decimal, octal (leading 0) or hexadecimal (leading 0x); the last
 * part fills all remaining bytes ("a.b" gives b 24 bits).  The text ends
 * at its terminator or at white space.  As on Windows 95 to XP, an empty
 * text (or one that starts with white space) gives 0; anything else that
 * is not an address gives INADDR_NONE. */
ULONG inet_addr(const char *cp) {
    if (!cp) return INADDR_NONE;
    auto isEnd = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (isEnd(*cp)) return 0;
    uint64_t parts[4];
    int n = 0;
    const char *p = cp;
    for (;;) {
        if (!std::isdigit((unsigned char)*p)) return INADDR_NONE;
        uint64_t v = 0;
        int base = 10;
        if (*p == '0') {
            base = 8;
            p++;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                p++;
                if (!std::isxdigit((unsigned char)*p)) return INADDR_NONE;
            }
        }
        for (;; p++) {
            int d;
            char c = *p;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            if (d >= base) return INADDR_NONE;
            v = v * (uint64_t)base + (uint64_t)d;
            if (v > 0xffffffffULL) return INADDR_NONE;
        }
        if (n == 4) return INADDR_NONE;
        parts[n++] = v;
        if (*p == '.') {
            p++;
            continue;
        }
        if (!isEnd(*p)) return INADDR_NONE;
        break;
    }
    uint64_t host;
    switch (n) {
    case 1:
        host = parts[0];
        break;
    case 2:
        if (parts[0] > 0xff || parts[1] > 0xffffff) return INADDR_NONE;
        host = (parts[0] << 24) | parts[1];
        break;
    case 3:
        if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return INADDR_NONE;
        host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
        break;
    default:
        for (int i = 0; i < 4; i++)
            if (parts[i] > 0xff) return INADDR_NONE;
        host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
        break;
    }
    return htonl((ULONG)host);
}

char *inet_ntoa(struct in_addr in) {
    if (sim::ShouldFail("inet_ntoa")) return nullptr;   /* sets no error */
    char *out = TS().ntoa;
    const u_char *b = (const u_char *)&in.S_un.S_addr;
    int pos = 0;
    for (int i = 0; i < 4; i++) {
        char digits[4];
        int nd = 0;
        unsigned v = b[i];
        do {
            digits[nd++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (nd) out[pos++] = digits[--nd];
        if (i < 3) out[pos++] = '.';
    }
    out[pos] = '\0';
    return out;
}

u_short htons(u_short hostshort) { return (u_short)((hostshort >> 8) | (hostshort << 8)); }

u_short ntohs(u_short netshort) { return htons(netshort); }

ULONG htonl(ULONG hostlong) {
    return ((hostlong & 0xffU) << 24) | ((hostlong & 0xff00U) << 8) | ((hostlong >> 8) & 0xff00U) |
           (hostlong >> 24);
}

ULONG ntohl(ULONG netlong) { return htonl(netlong); }

/* ======================== blocking hooks ======================== */

FARPROC WSASetBlockingHook(FARPROC lpBlockFunc) {
    int e = Check();
    if (e) { Err(e); return nullptr; }
    if (!lpBlockFunc) { Err(WSAEFAULT); return nullptr; }
    if (sim::ShouldFail("WSASetBlockingHook")) { Err(WSAEINPROGRESS); return nullptr; }
    ThreadState &ts = TS();
    FARPROC dflt = (FARPROC)(void (*)(void))DefaultBlockingHook;
    FARPROC old = ts.hook ? ts.hook : dflt;
    ts.hook = lpBlockFunc == dflt ? nullptr : lpBlockFunc;
    return old;
}

int WSAUnhookBlockingHook(void) {
    int e = Check();
    if (e) return Err(e);
    TS().hook = nullptr;
    return 0;
}

int WSACancelBlockingCall(void) {
    {
        std::lock_guard<std::mutex> g(Lock);
        if (M.startCount <= 0) return Err(WSANOTINITIALISED);
    }
    ThreadState &ts = TS();
    if (!ts.blocking) return Err(WSAEINVAL);
    if (sim::ShouldFail("WSACancelBlockingCall")) return Err(WSAEINVAL);
    ts.cancelled = true;
    return 0;
}

BOOL WSAIsBlocking(void) { return TS().blocking ? TRUE : FALSE; }

/* ======================== controls ======================== */

namespace sim {

void AddHost(const std::string &name, const std::string &dottedAddr) {
    ULONG a = Dotted(dottedAddr);
    std::lock_guard<std::mutex> g(Lock);
    for (HostRow &row : M.hosts) {
        if (SameText(row.name, name)) {
            row.addrs.push_back(a);
            return;
        }
    }
    M.hosts.push_back(HostRow{name, {a}});
}

void RemoveHost(const std::string &name) {
    std::lock_guard<std::mutex> g(Lock);
    M.hosts.erase(std::remove_if(M.hosts.begin(), M.hosts.end(),
                                 [&](const HostRow &r) { return SameText(r.name, name); }),
                  M.hosts.end());
}

void ClearHosts() {
    std::lock_guard<std::mutex> g(Lock);
    M.hosts.clear();
}

void UseSystemResolver(bool on) {
    std::lock_guard<std::mutex> g(Lock);
    M.systemResolver = on;
}

void HoldLookups(bool on) {
    LookupsHeld = on;
    if (!on) WakeAllWaiters();
}

void AddService(const std::string &name, int port, const std::string &proto) {
    std::lock_guard<std::mutex> g(Lock);
    /* A name already in the table for this protocol gets the new port:
     * getservbyname answers with the first row that matches, so a second
     * row would never be seen. */
    for (ServiceRow &row : M.services) {
        if (ServiceNamed(row, name) && SameText(row.proto, proto)) {
            row.port = port;
            return;
        }
    }
    M.services.push_back(ServiceRow{name, {}, port, proto});
}

void RemoveService(const std::string &name) {
    std::lock_guard<std::mutex> g(Lock);
    M.services.erase(std::remove_if(M.services.begin(), M.services.end(),
                                    [&](const ServiceRow &r) { return ServiceNamed(r, name); }),
                     M.services.end());
}

std::vector<std::string> HostLookups() {
    std::lock_guard<std::mutex> g(Lock);
    return M.lookups;
}

void MapAddress(const std::string &fromAddr, const std::string &toAddr, int fromPort, int toPort) {
    Machine::MapRow row{Dotted(fromAddr), htons((u_short)fromPort), Dotted(toAddr), htons((u_short)toPort)};
    std::lock_guard<std::mutex> g(Lock);
    M.maps.push_back(row);
}

void AllowRealNetwork(bool on) {
    std::lock_guard<std::mutex> g(Lock);
    M.realNetwork = on;
}

std::vector<std::string> Connects() {
    std::lock_guard<std::mutex> g(Lock);
    return M.connects;
}

void SetBroadcastRedirect(const std::string &dottedAddr, int port) {
    ULONG a = Dotted(dottedAddr);
    std::lock_guard<std::mutex> g(Lock);
    M.redirectAddr = a;
    M.redirectPort = htons((u_short)port);
}

void AllowRealBroadcast(bool on) {
    std::lock_guard<std::mutex> g(Lock);
    M.realBroadcast = on;
}

int BroadcastsSent() {
    std::lock_guard<std::mutex> g(Lock);
    return M.broadcasts;
}

void LimitSends(int maxBytes, int calls) {
    std::lock_guard<std::mutex> g(Lock);
    M.sendLimit = maxBytes;
    M.sendLimitCalls = maxBytes > 0 ? calls : 0;
}

int WinsockStartCount() {
    std::lock_guard<std::mutex> g(Lock);
    return M.startCount;
}

int WSAStartupCalls() {
    std::lock_guard<std::mutex> g(Lock);
    return M.startCalls;
}

int WSACleanupCalls() {
    std::lock_guard<std::mutex> g(Lock);
    return M.cleanupCalls;
}

int LiveSockets() {
    std::lock_guard<std::mutex> g(Lock);
    return M.live;
}

int SocketsMade() {
    std::lock_guard<std::mutex> g(Lock);
    return M.made;
}

int HookRuns() { return HookRunCount; }

void StuckCallLimit(int realMs) { StuckLimitMs = realMs > 0 ? realMs : kDefaultStuckLimitMs; }

int LastCallHookRuns() { return TS().runsLastCall; }

int BlockingCallsCancelled() { return CancelCount; }

long long BytesSent() {
    std::lock_guard<std::mutex> g(Lock);
    return M.bytesSent;
}

long long BytesSentWithNoDelay() {
    std::lock_guard<std::mutex> g(Lock);
    return M.bytesSentNoDelay;
}

long long SendCalls() {
    std::lock_guard<std::mutex> g(Lock);
    return M.sendCalls;
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList SocketPoints({"WSAStartup", "WSACleanup", "socket", "closesocket", "connect", "send", "recv",
                                        "sendto", "recvfrom", "ioctlsocket", "setsockopt", "gethostbyname",
                                        "getservbyname", "WSASetBlockingHook", "WSACancelBlockingCall",
                                        "bind", "inet_ntoa"});
} // namespace
