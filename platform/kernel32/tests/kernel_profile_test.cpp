/*
 * kernel_profile_test.cpp - WIN.INI through GetProfileStringA and
 * WriteProfileStringA: creation, sections and keys without case, deletion
 * of a key and of a section, defaults and the buffer cut.
 */
#include <string>

#include "platform_test.h"
#include "sim_kernel.h"

namespace {

// Checks profile strings from both ends: what the API reads back, and the exact bytes left in
// WIN.INI on the host disk. A test either builds the file through WriteProfileStringA or lays it
// down whole with WriteHostFile. Tests that need the returned count or the raw buffer call
// GetProfileStringA directly, because Get returns only the text up to the first zero.
class KernelProfile : public PlatformTest {
protected:
    std::string WinIni() { return ReadHostFile(HostPath("C:\\WINDOWS\\WIN.INI")); }
    // The size must not exceed 260, the fixed length of buf.
    std::string Get(const char *section, const char *key, const char *def = "", DWORD size = 260) {
        char buf[260];
        GetProfileStringA(section, key, def, buf, size);
        return buf;
    }
};

TEST_F(KernelProfile, WriteCreatesTheFileAndReadsIgnoreCase) {
    EXPECT_EQ(Get("ports", "COM1:", "none"), "none") << "no WIN.INI yet: the default";
    EXPECT_TRUE(WriteProfileStringA("ports", "COM1:", "9600,n,8,1"));
    EXPECT_TRUE(WriteProfileStringA("Ports", "KTX1:", ""));
    // The write to "Ports" joined the existing section, whose header keeps its first spelling.
    EXPECT_EQ(WinIni(), "[ports]\r\nCOM1:=9600,n,8,1\r\nKTX1:=\r\n");
    EXPECT_EQ(Get("PORTS", "com1:"), "9600,n,8,1");
    EXPECT_TRUE(WriteProfileStringA("PORTS", "com1:", "2400,e,7,1"));
    EXPECT_EQ(Get("ports", "COM1:"), "2400,e,7,1") << "replaced, not added";
}

TEST_F(KernelProfile, DeleteAKeyAndASection) {
    WriteHostFile(HostPath("C:\\WINDOWS\\WIN.INI"),
                  "[windows]\r\nload=\r\n\r\n[Ports]\r\nLPT1:=\r\nKTX7: = \r\nCOM1:=9600,n,8,1\r\n\r\n[other]\r\nk=v\r\n");
    EXPECT_TRUE(WriteProfileStringA("ports", "ktx7:", NULL));
    EXPECT_EQ(Get("ports", "KTX7:", "gone"), "gone");
    EXPECT_EQ(Get("ports", "COM1:"), "9600,n,8,1") << "neighbours untouched";
    EXPECT_EQ(Get("other", "k"), "v");
    EXPECT_TRUE(WriteProfileStringA("ports", "nothere", NULL)) << "deleting a missing key is no failure";
    EXPECT_TRUE(WriteProfileStringA("other", NULL, NULL));
    // Only the header and keys of [other] go; the blank line before it stays, hence the double
    // line end.
    EXPECT_EQ(WinIni(), "[windows]\r\nload=\r\n\r\n[Ports]\r\nLPT1:=\r\nCOM1:=9600,n,8,1\r\n\r\n");
}

TEST_F(KernelProfile, ValuesDefaultsAndTheBufferCut) {
    // Bare LF line ends, and a blank after the closing quote, must be accepted too.
    WriteHostFile(HostPath("C:\\windows\\win.ini"), "[s]\nq = \"quoted value\" \nlong=0123456789012345678901234\n");
    EXPECT_EQ(Get("s", "q"), "quoted value");
    char buf[20];
    DWORD n = GetProfileStringA("s", "long", "", buf, 20);
    EXPECT_EQ(n, 19u) << "cut to size-1";
    EXPECT_EQ(std::string(buf), "0123456789012345678");
    n = GetProfileStringA("s", "missing", "def  ", buf, 20);
    EXPECT_EQ(n, 3u) << "trailing blanks of the default go";
    EXPECT_STREQ(buf, "def");
    n = GetProfileStringA("s", "missing", NULL, buf, 20);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(buf, "");

    // Key names of a section: zero-separated, a final extra zero.
    n = GetProfileStringA("S", NULL, "", buf, 20);
    // "q" and "long" with a zero each make 2 + 5 = 7; the final zero is not counted, so eight
    // bytes are compared.
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(buf, 8), std::string("q\0long\0", 8));
    // With size 4, two characters ("q" and its zero) are kept and two zeros end the list.
    n = GetProfileStringA("s", NULL, "", buf, 4);
    EXPECT_EQ(n, 2u) << "a cut list returns size-2";
    EXPECT_EQ(std::string(buf, 4), std::string("q\0\0\0", 4));
}

}  // namespace
