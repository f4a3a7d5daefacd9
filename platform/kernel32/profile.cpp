/*
 * profile.cpp - WIN.INI: GetProfileStringA, WriteProfileStringA and
 * GetProfileIntA over the real INI file C:\WINDOWS\WIN.INI of the machine.
 *
 * Sections and keys are found without case; values lose surrounding blanks
 * and one pair of enclosing quotes.  A write rewrites the file (lines
 * end with CR LF) and creates it, and C:\WINDOWS, on first use.  Deleting
 * a key (text NULL) or a section (key NULL) removes its lines.
 */
#include "kernel_internal.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::mutex ProfileLock;   /* guards every read-modify-write of WIN.INI */

const char *kWinIni = "C:\\WINDOWS\\WIN.INI";

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
    return s.substr(a, b - a);
}

std::vector<std::string> ReadLines() {
    std::vector<std::string> lines;
    std::ifstream in(sim::HostPathOf(kWinIni), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool WriteLines(const std::vector<std::string> &lines) {
    std::string path = sim::HostPathOf(kWinIni);
    std::string dir = sim::HostPathOf("C:\\WINDOWS");
    ::mkdir(dir.c_str(), 0777);
    path = sim::HostPathOf(kWinIni);
    std::string text;
    for (auto &l : lines) text += l + "\r\n";
    return sim::WriteWholeFile(path, text);
}

/* SectionName - the name of a "[name]" line, or false. */
bool SectionName(const std::string &line, std::string &name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

/* KeyOf - the key of a "key=value" line, or false. */
bool KeyOf(const std::string &line, std::string &key, std::string &value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

/* FindSection - [start, end) lines of a section's body; start is the
 * header's index.  false when absent. */
bool FindSection(const std::vector<std::string> &lines, const std::string &section, size_t &header,
                 size_t &end) {
    for (size_t i = 0; i < lines.size(); i++) {
        std::string name;
        if (SectionName(lines[i], name) && kernel32::EqualNoCase(name, section)) {
            header = i;
            end = i + 1;
            std::string other;
            while (end < lines.size() && !SectionName(lines[end], other)) end++;
            return true;
        }
    }
    return false;
}

std::string Unquote(const std::string &v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

/* CopyList - zero-separated names and a final zero, cut as documented. */
DWORD CopyList(const std::vector<std::string> &names, LPSTR buffer, DWORD size) {
    if (size < 2) {
        if (size == 1) buffer[0] = 0;
        return 0;
    }
    DWORD n = 0;
    for (auto &name : names) {
        for (char c : name) {
            if (n + 2 >= size) {
                buffer[n] = 0;
                buffer[n + 1] = 0;
                return size - 2;
            }
            buffer[n++] = c;
        }
        if (n + 2 >= size) {
            buffer[n] = 0;
            buffer[n + 1] = 0;
            return size - 2;
        }
        buffer[n++] = 0;
    }
    buffer[n] = 0;
    return n;
}

} // namespace

DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer,
                               DWORD size) {
    if (!buffer || size == 0) return 0;
    std::lock_guard<std::mutex> g(ProfileLock);
    /* An injected failure reads as a WIN.INI that cannot be read: the default. */
    std::vector<std::string> lines = sim::ShouldFail("GetProfileStringA") ? std::vector<std::string>() : ReadLines();
    if (!section) {
        std::vector<std::string> names;
        std::string name;
        for (auto &l : lines)
            if (SectionName(l, name)) names.push_back(name);
        return CopyList(names, buffer, size);
    }
    size_t header = 0, end = 0;
    bool found = FindSection(lines, section, header, end);
    if (!key) {
        std::vector<std::string> keys;
        std::string k, v;
        if (found)
            for (size_t i = header + 1; i < end; i++)
                if (KeyOf(lines[i], k, v)) keys.push_back(k);
        return CopyList(keys, buffer, size);
    }
    std::string value;
    bool have = false;
    if (found) {
        std::string k, v;
        for (size_t i = header + 1; i < end && !have; i++) {
            if (KeyOf(lines[i], k, v) && kernel32::EqualNoCase(k, key)) {
                value = Unquote(v);
                have = true;
            }
        }
    }
    if (!have) {
        value = defaultText ? defaultText : "";
        while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    DWORD n = (DWORD)value.size();
    if (n > size - 1) n = size - 1;
    value.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

BOOL WINAPI WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR text) {
    if (sim::ShouldFail("WriteProfileStringA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!section) {
        if (!key && !text) return TRUE;   /* a flush of the cache */
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(ProfileLock);
    std::vector<std::string> lines = ReadLines();
    size_t header = 0, end = 0;
    bool found = FindSection(lines, section, header, end);
    if (!key) {
        if (!found) return TRUE;
        lines.erase(lines.begin() + (long)header, lines.begin() + (long)end);
        return WriteLines(lines) ? TRUE : FALSE;
    }
    if (found) {
        std::string k, v;
        for (size_t i = header + 1; i < end; i++) {
            if (KeyOf(lines[i], k, v) && kernel32::EqualNoCase(k, key)) {
                if (text) lines[i] = k + "=" + text;
                else lines.erase(lines.begin() + (long)i);
                return WriteLines(lines) ? TRUE : FALSE;
            }
        }
        if (!text) return TRUE;
        size_t at = end;
        while (at > header + 1 && Trim(lines[at - 1]).empty()) at--;
        lines.insert(lines.begin() + (long)at, std::string(key) + "=" + text);
        return WriteLines(lines) ? TRUE : FALSE;
    }
    if (!text) return TRUE;
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
    lines.push_back(std::string("[") + section + "]");
    lines.push_back(std::string(key) + "=" + text);
    return WriteLines(lines) ? TRUE : FALSE;
}

UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
    char buf[64];
    if (!section || !key) return (UINT)defaultValue;
    DWORD n = GetProfileStringA(section, key, "\x01", buf, sizeof buf);
    if (n == 1 && buf[0] == '\x01') return (UINT)defaultValue;
    const char *p = buf;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    UINT v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (UINT)(*p++ - '0');
    return negative ? 0u - v : v;
}

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList ProfilePoints({"WriteProfileStringA", "GetProfileStringA"});
} // namespace
