/*
 * sock_fixture.h - shared pieces of the host sockets tests: a started
 * Windows Sockets on a fresh machine, and loopback pairs made by the test.
 */
#ifndef KTX_TEST_SOCK_FIXTURE_H
#define KTX_TEST_SOCK_FIXTURE_H

#include "platform_test.h"
#include "sim_sock.h"

#include <string>

/* SockTest - a fresh machine with Windows Sockets 1.1 started; the peer
 * sockets a test makes through Listener/Accepted are closed at the end. */
class SockTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        WSADATA d;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
    }
    void TearDown() override {
        if (Accepted >= 0) sim::PeerClose(Accepted);
        if (Listener >= 0) sim::PeerClose(Listener);
        while (sim::WinsockStartCount() > 0) WSACleanup();
        PlatformTest::TearDown();
    }

    /* Listen - a raw peer listening on 127.0.0.1; its port in Port. */
    void Listen() {
        Listener = sim::PeerListen("127.0.0.1", 0, &Port);
        ASSERT_GE(Listener, 0);
    }

public:
    /* Inet - an Internet address of dotted text and a host-order port. */
    static sockaddr_in Inet(const char *dotted, int port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((u_short)port);
        sa.sin_addr.s_addr = inet_addr(dotted);
        return sa;
    }

protected:

    /* Connected - a system socket connected to the listener, the peer's
     * end in Accepted. */
    SOCKET Connected() {
        Listen();
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in sa = Inet("127.0.0.1", Port);
        EXPECT_EQ(connect(s, (sockaddr *)&sa, sizeof sa), 0);
        Accepted = sim::PeerAccept(Listener, 2000);
        EXPECT_GE(Accepted, 0);
        return s;
    }

    int Listener = -1;
    int Accepted = -1;
    int Port = 0;
};

#endif /* KTX_TEST_SOCK_FIXTURE_H */
