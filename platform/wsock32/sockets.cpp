/*
 * sockets.cpp - Windows Sockets 1.1 on the host: the socket table and the
 * API of w32sock.h over the Linux calls of winsock_os.h.
 *
 * Divisions:
 *   machine state     the socket table, tables, controls, counters, reset
 *   socket lookup     the entry test, handles, addresses, routes
 *   start and stop    WSAStartup, WSACleanup, errors
 *   sockets           socket ... getpeername
 *   controls          sim_sock.h (the names' in names.cpp, the blocking
 *                     model's in blocking.cpp)
 *
 * A call that would block runs the blocking model of blocking.cpp; the
 * names (gethostbyname ... inet_ntoa) are in names.cpp.
 */
#include "winsock_internal.h"

#include "w32kernel.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_sock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace wsock32;

/* ======================== machine state ======================== */

namespace wsock32 {

std::mutex Lock;
Machine M;
std::atomic<bool> LookupsHeld{false};
std::atomic<int> HookRunCount{0};
std::atomic<int> CancelCount{0};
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
std::atomic<int> StuckLimitMs{kDefaultStuckLimitMs};

} // namespace wsock32

namespace {

/* The send counters and whether a send limit is set: read and written on
 * every send, so atomics beside M instead of fields under Lock.  Put back
 * by a reset with M. */
std::atomic<long long> BytesSent{0};
std::atomic<long long> BytesSentNoDelay{0};   /* of those, on sockets with TCP_NODELAY */
std::atomic<long long> SendCallCount{0};      /* send calls that took bytes */
std::atomic<bool> SendLimited{false};         /* M.sendLimit applies; set under Lock */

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
    BytesSent = 0;
    BytesSentNoDelay = 0;
    SendCallCount = 0;
    SendLimited = false;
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

} // namespace

/* ======================== socket lookup ======================== */

namespace wsock32 {

/* Check - the common entry test: started, not inside a blocking call. */
int Check() {
    {
        std::lock_guard<std::mutex> g(Lock);
        if (M.startCount <= 0) return WSANOTINITIALISED;
    }
    if (TS().blocking) return WSAEINPROGRESS;
    return 0;
}

/* Find - the socket of a handle after the test of Check, under one take
 * of Lock (it runs on every send); nullptr and the error. */
std::shared_ptr<Sock> Find(SOCKET s, int *err) {
    std::lock_guard<std::mutex> g(Lock);
    *err = M.startCount <= 0 ? WSANOTINITIALISED : TS().blocking ? WSAEINPROGRESS : 0;
    if (*err) return nullptr;
    auto it = M.socks.find(s);
    if (it == M.socks.end()) {
        *err = WSAENOTSOCK;
        return nullptr;
    }
    return it->second;
}

bool RealNetworkAllowed() {
    std::lock_guard<std::mutex> g(Lock);
    return M.realNetwork;
}

} // namespace wsock32

namespace {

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
    if (!SendLimited.load(std::memory_order_acquire)) return len;
    std::lock_guard<std::mutex> g(Lock);
    if (M.sendLimit <= 0 || M.sendLimitCalls == 0) return len;
    if (M.sendLimitCalls > 0 && --M.sendLimitCalls == 0) {
        int lim = M.sendLimit;
        M.sendLimit = 0;
        SendLimited = false;
        return std::min(len, lim);
    }
    return std::min(len, M.sendLimit);
}

void CountSent(long n, bool noDelay = false) {
    if (n <= 0) return;
    BytesSent.fetch_add(n, std::memory_order_relaxed);
    if (noDelay) BytesSentNoDelay.fetch_add(n, std::memory_order_relaxed);
    SendCallCount.fetch_add(1, std::memory_order_relaxed);
}

std::string AddrText(ULONG a, u_short p) {
    in_addr in;
    in.s_addr = a;
    const u_char *b = (const u_char *)&in.S_un.S_addr;
    std::string t = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                    std::to_string(b[3]);
    return t + ":" + std::to_string(ntohs(p));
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
        if (sk->type == SOCK_DGRAM) {
            std::lock_guard<std::mutex> g(Lock);
            M.datagramsReceived++;
        }
    }
    if (e) return Err(e);
    return (int)got;
}

int shutdown(SOCKET s, int how) {
    int e;
    auto sk = Find(s, &e);
    if (!sk) return Err(e);
    if (sim::ShouldFail("shutdown")) return Err(WSAENETDOWN);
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

/* ======================== controls ======================== */

namespace sim {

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
    SendLimited = M.sendLimit > 0 && M.sendLimitCalls != 0;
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

long long BytesSent() {
    return ::BytesSent.load();
}

long long BytesSentWithNoDelay() {
    return ::BytesSentNoDelay.load();
}

long long SendCalls() {
    return SendCallCount.load();
}

long long DatagramsReceived() {
    std::lock_guard<std::mutex> g(Lock);
    return M.datagramsReceived;
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList SocketPoints({"WSAStartup", "WSACleanup", "socket", "closesocket", "connect", "send", "recv",
                                        "sendto", "recvfrom", "ioctlsocket", "setsockopt", "gethostbyname",
                                        "getservbyname", "WSASetBlockingHook", "WSACancelBlockingCall",
                                        "bind", "inet_ntoa", "shutdown"});
} // namespace
