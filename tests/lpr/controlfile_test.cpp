/*
 * controlfile_test.cpp - the RFC 1179 options of a port: the control file
 * that follows the data file (ControlFile 1) and the reserved local port
 * (ReservedPort 1), against a receiver on loopback that reads every
 * subcommand of the receive-job exchange and notes the peer's port.
 */
#include <unistd.h>

#include <memory>

#include "lpr_support.h"
#include "lpr/lpr.h"

namespace {

class ControlFileTest : public LprTest {
protected:
    /* Start - port KTX1 at the receiver, with the extra values given. */
    void Start(const std::vector<std::pair<std::string, DWORD>> &dwords) {
        PortSettings s;
        s.portNo = std::to_string(Receiver.Port());
        AddPort("KTX1", s);
        for (const auto &[name, value] : dwords) sim::RegSetDword(PortKeyPath("KTX1"), name, value);
        ASSERT_TRUE(StartMonitor());
    }
    /* PrintAs - a job of this user and document, printed through KTX1. */
    BOOL PrintAs(const std::string &data, const std::string &user, const std::string &document) {
        sim::AddPrinter("P1");
        sim::JobSpec job;
        job.id = 1;
        job.user = user;
        job.document = document;
        sim::AddJob("P1", job);
        return Print("KTX1", data);
    }
    /* AddReceivingPort - port `name` at a receiver of its own, kept in
     * Receivers; returns the port's key. */
    std::string AddReceivingPort(const std::string &name) {
        Receivers.push_back(std::make_unique<LprReceiver>());
        PortSettings s;
        s.portNo = std::to_string(Receivers.back()->Port());
        AddPort(name, s);
        return PortKeyPath(name);
    }
    LprReceiver Receiver;
    std::vector<std::unique_ptr<LprReceiver>> Receivers;
};

/* With ControlFile 1 the control file follows the accepted data file in
 * the same exchange, named cfA with the data file's number and host, and
 * names the job's owner and document as the spooler has them. */
TEST_F(ControlFileTest, ControlFileFollowsTheDataFileInTheSameExchange) {
    sim::SetComputerName("PC1");
    WriteHostFile(JobNumberHost(), "007");
    Start({{"ControlFile", 1}});
    Receiver.Script({WholeJob()});
    std::string data = "\x1b%-12345X@PJL\r\nprinter language\x0c";

    EXPECT_TRUE(PrintAs(data, "alice", "Report.txt"));

    auto jobs = Receiver.Jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].command, "\x02" "lp\n");
    ASSERT_EQ(jobs[0].files.size(), 2u);
    EXPECT_EQ(jobs[0].files[0].subcommand, "\x03" + std::to_string(data.size()) + " dfA007PC1\n");
    EXPECT_EQ(jobs[0].files[0].bytes, data);
    const std::string control =
        "HPC1\n"          // RFC 1179 7.2: host
        "Palice\n"        // 7.8: user
        "JReport.txt\n"   // 7.4: job name
        "ldfA007PC1\n"    // 7.16: print the data file leaving control characters
        "UdfA007PC1\n"    // 7.11: unlink it afterwards
        "NReport.txt\n";  // 7.7: source file name
    EXPECT_EQ(jobs[0].files[1].subcommand,
              "\x02" + std::to_string(control.size()) + " cfA007PC1\n"); // RFC 1179 6.2
    EXPECT_EQ(jobs[0].files[1].bytes, control);
    EXPECT_EQ(jobs[0].files[1].end, "\0"s);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "008"); // one number for both files
}

/* Only the value 1 of a REG_DWORD turns the control file on: a missing
 * value, 0, another number or another type keep today's exchange of one
 * data file, byte for byte. */
TEST_F(ControlFileTest, AnythingButDwordOneKeepsTheDataFileAlone) {
    struct Row {
        const char *name;
        std::function<void(const std::string &key)> set;
    };
    const Row rows[] = {
        {"Missing", [](const std::string &) {}},
        {"Zero", [](const std::string &k) { sim::RegSetDword(k, "ControlFile", 0); }},
        {"Two", [](const std::string &k) { sim::RegSetDword(k, "ControlFile", 2); }},
        {"TextOne", [](const std::string &k) { sim::RegSetString(k, "ControlFile", "1"); }},
        {"BinaryOne", [](const std::string &k) { sim::RegSetRaw(k, "ControlFile", REG_BINARY, "\x01\0\0\0"s); }},
    };
    for (const Row &row : rows) row.set(AddReceivingPort(std::string("KTX") + row.name));
    ASSERT_TRUE(StartMonitor());
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].name);
        Receivers[i]->Script({WholeJob()});
        EXPECT_TRUE(Print(std::string("KTX") + rows[i].name, "data", "P" + std::to_string(i)));
        auto jobs = Receivers[i]->Jobs(1);
        ASSERT_EQ(jobs.size(), 1u);
        ASSERT_EQ(jobs[0].files.size(), 1u);
        EXPECT_EQ(jobs[0].files[0].subcommand.substr(0, 7), "\x03" "4 dfA0");
    }
}

/* The job's texts are made fit for a control file line: a line feed or
 * other control byte never starts a line of its own, a user name stays
 * one word, and each is cut at RFC 1179's limit (H 31, P 31, J 99,
 * N 131).  An empty owner is sent as "user"; without a document name
 * there are no J and N lines. */
TEST(ControlFileText, CleanedAndCutAsTheLinesAllow) {
    struct Row {
        const char *name;
        std::string user, document, expect;
    };
    std::string longDoc(200, 'd');
    const Row rows[] = {
        {"Plain", "bob", "Letter", "HPC1\nPbob\nJLetter\nldfA001PC1\nUdfA001PC1\nNLetter\n"},
        {"LineFeedInDocument", "bob", "a\nPmallory\nldfA999X",
         "HPC1\nPbob\nJa Pmallory ldfA999X\nldfA001PC1\nUdfA001PC1\nNa Pmallory ldfA999X\n"},
        {"ControlBytesAndTrailingSpace", "bob", "\ttab\x7f\x01 ", "HPC1\nPbob\nJ tab\nldfA001PC1\nUdfA001PC1\nN tab\n"},
        {"UserOfSeveralWords", "Anna Maria\n", "x", "HPC1\nPAnna_Maria_\nJx\nldfA001PC1\nUdfA001PC1\nNx\n"},
        {"EmptyUserAndDocument", "", "", "HPC1\nPuser\nldfA001PC1\nUdfA001PC1\n"},
        {"LongTexts", std::string(40, 'u'), longDoc,
         "HPC1\nP" + std::string(31, 'u') + "\nJ" + std::string(99, 'd') + "\nldfA001PC1\nUdfA001PC1\nN" +
             std::string(131, 'd') + "\n"},
        {"CodePageLetters", "J\xfcrgen", "Gr\xfc\xdf" "e", "HPC1\nPJ\xfcrgen\nJGr\xfc\xdf" "e\nldfA001PC1\nUdfA001PC1\nNGr\xfc\xdf" "e\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CHAR buffer[CONTROL_FILE_SIZE];
        memset(buffer, 'Z', sizeof buffer);
        DWORD n = BuildControlFile(buffer, "PC1", 1, row.user.c_str(), row.document.c_str());
        EXPECT_EQ(std::string(buffer, n), row.expect);
        EXPECT_EQ(buffer[n], 0);
    }
}

/* The owner and the document come from the spooler's JOB_INFO_1 of the
 * port's job; when the query fails both are empty (so "user" and no J/N
 * lines are sent) and no message is shown. */
TEST_F(ControlFileTest, JobNamesFromTheSpoolerOrNoneWhenItFails) {
    sim::AddPrinter("P1");
    sim::JobSpec job;
    job.id = 5;
    job.user = "carol";
    job.document = "Minutes";
    sim::AddJob("P1", job);
    PortEntry port{};
    ASSERT_TRUE(OpenPrinterA((LPSTR) "P1", &port.Printer, NULL));
    port.JobId = 5;
    CHAR user[32], document[SETTING_SIZE];

    EXPECT_EQ(ReadJobNames(&port, user, sizeof user, document, sizeof document), 1);
    EXPECT_STREQ(user, "carol");
    EXPECT_STREQ(document, "Minutes");

    for (DWORD error : {(DWORD)ERROR_NOT_ENOUGH_MEMORY, (DWORD)ERROR_INVALID_PARAMETER}) {
        SCOPED_TRACE(error);
        sim::FailSpoolCalls("GetJobA", error, 1);
        strcpy(user, "poison");
        strcpy(document, "poison");
        EXPECT_EQ(ReadJobNames(&port, user, sizeof user, document, sizeof document), 0);
        EXPECT_STREQ(user, "");
        EXPECT_STREQ(document, "");
    }
    port.JobId = 99; // a job the spooler does not know
    EXPECT_EQ(ReadJobNames(&port, user, sizeof user, document, sizeof document), 0);
    ClosePrinter(port.Printer);
    EXPECT_TRUE(Boxes().empty());
}

/* A printer that takes the data file but refuses the control file (at its
 * subcommand or after it) leaves the job unprinted: the box says so and
 * offers Retry, which sends the whole job again under a new number. */
TEST_F(ControlFileTest, RefusedControlFileAsksRetryAndRetrySendsAllAgain) {
    const std::string text =
        "The printer took the print data but refused its control file, so the job is not printed.  "
        "Retry or Cancel?";
    struct Row {
        const char *name;
        int refuseAt; /* answer number: 3 the control subcommand, 4 the control file */
    };
    const Row rows[] = {{"AtItsSubcommand", 3}, {"AfterTheFile", 4}};
    for (const Row &row : rows)
        sim::RegSetDword(AddReceivingPort(std::string("KTX") + row.name), "ControlFile", 1);
    ASSERT_TRUE(StartMonitor());
    sim::SetComputerName("PC1");
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].name);
        WriteHostFile(JobNumberHost(), "041");
        Receivers[i]->Script({WholeJob(rows[i].refuseAt), WholeJob()});
        sim::AnswerMessageBoxes({IDRETRY});
        size_t before = Boxes().size();

        EXPECT_TRUE(Print(std::string("KTX") + rows[i].name, "job", "P" + std::to_string(i)));

        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back(), text);
        auto jobs = Receivers[i]->Jobs(2);
        ASSERT_EQ(jobs.size(), 2u);
        ASSERT_EQ(jobs[1].files.size(), 2u);
        EXPECT_EQ(jobs[1].files[0].subcommand, "\x03" "3 dfA042PC1\n");
        EXPECT_EQ(jobs[1].files[1].subcommand.substr(jobs[1].files[1].subcommand.size() - 11), " cfA042PC1\n");
    }
}

/* ReservedPort 1: the connection comes from a local port from 721 to 731
 * (a real bind, seen by the receiver); with every one of them taken the
 * connect fails with a Retry box that says so, and nothing is sent.
 * ReservedPort 0 leaves the port to the system.  One test, so that no two
 * tests of this program compete for the eleven ports. */
TEST_F(ControlFileTest, ReservedPortBindsInRangeAndSaysWhenAllAreTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "binding ports 721-731 needs root on this host";
    PortSettings s;
    s.portNo = std::to_string(Receiver.Port());
    AddPort("KTX1", s);
    sim::RegSetDword(PortKeyPath("KTX1"), "ReservedPort", 1);
    AddPort("KTX2", s);
    ASSERT_TRUE(StartMonitor());

    Receiver.Script({WholeJob(), WholeJob()});
    EXPECT_TRUE(Print("KTX1", "from a reserved port"));
    EXPECT_TRUE(Print("KTX2", "from any port", "P2"));
    auto jobs = Receiver.Jobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_GE(jobs[0].peerPort, 721);
    EXPECT_LE(jobs[0].peerPort, 731);
    EXPECT_GT(jobs[1].peerPort, 1023);
    EXPECT_EQ(jobs[0].files.size(), 1u); // the reserved port changes nothing else

    /* The reserved ports taken by listeners of the test, one after the
     * other: with all but 731 taken the job comes from 731; with all
     * taken it fails. */
    std::vector<int> taken;
    for (int p = 721; p <= 731; p++) {
        if (p == 731) {
            Receiver.Script({WholeJob(), WholeJob(), WholeJob()});
            EXPECT_TRUE(Print("KTX1", "from the last reserved port", "P4"));
            auto last = Receiver.Jobs(3);
            ASSERT_EQ(last.size(), 3u);
            EXPECT_EQ(last[2].peerPort, 731);
        }
        int bound = 0;
        int fd = sim::PeerListen("0.0.0.0", p, &bound);
        ASSERT_GE(fd, 0) << "port " << p << " is in use on this machine";
        taken.push_back(fd);
    }
    sim::AnswerMessageBoxes({IDCANCEL});
    size_t before = Boxes().size();
    EXPECT_FALSE(Print("KTX1", "never sent", "P3"));
    for (int fd : taken) sim::PeerClose(fd);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back(), "Could not connect (127.0.0.1) port=" + s.portNo +
                                ": no local port from 721 to 731 is free.  Retry or Cancel?");
    EXPECT_EQ(sim::Connects().size(), 3u); // no connect was tried
}

} // namespace
