/*
 * shortnames.cpp - the 8.3 short names of the host machine's files (see
 * shortnames.h for the rules).
 *
 * The names live in a table per host directory, long name -> short name.
 * Each look at a directory first brings its table up to date with the
 * disk: entries gone from the disk are forgotten, entries new to it get a
 * short name (oldest first, then by name, so that the numbering does not
 * depend on the order the host lists a directory in).
 *
 * As a Windows 95 disk holds its short names in its directory entries, a
 * machine whose owner names a state file (sim::KeepShortNamesIn) keeps
 * the tables there: read when it is named, written whole after each
 * change (to a temporary file that then takes its place, so a stop in the
 * middle leaves the old table or the new one), so a machine started again
 * on the same directory gives every file the short name it had.
 */
#include "shortnames.h"

#include "kernel_internal.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace kernel32 {

namespace {

struct Directory {
    std::map<std::string, std::string> shortOf;   /* on-disk long name -> short name */
};

std::mutex NamesLock;                              /* guards Tables, StateFile */
std::map<std::string, Directory> *Tables;          /* host directory -> its names */
std::string *StateFile;                            /* where the tables are kept; "" none */

std::string &StateFileRef() {
    if (!StateFile) StateFile = new std::string;
    return *StateFile;
}

std::map<std::string, Directory> &TablesRef() {
    if (!Tables) Tables = new std::map<std::string, Directory>;
    return *Tables;
}

char Up(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

std::string Upper(const std::string &s) {
    std::string u = s;
    for (char &c : u) c = Up(c);
    return u;
}

/* ShortChar - whether a short name may hold the (upper-case) byte c. */
bool ShortChar(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '$': case '%': case '\'': case '-': case '_': case '@': case '~': case '`':
    case '!': case '(': case ')': case '{': case '}': case '^': case '#': case '&':
        return true;
    default:
        return false;
    }
}

/* Basis - the base (at most 8) and extension (at most 3) that Windows 95
 * makes of a long name; *tail is set when the name had to be changed to
 * get there, so that a numeric tail is needed. */
void Basis(const std::string &longName, std::string *base, std::string *ext, bool *tail) {
    std::string s;
    bool changed = false;
    for (char c : longName) {
        if (c == ' ') changed = true;   /* spaces are dropped */
        else s += Up(c);
    }
    size_t lead = 0;
    while (lead < s.size() && s[lead] == '.') lead++;
    if (lead) changed = true;
    s = s.substr(lead);
    size_t dot = s.rfind('.');
    std::string b = dot == std::string::npos ? s : s.substr(0, dot);
    std::string e = dot == std::string::npos ? "" : s.substr(dot + 1);
    /* One part (base or extension) cleaned and cut to most characters. */
    auto clean = [&changed](const std::string &part, size_t most) {
        std::string out;
        for (char c : part) {
            if (c == '.') {
                changed = true;   /* points but the last are dropped */
                continue;
            }
            if (!ShortChar((unsigned char)c)) {
                changed = true;
                c = '_';
            }
            out += c;
        }
        if (out.size() > most) {
            out.resize(most);
            changed = true;
        }
        return out;
    };
    std::string cleanBase = clean(b, 8);
    std::string cleanExt = clean(e, 3);
    if (cleanBase.empty()) {
        cleanBase = "_";
        changed = true;
    }
    *base = cleanBase;
    *ext = cleanExt;
    *tail = changed;
}

/* Taken - whether candidate is already some other entry's short name or
 * the long name of some other entry of the directory. */
bool Taken(const Directory &dir, const std::vector<std::string> &onDisk,
           const std::string &self, const std::string &candidate) {
    for (auto &kv : dir.shortOf)
        if (kv.first != self && EqualNoCase(kv.second, candidate)) return true;
    for (auto &n : onDisk)
        if (n != self && EqualNoCase(n, candidate)) return true;
    return false;
}

/* Give - the short name of a long name new to the directory. */
std::string Give(const Directory &dir, const std::vector<std::string> &onDisk,
                 const std::string &longName) {
    if (IsShortForm(longName)) return longName;
    std::string base, ext;
    bool tail;
    Basis(longName, &base, &ext, &tail);
    std::string dotExt = ext.empty() ? "" : "." + ext;
    if (!tail && !Taken(dir, onDisk, longName, base + dotExt)) return base + dotExt;
    for (unsigned n = 1; n < 1000000; n++) {
        std::string t = "~" + std::to_string(n);
        std::string candidate = base.substr(0, 8 - t.size()) + t + dotExt;
        if (!Taken(dir, onDisk, longName, candidate)) return candidate;
    }
    return base + dotExt;   /* a directory of a million clashes: not reached */
}

void SaveState();

/* Refresh - brings the table of dirHost up to date with the disk; the
 * caller holds NamesLock.  A change is written to the state file. */
Directory &Refresh(const std::string &dirHost) {
    Directory &dir = TablesRef()[dirHost];
    std::vector<std::string> onDisk;
    if (DIR *d = ::opendir(dirHost.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") onDisk.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(onDisk.begin(), onDisk.end());
    bool changed = false;
    for (auto it = dir.shortOf.begin(); it != dir.shortOf.end();) {
        if (!std::binary_search(onDisk.begin(), onDisk.end(), it->first)) {
            it = dir.shortOf.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    struct Fresh {
        std::string name;
        struct timespec mtime;
    };
    std::vector<Fresh> fresh;
    for (auto &n : onDisk) {
        if (dir.shortOf.count(n)) continue;
        struct stat st{};
        ::lstat((dirHost + "/" + n).c_str(), &st);
        fresh.push_back({n, st.st_mtim});
    }
    std::sort(fresh.begin(), fresh.end(), [](const Fresh &a, const Fresh &b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return a.name < b.name;
    });
    for (auto &f : fresh) dir.shortOf[f.name] = Give(dir, onDisk, f.name);
    if (changed || !fresh.empty()) SaveState();
    return dir;
}

/* Relative - dirHost as a path below the machine root ("" for the root
 * itself), so that the state names no host path; false when dirHost is
 * not below the root. */
bool Relative(const std::string &dirHost, std::string *rel) {
    const std::string &root = sim::MachineRoot();
    if (root.empty() || dirHost.compare(0, root.size(), root) != 0) return false;
    if (dirHost.size() == root.size()) {
        *rel = "";
        return true;
    }
    if (dirHost[root.size()] != '/') return false;
    *rel = dirHost.substr(root.size() + 1);
    return true;
}

/* Plain - whether text can stand in a line of the state file. */
bool Plain(const std::string &text) {
    return text.find('\t') == std::string::npos && text.find('\n') == std::string::npos;
}

/* SaveState - writes every table to the state file, if one is named; the
 * caller holds NamesLock.  One "DIRECTORY<tab>LONG<tab>SHORT" a line,
 * DIRECTORY relative to the machine root.  A name holding a tab or a line
 * feed (no Windows name does) is left out and numbered again next time. */
void SaveState() {
    const std::string &file = StateFileRef();
    if (file.empty()) return;
    std::string text;
    for (auto &d : TablesRef()) {
        std::string rel;
        if (!Relative(d.first, &rel) || !Plain(rel)) continue;
        for (auto &kv : d.second.shortOf)
            if (Plain(kv.first)) text += rel + '\t' + kv.first + '\t' + kv.second + '\n';
    }
    sim::WriteWholeFile(file, text);
}

/* LoadState - the tables of the state file; the caller holds NamesLock.
 * Entries whose file is gone are forgotten at the next look. */
void LoadState(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    const std::string &root = sim::MachineRoot();
    while (std::getline(in, line)) {
        size_t a = line.find('\t');
        size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        std::string rel = line.substr(0, a);
        std::string dirHost = rel.empty() ? root : root + "/" + rel;
        TablesRef()[dirHost].shortOf[line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
}

void Reset() {
    std::lock_guard<std::mutex> g(NamesLock);
    TablesRef().clear();
    StateFileRef().clear();
}

struct Registrar {
    Registrar() { sim::RegisterReset(Reset); }
} TheRegistrar;

} // namespace

bool IsShortForm(const std::string &name) {
    if (name.empty() || name.size() > 12) return false;
    size_t dot = name.find('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext) {
        if (c >= 'a' && c <= 'z') return false;
        if (!ShortChar((unsigned char)c)) return false;
    }
    return true;
}

std::string ShortNameOf(const std::string &dirHost, const std::string &longName) {
    std::lock_guard<std::mutex> g(NamesLock);
    Directory &dir = Refresh(dirHost);
    auto it = dir.shortOf.find(longName);
    return it == dir.shortOf.end() ? "" : it->second;
}

std::map<std::string, std::string> ShortNamesIn(const std::string &dirHost) {
    std::lock_guard<std::mutex> g(NamesLock);
    return Refresh(dirHost).shortOf;
}

std::string LongNameOfShort(const std::string &dirHost, const std::string &shortName) {
    if (!IsShortForm(Upper(shortName))) return "";
    std::lock_guard<std::mutex> g(NamesLock);
    Directory &dir = Refresh(dirHost);
    for (auto &kv : dir.shortOf)
        if (EqualNoCase(kv.second, shortName)) return kv.first;
    return "";
}

void NoteNewEntry(const std::string &dirHost) {
    std::lock_guard<std::mutex> g(NamesLock);
    Refresh(dirHost);
}

} // namespace kernel32

void sim::KeepShortNamesIn(const std::string &hostFile) {
    std::lock_guard<std::mutex> g(kernel32::NamesLock);
    kernel32::TablesRef().clear();
    kernel32::StateFileRef() = hostFile;
    if (!hostFile.empty()) kernel32::LoadState(hostFile);
}
