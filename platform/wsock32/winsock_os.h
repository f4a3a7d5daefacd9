/*
 * winsock_os.h - the Linux side of the host's Windows Sockets (private to
 * wsock32/).
 *
 * sockets.cpp, blocking.cpp and names.cpp implement the Winsock API over
 * these calls; winsock_os.cpp
 * implements them over Linux sockets.  The interface uses only plain
 * types, so neither file sees the other's socket headers: Winsock's
 * sockaddr, in_addr and constants never meet Linux's.  Addresses and
 * ports are in network byte order; errors come back as Winsock codes.
 */
#ifndef KTX_WINSOCK_OS_H
#define KTX_WINSOCK_OS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace wsock32 {

/* The Winsock error codes that the Linux side reports (same values as
 * in w32sock.h, which this header does not include). */
enum : int {
    kEINTR = 10004, kEBADF = 10009, kEACCES = 10013, kEFAULT = 10014, kEINVAL = 10022,
    kEMFILE = 10024, kEWOULDBLOCK = 10035, kEINPROGRESS = 10036, kEALREADY = 10037,
    kENOTSOCK = 10038, kEDESTADDRREQ = 10039, kEMSGSIZE = 10040, kENOPROTOOPT = 10042,
    kEPROTONOSUPPORT = 10043, kESOCKTNOSUPPORT = 10044, kEOPNOTSUPP = 10045,
    kEAFNOSUPPORT = 10047, kEADDRINUSE = 10048, kEADDRNOTAVAIL = 10049, kENETDOWN = 10050,
    kENETUNREACH = 10051, kENETRESET = 10052, kECONNABORTED = 10053, kECONNRESET = 10054,
    kENOBUFS = 10055, kEISCONN = 10056, kENOTCONN = 10057, kESHUTDOWN = 10058,
    kETIMEDOUT = 10060, kECONNREFUSED = 10061, kEHOSTDOWN = 10064, kEHOSTUNREACH = 10065,
    kHOST_NOT_FOUND = 11001, kTRY_AGAIN = 11002, kNO_RECOVERY = 11003, kNO_DATA = 11004,
};

/* Winsock option levels and names as the API receives them. */
enum : int {
    kSolSocket = 0xffff, kIpprotoTcp = 6,
    kSoReuseAddr = 0x0004, kSoKeepAlive = 0x0008, kSoBroadcast = 0x0020, kSoLinger = 0x0080,
    kSoSndBuf = 0x1001, kSoRcvBuf = 0x1002, kSoError = 0x1007, kSoType = 0x1008,
    kTcpNoDelay = 0x0001,
};

/* Readiness bits of Wait. */
enum : int { kReadable = 1, kWritable = 2, kWoken = 4 };

/* Socket - a non-blocking Linux socket of Winsock type 1 (stream) or 2
 * (datagram); -1 and *err on failure. */
int Socket(int type, int *err);
void Close(int fd);
/* Shutdown - how: 0 receive, 1 send, 2 both. */
int Shutdown(int fd, int how, int *err);

int Bind(int fd, uint32_t addr, uint16_t port, int *err);
int Listen(int fd, int backlog, int *err);
/* Accept - a new non-blocking fd, or -1 (kEWOULDBLOCK when none yet). */
int Accept(int fd, uint32_t *addr, uint16_t *port, int *err);

/* ConnectStart - 0 connected, 1 in progress, -1 failed. */
int ConnectStart(int fd, uint32_t addr, uint16_t port, int *err);
/* ConnectResult - after the fd became writable: 0 connected or -1. */
int ConnectResult(int fd, int *err);

/* Send / Recv / SendTo / RecvFrom - one non-blocking attempt; Winsock
 * flags (MSG_OOB, MSG_PEEK, MSG_DONTROUTE).  -1 and kEWOULDBLOCK when it
 * would block.  RecvFrom reports kEMSGSIZE for a truncated datagram
 * (the buffer is still filled). */
long Send(int fd, const void *buf, size_t len, int flags, int *err);
long Recv(int fd, void *buf, size_t len, int flags, int *err);
long SendTo(int fd, const void *buf, size_t len, int flags, uint32_t addr, uint16_t port, int *err);
long RecvFrom(int fd, void *buf, size_t len, int flags, uint32_t *addr, uint16_t *port, int *err);

/* SetOption / GetOption - Winsock level and name; values as Winsock
 * lays them out (BOOL and int options as int, linger as two u_shorts). */
int SetOption(int fd, int level, int name, const void *val, int len, int *err);
int GetOption(int fd, int level, int name, void *val, int *len, int *err);
int BytesReadable(int fd, unsigned *count, int *err);
int LocalName(int fd, uint32_t *addr, uint16_t *port, int *err);
int PeerName(int fd, uint32_t *addr, uint16_t *port, int *err);

/* Wait - until fd is readable/writable as asked (fd -1: none), wakeFd is
 * signalled, or timeoutMs pass; the readiness bits. */
int Wait(int fd, int events, int wakeFd, int timeoutMs);

/* Wake fds: an eventfd per waiting thread. */
int MakeWakeFd();
void Wake(int wakeFd);
void DrainWake(int wakeFd);

/* Resolve - Linux's resolver, IPv4 only: 0 and the addresses, or a
 * Winsock database error. */
int Resolve(const std::string &name, std::vector<uint32_t> *addrs, std::string *canonical);

} // namespace wsock32

#endif /* KTX_WINSOCK_OS_H */
