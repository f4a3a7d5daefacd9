/*
 * registry.cpp - the host registry: the key tree, its handles and the
 * advapi32 calls over them.
 *
 * One mutex guards the whole tree and the handle table.  A key is shared
 * between the tree and the handles open on it; a deleted key is marked
 * and dropped from the tree, and its open handles then report
 * ERROR_KEY_DELETED until they are closed.  The REGEDIT4 text format is in
 * registry_text.cpp; the helpers of sim_registry.h are at the end here.
 *
 * Behaviour chosen where Windows versions differ, following Windows 95/98:
 * RegDeleteKeyA deletes the key with all its subkeys; every key has a
 * default value, which reads as an empty REG_SZ until one is written; no
 * key name (each part of a path) and no value name is longer than 255
 * characters: creating or writing a longer one fails with
 * ERROR_INVALID_PARAMETER and changes nothing.
 * Access rights asked for with RegOpenKeyExA are kept and enforced (a key
 * opened KEY_READ cannot be written), which is what NT does and what a
 * caller must be ready for.
 */
#include "registry_impl.h"

#include <cstring>

#include "faults.h"
#include "sim_machine.h"
#include "sim_registry.h"

namespace advapi32 {

std::mutex Lock;
KeyPtr Roots[RootCount];

/* Handle table: value -> open key and its access. */
struct OpenKey {
    KeyPtr key;
    REGSAM access;
};
static std::map<uintptr_t, OpenKey> Handles;  /* guarded by Lock */
static uintptr_t NextHandle = 0x10000;        /* guarded by Lock */

static const char *const RootNames[RootCount] = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

const char *RootName(int root) { return RootNames[root]; }

/* Ascii case folding: names compare ignoring case of A-Z only, so bytes
 * of the upper half compare as they are. */
static inline unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool SameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Fold((unsigned char)a[i]) != Fold((unsigned char)b[i])) return false;
    return true;
}

std::string FoldName(const std::string &name) {
    std::string folded(name);
    for (char &c : folded) c = (char)Fold((unsigned char)c);
    return folded;
}

/* FindChild - the subkey by name, from the index beside the ordered list,
 * so that a key of many subkeys is not scanned. */
KeyPtr FindChild(const KeyPtr &key, const std::string &name) {
    auto it = key->byName.find(FoldName(name));
    return it == key->byName.end() ? nullptr : it->second;
}

Value *FindValue(const KeyPtr &key, const std::string &name) {
    for (auto &v : key->values)
        if (SameName(v.name, name)) return &v;
    return nullptr;
}

std::vector<std::string> SplitPath(const std::string &path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

bool NameTooLong(const std::string &path) {
    for (auto &part : SplitPath(path))
        if (part.size() > MaxNameLength) return true;
    return false;
}

KeyPtr Walk(KeyPtr key, const std::string &path, bool create) {
    for (auto &part : SplitPath(path)) {
        KeyPtr child = FindChild(key, part);
        if (!child) {
            if (!create) return nullptr;
            child = std::make_shared<Key>();
            child->name = part;
            key->byName.emplace(FoldName(part), child);
            key->subkeys.push_back(child);
        }
        key = child;
    }
    return key;
}

void MarkDeleted(const KeyPtr &key) {
    key->deleted = true;
    for (auto &c : key->subkeys) MarkDeleted(c);
}

bool RemoveChild(const KeyPtr &parent, const std::string &name) {
    auto found = parent->byName.find(FoldName(name));
    if (found == parent->byName.end()) return false;
    KeyPtr child = found->second;
    parent->byName.erase(found);
    for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
        if (*it == child) {
            parent->subkeys.erase(it);
            break;
        }
    }
    MarkDeleted(child);
    return true;
}

void SetValue(const KeyPtr &key, const std::string &name, DWORD type, const std::string &bytes) {
    Value *v = FindValue(key, name);
    if (v) {
        v->type = type;
        v->bytes = bytes;
    } else {
        key->values.push_back(Value{name, type, bytes});
    }
}

int RootIndex(HKEY h) {
    uintptr_t v = (uintptr_t)h;
    if (v >= 0x80000000u && v < 0x80000000u + RootCount) return (int)(v - 0x80000000u);
    return -1;
}

int RootByName(const std::string &name) {
    for (int i = 0; i < RootCount; i++)
        if (SameName(name, RootNames[i])) return i;
    return -1;
}

KeyPtr ResolvePath(const std::string &fullPath, bool create) {
    std::string path = fullPath;
    int root = RootLocalMachine;
    size_t slash = path.find('\\');
    std::string first = path.substr(0, slash);
    int r = RootByName(first);
    if (r >= 0) {
        root = r;
        path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    return Walk(Roots[root], path, create);
}

void ResetAll() {
    for (auto &r : Roots) {
        if (r) MarkDeleted(r);
        r = std::make_shared<Key>();
    }
    Handles.clear();
}

int HandleCount() { return (int)Handles.size(); }

/* Resolve - the key of a handle (predefined or opened) with the access it
 * was opened with; *err says why not.  Lock held. */
static KeyPtr Resolve(HKEY h, REGSAM *access, LONG *err) {
    int root = RootIndex(h);
    if (root >= 0) {
        *access = KEY_ALL_ACCESS;
        return Roots[root];
    }
    auto it = Handles.find((uintptr_t)h);
    if (it == Handles.end()) {
        *err = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (it->second.key->deleted) {
        *err = ERROR_KEY_DELETED;
        return nullptr;
    }
    *access = it->second.access;
    return it->second.key;
}

/* NewHandle - a fresh handle on key.  Lock held. */
static HKEY NewHandle(const KeyPtr &key, REGSAM access) {
    uintptr_t v = NextHandle;
    NextHandle += 4;
    Handles[v] = OpenKey{key, access};
    return (HKEY)v;
}

static struct Registrar {
    Registrar() {
        {
            std::lock_guard<std::mutex> g(Lock);
            ResetAll();
        }
        sim::RegisterReset([] {
            sim::SetRegSetValueHook(nullptr);
            std::lock_guard<std::mutex> g(Lock);
            ResetAll();
        });
    }
} TheRegistrar;

/* OpenCommon - RegOpenKeyA/RegOpenKeyExA/RegCreateKeyA. */
static LONG OpenCommon(HKEY hKey, LPCSTR sub, REGSAM access, bool create, bool sameIfEmpty,
                       PHKEY out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    *out = NULL;
    std::lock_guard<std::mutex> g(Lock);
    REGSAM parentAccess = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr parent = Resolve(hKey, &parentAccess, &err);
    if (!parent) return err;
    if (!sub || !*sub) {
        if (sameIfEmpty) {
            *out = hKey;
            return ERROR_SUCCESS;
        }
        *out = RootIndex(hKey) >= 0 ? hKey : NewHandle(parent, access);
        return ERROR_SUCCESS;
    }
    KeyPtr key = Walk(parent, sub, false);
    if (!key && create) {
        if (!(parentAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        if (NameTooLong(sub)) return ERROR_INVALID_PARAMETER;
        key = Walk(parent, sub, true);
    }
    if (!key) return ERROR_FILE_NOT_FOUND;
    *out = NewHandle(key, access);
    return ERROR_SUCCESS;
}

} // namespace advapi32

using namespace advapi32;

/* ---- advapi32 calls ----------------------------------------------------- */

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (sim::ShouldFail("RegOpenKeyA")) {
        if (phkResult) *phkResult = NULL;
        return ERROR_ACCESS_DENIED;
    }
    return OpenCommon(hKey, lpSubKey, KEY_ALL_ACCESS, false, true, phkResult);
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
    if (sim::ShouldFail("RegOpenKeyExA")) {
        if (phkResult) *phkResult = NULL;
        return ERROR_ACCESS_DENIED;
    }
    return OpenCommon(hKey, lpSubKey, samDesired, false, false, phkResult);
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (sim::ShouldFail("RegCreateKeyA")) {
        if (phkResult) *phkResult = NULL;
        return ERROR_ACCESS_DENIED;
    }
    return OpenCommon(hKey, lpSubKey, KEY_ALL_ACCESS, true, true, phkResult);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    if (RootIndex(hKey) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> g(Lock);
    auto it = Handles.find((uintptr_t)hKey);
    if (it == Handles.end()) return ERROR_INVALID_HANDLE;
    Handles.erase(it);
    /* An injected failure still closes the key: the caller sees the
     * failure but holds nothing that it could close again. */
    if (sim::ShouldFail("RegCloseKey")) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    if (sim::ShouldFail("RegQueryValueExA")) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> g(Lock);
    REGSAM access = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr key = Resolve(hKey, &access, &err);
    if (!key) return err;
    if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::string name = lpValueName ? lpValueName : "";
    Value *v = FindValue(key, name);
    Value empty{"", REG_SZ, std::string(1, '\0')};
    if (!v) {
        /* Every key has a default value: an empty string until written. */
        if (!name.empty()) return ERROR_FILE_NOT_FOUND;
        v = &empty;
    }
    DWORD size = (DWORD)v->bytes.size();
    if (lpType) *lpType = v->type;
    if (!lpData) {
        if (lpcbData) *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        /* Too small: the size needed, and nothing written. */
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size) memcpy(lpData, v->bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

/* The test's hook of RegSetValueExA; guarded by SetValueHookLock. */
static std::mutex SetValueHookLock;
static sim::RegSetValueHookFn SetValueHook;

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE *lpData, DWORD cbData) {
    sim::RegSetValueHookFn hook;
    {
        std::lock_guard<std::mutex> h(SetValueHookLock);
        hook = SetValueHook;
    }
    if (hook) hook(lpValueName ? lpValueName : "");
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    if (sim::ShouldFail("RegSetValueExA")) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> g(Lock);
    REGSAM access = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr key = Resolve(hKey, &access, &err);
    if (!key) return err;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (lpValueName && strlen(lpValueName) > MaxNameLength) return ERROR_INVALID_PARAMETER;
    SetValue(key, lpValueName ? lpValueName : "", dwType,
             std::string((const char *)lpData, cbData));
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    if (sim::ShouldFail("RegEnumKeyA")) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> g(Lock);
    REGSAM access = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr key = Resolve(hKey, &access, &err);
    if (!key) return err;
    if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    if (!lpName) return ERROR_INVALID_PARAMETER;
    const std::string &name = key->subkeys[dwIndex]->name;
    if (name.size() + 1 > cchName) return ERROR_MORE_DATA;
    memcpy(lpName, name.c_str(), name.size() + 1);
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    if (sim::ShouldFail("RegEnumValueA")) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> g(Lock);
    REGSAM access = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr key = Resolve(hKey, &access, &err);
    if (!key) return err;
    if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value &v = key->values[dwIndex];
    DWORD size = (DWORD)v.bytes.size();
    /* The name count is in characters without the zero on return. */
    if (v.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
    *lpcchValueName = (DWORD)v.name.size();
    if (lpType) *lpType = v.type;
    if (lpData && size) memcpy(lpData, v.bytes.data(), size);
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (sim::ShouldFail("RegDeleteKeyA")) return ERROR_ACCESS_DENIED;
    if (!lpSubKey || !*lpSubKey) return ERROR_BADKEY;
    std::lock_guard<std::mutex> g(Lock);
    REGSAM access = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr key = Resolve(hKey, &access, &err);
    if (!key) return err;
    /* Walk to the parent of the last component, then drop its subtree.
     * A name of backslashes only names no subkey. */
    std::vector<std::string> parts = SplitPath(lpSubKey);
    if (parts.empty()) return ERROR_BADKEY;
    std::string last = parts.back();
    parts.pop_back();
    KeyPtr parent = key;
    for (auto &p : parts) {
        parent = FindChild(parent, p);
        if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    if (!RemoveChild(parent, last)) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    std::lock_guard<std::mutex> g(Lock);
    REGSAM access = 0;
    LONG err = ERROR_SUCCESS;
    KeyPtr key = Resolve(hKey, &access, &err);
    if (!key) return err;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::string name = lpValueName ? lpValueName : "";
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (SameName(it->name, name)) {
            key->values.erase(it);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

/* ---- sim helpers -------------------------------------------------------- */

namespace sim {

void RegSetRaw(const std::string &keyPath, const std::string &name, DWORD type,
               const std::string &bytes) {
    std::lock_guard<std::mutex> g(Lock);
    SetValue(ResolvePath(keyPath, true), name, type, bytes);
}

void RegSetString(const std::string &keyPath, const std::string &name, const std::string &text) {
    RegSetRaw(keyPath, name, REG_SZ, text + std::string(1, '\0'));
}

void RegSetDword(const std::string &keyPath, const std::string &name, DWORD value) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; i++) b[i] = (char)((value >> (8 * i)) & 0xff);
    RegSetRaw(keyPath, name, REG_DWORD, b);
}

RegValue RegGetValue(const std::string &keyPath, const std::string &name) {
    std::lock_guard<std::mutex> g(Lock);
    RegValue r;
    KeyPtr key = ResolvePath(keyPath, false);
    if (!key) return r;
    Value *v = FindValue(key, name);
    if (!v) return r;
    r.found = true;
    r.type = v->type;
    r.bytes = v->bytes;
    return r;
}

std::string RegGetString(const std::string &keyPath, const std::string &name) {
    RegValue v = RegGetValue(keyPath, name);
    if (!v.found) return "";
    return std::string(v.bytes.c_str());
}

bool RegKeyExists(const std::string &keyPath) {
    std::lock_guard<std::mutex> g(Lock);
    return ResolvePath(keyPath, false) != nullptr;
}

void RegCreatePath(const std::string &keyPath) {
    std::lock_guard<std::mutex> g(Lock);
    ResolvePath(keyPath, true);
}

void RegDeletePath(const std::string &keyPath) {
    std::lock_guard<std::mutex> g(Lock);
    size_t slash = keyPath.rfind('\\');
    if (slash == std::string::npos) return;
    KeyPtr parent = ResolvePath(keyPath.substr(0, slash), false);
    if (parent) RemoveChild(parent, keyPath.substr(slash + 1));
}

std::vector<std::string> RegSubkeyNames(const std::string &keyPath) {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> names;
    KeyPtr key = ResolvePath(keyPath, false);
    if (key)
        for (auto &c : key->subkeys) names.push_back(c->name);
    return names;
}

std::vector<std::string> RegValueNames(const std::string &keyPath) {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> names;
    KeyPtr key = ResolvePath(keyPath, false);
    if (key)
        for (auto &v : key->values) names.push_back(v.name);
    return names;
}

int RegOpenHandles() {
    std::lock_guard<std::mutex> g(Lock);
    return HandleCount();
}

void SetRegSetValueHook(RegSetValueHookFn hook) {
    std::lock_guard<std::mutex> h(SetValueHookLock);
    SetValueHook = std::move(hook);
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList RegistryPoints({"RegOpenKeyA", "RegCreateKeyA", "RegQueryValueExA", "RegSetValueExA", "RegEnumKeyA",
                                          "RegDeleteKeyA", "RegCloseKey", "RegOpenKeyExA", "RegEnumValueA"});
} // namespace
