/*
 * machine.cpp - opening and saving a machine directory; loading the module.
 */
#include "machine.h"

#include "platform/sim.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace ktxspool {

std::string MachineDirOf(const std::string &option) {
    if (!option.empty()) return option;
    if (const char *env = std::getenv("KTX_MACHINE"); env && *env) return env;
    return "ktxmachine";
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

bool TakeBroadcastOptions(Args &args, Broadcast *b, bool *bad) {
    b->real = TakeFlag(args, "--real-broadcast");
    TakeOption(args, "--to", &b->to, bad);
    if (b->to.empty()) return true;
    size_t colon = b->to.find(':');
    b->addr = b->to.substr(0, colon);
    if (colon != std::string::npos) b->port = std::atoi(b->to.c_str() + colon + 1);
    return b->addr.rfind("127.", 0) == 0 && b->port > 0 && b->port <= 65535;
}

void ApplyBroadcast(const Broadcast &b) {
    if (b.real) sim::AllowRealBroadcast(true);
    else if (!b.addr.empty()) sim::SetBroadcastRedirect(b.addr, b.port);
}

bool SaveConnections(const Machine &m, std::string *error) {
    fs::path file = fs::path(m.dir) / "connections.txt";
    std::ofstream out(file, std::ios::trunc);
    for (const sim::NetConnection &c : sim::NetConnections())
        out << c.localName << '\t' << c.remoteName << '\n';
    out.close();
    if (!out) {
        *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

bool SaveMachine(const Machine &m, std::string *error) {
    std::string tmp = m.regFile + ".tmp";
    if (!sim::ExportRegFile(tmp)) {
        *error = "cannot write " + tmp;
        return false;
    }
    std::error_code ec;
    fs::rename(tmp, m.regFile, ec);
    if (ec) {
        *error = "cannot write " + m.regFile + ": " + ec.message();
        return false;
    }
    return true;
}

std::string DefaultModulePath(const std::string &option) {
    if (!option.empty()) return option;
    if (const char *env = std::getenv("KTX_MODULE"); env && *env) return env;
    return std::string(KTX_MODULE_DIR) + "/ktxmon.so";
}

bool LoadModule(const std::string &path, Module *mod, std::string *error) {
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
    entry(mod->instance, 1 /* DLL_PROCESS_ATTACH */, NULL);
    if (!init((LPSTR) "", &mod->table)) {
        *error = "InitializeMonitorEx failed";
        return false;
    }
    return true;
}

} // namespace ktxspool
