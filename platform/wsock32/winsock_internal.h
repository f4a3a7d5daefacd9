/*
 * winsock_internal.h - what the three parts of Windows Sockets share:
 * the socket table with the machine's tables and counters (sockets.cpp),
 * the per-thread state and the blocking model (blocking.cpp), and the
 * name lookup (names.cpp).
 *
 * Lock guards M; a part that holds it calls nothing that takes WaitLock
 * (blocking.cpp) or the window manager's lock.
 */
#ifndef KTX_WINSOCK_INTERNAL_H
#define KTX_WINSOCK_INTERNAL_H

#include "w32sock.h"
#include "handle_values.h"
#include "winsock_os.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace wsock32 {

/* ---- The socket table (sockets.cpp) ---- */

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
    long long datagramsReceived = 0; /* recvfrom calls that gave a datagram */
};

extern std::mutex Lock;
extern Machine M;
extern std::atomic<bool> LookupsHeld;
extern std::atomic<int> HookRunCount;
extern std::atomic<int> CancelCount;
/* MachineGeneration - bumped by each machine reset, so that a thread's
 * state (its hook above all) does not outlive the machine it was set on. */
extern std::atomic<unsigned> MachineGeneration;
/* StuckLimitMs - how long a blocking call may wait with nothing at all
 * happening before the process stops (its reasons where it is defined,
 * in sockets.cpp). */
constexpr int kDefaultStuckLimitMs = 120000;
extern std::atomic<int> StuckLimitMs;

/* Check - the common entry test: started, not inside a blocking call;
 * 0 or the error. */
int Check();
/* Find - the socket of a handle after the test of Check (both under one
 * take of Lock); nullptr and the error. */
std::shared_ptr<Sock> Find(SOCKET s, int *err);
/* RealNetworkAllowed - whether AllowRealNetwork is on. */
bool RealNetworkAllowed();

/* ---- Per-thread state and the blocking model (blocking.cpp) ---- */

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

/* TS - the calling thread's state, its hook and cancel flag forgotten
 * when the machine was reset since it last looked. */
ThreadState &TS();

/* Err - sets the thread's error (the Win32 last error, which is where
 * Windows Sockets keeps it too); gives SOCKET_ERROR. */
int Err(int code);

/* Attempt - the caller's routine that tries a blocking call's operation
 * once, by reference: Block runs on every send, so the routine is neither
 * copied nor kept on the heap.  Lives no longer than the routine given
 * (a lambda passed straight to Block lives through the call). */
class Attempt {
public:
    template <class F>
    Attempt(F &&f) : routine_((void *)&f), call_(&Call<std::remove_reference_t<F>>) {}
    int operator()() const { return call_(routine_); }

private:
    template <class F>
    static int Call(void *routine) { return (*static_cast<F *>(routine))(); }
    void *routine_;
    int (*call_)(void *);
};

/* Block - the loop of one blocking call.  attempt() tries the operation
 * once without blocking and returns kEWOULDBLOCK to go on waiting, else
 * 0 for done or an error code; events says what to wait for on fd.  sk,
 * when given, is the socket the call waits on: its closing by another
 * thread ends the call.  Returns 0 or the error (kEINTR when cancelled
 * or when the socket was closed meanwhile). */
int Block(const char *what, const Sock *sk, int fd, int events, const Attempt &attempt);

/* WakeAllWaiters - ends the socket wait of every thread inside a
 * blocking call at once (a move of the clock). */
void WakeAllWaiters();

/* ---- Names (names.cpp) ---- */

ULONG Dotted(const std::string &text);
bool SameText(const std::string &a, const std::string &b);
/* DefaultTables - the host and service tables of a fresh machine. */
void DefaultTables(Machine &m);

} // namespace wsock32

#endif /* KTX_WINSOCK_INTERNAL_H */
