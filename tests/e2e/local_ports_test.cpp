/*
 * local_ports_test.cpp - `ktxspool print` on the machine's local ports:
 * FILE: asks for the file in the system's Print To File dialog (from a
 * script and from a person at a terminal), LPT1: and COM1: print on the
 * machine's simulated devices, whose output a person reads in the machine
 * directory, and --output takes a Linux path as well as a Windows name.
 */
#include "e2e_support.h"

namespace e2e {
namespace {

class LocalPorts : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9"}));
        job = Input("job.txt", "a job of the local ports\n");
    }
    std::string job;
};

TEST_F(LocalPorts, FileAsksForTheFileAndAnExistingOneOnlyAfterTheQuestion) {
    RunResult r = Print({"FILE:", job}, "dialog 400\ntype 401 C:\\OUT.PRN\nclick 1\n");
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Machine + "/C/OUT.PRN"), ReadFile(job));
    EXPECT_NE(r.out.find("to C:\\OUT.PRN, the file named in Print To File"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the output file C:\\OUT.PRN is " + Machine + "/C/OUT.PRN on Linux"), std::string::npos)
        << r.out;

    /* The file exists now: the system asks before it overwrites it. */
    std::string second = Input("second.txt", "second\n");
    r = Print({"FILE:", second},
              "dialog 400\ntype 401 C:\\OUT.PRN\nclick 1\nexpect Overwrite existing output file?\nanswer ok\n");
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Machine + "/C/OUT.PRN"), "second\n");
    EXPECT_NE(r.out.find("message box \"FILE:\": Overwrite existing output file? -> OK"), std::string::npos) << r.out;

    /* Nobody answers (a batch run): the dialog is cancelled, the job fails. */
    r = Print({"FILE:", job});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("StartDocPort failed: the Print To File dialog was cancelled"), std::string::npos)
        << Describe(r);

    /* The connection that made the port was for the run only. */
    EXPECT_FALSE(fs::exists(Machine + "/connections.txt"));
    RunResult ports = RunTool({"--machine", Machine, "ports"});
    EXPECT_TRUE(LinesWith(ports.out, "FILE:").empty()) << ports.out;
}

TEST_F(LocalPorts, FileOnATerminalAsksThePerson) {
    OnTerminal t({"--machine", Machine, "print", "FILE:", job});
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.Until("+-- Print To File -- dialog 400\n")) << t.screen;
    ASSERT_TRUE(t.Until("Output File Name: []")) << t.screen;
    t.Type("o=C:\\TYPED.PRN\n");
    ASSERT_TRUE(t.Until("Output File Name: [C:\\TYPED.PRN]")) << t.screen;
    t.Type("\n");
    std::string err;
    EXPECT_EQ(t.End(&err), 0) << t.screen << err;
    EXPECT_EQ(ReadFile(Machine + "/C/TYPED.PRN"), ReadFile(job)) << t.screen;
}

TEST_F(LocalPorts, DevicesPrintIntoAFileOfTheMachineDirectory) {
    for (const char *port : {"LPT1:", "COM1:", "lpt1"}) {
        SCOPED_TRACE(port);
        std::string device = port[0] == 'l' ? "LPT1" : std::string(port, 4);
        std::string file = Machine + "/" + device + ".out";
        std::string before = ReadFile(file);
        RunResult r = Print({port, job});
        ASSERT_EQ(r.status, 0) << Describe(r);
        EXPECT_EQ(ReadFile(file), before + ReadFile(job)) << "appended, job after job";
        EXPECT_NE(r.out.find("the device " + device + " took 25 bytes; what it printed is appended to " + file),
                  std::string::npos)
            << r.out;
    }
    /* A device port that WIN.INI's [ports] does not name stays unknown. */
    RunResult r = Print({"LPT2:", job});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("OpenPort of LPT2: failed: the monitor does not know the port"), std::string::npos)
        << Describe(r);
}

TEST_F(LocalPorts, OutputTakesALinuxPathOrAWindowsName) {
    fs::create_directories(Dir + "/out");
    struct Row {
        const char *name;
        std::string output;   /* --output as given */
        std::string where;    /* where the job must be, on Linux */
        std::string said;     /* in the report */
    } rows[] = {
        {"a Linux path off the drive", Dir + "/out/job.prn", Dir + "/out/job.prn",
         "the output file C:\\KTXOUT\\job.prn was moved to " + Dir + "/out/job.prn"},
        {"a Linux path on the drive", Machine + "/C/ondrive.prn", Machine + "/C/ondrive.prn",
         "to the output file C:\\ondrive.prn"},
        {"a Windows name", "C:\\WINDOWS\\WIN.PRN", Machine + "/C/WINDOWS/WIN.PRN",
         "the output file C:\\WINDOWS\\WIN.PRN is " + Machine + "/C/WINDOWS/WIN.PRN on Linux"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RunResult r = Print({"--output", row.output, "LPT1:", job});
        ASSERT_EQ(r.status, 0) << Describe(r);
        EXPECT_EQ(ReadFile(row.where), ReadFile(job)) << r.out;
        EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(Machine + "/C/KTXOUT/job.prn")) << "moved, not copied";
    for (auto [output, said] : {std::pair<std::string, std::string>{Dir + "/out", "names a directory"},
                                {Dir + "/none/job.prn", "there is no directory " + Dir + "/none"}}) {
        RunResult r = Print({"--output", output, "LPT1:", job});
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_NE(r.err.find(said), std::string::npos) << Describe(r);
    }
}

} // namespace
} // namespace e2e
