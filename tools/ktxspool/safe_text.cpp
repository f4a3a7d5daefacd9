/*
 * safe_text.cpp - code page 1252 to UTF-8 without control characters.
 */
#include "safe_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ktxspool {

namespace {

/* Code page 1252's characters for the bytes 0x80-0x9F; 0 where it has
 * none (0x81, 0x8D, 0x8F, 0x90, 0x9D), which is kept as the C1 control of
 * the same number.  From 0xA0 up, 1252 is Latin-1: the byte's own code. */
constexpr unsigned short kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, /* 80-87 */
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      /* 88-8F */
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90-97 */
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, /* 98-9F */
};

/* CodeOf - the Unicode code point of a 1252 byte; a control character
 * (below 0x20, 0x7F, an undefined byte) is returned as its own number. */
unsigned CodeOf(unsigned char b) {
    if (b >= 0x80 && b < 0xA0) return kHigh1252[b - 0x80] ? kHigh1252[b - 0x80] : b;
    return b;
}

bool IsControl(unsigned code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

void AppendUtf8(std::string &out, unsigned code) {
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

} // namespace

bool LocaleIsUtf8() {
    const char *v = nullptr;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        v = std::getenv(name);
        if (v && *v) break;
    }
    if (!v) return false;
    std::string s = v;
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

std::string TerminalText(const std::string &ansi, bool utf8) {
    std::string out;
    out.reserve(ansi.size());
    for (unsigned char b : ansi) {
        unsigned code = CodeOf(b);
        if (IsControl(code) || (code >= 0x80 && !utf8)) out += '?';
        else AppendUtf8(out, code);
    }
    return out;
}

std::string TerminalText(const std::string &ansi) { return TerminalText(ansi, LocaleIsUtf8()); }

std::string TerminalLine(const std::string &ansi) {
    std::string line = ansi;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string joined;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
        joined += line[i] == '\n' || line[i] == '\r' ? ' ' : line[i];
    }
    return TerminalText(joined);
}

size_t TerminalWidth(const std::string &text) {
    size_t n = 0;
    for (unsigned char b : text) n += (b & 0xC0) != 0x80; /* not a continuation byte */
    return n;
}

std::string PadTo(const std::string &text, size_t width) {
    size_t w = TerminalWidth(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string JsonString(const std::string &ansi) {
    std::string out = "\"";
    for (unsigned char b : ansi) {
        unsigned code = CodeOf(b);
        if (code == '"' || code == '\\') {
            out += '\\';
            out += (char)code;
        } else if (IsControl(code)) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", code);
            out += esc;
        } else {
            AppendUtf8(out, code);
        }
    }
    return out + "\"";
}

} // namespace ktxspool
