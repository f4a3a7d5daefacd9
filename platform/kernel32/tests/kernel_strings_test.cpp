/*
 * kernel_strings_test.cpp - lstr* and wsprintfA: formats, the 1024-byte
 * limit, and the Windows ordering of lstrcmpA and lstrcmpiA.
 */
#include <string>

#include "platform_test.h"
#include "sim_kernel.h"

namespace {

TEST(KernelStrings, WsprintfFormats) {
    char out[1024];
    struct Row {
        const char *name;
        std::string got;
        const char *want;
    } rows[] = {
        {"d", (wsprintfA(out, "%d|%i", -42, 7), out), "-42|7"},
        {"u", (wsprintfA(out, "%u", 0xFFFFFFFFu), out), "4294967295"},
        {"lu of a DWORD", (wsprintfA(out, "%lu %ld", (DWORD)3000000000u, (LONG)-1), out), "3000000000 -1"},
        {"x X", (wsprintfA(out, "%x %X %lx", 0xBEEFu, 0xBEEFu, (DWORD)255), out), "beef BEEF ff"},
        {"hash", (wsprintfA(out, "%#x %#X", 0x1Fu, 0x1Fu), out), "0x1f 0X1F"},
        {"zero pad", (wsprintfA(out, "%03d %05d", 7, -42), out), "007 -0042"},
        {"job number", (wsprintfA(out, "%03d", 999 + 1 - 1000), out), "000"},
        {"width", (wsprintfA(out, "[%5d][%-5d]", 42, 42), out), "[   42][42   ]"},
        {"s", (wsprintfA(out, "%s\\%s", "C:\\SPOOL", "a.PRN"), out), "C:\\SPOOL\\a.PRN"},
        {"s precision", (wsprintfA(out, "[%.3s][%-6s][%6s]", "abcdef", "ab", "ab"), out), "[abc][ab    ][    ab]"},
        {"null s", (wsprintfA(out, "%s", (char *)NULL), out), "(null)"},
        {"c", (wsprintfA(out, "%c%c", 'd', 'f'), out), "df"},
        {"percent", (wsprintfA(out, "100%%"), out), "100%"},
        {"spool name", (wsprintfA(out, "%s\\%d%d%d%d%d%d%d.%s", "D", 2000, 2, 22, 9, 5, 7, 45, "PRN"), out), "D\\200022295745.PRN"},
        {"number precision", (wsprintfA(out, "%.4d", 12), out), "0012"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.want);
    }
    EXPECT_EQ(wsprintfA(out, "%s=%d", "ab", 12), 5) << "count without the zero";
}

TEST(KernelStrings, WsprintfStopsAt1023Characters) {
    std::string big(3000, 'x');
    char *out = new char[1024];   // exactly the documented maximum: ASan catches a longer write
    int n = wsprintfA(out, "%s%s", big.c_str(), "tail");
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(out[1023], 0);
    EXPECT_EQ(std::string(out), std::string(1023, 'x'));
    delete[] out;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(KernelStrings, ComparisonOrder) {
    struct Row {
        const char *a, *b;
        int cmpi, cmp;
    } rows[] = {
        {"KTX1:", "ktx1:", 0, 1},      // case only: lstrcmpA puts lower case first
        {"abc", "ABD", -1, -1},
        {"FILE:", "file:", 0, 1},
        {"a", "B", -1, -1},            // not the byte order, where 'B' < 'a'
        {"_x", "0x", -1, -1},          // punctuation before digits
        {"9", "a", -1, -1},            // digits before letters
        {"co-op", "coop", 1, 1},       // hyphen is ignored first, then decides
        {"coop", "cop", -1, -1},
        {"", "a", -1, -1},
        {NULL, NULL, 0, 0},
        {NULL, "", -1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.a ? row.a : "NULL") + " vs " + (row.b ? row.b : "NULL"));
        EXPECT_EQ(Sign(lstrcmpiA(row.a, row.b)), row.cmpi);
        EXPECT_EQ(Sign(lstrcmpiA(row.b, row.a)), -row.cmpi);
        EXPECT_EQ(Sign(lstrcmpA(row.a, row.b)), row.cmp);
    }
}

TEST(KernelStrings, CopyConcatLength) {
    char buf[8];
    EXPECT_EQ(lstrlenA(NULL), 0);
    EXPECT_EQ(lstrcpynA(buf, "abcdefghij", sizeof buf), buf);
    EXPECT_STREQ(buf, "abcdefg") << "n-1 characters and the zero";
    lstrcpyA(buf, "ab");
    lstrcatA(buf, "cd");
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(lstrlenA(buf), 4);
    EXPECT_EQ(lstrcpyA(NULL, "x"), nullptr);
}

}  // namespace
