/*
 * raw_tool_test.cpp - `ktxspool init --protocol` and `ktxspool configure
 * --protocol`: the port value "Protocol" as the tool writes it, what the
 * tool says of a raw port, and the settings dialog's save keeping the
 * value.
 */
#include "e2e_support.h"

namespace e2e {
namespace {

class RawTool : public ToolTest {
protected:
    /* ProtocolLine - the port key's "Protocol" line in the machine's
     * registry file, "" when it has none. */
    std::string ProtocolLine(const std::string &port = "KTX1") {
        std::string reg = ReadFile(Machine + "/registry.reg");
        size_t key = reg.find("\\Mirandel LPR\\" + port + "]\r\n");
        if (key == std::string::npos) return "(no key)";
        size_t end = reg.find("\r\n\r\n", key);
        std::string section = reg.substr(key, end == std::string::npos ? std::string::npos : end - key);
        size_t at = section.find("\"Protocol\"=");
        return at == std::string::npos ? "" : section.substr(at, section.find("\r\n", at) - at);
    }
    RunResult Configure(const std::vector<std::string> &args, const std::string &script) {
        WriteFile(Dir + "/ui.txt", script);
        std::vector<std::string> all = {"--machine", Machine, "--ui-script", Dir + "/ui.txt", "configure"};
        all.insert(all.end(), args.begin(), args.end());
        return RunTool(all);
    }
};

/* init writes Protocol only when asked: raw as 2 with no PortNo of its
 * own (the system takes 9100), lpr as 1; a later init without the
 * option keeps it; anything else is refused before a byte is written. */
TEST_F(RawTool, InitWritesTheProtocolAsAsked) {
    RunResult r = RunTool({"--machine", Machine, "init", "--printer", "10.0.0.5", "--protocol", "raw"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("port KTX1 sends raw to 10.0.0.5 port 9100"), std::string::npos) << r.out;
    EXPECT_EQ(ProtocolLine(), "\"Protocol\"=dword:00000002");
    EXPECT_EQ(ReadFile(Machine + "/registry.reg").find("\"PortNo\""), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "10.0.0.5:9101", "--timeout", "30"}));
    EXPECT_EQ(ProtocolLine(), "\"Protocol\"=dword:00000002");
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "10.0.0.5", "--protocol", "lpr"}));
    EXPECT_EQ(ProtocolLine(), "\"Protocol\"=dword:00000001");

    r = RunTool({"--machine", Machine, "init", "--port", "KTX2", "--printer", "10.0.0.5", "--protocol", "lpd"});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("--protocol"), std::string::npos) << Describe(r);
    EXPECT_EQ(ProtocolLine("KTX2"), "(no key)");

    /* An LPR port made without the option has no value at all. */
    ASSERT_NO_FATAL_FAILURE(Init({"--port", "KTX3", "--printer", "10.0.0.5"}));
    EXPECT_EQ(ProtocolLine("KTX3"), "");

    /* ports --settings says which is raw. */
    ASSERT_NO_FATAL_FAILURE(Init({"--port", "KTX4", "--printer", "10.0.0.7", "--protocol", "raw"}));
    RunResult ports = RunTool({"--machine", Machine, "ports", "--settings"});
    ASSERT_EQ(ports.status, 0) << Describe(ports);
    ASSERT_EQ(LinesWith(ports.out, "printer (10.0.0.7)").size(), 1u) << ports.out;
    EXPECT_NE(LinesWith(ports.out, "printer (10.0.0.7)")[0].find(" port 9100 raw time-out 60 s"), std::string::npos)
        << ports.out;
    ASSERT_EQ(LinesWith(ports.out, "KTX3       printer").size(), 1u) << ports.out;
    EXPECT_NE(LinesWith(ports.out, "KTX3       printer")[0].find(" port 515 queue TOUZYAUJAM208 "), std::string::npos)
        << ports.out;
}

/* The settings dialog's save keeps a raw port raw; configure --protocol
 * switches it once the dialog is confirmed, and a cancelled dialog
 * changes nothing.  A PortNo of the other protocol gets a note. */
TEST_F(RawTool, ConfigureKeepsOrSwitchesTheProtocol) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "10.0.0.5", "--protocol", "raw"}));
    RunResult kept = Configure({"KTX1"}, "dialog 102\ntype 1012 45\nclick 1\n");
    ASSERT_EQ(kept.status, 0) << Describe(kept);
    EXPECT_NE(kept.out.find("KTX1: IP address 10.0.0.5, raw (no queue), TCP port 9100, time-out 45 s"),
              std::string::npos)
        << kept.out;
    EXPECT_EQ(ProtocolLine(), "\"Protocol\"=dword:00000002");

    RunResult cancelled = Configure({"--protocol", "lpr", "KTX1"}, "dialog 102\nclick 2\n");
    EXPECT_EQ(cancelled.status, 1) << Describe(cancelled);
    EXPECT_EQ(ProtocolLine(), "\"Protocol\"=dword:00000002");

    RunResult lpr = Configure({"--protocol", "lpr", "KTX1"}, "dialog 102\nclick 1\n");
    ASSERT_EQ(lpr.status, 0) << Describe(lpr);
    EXPECT_EQ(ProtocolLine(), "\"Protocol\"=dword:00000001");
    /* The dialog saved the raw port's PortNo, which the LPR port keeps. */
    EXPECT_NE(lpr.out.find("KTX1: IP address 10.0.0.5, queue TOUZYAUJAM208, TCP port 9100"), std::string::npos)
        << lpr.out;
    EXPECT_NE(lpr.out.find("note: port KTX1 sends by LPR but its PortNo is 9100"), std::string::npos) << lpr.out;

    ASSERT_NO_FATAL_FAILURE(Init({"--port", "KTX2", "--printer", "10.0.0.6:515"}));
    RunResult raw = Configure({"--protocol", "raw", "KTX2"}, "dialog 102\nclick 1\n");
    ASSERT_EQ(raw.status, 0) << Describe(raw);
    EXPECT_EQ(ProtocolLine("KTX2"), "\"Protocol\"=dword:00000002");
    EXPECT_NE(raw.out.find("note: port KTX2 is raw but its PortNo is 515"), std::string::npos) << raw.out;
}

} // namespace
} // namespace e2e
