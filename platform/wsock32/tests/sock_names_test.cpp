/*
 * sock_names_test.cpp - addresses and names of the host's Windows Sockets:
 * inet_addr's dot notation, inet_ntoa, byte order, the resolver table and
 * the service table.
 */
#include "sock_fixture.h"

#include <thread>

namespace {

struct AddrRow {
    const char *text;
    ULONG hostOrder; /* the expected value before htonl; INADDR_NONE kept as is */
};

TEST(InetAddr, DotNotationAsWindowsSockets11) {
    const AddrRow rows[] = {
        {"1.2.3.4", 0x01020304},
        {"127.0.0.1", 0x7f000001},
        {"10.0.0.5", 0x0a000005},
        {"123", 123},                    /* one part: all 32 bits */
        {"1.2", 0x01000002},             /* a.b: b fills 24 bits */
        {"1.16777215", 0x01ffffff},
        {"1.2.3", 0x01020003},           /* a.b.c: c fills 16 bits */
        {"1.2.65535", 0x0102ffff},
        {"0x7f.1", 0x7f000001},          /* hexadecimal part */
        {"0X7F.0Xa.0.1", 0x7f0a0001},
        {"010.0.0.1", 0x08000001},       /* octal part */
        {"0", 0},
        {"4294967294", 0xfffffffe},
        {"1.2.3.4 trailing", 0x01020304}, /* white space ends the text */
        {"", 0},                          /* empty text: INADDR_ANY */
        {" ", 0},
        {"255.255.255.255", INADDR_NONE}, /* indistinguishable from failure */
        {"256.1.1.1", INADDR_NONE},
        {"1.256.1.1", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE},
        {"1.16777216", INADDR_NONE},
        {"1.2.65536", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {".1.2.3", INADDR_NONE},
        {"1..2", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},
        {"09", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"0xg", INADDR_NONE},
        {"-1", INADDR_NONE},
        {"printsrv", INADDR_NONE},
    };
    for (const AddrRow &r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        ULONG want = r.hostOrder == INADDR_NONE ? INADDR_NONE : htonl(r.hostOrder);
        EXPECT_EQ(inet_addr(r.text), want);
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    /* Network order: the first part is the first byte in memory. */
    ULONG a = inet_addr("123");
    const BYTE *b = (const BYTE *)&a;
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[3], 123);
    EXPECT_EQ(a, 0x7B000000u);
}

TEST(InetAddr, ByteOrderHelpers) {
    u_short s = htons(0x1234);
    EXPECT_EQ(((BYTE *)&s)[0], 0x12);
    EXPECT_EQ(ntohs(s), 0x1234);
    ULONG l = htonl(0x01020304);
    EXPECT_EQ(((BYTE *)&l)[0], 1);
    EXPECT_EQ(((BYTE *)&l)[3], 4);
    EXPECT_EQ(ntohl(l), 0x01020304u);
}

TEST(InetNtoa, FormatsAndKeepsOneBufferPerThread) {
    in_addr a;
    a.s_addr = inet_addr("192.168.0.10");
    char *mine = inet_ntoa(a);
    EXPECT_STREQ(mine, "192.168.0.10");
    std::thread([] {
        in_addr b;
        b.s_addr = inet_addr("0.0.0.0");
        EXPECT_STREQ(inet_ntoa(b), "0.0.0.0");
    }).join();
    EXPECT_STREQ(mine, "192.168.0.10");
    a.s_addr = INADDR_NONE;
    EXPECT_STREQ(inet_ntoa(a), "255.255.255.255");
    EXPECT_EQ(inet_ntoa(a), mine);
}

class NamesTest : public SockTest {};

TEST_F(NamesTest, ResolverTableComesFirstAndKeepsOrder) {
    sim::AddHost("PrintSrv", "10.1.2.3");
    sim::AddHost("printsrv", "10.1.2.4");
    hostent *h = gethostbyname("PRINTSRV");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    ASSERT_NE(h->h_addr_list[1], nullptr);
    EXPECT_EQ(h->h_addr_list[2], nullptr);
    EXPECT_EQ(*(ULONG *)h->h_addr_list[0], inet_addr("10.1.2.3"));
    EXPECT_EQ(*(ULONG *)h->h_addr_list[1], inet_addr("10.1.2.4"));
    EXPECT_EQ(h->h_aliases[0], nullptr);

    h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*(ULONG *)h->h_addr, htonl(INADDR_LOOPBACK));

    sim::RemoveHost("printsrv");
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname("printsrv"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(sim::HostLookups(), (std::vector<std::string>{"PRINTSRV", "localhost", "printsrv"}));
}

/* A legal dotted address is answered with itself, without any table or
 * resolver: the official name is the text, the only address its value.
 * The cut of a long name to 15 characters can give such a text. */
TEST_F(NamesTest, DottedAddressTextIsAnsweredWithItself) {
    const char *legal[] = {"127.0.0.3", "10.0.0.5", "192.168.100.200", "0x7f.1"};
    for (const char *text : legal) {
        SCOPED_TRACE(text);
        hostent *h = gethostbyname(text);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->h_name, text);
        EXPECT_EQ(h->h_addrtype, AF_INET);
        EXPECT_EQ(h->h_length, 4);
        ASSERT_NE(h->h_addr_list[0], nullptr);
        EXPECT_EQ(*(ULONG *)h->h_addr_list[0], inet_addr(text));
        EXPECT_EQ(h->h_addr_list[1], nullptr);
    }
    /* Not a legal address: an unknown name like any other. */
    for (const char *text : {"1.2.3.256", "192.168.100.200x", "1.2.3.4.5"}) {
        SCOPED_TRACE(text);
        WSASetLastError(0);
        EXPECT_EQ(gethostbyname(text), nullptr);
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    }
}

TEST_F(NamesTest, UnknownNamesReachTheSystemResolverOnlyWhenAllowed) {
    /* Without its table row "localhost" is unknown here; Linux's resolver
     * knows it from its hosts file, with no query off the machine. */
    sim::ClearHosts();
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    sim::UseSystemResolver(true);
    hostent *h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*(ULONG *)h->h_addr, htonl(INADDR_LOOPBACK));
    EXPECT_GE(sim::LastCallHookRuns(), 1);
}

TEST_F(NamesTest, ServiceTable) {
    servent *s = getservbyname("spooler", NULL);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->s_port, (short)htons(515));
    EXPECT_STREQ(s->s_proto, "tcp");
    /* The official name is "printer", "spooler" its alias. */
    EXPECT_STREQ(s->s_name, "printer");
    ASSERT_NE(s->s_aliases[0], nullptr);
    EXPECT_STREQ(s->s_aliases[0], "spooler");
    EXPECT_EQ(s->s_aliases[1], nullptr);
    ASSERT_NE(getservbyname("PRINTER", "TCP"), nullptr);
    WSASetLastError(0);
    EXPECT_EQ(getservbyname("spooler", "udp"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA);

    /* A new port for the alias is the entry's new port. */
    sim::AddService("spooler", 5515);
    s = getservbyname("spooler", NULL);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ntohs((u_short)s->s_port), 5515);
    sim::RemoveService("spooler");
    EXPECT_EQ(getservbyname("spooler", NULL), nullptr);
    EXPECT_EQ(getservbyname("printer", NULL), nullptr);
    sim::AddService("spooler", 5516);
    s = getservbyname("spooler", NULL);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ntohs((u_short)s->s_port), 5516);
}

TEST_F(NamesTest, FreshMachineRestoresTheTables) {
    sim::AddHost("printsrv", "10.1.2.3");
    sim::RemoveService("spooler");
    sim::ResetMachine(Root);
    WSADATA d;
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    EXPECT_EQ(gethostbyname("printsrv"), nullptr);
    EXPECT_NE(getservbyname("spooler", NULL), nullptr);
}

} // namespace
