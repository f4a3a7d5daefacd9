/*
 * kernel_shortnames_test.cpp - the 8.3 short names of the host machine's
 * files, as Windows 95 gives them: how a long name becomes a short one,
 * numbered clashes, names that stay for the life of a file, searches that
 * match either name, opening by a short name, GetShortPathNameA.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform_test.h"
#include "sim_kernel.h"

namespace {

class ShortNames : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA("C:\\SN", NULL));
    }
    /* Create - a new empty file through CreateFileA. */
    static bool Create(const std::string &path) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    /* Alternate - cAlternateFileName of the one file path names. */
    static std::string Alternate(const std::string &path) {
        WIN32_FIND_DATAA d;
        HANDLE f = FindFirstFileA(path.c_str(), &d);
        if (f == INVALID_HANDLE_VALUE) return "<none>";
        FindClose(f);
        return d.cAlternateFileName;
    }
    /* Short - GetShortPathNameA of path, or "<error N>". */
    static std::string Short(const std::string &path) {
        CHAR buffer[MAX_PATH];
        SetLastError(0xdeadbeef);
        DWORD n = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
        if (n == 0) return "<error " + std::to_string(GetLastError()) + ">";
        EXPECT_EQ(n, (DWORD)lstrlenA(buffer));
        return buffer;
    }
};

TEST_F(ShortNames, LongNamesGetTheShortNamesOfWindows95) {
    struct Row {
        const char *name;
        const char *alternate;   /* "" when the name is its own short name */
    } rows[] = {
        {"JOB.PRN", ""},
        {"jobs.prn", "JOBS.PRN"},               /* lower case: only the case changes */
        {"JOB.PRNX", "JOB~1.PRN"},              /* extension cut to 3 */
        {"report.prn2", "REPORT~1.PRN"},
        {"Long File Name.txt", "LONGFI~1.TXT"}, /* spaces dropped, base cut */
        {"a+b,c;d=e[f]g.txt", "A_B_C_~1.TXT"}, /* characters a short name cannot hold */
        {"my.archive.tar.gz", "MYARCH~1.GZ"},   /* points but the last dropped */
        {".profile", "PROFIL~1"},
        {"NOEXT", ""},
        {"12345678.123", ""},
        {"123456789", "123456~1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(Create(std::string("C:\\SN\\") + r.name));
        EXPECT_EQ(Alternate(std::string("C:\\SN\\") + r.name), r.alternate);
    }
}

TEST_F(ShortNames, ClashesAreNumberedInTheOrderOfCreationAndNamesStay) {
    const char *names[] = {"Quarterly Report 1.doc", "Quarterly Report 2.doc", "Quarterly Summary.doc"};
    for (const char *n : names) ASSERT_TRUE(Create(std::string("C:\\SN\\") + n));
    EXPECT_EQ(Alternate("C:\\SN\\Quarterly Report 1.doc"), "QUARTE~1.DOC");
    EXPECT_EQ(Alternate("C:\\SN\\Quarterly Report 2.doc"), "QUARTE~2.DOC");
    EXPECT_EQ(Alternate("C:\\SN\\Quarterly Summary.doc"), "QUARTE~3.DOC");

    /* Removing the first frees ~1 for a new file; the others keep theirs. */
    ASSERT_TRUE(DeleteFileA("C:\\SN\\Quarterly Report 1.doc"));
    ASSERT_TRUE(Create("C:\\SN\\Quarterly Zeta.doc"));
    EXPECT_EQ(Alternate("C:\\SN\\Quarterly Zeta.doc"), "QUARTE~1.DOC");
    EXPECT_EQ(Alternate("C:\\SN\\Quarterly Report 2.doc"), "QUARTE~2.DOC");
    EXPECT_EQ(Alternate("C:\\SN\\Quarterly Summary.doc"), "QUARTE~3.DOC");

    /* A file whose long name is a short name that is taken makes the
     * next one skip it; past ~9 the base gives up a character. */
    ASSERT_TRUE(Create("C:\\SN\\PLAN~1.TXT"));
    ASSERT_TRUE(Create("C:\\SN\\planning a.txt"));
    EXPECT_EQ(Alternate("C:\\SN\\planning a.txt"), "PLANNI~1.TXT");
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(Create("C:\\SN\\plan " + std::to_string(i) + ".txt"));
    EXPECT_EQ(Alternate("C:\\SN\\plan 0.txt"), "PLAN0~1.TXT") << "a dropped space needs a tail";
    ASSERT_TRUE(Create("C:\\SN\\longer name 1.txt"));
    for (int i = 2; i <= 10; i++)
        ASSERT_TRUE(Create("C:\\SN\\longer name " + std::to_string(i) + ".txt"));
    EXPECT_EQ(Alternate("C:\\SN\\longer name 9.txt"), "LONGER~9.TXT");
    EXPECT_EQ(Alternate("C:\\SN\\longer name 10.txt"), "LONGE~10.TXT");
}

TEST_F(ShortNames, FilesMadeOnTheHostDiskGetNamesOldestFirst) {
    WriteHostFile(HostPath("C:\\SN\\second long name.txt"), "2");
    WriteHostFile(HostPath("C:\\SN\\first long name.txt"), "1");
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, HostPath("C:\\SN\\first long name.txt").c_str(), times, 0), 0);
    times[0].tv_sec = times[1].tv_sec = 2000;
    ASSERT_EQ(::utimensat(AT_FDCWD, HostPath("C:\\SN\\second long name.txt").c_str(), times, 0), 0);
    EXPECT_EQ(Alternate("C:\\SN\\second long name.txt"), "SECOND~1.TXT");
    EXPECT_EQ(Alternate("C:\\SN\\first long name.txt"), "FIRSTL~1.TXT");
    WriteHostFile(HostPath("C:\\SN\\first long nameless.txt"), "3");
    EXPECT_EQ(Alternate("C:\\SN\\first long nameless.txt"), "FIRSTL~2.TXT");
    EXPECT_EQ(Alternate("C:\\SN\\first long name.txt"), "FIRSTL~1.TXT") << "kept";
}

/* The machine started again on its directory: with the names kept in the
 * machine's state, every file has the short name it had, though the
 * files' times now give the other order; without them, the names are
 * given afresh, oldest first.  A file removed while the machine was down
 * frees its name. */
TEST_F(ShortNames, KeptShortNamesSurviveARestartWhateverTheFilesTimes) {
    const std::string state = Root + ".shortnames";   /* beside drive C:, not on it */
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove(path); }
    } removeState{state};
    sim::KeepShortNamesIn(state);
    ASSERT_TRUE(CreateDirectoryA("C:\\SN\\Long Folder One", NULL));
    ASSERT_TRUE(CreateDirectoryA("C:\\SN\\Long Folder Two", NULL));
    const char *files[] = {"C:\\SN\\Long Folder One\\Monthly Report A.txt",
                           "C:\\SN\\Long Folder One\\Monthly Report B.txt",
                           "C:\\SN\\Long Folder One\\Monthly Report C.txt"};
    for (const char *f : files) ASSERT_TRUE(Create(f));
    const std::map<std::string, std::string> given = {
        {"C:\\SN\\Long Folder One", "LONGFO~1"},
        {"C:\\SN\\Long Folder Two", "LONGFO~2"},
        {files[0], "MONTHL~1.TXT"},
        {files[1], "MONTHL~2.TXT"},
        {files[2], "MONTHL~3.TXT"},
    };
    for (auto &[path, alt] : given) EXPECT_EQ(Alternate(path), alt) << path;
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));

    /* Newest first on the host disk now. */
    auto age = [this](const std::string &path, time_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0), 0);
    };
    age("C:\\SN\\Long Folder One", 3000);
    age("C:\\SN\\Long Folder Two", 1000);
    age(files[0], 3000);
    age(files[1], 2000);
    age(files[2], 1000);

    struct Restart {
        const char *name;
        bool kept;
        std::map<std::string, std::string> names;
    } restarts[] = {
        {"names kept", true, given},
        {"names given afresh", false,
         {{"C:\\SN\\Long Folder One", "LONGFO~2"},
          {"C:\\SN\\Long Folder Two", "LONGFO~1"},
          {files[0], "MONTHL~3.TXT"},
          {files[1], "MONTHL~2.TXT"},
          {files[2], "MONTHL~1.TXT"}}},
    };
    for (const Restart &r : restarts) {
        SCOPED_TRACE(r.name);
        sim::ResetMachine(Root);
        if (r.kept) sim::KeepShortNamesIn(state);
        for (auto &[path, alt] : r.names) EXPECT_EQ(Alternate(path), alt) << path;
    }

    /* Removed while down: its name goes to the next new file. */
    sim::ResetMachine(Root);
    std::filesystem::remove(HostPath(files[0]));
    sim::KeepShortNamesIn(state);
    ASSERT_TRUE(Create("C:\\SN\\Long Folder One\\Monthly Report D.txt"));
    EXPECT_EQ(Alternate("C:\\SN\\Long Folder One\\Monthly Report D.txt"), "MONTHL~1.TXT");
    EXPECT_EQ(Alternate(files[2]), "MONTHL~3.TXT");
}

TEST_F(ShortNames, WildcardsMatchTheLongOrTheShortName) {
    for (const char *n : {"JOB.PRN", "JOB.PRNX", "report.prn2", "notes.txt", "prn.log"})
        ASSERT_TRUE(Create(std::string("C:\\SN\\") + n));
    WIN32_FIND_DATAA d;
    std::map<std::string, std::string> got;
    HANDLE f = FindFirstFileA("C:\\SN\\*.PRN", &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    do got[d.cFileName] = d.cAlternateFileName;
    while (FindNextFileA(f, &d));
    FindClose(f);
    std::map<std::string, std::string> want = {
        {"JOB.PRN", ""}, {"JOB.PRNX", "JOB~1.PRN"}, {"report.prn2", "REPORT~1.PRN"}};
    EXPECT_EQ(got, want);

    got.clear();
    f = FindFirstFileA("C:\\SN\\*~1.*", &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    do got[d.cFileName] = d.cAlternateFileName;
    while (FindNextFileA(f, &d));
    FindClose(f);
    EXPECT_EQ(got.size(), 2u) << "matched by short name only";
}

TEST_F(ShortNames, AShortNameOpensItsFileAndGetShortPathNameGivesIt) {
    ASSERT_TRUE(CreateDirectoryA("C:\\SN\\Spool Files", NULL));
    HANDLE h = CreateFileA("C:\\SN\\Spool Files\\report.prn2", GENERIC_WRITE, 0, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &n, NULL));
    CloseHandle(h);

    EXPECT_EQ(Short("C:\\SN\\Spool Files\\report.prn2"), "C:\\SN\\SPOOLF~1\\REPORT~1.PRN");
    EXPECT_EQ(Short("c:\\sn\\spoolf~1\\REPORT~1.prn"), "C:\\SN\\SPOOLF~1\\REPORT~1.PRN");
    EXPECT_EQ(Short("C:\\SN"), "C:\\SN");
    EXPECT_EQ(Short("C:\\SN\\missing.txt"), "<error 2>");
    EXPECT_EQ(Short("C:\\SN\\missing dir\\x.txt"), "<error 3>");

    CHAR small[8];
    lstrcpyA(small, "keep");
    EXPECT_EQ(GetShortPathNameA("C:\\SN\\Spool Files\\report.prn2", small, sizeof small),
              (DWORD)sizeof "C:\\SN\\SPOOLF~1\\REPORT~1.PRN") << "the size needed, with the zero";
    EXPECT_STREQ(small, "keep");

    EXPECT_EQ(ReadHostFile(HostPath("C:\\SN\\SPOOLF~1\\REPORT~1.PRN")), "data");
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileA("C:\\SN\\SPOOLF~1\\REPORT~1.PRN", GENERIC_WRITE, 0, NULL, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS) << "the short name is the file";
    EXPECT_TRUE(DeleteFileA("C:\\SN\\SPOOLF~1\\REPORT~1.PRN"));
    EXPECT_EQ(GetFileAttributesA("C:\\SN\\Spool Files\\report.prn2"), INVALID_FILE_ATTRIBUTES);
}

} // namespace
