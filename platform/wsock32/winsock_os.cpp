/*
 * winsock_os.cpp - the Linux side of the host's Windows Sockets: plain
 * non-blocking Linux sockets, errno translated to Winsock codes, option
 * names translated, the resolver, and the raw loopback peers of
 * sim_sock.h.  This file includes Linux's socket headers and therefore
 * never w32sock.h.
 */
#include "winsock_os.h"
#include "sim_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace wsock32 {

/* WsaError - the Winsock code of a Linux errno. */
static int WsaError(int e) {
    switch (e) {
    case EINTR: return kEINTR;
    // A descriptor that is not open and one that is no socket both come out as kENOTSOCK; kEBADF
    // is not reported from here.
    case EBADF: return kENOTSOCK;
    case EACCES: case EPERM: return kEACCES;
    case EFAULT: return kEFAULT;
    case EINVAL: return kEINVAL;
    case EMFILE: case ENFILE: return kEMFILE;
    // On Linux EWOULDBLOCK has the same number as EAGAIN, so this one label covers both; adding
    // the other would be a duplicate case.
    case EAGAIN: return kEWOULDBLOCK;
    // ConnectStart takes EINPROGRESS out before it calls Fail, as its own result 1, so a connect
    // under way does not reach this line from there.
    case EINPROGRESS: return kEWOULDBLOCK;
    case EALREADY: return kEALREADY;
    case ENOTSOCK: return kENOTSOCK;
    case EDESTADDRREQ: return kEDESTADDRREQ;
    case EMSGSIZE: return kEMSGSIZE;
    case ENOPROTOOPT: return kENOPROTOOPT;
    case EPROTONOSUPPORT: return kEPROTONOSUPPORT;
    case EOPNOTSUPP: return kEOPNOTSUPP;
    case EAFNOSUPPORT: return kEAFNOSUPPORT;
    case EADDRINUSE: return kEADDRINUSE;
    case EADDRNOTAVAIL: return kEADDRNOTAVAIL;
    case ENETDOWN: return kENETDOWN;
    case ENETUNREACH: return kENETUNREACH;
    case ENETRESET: return kENETRESET;
    case ECONNABORTED: return kECONNABORTED;
    // Linux gives EPIPE for a send on a connection that can no longer be written; with
    // MSG_NOSIGNAL set it arrives here as an errno, and is folded into the reset code.
    case ECONNRESET: case EPIPE: return kECONNRESET;
    case ENOBUFS: case ENOMEM: return kENOBUFS;
    case EISCONN: return kEISCONN;
    case ENOTCONN: return kENOTCONN;
    case ESHUTDOWN: return kESHUTDOWN;
    case ETIMEDOUT: return kETIMEDOUT;
    case ECONNREFUSED: return kECONNREFUSED;
    case EHOSTDOWN: return kEHOSTDOWN;
    case EHOSTUNREACH: return kEHOSTUNREACH;
    default: return kENETDOWN;
    }
}

/* Fail - sets *err from errno and gives -1. */
static int Fail(int *err) {
    // errno has to be read before anything else runs a system call, so callers return Fail(err)
    // directly after the call that failed, with no clean-up in between.
    if (err) *err = WsaError(errno);
    return -1;
}

// Both values are already in network order and are stored as they are; an htons here would swap
// the port twice. The sim peers below take host order instead and do convert.
static sockaddr_in MakeAddr(uint32_t addr, uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = port;
    return sa;
}

/* LinuxFlags - Winsock send/recv flags as Linux's; MSG_NOSIGNAL always,
 * since a Windows send to a closed peer fails instead of raising a
 * signal. */
static int LinuxFlags(int flags) {
    // Each known bit is carried over singly and the others are dropped without an error: 0x2 gives
    // MSG_NOSIGNAL | MSG_PEEK, and 0x102 gives just the same.
    int f = MSG_NOSIGNAL;
    if (flags & 0x1) f |= MSG_OOB;
    if (flags & 0x2) f |= MSG_PEEK;
    if (flags & 0x4) f |= MSG_DONTROUTE;
    return f;
}

int Socket(int type, int *err) {
    int t = type == 1 ? SOCK_STREAM : SOCK_DGRAM;
    // SOCK_NONBLOCK is what lets the calls below be single attempts that return at once; the
    // waiting is done in Wait. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::socket(AF_INET, t | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(err);
    return fd;
}

void Close(int fd) {
    if (fd >= 0) ::close(fd);
}

int Shutdown(int fd, int how, int *err) {
    // A how other than 0 or 1 shuts both directions, so a bad value is not refused here.
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd, h) < 0) return Fail(err);
    return 0;
}

int Bind(int fd, uint32_t addr, uint16_t port, int *err) {
    sockaddr_in sa = MakeAddr(addr, port);
    if (::bind(fd, (sockaddr *)&sa, sizeof sa) < 0) return Fail(err);
    return 0;
}

int Listen(int fd, int backlog, int *err) {
    if (::listen(fd, backlog) < 0) return Fail(err);
    return 0;
}

int Accept(int fd, uint32_t *addr, uint16_t *port, int *err) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking state, so the flags
    // must be given again; without them the first Recv on the new socket could hang its thread.
    int nfd = ::accept4(fd, (sockaddr *)&sa, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nfd < 0) return Fail(err);
    if (addr) *addr = sa.sin_addr.s_addr;
    if (port) *port = sa.sin_port;
    return nfd;
}

int ConnectStart(int fd, uint32_t addr, uint16_t port, int *err) {
    sockaddr_in sa = MakeAddr(addr, port);
    if (::connect(fd, (sockaddr *)&sa, sizeof sa) == 0) return 0;
    // The connection goes on in the background: the caller waits for kWritable and then asks
    // ConnectResult how it ended. errno is still that of connect, as nothing ran in between.
    if (errno == EINPROGRESS) return 1;
    return Fail(err);
}

int ConnectResult(int fd, int *err) {
    int e = 0;
    socklen_t len = sizeof e;
    // Writability alone does not tell success from failure; SO_ERROR does. Reading it also clears
    // it, so a failed connect shows its error once and a second call would return 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) < 0) return Fail(err);
    if (e == 0) return 0;
    if (err) *err = WsaError(e);
    return -1;
}

long Send(int fd, const void *buf, size_t len, int flags, int *err) {
    ssize_t n = ::send(fd, buf, len, LinuxFlags(flags));
    if (n < 0) return Fail(err);
    return (long)n;
}

long Recv(int fd, void *buf, size_t len, int flags, int *err) {
    // MSG_NOSIGNAL concerns sending only, so it is taken out again for a receive.
    ssize_t n = ::recv(fd, buf, len, LinuxFlags(flags) & ~MSG_NOSIGNAL);
    if (n < 0) return Fail(err);
    return (long)n;
}

long SendTo(int fd, const void *buf, size_t len, int flags, uint32_t addr, uint16_t port, int *err) {
    sockaddr_in sa = MakeAddr(addr, port);
    ssize_t n = ::sendto(fd, buf, len, LinuxFlags(flags), (sockaddr *)&sa, sizeof sa);
    if (n < 0) return Fail(err);
    return (long)n;
}

long RecvFrom(int fd, void *buf, size_t len, int flags, uint32_t *addr, uint16_t *port, int *err) {
    sockaddr_in sa;
    // Cleared first because the kernel may leave the name unfilled, as it does on a connected
    // stream socket; the caller then gets address 0 and port 0 instead of stack contents.
    std::memset(&sa, 0, sizeof sa);
    iovec iov{buf, len};
    msghdr mh;
    std::memset(&mh, 0, sizeof mh);
    mh.msg_name = &sa;
    mh.msg_namelen = sizeof sa;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    // recvmsg rather than recvfrom, because only msg_flags tells that a datagram was cut to fit.
    ssize_t n = ::recvmsg(fd, &mh, LinuxFlags(flags) & ~MSG_NOSIGNAL);
    if (n < 0) return Fail(err);
    // The sender is stored before the truncation test, so it is known even when the result is an
    // error. A 50-byte datagram read into 10 bytes fills the 10, sets the sender, and returns -1
    // with kEMSGSIZE.
    if (addr) *addr = sa.sin_addr.s_addr;
    if (port) *port = sa.sin_port;
    if (mh.msg_flags & MSG_TRUNC) {
        if (err) *err = kEMSGSIZE;
        return -1;
    }
    return (long)n;
}

/* LinuxOption - the Linux level and name of a Winsock option; false for
 * one this host does not carry. */
static bool LinuxOption(int level, int name, int *lvl, int *nm) {
    if (level == kSolSocket) {
        *lvl = SOL_SOCKET;
        switch (name) {
        case kSoReuseAddr: *nm = SO_REUSEADDR; return true;
        case kSoKeepAlive: *nm = SO_KEEPALIVE; return true;
        case kSoBroadcast: *nm = SO_BROADCAST; return true;
        case kSoLinger: *nm = SO_LINGER; return true;
        case kSoSndBuf: *nm = SO_SNDBUF; return true;
        case kSoRcvBuf: *nm = SO_RCVBUF; return true;
        case kSoError: *nm = SO_ERROR; return true;
        case kSoType: *nm = SO_TYPE; return true;
        }
        return false;
    }
    if (level == kIpprotoTcp && name == kTcpNoDelay) {
        *lvl = IPPROTO_TCP;
        *nm = TCP_NODELAY;
        return true;
    }
    return false;
}

int SetOption(int fd, int level, int name, const void *val, int len, int *err) {
    int lvl, nm;
    // SO_ERROR and SO_TYPE can only be read, though LinuxOption knows them for GetOption. The test
    // order matters: nm is unset when LinuxOption gives false. From here on nm is compared without
    // lvl, which works while TCP_NODELAY is the only TCP option; another one could share its
    // number with an SO_ name, as TCP_KEEPIDLE does with SO_ERROR on x86.
    if (!LinuxOption(level, name, &lvl, &nm) || nm == SO_ERROR || nm == SO_TYPE) {
        *err = kENOPROTOOPT;
        return -1;
    }
    if (nm == SO_LINGER) {
        if (len < 4) { *err = kEFAULT; return -1; }
        // Winsock's linger is two 16-bit fields (4 bytes), Linux's two ints (8 bytes), so it is
        // rebuilt field by field: {1, 5} becomes l_onoff 1, l_linger 5. memcpy is used as val need
        // not be aligned.
        unsigned short w[2];
        std::memcpy(w, val, sizeof w);
        struct linger l{w[0] ? 1 : 0, (int)w[1]};
        if (::setsockopt(fd, lvl, nm, &l, sizeof l) < 0) return Fail(err);
        return 0;
    }
    if (len < (int)sizeof(int)) { *err = kEFAULT; return -1; }
    int v;
    std::memcpy(&v, val, sizeof v);
    if (::setsockopt(fd, lvl, nm, &v, sizeof v) < 0) return Fail(err);
    return 0;
}

int GetOption(int fd, int level, int name, void *val, int *len, int *err) {
    int lvl, nm;
    if (!LinuxOption(level, name, &lvl, &nm)) { *err = kENOPROTOOPT; return -1; }
    if (nm == SO_LINGER) {
        // The caller's buffer needs 4 bytes, the size of the Winsock layout, not the 8 of the
        // Linux struct read below.
        if (*len < 4) { *err = kEFAULT; return -1; }
        struct linger l{};
        socklen_t sl = sizeof l;
        if (::getsockopt(fd, lvl, nm, &l, &sl) < 0) return Fail(err);
        unsigned short w[2] = {(unsigned short)(l.l_onoff ? 1 : 0), (unsigned short)l.l_linger};
        std::memcpy(val, w, sizeof w);
        *len = 4;
        return 0;
    }
    if (*len < (int)sizeof(int)) { *err = kEFAULT; return -1; }
    int v = 0;
    socklen_t sl = sizeof v;
    if (::getsockopt(fd, lvl, nm, &v, &sl) < 0) return Fail(err);
    // The pending error is a Linux errno and must be translated like any other, while 0 has to
    // stay 0: WsaError would turn it into its default, kENETDOWN. Reading the option clears it in
    // the kernel.
    if (nm == SO_ERROR && v) v = WsaError(v);
    if (nm == SO_TYPE) v = v == SOCK_STREAM ? 1 : 2;
    // What remains are the on/off options, brought to exactly 0 or 1. An option with a real value
    // must be listed as an exception here, or its value is flattened to 1.
    if (nm != SO_ERROR && nm != SO_TYPE && nm != SO_SNDBUF && nm != SO_RCVBUF) v = v ? 1 : 0;
    std::memcpy(val, &v, sizeof v);
    *len = sizeof v;
    return 0;
}

int BytesReadable(int fd, unsigned *count, int *err) {
    int n = 0;
    // On Linux a stream socket gives all the bytes queued, a UDP socket the size of the next
    // datagram only.
    if (::ioctl(fd, FIONREAD, &n) < 0) return Fail(err);
    *count = (unsigned)n;
    return 0;
}

int LocalName(int fd, uint32_t *addr, uint16_t *port, int *err) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    // A socket not yet bound is no failure on Linux: it gives address 0 and port 0.
    if (::getsockname(fd, (sockaddr *)&sa, &len) < 0) return Fail(err);
    *addr = sa.sin_addr.s_addr;
    *port = sa.sin_port;
    return 0;
}

int PeerName(int fd, uint32_t *addr, uint16_t *port, int *err) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (::getpeername(fd, (sockaddr *)&sa, &len) < 0) return Fail(err);
    *addr = sa.sin_addr.s_addr;
    *port = sa.sin_port;
    return 0;
}

int Wait(int fd, int events, int wakeFd, int timeoutMs) {
    // Either descriptor may be absent, so the entries are packed and fi and wi remember where each
    // went. With neither, poll has no entries and simply sleeps for the timeout.
    pollfd p[2];
    int n = 0, fi = -1, wi = -1;
    if (fd >= 0) {
        p[n].fd = fd;
        p[n].events = (short)(((events & kReadable) ? POLLIN : 0) | ((events & kWritable) ? POLLOUT : 0));
        p[n].revents = 0;
        fi = n++;
    }
    if (wakeFd >= 0) {
        p[n].fd = wakeFd;
        p[n].events = POLLIN;
        p[n].revents = 0;
        wi = n++;
    }
    // A time-out and a poll broken off by a signal look alike, both 0, so a caller that must wait
    // longer has to keep its own time.
    if (::poll(p, (nfds_t)n, timeoutMs) <= 0) return 0;
    int r = 0;
    if (fi >= 0) {
        short re = p[fi].revents;
        /* An error or hang-up makes both directions "ready": the next
         * attempt then reports what happened. */
        if (re & (POLLIN | POLLERR | POLLHUP)) r |= kReadable;
        if (re & (POLLOUT | POLLERR | POLLHUP)) r |= kWritable;
    }
    // The wake bit is added to the socket's bits, so one return can carry both. The wake fd stays
    // readable until DrainWake, and a Wait before that returns at once.
    if (wi >= 0 && (p[wi].revents & POLLIN)) r |= kWoken;
    return r;
}

int MakeWakeFd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void Wake(int wakeFd) {
    // An eventfd write must be 8 bytes and adds to a counter. Three Wakes before a drain leave 3,
    // and a Wake sent before the thread starts to wait is not lost.
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;
}

void DrainWake(int wakeFd) {
    uint64_t v;
    // One read takes the whole count and sets it to zero, however many Wakes came. With none
    // pending the non-blocking fd returns at once.
    ssize_t n = ::read(wakeFd, &v, sizeof v);
    (void)n;
}

int Resolve(const std::string &name, std::vector<uint32_t> *addrs, std::string *canonical) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo lists each address once per type; the hint keeps it to
    // one.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        if (rc == EAI_AGAIN) return kTRY_AGAIN;
        if (rc == EAI_NONAME) return kHOST_NOT_FOUND;
#ifdef EAI_NODATA
        if (rc == EAI_NODATA) return kNO_DATA;
#endif
        return kNO_RECOVERY;
    }
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        uint32_t a = ((sockaddr_in *)ai->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        for (uint32_t x : *addrs) seen |= x == a;
        if (!seen) addrs->push_back(a);
    }
    if (res && res->ai_canonname) *canonical = res->ai_canonname;
    ::freeaddrinfo(res);
    return addrs->empty() ? kNO_DATA : 0;
}

} // namespace wsock32

/* ---- Raw loopback peers of sim_sock.h ---- */

namespace sim {

static bool ParseAddr(const std::string &addr, in_addr *out) {
    return ::inet_pton(AF_INET, addr.c_str(), out) == 1;
}

/* WaitFor - polls fd for events up to timeoutMs; true when ready. */
static bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        // A hang-up or error also counts as ready, whatever events asks; the accept or recv that
        // follows then reports it.
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

int PeerListen(const std::string &addr, int port, int *boundPort) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (!ParseAddr(addr, &sa.sin_addr)) return -1;
    // Unlike the wsock32 sockets, the peers' sockets block; their time limits come from WaitFor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, (sockaddr *)&sa, sizeof sa) < 0 || ::listen(fd, 16) < 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks a free port, and reading the name back is how the caller learns
    // it.
    if (boundPort) {
        socklen_t len = sizeof sa;
        ::getsockname(fd, (sockaddr *)&sa, &len);
        *boundPort = ntohs(sa.sin_port);
    }
    return fd;
}

int PeerAccept(int listenFd, int timeoutMs) {
    if (!WaitFor(listenFd, POLLIN, timeoutMs)) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int PeerConnect(const std::string &addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (!ParseAddr(addr, &sa.sin_addr)) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, (sockaddr *)&sa, sizeof sa) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PeerSend(int fd, const std::string &bytes) {
    size_t done = 0;
    // A send may take only part of the bytes, so the loop goes on from done. Once the socket's
    // buffer is full it waits for the other side to read; empty bytes succeed without a send.
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

std::string PeerRecv(int fd, size_t maxBytes, int timeoutMs, bool *closed) {
    if (closed) *closed = false;
    // An empty result alone is ambiguous: closed stays false on a time-out, and turns true on end
    // of stream or a receive error.
    if (!WaitFor(fd, POLLIN, timeoutMs)) return "";
    std::string buf(maxBytes, '\0');
    ssize_t n = ::recv(fd, &buf[0], maxBytes, 0);
    if (n <= 0) {
        if (closed) *closed = true;
        return "";
    }
    buf.resize((size_t)n);
    return buf;
}

std::string PeerRecvExactly(int fd, size_t count, int timeoutMs) {
    std::string out;
    // The limit covers the whole read, not each part: with 100 ms, a first part after 30 ms leaves
    // about 70 for the next. On time-out or close, what has come so far is returned, so callers
    // compare its size with count.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        bool closed = false;
        std::string part = PeerRecv(fd, count - out.size(), (int)left, &closed);
        if (closed) break;
        out += part;
    }
    return out;
}

int PeerUdp(const std::string &addr, int port, int *boundPort) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (!ParseAddr(addr, &sa.sin_addr)) return -1;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, (sockaddr *)&sa, sizeof sa) < 0) {
        ::close(fd);
        return -1;
    }
    if (boundPort) {
        socklen_t len = sizeof sa;
        ::getsockname(fd, (sockaddr *)&sa, &len);
        *boundPort = ntohs(sa.sin_port);
    }
    return fd;
}

std::string PeerRecvFrom(int fd, int timeoutMs, std::string *fromAddr, int *fromPort, bool *got) {
    if (got) *got = false;
    if (!WaitFor(fd, POLLIN, timeoutMs)) return "";
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
    std::string buf(65536, '\0');
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = ::recvfrom(fd, &buf[0], buf.size(), 0, (sockaddr *)&sa, &len);
    // Only a negative count is failure. An empty datagram gives 0 and goes on to set got, which is
    // how it differs from a time-out.
    if (n < 0) return "";
    buf.resize((size_t)n);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    if (fromAddr) *fromAddr = text;
    if (fromPort) *fromPort = ntohs(sa.sin_port);
    if (got) *got = true;
    return buf;
}

bool PeerSendTo(int fd, const std::string &bytes, const std::string &addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (!ParseAddr(addr, &sa.sin_addr)) return false;
    return ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, (sockaddr *)&sa, sizeof sa) ==
           (ssize_t)bytes.size();
}

void PeerClose(int fd, bool reset) {
    if (fd < 0) return;
    if (reset) {
        // Linger on with zero seconds makes close drop unsent data and send a reset instead of the
        // normal end, so the other side's next receive fails with ECONNRESET, which WsaError gives
        // as kECONNRESET.
        struct linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

} // namespace sim
