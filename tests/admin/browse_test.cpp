/*
 * browse_test.cpp - the browse dialog (104) and its printer discovery:
 * the request's bytes, the fixed-position acceptance test, and the dialog
 * driven as a person drives it while agents on loopback answer the
 * broadcast (which the machine redirects to them): rows in arrival order,
 * the sort by node name, column clicks, picking a row, Cancel, failures,
 * a dialog closed early, late answers and two dialogs at once; and the
 * optional standard printer query beside the request: its request, the
 * bounded BER reading of its answers, its settings in the product key
 * and its printers in the list.
 */
#include "snmp_answer.h"
#include "browse_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>

namespace {

using snmptest::Encode;

/* ==== The request ========================================================== */

TEST(DiscoveryRequestBytes, LayoutOfTheGetRequest) {
    const int e = KTX_DISCOVERY_ENTERPRISE;
    std::string oidHead = std::string("\x2B\x06\x01\x04\x01", 5) + (char)(0x80 | (e / 128)) + (char)(e % 128);
    std::string want = std::string("\x30\x4D", 2)                      /* 0: message, 77 bytes */
                       + std::string("\x02\x01\x00", 3)                /* 2: version 0 */
                       + std::string("\x04\x06", 2) + KTX_DISCOVERY_COMMUNITY /* 5: community */
                       + std::string("\xA0\x40", 2)                    /* 13: GetRequest-PDU */
                       + std::string("\x02\x01\x04\x02\x01\x00\x02\x01\x00", 9) /* 15: id 4, 0, 0 */
                       + std::string("\x30\x35", 2)                    /* 24: bindings */
                       + std::string("\x30\x12\x06\x0E", 4) + oidHead + std::string("\x02\x03\x04\x05\x02\x02\x00", 7) +
                       std::string("\x05\x00", 2)                      /* 26: filter object, NULL */
                       + std::string("\x30\x11\x06\x0D", 4) + oidHead + std::string("\x02\x03\x04\x01\x01\x00", 6) +
                       std::string("\x05\x00", 2)                      /* 46: node-name object, NULL */
                       + std::string("\x30\x0C\x06\x08\x2B\x06\x01\x02\x01\x01\x06\x00\x05\x00", 14); /* 65: sysLocation.0 */
    ASSERT_EQ(want.size(), 79u);
    EXPECT_EQ(std::string((const char *)DiscoveryRequest, DISCOVERY_REQUEST_SIZE), want);
}

/* ==== The acceptance test ================================================== */

struct ParseCase {
    const char *name;
    std::string bytes;
    int accepted;
    std::string node, location;
};

snmptest::Answer With(void (*change)(snmptest::Answer &)) {
    snmptest::Answer a;
    a.nodeName = "lp7";
    a.location = "hall";
    change(a);
    return a;
}

TEST(ParseDiscoveryResponse, AcceptedAndRefusedAnswers) {
    std::string longName(32, 'N'), location17(17, 'L');
    /* A short-form answer that no agent would send (its lengths are not
     * right) but that the fixed positions accept: a 255-byte location. */
    std::string handMade255 = Encode("x", "");
    handMade255.back() = (char)0xFF; /* byte 80: the location's length */
    handMade255 += std::string(255, 'L');
    /* The request-id's INTEGER with a length byte of 2 but the layout of
     * one byte: its length byte is checked too. */
    std::string requestIdLength2 = Encode("lp7", "hall");
    requestIdLength2[16] = 0x02;
    const ParseCase cases[] = {
        {"plain", Encode("lp7", "hall"), 1, "lp7", "hall"},
        {"empty texts", Encode("", ""), 1, "", ""},
        {"name of 32 and location of 17: 49 bytes", Encode(longName, location17), 1, longName, location17},
        {"50 bytes need the long form", Encode(longName, location17 + "L"), 0, "", ""},
        {"name of 33", Encode(std::string(33, 'N'), ""), 0, "", ""},
        {"error-status 2", Encode(With([](snmptest::Answer &a) { a.errorStatus = 2; })), 0, "", ""},
        {"filter value 0", Encode(With([](snmptest::Answer &a) { a.filterValue = 0; })), 0, "", ""},
        {"request-id 5", Encode(With([](snmptest::Answer &a) { a.requestId = 5; })), 0, "", ""},
        {"request-id 260 takes two bytes", Encode(With([](snmptest::Answer &a) { a.requestId = 260; })), 0, "", ""},
        {"request-id's length byte 2", requestIdLength2, 0, "", ""},
        {"error-index is not looked at", Encode(With([](snmptest::Answer &a) { a.errorIndex = 3; })), 1, "lp7", "hall"},
        {"community is not looked at", Encode(With([](snmptest::Answer &a) { a.community = "public"; })), 1, "lp7", "hall"},
        {"location at the 255-byte limit", handMade255, 1, "x", std::string(255, 'L')},
        {"empty datagram", "", 0, "", ""},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryAnswer answer;
        memset(&answer, 'J', sizeof answer);
        int got = ParseDiscoveryResponse((const BYTE *)c.bytes.data(), (int)c.bytes.size(), &answer);
        EXPECT_EQ(got, c.accepted);
        if (got) {
            EXPECT_EQ(std::string(answer.NodeName), c.node);
            EXPECT_EQ(std::string(answer.Location), c.location);
        } else {
            EXPECT_EQ(answer.NodeName[0], 'J') << "a refused answer leaves the record alone";
        }
    }
}

/* Every answer cut short is refused, even when the buffer beyond what was
 * received still holds the rest (from an earlier, longer datagram). */
TEST(ParseDiscoveryResponse, NeverReadsPastTheBytesReceived) {
    std::string full = Encode("printer", "room 4");
    std::vector<BYTE> buffer(DISCOVERY_BUFFER_SIZE, 0);
    memcpy(buffer.data(), full.data(), full.size());
    DiscoveryAnswer answer;
    ASSERT_EQ(ParseDiscoveryResponse(buffer.data(), (int)full.size(), &answer), 1);
    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ParseDiscoveryResponse(buffer.data(), (int)n, &answer), 0);
        /* Exactly n bytes on the heap: ASan reports any read beyond. */
        std::vector<BYTE> exact(full.begin(), full.begin() + (long)n);
        EXPECT_EQ(ParseDiscoveryResponse(exact.data(), (int)n, &answer), 0);
    }
    EXPECT_EQ(ParseDiscoveryResponse(buffer.data(), -1, &answer), 0);
    EXPECT_EQ(ParseDiscoveryResponse(nullptr, 100, &answer), 0);
}

/* The answers of real net-snmp agents (captured with tcpdump in the
 * namespace network, tools/snmp-net.sh): three printers accepted, the
 * long answer (a long-form length) and noSuchName (error-status 2)
 * refused. */
TEST(ParseDiscoveryResponse, CapturedNetSnmpAnswers) {
    const struct {
        const char *file;
        int accepted;
        const char *node, *location;
    } cases[] = {
        {"netsnmp-10.77.0.11.bin", 1, "lp-beta", "second floor"},
        {"netsnmp-10.77.0.12.bin", 1, "lp-alpha", "print room"},
        {"netsnmp-10.77.0.13.bin", 1, "lp-gamma", "lab 3"},
        {"netsnmp-10.77.0.14.bin", 0, "", ""},
        {"netsnmp-10.77.0.15.bin", 0, "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = ReadHostFile(std::string(KTX_SOURCE_DIR) + "/tests/fuzz/seeds/" + c.file);
        ASSERT_FALSE(bytes.empty());
        DiscoveryAnswer a{};
        EXPECT_EQ(ParseDiscoveryResponse((const BYTE *)bytes.data(), (int)bytes.size(), &a), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(std::string(a.NodeName), c.node);
            EXPECT_EQ(std::string(a.Location), c.location);
        }
    }
}

/* ==== The standard printer query: request, settings, acceptance =========== */

using snmptest::EncodeStandard;
using snmptest::StandardAnswer;
using snmptest::Tlv;

std::string StandardRequestFor(const std::string &community) {
    BYTE request[STANDARD_REQUEST_MAX + 1];
    memset(request, 0xEE, sizeof request);
    DWORD n = BuildStandardRequest(community.c_str(), request);
    EXPECT_EQ(request[STANDARD_REQUEST_MAX], 0xEE) << "nothing written past the largest request";
    return std::string((const char *)request, n);
}

TEST(StandardRequest, LayoutOfTheGetRequest) {
    auto binding = [](const std::string &oid) { return Tlv(0x30, Tlv(0x06, oid) + std::string("\x05\x00", 2)); };
    std::string bindings = binding(snmptest::kSysName0) + binding(snmptest::kSysLocation0) +
                           binding(snmptest::kHrDeviceType1);
    ASSERT_EQ(bindings.size(), 45u);
    std::string want = std::string("\x30\x45", 2)                /* 0: message, 69 bytes */
                       + std::string("\x02\x01\x00", 3)          /* 2: version 0 */
                       + std::string("\x04\x06public", 8)         /* 5: community */
                       + std::string("\xA0\x38", 2)               /* 13: GetRequest-PDU, 56 bytes */
                       + std::string("\x02\x01\x05\x02\x01\x00\x02\x01\x00", 9) /* 15: id 5, 0, 0 */
                       + std::string("\x30\x2D", 2) + bindings;  /* 24: three bindings, NULL values */
    EXPECT_EQ(StandardRequestFor("public"), want);
    /* The request that net-snmp's agents answered (tools/snmp-net.sh),
     * as sent from the namespace network. */
    EXPECT_EQ(want.size(), 71u);

    /* 64 characters still take one-byte lengths; 65 or none are refused. */
    std::string longest = StandardRequestFor(std::string(64, 'c'));
    ASSERT_EQ(longest.size(), (size_t)STANDARD_REQUEST_MAX);
    EXPECT_EQ((unsigned char)longest[1], 0x7F);
    EXPECT_EQ(longest.substr(5, 2), std::string("\x04\x40", 2));
    EXPECT_EQ(StandardRequestFor(std::string(65, 'c')), "");
    EXPECT_EQ(StandardRequestFor(""), "");
}

class StandardSettings : public MachineTest {
protected:
    static void SetValue(const char *name, DWORD type, const std::string &bytes) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE *)bytes.data(), (DWORD)bytes.size()), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::string Dword(DWORD v) { return std::string((const char *)&v, 4); }
    static std::string Sz(const std::string &text) { return text + '\0'; }
};

/* The query is sent only for the REG_DWORD 1, with "public" unless a
 * usable StandardCommunity says otherwise; an unusable one is no reason
 * to send "public" in its place. */
TEST_F(StandardSettings, SwitchAndCommunity) {
    struct Row {
        const char *name;
        bool hasSwitch;
        DWORD switchType;
        std::string switchBytes;
        bool hasCommunity;
        DWORD communityType;
        std::string communityBytes;
        int send;
        std::string community;
    };
    const Row rows[] = {
        {"no values", false, 0, "", false, 0, "", 0, ""},
        {"switch 1", true, REG_DWORD, Dword(1), false, 0, "", 1, "public"},
        {"switch 0", true, REG_DWORD, Dword(0), false, 0, "", 0, ""},
        {"switch 2", true, REG_DWORD, Dword(2), false, 0, "", 0, ""},
        {"switch as text", true, REG_SZ, Sz("1"), false, 0, "", 0, ""},
        {"community without switch", false, 0, "", true, REG_SZ, Sz("secret7"), 0, ""},
        {"community", true, REG_DWORD, Dword(1), true, REG_SZ, Sz("secret7"), 1, "secret7"},
        {"community of 64", true, REG_DWORD, Dword(1), true, REG_SZ, Sz(std::string(64, 'k')), 1, std::string(64, 'k')},
        {"community of 65", true, REG_DWORD, Dword(1), true, REG_SZ, Sz(std::string(65, 'k')), 0, ""},
        {"empty community", true, REG_DWORD, Dword(1), true, REG_SZ, Sz(""), 1, "public"},
        {"community as a number", true, REG_DWORD, Dword(1), true, REG_DWORD, Dword(7), 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY);
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key), ERROR_SUCCESS);
        RegCloseKey(key);
        if (r.hasSwitch) SetValue("StandardDiscovery", r.switchType, r.switchBytes);
        if (r.hasCommunity) SetValue("StandardCommunity", r.communityType, r.communityBytes);
        CHAR community[STANDARD_COMMUNITY_SIZE];
        memset(community, 'J', sizeof community);
        EXPECT_EQ(ReadStandardSettings(community), r.send);
        EXPECT_EQ(std::string(community), r.community);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY);
    CHAR community[STANDARD_COMMUNITY_SIZE];
    EXPECT_EQ(ReadStandardSettings(community), 0) << "no product key";
}

/* The install file turns the query on nowhere; the example in its
 * comment, typed in as a file of its own, turns it on. */
TEST_F(StandardSettings, InstallFileAndItsExample) {
    const std::string install = std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg";
    std::string error;
    ASSERT_TRUE(sim::ImportReg(install, &error)) << error;
    CHAR community[STANDARD_COMMUNITY_SIZE];
    EXPECT_EQ(ReadStandardSettings(community), 0);

    std::string text = ReadHostFile(install);
    size_t at = text.rfind("; Example:\n");
    ASSERT_NE(at, std::string::npos);
    std::string example = "REGEDIT4\n\n";
    std::istringstream lines(text.substr(at + std::string("; Example:\n").size()));
    for (std::string line; std::getline(lines, line);) example += line.substr(2) + "\n";
    EXPECT_NE(example.find("\"StandardDiscovery\"=dword:00000001"), std::string::npos) << example;
    const std::string file = HostPath("C:\\STANDARD.REG");
    WriteHostFile(file, example);
    ASSERT_TRUE(sim::ImportReg(file, &error)) << error;
    EXPECT_EQ(ReadStandardSettings(community), 1);
    EXPECT_STREQ(community, "public");
}

StandardAnswer Std(void (*change)(StandardAnswer &)) {
    StandardAnswer a;
    a.sysName = "lp-std";
    a.sysLocation = "annex";
    change(a);
    return a;
}

int ParseStandard(const std::string &bytes, DiscoveryAnswer *answer, const char *community = "public") {
    /* Exactly the bytes on the heap: ASan reports any read beyond. */
    std::vector<BYTE> exact(bytes.begin(), bytes.end());
    return ParseStandardResponse(exact.data(), (int)exact.size(), community, answer);
}

TEST(ParseStandardResponse, AcceptedAndRefusedAnswers) {
    std::string good = EncodeStandard("lp-std", "annex");
    std::string withTrailing = good + '\0';
    std::string indefinite = good;
    indefinite[1] = (char)0x80; /* message length: the indefinite form */
    std::string overByOne = good;
    overByOne[1] = (char)(overByOne[1] + 1);
    std::string fiveLengthBytes = std::string("\x30\x85\x00\x00\x00\x00", 6) + good.substr(2);
    fiveLengthBytes[6] = (char)(good.size() - 2);
    std::string longFormMessage = std::string("\x30\x82\x00", 3) + (char)(good.size() - 2) + good.substr(2);
    std::string location300(300, 'L');
    const ParseCase cases[] = {
        {"plain", good, 1, "lp-std", "annex"},
        {"empty texts", EncodeStandard("", ""), 1, "", ""},
        {"sysName of 32", EncodeStandard(std::string(32, 'N'), ""), 1, std::string(32, 'N'), ""},
        {"sysName of 33", EncodeStandard(std::string(33, 'N'), ""), 0, "", ""},
        {"location of 300 is cut to 255", EncodeStandard("x", location300), 1, "x", std::string(255, 'L')},
        {"long-form lengths (a two-byte message length)", longFormMessage, 1, "lp-std", "annex"},
        {"error-index is not looked at", EncodeStandard(Std([](StandardAnswer &a) { a.errorIndex = 2; })), 1, "lp-std", "annex"},
        {"hrDeviceNetwork", EncodeStandard("srv", "", snmptest::kHrDeviceNetwork), 0, "", ""},
        {"hrDevicePrinter.0", EncodeStandard("p", "", snmptest::kHrDevicePrinter + '\0'), 0, "", ""},
        {"type as text", EncodeStandard(Std([](StandardAnswer &a) { a.typeValue = Tlv(0x04, snmptest::kHrDevicePrinter); })),
         0, "", ""},
        {"type noSuchName", EncodeStandard(Std([](StandardAnswer &a) { a.errorStatus = 2; a.errorIndex = 3; })), 0, "", ""},
        {"another community", EncodeStandard(Std([](StandardAnswer &a) { a.community = "private"; })), 0, "", ""},
        {"community cut short", EncodeStandard(Std([](StandardAnswer &a) { a.community = "publi"; })), 0, "", ""},
        {"request-id 4 (the discovery request's)", EncodeStandard(Std([](StandardAnswer &a) { a.requestId = 4; })), 0,
         "", ""},
        {"SNMPv2c", EncodeStandard(Std([](StandardAnswer &a) { a.version = 1; })), 0, "", ""},
        {"a GetRequest", EncodeStandard(Std([](StandardAnswer &a) { a.pduTag = 0xA0; })), 0, "", ""},
        {"bindings swapped", EncodeStandard(Std([](StandardAnswer &a) { std::swap(a.nameOid, a.locationOid); })), 0,
         "", ""},
        {"a fourth binding", EncodeStandard(Std([](StandardAnswer &a) {
             a.extraBinding = snmptest::Binding(snmptest::kSysName0, Tlv(0x04, "x"));
         })),
         0, "", ""},
        {"byte after the message", withTrailing, 0, "", ""},
        {"indefinite length", indefinite, 0, "", ""},
        {"message length one past the datagram", overByOne, 0, "", ""},
        {"five length bytes", fiveLengthBytes, 0, "", ""},
        {"the discovery request's answer", Encode("lp7", "hall"), 0, "", ""},
        {"the request itself", StandardRequestFor("public"), 0, "", ""},
        {"empty datagram", "", 0, "", ""},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryAnswer answer;
        memset(&answer, 'J', sizeof answer);
        int got = ParseStandard(c.bytes, &answer);
        EXPECT_EQ(got, c.accepted);
        if (got) {
            EXPECT_EQ(std::string(answer.NodeName), c.node);
            EXPECT_EQ(std::string(answer.Location), c.location);
        } else {
            EXPECT_EQ(answer.NodeName[0], 'J') << "a refused answer leaves the record alone";
        }
    }
    DiscoveryAnswer answer;
    EXPECT_EQ(ParseStandard(EncodeStandard(Std([](StandardAnswer &a) { a.community = "secret7"; })), &answer,
                            "secret7"),
              1)
        << "the community the query was sent with";
}

/* Every prefix of an answer is refused, and a length byte anywhere made
 * larger never leads a read past the datagram (ASan sees the heap copy). */
TEST(ParseStandardResponse, NeverReadsPastTheBytesReceived) {
    std::string full = EncodeStandard("printer", std::string(140, 'r'));
    DiscoveryAnswer answer;
    ASSERT_EQ(ParseStandard(full, &answer), 1);
    ASSERT_EQ((unsigned char)full[1], 0x81) << "the test needs a long-form length";
    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ParseStandard(full.substr(0, n), &answer), 0);
        std::string bumped = full;
        bumped[n] = (char)(bumped[n] + 1);
        ParseStandard(bumped, &answer);
        bumped[n] = (char)0xFF;
        ParseStandard(bumped, &answer);
    }
    EXPECT_EQ(ParseStandardResponse((const BYTE *)full.data(), -1, "public", &answer), 0);
    EXPECT_EQ(ParseStandardResponse(nullptr, 100, "public", &answer), 0);
}

/* Answers of net-snmp's agents (tools/snmp-net.sh, captured with a UDP
 * socket in the namespace network): the printer is accepted; the agent
 * whose first device is its network card, the printer that answered
 * another community and an agent without hrDeviceType.1 are refused. */
TEST(ParseStandardResponse, CapturedNetSnmpAnswers) {
    const struct {
        const char *file;
        const char *community;
        int accepted;
        const char *node, *location;
    } cases[] = {
        {"netsnmp-10.77.0.17.bin", "public", 1, "lp-delta", "copy room"},
        {"netsnmp-10.77.0.18.bin", "public", 0, "", ""},
        {"netsnmp-10.77.0.19.bin", "public", 0, "", ""},
        {"netsnmp-10.77.0.19.bin", "other2", 1, "lp-private", "office"},
        {"netsnmp-10.77.0.11.bin", "vortex", 0, "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.community);
        std::string bytes = ReadHostFile(std::string(KTX_SOURCE_DIR) + "/tests/fuzz/seeds-standard/" + c.file);
        ASSERT_FALSE(bytes.empty());
        DiscoveryAnswer a{};
        EXPECT_EQ(ParseStandard(bytes, &a, c.community), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(std::string(a.NodeName), c.node);
            EXPECT_EQ(std::string(a.Location), c.location);
        }
    }
}

/* ==== Agents on loopback =================================================== */

/* Agents - answers the redirected broadcast: a hub on 127.0.0.1 takes
 * each request and the agents answer it from their own addresses. */
class Agents {
public:
    struct Reply {
        std::string from;   /* loopback address of the agent */
        std::string bytes;
    };
    explicit Agents(std::vector<Reply> replies, int requests = 1) : replies_(std::move(replies)) {
        hub_ = sim::PeerUdp("127.0.0.1", 0, &port_);
        sim::SetBroadcastRedirect("127.0.0.1", port_);
        worker_ = std::thread([this, requests] {
            for (int r = 0; r < requests; r++) {
                std::string addr;
                int port = 0;
                bool got = false;
                std::string req = sim::PeerRecvFrom(hub_, 10000, &addr, &port, &got);
                if (!got) return;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    requests_.push_back(req);
                    senders_.push_back(port);
                }
                for (auto &rep : replies_) Send(rep, addr, port);
            }
        });
    }
    ~Agents() {
        if (worker_.joinable()) worker_.join();
        sim::PeerClose(hub_);
    }
    void Join() {
        if (worker_.joinable()) worker_.join();
    }
    /* Late - one more answer to the last request's sender. */
    void Late(const Reply &rep) {
        Join();
        std::lock_guard<std::mutex> g(lock_);
        if (!senders_.empty()) Send(rep, "127.0.0.1", senders_.back());
    }
    /* Unblock - ends the hub's wait when no request will come. */
    void Unblock() {
        int p = 0, fd = sim::PeerUdp("127.0.0.1", 0, &p);
        sim::PeerSendTo(fd, "stop", "127.0.0.1", port_);
        sim::PeerClose(fd);
        Join();
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    /* Senders - the UDP source port of each request. */
    std::vector<int> Senders() {
        std::lock_guard<std::mutex> g(lock_);
        return senders_;
    }

private:
    static void Send(const Reply &rep, const std::string &addr, int port) {
        int p = 0;
        int fd = sim::PeerUdp(rep.from, 0, &p);
        sim::PeerSendTo(fd, rep.bytes, addr, port);
        sim::PeerClose(fd);
    }
    std::vector<Reply> replies_;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<int> senders_;
    int hub_ = -1, port_ = 0;
    std::thread worker_;
};

std::vector<std::string> Column(const std::vector<sim::ListRow> &rows, size_t k) {
    std::vector<std::string> out;
    for (auto &r : rows) out.push_back(k < r.cells.size() ? r.cells[k] : "");
    return out;
}
std::vector<LPARAM> Params(const std::vector<sim::ListRow> &rows) {
    std::vector<LPARAM> out;
    for (auto &r : rows) out.push_back(r.param);
    return out;
}
using Texts = std::vector<std::string>;

class Browse : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        /* The dialog runs inside the started monitor (ConfigurePort opens
         * it), whose lock InitializeMonitorEx has made. */
        ASSERT_TRUE(StartMonitor());
        blocksBefore = sim::LiveLocalBlocks();
        memset(&port, 0, sizeof port);
    }
    void TearDown() override {
        EXPECT_TRUE(ThreadEnded()) << "the discovery thread ended and freed its state";
        EXPECT_EQ(sim::LiveTimers(), 0);
        UiTest::TearDown();
    }
    INT_PTR Run(HWND owner = nullptr) {
        return DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), owner, BrowseDlgProc, (LPARAM)&port);
    }
    /* ThreadEnded - within a few real seconds, the state is freed and
     * no socket or Winsock start is left. */
    bool ThreadEnded(int realMs = 5000) {
        for (int i = 0; i < realMs; i++) {
            if (sim::LiveLocalBlocks() == blocksBefore && sim::LiveSockets() == 0 && sim::WinsockStartCount() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    /* RowCount - n rows, each with its address: the discovery thread
     * inserts a row by its node name and sets the address after it. */
    static bool RowCount(HWND ui, size_t n) {
        std::vector<sim::ListRow> rows = sim::ListRows(ui);
        for (auto &r : rows)
            if (r.cells.size() < 2 || r.cells[1].empty()) return false;
        return rows.size() == n;
    }
    /* Collect - the script for "wait for n rows, let the 2000 ms pass,
     * wait for the collection to end and the sort by node name".  A row
     * is inserted with its node name and gets its address and location
     * by later messages, so the rows are complete only once the thread
     * has closed its socket (it does so after the last row, before the
     * sort). */
    static void Collect(size_t n, Texts sortedNames) {
        sim::ui::WaitFor([n](HWND ui) { return RowCount(ui, n); });
        sim::ui::PassTime(2000);
        sim::ui::WaitFor([sortedNames](HWND ui) {
            return sim::LiveSockets() == 0 && sim::WinsockStartCount() == 0 &&
                   Column(sim::ListRows(ui), 0) == sortedNames;
        });
        /* The collection timer has done its one task. */
        sim::ui::Inspect([](HWND) { EXPECT_EQ(sim::LiveTimers(), 0); });
    }
    PortEntry port;
    int blocksBefore = 0;
};

/* ==== The dialog ============================================================ */

TEST_F(Browse, NoAnswerEmptyListOkDoesNothingCancelReturnsZero) {
    Agents agents({});
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::Inspect([](HWND ui) {
        sim::UiView v = sim::ViewOf(ui);
        EXPECT_EQ(v.caption, "Browse...");
        bool toTop = false;
        for (const sim::WindowPosCall &c : sim::SetWindowPosCalls())
            toTop |= c.window == ui && c.insertAfter == HWND_TOP &&
                     c.flags == (UINT)(SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        EXPECT_TRUE(toTop) << "the dialog is brought to the top";
        for (auto &c : v.controls)
            if (c.id == IDC_PRINTERLIST) {
                EXPECT_EQ(c.columns, (Texts{"Node Name", "IP Address", "Location"}));
            }
    });
    sim::ui::PassTime(2000);
    sim::ui::Enter();  /* OK with no row: the dialog stays */
    sim::ui::Inspect([](HWND ui) { EXPECT_TRUE(IsWindow(ui)); EXPECT_TRUE(sim::ListRows(ui).empty()); });
    sim::ui::Escape();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Run(), 0);
    agents.Join();
    ASSERT_EQ(agents.Requests().size(), 1u);
    EXPECT_EQ(agents.Requests()[0], std::string((const char *)DiscoveryRequest, 79));
    EXPECT_EQ(sim::BroadcastsSent(), 1);
    auto stacks = sim::ThreadStackRequests();
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(stacks[0], 1024u);
    EXPECT_EQ(port.PrinterAddrEdit[0], 0);
    EXPECT_EQ(sim::HelpCalls().size(), 0u);
}

/* Rows appear in arrival order, numbered from 1; refused answers and a
 * datagram too large for the buffer make no row; the same printer
 * answering twice makes two; the end sorts by node name. */
TEST_F(Browse, RowsInArrivalOrderThenSortedByNodeName) {
    snmptest::Answer bad;
    bad.nodeName = "Z";
    std::vector<Agents::Reply> replies = {
        /* Larger than the receive buffer: dropped, the collection goes on. */
        {"127.0.0.9", std::string(2000, '\x30')},
        {"127.0.0.2", Encode("B", "second floor")},
        {"127.0.0.3", Encode("A", "")},
        {"127.0.0.4", Encode("C", "lab")},
        {"127.0.0.2", Encode("B", "second floor")},
    };
    for (auto change : {+[](snmptest::Answer &a) { a.errorStatus = 2; }, +[](snmptest::Answer &a) { a.filterValue = 0; },
                        +[](snmptest::Answer &a) { a.requestId = 5; },
                        +[](snmptest::Answer &a) { a.location = std::string(49, 'L'); }}) {
        snmptest::Answer a = bad;
        change(a);
        replies.push_back({"127.0.0.5", Encode(a)});
    }
    /* A whole answer, then the same cut short: the buffer still holds the
     * rest of the first, which must not complete the second. */
    std::string whole = Encode("E", "room");
    replies.push_back({"127.0.0.6", whole});
    replies.push_back({"127.0.0.6", whole.substr(0, 80)});
    Agents agents(replies);
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::WaitFor([](HWND ui) { return RowCount(ui, 5); });
    sim::ui::Wait(50); /* the refused answers have come too */
    sim::ui::Inspect([](HWND ui) {
        auto rows = sim::ListRows(ui);
        EXPECT_EQ(Column(rows, 0), (Texts{"B", "A", "C", "B", "E"})) << "arrival order while collecting";
        EXPECT_EQ(Params(rows), (std::vector<LPARAM>{1, 2, 3, 4, 5}));
    });
    sim::ui::PassTime(2000);
    sim::ui::WaitFor([](HWND ui) { return Column(sim::ListRows(ui), 0) == Texts{"A", "B", "B", "C", "E"}; });
    sim::ui::Inspect([](HWND ui) {
        auto rows = sim::ListRows(ui);
        EXPECT_EQ(Column(rows, 1), (Texts{"127.0.0.3", "127.0.0.2", "127.0.0.2", "127.0.0.4", "127.0.0.6"}));
        EXPECT_EQ(Column(rows, 2), (Texts{"", "second floor", "second floor", "lab", "room"}));
        EXPECT_EQ(Params(rows), (std::vector<LPARAM>{2, 1, 4, 3, 5}));
    });
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
}

/* Each column keeps its own direction: the first click on Node Name after
 * the discovery sorts descending; IP Address sorts as numbers, first byte
 * first (127.0.0.200 before 127.0.1.2); texts as unsigned bytes (0xE9
 * after 'x'). */
TEST_F(Browse, ColumnClicksWithPerColumnDirection) {
    Agents agents({{"127.0.0.10", Encode("a", "x2")},
                   {"127.0.0.9", Encode("c", "x1")},
                   {"127.0.0.200", Encode("b", "X3")},
                   {"127.0.1.2", Encode("d", "\xE9t\xE9")}});
    sim::ui::ExpectDialog(IDD_BROWSE);
    Collect(4, {"a", "b", "c", "d"});
    auto expect = [](size_t column, Texts want) {
        sim::ui::Inspect([=](HWND ui) { EXPECT_EQ(Column(sim::ListRows(ui), column), want); });
    };
    sim::ui::ClickColumn(0);
    expect(0, {"d", "c", "b", "a"});
    sim::ui::ClickColumn(1);
    expect(1, {"127.0.0.9", "127.0.0.10", "127.0.0.200", "127.0.1.2"});
    sim::ui::ClickColumn(1);
    expect(1, {"127.0.1.2", "127.0.0.200", "127.0.0.10", "127.0.0.9"});
    sim::ui::ClickColumn(2);
    expect(2, {"X3", "x1", "x2", "\xE9t\xE9"}); /* bytes, case-sensitive: 'X' < 'x' */
    sim::ui::ClickColumn(0);
    expect(0, {"a", "b", "c", "d"});
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(sim::WSAStartupCalls(), sim::WSACleanupCalls()) << "each IP comparison starts and cleans up";
    EXPECT_GT(sim::WSAStartupCalls(), 3);
}

/* A row picked by double-click, or selected and OK, lands in the port's
 * edit copies; the saved copies stay. */
TEST_F(Browse, PickingARowFillsTheEditCopies) {
    for (bool doubleClick : {true, false}) {
        SCOPED_TRACE(doubleClick ? "double-click" : "OK");
        memset(&port, 0, sizeof port);
        strcpy(port.PrinterAddr, "saved");
        strcpy(port.PrinterAddrEdit, "old name");
        strcpy(port.PrinterIPEdit, "10.1.1.1");
        std::string longest(32, 'n');
        Agents agents({{"127.0.0.7", Encode("zeta", "")}, {"127.0.0.8", Encode(longest, "")}});
        sim::ui::ExpectDialog(IDD_BROWSE);
        Collect(2, {longest, "zeta"});
        if (doubleClick) {
            sim::ui::DoubleClickRow(0);
        } else {
            sim::ui::SelectRow(0);
            sim::ui::Enter();
        }
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(std::string(port.PrinterAddrEdit), longest);
        EXPECT_EQ(std::string(port.PrinterIPEdit), "127.0.0.8");
        EXPECT_EQ(std::string(port.PrinterAddr), "saved");
        EXPECT_TRUE(ThreadEnded());
    }
}

/* Whatever fails on the way to the first answer, the list stays empty,
 * the dialog works and nothing is left behind. */
TEST_F(Browse, FailuresBeforeCollectingLeaveAnEmptyWorkingDialog) {
    for (const char *point : {"WSAStartup", "socket", "ioctlsocket", "setsockopt", "sendto", "SetTimer",
                              "CreateThread", "LocalAlloc"}) {
        SCOPED_TRACE(point);
        Agents agents({{"127.0.0.2", Encode("A", "")}});
        sim::ArmFault(point, 1);
        sim::ui::ExpectDialog(IDD_BROWSE);
        sim::ui::Wait(30);
        sim::ui::PassTime(2000);
        sim::ui::Wait(30);
        sim::ui::Inspect([](HWND ui) { EXPECT_TRUE(sim::ListRows(ui).empty()); });
        sim::ui::ClickColumn(0);
        sim::ui::DoubleClickRow(0); /* no row: not possible */
        sim::ui::Escape();
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(sim::FaultHits(point), 1);
        sim::DisarmAllFaults();
        sim::ClearUnexpectedUi();
        EXPECT_TRUE(ThreadEnded());
        EXPECT_EQ(sim::OpenHandles(), 0) << "the thread handle is closed";
        if (agents.Requests().empty()) agents.Unblock();
    }
}

/* A receive error other than "nothing yet" ends the collection at once:
 * the rows found so far stay and are sorted, without the timer. */
TEST_F(Browse, ReceiveErrorEndsTheCollectionEarly) {
    Agents agents({{"127.0.0.2", Encode("B", "")}, {"127.0.0.3", Encode("A", "")}});
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::WaitFor([](HWND ui) { return RowCount(ui, 2); });
    sim::ui::Inspect([](HWND) { sim::ArmFault("recvfrom", 1); });
    sim::ui::WaitFor([](HWND ui) { return Column(sim::ListRows(ui), 0) == Texts{"A", "B"}; });
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(sim::FaultHits("recvfrom"), 1);
}

/* Closed after 1 s: the thread sends nothing more to the gone dialog and
 * ends by itself; answers after the window are not listed. */
TEST_F(Browse, ClosedEarlyTheThreadEndsAndLateAnswersAreIgnored) {
    /* The tick holds still with real time: the thread's own count of
     * 2000 ms cannot end it, only the closed dialog can. */
    sim::SetClockStep(0xFFFFFFFFu);
    Agents agents({{"127.0.0.2", Encode("A", "")}});
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::WaitFor([](HWND ui) { return RowCount(ui, 1); });
    sim::ui::PassTime(1000);
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
    agents.Late({"127.0.0.3", Encode("late", "")});
    EXPECT_TRUE(ThreadEnded()) << "no further move of the clock is needed";
    EXPECT_EQ(sim::LiveWindows(), 0);

    /* A second opening runs a new discovery; an answer after its 2000 ms
     * is not listed. */
    Agents again({{"127.0.0.4", Encode("B", "")}});
    sim::ui::ExpectDialog(IDD_BROWSE);
    Collect(1, {"B"});
    sim::ui::Inspect([&](HWND) {
        again.Late({"127.0.0.5", Encode("late", "")});
        sim::PumpFor(50);
    });
    sim::ui::Inspect([](HWND ui) { EXPECT_EQ(Column(sim::ListRows(ui), 0), (Texts{"B"})); });
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
}

/* The thread's own count ends the collection when the dialog's loop does
 * not dispatch the timer. */
TEST_F(Browse, ThreadsOwnCountEndsTheWindow) {
    Agents agents({{"127.0.0.2", Encode("A", "x")}});
    sim::ui::ExpectDialog(IDD_BROWSE);
    /* The whole row is in (the thread sends nothing more until the end). */
    sim::ui::WaitFor([](HWND ui) {
        auto rows = sim::ListRows(ui);
        return rows.size() == 1 && rows[0].cells.size() == 3 && rows[0].cells[2] == "x";
    });
    sim::ui::Inspect([](HWND ui) {
        sim::AdvanceClock(2000); /* no dispatch here: the timer does not run */
        for (int i = 0; i < 5000 && sim::WinsockStartCount() != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sim::WinsockStartCount(), 0);
    });
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
}

/* The dialog closes while the thread waits in a send to the list, and new
 * windows take the values just freed (the list's among them) at once: the
 * thread sends none of its further messages to them.  Each round closes
 * the dialog with the first row's LVM_GETITEMCOUNT pending and makes list
 * views that would show a row inserted by mistake. */
TEST_F(Browse, ClosedDuringASendTheThreadSendsNothingToWindowsThatReuseTheValues) {
    int misdirected = 0;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        Agents agents({{"127.0.0.2", Encode("A", "")}, {"127.0.0.3", Encode("B", "")}});
        sim::ui::ExpectDialog(IDD_BROWSE);
        sim::ui::Inspect([&](HWND ui) {
            HWND list = GetDlgItem(ui, IDC_PRINTERLIST);
            /* This loop does not pump: the thread's first send waits. */
            bool pending = false;
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 !pending && std::chrono::steady_clock::now() < end;) {
                std::vector<UINT> sends = sim::PendingSends(list);
                pending = !sends.empty() && sends.front() == LVM_GETITEMCOUNT;
                if (!pending) std::this_thread::yield();
            }
            ASSERT_TRUE(pending);
            ASSERT_TRUE(DestroyWindow(ui));
            /* New windows until one has the list's value. */
            std::vector<HWND> catchers;
            while (catchers.size() < 64 && (catchers.empty() || catchers.back() != list))
                catchers.push_back(CreateWindowExA(0, "SysListView32", "", WS_POPUP, 0, 0, 10, 10,
                                                   nullptr, nullptr, nullptr, nullptr));
            EXPECT_EQ(catchers.back(), list) << "a new window has the list's value";
            /* Handle what the thread sends until it has ended. */
            MSG m;
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 (sim::WinsockStartCount() != 0 || sim::LiveSockets() != 0) &&
                 std::chrono::steady_clock::now() < end;)
                PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
            for (HWND c : catchers) {
                misdirected += (int)SendMessageA(c, LVM_GETITEMCOUNT, 0, 0);
                DestroyWindow(c);
            }
        });
        EXPECT_EQ(Run(), 0);
        EXPECT_TRUE(ThreadEnded());
    }
    std::printf("closed during a send: %d rows reached other windows in 10 rounds\n", misdirected);
    EXPECT_EQ(misdirected, 0);
}

/* Two browse dialogs on two threads at once: each has its own list and its
 * own numbering; neither sees the other's answers twice. */
TEST_F(Browse, TwoDialogsAtOnceKeepTheirOwnState) {
    Agents agents({{"127.0.0.2", Encode("B", "")}, {"127.0.0.3", Encode("A", "")}}, 2);
    struct BothDriver : sim::UiDriver {
        std::mutex m;
        std::map<HWND, std::vector<sim::ListRow>> seen;
        std::atomic<int> withRows{0};
        std::atomic<bool> timePassed{false};
        std::set<HWND> counted;
        bool Act(HWND ui, DWORD) override {
            auto rows = sim::ListRows(ui);
            {
                std::lock_guard<std::mutex> g(m);
                if (rows.size() == 2 && !counted.count(ui)) {
                    counted.insert(ui);
                    withRows++;
                }
            }
            if (timePassed && Column(rows, 0) == Texts{"A", "B"}) {
                std::lock_guard<std::mutex> g(m);
                seen[ui] = rows;
                sim::UserEscape(ui);
                return true;
            }
            sim::PumpFor(1);
            return true;
        }
    };
    auto driver = std::make_shared<BothDriver>();
    sim::SetUiDriver(driver);
    PortEntry second{};
    INT_PTR r2 = -2;
    std::thread other([&] {
        r2 = DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, BrowseDlgProc, (LPARAM)&second);
    });
    std::thread mover([&] {
        for (int i = 0; i < 10000 && driver->withRows < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sim::AdvanceClock(2000);
        driver->timePassed = true;
    });
    EXPECT_EQ(Run(), 0);
    other.join();
    mover.join();
    sim::SetUiDriver(nullptr);
    EXPECT_EQ(r2, 0);
    ASSERT_EQ(driver->seen.size(), 2u);
    for (auto &[ui, rows] : driver->seen) {
        EXPECT_EQ(Params(rows), (std::vector<LPARAM>{2, 1}));
        EXPECT_EQ(Column(rows, 1), (Texts{"127.0.0.3", "127.0.0.2"}));
    }
    EXPECT_EQ(sim::BroadcastsSent(), 2);
}

/* A person at the terminal driver: the rows as they arrive, then sorted;
 * a sort by IP address, a pick and OK. */
TEST_F(Browse, PersonPicksAPrinterInTheTerminalDriver) {
    Agents agents({{"127.0.0.30", Encode("lp-b", "hall")},
                   {"127.0.0.4", Encode("lp-a", "")},
                   {"127.0.0.200", Encode("lp-c", "lab")}});
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    sim::SetUiDriver(sim::MakeTerminalDriver(in[0], out[1]));
    auto sortedBy = [](size_t column, Texts want) {
        auto uis = sim::ActiveUis();
        return !uis.empty() && Column(sim::ListRows(uis.back()), column) == want;
    };
    std::thread person([&] {
        for (int i = 0; i < 5000 && !sortedBy(0, {"lp-b", "lp-a", "lp-c"}); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sim::AdvanceClock(2000);
        for (int i = 0; i < 5000 && !sortedBy(0, {"lp-a", "lp-b", "lp-c"}); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string lines = "sort 2\nrow 2\n\n"; /* IP order, the second row, Enter: OK */
        EXPECT_EQ(write(in[1], lines.data(), lines.size()), (ssize_t)lines.size());
        close(in[1]);
    });
    EXPECT_EQ(Run(), 1);
    person.join();
    sim::SetUiDriver(nullptr);
    std::string screen;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) screen.append(buf, (size_t)n);
    close(in[0]);
    close(out[0]);
    close(out[1]);
    EXPECT_NE(screen.find("+-- Browse... -- dialog 104"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1:Node Name"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" > 2 lp-b"), std::string::npos) << "127.0.0.30 is second by address: " << screen;
    EXPECT_EQ(std::string(port.PrinterAddrEdit), "lp-b");
    EXPECT_EQ(std::string(port.PrinterIPEdit), "127.0.0.30");
}

/* ==== The standard printer query in the dialog ============================ */

/* StandardAgents - answer both queries of one discovery: a hub on
 * 127.0.0.1 takes the requests (the discovery request and the standard
 * query, from their two sockets; or only the first, when the other
 * cannot be sent) and then sends every reply in the order given, each to
 * the socket of its query, from its agent's own address.  So a test
 * decides which query's answer arrives first. */
class StandardAgents {
public:
    struct Reply {
        std::string from;
        std::string bytes;
        bool standard; /* to the standard query's socket */
    };
    explicit StandardAgents(std::vector<Reply> replies, int requests = 2) {
        hub_ = sim::PeerUdp("127.0.0.1", 0, &port_);
        sim::SetBroadcastRedirect("127.0.0.1", port_);
        worker_ = std::thread([this, replies, requests] {
            int discoveryPort = 0, standardPort = 0;
            for (int r = 0; r < requests; r++) {
                std::string addr;
                int port = 0;
                bool got = false;
                std::string req = sim::PeerRecvFrom(hub_, 10000, &addr, &port, &got);
                if (!got) return;
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(req);
                (req == std::string((const char *)DiscoveryRequest, DISCOVERY_REQUEST_SIZE) ? discoveryPort
                                                                                            : standardPort) = port;
            }
            for (const Reply &rep : replies) {
                if (!(rep.standard ? standardPort : discoveryPort)) continue;
                int p = 0, fd = sim::PeerUdp(rep.from, 0, &p);
                sim::PeerSendTo(fd, rep.bytes, "127.0.0.1", rep.standard ? standardPort : discoveryPort);
                sim::PeerClose(fd);
            }
        });
    }
    ~StandardAgents() {
        Join();
        sim::PeerClose(hub_);
    }
    void Join() {
        if (worker_.joinable()) worker_.join();
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> requests_;
    int hub_ = -1, port_ = 0;
    std::thread worker_;
};

class BrowseStandard : public Browse {
protected:
    void SetUp() override {
        Browse::SetUp();
        SetProduct("StandardDiscovery", 1);
        blocksBefore = sim::LiveLocalBlocks();
    }
    static void SetProduct(const char *name, DWORD value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, 4), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetProduct(const char *name, const std::string &text) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text.c_str(), (DWORD)text.size() + 1),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    /* CollectAll - the script for "wait until the system has read the
     * datagrams the agents send from now on, let the 2000 ms pass, wait
     * for the end of the collection and the sort by node name". */
    static void CollectAll(long long datagrams, Texts sortedNames) {
        long long all = sim::DatagramsReceived() + datagrams;
        sim::ui::WaitFor([all](HWND) { return sim::DatagramsReceived() >= all; });
        sim::ui::PassTime(2000);
        sim::ui::WaitFor([sortedNames](HWND ui) {
            return sim::LiveSockets() == 0 && sim::WinsockStartCount() == 0 &&
                   Column(sim::ListRows(ui), 0) == sortedNames;
        });
    }
};

/* Both queries go out in the one window; the standard query's printers
 * are listed when it ends, numbered after the discovery request's rows,
 * one row per address: an address that the discovery request listed
 * keeps its row even when its standard answer came first, and a printer
 * answering twice is listed once.  A non-printer, another community and
 * answers on the other query's socket make no row. */
TEST_F(BrowseStandard, PrintersListedAfterTheWindowOncePerAddress) {
    StandardAgents agents({
        {"127.0.0.2", EncodeStandard("b-sysname", "b-sysloc"), true}, /* before its discovery answer */
        {"127.0.0.2", Encode("B", "second floor"), false},
        {"127.0.0.3", Encode("A", ""), false},
        {"127.0.0.4", EncodeStandard("lp-d", "room 4"), true},
        {"127.0.0.4", EncodeStandard("lp-d-again", "room 4"), true},
        {"127.0.0.5", EncodeStandard("fileserver", "", snmptest::kHrDeviceNetwork), true},
        {"127.0.0.6", EncodeStandard(Std([](StandardAnswer &a) { a.community = "private"; })), true},
        {"127.0.0.7", EncodeStandard("wrong-socket", ""), false},
        {"127.0.0.8", Encode("X", ""), true},
        {"127.0.0.9", Encode("C", ""), false},
    });
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::WaitFor([](HWND ui) { return sim::DatagramsReceived() == 10 && RowCount(ui, 3); });
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(Column(sim::ListRows(ui), 0), (Texts{"B", "A", "C"})) << "while collecting: the request's rows";
    });
    CollectAll(10, {"A", "B", "C", "lp-d"});
    sim::ui::Inspect([](HWND ui) {
        auto rows = sim::ListRows(ui);
        EXPECT_EQ(Column(rows, 1), (Texts{"127.0.0.3", "127.0.0.2", "127.0.0.9", "127.0.0.4"}));
        EXPECT_EQ(Column(rows, 2), (Texts{"", "second floor", "", "room 4"}));
        EXPECT_EQ(Params(rows), (std::vector<LPARAM>{2, 1, 3, 4}));
    });
    sim::ui::DoubleClickRow(3);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(std::string(port.PrinterAddrEdit), "lp-d");
    EXPECT_EQ(std::string(port.PrinterIPEdit), "127.0.0.4");
    agents.Join();
    ASSERT_EQ(agents.Requests().size(), 2u);
    EXPECT_EQ(agents.Requests()[0], std::string((const char *)DiscoveryRequest, DISCOVERY_REQUEST_SIZE));
    EXPECT_EQ(agents.Requests()[1], StandardRequestFor("public"));
    EXPECT_EQ(sim::BroadcastsSent(), 2);
}

/* StandardCommunity goes into the request, and answers must carry it. */
TEST_F(BrowseStandard, CommunityFromTheProductKey) {
    SetProduct("StandardCommunity", "secret7");
    StandardAgents agents({
        {"127.0.0.2", EncodeStandard("lp-public", ""), true},
        {"127.0.0.3", EncodeStandard(Std([](StandardAnswer &a) { a.community = "secret7"; })), true},
    });
    sim::ui::ExpectDialog(IDD_BROWSE);
    CollectAll(2, {"lp-std"});
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
    agents.Join();
    ASSERT_EQ(agents.Requests().size(), 2u);
    EXPECT_EQ(agents.Requests()[1], StandardRequestFor("secret7"));
}

/* A failure of the standard query's socket, its send or its reading
 * costs only its own printers: the discovery request's row is listed as
 * ever and nothing is left behind. */
TEST_F(BrowseStandard, ItsFailuresLeaveTheRequestsRows) {
    const struct {
        const char *point;
        int requests; /* that reach the agents */
    } rows[] = {{"socket", 1}, {"ioctlsocket", 1}, {"setsockopt", 1}, {"sendto", 1}, {"recvfrom", 2}};
    for (auto [point, requests] : rows) {
        SCOPED_TRACE(point);
        StandardAgents agents({{"127.0.0.2", Encode("A", ""), false}, {"127.0.0.3", EncodeStandard("S", ""), true}},
                              requests);
        sim::ArmFault(point, 2); /* the first is the discovery request's */
        sim::ui::ExpectDialog(IDD_BROWSE);
        /* The standard answer is sent nowhere, or left unread. */
        CollectAll(1, {"A"});
        sim::ui::Escape();
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(sim::FaultHits(point), 1);
        sim::DisarmAllFaults();
        EXPECT_TRUE(ThreadEnded());
        agents.Join();
        EXPECT_EQ(agents.Requests().size(), (size_t)requests);
    }
}

/* Closed within the window: the kept printers are not listed anywhere
 * and the thread ends and frees them. */
TEST_F(BrowseStandard, ClosedEarlyItsPrintersAreDropped) {
    sim::SetClockStep(0xFFFFFFFFu); /* only the closed dialog ends the window */
    StandardAgents agents({{"127.0.0.3", EncodeStandard("S", ""), true}, {"127.0.0.2", Encode("A", ""), false}});
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::WaitFor([](HWND ui) { return RowCount(ui, 1); });
    sim::ui::PassTime(1000);
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(ThreadEnded());
    EXPECT_EQ(sim::LiveWindows(), 0);
}

/* At most 64 printers of the standard query are kept in one window: the
 * first 64 addresses to answer (a printer answering again takes no
 * second place). */
TEST_F(BrowseStandard, AtMost64Printers) {
    std::vector<StandardAgents::Reply> replies;
    Texts names;
    for (int i = 0; i < 70; i++) {
        char name[8];
        snprintf(name, sizeof name, "s%02d", i);
        if (i < 64) names.push_back(name);
        replies.push_back({"127.0.1." + std::to_string(10 + i), EncodeStandard(name, ""), true});
        for (int again = 0; i == 0 && again < 6; again++) replies.push_back(replies.back());
    }
    replies.push_back({"127.0.0.2", Encode("A", ""), false});
    StandardAgents agents(replies);
    sim::ui::ExpectDialog(IDD_BROWSE);
    names.insert(names.begin(), "A");
    CollectAll((long long)replies.size(), names);
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
}

/* ConfigurePort -> Browse -> a row -> the settings dialog's boxes. */
TEST_F(Browse, ConfigurePortBrowseFillsTheSettingsBoxes) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY "\\KTX1", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(StartMonitor());
    blocksBefore = sim::LiveLocalBlocks();
    sim::AnswerMessageBoxes({IDOK}); /* "nothing to configure" once it is built */
    SetLastError(0xdeadbeef);
    if (!Monitor.pfnConfigurePort(nullptr, nullptr, (LPSTR) "LPT1:") && GetLastError() == ERROR_NOT_SUPPORTED)
        GTEST_SKIP() << "LocalmonConfigurePort is not built yet (placeholder failing with ERROR_NOT_SUPPORTED)";
    /* By address both boxes take the pick; by node name the IP box stays
     * empty. */
    for (bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "by node name" : "by address");
        Agents agents({{"127.0.0.2", Encode("printsrv", "")}});
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        if (byName) {
            sim::ui::Check(IDC_RESOLVEIP);
        } else {
            sim::ui::Uncheck(IDC_RESOLVEIP);
        }
        sim::ui::Click(IDC_BROWSE);
        sim::ui::ExpectDialog(IDD_BROWSE);
        Collect(1, {"printsrv"});
        sim::ui::DoubleClickRow(0);
        sim::ui::Inspect([byName](HWND ui) {
            EXPECT_EQ(sim::ControlText(ui, IDC_NODENAME), "printsrv");
            EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), byName ? "" : "127.0.0.2");
        });
        sim::ui::Escape();
        Monitor.pfnConfigurePort(nullptr, nullptr, (LPSTR) "KTX1");
        EXPECT_TRUE(ThreadEnded());
    }
}

/* The browse dialog of a port with ReservedPort 1 (and ControlFile 1)
 * broadcasts as any other: the reserved local ports are the delivery's
 * alone, the request goes from a port the system picks. */
TEST_F(Browse, DiscoveryOfAPortWithReservedPortUsesNoReservedPort) {
    port.ReservedPort = 1;
    port.ControlFile = 1;
    Agents agents({});
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::PassTime(2000);
    sim::ui::Escape();
    EXPECT_EQ(Run(), 0);
    agents.Join();
    ASSERT_EQ(agents.Senders().size(), 1u);
    EXPECT_GT(agents.Senders()[0], 1023);
}

/* Thirty printers answer at once.  Each row costs the discovery thread
 * three SendMessageA calls to the dialog's thread, which serves them from
 * its modal loop as soon as they come, whichever driver waits there for
 * the person: so every printer is listed before the 2000 ms collection
 * ends (nothing moves the clock here; it runs with real time). */
TEST_F(Browse, ThirtyAnswersAreAllListedWithinTheCollection) {
    std::vector<Agents::Reply> replies;
    Texts names, addresses;
    for (int i = 0; i < 30; i++) {
        char name[8];
        snprintf(name, sizeof name, "p%02d", i);
        names.push_back(name);
        addresses.push_back("127.0.0." + std::to_string(10 + i));
        replies.push_back({addresses.back(), Encode(name, "")});
    }
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal driver" : "scripted driver");
        sim::MachineThread dialogThread;
        Agents agents(replies);
        std::vector<sim::ListRow> rows;
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        std::thread person;
        if (terminal) {
            ASSERT_EQ(pipe(in), 0);
            ASSERT_EQ(pipe(out), 0);
            fcntl(out[1], F_SETFL, O_NONBLOCK); /* nobody reads the screen */
            sim::SetUiDriver(sim::MakeTerminalDriver(in[0], out[1]));
            person = std::thread([&] {
                /* The machine is idle once the dialog waits for the person
                 * and the discovery thread, which polls its socket until
                 * the collection ends and then sorts, has ended. */
                EXPECT_TRUE(sim::WaitUntilIdle());
                EXPECT_EQ(sim::RunningThreads(), 0);
                auto uis = sim::ActiveUis();
                if (!uis.empty()) rows = sim::ListRows(uis.back());
                EXPECT_EQ(write(in[1], "esc\n", 4), 4);
                close(in[1]);
            });
        } else {
            sim::ui::ExpectDialog(IDD_BROWSE);
            sim::ui::WaitFor([](HWND) { return sim::RunningThreads() == 0; }, 10000);
            sim::ui::Inspect([&](HWND ui) { rows = sim::ListRows(ui); });
            sim::ui::Escape();
        }
        EXPECT_EQ(Run(), 0);
        if (person.joinable()) person.join();
        sim::SetUiDriver(nullptr);
        for (int fd : {in[0], out[0], out[1]})
            if (fd >= 0) close(fd);
        EXPECT_EQ(Column(rows, 0), names);
        EXPECT_EQ(Column(rows, 1), addresses);
        EXPECT_TRUE(ThreadEnded());
    }
}

} // namespace
