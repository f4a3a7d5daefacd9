/*
 * w32sock.h - Windows Sockets 1.1 on the host: the subset the system
 * calls, with the documented names, layouts and values.
 *
 * The structures are the 32-bit Winsock ones (in_addr with its S_un
 * union, hostent with short address type and length, servent with the
 * port in network order).  Linux's socket headers are never included
 * here: the implementation talks to Linux in a translation unit of its
 * own, so these names never meet <netinet/in.h>.  A file that includes
 * this header must not include the Linux socket headers as well.
 *
 * u_long is not declared (Linux's <sys/types.h> gives it 64 bits); the
 * 32-bit quantities are ULONG here, which is what Winsock's u_long is.
 */
#ifndef KTX_W32SOCK_H
#define KTX_W32SOCK_H

#include "w32base.h"

/* The same types as <sys/types.h> gives them, so both may be seen. */
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;

typedef UINT_PTR SOCKET;

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

/* WSAStartup's description record. */
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
    WORD wVersion;                                /* version the caller is to use */
    WORD wHighVersion;                            /* highest version supported */
    char szDescription[WSADESCRIPTION_LEN + 1];   /* the implementation's name */
    char szSystemStatus[WSASYS_STATUS_LEN + 1];   /* status text */
    unsigned short iMaxSockets;                   /* sockets per process */
    unsigned short iMaxUdpDg;                     /* largest datagram */
    char *lpVendorInfo;                           /* unused */
} WSADATA, *LPWSADATA;

/* Addresses. */
struct in_addr {
    union {
        struct { u_char s_b1, s_b2, s_b3, s_b4; } S_un_b;
        struct { u_short s_w1, s_w2; } S_un_w;
        ULONG S_addr;                             /* network byte order */
    } S_un;
};
#define s_addr S_un.S_addr
#define s_host S_un.S_un_b.s_b2
#define s_net S_un.S_un_b.s_b1
#define s_imp S_un.S_un_w.s_w2
#define s_impno S_un.S_un_b.s_b4
#define s_lh S_un.S_un_b.s_b3
typedef struct in_addr IN_ADDR, *PIN_ADDR, *LPIN_ADDR;

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

struct sockaddr_in {
    short sin_family;                             /* AF_INET */
    u_short sin_port;                             /* network byte order */
    struct in_addr sin_addr;
    char sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;

struct hostent {
    char *h_name;                                 /* official name */
    char **h_aliases;                             /* NULL-terminated */
    short h_addrtype;                             /* AF_INET */
    short h_length;                               /* 4 */
    char **h_addr_list;                           /* NULL-terminated, network order */
};
#define h_addr h_addr_list[0]
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;

struct servent {
    char *s_name;
    char **s_aliases;
    short s_port;                                 /* network byte order */
    char *s_proto;
};
typedef struct servent SERVENT, *PSERVENT, *LPSERVENT;

struct linger {
    u_short l_onoff;
    u_short l_linger;
};
typedef struct linger LINGER, *PLINGER, *LPLINGER;

/* Families, types, protocols. */
#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_BROADCAST ((ULONG)0xffffffff)
#define INADDR_NONE 0xffffffff

#define SOMAXCONN 5

/* send/recv flags. */
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4

/* Socket options (level SOL_SOCKET unless said otherwise). */
#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001                        /* level IPPROTO_TCP */

/* ioctlsocket commands (the 32-bit values, as a Windows long). */
#define FIONREAD ((long)(LONG)0x4004667FU)
#define FIONBIO ((long)(LONG)0x8004667EU)

/* Error codes (WSAGetLastError). */
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004
#define WSANO_ADDRESS WSANO_DATA

/* Start and stop. */
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup(void);
int WSAGetLastError(void);
void WSASetLastError(int iError);

/* Sockets. */
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const struct sockaddr *name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, struct sockaddr *addr, int *addrlen);
int connect(SOCKET s, const struct sockaddr *name, int namelen);
int send(SOCKET s, const char *buf, int len, int flags);
int recv(SOCKET s, char *buf, int len, int flags);
int sendto(SOCKET s, const char *buf, int len, int flags, const struct sockaddr *to, int tolen);
int recvfrom(SOCKET s, char *buf, int len, int flags, struct sockaddr *from, int *fromlen);
int shutdown(SOCKET s, int how);
int ioctlsocket(SOCKET s, long cmd, ULONG *argp);
int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen);
int getsockname(SOCKET s, struct sockaddr *name, int *namelen);
int getpeername(SOCKET s, struct sockaddr *name, int *namelen);

/* Names and addresses.  The records returned belong to the calling
 * thread and stay valid until its next call of the same function. */
struct hostent *gethostbyname(const char *name);
struct servent *getservbyname(const char *name, const char *proto);
ULONG inet_addr(const char *cp);
char *inet_ntoa(struct in_addr in);
u_short htons(u_short hostshort);
u_short ntohs(u_short netshort);
ULONG htonl(ULONG hostlong);
ULONG ntohl(ULONG netlong);

/* The blocking model.  The hook is called as BOOL hook(void): TRUE when
 * it did something (dispatched a message), FALSE when there was nothing. */
FARPROC WSASetBlockingHook(FARPROC lpBlockFunc);
int WSAUnhookBlockingHook(void);
int WSACancelBlockingCall(void);
BOOL WSAIsBlocking(void);

#endif /* KTX_W32SOCK_H */
