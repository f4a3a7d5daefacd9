/*
 * peer_port.cpp - the remote port of a test peer's connection, read with
 * Linux's own socket calls (kept apart from the tests' Win32 headers).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

/* RawPeerPort - the peer's TCP port of the connected Linux fd, 0 when
 * it cannot be read. */
int RawPeerPort(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, (sockaddr *)&peer, &len) != 0) return 0;
    return ntohs(peer.sin_port);
}
