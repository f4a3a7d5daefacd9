/*
 * ipp_tool_test.cpp - `ktxspool init` and `configure` with --protocol
 * ipp and --path: the port values "Protocol" 3 and "PrinterPath" as the
 * tool writes them, what it says of an IPP port, a path it refuses, and
 * the settings dialog's save keeping both values.
 */
#include "e2e_support.h"

#include <cctype>

namespace e2e {
namespace {

class IppTool : public ToolTest {
protected:
    /* Value - the port key's line of the value in the machine's registry
     * file, "" when it has none. */
    std::string Value(const std::string &name, const std::string &port = "KTX1") {
        std::string reg = ReadFile(Machine + "/registry.reg");
        size_t key = reg.find("\\Mirandel LPR\\" + port + "]\r\n");
        if (key == std::string::npos) return "(no key)";
        size_t end = reg.find("\r\n\r\n", key);
        std::string section = reg.substr(key, end == std::string::npos ? std::string::npos : end - key);
        size_t at = section.find("\"" + name + "\"=");
        return at == std::string::npos ? "" : section.substr(at, section.find("\r\n", at) - at);
    }
    /* Text - the text of a REG_SZ value of the port key, whether the file
     * spells it as a string or, as the settings dialog's save leaves a
     * field's full width, as hex(1) bytes up to the first zero; "(none)"
     * when the key has no such value. */
    std::string Text(const std::string &name, const std::string &port = "KTX1") {
        std::string reg = ReadFile(Machine + "/registry.reg");
        size_t key = reg.find("\\Mirandel LPR\\" + port + "]\r\n");
        if (key == std::string::npos) return "(none)";
        size_t end = reg.find("\r\n\r\n", key);
        std::string section = reg.substr(key, end == std::string::npos ? std::string::npos : end - key);
        size_t at = section.find("\"" + name + "\"=");
        if (at == std::string::npos) return "(none)";
        at += name.size() + 3;
        if (section.compare(at, 1, "\"") == 0) return section.substr(at + 1, section.find("\"\r\n", at) - at - 1);
        if (section.compare(at, 7, "hex(1):") != 0) return "(not text)";
        std::string text;
        for (size_t i = at + 7; i + 1 < section.size(); i++) {
            if (!std::isxdigit((unsigned char)section[i])) {
                if (section[i] == '\\' || section[i] == ',' || section[i] == ' ' || section[i] == '\r' || section[i] == '\n') continue;
                break;
            }
            int byte = std::stoi(section.substr(i, 2), nullptr, 16);
            i++;
            if (byte == 0) break;
            text += (char)byte;
        }
        return text;
    }
    RunResult Configure(const std::vector<std::string> &args, const std::string &script) {
        WriteFile(Dir + "/ui.txt", script);
        std::vector<std::string> all = {"--machine", Machine, "--ui-script", Dir + "/ui.txt", "configure"};
        all.insert(all.end(), args.begin(), args.end());
        return RunTool(all);
    }
};

/* init --protocol ipp writes Protocol 3 and no PortNo of its own (the
 * system takes 631); --path writes PrinterPath; a path that could not be
 * a request's target is refused before a byte is written. */
TEST_F(IppTool, InitWritesProtocolAndPath) {
    RunResult r = RunTool({"--machine", Machine, "init", "--printer", "10.0.0.5", "--protocol", "ipp", "--path",
                           "/printers/Q1"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("port KTX1 sends by IPP to 10.0.0.5 port 631, path /printers/Q1"), std::string::npos)
        << r.out;
    EXPECT_EQ(Value("Protocol"), "\"Protocol\"=dword:00000003");
    EXPECT_EQ(Value("PrinterPath"), "\"PrinterPath\"=\"/printers/Q1\"");
    EXPECT_EQ(Value("PortNo"), "");

    /* Without --path the default. */
    ASSERT_NO_FATAL_FAILURE(Init({"--port", "KTX2", "--printer", "10.0.0.6", "--protocol", "ipp"}));
    EXPECT_EQ(Value("PrinterPath", "KTX2"), "");

    for (const char *bad : {"printers/Q1", "/with space", "/\x01", "/caf\xe9", ""}) {
        SCOPED_TRACE(bad);
        r = RunTool({"--machine", Machine, "init", "--port", "KTX3", "--printer", "10.0.0.5", "--protocol", "ipp",
                     "--path", bad});
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_NE(r.err.find("--path"), std::string::npos) << Describe(r);
        EXPECT_EQ(Value("Protocol", "KTX3"), "(no key)");
    }
}

/* The settings dialog's save keeps an IPP port's Protocol and
 * PrinterPath; configure --path changes the path once the dialog is
 * confirmed, and a cancelled dialog changes nothing. */
TEST_F(IppTool, ConfigureKeepsBothValues) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "10.0.0.5", "--protocol", "ipp", "--path", "/printers/Q1"}));
    RunResult kept = Configure({"KTX1"}, "dialog 102\ntype 1012 45\nclick 1\n");
    ASSERT_EQ(kept.status, 0) << Describe(kept);
    EXPECT_NE(kept.out.find("KTX1: IP address 10.0.0.5, IPP, path /printers/Q1, TCP port 631, time-out 45 s"),
              std::string::npos)
        << kept.out;
    EXPECT_EQ(Value("Protocol"), "\"Protocol\"=dword:00000003");
    EXPECT_EQ(Text("PrinterPath"), "/printers/Q1");

    RunResult cancelled = Configure({"--path", "/ipp/print", "KTX1"}, "dialog 102\nclick 2\n");
    EXPECT_EQ(cancelled.status, 1) << Describe(cancelled);
    EXPECT_EQ(Text("PrinterPath"), "/printers/Q1");

    RunResult moved = Configure({"--path", "/ipp/print", "KTX1"}, "dialog 102\nclick 1\n");
    ASSERT_EQ(moved.status, 0) << Describe(moved);
    EXPECT_EQ(Text("PrinterPath"), "/ipp/print");
    EXPECT_EQ(Value("Protocol"), "\"Protocol\"=dword:00000003");
}

} // namespace
} // namespace e2e
