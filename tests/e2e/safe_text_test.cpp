/*
 * safe_text_test.cpp - texts from outside the program as ktxspool prints
 * them: no control character reaches a terminal, a row or a JSON string,
 * and code page 1252 comes out as UTF-8.
 */
#include "tools/ktxspool/safe_text.h"

#include <gtest/gtest.h>

namespace {

using ktxspool::JsonString;
using ktxspool::TerminalText;

struct SafeCase {
    const char *name;
    std::string in;
    std::string utf8, ascii, json;
};

const SafeCase kCases[] = {
    {"Plain", "lp-alpha 10.0.0.1", "lp-alpha 10.0.0.1", "lp-alpha 10.0.0.1", "\"lp-alpha 10.0.0.1\""},
    {"TitleSequence", "\x1b]0;pwned\x07", "?]0;pwned?", "?]0;pwned?", "\"\\u001b]0;pwned\\u0007\""},
    {"TabAndLineBreaks", "a\tb\r\nc", "a?b??c", "a?b??c", "\"a\\u0009b\\u000d\\u000ac\""},
    {"Delete", "x\x7Fy", "x?y", "x?y", "\"x\\u007fy\""},
    /* 0x9B is CSI in an 8-bit terminal; in 1252 it is U+203A. */
    {"C1Csi", "\x9B" "2J", "\xE2\x80\xBA" "2J", "?2J", "\"\xE2\x80\xBA" "2J\""},
    /* 0x81 and 0x9D have no character in 1252: the C1 controls. */
    {"UndefinedIn1252", "a\x81" "b\x9D", "a?b?", "a?b?", "\"a\\u0081b\\u009d\""},
    {"Latin1", "caf\xE9 \xA0", "caf\xC3\xA9 \xC2\xA0", "caf? ?", "\"caf\xC3\xA9 \xC2\xA0\""},
    {"QuoteAndBackslash", "\"\\\\SRV\\P\"", "\"\\\\SRV\\P\"", "\"\\\\SRV\\P\"",
     "\"\\\"\\\\\\\\SRV\\\\P\\\"\""},
    {"Nul", std::string("a\0b", 3), "a?b", "a?b", "\"a\\u0000b\""},
};

TEST(SafeText, NoControlCharacterLeavesAndCodePage1252IsUtf8) {
    for (const SafeCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText(c.in, true), c.utf8);
        EXPECT_EQ(TerminalText(c.in, false), c.ascii);
        EXPECT_EQ(JsonString(c.in), c.json);
    }
    /* Every byte value: nothing below 0x20, no DEL, no C1 (as a byte
     * without UTF-8, as a code point with it). */
    std::string all;
    for (int b = 0; b < 256; b++) all += (char)b;
    for (unsigned char b : TerminalText(all, false)) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << (int)b;
    std::string u = TerminalText(all, true);
    for (size_t i = 0; i < u.size(); i++) {
        unsigned char b = (unsigned char)u[i];
        EXPECT_FALSE(b < 0x20 || b == 0x7F) << i;
        EXPECT_FALSE(b == 0xC2 && i + 1 < u.size() && (unsigned char)u[i + 1] < 0xA0) << "a C1 code point at " << i;
    }
}

} // namespace
