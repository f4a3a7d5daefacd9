/*
 * names.cpp - the names of Windows Sockets 1.1 on the host:
 * gethostbyname (the machine's resolver table, then Linux's resolver when
 * allowed, as a blocking call), getservbyname, inet_addr, inet_ntoa and
 * the byte-order helpers, with the tables' controls.
 */
#include "winsock_internal.h"

#include "w32kernel.h"
#include "faults.h"
#include "sim_sock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace wsock32;

namespace wsock32 {

ULONG Dotted(const std::string &text) {
    return inet_addr(text.c_str());
}

bool SameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

/* DefaultTables - the host and service tables of a fresh machine. */
void DefaultTables(Machine &m) {
    m.hosts.clear();
    m.hosts.push_back(HostRow{"localhost", {htonl(INADDR_LOOPBACK)}});
    m.services.clear();
    /* As the services file of the system has it: "printer 515/tcp spooler". */
    m.services.push_back(ServiceRow{"printer", {"spooler"}, 515, "tcp"});
}

} // namespace wsock32

namespace {

/* ServiceNamed - whether the row has name as its name or an alias. */
bool ServiceNamed(const ServiceRow &row, const std::string &name) {
    if (SameText(row.name, name)) return true;
    for (const std::string &al : row.aliases)
        if (SameText(al, name)) return true;
    return false;
}

} // namespace

/* ======================== names ======================== */

namespace {

/* Lookup - one host-name lookup by Linux's resolver, shared between the
 * waiting call and the thread doing it (which may outlive a cancelled
 * call). */
struct Lookup {
    std::mutex lock;
    bool done = false;
    int err = 0;
    std::vector<uint32_t> addrs;
    std::string canonical;
    int wakeFd = -1;             /* the waiting thread's, while it waits */
};

/* TableLookup - a name that is itself a dotted address, then the
 * resolver table; true when the name is known there.  A dotted address
 * answers with itself: its text as the official name, its address as
 * the only entry. */
bool TableLookup(const std::string &name, std::vector<ULONG> *addrs, std::string *canonical) {
    if (!name.empty() && std::isdigit((unsigned char)name[0])) {
        ULONG a = inet_addr(name.c_str());
        if (a != INADDR_NONE) {
            addrs->assign(1, a);
            *canonical = name;
            return true;
        }
    }
    std::lock_guard<std::mutex> g(Lock);
    for (const HostRow &row : M.hosts) {
        if (SameText(row.name, name)) {
            *addrs = row.addrs;
            *canonical = row.name;
            return true;
        }
    }
    return false;
}

} // namespace

struct hostent *gethostbyname(const char *name) {
    int e = Check();
    if (e) { Err(e); return nullptr; }
    if (!name) { Err(WSAEFAULT); return nullptr; }
    std::string text(name);
    {
        std::lock_guard<std::mutex> g(Lock);
        M.lookups.push_back(text);
    }
    std::vector<ULONG> addrs;
    std::string canonical;
    bool system;
    {
        std::lock_guard<std::mutex> g(Lock);
        system = M.systemResolver;
    }
    bool known = TableLookup(text, &addrs, &canonical);
    int result = known ? 0 : WSAHOST_NOT_FOUND;

    /* The lookup is a blocking call: the hook runs at least once, and
     * while Linux's resolver works on a thread of its own. */
    ThreadState &ts = TS();
    std::shared_ptr<Lookup> job;
    if (!known && system) {
        job = std::make_shared<Lookup>();
        std::thread([job, text] {
            std::vector<uint32_t> found;
            std::string canon;
            int r = wsock32::Resolve(text, &found, &canon);
            std::lock_guard<std::mutex> g(job->lock);
            job->done = true;
            job->err = r;
            job->addrs = found;
            job->canonical = canon;
            if (job->wakeFd >= 0) Wake(job->wakeFd);
        }).detach();
    }
    bool first = true;
    e = Block("gethostbyname", nullptr, -1, 0, [&]() -> int {
        if (job) {
            std::lock_guard<std::mutex> g(job->lock);
            job->wakeFd = ts.wakeFd;
        }
        if (first) {
            /* One round of the hook before any answer. */
            first = false;
            return kEWOULDBLOCK;
        }
        if (LookupsHeld) return kEWOULDBLOCK;
        if (job) {
            std::lock_guard<std::mutex> g(job->lock);
            if (!job->done) return kEWOULDBLOCK;
        }
        return 0;
    });
    if (job) {
        std::lock_guard<std::mutex> g(job->lock);
        job->wakeFd = -1;
        if (e == 0 && job->done) {
            result = job->err;
            addrs.assign(job->addrs.begin(), job->addrs.end());
            canonical = job->canonical.empty() ? text : job->canonical;
        }
    }
    if (e) { Err(e); return nullptr; }
    if (sim::ShouldFail("gethostbyname")) { Err(WSANO_RECOVERY); return nullptr; }
    if (result) { Err(result); return nullptr; }

    HostRecord &h = ts.host;
    h.name = canonical;
    h.addrs = addrs;
    h.addrList.clear();
    for (ULONG &a : h.addrs) h.addrList.push_back((char *)&a);
    h.addrList.push_back(nullptr);
    h.aliasList[0] = nullptr;
    h.he.h_name = &h.name[0];
    h.he.h_aliases = h.aliasList;
    h.he.h_addrtype = AF_INET;
    h.he.h_length = 4;
    h.he.h_addr_list = h.addrList.data();
    return &h.he;
}

struct servent *getservbyname(const char *name, const char *proto) {
    int e = Check();
    if (e) { Err(e); return nullptr; }
    if (!name) { Err(WSAEFAULT); return nullptr; }
    if (sim::ShouldFail("getservbyname")) { Err(WSANO_RECOVERY); return nullptr; }
    ServiceRow found;
    bool ok = false;
    {
        std::lock_guard<std::mutex> g(Lock);
        for (const ServiceRow &row : M.services) {
            if (ServiceNamed(row, name) && (!proto || SameText(row.proto, proto))) {
                found = row;
                ok = true;
                break;
            }
        }
    }
    if (!ok) { Err(WSANO_DATA); return nullptr; }
    ServRecord &r = TS().serv;
    r.name = found.name;
    r.proto = found.proto;
    r.aliases = found.aliases;
    r.aliasList.clear();
    for (std::string &al : r.aliases) r.aliasList.push_back(&al[0]);
    r.aliasList.push_back(nullptr);
    r.se.s_name = &r.name[0];
    r.se.s_aliases = r.aliasList.data();
    r.se.s_port = (short)htons((u_short)found.port);
    r.se.s_proto = &r.proto[0];
    return &r.se;
}

/* inet_addr - the Internet standard dot notation: one to four parts,
 * each decimal, octal (leading 0) or hexadecimal (leading 0x); the last
 * part fills all remaining bytes ("a.b" gives b 24 bits).  The text ends
 * at its terminator or at white space.  As on Windows 95 to XP, an empty
 * text (or one that starts with white space) gives 0; anything else that
 * is not an address gives INADDR_NONE. */
ULONG inet_addr(const char *cp) {
    if (!cp) return INADDR_NONE;
    auto isEnd = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (isEnd(*cp)) return 0;
    uint64_t parts[4];
    int n = 0;
    const char *p = cp;
    for (;;) {
        if (!std::isdigit((unsigned char)*p)) return INADDR_NONE;
        uint64_t v = 0;
        int base = 10;
        if (*p == '0') {
            base = 8;
            p++;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                p++;
                if (!std::isxdigit((unsigned char)*p)) return INADDR_NONE;
            }
        }
        for (;; p++) {
            int d;
            char c = *p;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            if (d >= base) return INADDR_NONE;
            v = v * (uint64_t)base + (uint64_t)d;
            if (v > 0xffffffffULL) return INADDR_NONE;
        }
        if (n == 4) return INADDR_NONE;
        parts[n++] = v;
        if (*p == '.') {
            p++;
            continue;
        }
        if (!isEnd(*p)) return INADDR_NONE;
        break;
    }
    uint64_t host;
    switch (n) {
    case 1:
        host = parts[0];
        break;
    case 2:
        if (parts[0] > 0xff || parts[1] > 0xffffff) return INADDR_NONE;
        host = (parts[0] << 24) | parts[1];
        break;
    case 3:
        if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return INADDR_NONE;
        host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
        break;
    default:
        for (int i = 0; i < 4; i++)
            if (parts[i] > 0xff) return INADDR_NONE;
        host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
        break;
    }
    return htonl((ULONG)host);
}

char *inet_ntoa(struct in_addr in) {
    if (sim::ShouldFail("inet_ntoa")) return nullptr;   /* sets no error */
    char *out = TS().ntoa;
    const u_char *b = (const u_char *)&in.S_un.S_addr;
    int pos = 0;
    for (int i = 0; i < 4; i++) {
        char digits[4];
        int nd = 0;
        unsigned v = b[i];
        do {
            digits[nd++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (nd) out[pos++] = digits[--nd];
        if (i < 3) out[pos++] = '.';
    }
    out[pos] = '\0';
    return out;
}

u_short htons(u_short hostshort) { return (u_short)((hostshort >> 8) | (hostshort << 8)); }

u_short ntohs(u_short netshort) { return htons(netshort); }

ULONG htonl(ULONG hostlong) {
    return ((hostlong & 0xffU) << 24) | ((hostlong & 0xff00U) << 8) | ((hostlong >> 8) & 0xff00U) |
           (hostlong >> 24);
}

ULONG ntohl(ULONG netlong) { return htonl(netlong); }

/* ======================== controls ======================== */

namespace sim {

void AddHost(const std::string &name, const std::string &dottedAddr) {
    ULONG a = Dotted(dottedAddr);
    std::lock_guard<std::mutex> g(Lock);
    for (HostRow &row : M.hosts) {
        if (SameText(row.name, name)) {
            row.addrs.push_back(a);
            return;
        }
    }
    M.hosts.push_back(HostRow{name, {a}});
}

void RemoveHost(const std::string &name) {
    std::lock_guard<std::mutex> g(Lock);
    M.hosts.erase(std::remove_if(M.hosts.begin(), M.hosts.end(),
                                 [&](const HostRow &r) { return SameText(r.name, name); }),
                  M.hosts.end());
}

void ClearHosts() {
    std::lock_guard<std::mutex> g(Lock);
    M.hosts.clear();
}

void UseSystemResolver(bool on) {
    std::lock_guard<std::mutex> g(Lock);
    M.systemResolver = on;
}

void HoldLookups(bool on) {
    LookupsHeld = on;
    if (!on) WakeAllWaiters();
}

void AddService(const std::string &name, int port, const std::string &proto) {
    std::lock_guard<std::mutex> g(Lock);
    /* A name already in the table for this protocol gets the new port:
     * getservbyname answers with the first row that matches, so a second
     * row would never be seen. */
    for (ServiceRow &row : M.services) {
        if (ServiceNamed(row, name) && SameText(row.proto, proto)) {
            row.port = port;
            return;
        }
    }
    M.services.push_back(ServiceRow{name, {}, port, proto});
}

void RemoveService(const std::string &name) {
    std::lock_guard<std::mutex> g(Lock);
    M.services.erase(std::remove_if(M.services.begin(), M.services.end(),
                                    [&](const ServiceRow &r) { return ServiceNamed(r, name); }),
                     M.services.end());
}

std::vector<std::string> HostLookups() {
    std::lock_guard<std::mutex> g(Lock);
    return M.lookups;
}

} // namespace sim
