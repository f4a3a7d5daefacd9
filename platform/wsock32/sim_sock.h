/*
 * sim_sock.h - controls of the host's Windows Sockets: the resolver and
 * service tables, the broadcast redirect, a short-send control, counters,
 * and raw loopback peers for tests.
 *
 * Fault points (sim::ArmFault) and how the call then fails:
 *   "WSAStartup"    returns WSASYSNOTREADY, nothing counted
 *   "socket"        INVALID_SOCKET, WSAENOBUFS
 *   "connect"       SOCKET_ERROR, WSAECONNREFUSED (no packet sent)
 *   "send"          SOCKET_ERROR, WSAECONNRESET (nothing sent)
 *   "recv"          SOCKET_ERROR, WSAECONNRESET (nothing read)
 *   "sendto"        SOCKET_ERROR, WSAENETDOWN
 *   "recvfrom"      SOCKET_ERROR, WSAENETDOWN
 *   "setsockopt"    SOCKET_ERROR, WSAENETDOWN
 *   "ioctlsocket"   SOCKET_ERROR, WSAENETDOWN
 *   "gethostbyname" NULL, WSANO_RECOVERY (after one run of the hook)
 *   "getservbyname" NULL, WSANO_RECOVERY
 *   "WSASetBlockingHook" NULL, WSAEINPROGRESS (the hook unchanged)
 *   "WSACancelBlockingCall" SOCKET_ERROR, WSAEINVAL (the call goes on)
 *   "closesocket", "WSACleanup" SOCKET_ERROR, WSAENETDOWN, but the socket
 *                   is closed / the start released all the same
 *   "bind"          SOCKET_ERROR, WSAEADDRINUSE (nothing bound)
 *   "shutdown"      SOCKET_ERROR, WSAENETDOWN (both directions stay open)
 *   "inet_ntoa"     NULL, no error set
 *
 * Host names: gethostbyname answers a dotted address with itself (its
 * text as the name), looks next in the table below (AddHost; a fresh
 * machine's table has "localhost" as 127.0.0.1), and only when
 * UseSystemResolver is on asks Linux's resolver (on a thread of its own, while the caller's
 * blocking hook runs).  It is off on a fresh machine, so that no test's
 * lookup of an unknown name ever leaves the machine as a DNS query.
 *
 * Broadcast: a sendto to 255.255.255.255 goes to the redirect target
 * (default 127.0.0.1 port 161; SetBroadcastRedirect changes it) unless
 * AllowRealBroadcast is on, for tests that run inside a network
 * namespace of their own.  As on Windows, the socket needs SO_BROADCAST
 * first, else the sendto fails with WSAEACCES.
 *
 * Addresses off the machine: a connect or sendto to an address outside
 * 127.0.0.0/8 fails with WSAENETUNREACH unless MapAddress sends it to a
 * loopback address or AllowRealNetwork is on (a person's tool, or a test
 * inside its own network namespace).  So a test can name a printer
 * "10.0.0.5" and have its peer on loopback answer, and no test ever
 * reaches the real network by mistake.
 *
 * Every control is reset by ResetMachine.
 */
#ifndef KTX_SIM_SOCK_H
#define KTX_SIM_SOCK_H

#include <string>
#include <vector>

namespace sim {

/* ---- Resolver and services ---- */

/* AddHost - name (any case) resolves to the dotted IPv4 address; adding
 * a name again adds a further address to its list.  RemoveHost forgets
 * the name; ClearHosts the whole table. */
void AddHost(const std::string &name, const std::string &dottedAddr);
void RemoveHost(const std::string &name);
void ClearHosts();

/* UseSystemResolver - names in no table go to Linux's resolver (off on a
 * fresh machine; a person's tool turns it on). */
void UseSystemResolver(bool on);

/* HoldLookups - while on, no gethostbyname completes: the call keeps
 * running the caller's hook until it is cancelled or the hold is lifted
 * (from the hook or another thread). */
void HoldLookups(bool on);

/* AddService / RemoveService - getservbyname's table; a fresh machine
 * has "printer" (alias "spooler") on 515/tcp.  Adding a name (or alias)
 * that the table has for that protocol changes that entry's port;
 * removing one forgets its whole entry.  The port is in host
 * order here; getservbyname gives it in network order. */
void AddService(const std::string &name, int port, const std::string &proto = "tcp");
void RemoveService(const std::string &name);

/* HostLookups - the names given to gethostbyname since reset, in order
 * (also those that failed). */
std::vector<std::string> HostLookups();

/* ---- Where connections and datagrams go ---- */

/* MapAddress - a connect or sendto to fromAddr (and fromPort, or any port
 * when 0) goes to toAddr (and toPort, or the same port when 0). */
void MapAddress(const std::string &fromAddr, const std::string &toAddr, int fromPort = 0, int toPort = 0);

/* AllowRealNetwork - connects and datagrams to addresses off the machine
 * go out for real (off on a fresh machine). */
void AllowRealNetwork(bool on);

/* Connects - "a.b.c.d:port" of every connect call since reset, as the
 * caller asked (before any mapping), in order. */
std::vector<std::string> Connects();

/* ---- Broadcast ---- */

/* SetBroadcastRedirect - where a sendto to 255.255.255.255 goes. */
void SetBroadcastRedirect(const std::string &dottedAddr, int port);

/* AllowRealBroadcast - send the limited broadcast for real (only inside
 * a network namespace that the test made). */
void AllowRealBroadcast(bool on);

/* BroadcastsSent - sendto calls to 255.255.255.255 since reset. */
int BroadcastsSent();

/* ---- Short sends ---- */

/* LimitSends - each of the next `calls` send calls (all later ones when
 * calls < 0) takes at most maxBytes bytes and returns that count; a
 * maxBytes of 0 lifts the limit. */
void LimitSends(int maxBytes, int calls = -1);

/* ---- Counters ---- */

/* WinsockStartCount - the process's WSAStartup count now (successful
 * starts minus cleanups). */
int WinsockStartCount();
/* WSAStartupCalls / WSACleanupCalls - successful calls since reset. */
int WSAStartupCalls();
int WSACleanupCalls();

/* LiveSockets - sockets made and not closed with closesocket (a socket
 * that the last WSACleanup reclaimed still counts: it was leaked). */
int LiveSockets();
/* SocketsMade - sockets made (socket and accept) since reset. */
int SocketsMade();

/* StuckCallLimit - a blocking call that waits this many ms of real time
 * with nothing happening (its socket never ready, no move of the clock,
 * no cancel, no message dispatched by the hook, no timer of its thread
 * set) stops the process with a message saying so, since on this
 * machine it would wait for ever (default 120000; 0 restores it; not
 * applied while AllowRealNetwork is on). */
void StuckCallLimit(int realMs);

/* HookRuns - runs of any blocking hook since reset (all threads). */
int HookRuns();
/* LastCallHookRuns - runs of the hook during the calling thread's last
 * finished blocking call. */
int LastCallHookRuns();
/* BlockingCallsCancelled - blocking calls ended by WSACancelBlockingCall
 * since reset. */
int BlockingCallsCancelled();

/* BytesSent - bytes taken by send/sendto on all sockets since reset. */
long long BytesSent();
/* BytesSentWithNoDelay - of those, bytes sent on a socket whose
 * TCP_NODELAY was on at the time (setsockopt, IPPROTO_TCP). */
long long BytesSentWithNoDelay();
/* SendCalls - send/sendto calls that took at least one byte since reset. */
long long SendCalls();
/* DatagramsReceived - recvfrom calls on datagram sockets that gave a
 * datagram (also one cut short to the buffer) since reset, so that a test
 * can wait until the system has read what its peers sent. */
long long DatagramsReceived();

/* ---- Raw loopback peers for tests ----
 * Plain Linux sockets that bypass the fault points, the counters and the
 * WSAStartup count, so a test's peer is never hit by a fault armed for
 * the system.  Descriptors are Linux fds; -1 means failure.  Waits are
 * bounded by timeoutMs of real time (a safety net: a test's peer answers
 * at once or never). */

/* PeerListen - a TCP listener on addr:port (port 0 = any); *boundPort
 * gets the port. */
int PeerListen(const std::string &addr, int port, int *boundPort);
/* PeerAccept - the next connection, or -1 after timeoutMs. */
int PeerAccept(int listenFd, int timeoutMs);
/* PeerConnect - a TCP connection to addr:port. */
int PeerConnect(const std::string &addr, int port);
/* PeerSend - sends all bytes; false on error. */
bool PeerSend(int fd, const std::string &bytes);
/* PeerRecv - up to maxBytes that arrive within timeoutMs ("" on end of
 * stream, time-out or error; *closed set when the peer closed). */
std::string PeerRecv(int fd, size_t maxBytes, int timeoutMs, bool *closed = nullptr);
/* PeerRecvExactly - reads until count bytes or end of stream/time-out. */
std::string PeerRecvExactly(int fd, size_t count, int timeoutMs);
/* PeerUdp - a UDP socket bound to addr:port (port 0 = any). */
int PeerUdp(const std::string &addr, int port, int *boundPort);
/* PeerRecvFrom - one datagram within timeoutMs; the sender in *fromAddr
 * and *fromPort. */
std::string PeerRecvFrom(int fd, int timeoutMs, std::string *fromAddr = nullptr, int *fromPort = nullptr,
                         bool *got = nullptr);
/* PeerSendTo - one datagram to addr:port. */
bool PeerSendTo(int fd, const std::string &bytes, const std::string &addr, int port);
/* PeerClose - closes the fd (abortive with a reset when reset is true). */
void PeerClose(int fd, bool reset = false);

} // namespace sim

#endif /* KTX_SIM_SOCK_H */
