/*
 * backlog_peer.cpp - a loopback listener that never answers a connect.
 *
 * Kept apart from the other test files because it talks to Linux sockets
 * directly, and the system's socket declarations must not meet Linux's.
 * The listener's accept queue is made full (backlog 0 and connections
 * that nobody accepts), so Linux drops the SYN of a further connect and
 * that connect waits until it is cancelled.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/* RawSilentListener - fills fds[0] with the listener and fds[1..] with the
 * queued connections; returns how many fds it made (0 on failure) and the
 * port in *port. */
int RawSilentListener(int *port, int *fds, int maxFds) {
    int n = 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    if (l < 0) return 0;
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, (sockaddr *)&sa, sizeof sa) < 0 || listen(l, 0) < 0 ||
        getsockname(l, (sockaddr *)&sa, &len) < 0) {
        close(l);
        return 0;
    }
    *port = ntohs(sa.sin_port);
    fds[n++] = l;
    /* Fill the accept queue: non-blocking connects that nobody accepts. */
    for (int i = 0; i < 3 && n < maxFds; i++) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0) break;
        fcntl(c, F_SETFL, O_NONBLOCK);
        connect(c, (sockaddr *)&sa, sizeof sa);
        fds[n++] = c;
    }
    usleep(20000); /* let the handshakes of the queued connections finish */
    return n;
}

void RawCloseAll(const int *fds, int n) {
    for (int i = 0; i < n; i++) close(fds[i]);
}
