/*
 * srcport.cpp - the reserved local port of an LPR connection.
 *
 * RFC 1179 3.1 has a client connect from a local port in 721..731, and
 * servers that insist on it refuse any other.  A port with ReservedPort 1
 * binds its connection's local end to the first free one before the
 * connect.  Only the delivery's connection does; printer discovery sends
 * its datagrams from a port the system picks.
 */
#include "lpr.h"

constexpr u_short RESERVED_PORT_FIRST = 721; /* RFC 1179 3.1: lowest source port */
constexpr u_short RESERVED_PORT_LAST = 731;  /* RFC 1179 3.1: highest source port */

/*
 * BindReservedPort - binds the socket's local end to the first port from
 * 721 to 731 that it can have, on any local address.  Returns 1 when
 * bound, 0 when none could be had (all in use, also by connections of
 * earlier jobs that the system still keeps for a while after they close).
 */
static int BindReservedPort(SOCKET sock) {
    struct sockaddr_in local;
    u_short p;

    for (p = RESERVED_PORT_FIRST; p <= RESERVED_PORT_LAST; p++) {
        ZeroBytes(&local, sizeof local);
        local.sin_family = AF_INET;
        local.sin_port = htons(p);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(sock, (struct sockaddr *)&local, sizeof local) == 0) return 1;
    }
    return 0;
}

/*
 * BindLocalEnd - prepares the local end of the delivery's new socket:
 * with ReservedPort 1 (the attempt's copy) it binds a reserved port.
 * Returns 1 when the connect may go ahead (also outside a delivery, and
 * with ReservedPort 0, where nothing is done); 0 after setting
 * LPR_CONNECT_FAILED and noting in the delivery that no reserved port
 * was free, so that the retry box says so.
 */
int BindLocalEnd(SOCKET sock) {
    LprDelivery *d = CurrentLprDelivery();
    if (!d || !d->ReservedPort) return 1;
    if (BindReservedPort(sock)) return 1;
    d->NoReservedPort = 1;
    SetLprStatus(LPR_CONNECT_FAILED);
    return 0;
}
