/*
 * admin_tool_test.cpp - `ktxspool add` and `ktxspool configure PORT` as a
 * UI script drives them: the port appears in the machine's registry and
 * in `ktxspool ports`, a cancelled add leaves nothing, and configure
 * saves what the settings dialog was given.
 */
#include "e2e_support.h"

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
    EXPECT_NE(r.out.find("AddPort failed (cancelled); no port was added"), std::string::npos) << r.out;
    RunResult ports = RunTool({"--machine", Machine, "ports"});
    EXPECT_TRUE(LinesWith(ports.out, "KTX6").empty()) << ports.out;

    RunResult lpt = Run("configure", "answer ok\n", {"LPT1:"});
    EXPECT_EQ(lpt.status, 0) << Describe(lpt);
    EXPECT_NE(lpt.out.find("There is nothing to configure for this port. -> OK"), std::string::npos)
        << lpt.out;
}

} // namespace
} // namespace e2e
