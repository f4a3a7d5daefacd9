/*
 * ports_tool_test.cpp - a person's session with ktxspool's port commands:
 * the list as EnumPorts gives it, a network printer connection appearing
 * as a port and going again, the 10-second refresh watched with --again,
 * a port deleted with its registry key and WIN.INI line, and the settings
 * as stored.
 */
#include "e2e_support.h"

namespace {

using namespace e2e;

class PortsTool : public ToolTest {
protected:
    RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--machine", Machine});
        return RunTool(args);
    }
    /* Row - the table line of a port, "" when it is not listed. */
    static std::string Row(const RunResult &r, const std::string &port) {
        for (const std::string &l : LinesWith(r.out, port + " "))
            if (l.rfind(port + " ", 0) == 0) return l;
        return "";
    }
};

TEST_F(PortsTool, ListConnectRefreshDisconnectDelete) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9515", "--description", "Office laser"}));
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "printsrv", "--port", "KTX2"}));

    EXPECT_NE(ReadFile(Machine + "/C/WINDOWS/WIN.INI").find("KTX2=\r\n"), std::string::npos)
        << "a second port gets its [ports] line too";
    RunResult r = Run({"ports"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(Row(r, "KTX1").find("Local Port  Office laser  1 (write)"), std::string::npos) << r.out;
    EXPECT_NE(Row(r, "KTX2"), "") << r.out;
    EXPECT_EQ(LinesWith(r.out, "2 ports").size(), 1u) << r.out;

    r = Run({"connect", "LPT2", "\\\\SRV\\LASER"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    r = Run({"ports"});
    EXPECT_NE(Row(r, "LPT2:").find("\\\\SRV\\LASER"), std::string::npos) << r.out;
    EXPECT_NE(Row(r, "LPT2:").find("5 (write, redirected)"), std::string::npos) << r.out;

    // Within one run: 5 s later no refresh, 11 s later a refresh.
    r = Run({"ports", "--again", "5", "--again", "6"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(LinesWith(r.out, "(no refresh").size(), 1u) << r.out;
    EXPECT_EQ(LinesWith(r.out, "(the port list was refreshed").size(), 2u) << r.out;
    EXPECT_EQ(LinesWith(r.out, "LPT2:").size(), 3u) << r.out;

    r = Run({"disconnect", "lpt2"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Run({"disconnect", "LPT2"}).status, 1) << "no longer connected";
    r = Run({"ports"});
    EXPECT_EQ(Row(r, "LPT2:"), "") << r.out;

    r = Run({"delete", "KTX1"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    r = Run({"ports", "--settings"});
    EXPECT_EQ(Row(r, "KTX1"), "") << r.out;
    EXPECT_NE(Row(r, "KTX2"), "") << r.out;
    EXPECT_EQ(ReadFile(Machine + "/registry.reg").find("Mirandel LPR\\KTX1]"), std::string::npos);
    std::string ini = ReadFile(Machine + "/C/WINDOWS/WIN.INI");
    EXPECT_EQ(ini.find("KTX1="), std::string::npos) << ini;
    EXPECT_NE(ini.find("LPT1:="), std::string::npos) << ini;

    r = Run({"delete", "KTX1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such port"), std::string::npos) << r.err;
    EXPECT_EQ(Run({"delete"}).status, 2);
    EXPECT_EQ(Run({"connect", "LPT2"}).status, 2);
}

/* --settings shows each value as the monitor loads it: a description
 * confirmed empty stays empty, a missing one is the default; a key whose
 * name is too long to be a port is named as such, and the ports after it
 * are shown. */
// A connection's port, which `ports` lists, can be printed to and deleted
// by a command that runs no listing first: print and delete look at the
// ports as the spooler does before it opens or deletes one.
TEST_F(PortsTool, AConnectionsPortCanBePrintedToAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9515"}));
    ASSERT_EQ(Run({"connect", "LPT2", "\\\\SRV\\LASER"}).status, 0);
    std::string file = Input("note.txt", "to the connected printer\n");
    RunResult r = Run({"print", "LPT2:", file});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("spooled 25 bytes"), std::string::npos) << Describe(r);
    r = Run({"delete", "LPT2:"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("port LPT2: deleted"), std::string::npos) << Describe(r);
}

TEST_F(PortsTool, SettingsShowWhatIsStored) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9515", "--description", "Office laser"}));
    const std::string product = "[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\";
    const std::string longName = "KTX2" + std::string(36, 'L');
    std::string reg = ReadFile(Machine + "/registry.reg");
    reg += "\r\n" + product + longName + "]\r\n" + product + "KTX3]\r\n" +
           "\"PrinterIP\"=\"10.0.0.3\"\r\n\"Description\"=\"\"\r\n" + product + "KTX4]\r\n" +
           "\"PrinterIP\"=\"10.0.0.4\"\r\n";
    WriteFile(Machine + "/registry.reg", reg);

    RunResult r = Run({"ports", "--settings"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    /* The settings line of a port: the last line that begins with it. */
    auto settings = [&](const std::string &port) {
        std::string last;
        for (const std::string &l : LinesWith(r.out, port + " "))
            if (l.rfind(port + " ", 0) == 0) last = l;
        return last;
    };
    EXPECT_NE(settings("KTX1").find("time-out 60 s  \"Office laser\""), std::string::npos) << r.out;
    EXPECT_NE(settings("KTX3").find("time-out 60 s  \"\""), std::string::npos) << r.out;
    EXPECT_NE(settings("KTX4").find("time-out 60 s  \"Orvint LPR Port\""), std::string::npos)
        << r.out;
    EXPECT_NE(settings(longName).find("not a port: its name has 40 characters"), std::string::npos)
        << r.out;
    /* The spooler's list: the empty description gives the port's name. */
    r = Run({"ports"});
    EXPECT_NE(Row(r, "KTX3").find("Local Port  KTX3"), std::string::npos) << r.out;
    EXPECT_NE(Row(r, "KTX4"), "") << r.out;
    EXPECT_EQ(Row(r, longName), "") << r.out;
}

} // namespace
