/*
 * admin_tool_test.cpp - `ktxspool add` and `ktxspool configure PORT` as a
 * UI script drives them: the port appears in the machine's registry and
 * in `ktxspool ports`, a cancelled add leaves nothing, configure saves
 * what the settings dialog was given, and Browse in it picks a printer
 * that answered on loopback (--to).
 */
#include "e2e_support.h"
#include "snmp_answer.h"

#include <thread>

namespace e2e {
namespace {

class AdminTool : public ToolTest {
protected:
    RunResult Run(const std::string &command, const std::string &script,
                  const std::vector<std::string> &args = {}) {
        WriteFile(Dir + "/admin-ui.txt", script);
        std::vector<std::string> all = {"--machine", Machine, "--ui-script", Dir + "/admin-ui.txt",
                                        command};
        all.insert(all.end(), args.begin(), args.end());
        return RunTool(all);
    }
};

TEST_F(AdminTool, AddThenConfigureAPortThenListIt) {
    Init({"--printer", "127.0.0.1:9"});
    RunResult added = Run("add",
                          "dialog 200\ntype 201 KTX5\nclick 1\n"
                          "dialog 102\ntype 1008 10.0.0.9\ntype 1010 Second floor\ntype 1012 45\nclick 1\n");
    ASSERT_EQ(added.status, 0) << Describe(added);
    EXPECT_NE(added.out.find("AddPort: the port KTX5 was added"), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("KTX5: IP address 10.0.0.9, queue TOUZYAUJAM208, TCP port 515, "
                             "time-out 45 s, \"Second floor\""),
              std::string::npos)
        << added.out;

    RunResult configured = Run("configure", "dialog 102\ncheck 1026\ntype 1028 printsrv\nclick 1\n", {"KTX5"});
    ASSERT_EQ(configured.status, 0) << Describe(configured);
    EXPECT_NE(configured.out.find("KTX5: node name printsrv,"), std::string::npos) << configured.out;

    /* The spooler's list (EnumPorts) shows the new port once, with its
     * description; the registry's settings show the confirmed node name. */
    RunResult ports = RunTool({"--machine", Machine, "ports"});
    ASSERT_EQ(ports.status, 0) << Describe(ports);
    ASSERT_EQ(LinesWith(ports.out, "KTX5").size(), 1u) << ports.out;
    EXPECT_NE(LinesWith(ports.out, "KTX5")[0].find("Second floor"), std::string::npos) << ports.out;
    RunResult settings = RunTool({"--machine", Machine, "ports", "--settings"});
    ASSERT_EQ(settings.status, 0) << Describe(settings);
    EXPECT_NE(settings.out.find("printsrv"), std::string::npos) << settings.out;
}

TEST_F(AdminTool, CancelledAddLeavesNoPortAndNothingToConfigureForLpt1) {
    Init({"--printer", "127.0.0.1:9"});
    RunResult r = Run("add", "dialog 200\ntype 201 KTX6\nclick 1\ndialog 102\nclick 2\n");
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("ktxspool add: AddPort failed (error 1223 ERROR_CANCELLED: the operation was "
                         "cancelled by the user); no port was added"),
              std::string::npos)
        << Describe(r);
    RunResult ports = RunTool({"--machine", Machine, "ports"});
    EXPECT_TRUE(LinesWith(ports.out, "KTX6").empty()) << ports.out;

    RunResult lpt = Run("configure", "answer ok\n", {"LPT1:"});
    EXPECT_EQ(lpt.status, 0) << Describe(lpt);
    EXPECT_NE(lpt.out.find("There is nothing to configure for this port. -> OK"), std::string::npos)
        << lpt.out;
}

/* configure --to: Browse broadcasts to a loopback hub, three printers
 * answer from their own addresses; the script waits for the rows and the
 * end of the collection, sorts by IP address and opens the third row. */
TEST_F(AdminTool, ConfigureWithBrowsePicksAnAnsweringPrinter) {
    Init({"--printer", "127.0.0.1:9"});
    int hubPort = 0;
    int hub = BoundUdp("127.0.0.1", &hubPort);
    ASSERT_GE(hub, 0);
    std::thread agents(AnswerFromLoopback, hub,
                       std::vector<std::pair<const char *, std::string>>{
                           {"127.0.0.12", snmptest::Encode("lp-alpha", "print room")},
                           {"127.0.0.11", snmptest::Encode("lp-beta", "second floor")},
                           {"127.0.0.13", snmptest::Encode("lp-gamma", "lab 3")},
                       },
                       nullptr);
    RunResult r = Run("configure",
                      "dialog 102\nclick 3\ndialog 104\nrows 3\nwait 2500\nsort 2\nopen 3\nclick 1\n",
                      {"--to", "127.0.0.1:" + std::to_string(hubPort), "KTX1"});
    agents.join();
    close(hub);
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("KTX1: IP address 127.0.0.13 (node name lp-gamma), queue"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("note:"), std::string::npos) << "the script ran as written: " << r.out;

    RunResult bad = Run("configure", "", {"--to", "10.0.0.1:161", "KTX1"});
    EXPECT_EQ(bad.status, 2) << Describe(bad);
    EXPECT_NE(bad.err.find("--to: needs a loopback ADDR:PORT"), std::string::npos) << Describe(bad);
}

} // namespace
} // namespace e2e
