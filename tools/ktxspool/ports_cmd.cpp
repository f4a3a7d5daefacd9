/*
 * ports_cmd.cpp - the port list as the spooler sees it, and the machine's
 * network printer connections.
 *
 *   ports [--settings] [--step] [--again SECONDS]...
 *                     EnumPorts level 2 through the module's table (a
 *                     sizing call, then the filling call, as the spooler
 *                     makes them), shown as a table: name, monitor,
 *                     description, type.  --settings adds the printer
 *                     settings of the LPR ports from the registry.  Each
 *                     --again moves the machine's clock on by SECONDS and
 *                     lists again in the same run, re-reading the
 *                     machine's connections first, so that the 10-second
 *                     refresh can be watched; with --step it first waits
 *                     for a line on standard input (time to connect or
 *                     disconnect in another terminal).
 *   delete PORT       DeletePort through the table: the port, its registry
 *                     key and its WIN.INI [ports] line go.
 *   connect LOCAL REMOTE / disconnect LOCAL
 *                     the machine's network printer connections (kept in
 *                     DIR/connections.txt); the monitor's scan turns each
 *                     into a port named LOCAL: at its next refresh.
 */
#include "commands.h"
#include "machine.h"
#include "options.h"
#include "safe_text.h"
#include "win_errors.h"

#include "monitor/ports.h"
#include "platform/sim.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ktxspool {

namespace {

/* TypeText - fPortType in words. */
std::string TypeText(DWORD type) {
    std::string t = std::to_string(type) + " (";
    std::string words;
    if (type & PORT_TYPE_WRITE) words += "write";
    if (type & PORT_TYPE_READ) words += words.empty() ? "read" : ", read";
    if (type & PORT_TYPE_REDIRECTED) words += words.empty() ? "redirected" : ", redirected";
    if (type & PORT_TYPE_NET_ATTACHED) words += words.empty() ? "net attached" : ", net attached";
    return t + (words.empty() ? "none" : words) + ")";
}

/* Listing - what one EnumPorts level 2 returned. */
struct Listing {
    bool ok = false;
    DWORD error = 0, needed = 0;
    std::vector<std::string> name, monitor, description;
    std::vector<DWORD> type;
};

/* EnumLevel2 - the spooler's two calls: the size, then the records into
 * a buffer of that size (sized again, a few times, if the list grew in
 * between: a refresh may come with either call). */
Listing EnumLevel2(const MONITOR95 &table) {
    Listing l;
    DWORD needed = 0, returned = 0;
    std::vector<BYTE> buf;
    WatchEntry("EnumPorts");
    table.pfnEnumPorts(NULL, 2, NULL, 0, &needed, &returned);
    for (int tries = 0; tries < 4; tries++) {
        buf.assign(needed ? needed : 1, 0);
        SetLastError(0);
        if (table.pfnEnumPorts(NULL, 2, buf.data(), needed, &needed, &returned)) {
            l.ok = true;
            break;
        }
        l.error = GetLastError();
        if (l.error != ERROR_INSUFFICIENT_BUFFER) return l;
    }
    if (!l.ok) return l;
    l.needed = needed;
    auto *r = (PORT_INFO_2A *)buf.data();
    for (DWORD i = 0; i < returned; i++) {
        l.name.push_back(r[i].pPortName ? r[i].pPortName : "(null)");
        l.monitor.push_back(r[i].pMonitorName ? r[i].pMonitorName : "(null)");
        l.description.push_back(r[i].pDescription ? r[i].pDescription : "(none)");
        l.type.push_back(r[i].fPortType);
    }
    return l;
}

/* Stored - the printer settings of one LPR port key, each as the
 * monitor's settings load takes it: a stored text (an empty one too) when
 * it is a REG_SZ that fits its field, the default otherwise. */
struct Stored {
    std::string addr, ip, portNo, queue, timeOut, description;
    bool raw = false; /* Protocol 2: no queue, PortNo 9100 by default */
};

Stored ReadStored(const std::string &name) {
    const std::string key = std::string(KTX_PRODUCT_KEY) + "\\" + name;
    auto get = [&](const char *v, const char *def) {
        sim::RegValue value = sim::RegGetValue(key, v);
        std::string text = value.bytes.substr(0, value.bytes.find('\0'));
        bool fits = value.bytes.size() <= SETTING_SIZE && text.size() < SETTING_SIZE;
        return value.found && value.type == REG_SZ && fits ? text : std::string(def);
    };
    Stored st;
    st.raw = ReadPortSettings(name).raw;
    st.ip = sim::RegGetString(key, "PrinterIP");
    st.addr = sim::RegGetString(key, "PrinterAddr");
    st.portNo = get("PortNo", st.raw ? "9100" : "515");
    st.queue = get("QueueName", "TOUZYAUJAM208");
    st.timeOut = get("TimeOut", "60");
    st.description = get("Description", "Orvint LPR Port");
    return st;
}

/* LprKeyOf - the registry's key name of an LPR port that EnumPorts
 * listed as name, "" for a port of another kind. */
std::string LprKeyOf(const std::string &name) {
    for (const std::string &k : sim::RegSubkeyNames(KTX_PRODUCT_KEY))
        if (strncasecmp(k.c_str(), KTX_PORT_PREFIX, 3) == 0 && k.size() < PORT_KEY_NAME_SIZE &&
            strcasecmp(k.c_str(), name.c_str()) == 0)
            return k;
    return "";
}

void PrintTable(const Listing &l) {
    std::vector<std::string> name, monitor, description;
    size_t wName = 9, wMon = 7, wDesc = 11;
    for (size_t i = 0; i < l.name.size(); i++) {
        name.push_back(TerminalText(l.name[i]));
        monitor.push_back(TerminalText(l.monitor[i]));
        description.push_back(TerminalText(l.description[i]));
        wName = std::max(wName, TerminalWidth(name[i]));
        wMon = std::max(wMon, TerminalWidth(monitor[i]));
        wDesc = std::max(wDesc, TerminalWidth(description[i]));
    }
    std::printf("%s  %s  %s  %s\n", PadTo("Port name", wName).c_str(), PadTo("Monitor", wMon).c_str(),
                PadTo("Description", wDesc).c_str(), "Type");
    for (size_t i = 0; i < l.name.size(); i++)
        std::printf("%s  %s  %s  %s\n", PadTo(name[i], wName).c_str(), PadTo(monitor[i], wMon).c_str(),
                    PadTo(description[i], wDesc).c_str(), TypeText(l.type[i]).c_str());
    std::printf("%zu port%s (EnumPorts level 2: %lu bytes)\n", l.name.size(),
                l.name.size() == 1 ? "" : "s", (unsigned long)l.needed);
}

/* PrintRows - the listing for scripts: each port with its fields, and
 * with settings the stored printer settings of the LPR ports (empty for
 * other ports in tsv, left out in json). */
void PrintRows(const Listing &l, Format format, bool settings) {
    const char *names[] = {"name",       "monitor",  "description", "type",    "printer_addr",
                           "printer_ip", "tcp_port", "queue",       "timeout", "protocol"};
    size_t fields = settings ? 10 : 4;
    if (format == Format::Tsv)
        for (size_t k = 0; k < fields; k++) std::printf("%s%s", names[k], k + 1 < fields ? "\t" : "\n");
    for (size_t i = 0; i < l.name.size(); i++) {
        std::vector<std::string> v = {l.name[i], l.monitor[i], l.description[i], std::to_string(l.type[i])};
        std::string key = settings ? LprKeyOf(l.name[i]) : "";
        if (!key.empty()) {
            Stored st = ReadStored(key);
            v.insert(v.end(), {st.addr, st.ip, st.portNo, st.queue, st.timeOut, st.raw ? "raw" : "lpr"});
        }
        std::string line;
        for (size_t k = 0; k < fields; k++) {
            if (format == Format::Tsv) {
                line += (k ? "\t" : "") + (k < v.size() ? TerminalText(v[k]) : std::string());
            } else if (k < v.size()) {
                line += std::string(k ? ", " : "{") + "\"" + names[k] + "\": " +
                        (k == 3 ? v[k] : JsonString(v[k]));
            }
        }
        std::printf("%s%s\n", line.c_str(), format == Format::Json ? "}" : "");
    }
}

/* PrintSettings - the printer settings of the registry's LPR ports.  A
 * key whose name is too long to be a port is named as such. */
void PrintSettings() {
    int n = 0;
    for (const std::string &name : sim::RegSubkeyNames(KTX_PRODUCT_KEY)) {
        if (strncasecmp(name.c_str(), KTX_PORT_PREFIX, 3) != 0) continue;
        std::string shown = TerminalText(name);
        if (name.size() >= PORT_KEY_NAME_SIZE) {
            std::printf("%s  not a port: its name has %zu characters, a port's at most %lu\n",
                        shown.c_str(), name.size(), (unsigned long)(PORT_KEY_NAME_SIZE - 1));
            continue;
        }
        Stored st = ReadStored(name);
        std::string ip = TerminalText(st.ip), addr = TerminalText(st.addr);
        /* A raw port (Protocol 2) names no queue and defaults to 9100. */
        std::string queue = st.raw ? std::string("raw") : "queue " + TerminalText(st.queue);
        std::printf("%s printer %s%s%s%s port %s %s time-out %s s  \"%s\"\n",
                    PadTo(shown, 10).c_str(), addr.c_str(), addr.empty() || ip.empty() ? "" : " ",
                    ip.empty() ? "" : ("(" + ip + ")").c_str(),
                    addr.empty() && ip.empty() ? "(none)" : "", TerminalText(st.portNo).c_str(),
                    queue.c_str(), TerminalText(st.timeOut).c_str(), TerminalText(st.description).c_str());
        n++;
    }
    if (!n) std::printf("no LPR ports in the registry\n");
}

/* Open - the machine and the module loaded into it; false after saying why. */
bool Open(const GlobalOptions &g, const char *command, Machine *m, Module *mod) {
    std::string error;
    if (!OpenMachine(MachineDirOf(g.machine), false, m, &error)) {
        std::fprintf(stderr, "ktxspool %s: %s\n", command, error.c_str());
        return false;
    }
    if (mod && !LoadModule(DefaultModulePath(g.module), mod, &error)) {
        std::fprintf(stderr, "ktxspool %s: %s\n", command, error.c_str());
        return false;
    }
    return true;
}

/* LetScanEnd - a moment of real time for the scan thread of this run to
 * leave: EnumPorts has waited for its signal, after which the thread only
 * leaves the lock and returns. */
void LetScanEnd() { usleep(20000); }

/* Scans - scan threads started in this run (their 16 KiB stacks). */
int Scans() {
    int n = 0;
    for (SIZE_T s : sim::ThreadStackRequests()) n += s == 0x4000;
    return n;
}

struct PortsOptions {
    bool settings = false; /* --settings */
    bool step = false;     /* --step */
    std::vector<long> again; /* each --again SECONDS */
    Format format = Format::Table;
};

int RunPorts(const GlobalOptions &g, const PortsOptions &o) {
    bool step = o.step;
    const std::vector<long> &again = o.again;
    Machine m;
    Module mod;
    if (!Open(g, "ports", &m, &mod)) return 1;
    /* -q: the table and its count, none of the notes around them. */
    bool notes = o.format == Format::Table && !g.quiet;
    if (notes)
        std::printf("machine %s, spool directory %s\n", m.dir.c_str(),
                    TerminalText(sim::RegGetString(KTX_VERSION_KEY, "TempDir")).c_str());
    int status = 0;
    for (size_t round = 0; round <= again.size(); round++) {
        if (round > 0) {
            if (step) {
                std::printf("\n(press Enter to list again %ld s later)\n", again[round - 1]);
                std::fflush(stdout);
                char line[256];
                if (!std::fgets(line, sizeof line, stdin)) step = false;
            }
            LetScanEnd();
            LoadConnections(m);
            sim::AdvanceClock((uint64_t)again[round - 1] * 1000);
            std::printf("\n%ld s later:\n", again[round - 1]);
        }
        int scansBefore = Scans();
        Listing l = EnumLevel2(mod.table);
        int scansAfter = Scans();
        if (!l.ok) {
            std::fprintf(stderr, "ktxspool ports: EnumPorts failed (%s)\n", ErrorText(l.error).c_str());
            status = 1;
            break;
        }
        if (o.format != Format::Table) {
            PrintRows(l, o.format, o.settings);
            continue;
        }
        PrintTable(l);
        if (notes)
            std::printf("%s\n", scansAfter > scansBefore
                                ? "(the port list was refreshed: settings reloaded, network "
                                  "connections scanned)"
                                : "(no refresh: the last one was 10 s ago or less)");
    }
    if (o.settings && o.format == Format::Table) {
        std::printf("\n");
        PrintSettings();
    }
    LetScanEnd();
    return status;
}

int RunDelete(const GlobalOptions &g, const std::string &name) {
    Machine m;
    Module mod;
    if (!Open(g, "delete", &m, &mod)) return 1;
    LookAtPorts(mod);
    SetLastError(0);
    WatchEntry("DeletePort");
    BOOL ok = mod.table.pfnDeletePort(NULL, NULL, (LPSTR)name.c_str());
    DWORD error = GetLastError();
    LetScanEnd();
    if (!ok) {
        const char *why = error == ERROR_UNKNOWN_PORT ? "no such port (the name must match "
                                                       "exactly, ignoring case)"
                          : error == ERROR_BUSY       ? "a job or its settings are open on it"
                                                      : "failed";
        std::fprintf(stderr, "ktxspool delete: %s: %s (%s)\n", TerminalText(name).c_str(), why,
                     ErrorText(error).c_str());
        return 1;
    }
    std::string saveError;
    if (!SaveMachine(m, &saveError)) {
        std::fprintf(stderr, "ktxspool delete: %s\n", saveError.c_str());
        return 1;
    }
    Say("port %s deleted: its registry key and its WIN.INI [ports] line are gone\n",
        TerminalText(name).c_str());
    return 0;
}

int RunConnect(const GlobalOptions &g, const std::vector<std::string> &args) {
    Machine m;
    if (!Open(g, "connect", &m, nullptr)) return 1;
    bool replaced = sim::RemoveNetConnection(args[0]);
    sim::AddNetConnection(args[0], args[1]);
    std::string error;
    if (!SaveConnections(m, &error)) {
        std::fprintf(stderr, "ktxspool connect: %s\n", error.c_str());
        return 1;
    }
    Say("%s %s connected to %s; the monitor lists it as port %s%s at its next refresh\n",
        TerminalText(args[0]).c_str(), replaced ? "is now" : "is", TerminalText(args[1]).c_str(),
        TerminalText(args[0]).c_str(), args[0].back() == ':' ? "" : ":");
    return 0;
}

int RunDisconnect(const GlobalOptions &g, const std::vector<std::string> &args) {
    Machine m;
    if (!Open(g, "disconnect", &m, nullptr)) return 1;
    if (!sim::RemoveNetConnection(args[0])) {
        std::fprintf(stderr, "ktxspool disconnect: %s is not connected\n", TerminalText(args[0]).c_str());
        return 1;
    }
    std::string error;
    if (!SaveConnections(m, &error)) {
        std::fprintf(stderr, "ktxspool disconnect: %s\n", error.c_str());
        return 1;
    }
    Say("%s disconnected; its port goes with the monitor's next scan\n", TerminalText(args[0]).c_str());
    return 0;
}

/* A connection's names: not empty, no tab or line break (the file keeps
 * one LOCAL<tab>REMOTE a line). */
CLI::Validator ConnectionName() {
    return CLI::Validator(
        [](std::string &v) -> std::string {
            if (v.empty()) return "a name is not empty";
            if (v.find_first_of("\t\r\n") != std::string::npos) return "a name holds no tab or line break";
            return std::string();
        },
        "", "ConnectionName");
}

} // namespace

RunFn DefinePorts(CLI::App &app, const GlobalOptions &g) {
    auto o = std::make_shared<PortsOptions>();
    CLI::App *c = app.add_subcommand(
        "ports", "List the ports as EnumPorts level 2 gives them to the spooler: name, monitor, "
                 "description, type. The first listing of a run refreshes the list (settings "
                 "reloaded, network connections scanned).");
    c->add_flag("--settings", o->settings, "add the LPR ports' printer settings from the registry");
    c->add_option("--again", o->again, "move the clock on by SECONDS and list again (repeatable)")
        ->type_name("SECONDS")->check(Number(0, 86400))->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    c->add_flag("--step", o->step, "before each --again, wait for Enter on standard input");
    AddFormatOption(*c, &o->format);
    c->callback([o] {
        if (o->format != Format::Table && (!o->again.empty() || o->step))
            throw CLI::ValidationError("--format", "the rows for scripts are listed once: not with --again or --step");
    });
    return [&g, o] { return RunPorts(g, *o); };
}

RunFn DefineDelete(CLI::App &app, const GlobalOptions &g) {
    auto port = std::make_shared<std::string>();
    CLI::App *c = app.add_subcommand(
        "delete", "Delete a port with DeletePort: the port, its registry key and its WIN.INI "
                  "[ports] line (the name matches exactly, ignoring case).");
    c->add_option("PORT", *port, "the port, as ports lists it")->required();
    return [&g, port] { return RunDelete(g, *port); };
}

RunFn DefineConnect(CLI::App &app, const GlobalOptions &g) {
    auto names = std::make_shared<std::vector<std::string>>(2);
    CLI::App *c = app.add_subcommand(
        "connect", "Connect the network printer REMOTE on LOCAL; the monitor lists it as the "
                   "port LOCAL: at its next refresh.");
    c->add_option("LOCAL", (*names)[0], "the local device, e.g. LPT2")->required()->check(ConnectionName());
    c->add_option("REMOTE", (*names)[1], "the network printer, e.g. \\\\SRV\\LASER")
        ->required()->check(ConnectionName());
    return [&g, names] { return RunConnect(g, *names); };
}

RunFn DefineDisconnect(CLI::App &app, const GlobalOptions &g) {
    auto names = std::make_shared<std::vector<std::string>>(1);
    CLI::App *c = app.add_subcommand("disconnect", "End the network printer connection of LOCAL.");
    c->add_option("LOCAL", (*names)[0], "the local device, e.g. LPT2")->required();
    return [&g, names] { return RunDisconnect(g, *names); };
}

} // namespace ktxspool
