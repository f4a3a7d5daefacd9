/*
 * ippeve_test.cpp - printing through ktxspool on an IPP port to
 * ippeveprinter, CUPS's IPP Everywhere printer, the other kind of IPP
 * server the port meets: a printer, at its /ipp/print.
 *
 * ippeveprinter needs DNS-SD; tools/ippeve-run.sh runs it in a network
 * and mount namespace of its own, with a D-Bus system bus and an
 * avahi-daemon of its own there, and ktxspool beside it.  The tests are
 * skipped, saying why, where the script cannot (exit 77).  The printer
 * keeps each job's document (-k), which the test compares with the input.
 */
#include "e2e_support.h"

namespace e2e {
namespace {

class IppEve : public ToolTest {
protected:
    /* PrintToEve - KTX1 as an IPP port on the printer, which takes the
     * formats; prints the file as the document name. */
    RunResult PrintToEve(const std::string &formats, const std::string &doc, const std::string &file) {
        const int port = 18000 + getpid() % 20000; /* the namespace's own loopback */
        fs::remove_all(Machine);
        Init({"--printer", "127.0.0.1:" + std::to_string(port), "--protocol", "ipp"});
        std::vector<std::string> prefix = {std::string(KTX_SOURCE_DIR) + "/tools/ippeve-run.sh", Dir + "/eve",
                                           std::to_string(port), formats, "--"};
        return RunTool({"--machine", Machine, "-q", "--ui-script", Input("ui.txt", "answer cancel\n"), "print",
                        "--doc", doc, "KTX1", file},
                       prefix);
    }
};

/* A PostScript job (ippeveprinter types application/octet-stream by its
 * first bytes) is taken and kept byte for byte; bytes it cannot type in
 * a format it takes are refused with its status named in the box. */
TEST_F(IppEve, TakesATypedJobAndRefusesAnUntypedOne) {
    std::string bytes = "%!PS-Adobe-3.0\n" + Bytes(200000);
    RunResult r = PrintToEve("application/postscript", "evejob", Input("job.ps", bytes));
    if (r.status == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(LinesWith(r.out + r.err, "message box").empty()) << Describe(r);
    std::vector<std::string> kept;
    for (const auto &e : fs::directory_iterator(Dir + "/eve/spool")) kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("evejob"), std::string::npos) << kept[0];
    EXPECT_TRUE(ReadFile(kept[0]) == bytes) << "the printer's copy differs from the input";

    r = PrintToEve("application/postscript", "untyped", Input("job.bin", Bytes(3000)));
    std::vector<std::string> boxes = LinesWith(r.out + r.err, "message box \"Orvint Mirandel(LPR)\"");
    ASSERT_EQ(boxes.size(), 1u) << Describe(r);
    EXPECT_NE(boxes[0].find("The printer refused the job: client-error-attributes-or-values-not-supported.  Retry "
                            "or Cancel? -> Cancel"),
              std::string::npos)
        << boxes[0];
}

} // namespace
} // namespace e2e
