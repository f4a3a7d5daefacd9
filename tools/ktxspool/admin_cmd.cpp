/*
 * admin_cmd.cpp - `ktxspool add` and `ktxspool configure PORT`: a person
 * adding and configuring LPR ports, as the printer's port pages of the
 * shell do it.
 *
 * Both load the module as the spooler does and call only its table: the
 * AddPort and ConfigurePort entry points, which show their dialogs (the
 * port name, the port settings, the browse dialog) and message boxes.
 * On a terminal the person fills them in through the terminal driver;
 * with --ui-script a script answers them; with neither, every dialog is
 * cancelled.  Afterwards the command says what the entry point returned
 * and shows the port's settings as the machine's registry now holds them.
 *
 * Browse in the settings dialog broadcasts the discovery request; as in
 * `ktxspool discover` it goes to 127.0.0.1 port 161 unless --to ADDR:PORT
 * names another loopback address or --real-broadcast sends it for real
 * (in a network namespace of one's own, such as tools/snmp-net.sh makes).
 */
#include "commands.h"
#include "machine.h"
#include "options.h"
#include "safe_text.h"
#include "win_errors.h"
#include "ui_script.h"

#include "monitor/ports.h"
#include "platform/sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ktxspool {

namespace {

constexpr const char *kMonitorName = "Mirandel LPR Port";

/* PickDriver - the script, the person at the terminal, or nobody. */
bool PickDriver(const GlobalOptions &g) {
    std::shared_ptr<sim::UiDriver> driver;
    std::string error;
    bool nobody;
    if (!PickUiDriver(g.uiScript, &driver, &nobody, &error)) {
        std::fprintf(stderr, "ktxspool: %s: %s\n", TerminalText(g.uiScript).c_str(), TerminalText(error).c_str());
        return false;
    }
    if (nobody) Say("no terminal and no --ui-script: every dialog is cancelled\n");
    sim::SetUiDriver(driver);
    return true;
}

void ShowPort(const std::string &name) {
    PortSettings p = ReadPortSettings(name);
    if (!p.exists) {
        Say("  the registry has no port %s\n", TerminalText(name).c_str());
        return;
    }
    DWORD resolve = 0;
    sim::RegValue v = sim::RegGetValue(PortKeyOf(p.name), "ResolveIP");
    if (v.found && v.bytes.size() == 4) std::memcpy(&resolve, v.bytes.data(), 4);
    /* By address, a node name kept beside it (as Browse leaves it). */
    std::string addr = TerminalText(p.printerAddr), ip = TerminalText(p.printerIP);
    std::string alsoName = !resolve && !addr.empty() ? " (node name " + addr + ")" : "";
    std::string queue = p.raw   ? std::string("raw (no queue)")
                        : p.ipp ? "IPP, path " + TerminalText(p.printerPath)
                                : "queue " + TerminalText(p.queueName);
    Say("  %s: %s %s%s, %s, TCP port %s, time-out %s s, \"%s\"\n", TerminalText(p.name).c_str(),
        resolve ? "node name" : "IP address",
        resolve ? (addr.empty() ? "(none)" : addr.c_str()) : (ip.empty() ? "(none)" : ip.c_str()),
        alsoName.c_str(), queue.c_str(), TerminalText(p.portNo).c_str(), TerminalText(p.timeOut).c_str(),
        TerminalText(p.description).c_str());
}

/* Report - what the person saw besides the dialogs, and the script's
 * complaints. */
void Report(size_t boxesBefore) {
    std::vector<sim::ShownBox> boxes = sim::ShownMessageBoxes();
    for (size_t i = boxesBefore; i < boxes.size(); i++) {
        Say("  message box \"%s\": %s -> %s\n", TerminalText(boxes[i].caption).c_str(),
            TerminalLine(boxes[i].text).c_str(), AnswerName(boxes[i].answer).c_str());
    }
    for (const sim::HelpCall &h : sim::HelpCalls())
        Say("  help asked for: %s, window %s, context %lu\n", TerminalText(h.helpFile).c_str(),
            TerminalText(h.windowName).c_str(), (unsigned long)h.data);
    for (const std::string &c : ScriptComplaints()) Say("note: %s\n", TerminalText(c).c_str());
}

/* Session - the machine, the driver and the module of one command. */
struct Session {
    Machine machine;
    Module module;
};

bool Open(const GlobalOptions &g, const char *command, Session *s) {
    std::string error;
    if (!OpenMachine(MachineDirOf(g.machine), false, &s->machine, &error)) {
        std::fprintf(stderr, "ktxspool %s: %s\n", command, error.c_str());
        return false;
    }
    if (!PickDriver(g)) return false;
    if (!LoadModule(DefaultModulePath(g.module), &s->module, &error)) {
        std::fprintf(stderr, "ktxspool: cannot load the module: %s\n", error.c_str());
        return false;
    }
    return true;
}

int Close(Session &s, bool ok) {
    std::string error;
    sim::SetUiDriver(nullptr);
    /* A printer picked in Browse before its collection is over leaves the
     * discovery thread running for the rest of its 2000 ms; the program
     * ends after it, not under it. */
    sim::WaitForRunningThreads(0, 5000);
    if (!SaveMachine(s.machine, &error)) {
        std::fprintf(stderr, "ktxspool: %s\n", error.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}

/* What add and configure were given. */
struct AdminOptions {
    Broadcast broadcast; /* where Browse's broadcast goes */
    std::string port;    /* configure's PORT */
    std::string protocol; /* configure's --protocol, "" not given */
    std::string path;     /* configure's --path, "" not given */
};

int RunAdd(const GlobalOptions &g, const AdminOptions &o) {
    const Broadcast &b = o.broadcast;
    Session s;
    if (!Open(g, "add", &s)) return 1;
    ApplyBroadcast(b);
    std::vector<std::string> before = sim::RegSubkeyNames(KTX_PRODUCT_KEY);
    size_t boxes = sim::ShownMessageBoxes().size();
    std::string monitor = kMonitorName;
    SetLastError(0);
    WatchEntry("AddPort");
    BOOL ok = s.module.table.pfnAddPort(NULL, NULL, (LPSTR)monitor.c_str());
    DWORD error = GetLastError();
    std::vector<std::string> added;
    for (const std::string &k : sim::RegSubkeyNames(KTX_PRODUCT_KEY))
        if (std::find(before.begin(), before.end(), k) == before.end()) added.push_back(k);
    if (ok) {
        Say("AddPort: the port %s was added\n", added.empty() ? "?" : TerminalText(added[0]).c_str());
        for (const std::string &k : added) ShowPort(k);
    } else {
        std::fprintf(stderr, "ktxspool add: AddPort failed (%s); no port was added\n", ErrorText(error).c_str());
    }
    Report(boxes);
    return Close(s, ok);
}

int RunConfigure(const GlobalOptions &g, const AdminOptions &o) {
    const Broadcast &b = o.broadcast;
    Session s;
    if (!Open(g, "configure", &s)) return 1;
    ApplyBroadcast(b);
    std::string port = o.port;
    size_t boxes = sim::ShownMessageBoxes().size();
    bool known = ReadPortSettings(port).exists;
    if (known) {
        Say("before:\n");
        ShowPort(port);
    }
    SetLastError(0);
    WatchEntry("ConfigurePort");
    BOOL ok = s.module.table.pfnConfigurePort(NULL, NULL, (LPSTR)port.c_str());
    DWORD error = GetLastError();
    if (ok) {
        /* The protocol is no setting of the dialog: it is written once
         * the dialog was confirmed, over what the save kept. */
        if (known && (!o.protocol.empty() || !o.path.empty()))
            SetPortProtocol(PortKeyOf(ReadPortSettings(port).name), o.protocol, o.path);
        Say("ConfigurePort of %s: done\n", TerminalText(port).c_str());
        if (known) ShowPort(port);
        if (known && !o.protocol.empty()) NotePortNo(ReadPortSettings(port));
    } else {
        std::fprintf(stderr, "ktxspool configure: ConfigurePort of %s failed (%s); the settings are unchanged\n",
                     TerminalText(port).c_str(), ErrorText(error).c_str());
    }
    Report(boxes);
    return Close(s, ok);
}

} // namespace

RunFn DefineAdd(CLI::App &app, const GlobalOptions &g) {
    auto o = std::make_shared<AdminOptions>();
    CLI::App *c = app.add_subcommand(
        "add", "Add an LPR port with AddPort: the port-name dialog, then the settings dialog of "
               "the new port, filled in at the terminal or by --ui-script.");
    AddBroadcastOptions(*c, &o->broadcast);
    return [&g, o] { return RunAdd(g, *o); };
}

RunFn DefineConfigure(CLI::App &app, const GlobalOptions &g) {
    auto o = std::make_shared<AdminOptions>();
    CLI::App *c = app.add_subcommand(
        "configure", "Run ConfigurePort: the settings dialog of PORT, filled in at the terminal or "
                     "by --ui-script.");
    AddBroadcastOptions(*c, &o->broadcast);
    c->add_option("PORT", o->port, "the port, as ports lists it")->required();
    AddProtocolOption(*c, &o->protocol, &o->path);
    return [&g, o] { return RunConfigure(g, *o); };
}

} // namespace ktxspool
