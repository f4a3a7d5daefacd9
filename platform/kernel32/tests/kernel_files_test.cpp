/*
 * kernel_files_test.cpp - files on drive C: of the host machine: path
 * mapping, dispositions and their last errors, share modes, names without
 * case, wildcards, deletion of open files, the file pointer and size
 * (4 GiB and more), a full disk, OpenFile and directories.
 */
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform_test.h"
#include "sim_kernel.h"

namespace {

// Runs the kernel32 file calls against a host directory, Root, that stands for drive C:, and
// checks them from both sides. A typical test puts a file in place through Make, which goes round
// the Windows calls, then works on it through Open and the returned handle, and at the end looks
// at the last error and at the bytes on the host. The sim functions count open handles, inject
// write failures and reset the machine. Handles are closed before the handle counts and the host
// bytes are checked, because a handle left open would show in the count and could keep the file
// from being opened again.
class KernelFiles : public PlatformTest {
protected:
    /* Make - a file with bytes, through the Linux side. */
    void Make(const std::string &windowsPath, const std::string &bytes) {
        // Bypasses handles, share modes and attributes. Tests also name files in directories that
        // they never create, such as C:\SP, so they rely on the parent directories being made
        // here.
        WriteHostFile(HostPath(windowsPath), bytes);
    }
    // The argument order is not that of CreateFileA: the disposition directly follows the share
    // mode. Failure is INVALID_HANDLE_VALUE, not NULL, and the caller closes the handle.
    HANDLE Open(const char *name, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileA(name, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    }
};

TEST_F(KernelFiles, PathsMapUnderTheRoot) {
    EXPECT_EQ(HostPath("C:\\SPOOL\\a.prn"), Root + "/SPOOL/a.prn");
    EXPECT_EQ(HostPath("c:/spool/a.prn"), Root + "/spool/a.prn");
    EXPECT_EQ(HostPath("\\x.txt"), Root + "/x.txt") << "bare backslash: root of C:";
    EXPECT_EQ(HostPath("x.txt"), Root + "/x.txt") << "relative: from C:\\";
    // The first ".." undoes "a" and the second has nothing left to undo, so it is dropped and "b"
    // lands directly under Root.
    EXPECT_EQ(HostPath("C:\\a\\..\\..\\b"), Root + "/b") << "never above the root";
    // An empty result means that the name has no place on the host.
    EXPECT_EQ(HostPath("D:\\x"), "");

    // The marker is a value that no expected result equals, so an error code left over from an
    // earlier call cannot make the check pass.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Open("D:\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND) << "only C: exists";
    SetLastError(0xdeadbeef);
    // A network name has its own error, distinct from the one for a missing drive.
    EXPECT_EQ(Open("\\\\server\\share\\x", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_NETPATH);
}

TEST_F(KernelFiles, DispositionsAndTheirLastErrors) {
    struct Row {
        const char *name;
        bool exists;
        DWORD disposition;
        DWORD access;
        bool opens;
        // Zero means that a successful call must clear the marker set before it. CREATE_ALWAYS and
        // OPEN_ALWAYS on a present file succeed and still report ERROR_ALREADY_EXISTS, so the last
        // error alone does not tell failure from success.
        DWORD error;
        const char *contentAfter;   // NULL: no file
    } rows[] = {
        {"create new, absent", false, CREATE_NEW, GENERIC_WRITE, true, 0, ""},
        {"create new, present", true, CREATE_NEW, GENERIC_WRITE, false, ERROR_FILE_EXISTS, "old"},
        {"create always, absent", false, CREATE_ALWAYS, GENERIC_WRITE, true, 0, ""},
        {"create always, present", true, CREATE_ALWAYS, GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, ""},
        {"open existing, absent", false, OPEN_EXISTING, GENERIC_READ, false, ERROR_FILE_NOT_FOUND, NULL},
        {"open existing, present", true, OPEN_EXISTING, GENERIC_READ, true, 0, "old"},
        {"open always, absent", false, OPEN_ALWAYS, GENERIC_WRITE, true, 0, ""},
        {"open always, present", true, OPEN_ALWAYS, GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, "old"},
        {"truncate, absent", false, TRUNCATE_EXISTING, GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND, NULL},
        {"truncate, present", true, TRUNCATE_EXISTING, GENERIC_WRITE, true, 0, ""},
        {"truncate without write", true, TRUNCATE_EXISTING, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Row &row : rows) {
        // Rows must not inherit a file from the row before. Creating rows leave it as f.txt, so
        // the removal depends on HostPath finding that name when asked for F.TXT.
        SCOPED_TRACE(row.name);
        ::unlink(HostPath("C:\\F.TXT").c_str());
        // Made in upper case and opened in lower case, so the rows with a present file also depend
        // on the lookup without case.
        if (row.exists) Make("C:\\F.TXT", "old");
        SetLastError(0xdeadbeef);
        HANDLE h = Open("C:\\f.txt", row.access, 0, row.disposition);
        // Read before CloseHandle and the host calls, which could change the last error.
        EXPECT_EQ(GetLastError(), row.error);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        std::string host = HostPath("C:\\F.TXT");   // found without case
        struct stat st;
        bool there = ::stat(host.c_str(), &st) == 0;
        EXPECT_EQ(there, row.contentAfter != NULL);
        // EXPECT_EQ does not stop the test, so a file that is there against expectation gets this
        // far; comparing its bytes with a NULL pointer must be avoided.
        if (there && row.contentAfter) {
            EXPECT_EQ(ReadHostFile(host), row.contentAfter);
        }
    }
    SetLastError(0xdeadbeef);
    // A missing directory gives ERROR_PATH_NOT_FOUND, where a missing file in an existing
    // directory gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(Open("C:\\NODIR\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // Refused opens must not leave a handle behind either.
    EXPECT_EQ(sim::OpenFileHandles(), 0);
}

TEST_F(KernelFiles, ShareModesBetweenOpenHandles) {
    struct Row {
        const char *name;
        // Sharing is checked both ways: access2 must be allowed by share1, and access1 by share2.
        // In the third row the first handle allows the reader, but the reader shares only read
        // while the first handle writes, so the second open fails.
        DWORD access1, share1, access2, share2;
        bool second;
    } rows[] = {
        {"writer shares read, reader shares write", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_WRITE, true},
        {"writer shares read, second writer", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {"writer shares read, reader does not share write", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        {"exclusive, any reader", GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"job number file, second attempt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false},
        {"readers sharing read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    };
    // Made once for all rows; OPEN_EXISTING leaves it in place from row to row.
    Make("C:\\S.TXT", "x");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HANDLE a = Open("C:\\S.TXT", row.access1, row.share1, OPEN_EXISTING);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        SetLastError(0xdeadbeef);
        // The other spelling shows that sharing is tracked per file and not per name as written.
        HANDLE b = Open("c:\\s.txt", row.access2, row.share2, OPEN_EXISTING);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, row.second);
        if (b == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(b);
        }
        CloseHandle(a);
    }
    // Once the first handle is closed, the file opens again.
    HANDLE a = Open("C:\\S.TXT", GENERIC_WRITE, 0, OPEN_EXISTING);
    CloseHandle(a);
    // Both opens share nothing, so this one succeeds only if closing the first handle also removed
    // its share entry.
    HANDLE b = Open("C:\\S.TXT", GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    CloseHandle(b);
}

TEST_F(KernelFiles, NamesAreFoundWithoutCaseAndNewOnesKeepTheirCase) {
    Make("C:\\Spool\\ABC.PRN", "data");
    HANDLE h = Open("c:\\SPOOL\\abc.prn", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Eight zeroed bytes for four bytes of data: the zero after them ends the string for
    // EXPECT_STREQ.
    char buf[8] = {};
    DWORD got = 0;
    // Asking for more than the file holds is a success with the shorter count.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, NULL));
    EXPECT_EQ(got, 4u);
    EXPECT_STREQ(buf, "data");
    CloseHandle(h);

    h = Open("C:\\SPOOL\\New.Prn", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st;
    // The path is spelled out instead of going through HostPath, which would find the file in
    // whatever case it was created. The case-sensitive host lookup proves that "Spool" was reused
    // and "New.Prn" kept.
    EXPECT_EQ(::stat((Root + "/Spool/New.Prn").c_str(), &st), 0) << "existing dir case, new name as given";
    EXPECT_EQ(Open("C:\\spool\\NEW.PRN", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE)
        << "CREATE_NEW sees the file whatever the case";
}

TEST_F(KernelFiles, WildcardSearch) {
    for (const char *n : {"a.prn", "B.PRN", "c.prnx", "d.txt", "noext", "e.PRN.bak"})
        Make(std::string("C:\\SP\\") + n, "x");
    // A directory is matched by the patterns just as a file is, so it appears in the expected
    // sets.
    CreateDirectoryA("C:\\SP\\sub.prn", NULL);
    struct Row {
        // "*.*" also takes names without a dot, and "noext.*" matches "noext" itself. e.PRN.bak
        // needs the trailing star, since its extension is bak.
        const char *pattern;
        // Sets are compared, so the order in which the search returns names does not matter.
        std::set<std::string> want;
    } rows[] = {
        /* c.prnx matches through its short name C~1.PRN. */
        {"C:\\SP\\*.PRN", {"a.prn", "B.PRN", "c.prnx", "sub.prn"}},
        {"C:\\SP\\*.prn*", {"a.prn", "B.PRN", "c.prnx", "e.PRN.bak", "sub.prn"}},
        {"C:\\SP\\?.txt", {"d.txt"}},
        {"C:\\SP\\*.*", {".", "..", "a.prn", "B.PRN", "c.prnx", "d.txt", "noext", "e.PRN.bak", "sub.prn"}},
        {"C:\\SP\\noext.*", {"noext"}},
        {"C:\\SP\\D.TXT", {"d.txt"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        WIN32_FIND_DATAA d;
        std::set<std::string> got;
        HANDLE f = FindFirstFileA(row.pattern, &d);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // FindFirstFileA has already filled in the first match, so it is stored before
        // FindNextFileA is asked for more.
        do got.insert(d.cFileName);
        while (FindNextFileA(f, &d));
        // The end of the list and a real failure both return FALSE; only this code tells them
        // apart. It must be read before FindClose.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(f));
        EXPECT_EQ(got, row.want);
    }
    WIN32_FIND_DATAA d;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FindFirstFileA("C:\\SP\\*.zip", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FindFirstFileA("C:\\NONE\\*.PRN", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // The two failed searches gave no handle, so there is nothing to close for them.
    EXPECT_EQ(sim::OpenHandles(), 0) << "every search closed";
}

TEST_F(KernelFiles, FindDataCarriesSizeAndAttributes) {
    Make("C:\\D\\f.bin", std::string(1234, 'z'));
    WIN32_FIND_DATAA d;
    HANDLE f = FindFirstFileA("C:\\D\\*", &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // Without this flag the test would pass with nothing checked if the file were not listed at
    // all.
    bool seen = false;
    do {
        if (std::string(d.cFileName) == "f.bin") {
            seen = true;
            EXPECT_EQ(d.nFileSizeLow, 1234u);
            EXPECT_EQ(d.nFileSizeHigh, 0u);
            EXPECT_FALSE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        }
    } while (FindNextFileA(f, &d));
    FindClose(f);
    EXPECT_TRUE(seen);
}

TEST_F(KernelFiles, OpenFileCannotBeDeleted) {
    Make("C:\\X.PRN", "x");
    // The handle shares everything, delete included, and the deletion is still refused, with
    // ERROR_ACCESS_DENIED rather than a sharing violation.
    HANDLE h = Open("C:\\X.PRN", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA("c:\\x.prn"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileA("c:\\x.prn"));
    SetLastError(0xdeadbeef);
    // The second attempt shows that the file really went with the first.
    EXPECT_FALSE(DeleteFileA("c:\\x.prn"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// The read-only attribute holds whoever runs the tests (root writes any file).
TEST_F(KernelFiles, ReadOnlyFileRefusesWritesTruncationAndDeletion) {
    Make("C:\\RO.TXT", "keep");
    // Removing the write bits on the host is what gives the file its read-only attribute; the next
    // check confirms it before the rows depend on it.
    ASSERT_EQ(::chmod(HostPath("C:\\RO.TXT").c_str(), 0444), 0);
    EXPECT_EQ(GetFileAttributesA("C:\\RO.TXT") & FILE_ATTRIBUTE_READONLY, (DWORD)FILE_ATTRIBUTE_READONLY);
    struct Row {
        const char *name;
        DWORD access;
        // The disposition counts as well as the access: CREATE_ALWAYS is refused even with
        // GENERIC_READ, because it would empty the file.
        DWORD disposition;
        bool opens;
    } rows[] = {
        {"read, open existing", GENERIC_READ, OPEN_EXISTING, true},
        {"write, open always", GENERIC_WRITE, OPEN_ALWAYS, false},
        {"read and write", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false},
        {"read, create always", GENERIC_READ, CREATE_ALWAYS, false},
        {"write, truncate", GENERIC_WRITE, TRUNCATE_EXISTING, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetLastError(0xdeadbeef);
        HANDLE h = Open("c:\\ro.txt", row.access, FILE_SHARE_READ, row.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        else EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA("C:\\RO.TXT"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // All rows used the same file, so this one check shows that none of the refused calls emptied
    // it first.
    EXPECT_EQ(ReadHostFile(HostPath("C:\\RO.TXT")), "keep");
}

// MAX_PATH counts the whole path with its zero, "C:\\" included.
TEST_F(KernelFiles, PathsOfMaxPathCharactersAreRefused) {
    // 3 + 200 + 1 = 204 characters, so 55 more make 259, which with the zero just fills MAX_PATH
    // (260), and 56 more make one too many.
    const std::string head = "C:\\" + std::string(200, 'D') + "\\";
    struct Row {
        std::string name;
        // The third name is only 202 + 56 = 258 characters as passed; it is refused because the
        // drive it leaves out is counted too.
        bool opens;
    } rows[] = {
        {head + std::string(259 - head.size(), 'f'), true},         // 259 in full
        {head + std::string(260 - head.size(), 'g'), false},        // 260
        {head.substr(2) + std::string(260 - head.size(), 'h'), false},  // no drive, 260 in full
    };
    // The name ends in a backslash, which CreateDirectoryA has to accept here.
    ASSERT_TRUE(CreateDirectoryA(head.c_str(), NULL));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.size());
        SetLastError(0xdeadbeef);
        HANDLE h = Open(row.name.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        else EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    }
}

TEST_F(KernelFiles, CountPointerIsRequiredWithoutOverlapped) {
    HANDLE h = Open("C:\\N.TXT", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char b[4];
    SetLastError(0xdeadbeef);
    // The missing count must be noticed before any data moves, or "abc" would be found in the file
    // after the close.
    EXPECT_FALSE(WriteFile(h, "abc", 3, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReadFile(h, b, 3, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(h);
    EXPECT_EQ(ReadHostFile(HostPath("C:\\N.TXT")), "") << "nothing written";
}

TEST_F(KernelFiles, PointerEndOfFileAndSizeOf4GiB) {
    HANDLE h = Open("C:\\BIG.PRN", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD w = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &w, NULL));
    EXPECT_EQ(w, 10u);
    // SetEndOfFile cuts at the file pointer, so moving it to 4 shortens the file from 10 bytes to
    // 4.
    EXPECT_EQ(SetFilePointer(h, 4, NULL, FILE_BEGIN), 4u);
    EXPECT_TRUE(SetEndOfFile(h));
    // A nonzero start shows that GetFileSize writes the high part even when it is zero.
    DWORD high = 0xdeadbeef;
    EXPECT_EQ(GetFileSize(h, &high), 4u);
    EXPECT_EQ(high, 0u);
    // Two back from the end at 4 is offset 2, where the bytes "23" stand; reading them leaves the
    // pointer at the end for the next read.
    EXPECT_EQ(SetFilePointer(h, -2, NULL, FILE_END), 2u);
    char two[3] = {};
    DWORD r = 0;
    EXPECT_TRUE(ReadFile(h, two, 2, &r, NULL));
    EXPECT_STREQ(two, "23");
    EXPECT_TRUE(ReadFile(h, two, 2, &r, NULL));
    EXPECT_EQ(r, 0u) << "end of file is success with 0 bytes";
    SetLastError(0xdeadbeef);
    // From 4, a move of -100 would give -96. The failure value is also a possible low half of a
    // large offset, so the last error has to confirm it.
    EXPECT_EQ(SetFilePointer(h, -100, NULL, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);

    // A (sparse) file of exactly 4 GiB: the high part of the size is 1.
    LONG hi = 1;
    // The high part is read and written back: 1 * 4294967296 + 0 is the new offset, and the return
    // value is its low half, 0.
    EXPECT_EQ(SetFilePointer(h, 0, &hi, FILE_BEGIN), 0u);
    EXPECT_EQ(hi, 1);
    EXPECT_TRUE(SetEndOfFile(h));
    high = 0;
    // The low half is 0, as for an empty file; only the high part tells the two apart.
    EXPECT_EQ(GetFileSize(h, &high), 0u);
    EXPECT_EQ(high, 1u);
    CloseHandle(h);
}

/* SetEndOfFile where the file already ends: nothing changes, and a handle
 * without write access is still refused. */
TEST_F(KernelFiles, EndOfFileWhereTheFileEnds) {
    HANDLE h = Open("C:\\E.PRN", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetEndOfFile(h)) << "a new, empty file";
    DWORD w = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &w, NULL));
    // The write left the pointer at 10, which is also the size.
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, NULL), 10u);
    CloseHandle(h);
    EXPECT_EQ(ReadHostFile(HostPath("C:\\E.PRN")), "0123456789");
    HANDLE r = Open("C:\\E.PRN", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // With the pointer at the end the call would change nothing, so the refusal proves that access
    // is checked before that shortcut is taken.
    EXPECT_EQ(SetFilePointer(r, 0, NULL, FILE_END), 10u);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(r);
}

TEST_F(KernelFiles, AccessIsCheckedAndFullDiskFailsWrites) {
    Make("C:\\R.TXT", "abc");
    HANDLE r = Open("C:\\R.TXT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // A refused write must set the count to 0, which the marker makes visible.
    DWORD w = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(r, "x", 1, &w, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(w, 0u);
    CloseHandle(r);

    HANDLE h = Open("C:\\W.TXT", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    // With a number, that many writes fail and the next succeeds; without one, as further down,
    // they fail until ClearDiskFull.
    sim::SetDiskFull(2);
    for (int i = 0; i < 2; i++) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(WriteFile(h, "abc", 3, &w, NULL));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
        EXPECT_EQ(w, 0u);
    }
    EXPECT_TRUE(WriteFile(h, "abc", 3, &w, NULL)) << "two calls only";
    sim::SetDiskFull();
    EXPECT_FALSE(WriteFile(h, "d", 1, &w, NULL));
    EXPECT_FALSE(WriteFile(h, "d", 1, &w, NULL));
    sim::ClearDiskFull();
    // Fails the next WriteFile only, so "d" is lost and "e" is written.
    sim::ArmFault("WriteFile", 1);
    EXPECT_FALSE(WriteFile(h, "d", 1, &w, NULL));
    EXPECT_TRUE(WriteFile(h, "e", 1, &w, NULL));
    CloseHandle(h);
    // The failed writes neither left bytes nor moved the pointer: "abc" and "e" stand side by
    // side.
    EXPECT_EQ(ReadHostFile(HostPath("C:\\W.TXT")), "abce");

    SetLastError(0xdeadbeef);
    // Nothing has been opened since the close, so the value cannot have been given to another
    // file.
    EXPECT_FALSE(WriteFile(h, "x", 1, &w, NULL)) << "closed handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(KernelFiles, OpenFileExistAttributesAndDirectories) {
    Make("C:\\OUT\\Report.txt", "x");
    OFSTRUCT of;
    // OF_EXIST only tests for the file: the result is not a handle to close, as the count of 0
    // below confirms.
    EXPECT_NE(OpenFile("c:\\out\\REPORT.TXT", &of, OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(OpenFile("c:\\out\\other.txt", &of, OF_EXIST), HFILE_ERROR);
    // OpenFile reports its error in the structure.
    EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sim::OpenFileHandles(), 0);

    /* OFSTRUCT holds a path of 127 characters: longer ones are out of reach. */
    std::string dir = "C:\\" + std::string(100, 'D');
    // 103 characters of directory, a backslash and 22 letters make 126.
    Make(dir + "\\" + std::string(22, 'a'), "x");  /* 126 characters */
    Make(dir + "\\" + std::string(23, 'b'), "x");  /* 127 */
    Make(dir + "\\" + std::string(24, 'c'), "x");  /* 128 */
    EXPECT_NE(OpenFile((dir + "\\" + std::string(22, 'a')).c_str(), &of, OF_EXIST), HFILE_ERROR);
    EXPECT_NE(OpenFile((dir + "\\" + std::string(23, 'b')).c_str(), &of, OF_EXIST), HFILE_ERROR);
    // The longest path that fits: szPathName has 128 bytes, one of them for the zero. It is
    // checked before the next call uses the structure again.
    EXPECT_EQ(std::string(of.szPathName).size(), 127u);
    EXPECT_EQ(OpenFile((dir + "\\" + std::string(24, 'c')).c_str(), &of, OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, ERROR_FILENAME_EXCED_RANGE);

    EXPECT_EQ(GetFileAttributesA("C:\\OUT") & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("C:\\OUT\\report.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA("C:\\OUT\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(CreateDirectoryA("C:\\NEWDIR", NULL));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CreateDirectoryA("c:\\newdir", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    SetLastError(0xdeadbeef);
    // C:\A does not exist, and CreateDirectoryA makes only the last part of a path.
    EXPECT_FALSE(CreateDirectoryA("C:\\A\\B", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Open("C:\\OUT", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "a directory is no file";
}

TEST_F(KernelFiles, AFreshMachineClosesWhatWasLeftOpen) {
    HANDLE h = Open("C:\\LEFT.TXT", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim::OpenFileHandles(), 1);
    // The reset closes handles but keeps the files under Root, so LEFT.TXT can be opened again.
    // From here on h is dead and must not be closed, since its value may be given out anew.
    sim::ResetMachine(Root);
    EXPECT_EQ(sim::OpenFileHandles(), 0);
    HANDLE again = Open("C:\\LEFT.TXT", GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "no stale sharing";
    CloseHandle(again);
}

/* Threads opening, reading and closing files of their own take turns at
 * the same handle values (a closed value comes back at once), while
 * another thread reads through whatever value it last saw opened: each
 * owner reads its own file through its handle, and the stray reader gets
 * bytes of one of the files or ERROR_INVALID_HANDLE, never anything else. */
TEST_F(KernelFiles, HandlesReusedByOneThreadWhileAnotherReads) {
    const int kOwners = 3, kRounds = 1500;
    // One letter fills a whole file, so a byte read at any offset tells whose file it came from.
    // The length matters too: stray reads move the pointer that the owner reads from, and must not
    // push it to the end.
    for (int t = 0; t < kOwners; t++) Make("C:\\F" + std::to_string(t) + ".TXT", std::string(65536, (char)('a' + t)));
    // Zero means that nothing has been opened yet. Owners do not reset it on closing, so the stray
    // thread goes on using values that are closed or reused.
    std::atomic<uintptr_t> lastOpened{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> owners;
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    for (int t = 0; t < kOwners; t++)
        owners.emplace_back([&, t] {
            const std::string name = "C:\\F" + std::to_string(t) + ".TXT";
            for (int i = 0; i < kRounds; i++) {
                HANDLE h = Open(name.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
                if (h == INVALID_HANDLE_VALUE) {
                    wrong++;
                    continue;
                }
                lastOpened = (uintptr_t)h;
                char c = 0;
                DWORD n = 0;
                if (!ReadFile(h, &c, 1, &n, NULL) || n != 1 || c != 'a' + t) wrong++;
                CloseHandle(h);
            }
        });
    std::thread stray([&] {
        while (!done) {
            HANDLE h = (HANDLE)lastOpened.load();
            if (!h) continue;
            char c = 0;
            DWORD n = 0;
            // The last error belongs to the thread. Cleared first, it makes a failure that sets no
            // code count as wrong.
            SetLastError(0);
            if (ReadFile(h, &c, 1, &n, NULL)) {
                // With three owners only 'a' to 'c' are valid bytes.
                if (n == 1 && (c < 'a' || c >= 'a' + kOwners)) wrong++;
            } else if (GetLastError() != ERROR_INVALID_HANDLE) {
                wrong++;
            }
        }
    });
    for (auto &th : owners) th.join();
    // Set only after the owners have finished, so that the stray thread keeps reading during all
    // their rounds; without it that thread would not end.
    done = true;
    stray.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sim::OpenFileHandles(), 0);
}

/* The same with writes, which take the fast path of a disk file: a stray
 * writer's bytes land in whichever file holds the value then, or its call
 * fails with ERROR_INVALID_HANDLE; the owners' own writes all succeed, and
 * each file ends up holding its owner's bytes and the stray ones only. */
TEST_F(KernelFiles, HandlesReusedByOneThreadWhileAnotherWrites) {
    const int kOwners = 3, kRounds = 1500;
    std::atomic<uintptr_t> lastOpened{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> owners;
    for (int t = 0; t < kOwners; t++)
        owners.emplace_back([&, t] {
            const std::string name = "C:\\W" + std::to_string(t) + ".TXT";
            for (int i = 0; i < kRounds; i++) {
                // OPEN_ALWAYS creates the file in the first round and keeps its contents in later
                // ones. Sharing nothing is possible because the stray thread uses the handle and
                // does not open the file itself.
                HANDLE h = Open(name.c_str(), GENERIC_WRITE, 0, OPEN_ALWAYS);
                if (h == INVALID_HANDLE_VALUE) {
                    wrong++;
                    continue;
                }
                lastOpened = (uintptr_t)h;
                const char c = (char)('a' + t);
                DWORD n = 0;
                // A newly opened handle starts at 0, so without this the rounds would write over
                // the same byte. A stray write between this call and the next only moves the
                // shared pointer on, and the owner's byte follows it.
                SetFilePointer(h, 0, NULL, FILE_END);
                if (!WriteFile(h, &c, 1, &n, NULL) || n != 1) wrong++;
                CloseHandle(h);
            }
        });
    std::thread stray([&] {
        while (!done) {
            HANDLE h = (HANDLE)lastOpened.load();
            if (!h) continue;
            DWORD n = 0;
            SetLastError(0);
            if (WriteFile(h, "z", 1, &n, NULL)) {
                if (n != 1) wrong++;
            } else if (GetLastError() != ERROR_INVALID_HANDLE) {
                wrong++;
            }
        }
    });
    for (auto &th : owners) th.join();
    done = true;
    stray.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sim::OpenFileHandles(), 0);
    for (int t = 0; t < kOwners; t++) {
        std::string bytes = ReadHostFile(HostPath("C:\\W" + std::to_string(t) + ".TXT"));
        // The size is checked, not the number of the owner's letters: a stray "z" written before
        // the owner seeks lands at the start and replaces a byte. Each round still adds at least
        // one.
        EXPECT_GE(bytes.size(), (size_t)kRounds);
        // For t = 0 the allowed bytes are "az"; a "b" would mean that an owner's write reached
        // another owner's file.
        EXPECT_EQ(bytes.find_first_not_of(std::string(1, (char)('a' + t)) + "z"), std::string::npos) << t;
    }
}

}  // namespace
