/*
 * registry_text.cpp - the registry in the Windows 95/98 .reg text format
 * (REGEDIT4): export of the whole tree and import (merge) of a text.
 *
 * Export writes every key as a [path] section with its values:
 * "name"="text" for a REG_SZ that is exactly its text and one zero (with
 * \\ and \" escaped), dword:xxxxxxxx for a 4-byte REG_DWORD, hex:.. for
 * REG_BINARY and hex(N):.. for everything else, including a REG_SZ whose
 * size is not its text length plus one (the fixed-width fields with bytes
 * after the first zero) or that holds control characters, so that a value
 * comes back with exactly its type, size and bytes.  Long hex lists are
 * continued on the next line with a backslash, as the system's editor
 * does.  Import takes all of these forms, [-path] to delete a key with
 * its subtree, "name"=- to delete a value, and ; comments (which never
 * continue onto the next line).
 */
#include <cstdio>
#include <fstream>
#include <sstream>

#include "registry_impl.h"
#include "sim_machine.h"
#include "sim_registry.h"

using namespace advapi32;

namespace {

const char *const Hex = "0123456789abcdef";

/* Quote - a name or text in double quotes with \ and " escaped. */
std::string Quote(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

/* IsPlainString - a REG_SZ that the "text" form gives back exactly. */
bool IsPlainString(const Value &v) {
    if (v.type != REG_SZ || v.bytes.empty() || v.bytes.back() != '\0') return false;
    for (size_t i = 0; i + 1 < v.bytes.size(); i++) {
        unsigned char c = (unsigned char)v.bytes[i];
        if (c < 0x20) return false; /* the zero, line breaks, tabs */
    }
    return true;
}

/* HexList - bytes as "xx,xx,..", wrapped after about 76 columns with a
 * backslash and two spaces of indent; lead is the text before it. */
std::string HexList(const std::string &bytes, size_t lead) {
    std::string out;
    size_t col = lead;
    for (size_t i = 0; i < bytes.size(); i++) {
        unsigned char b = (unsigned char)bytes[i];
        out += Hex[b >> 4];
        out += Hex[b & 15];
        col += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            col++;
            if (col > 75) {
                out += "\\\r\n  ";
                col = 2;
            }
        }
    }
    return out;
}

std::string ValueLine(const Value &v) {
    std::string line = v.name.empty() ? "@" : Quote(v.name);
    line += '=';
    if (IsPlainString(v)) {
        line += Quote(v.bytes.substr(0, v.bytes.size() - 1));
    } else if (v.type == REG_DWORD && v.bytes.size() == 4) {
        char buf[16];
        unsigned d = (unsigned char)v.bytes[0] | (unsigned char)v.bytes[1] << 8 |
                     (unsigned char)v.bytes[2] << 16 | (unsigned)(unsigned char)v.bytes[3] << 24;
        snprintf(buf, sizeof buf, "dword:%08x", d);
        line += buf;
    } else {
        if (v.type == REG_BINARY) {
            line += "hex:";
        } else {
            char buf[24];
            snprintf(buf, sizeof buf, "hex(%x):", (unsigned)v.type);
            line += buf;
        }
        line += HexList(v.bytes, line.size());
    }
    return line + "\r\n";
}

void ExportKey(std::string &out, const KeyPtr &key, const std::string &path, bool isRoot) {
    if (!isRoot || !key->values.empty()) {
        out += "[" + path + "]\r\n";
        for (auto &v : key->values) out += ValueLine(v);
        out += "\r\n";
    }
    for (auto &c : key->subkeys) ExportKey(out, c, path + "\\" + c->name, false);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

/* ParseQuoted - a "..." text at s[pos] with \ escapes; pos moves past it. */
bool ParseQuoted(const std::string &s, size_t &pos, std::string &out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    out.clear();
    for (pos++; pos < s.size(); pos++) {
        char c = s[pos];
        if (c == '"') {
            pos++;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size()) c = s[++pos];
        out += c;
    }
    return false;
}

/* ParseHexList - "xx,xx,.." (spaces allowed) to bytes. */
bool ParseHexList(const std::string &s, std::string &out) {
    out.clear();
    std::string t;
    for (char c : s)
        if (c != ' ' && c != '\t') t += c;
    if (t.empty()) return true;
    size_t pos = 0;
    while (true) {
        size_t comma = t.find(',', pos);
        std::string item = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item.empty() || item.size() > 2) return false;
        int v = 0;
        for (char c : item) {
            int d = HexDigit(c);
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out += (char)v;
        if (comma == std::string::npos) break;
        pos = comma + 1;
        if (pos == t.size()) break; /* a trailing comma */
    }
    return true;
}

/* ParseData - the text after '=' to a type and bytes; del for "-". */
bool ParseData(const std::string &d, DWORD &type, std::string &bytes, bool &del) {
    del = false;
    if (d == "-") {
        del = true;
        return true;
    }
    if (!d.empty() && d[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!ParseQuoted(d, pos, text) || !Trim(d.substr(pos)).empty()) return false;
        type = REG_SZ;
        bytes = text + std::string(1, '\0');
        return true;
    }
    if (d.compare(0, 6, "dword:") == 0) {
        std::string h = Trim(d.substr(6));
        if (h.empty() || h.size() > 8) return false;
        DWORD v = 0;
        for (char c : h) {
            int x = HexDigit(c);
            if (x < 0) return false;
            v = v * 16 + (DWORD)x;
        }
        type = REG_DWORD;
        bytes.assign(4, '\0');
        for (int i = 0; i < 4; i++) bytes[i] = (char)((v >> (8 * i)) & 0xff);
        return true;
    }
    if (d.compare(0, 4, "hex:") == 0) {
        type = REG_BINARY;
        return ParseHexList(d.substr(4), bytes);
    }
    if (d.compare(0, 4, "hex(") == 0) {
        size_t close = d.find("):", 4);
        if (close == std::string::npos || close == 4) return false;
        DWORD t = 0;
        for (size_t i = 4; i < close; i++) {
            int x = HexDigit(d[i]);
            if (x < 0) return false;
            t = t * 16 + (DWORD)x;
        }
        type = t;
        return ParseHexList(d.substr(close + 2), bytes);
    }
    return false;
}

bool IsHeader(const std::string &line) {
    return line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00";
}

/* LooksLikeText - holds a line break, or begins (after a byte-order mark
 * and blank space) with the header; a path has neither. */
bool LooksLikeText(const std::string &s) {
    if (s.find('\n') != std::string::npos) return true;
    size_t pos = 0;
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
        pos++;
    return s.compare(pos, 8, "REGEDIT4") == 0 || s.compare(pos, 8, "Windows ") == 0;
}

bool Fail(std::string *error, int lineNo, const std::string &why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
}

} // namespace

namespace sim {

std::string ExportReg() {
    std::lock_guard<std::mutex> g(Lock);
    std::string out = "REGEDIT4\r\n\r\n";
    for (int r = 0; r < RootCount; r++) ExportKey(out, Roots[r], RootName(r), true);
    return out;
}

bool ExportRegFile(const std::string &path) {
    return WriteWholeFile(path, ExportReg());
}

bool ImportReg(const std::string &textOrPath, std::string *error) {
    std::string text = textOrPath;
    bool fromFile = !LooksLikeText(textOrPath);
    if (fromFile) {
        std::ifstream f(textOrPath, std::ios::binary);
        if (!f) {
            if (error) *error = "cannot read " + textOrPath;
            return false;
        }
        std::ostringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    /* Split into logical lines: CR LF or LF ends, backslash continues. */
    std::vector<std::pair<int, std::string>> lines;
    {
        std::istringstream in(text);
        std::string raw, pending;
        int no = 0, startNo = 0;
        while (std::getline(in, raw)) {
            no++;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            std::string part = pending.empty() ? raw : Trim(raw);
            if (pending.empty()) startNo = no;
            /* Only a value line continues: a key line or a comment that
             * ends with a backslash (a path in it) ends there. */
            size_t end = part.find_last_not_of(" \t");
            char lead = end == std::string::npos ? 0 : Trim(pending + part)[0];
            bool more = end != std::string::npos && part[end] == '\\' && lead != '[' &&
                        lead != ';';
            if (more) {
                pending += part.substr(0, end);
                continue;
            }
            lines.push_back({startNo, pending + part});
            pending.clear();
        }
        /* A value still continued at the end, or (in a file, whose every
         * line the editor ends with a line break) a last line without its
         * line break: the file was cut short, in a write that did not
         * finish or on a full disk.  Taking the rest would lose the
         * values that followed, and the next save would make it final. */
        bool cutLine = fromFile && !text.empty() && text.back() != '\n' &&
                       !lines.empty() && !Trim(lines.back().second).empty();
        if (!pending.empty() || cutLine) {
            char lead = pending.empty() ? Trim(lines.back().second)[0] : '"';
            return Fail(error, startNo,
                        std::string("the file ends inside ") +
                            (lead == '[' || lead == ';' ? "this line" : "a value") +
                            " (it was cut short; a whole file ends with a line break)");
        }
    }

    std::lock_guard<std::mutex> g(Lock);
    bool header = false;
    KeyPtr current;
    for (auto &[no, rawLine] : lines) {
        std::string line = Trim(rawLine);
        if (line.empty() || line[0] == ';') continue;
        if (!header) {
            if (!IsHeader(line)) return Fail(error, no, "no REGEDIT4 header");
            header = true;
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') return Fail(error, no, "unclosed key name");
            std::string path = line.substr(1, line.size() - 2);
            bool del = !path.empty() && path[0] == '-';
            if (del) path.erase(0, 1);
            size_t slash = path.find('\\');
            if (RootByName(path.substr(0, slash)) < 0)
                return Fail(error, no, "unknown root key in [" + path + "]");
            if (del) {
                current = nullptr;
                if (slash == std::string::npos) return Fail(error, no, "cannot delete a root key");
                size_t last = path.rfind('\\');
                KeyPtr parent = ResolvePath(path.substr(0, last), false);
                if (parent) RemoveChild(parent, path.substr(last + 1));
            } else {
                current = ResolvePath(path, true);
            }
            continue;
        }
        /* A value line: @ or "name", '=', the data. */
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, name)) {
            return Fail(error, no, "bad value name");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) pos++;
        if (pos >= line.size() || line[pos] != '=') return Fail(error, no, "missing '='");
        if (!current) return Fail(error, no, "value outside a key");
        DWORD type = 0;
        std::string bytes;
        bool del = false;
        if (!ParseData(Trim(line.substr(pos + 1)), type, bytes, del))
            return Fail(error, no, "bad value data");
        if (del) {
            for (auto it = current->values.begin(); it != current->values.end(); ++it)
                if (SameName(it->name, name)) {
                    current->values.erase(it);
                    break;
                }
        } else {
            SetValue(current, name, type, bytes);
        }
    }
    if (!header) return Fail(error, 0, "no REGEDIT4 header");
    return true;
}

} // namespace sim
