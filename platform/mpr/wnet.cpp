/*
 * wnet.cpp - the host's network connections and the mpr enumeration
 * calls over them.
 *
 * Tests fill a list of current connections (local device name, remote
 * name).  WNetOpenEnumA takes a snapshot of the connections of the asked
 * type; WNetEnumResourceA hands them out in order, NETRESOURCEA records at
 * the front of the caller's buffer and their texts packed from its end.
 * The whole network (RESOURCE_GLOBALNET) is an empty enumeration: the
 * host models no servers to browse.  One mutex guards the list and the
 * enumeration handles.
 */
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "faults.h"
#include "kernel_internal.h"
#include "sim_machine.h"
#include "sim_net.h"
#include "w32base.h"
#include "w32kernel.h"
#include "w32net.h"

namespace {

struct Enumeration {
    DWORD scope;
    std::vector<sim::NetConnection> items;
    size_t next = 0;
};

std::mutex Lock;                          /* guards the three below */
std::vector<sim::NetConnection> Connections;
std::map<uintptr_t, Enumeration> Enums;
uintptr_t NextHandle = 0x7E000000;
sim::NetEnumHookFn EnumHook;              /* guarded by HookLock */
std::mutex HookLock;

DWORD Fail(DWORD code) {
    SetLastError(code);
    return code;
}

size_t OptSize(const std::string &s) { return s.empty() ? 0 : s.size() + 1; }

size_t EntrySize(const sim::NetConnection &c) {
    return sizeof(NETRESOURCEA) + OptSize(c.localName) + OptSize(c.remoteName) +
           OptSize(c.comment) + OptSize(c.provider);
}

void ResetNet() {
    std::lock_guard<std::mutex> g(Lock);
    Connections.clear();
    Enums.clear();
    std::lock_guard<std::mutex> h(HookLock);
    EnumHook = nullptr;
}

struct Registrar {
    Registrar() { sim::RegisterReset(ResetNet); }
} TheRegistrar;

} // namespace

DWORD WINAPI WNetOpenEnumA(DWORD dwScope, DWORD dwType, DWORD dwUsage,
                           LPNETRESOURCEA lpNetResource, LPHANDLE lphEnum) {
    if (lphEnum) *lphEnum = NULL;
    if (sim::ShouldFail("WNetOpenEnumA")) return Fail(ERROR_NO_NETWORK);
    if (!lphEnum || dwType > RESOURCETYPE_PRINT) return Fail(ERROR_INVALID_PARAMETER);
    Enumeration e;
    e.scope = dwScope;
    std::lock_guard<std::mutex> g(Lock);
    if (dwScope == RESOURCE_CONNECTED || dwScope == RESOURCE_REMEMBERED) {
        for (auto &c : Connections)
            if (dwType == RESOURCETYPE_ANY || c.type == dwType) e.items.push_back(c);
    } else if (dwScope != RESOURCE_GLOBALNET) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    uintptr_t v = NextHandle;
    NextHandle += 8;
    Enums[v] = e;
    *lphEnum = (HANDLE)v;
    return NO_ERROR;
}

DWORD WINAPI WNetEnumResourceA(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer,
                               LPDWORD lpBufferSize) {
    sim::NetEnumHookFn hook;
    {
        std::lock_guard<std::mutex> h(HookLock);
        hook = EnumHook;
    }
    if (hook) hook();
    if (sim::ShouldFail("WNetEnumResourceA")) return Fail(ERROR_NO_NETWORK);
    if (!lpcCount || !lpBufferSize) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(Lock);
    auto it = Enums.find((uintptr_t)hEnum);
    if (it == Enums.end()) return Fail(ERROR_INVALID_HANDLE);
    Enumeration &e = it->second;
    if (e.next >= e.items.size()) {
        *lpcCount = 0;
        return Fail(ERROR_NO_MORE_ITEMS);
    }

    /* How many of the remaining entries fit, up to the count asked for. */
    DWORD want = *lpcCount;
    size_t n = 0, total = 0;
    while (e.next + n < e.items.size() && n < want) {
        size_t s = EntrySize(e.items[e.next + n]);
        if (!lpBuffer || total + s > *lpBufferSize) break;
        total += s;
        n++;
    }
    if (n == 0) {
        *lpBufferSize = (DWORD)EntrySize(e.items[e.next]);
        return Fail(ERROR_MORE_DATA);
    }

    LPBYTE base = (LPBYTE)lpBuffer;
    LPBYTE end = base + *lpBufferSize;
    auto put = [&end](const std::string &s) -> LPSTR {
        if (s.empty()) return NULL;
        end -= s.size() + 1;
        memcpy(end, s.c_str(), s.size() + 1);
        return (LPSTR)end;
    };
    for (size_t i = 0; i < n; i++) {
        const sim::NetConnection &c = e.items[e.next + i];
        NETRESOURCEA r;
        r.dwScope = e.scope;
        r.dwType = c.type;
        r.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
        r.dwUsage = RESOURCEUSAGE_CONNECTABLE;
        r.lpLocalName = put(c.localName);
        r.lpRemoteName = put(c.remoteName);
        r.lpComment = put(c.comment);
        r.lpProvider = put(c.provider);
        memcpy(base + i * sizeof(NETRESOURCEA), &r, sizeof r);
    }
    e.next += n;
    *lpcCount = (DWORD)n;
    return NO_ERROR;
}

/* An injected failure reports ERROR_NO_NETWORK but ends the enumeration
 * all the same, as the other release calls of the machine do: the caller
 * holds nothing it could close again. */
DWORD WINAPI WNetCloseEnum(HANDLE hEnum) {
    bool fail = sim::ShouldFail("WNetCloseEnum");
    std::lock_guard<std::mutex> g(Lock);
    if (!Enums.erase((uintptr_t)hEnum)) return Fail(ERROR_INVALID_HANDLE);
    return fail ? Fail(ERROR_NO_NETWORK) : NO_ERROR;
}

namespace sim {

void AddNetConnection(const NetConnection &connection) {
    std::lock_guard<std::mutex> g(Lock);
    Connections.push_back(connection);
}

void AddNetConnection(const std::string &localName, const std::string &remoteName) {
    NetConnection c;
    c.localName = localName;
    c.remoteName = remoteName;
    AddNetConnection(c);
}

void ClearNetConnections() {
    std::lock_guard<std::mutex> g(Lock);
    Connections.clear();
}

bool RemoveNetConnection(const std::string &localName) {
    std::lock_guard<std::mutex> g(Lock);
    for (auto it = Connections.begin(); it != Connections.end(); ++it) {
        if (kernel32::EqualNoCase(it->localName, localName)) {
            Connections.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<NetConnection> NetConnections() {
    std::lock_guard<std::mutex> g(Lock);
    return Connections;
}

void SetNetEnumHook(NetEnumHookFn hook) {
    std::lock_guard<std::mutex> h(HookLock);
    EnumHook = std::move(hook);
}

int OpenNetEnums() {
    std::lock_guard<std::mutex> g(Lock);
    return (int)Enums.size();
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList NetPoints({"WNetOpenEnumA", "WNetEnumResourceA", "WNetCloseEnum"});
} // namespace
