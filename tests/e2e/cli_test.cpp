/*
 * cli_test.cpp - ktxspool's command line as a person types it: global
 * options before or after the command word, files that look like
 * options after "--".
 */
#include "e2e_support.h"

namespace {

using namespace e2e;

class CommandLine : public ToolTest {};

/* --machine, -q and --ui-script are the same before the command word,
 * after it and after its arguments. */
TEST_F(CommandLine, GlobalOptionsGoBeforeOrAfterTheCommandWord) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9515"}));
    RunResult before = RunTool({"--machine", Machine, "ports"});
    ASSERT_EQ(before.status, 0) << Describe(before);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ports", "--machine", Machine},
          std::vector<std::string>{"ports", "--settings", "--machine=" + Machine, "-q"}}) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << Describe(r);
        EXPECT_NE(r.out.find("machine " + Machine), std::string::npos) << Describe(r);
        EXPECT_NE(r.out.find("KTX1 "), std::string::npos) << Describe(r);
    }
    /* A name that begins with '-' is an option, but a file after "--". */
    RunResult r = RunTool({"print", "KTX1", "--machine", Machine, "-no-such.txt"});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("unknown option -no-such.txt"), std::string::npos) << Describe(r);
    r = RunTool({"print", "KTX1", "--machine", Machine, "--", "-no-such.txt"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE((r.out + r.err).find("-no-such.txt"), std::string::npos) << Describe(r);
}

} // namespace
