/*
 * browse_net_test.cpp - discovery against real SNMP agents: net-snmp's
 * snmpd in network namespaces of the test's own (tools/snmp-net.sh), the
 * discovery running in the client namespace and broadcasting for real.
 *
 * The network: three printers that answer (lp-beta, lp-alpha, lp-gamma),
 * one whose node name and location take 50 bytes (its answer needs a long
 * BER length), one that does not know the filter object (error-status 2)
 * and one with another community (silence).  Beside them three agents
 * of the standard printer query (community "public"): lp-delta, whose
 * first device is a printer, fileserver, whose first is its network card,
 * and lp-private with another community.  Skipped, saying why, only
 * where namespaces cannot be made (not root, no ip netns).
 */
#include "snmp_answer.h"
#include "browse_support.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

std::string Prefix;      /* namespaces of this test program */
std::string SkipReason;  /* set when the network cannot be made here */
std::string SetUpError;  /* set when making it failed otherwise */

std::string Script() { return std::string(KTX_SOURCE_DIR) + "/tools/snmp-net.sh"; }

/* Sh - runs a command; its exit status, its output in *out. */
int Sh(const std::string &command, std::string *out = nullptr) {
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class BrowseNet : public UiTest {
protected:
    static void SetUpTestSuite() {
        Prefix = "ktxd" + std::to_string(getpid());
        std::string out;
        int rc = Sh(Script() + " up " + Prefix + " " + std::to_string(KTX_DISCOVERY_ENTERPRISE) + " " +
                        KTX_DISCOVERY_COMMUNITY,
                    &out);
        if (rc == 3) SkipReason = "network namespaces cannot be made here: " + out;
        else if (rc != 0) SetUpError = "tools/snmp-net.sh up failed (" + std::to_string(rc) + "): " + out;
    }
    static void TearDownTestSuite() {
        if (SkipReason.empty()) Sh(Script() + " down " + Prefix);
    }
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(StartMonitor());   /* the dialog runs inside the started monitor */
        if (!SkipReason.empty()) GTEST_SKIP() << SkipReason;
        ASSERT_EQ(SetUpError, "");
        sim::AllowRealBroadcast(true);
    }
    /* InClient - runs fn on a thread that has entered the client
     * namespace; threads it starts are in there too. */
    static void InClient(const std::function<void()> &fn) {
        std::thread t([&] {
            int fd = open(("/var/run/netns/" + Prefix + "-client").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << strerror(errno);
            close(fd);
            fn();
        });
        t.join();
    }
};

/* The agents' own answers to the request, read by the test: the three
 * printers are accepted, the long answer and the error-status answer are
 * real answers that the acceptance test refuses, and the agent with
 * another community does not answer. */
TEST_F(BrowseNet, RealAgentsAnswersAcceptedAndRefused) {
    std::map<std::string, std::string> answers;
    InClient([&] {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        ULONG on = 1;
        int yes = 1;
        ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, (char *)&yes, 4), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(161);
        to.sin_addr.s_addr = inet_addr("255.255.255.255");
        ASSERT_EQ(sendto(s, (const char *)DiscoveryRequest, 79, 0, (sockaddr *)&to, sizeof to), 79);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        char buf[1500];
        while (std::chrono::steady_clock::now() < end) {
            sockaddr_in from{};
            int flen = sizeof from;
            int n = recvfrom(s, buf, sizeof buf, 0, (sockaddr *)&from, &flen);
            if (n > 0) answers[inet_ntoa(from.sin_addr)] = std::string(buf, (size_t)n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        closesocket(s);
        WSACleanup();
    });
    ASSERT_EQ(answers.size(), 5u) << "p6, with another community, stays silent";
    EXPECT_EQ(answers.count("10.77.0.16"), 0u);
    auto parse = [](const std::string &bytes, DiscoveryAnswer *a) {
        return ParseDiscoveryResponse((const BYTE *)bytes.data(), (int)bytes.size(), a);
    };
    DiscoveryAnswer a;
    const std::pair<const char *, const char *> good[] = {
        {"10.77.0.11", "lp-beta"}, {"10.77.0.12", "lp-alpha"}, {"10.77.0.13", "lp-gamma"}};
    for (auto &[addr, name] : good) {
        SCOPED_TRACE(addr);
        ASSERT_EQ(parse(answers[addr], &a), 1);
        EXPECT_EQ(std::string(a.NodeName), name);
    }
    const std::string &longAnswer = answers["10.77.0.14"];
    EXPECT_EQ((unsigned char)longAnswer[1], 0x81) << "50 bytes of texts: a long-form message length";
    EXPECT_EQ(parse(longAnswer, &a), 0);
    const std::string &noFilter = answers["10.77.0.15"];
    ASSERT_GT(noFilter.size(), 20u);
    EXPECT_EQ(noFilter.substr(18, 3), std::string("\x02\x01\x02", 3)) << "error-status 2 (noSuchName)";
    EXPECT_EQ(parse(noFilter, &a), 0);
}

/* The browse dialog in the client namespace lists every answering agent,
 * sorted by node name, with the address it answered from. */
TEST_F(BrowseNet, DialogListsTheAgentsSortedByNodeName) {
    PortEntry port{};
    INT_PTR result = -2;
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::WaitFor([](HWND ui) { return sim::ListRows(ui).size() >= 3; });
    sim::ui::Wait(300); /* the refused answers have come as well */
    sim::ui::PassTime(2000);
    /* The thread has cleaned up (it sorts right after) and the rows are
     * in node-name order. */
    sim::ui::WaitFor([](HWND ui) {
        Texts names;
        for (auto &r : sim::ListRows(ui)) names.push_back(r.cells[0]);
        return sim::WinsockStartCount() == 0 && names == Texts{"lp-alpha", "lp-beta", "lp-gamma"};
    });
    sim::ui::Inspect([](HWND ui) {
        auto rows = sim::ListRows(ui);
        Texts names, addrs, places;
        for (auto &r : rows) {
            names.push_back(r.cells[0]);
            addrs.push_back(r.cells[1]);
            places.push_back(r.cells[2]);
        }
        EXPECT_EQ(names, (Texts{"lp-alpha", "lp-beta", "lp-gamma"}));
        EXPECT_EQ(addrs, (Texts{"10.77.0.12", "10.77.0.11", "10.77.0.13"}));
        EXPECT_EQ(places, (Texts{"print room", "second floor", "lab 3"}));
    });
    sim::ui::SelectRow(2);
    sim::ui::Enter();
    InClient([&] {
        result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, BrowseDlgProc, (LPARAM)&port);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(port.PrinterAddrEdit), "lp-gamma");
    EXPECT_EQ(std::string(port.PrinterIPEdit), "10.77.0.13");
    EXPECT_EQ(sim::BroadcastsSent(), 1);
    for (int i = 0; i < 5000 && (sim::LiveSockets() || sim::WinsockStartCount()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sim::LiveSockets(), 0);
}

/* Exchange - broadcasts request from the client namespace and returns
 * each agent's answer by its address (collected for 1.5 s). */
std::map<std::string, std::string> Exchange(const std::string &request) {
    std::map<std::string, std::string> answers;
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + Prefix + "-client").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << strerror(errno);
        close(fd);
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        ULONG on = 1;
        int yes = 1;
        ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, (char *)&yes, 4), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(161);
        to.sin_addr.s_addr = inet_addr("255.255.255.255");
        ASSERT_EQ(sendto(s, request.data(), (int)request.size(), 0, (sockaddr *)&to, sizeof to), (int)request.size());
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        char buf[1500];
        while (std::chrono::steady_clock::now() < end) {
            sockaddr_in from{};
            int flen = sizeof from;
            int n = recvfrom(s, buf, sizeof buf, 0, (sockaddr *)&from, &flen);
            if (n > 0) answers[inet_ntoa(from.sin_addr)] = std::string(buf, (size_t)n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        closesocket(s);
        WSACleanup();
    });
    t.join();
    return answers;
}

std::string StandardRequest(const char *community) {
    BYTE request[STANDARD_REQUEST_MAX];
    return std::string((const char *)request, BuildStandardRequest(community, request));
}

/* The agents' own answers to the standard query: with "public" only the
 * two agents of that community answer; the printer is accepted, the
 * other (a long-form answer) refused for its device type alone.  With
 * the discovery's community the print servers answer noSuchName, as they
 * have no hrDeviceType.1: refused. */
TEST_F(BrowseNet, RealAgentsAnswerTheStandardQuery) {
    std::map<std::string, std::string> answers = Exchange(StandardRequest("public"));
    ASSERT_EQ(answers.size(), 2u) << "lp-private, with another community, stays silent";
    DiscoveryAnswer a{};
    const std::string &printer = answers["10.77.0.17"];
    ASSERT_EQ(ParseStandardResponse((const BYTE *)printer.data(), (int)printer.size(), "public", &a), 1);
    EXPECT_EQ(std::string(a.NodeName), "lp-delta");
    EXPECT_EQ(std::string(a.Location), "copy room");
    const std::string &server = answers["10.77.0.18"];
    EXPECT_EQ((unsigned char)server[1], 0x81) << "a long-form message length";
    EXPECT_NE(server.find(std::string("\x06\x09", 2) + snmptest::kHrDeviceNetwork), std::string::npos);
    EXPECT_EQ(ParseStandardResponse((const BYTE *)server.data(), (int)server.size(), "public", &a), 0);
    std::string asPrinter = server;
    asPrinter[asPrinter.size() - 1] = 0x05; /* its last byte: the type's last arc */
    EXPECT_EQ(ParseStandardResponse((const BYTE *)asPrinter.data(), (int)asPrinter.size(), "public", &a), 1);
    EXPECT_EQ(std::string(a.Location), "basement, rack 4, behind the tape library");

    answers = Exchange(StandardRequest(KTX_DISCOVERY_COMMUNITY));
    EXPECT_EQ(answers.size(), 5u);
    for (auto &[addr, bytes] : answers) {
        SCOPED_TRACE(addr);
        ASSERT_GT(bytes.size(), 21u);
        EXPECT_EQ(bytes.substr(18, 3), std::string("\x02\x01\x02", 3)) << "error-status 2 (noSuchName)";
        EXPECT_EQ(ParseStandardResponse((const BYTE *)bytes.data(), (int)bytes.size(), KTX_DISCOVERY_COMMUNITY, &a), 0);
    }
}

/* With StandardDiscovery 1 the dialog lists the agent that is a printer
 * beside the three print servers, and no other agent. */
TEST_F(BrowseNet, StandardDiscoveryListsTheAgentThatIsAPrinter) {
    HKEY key;
    DWORD on = 1;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "StandardDiscovery", 0, REG_DWORD, (const BYTE *)&on, 4), ERROR_SUCCESS);
    RegCloseKey(key);
    PortEntry port{};
    INT_PTR result = -2;
    const Texts names = {"lp-alpha", "lp-beta", "lp-delta", "lp-gamma"};
    sim::ui::ExpectDialog(IDD_BROWSE);
    /* Five answers to the discovery request, two to the standard query. */
    sim::ui::WaitFor([](HWND) { return sim::DatagramsReceived() >= 7; });
    sim::ui::PassTime(2000);
    sim::ui::WaitFor([&](HWND ui) {
        Texts got;
        for (auto &r : sim::ListRows(ui)) got.push_back(r.cells[0]);
        return sim::WinsockStartCount() == 0 && got == names;
    });
    sim::ui::Inspect([](HWND ui) {
        Texts addrs, places;
        for (auto &r : sim::ListRows(ui)) {
            addrs.push_back(r.cells[1]);
            places.push_back(r.cells[2]);
        }
        EXPECT_EQ(addrs, (Texts{"10.77.0.12", "10.77.0.11", "10.77.0.17", "10.77.0.13"}));
        EXPECT_EQ(places, (Texts{"print room", "second floor", "copy room", "lab 3"}));
    });
    sim::ui::SelectRow(2);
    sim::ui::Enter();
    InClient([&] {
        result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, BrowseDlgProc, (LPARAM)&port);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(port.PrinterAddrEdit), "lp-delta");
    EXPECT_EQ(std::string(port.PrinterIPEdit), "10.77.0.17");
    EXPECT_EQ(sim::BroadcastsSent(), 2);
    for (int i = 0; i < 5000 && (sim::LiveSockets() || sim::WinsockStartCount()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sim::LiveSockets(), 0);
}

/* `ktxspool discover --standard --real-broadcast` in the client namespace
 * prints the print servers and the one printer of the standard query. */
TEST_F(BrowseNet, KtxspoolDiscoverStandardPrintsThePrinterToo) {
    std::string out;
    int rc = Sh("ip netns exec " + Prefix + "-client " + KTX_BINARY_DIR +
                    "/ktxspool -q --machine /nonexistent/ktx discover --standard --real-broadcast",
                &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Node Name  IP Address  Location\n"
                       "lp-alpha   10.77.0.12  print room\n"
                       "lp-beta    10.77.0.11  second floor\n"
                       "lp-delta   10.77.0.17  copy room\n"
                       "lp-gamma   10.77.0.13  lab 3\n"
                       "4 printer(s) answered in "),
              std::string::npos)
        << out;
}

/* `ktxspool discover --real-broadcast` in the client namespace prints the
 * three answering printers, sorted by node name. */
TEST_F(BrowseNet, KtxspoolDiscoverPrintsTheTable) {
    std::string out;
    int rc = Sh("ip netns exec " + Prefix + "-client " + KTX_BINARY_DIR +
                    "/ktxspool -q --machine /nonexistent/ktx discover --real-broadcast",
                &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Node Name  IP Address  Location\n"
                       "lp-alpha   10.77.0.12  print room\n"
                       "lp-beta    10.77.0.11  second floor\n"
                       "lp-gamma   10.77.0.13  lab 3\n"
                       "3 printer(s) answered in "),
              std::string::npos)
        << out;
}

} // namespace
