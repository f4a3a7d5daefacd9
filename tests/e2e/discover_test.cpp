/*
 * discover_test.cpp - `ktxspool discover` as a person runs it: the
 * machine's broadcast redirected to a loopback agent (--to), answers from
 * three loopback addresses, the table sorted by node name, texts from the
 * network shown without their control characters; with --standard the
 * standard printer query's printer too, and the machine left as it was.
 */
#include "e2e_support.h"
#include "snmp_answer.h"

#include <thread>

namespace {

using namespace e2e;

TEST(Discover, TableOfTheAnsweringPrintersSortedByNodeName) {
    int hubPort = 0;
    int hub = BoundUdp("127.0.0.1", &hubPort);
    ASSERT_GE(hub, 0);
    std::string request;
    snmptest::Answer refused;
    refused.errorStatus = 2;
    std::thread agents(AnswerFromLoopback, hub,
                       std::vector<std::pair<const char *, std::string>>{
                           {"127.0.0.3", snmptest::Encode("lp-west", "second floor")},
                           {"127.0.0.2", snmptest::Encode("lp-east", "")},
                           {"127.0.0.4", snmptest::Encode("lp-north", "lab\x1b[2J")}, /* an escape sequence */
                           {"127.0.0.5", snmptest::Encode(refused)},
                       },
                       &request);
    RunResult r = RunTool({"--machine", "/nonexistent/ktx", "discover", "--to", "127.0.0.1:" + std::to_string(hubPort)});
    agents.join();
    close(hub);
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(request.size(), 79u);
    EXPECT_NE(r.err.find("broadcasting the discovery request to 127.0.0.1:" + std::to_string(hubPort)),
              std::string::npos) << Describe(r);
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 5u) << r.out;
    EXPECT_EQ(got[0], "Node Name  IP Address  Location");
    EXPECT_EQ(got[1], "lp-east    127.0.0.2   ");
    EXPECT_EQ(got[2], "lp-north   127.0.0.4   lab?[2J") << "control characters are not sent to the terminal";
    EXPECT_EQ(got[3], "lp-west    127.0.0.3   second floor");
    EXPECT_EQ(got[4].rfind("3 printer(s) answered in ", 0), 0u) << got[4];
}

/* --standard on a machine whose product key has a community of its own
 * and the query turned off: both queries go out, the standard query with
 * that community; its printer joins the table; the community is shown
 * nowhere; the machine keeps its values. */
class DiscoverStandard : public ToolTest {};

TEST_F(DiscoverStandard, ListsTheStandardPrinterAndLeavesTheMachine) {
    Init({"--printer", "10.0.0.2"});
    std::string reg = ReadFile(Machine + "/registry.reg");
    const std::string values = "\"StandardCommunity\"=\"secret7\"\r\n\"StandardDiscovery\"=dword:00000000\r\n";
    reg += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR]\r\n" + values;
    WriteFile(Machine + "/registry.reg", reg);

    int hubPort = 0;
    int hub = BoundUdp("127.0.0.1", &hubPort);
    ASSERT_GE(hub, 0);
    snmptest::StandardAnswer printer;
    printer.community = "secret7";
    printer.sysName = "lp-std";
    printer.sysLocation = "annex";
    std::string discoveryRequest, standardRequest;
    std::thread agents([&] {
        /* The discovery request comes first, then the standard query. */
        AnswerFromLoopback(hub, {{"127.0.0.3", snmptest::Encode("lp-west", "second floor")}}, &discoveryRequest);
        AnswerFromLoopback(hub, {{"127.0.0.5", snmptest::EncodeStandard(printer)},
                                 {"127.0.0.6", snmptest::EncodeStandard("public-one", "")}},
                           &standardRequest);
    });
    RunResult r = RunTool({"--machine", Machine, "discover", "--standard", "--to", "127.0.0.1:" + std::to_string(hubPort)});
    agents.join();
    close(hub);
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(discoveryRequest.size(), 79u);
    EXPECT_NE(standardRequest.find("\x04\x07secret7"), std::string::npos) << "the machine's community";
    EXPECT_NE(r.err.find("broadcasting the discovery request and the standard printer query to 127.0.0.1:"),
              std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.find("secret7"), std::string::npos);
    EXPECT_EQ(r.err.find("secret7"), std::string::npos);
    EXPECT_NE(r.out.find("Node Name  IP Address  Location\n"
                         "lp-std     127.0.0.5   annex\n"
                         "lp-west    127.0.0.3   second floor\n"
                         "2 printer(s) answered in "),
              std::string::npos) << r.out;
    const std::string after = ReadFile(Machine + "/registry.reg");
    EXPECT_NE(after.find("[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR]\r\n" + values), std::string::npos)
        << after;
}

TEST(Discover, RefusesABroadcastTargetOffTheMachine) {
    RunResult r = RunTool({"discover", "--to", "10.0.0.1:161"});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("--to: needs a loopback ADDR:PORT"), std::string::npos) << Describe(r);
}

} // namespace
