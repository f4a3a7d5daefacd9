/*
 * jobnumber_test.cpp - the job number file: what each content gives and
 * what the file holds afterwards.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "lpr_support.h"
#include "lpr/lpr.h"

namespace {

class JobNumberTest : public LprTest {
protected:
    void SetUp() override {
        LprTest::SetUp();
        ZeroBytes(&Port, sizeof Port);
        CopyText(Port.JobNumberFile, "C:\\SPOOL\\KTXJOB.NUM", SPOOL_PATH_SIZE);
    }
    PortEntry Port;
};

struct NumberRow {
    const char *name;
    const char *content; /* nullptr: no file */
    DWORD number;
    const char *after;
};

/* Three characters are read (atol rules) and the next number is written
 * over them; bytes behind the third stay.  A new file holds the number
 * after the 1 it hands out, so two attempts in a row never share 1. */
TEST_F(JobNumberTest, ContentTable) {
    const NumberRow rows[] = {
        {"Missing", nullptr, 1, "002"},
        {"FortyOne", "041", 41, "042"},
        {"Last", "999", 999, "000"},
        {"Zero", "000", 0, "001"},
        {"FourCharacters", "0123", 12, "0133"},
        {"OneDigit", "7", 7, "008"},
        {"Empty", "", 0, "001"},
        {"NoDigits", "abc", 0, "001"},
        {"MinusOne", "-1", 1, "000"},
        {"MinusFive", "-5", 1, "292"}, /* (2^32 - 5 + 1) mod 1000 */
        {"Spaces", " 42", 42, "043"},
    };
    for (const NumberRow &row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(JobNumberHost().c_str());
        if (row.content) WriteHostFile(JobNumberHost(), row.content);
        EXPECT_EQ(NextJobNumber(&Port), row.number);
        EXPECT_EQ(ReadHostFile(JobNumberHost()), row.after);
        EXPECT_EQ(sim::OpenFileHandles(), 0);
    }
}

TEST_F(JobNumberTest, NumbersRunOnAndWrap) {
    EXPECT_EQ(NextJobNumber(&Port), 1u);
    EXPECT_EQ(NextJobNumber(&Port), 2u);
    WriteHostFile(JobNumberHost(), "998");
    EXPECT_EQ(NextJobNumber(&Port), 998u);
    EXPECT_EQ(NextJobNumber(&Port), 999u);
    EXPECT_EQ(NextJobNumber(&Port), 0u);
    EXPECT_EQ(NextJobNumber(&Port), 1u);
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "002");
}

/* A file held by another attempt gives 1 and is left as it is ... */
TEST_F(JobNumberTest, FileHeldOpenGivesOne) {
    WriteHostFile(JobNumberHost(), "041");
    HANDLE held = CreateFileA(Port.JobNumberFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    sim::CountAllFaultPoints();
    EXPECT_EQ(NextJobNumber(&Port), 1u);
    EXPECT_EQ(sim::FaultCalls("CreateFileA"), 21) << "the first open and 20 more";
    CloseHandle(held);
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "041");
}

/* ... but one released a moment later is waited for, so two attempts at
 * the same moment do not both carry the same number. */
TEST_F(JobNumberTest, FileReleasedSoonIsWaitedFor) {
    WriteHostFile(JobNumberHost(), "041");
    HANDLE held = CreateFileA(Port.JobNumberFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(10);
        CloseHandle(held);
    });
    EXPECT_EQ(NextJobNumber(&Port), 41u);
    release.join();
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "042");
}

/* Attempts of two ports at the same moment never share a number, also
 * when both find the file missing: the one that does not make it opens
 * the new file instead of taking 1 as well. */
TEST_F(JobNumberTest, AttemptsAtTheSameMomentGetDifferentNumbers) {
    for (int round = 0; round < 50; round++) {
        SCOPED_TRACE(round);
        if (round % 2) WriteHostFile(JobNumberHost(), "041");
        else std::remove(JobNumberHost().c_str());
        PortEntry other = Port;
        std::atomic<int> ready{0};
        DWORD a = 0, b = 0;
        auto run = [&ready](PortEntry *p, DWORD *out) {
            ready++;
            while (ready.load() < 2) {
            }
            *out = NextJobNumber(p);
        };
        std::thread t1(run, &Port, &a), t2(run, &other, &b);
        t1.join();
        t2.join();
        EXPECT_NE(a, b);
        EXPECT_EQ(std::min(a, b), round % 2 ? 41u : 1u);
    }
}

/* No spool directory: the file cannot be made and every attempt gets 1. */
TEST_F(JobNumberTest, NoDirectoryGivesOne) {
    CopyText(Port.JobNumberFile, "C:\\NOWHERE\\KTXJOB.NUM", SPOOL_PATH_SIZE);
    EXPECT_EQ(NextJobNumber(&Port), 1u);
    EXPECT_EQ(NextJobNumber(&Port), 1u);
    EXPECT_EQ(CreateJobNumberFile(Port.JobNumberFile), 0);
}

} // namespace
