/*
 * machine.cpp - opening and saving a machine directory; loading the module.
 */
#include "machine.h"

#include "platform/sim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace ktxspool {

std::string MachineDirOf(const std::string &option) {
    if (!option.empty()) return option;
    if (const char *env = std::getenv("KTX_MACHINE"); env && *env) return env;
    return "ktxmachine";
}

namespace {

bool WaitForLock = true; /* --no-wait: refuse a machine in use instead */

bool WatchCalls = false; /* -v */

/* The run of calls not yet said: guarded by CallLock. */
std::mutex CallLock;
int RunThread = 0;           /* the calling thread's number */
const char *RunCall = nullptr; /* the function; nullptr: none yet */
unsigned long RunCount = 0;
std::atomic<int> Threads{0}; /* threads numbered so far */

/* SayRun - the run of calls so far, on one line; under CallLock. */
void SayRun() {
    if (!RunCall) return;
    if (RunCount > 1) std::fprintf(stderr, "ktxspool: call [%d] %s x%lu\n", RunThread, RunCall, RunCount);
    else std::fprintf(stderr, "ktxspool: call [%d] %s\n", RunThread, RunCall);
    RunCall = nullptr;
}

/* OnCall - the platform's call watcher: runs inside the call, so it uses
 * nothing but the C library. */
void OnCall(const char *point) {
    thread_local int me = 0;
    if (!me) me = ++Threads;
    std::lock_guard<std::mutex> g(CallLock);
    if (RunCall && RunThread == me && std::strcmp(RunCall, point) == 0) {
        RunCount++;
        return;
    }
    SayRun();
    RunThread = me;
    RunCall = point;
    RunCount = 1;
}

/* LockMachine - holds DIR/lock for the rest of the process (the
 * descriptor is never closed; the kernel lets go at exit, however the
 * process ends).  The file holds the PID of the holder for the message
 * of a command that finds it taken. */
bool LockMachine(const fs::path &dir, std::string *error) {
    std::string file = (dir / "lock").string();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "cannot open " + file + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            *error = "cannot lock " + file + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        char pid[32] = {0};
        ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
        std::string holder = n > 0 ? std::string(pid, (size_t)n) : std::string("?");
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        if (!WaitForLock) {
            *error = dir.string() + " is in use by another ktxspool (pid " + holder +
                     "); try again when it has ended, or leave out --no-wait to wait for it";
            ::close(fd);
            return false;
        }
        std::fprintf(stderr, "ktxspool: waiting for another ktxspool using %s (pid %s)...\n",
                     dir.string().c_str(), holder.c_str());
        std::fflush(stderr);
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                *error = "cannot lock " + file + ": " + std::strerror(errno);
                ::close(fd);
                return false;
            }
        }
    }
    std::string me = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, me.data(), me.size(), 0);
    return true;
}

} // namespace

void SetLockWait(bool wait) { WaitForLock = wait; }

void SetWatchCalls(bool watch) { WatchCalls = watch; }

void WatchEntry(const char *name) {
    if (!WatchCalls) return;
    std::lock_guard<std::mutex> g(CallLock);
    SayRun();
    std::fprintf(stderr, "ktxspool: the spooler calls %s\n", name);
}

void EndWatchCalls() {
    sim::SetCallWatcher(nullptr);
    std::lock_guard<std::mutex> g(CallLock);
    SayRun();
}

bool OpenMachine(const std::string &dirIn, bool create, Machine *m, std::string *error) {
    std::error_code ec;
    fs::path dir = fs::absolute(dirIn, ec);
    m->dir = dir.string();
    m->regFile = (dir / "registry.reg").string();
    m->drive = (dir / "C").string();
    if (create) {
        fs::create_directories(dir / "C" / "WINDOWS", ec);
        fs::create_directories(dir / "C" / "KTXSPOOL", ec);
        if (ec) {
            *error = "cannot make " + m->drive + ": " + ec.message();
            return false;
        }
    } else if (!fs::exists(m->regFile)) {
        *error = m->dir + " holds no machine (no registry.reg); make one with `ktxspool init`";
        return false;
    }
    /* One command at a time on a machine: the monitor's start empties the
     * spool directory, and each command writes back the registry it
     * loaded, so a second command running beside a first would delete the
     * first's spool file or undo its changes. */
    if (!LockMachine(dir, error)) return false;
    sim::ResetMachine(m->drive);
    /* The files' short names stay as given, from one run to the next. */
    sim::KeepShortNamesIn((dir / "shortnames.txt").string());
    if (fs::exists(m->regFile) && !sim::ImportReg(m->regFile, error)) {
        *error = m->regFile + ": " + *error;
        return false;
    }
    std::string name = sim::RegGetString(kComputerNameKey, "ComputerName");
    if (!name.empty()) sim::SetComputerName(name);

    LoadConnections(*m);
    return true;
}

void LoadConnections(const Machine &m) {
    sim::ClearNetConnections();
    /* One "LOCAL<tab>REMOTE" a line; a line ending CR LF is taken too. */
    std::ifstream connections(fs::path(m.dir) / "connections.txt");
    std::string line;
    while (std::getline(connections, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        sim::AddNetConnection(line.substr(0, tab), line.substr(tab + 1));
    }
}

bool ParseBroadcastTarget(const std::string &to, Broadcast *b, std::string *why) {
    size_t colon = to.find(':');
    std::string addr = to.substr(0, colon), port = colon == std::string::npos ? "" : to.substr(colon + 1);
    /* A dotted address of four numbers from 0 to 255. */
    int parts = 0;
    bool dotted = true;
    for (size_t at = 0; dotted && at <= addr.size(); parts++) {
        size_t dot = std::min(addr.find('.', at), addr.size());
        std::string part = addr.substr(at, dot - at);
        dotted = !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string::npos &&
                 std::atoi(part.c_str()) <= 255;
        at = dot + 1;
    }
    bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    int n = digits ? std::atoi(port.c_str()) : 0;
    if (addr.rfind("127.", 0) != 0 || !dotted || parts != 4 || n < 1 || n > 65535) {
        *why = "needs a loopback ADDR:PORT (127.x.x.x, a port from 1 to 65535), not \"" + to + "\"";
        return false;
    }
    b->addr = addr;
    b->port = n;
    return true;
}

void ApplyBroadcast(const Broadcast &b) {
    if (b.real) sim::AllowRealBroadcast(true);
    else if (!b.addr.empty()) sim::SetBroadcastRedirect(b.addr, b.port);
}

bool SaveConnections(const Machine &m, std::string *error) {
    std::string text;
    for (const sim::NetConnection &c : sim::NetConnections())
        text += c.localName + '\t' + c.remoteName + '\n';
    return sim::WriteWholeFile((fs::path(m.dir) / "connections.txt").string(), text, error);
}

bool SaveMachine(const Machine &m, std::string *error) {
    return sim::WriteWholeFile(m.regFile, sim::ExportReg(), error);
}

std::string DefaultModulePath(const std::string &option) {
    if (!option.empty()) return option;
    if (const char *env = std::getenv("KTX_MODULE"); env && *env) return env;
    return std::string(KTX_MODULE_DIR) + "/ktxmon.so";
}

bool LoadModule(const std::string &path, Module *mod, std::string *error) {
    if (WatchCalls) sim::SetCallWatcher(OnCall);
    mod->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mod->library) {
        *error = dlerror();
        return false;
    }
    auto entry = (DLLENTRYPOINT)dlsym(mod->library, "DllEntryPoint");
    auto init = (INITIALIZEMONITOREX)dlsym(mod->library, "InitializeMonitorEx");
    if (!entry || !init) {
        *error = path + " does not export DllEntryPoint and InitializeMonitorEx";
        return false;
    }
    mod->instance = sim::ModuleHandleOf((const void *)entry);
    WatchEntry("DllEntryPoint");
    entry(mod->instance, 1 /* DLL_PROCESS_ATTACH */, NULL);
    WatchEntry("InitializeMonitorEx");
    if (!init((LPSTR) "", &mod->table)) {
        *error = "InitializeMonitorEx failed";
        return false;
    }
    return true;
}

void LookAtPorts(const Module &mod) {
    WatchEntry("EnumPorts");
    DWORD needed = 0, returned = 0;
    mod.table.pfnEnumPorts(NULL, 1, NULL, 0, &needed, &returned);
    std::vector<BYTE> buf(needed ? needed : 1);
    mod.table.pfnEnumPorts(NULL, 1, buf.data(), needed, &needed, &returned);
}

} // namespace ktxspool
