/*
 * cli_test.cpp - ktxspool's command line as a person types it: global
 * options before or after the command word, the help on stdout, usage
 * errors that name the option at fault, files checked before a job
 * starts, standard input as a file, -q and -v, the rows for scripts, and
 * texts from the registry and the network that reach none of the outputs
 * with a control character in them.
 */
#include "e2e_support.h"
#include "snmp_answer.h"

#include <sys/stat.h>

#include <thread>

namespace {

using namespace e2e;

class CommandLine : public ToolTest {
protected:
    RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--machine", Machine});
        return RunTool(args);
    }
    /* Machine state that a refused command must leave as it was. */
    std::string State() {
        std::string spool;
        for (const std::string &f : MatchingFiles(Machine + "/C/KTXSPOOL", ".*")) spool += f + " ";
        return ReadFile(Machine + "/registry.reg") + spool;
    }
};

/* Control - where text holds a control character as a terminal takes
 * it: a C0 byte other than a line break (and a tab when tabs is false),
 * DEL, a raw C1 byte (0x80-0x9F not inside a UTF-8 sequence) or a C1
 * code point in UTF-8 (C2 80..C2 9F); npos when none. */
size_t Control(const std::string &text, bool tabs = false) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char b = (unsigned char)text[i];
        if ((b < 0x20 && b != '\n' && !(tabs && b == '\t')) || b == 0x7F) return i;
        if (b == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] < 0xA0) return i;
        bool continuation = i > 0 && (unsigned char)text[i - 1] >= 0xC0;
        if (b >= 0x80 && b < 0xA0 && !continuation && !(i > 1 && (unsigned char)text[i - 2] >= 0xE0))
            return i;
    }
    return std::string::npos;
}

const char *const kCommands[] = {"init", "ports", "delete", "connect", "disconnect", "print",
                                 "lpd", "discover", "add", "configure"};

/* --machine, -q and --ui-script are the same before the command word,
 * after it and after its arguments. */
TEST_F(CommandLine, GlobalOptionsGoBeforeOrAfterTheCommandWord) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9515"}));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--machine", Machine, "ports"},
          std::vector<std::string>{"ports", "--machine", Machine},
          std::vector<std::string>{"ports", "--settings", "--machine=" + Machine, "-q"}}) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << Describe(r);
        bool quiet = args.back() == "-q"; /* the table without the notes around it */
        EXPECT_EQ(r.out.find("machine " + Machine) != std::string::npos, !quiet) << Describe(r);
        EXPECT_EQ(r.out.find("(the port list was refreshed") != std::string::npos, !quiet) << Describe(r);
        EXPECT_NE(r.out.find("\nKTX1 "), std::string::npos) << Describe(r);
    }
    /* A name that begins with '-' is an option, but a file after "--". */
    RunResult r = RunTool({"print", "KTX1", "--machine", Machine, "-no-such.txt"});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("unknown option -no-such.txt"), std::string::npos) << Describe(r);
    r = RunTool({"print", "KTX1", "--machine", Machine, "--", "-no-such.txt"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("ktxspool print: -no-such.txt: No such file or directory"), std::string::npos)
        << Describe(r);
}

/* The help is on stdout with exit status 0: the program's lists every
 * command, a command's shows its own options and no other command's. */
TEST_F(CommandLine, HelpOfTheProgramAndOfEachCommandIsOnStdout) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"},
          std::vector<std::string>{"-h"}}) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << Describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: ktxspool [--machine DIR]", 0), 0u) << r.out;
        for (const char *c : kCommands)
            EXPECT_NE(r.out.find(std::string("\n  ktxspool ") + c), std::string::npos) << c << "\n" << r.out;
    }
    for (const char *c : kCommands) {
        SCOPED_TRACE(c);
        RunResult a = RunTool({c, "--help"}), b = RunTool({"help", c});
        EXPECT_EQ(a.status, 0) << Describe(a);
        EXPECT_EQ(a.err, "");
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.out.rfind(std::string("usage: ktxspool ") + c, 0), 0u) << a.out;
        EXPECT_NE(a.out.find("global options"), std::string::npos) << a.out;
        for (const char *other : kCommands) {
            if (std::string(other) != c) {
                EXPECT_EQ(a.out.find(std::string("ktxspool ") + other + " "), std::string::npos) << a.out;
            }
        }
    }
    RunResult v = RunTool({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("ktxspool ", 0), 0u) << v.out;
    RunResult unknown = RunTool({"help", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no command is called frobnicate"), std::string::npos) << Describe(unknown);
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *complaint; /* on stderr, after "ktxspool COMMAND: " */
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

const UsageCase kUsageErrors[] = {
    {"LpdPortNotANumber", {"lpd", "--port", "abc"}, "--port: \"abc\" is not a number from 0 to 65535"},
    {"LpdPortTooLarge", {"lpd", "--port", "65536"}, "--port: \"65536\" is not a number from 0 to 65535"},
    {"LpdJobsZero", {"lpd", "--jobs", "0"}, "--jobs: \"0\" is not a number from 1 to 1000000"},
    {"LpdJobsNegative", {"lpd", "--jobs", "-3"}, "--jobs: \"-3\" is not a number from 1 to 1000000"},
    {"DeleteAfterNotANumber", {"print", "--delete-after", "abc", "KTX1", "f"},
     "--delete-after: \"abc\" is not a number from 0 to 4294967295"},
    {"BlockZero", {"print", "--block", "0", "KTX1", "f"}, "--block: \"0\" is not a number from 1 to 16777216"},
    {"BlockWithUnit", {"print", "--block", "4k", "KTX1", "f"}, "--block: \"4k\" is not a number"},
    {"JobIdTooLarge", {"print", "--job-id", "99999999999", "KTX1", "f"},
     "--job-id: \"99999999999\" is not a number from 1 to 2147483647"},
    {"BlockWithoutValue", {"print", "KTX1", "f", "--block"}, "--block needs a value (N)"},
    {"UnknownPrintOption", {"print", "--bogus", "KTX1", "f"}, "unknown option --bogus"},
    {"NoFile", {"print", "KTX1"}, "FILE is required"},
    {"StdinTwice", {"print", "KTX1", "-", "-"}, "standard input (-) is one file"},
    {"AgainNotSeconds", {"ports", "--again", "5s"}, "--again: \"5s\" is not a number from 0 to 86400"},
    {"UnknownFormat", {"ports", "--format", "xml"}, "--format: \"xml\" is not table, tsv or json"},
    {"RowsListOnce", {"ports", "--format", "tsv", "--again", "5"}, "--format: the rows for scripts are listed once: not with --again or --step"},
    {"ControlFileTwo", {"init", "--printer", "10.0.0.1", "--control-file", "2"}, "--control-file: \"2\" is not 0 or 1"},
    {"NoPrinter", {"init"}, "--printer is required"},
    {"MachineWithoutValue", {"ports", "--machine"}, "--machine needs a value (DIR)"},
    {"ToOffLoopback", {"discover", "--to", "10.0.0.1:161"}, "--to: needs a loopback ADDR:PORT"},
    {"ToWithoutPort", {"discover", "--to", "127.0.0.1"}, "--to: needs a loopback ADDR:PORT"},
    {"PickWithRows", {"discover", "--pick", "--format", "json"}, "--format: the rows for scripts are not picked"},
    {"ConfigureWithoutPort", {"configure"}, "PORT is required"},
    {"AddWithArgument", {"add", "KTX1"}, "unexpected argument KTX1"},
    {"ConnectTab", {"connect", "LPT2", "\\\\SRV\\A\tB"}, "REMOTE: a name holds no tab or line break"},
    {"UiScriptMissing", {"ports", "--ui-script", "/nonexistent/ui.txt"},
     "--ui-script: /nonexistent/ui.txt: No such file or directory"},
    {"EmptyMachine", {"ports", "--machine", ""}, "--machine: the machine directory is not empty text"},
    {"UnknownCommand", {"frobnicate"}, "unknown command frobnicate"},
    {"NoCommand", {}, "no command"},
};

class UsageError : public CommandLine, public ::testing::WithParamInterface<UsageCase> {};

/* A usage error: exit 2, the command and the option at fault named on
 * stderr with that command's usage (no other's), nothing on stdout, and
 * nothing done. */
TEST_P(UsageError, NamesTheOptionAndShowsOnlyThatCommandsUsage) {
    const UsageCase &c = GetParam();
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(r.out, "") << Describe(r);
    std::string command = c.args.empty() || std::string(c.name) == "UnknownCommand" ? "" : c.args[0];
    std::string who = command.empty() ? "ktxspool: " : "ktxspool " + command + ": ";
    EXPECT_EQ(r.err.rfind(who, 0), 0u) << Describe(r);
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("usage: ktxspool" + (command.empty() ? " [--machine" : " " + command)),
              std::string::npos)
        << Describe(r);
    for (const char *other : kCommands) {
        if (other != command) {
            EXPECT_EQ(r.err.find(std::string("ktxspool ") + other + " "), std::string::npos) << Describe(r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, UsageError, ::testing::ValuesIn(kUsageErrors),
                         [](const auto &info) { return std::string(info.param.name); });

/* A file that is missing, a directory or a file that cannot be read is
 * refused with the system's reason before any job starts: nothing is
 * spooled, the machine is as it was, the other files are not printed
 * either. */
TEST_F(CommandLine, FilesThatCannotBePrintedAreRefusedBeforeTheJob) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9"}));
    std::string good = Input("good.txt", "fine\n");
    std::string locked = Input("locked.txt", "secret\n");
    chmod(locked.c_str(), 0);
    fs::create_directories(Dir + "/adir");
    struct Row {
        std::string file, reason;
    };
    std::vector<Row> rows = {{Dir + "/missing.txt", "No such file or directory"},
                             {Dir + "/adir", "Is a directory"}};
    if (geteuid() != 0) rows.push_back({locked, "Permission denied"}); /* root reads any file */
    /* A file that opens but cannot be read, for root too: the program's
     * own memory from its unmapped first page. */
    rows.push_back({"/proc/self/mem", "Input/output error"});
    const std::string before = State();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        RunResult r = Run({"print", "KTX1", good, row.file});
        EXPECT_EQ(r.status, 1) << Describe(r);
        EXPECT_EQ(r.out, "") << "no job started: " << Describe(r);
        EXPECT_NE(r.err.find("ktxspool print: " + row.file + ": " + row.reason + "\n"), std::string::npos)
            << Describe(r);
        EXPECT_EQ(State(), before);
    }
}

/* A job of 4 GiB or more, which the monitor refuses only once it is
 * spooled, is refused before (a sparse file: nothing is written). */
TEST_F(CommandLine, JobTooLargeForAnLprPortIsRefusedBeforeItIsSpooled) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9"}));
    std::string big = Dir + "/big.bin";
    WriteFile(big, "");
    fs::resize_file(big, 4ull << 30);
    const std::string before = State();
    RunResult r = Run({"print", "KTX1", big});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.out, "") << Describe(r);
    EXPECT_NE(r.err.find("ktxspool print: " + big + ": 4294967296 bytes; the monitor sends a network printer a job of at "
                         "most 4294967295 bytes"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(State(), before);
}

/* "-" is standard input, printed as a job like a file; -q prints nothing
 * when all went well, and the error when something did not. */
TEST_F(CommandLine, StandardInputIsAFileAndQuietSaysOnlyErrors) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9"}));
    const std::vector<std::string> feed = {"/bin/sh", "-c", "printf 'from a pipe\\n' | \"$0\" \"$@\""};
    RunResult r = RunTool({"--machine", Machine, "print", "--lpd", Dir + "/got", "KTX1", "-"}, feed);
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("job 1: standard input, 12 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", identical to standard input"), std::string::npos) << r.out;
    std::vector<std::string> stored = MatchingFiles(Dir + "/got", "dfA.*");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(ReadFile(Dir + "/got/" + stored[0]), "from a pipe\n");

    r = RunTool({"--machine", Machine, "-q", "print", "--lpd", Dir + "/got", "KTX1", "-"}, feed);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out + r.err, "") << Describe(r);
    for (const std::vector<std::string> &quiet :
         {std::vector<std::string>{"init", "--port", "KTX2", "--printer", "10.0.0.2"},
          std::vector<std::string>{"connect", "LPT2", "\\\\SRV\\P"},
          std::vector<std::string>{"disconnect", "LPT2"}, std::vector<std::string>{"delete", "KTX2"}}) {
        std::vector<std::string> args = quiet;
        args.insert(args.begin(), "-q");
        RunResult q = Run(args);
        EXPECT_EQ(q.status, 0) << Describe(q);
        EXPECT_EQ(q.out + q.err, "") << Describe(q);
    }
    /* A failing job under -q: the reason, on stderr only. */
    r = Run({"-q", "print", "KTX7", Input("x.txt", "x")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ktxspool print: job 1: OpenPort of KTX7 failed"), std::string::npos) << Describe(r);
    /* A Win32 error is said by its name. */
    r = Run({"delete", "KTX7"});
    EXPECT_NE(r.err.find("(error 1796 ERROR_UNKNOWN_PORT: the port is unknown)"), std::string::npos)
        << Describe(r);
}

/* -v names the entry points the spooler calls and the platform calls the
 * job makes, in order, on stderr; the report is as without it. */
TEST_F(CommandLine, VerboseShowsThePlatformCallsOfTheJob) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9"}));
    std::string file = Input("v.txt", "verbose\n");
    RunResult r = Run({"-v", "print", "--lpd", Dir + "/got", "KTX1", file});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out.find("ktxspool: call"), std::string::npos) << "the calls are on stderr";
    size_t at = 0;
    for (const char *step : {"the spooler calls OpenPort", "the spooler calls StartDocPort", "] CreateFileA",
                             "the spooler calls WritePort", "] WriteFile", "the spooler calls EndDocPort",
                             "] socket", "] connect", "] send", "] recv", "] closesocket",
                             "the spooler calls ClosePort"}) {
        size_t found = r.err.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << " after offset " << at << "\n" << r.err;
        if (found != std::string::npos) at = found;
    }
    RunResult plain = Run({"print", "--lpd", Dir + "/got2", "KTX1", file});
    EXPECT_EQ(plain.err, "") << Describe(plain);
}

/* Texts that came from the registry and from the network: a node name
 * with the sequence that retitles a terminal, a C1 CSI byte, a line
 * break, a tab, a quote.  No output form passes a control character: the
 * tables, the tab-separated rows (whose fields hold no tab), and the JSON
 * rows, escaped as JSON. */
TEST_F(CommandLine, NoOutputFormPassesAControlCharacterFromOutside) {
    const std::string hostile = "lp\x1b]0;pwned\x07 \x9b" "2J \"q\"\tx\ny";
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9", "--description", hostile, "--queue", hostile}));
    ASSERT_EQ(Run({"connect", "LPT2", "\\\\SRV\\" + std::string("\x1b[2J\x9b" "1m")}).status, 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ports"}, std::vector<std::string>{"ports", "--settings"},
          std::vector<std::string>{"ports", "--format", "tsv", "--settings"},
          std::vector<std::string>{"ports", "--format", "json", "--settings"}}) {
        RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << Describe(r);
        bool tsv = args.size() > 2 && args[2] == "tsv";
        EXPECT_EQ(Control(r.out, tsv), std::string::npos) << Describe(r);
        EXPECT_EQ(r.out.find("pwned"), r.out.find("]0;pwned") + 3) << r.out;
    }
    RunResult tsv = Run({"ports", "--format", "tsv", "--settings"});
    std::vector<std::string> header = LinesWith(tsv.out, "name\tmonitor");
    ASSERT_EQ(header.size(), 1u) << tsv.out;
    EXPECT_EQ(header[0],
              "name\tmonitor\tdescription\ttype\tprinter_addr\tprinter_ip\ttcp_port\tqueue\ttimeout\tprotocol");
    std::vector<std::string> ktx1 = LinesWith(tsv.out, "KTX1\t");
    ASSERT_EQ(ktx1.size(), 1u) << tsv.out;
    EXPECT_EQ(std::count(ktx1[0].begin(), ktx1[0].end(), '\t'), 9) << ktx1[0];
    EXPECT_EQ(ktx1[0].substr(ktx1[0].rfind('\t')), "\tlpr") << ktx1[0];
    RunResult json = Run({"ports", "--format", "json"});
    std::vector<std::string> row = LinesWith(json.out, "\"name\": \"KTX1\"");
    ASSERT_EQ(row.size(), 1u) << json.out;
    EXPECT_NE(row[0].find("\"description\": \"lp\\u001b]0;pwned\\u0007 \xE2\x80\xBA" "2J \\\"q\\\"\\u0009x\\u000ay\""),
              std::string::npos)
        << row[0];
    EXPECT_NE(row[0].find("\"type\": 1}"), std::string::npos) << row[0];
    EXPECT_EQ(LinesWith(json.out, "{\"name\": ").size(), LinesWith(json.out, "").size()) << "one object a line";

    /* The job's report (the queue it is sent to, the box that refuses a
     * queue name with a line break in it) and the settings dialog's
     * report (the port's settings before). */
    WriteFile(Dir + "/cancel.txt", "default cancel\ndialog 102\nclick 2\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--ui-script", Dir + "/cancel.txt", "print", "--lpd", Dir + "/got", "KTX1",
                                   Input("h.txt", "hostile\n")},
          std::vector<std::string>{"--ui-script", Dir + "/cancel.txt", "configure", "KTX1"}}) {
        RunResult r = Run(args);
        EXPECT_EQ(Control(r.out), std::string::npos) << Describe(r);
        EXPECT_EQ(Control(r.err), std::string::npos) << Describe(r);
        EXPECT_NE(r.out.find("?]0;pwned?"), std::string::npos) << Describe(r);
    }

    /* discover: the same node name and location from a loopback agent,
     * in each form. */
    for (const char *format : {"table", "tsv", "json"}) {
        SCOPED_TRACE(format);
        int hubPort = 0;
        int hub = BoundUdp("127.0.0.1", &hubPort);
        ASSERT_GE(hub, 0);
        std::thread agent(AnswerFromLoopback, hub,
                          std::vector<std::pair<const char *, std::string>>{
                              {"127.0.0.7", snmptest::Encode(hostile, "room \x9b" "31m\x1b]2;t\x07")}},
                          nullptr);
        RunResult r = RunTool({"--machine", "/nonexistent/ktx", "discover", "--format", format, "--to",
                               "127.0.0.1:" + std::to_string(hubPort)});
        agent.join();
        close(hub);
        ASSERT_EQ(r.status, 0) << Describe(r);
        EXPECT_EQ(Control(r.out, std::string(format) == "tsv"), std::string::npos) << Describe(r);
        EXPECT_NE(r.out.find("127.0.0.7"), std::string::npos) << r.out;
        if (std::string(format) == "tsv") {
            EXPECT_EQ(LinesWith(r.out, "node_name\tip_address\tlocation").size(), 1u) << r.out;
            std::vector<std::string> l = LinesWith(r.out, "\t127.0.0.7\t");
            ASSERT_EQ(l.size(), 1u) << r.out;
            EXPECT_EQ(std::count(l[0].begin(), l[0].end(), '\t'), 2) << l[0];
        }
        if (std::string(format) == "json") {
            EXPECT_NE(r.out.find("\"ip_address\": \"127.0.0.7\", \"location\": \"room \xE2\x80\xBA" "31m\\u001b]2;t\\u0007\"}"),
                      std::string::npos)
                << r.out;
        }
    }
}

} // namespace
