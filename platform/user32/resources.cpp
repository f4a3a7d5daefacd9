/*
 * resources.cpp - the modules' compiled resources on the host: the .res
 * file that mingw-w64's windres makes of a resource script, registered by
 * the module's generated source when the module is loaded, and read here:
 * string blocks (LoadStringA), dialog templates (DLGTEMPLATE and
 * DLGTEMPLATEEX) for the dialog manager, icons, and FindResourceA and
 * friends over the raw entries.
 *
 * A module's HINSTANCE is its load address (dladdr's dli_fbase of an
 * address inside it), the value a loader would hand the module's entry
 * point; the tests' program, which links the system statically, has the
 * program's own load address.
 *
 * .res layout (each record DWORD-aligned): DataSize, HeaderSize, TYPE and
 * NAME (0xFFFF and a WORD id, or a zero-terminated UTF-16 name), padding to
 * a DWORD, DataVersion, MemoryFlags (WORD), LanguageId (WORD), Version,
 * Characteristics, then DataSize bytes of data.  The first record is empty.
 */
#include "user_internal.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_user.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace user32 {

namespace {

struct ResName {
    bool isId = true;
    WORD id = 0;
    std::string name;  /* upper case, for names given as text */
};

struct ResEntry {
    ResName type;
    ResName name;
    WORD language = 0;
    const BYTE *data = nullptr;
    DWORD size = 0;
};

struct Module {
    std::vector<ResEntry> entries;
};

std::mutex ResLock;                          /* guards the two below */
std::map<HINSTANCE, Module> *Modules;        /* built on first use */
HINSTANCE LastModule = nullptr;            /* the first module registered */

/* A bounded reader over little-endian bytes. */
struct Reader {
    const BYTE *p;
    size_t size;
    size_t pos = 0;
    bool ok = true;

    WORD Word() {
        if (pos + 2 > size) {
            ok = false;
            return 0;
        }
        WORD v = (WORD)(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return v;
    }
    DWORD Dword() {
        WORD lo = Word();
        WORD hi = Word();
        return (DWORD)lo | ((DWORD)hi << 16);
    }
    void Align(size_t n) { pos = (pos + n - 1) / n * n; }
    /* A zero-terminated UTF-16 text, made 8-bit (Latin-1, else '?'). */
    std::string Text() {
        std::string s;
        for (;;) {
            WORD c = Word();
            if (!ok || c == 0) break;
            s += c < 0x100 ? (char)c : '?';
        }
        return s;
    }
    /* sz_Or_Ord: 0 (none), 0xFFFF and an ordinal, or a text. */
    void TextOrOrdinal(std::string *text, int *ordinal) {
        if (pos + 2 > size) {
            ok = false;
            return;
        }
        WORD first = (WORD)(p[pos] | (p[pos + 1] << 8));
        if (first == 0xFFFF) {
            Word();
            *ordinal = Word();
        } else {
            *text = Text();
        }
    }
};

ResName ReadName(Reader &r) {
    ResName n;
    if (r.pos + 2 <= r.size && (r.p[r.pos] | (r.p[r.pos + 1] << 8)) == 0xFFFF) {
        r.Word();
        n.id = r.Word();
        return n;
    }
    n.isId = false;
    n.name = r.Text();
    for (auto &c : n.name) c = (char)toupper((unsigned char)c);
    return n;
}

bool NameMatches(const ResName &n, LPCSTR want) {
    if (IS_INTRESOURCE(want)) return n.isId && n.id == (WORD)(uintptr_t)want;
    std::string w = want;
    if (!w.empty() && w[0] == '#') return n.isId && n.id == (WORD)atoi(w.c_str() + 1);
    for (auto &c : w) c = (char)toupper((unsigned char)c);
    return !n.isId && n.name == w;
}

std::map<HINSTANCE, Module> &ModulesLocked() {
    if (!Modules) Modules = new std::map<HINSTANCE, Module>;
    return *Modules;
}

const ResEntry *FindEntry(HINSTANCE inst, LPCSTR type, LPCSTR name) {
    std::lock_guard<std::mutex> g(ResLock);
    auto &mods = ModulesLocked();
    if (!inst) inst = LastModule;
    auto it = mods.find(inst);
    if (it == mods.end()) return nullptr;
    for (auto &e : it->second.entries)
        if (NameMatches(e.type, type) && NameMatches(e.name, name)) return &e;
    return nullptr;
}

std::string CanonicalClass(int atom, const std::string &text) {
    switch (atom) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    default: break;
    }
    std::string up = text;
    for (auto &c : up) c = (char)toupper((unsigned char)c);
    if (up == "BUTTON" || up == "EDIT" || up == "STATIC") return up;
    if (up == "SYSLISTVIEW32") return "SysListView32";
    return text;
}

bool ParseDialog(const BYTE *data, DWORD size, DialogTemplate *out) {
    Reader r{data, size};
    bool ex = size >= 4 && r.p[0] == 1 && r.p[1] == 0 && r.p[2] == 0xFF && r.p[3] == 0xFF;
    WORD count;
    if (ex) {
        r.Word();  /* dlgVer */
        r.Word();  /* signature */
        r.Dword(); /* helpID */
        out->exStyle = r.Dword();
        out->style = r.Dword();
    } else {
        out->style = r.Dword();
        out->exStyle = r.Dword();
    }
    count = r.Word();
    out->x = (short)r.Word();
    out->y = (short)r.Word();
    out->cx = (short)r.Word();
    out->cy = (short)r.Word();
    std::string menu, cls;
    int menuOrd = -1, clsOrd = -1;
    r.TextOrOrdinal(&menu, &menuOrd);
    r.TextOrOrdinal(&cls, &clsOrd);
    out->caption = r.Text();
    if (out->style & DS_SETFONT) {
        out->pointSize = r.Word();
        if (ex) {
            r.Word(); /* weight */
            r.Word(); /* italic, charset */
        }
        out->font = r.Text();
    }
    for (WORD i = 0; i < count && r.ok; i++) {
        DialogItem item;
        r.Align(4);
        if (ex) {
            r.Dword(); /* helpID */
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = (short)r.Word();
        item.y = (short)r.Word();
        item.cx = (short)r.Word();
        item.cy = (short)r.Word();
        item.id = ex ? (int)r.Dword() : (int)r.Word();
        std::string itemCls;
        int atom = -1;
        r.TextOrOrdinal(&itemCls, &atom);
        item.cls = CanonicalClass(atom, itemCls);
        r.TextOrOrdinal(&item.text, &item.textOrdinal);
        WORD extra = r.Word();
        r.pos += extra;
        if (r.pos > r.size) r.ok = false;
        out->items.push_back(item);
    }
    return r.ok;
}

} // namespace

bool LoadDialogTemplate(HINSTANCE inst, LPCSTR name, DialogTemplate *out) {
    const ResEntry *e = FindEntry(inst, RT_DIALOG, name);
    return e && ParseDialog(e->data, e->size, out);
}

void ResetResourcesState() {}

} // namespace user32

using namespace user32;

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    const ResEntry *e = FindEntry(instance, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1));
    if (!e || sim::ShouldFail("LoadStringA")) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    /* A block holds 16 counted UTF-16 strings; ours is number id % 16. */
    Reader r{e->data, e->size};
    for (UINT i = 0; i < (id & 15) && r.ok; i++) {
        WORD len = r.Word();
        r.pos += (size_t)len * 2;
    }
    WORD len = r.Word();
    if (!r.ok || len == 0) return 0;
    int n = 0;
    for (WORD i = 0; i < len && n < size - 1; i++) {
        WORD c = r.Word();
        if (!r.ok) break;
        buffer[n++] = c < 0x100 ? (char)c : '?';
    }
    buffer[n] = 0;
    return n;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance && IS_INTRESOURCE(name))
        return (HICON)(uintptr_t)(0x20000 + (WORD)(uintptr_t)name); /* IDI_* of the system */
    const ResEntry *e = FindEntry(instance, RT_GROUP_ICON, name);
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return (HICON)(void *)e->data;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    const ResEntry *e = FindEntry(module, type, name);
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return (HRSRC)(void *)e;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    return resource ? (HGLOBAL)((const ResEntry *)(void *)resource)->data : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    return resource ? ((const ResEntry *)(void *)resource)->size : 0;
}

namespace sim {

HINSTANCE ModuleHandleOf(const void *address) {
    Dl_info info;
    if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
    return (HINSTANCE)info.dli_fbase;
}

HINSTANCE ModuleHandle() {
    std::lock_guard<std::mutex> g(ResLock);
    return LastModule;
}

int RegisterModuleResources(const void *anchor, const unsigned char *res, size_t size) {
    HINSTANCE inst = ModuleHandleOf(anchor);
    if (!inst) inst = (HINSTANCE)anchor;
    Module m;
    Reader r{res, size};
    while (r.ok && r.pos + 8 <= size) {
        size_t start = r.pos;
        DWORD dataSize = r.Dword();
        DWORD headerSize = r.Dword();
        ResEntry e;
        e.type = ReadName(r);
        e.name = ReadName(r);
        r.Align(4);
        r.Dword(); /* DataVersion */
        r.Word();  /* MemoryFlags */
        e.language = r.Word();
        if (!r.ok || headerSize < 8 || start + headerSize + dataSize > size) break;
        e.data = res + start + headerSize;
        e.size = dataSize;
        if (dataSize || !e.type.isId || e.type.id) m.entries.push_back(e);
        r.pos = start + headerSize + dataSize;
        r.Align(4);
    }
    std::lock_guard<std::mutex> g(ResLock);
    ModulesLocked()[inst] = std::move(m);
    if (!LastModule) LastModule = inst; /* the program's own module registers first */
    return 1;
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList ResourcePoints({"LoadStringA"});
} // namespace
