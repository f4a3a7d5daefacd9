/*
 * discover_cmd.cpp - `ktxspool discover`: the system's printer discovery,
 * run through its browse dialog (104), printed as a table.
 *
 * The module's browse dialog procedure runs on the simulator's thread as
 * it runs on a spooler thread under the settings dialog: its discovery
 * thread broadcasts the SNMP request and fills the list for 2000 ms, then
 * sorts it by node name.  Without --pick the command waits for that, then
 * prints the rows and closes the dialog; with --pick the list is shown in
 * the terminal driver, where a person sorts it and picks a row (`sort N`,
 * `row N`, `open N`, `ok`), and the chosen printer is printed.
 *
 * Where the broadcast goes: by default the machine sends the limited
 * broadcast to 127.0.0.1 port 161 (an agent on this computer); --to
 * ADDR:PORT sends it to another loopback address; --real-broadcast sends
 * it for real, which is meant for a network namespace of one's own (as
 * the tests do with tools/snmp-net.sh).
 *
 * --standard turns on the browse dialog's standard printer query for this
 * run (the product key's StandardDiscovery 1, with the machine's
 * StandardCommunity or "public"), so that printers that answer only the
 * standard MIBs are listed too; the machine's registry is left as it was.
 * The community is never printed.
 */
#include "commands.h"
#include "machine.h"
#include "options.h"
#include "safe_text.h"

#include "admin/admin.h"
#include "platform/sim.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ktxspool {

namespace {

constexpr int kBrowseDialog = 104;
constexpr auto kCollectWait = std::chrono::milliseconds(2600); /* the 2000 ms and the sort */

/* CollectDriver - lets the discovery run its window, takes the rows and
 * cancels the dialog. */
class CollectDriver : public sim::UiDriver {
public:
    void Opened(HWND) override { opened_ = Clock::now(); }
    bool Act(HWND ui, DWORD waitMs) override {
        if (Clock::now() - opened_ < kCollectWait) {
            sim::PumpFor(waitMs && waitMs < 20 ? waitMs : 20);
            return true;
        }
        rows = sim::ListRows(ui);
        sim::UserEscape(ui);
        return true;
    }
    std::vector<sim::ListRow> rows;

private:
    Clock::time_point opened_ = Clock::now();
};

/* Printable - the text as the terminal may show it: the answers come from
 * the network, so control characters (an escape sequence, say) are shown
 * as '?'. */
std::string Printable(std::string s) {
    for (char &c : s)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return s;
}

/* PrintTable - the rows as the person reads them, made safe: the answers
 * come from the network. */
void PrintTable(const std::vector<sim::ListRow> &rows) {
    size_t w[3] = {9, 10, 8}; /* the titles' widths */
    std::vector<std::vector<std::string>> safe;
    for (auto &r : rows) {
        safe.emplace_back();
        for (size_t k = 0; k < 3; k++) {
            safe.back().push_back(k < r.cells.size() ? TerminalText(r.cells[k]) : std::string());
            w[k] = std::max(w[k], TerminalWidth(safe.back()[k]));
        }
    }
    std::printf("%s%s%s\n", PadTo("Node Name", w[0] + 2).c_str(), PadTo("IP Address", w[1] + 2).c_str(),
                "Location");
    for (auto &cells : safe)
        std::printf("%s%s%s\n", PadTo(cells[0], w[0] + 2).c_str(), PadTo(cells[1], w[1] + 2).c_str(),
                    cells[2].c_str());
}

/* PrintRows - the rows for scripts, tab-separated or JSON. */
void PrintRows(const std::vector<sim::ListRow> &rows, Format format) {
    const char *names[3] = {"node_name", "ip_address", "location"};
    if (format == Format::Tsv) std::printf("%s\t%s\t%s\n", names[0], names[1], names[2]);
    for (auto &r : rows) {
        std::string line;
        for (size_t k = 0; k < 3; k++) {
            std::string cell = k < r.cells.size() ? r.cells[k] : std::string();
            if (format == Format::Tsv) line += (k ? "\t" : "") + TerminalText(cell);
            else line += std::string(k ? ", " : "{") + "\"" + names[k] + "\": " + JsonString(cell);
        }
        std::printf("%s%s\n", line.c_str(), format == Format::Json ? "}" : "");
    }
}

/* What discover was given. */
struct DiscoverOptions {
    Broadcast broadcast;   /* where the broadcast goes */
    bool pick = false;     /* --pick: choose in the terminal */
    bool standard = false; /* --standard: the standard printer query too */
    Format format = Format::Table;
};

/* StandardSwitch - StandardDiscovery 1 in the product key for one run,
 * and afterwards the key as it was: the value removed or put back, the
 * key removed when this made it. */
class StandardSwitch {
public:
    StandardSwitch() {
        HKEY key;
        keyWas_ = RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key) == ERROR_SUCCESS;
        if (keyWas_) {
            DWORD size = 0;
            valueWas_ = RegQueryValueExA(key, kValue, NULL, &oldType_, NULL, &size) == ERROR_SUCCESS;
            old_.resize(size);
            if (valueWas_ && size)
                valueWas_ = RegQueryValueExA(key, kValue, NULL, &oldType_, old_.data(), &size) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
        DWORD on = 1;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key) == ERROR_SUCCESS) {
            RegSetValueExA(key, kValue, 0, REG_DWORD, (const BYTE *)&on, sizeof on);
            RegCloseKey(key);
        }
    }
    ~StandardSwitch() {
        HKEY key;
        if (!keyWas_) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY);
            return;
        }
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &key) != ERROR_SUCCESS) return;
        if (valueWas_) RegSetValueExA(key, kValue, 0, oldType_, old_.data(), (DWORD)old_.size());
        else RegDeleteValueA(key, kValue);
        RegCloseKey(key);
    }

private:
    static constexpr const char *kValue = "StandardDiscovery";
    bool keyWas_ = false, valueWas_ = false;
    DWORD oldType_ = REG_NONE;
    std::vector<BYTE> old_;
};

int RunDiscover(const GlobalOptions &g, const DiscoverOptions &o) {
    const Broadcast &b = o.broadcast;
    bool pick = o.pick;

    /* The machine's own directory when there is one, else a scratch one. */
    Machine m;
    std::string error, scratch;
    if (!OpenMachine(MachineDirOf(g.machine), false, &m, &error)) {
        char tmpl[] = "/tmp/ktxdiscover.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("ktxspool discover: mkdtemp");
            return 1;
        }
        scratch = tmpl;
        sim::ResetMachine(scratch + "/C");
    }
    ApplyBroadcast(b);
    std::unique_ptr<StandardSwitch> standard;
    if (o.standard) standard = std::make_unique<StandardSwitch>();

    Module mod;
    if (!LoadModule(DefaultModulePath(g.module), &mod, &error)) {
        std::fprintf(stderr, "ktxspool: cannot load the module: %s\n", error.c_str());
        return 1;
    }
    auto proc = (DLGPROC)dlsym(mod.library, "BrowseDlgProc");
    if (!proc) {
        std::fprintf(stderr, "ktxspool discover: the module has no browse dialog\n");
        return 1;
    }

    std::shared_ptr<CollectDriver> collect;
    if (pick) {
        sim::SetUiDriver(sim::MakeTerminalDriver(0, 1));
    } else {
        collect = std::make_shared<CollectDriver>();
        sim::SetUiDriver(collect);
    }
    if (!g.quiet)
        std::fprintf(stderr, "broadcasting the discovery request%s %s ...\n",
                     o.standard ? " and the standard printer query" : "", b.real ? "for real (255.255.255.255:161)"
                            : ("to " + (b.addr.empty() ? std::string("127.0.0.1") : b.addr) + ":" +
                               std::to_string(b.port)).c_str());
    PortEntry port;
    memset(&port, 0, sizeof port);
    /* This program shows the dialog itself, as the shell would: it
     * registers the list view's class first, as such a process must. */
    InitCommonControls();
    auto start = Clock::now();
    INT_PTR result = DialogBoxParamA(mod.instance, MAKEINTRESOURCEA(kBrowseDialog), NULL, proc, (LPARAM)&port);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sim::SetUiDriver(nullptr);
    standard.reset();

    int status = 0;
    if (result == -1) {
        std::fprintf(stderr, "ktxspool discover: the browse dialog did not open\n");
        status = 1;
    } else if (collect && o.format != Format::Table) {
        PrintRows(collect->rows, o.format);
    } else if (collect) {
        PrintTable(collect->rows);
        std::printf("%zu printer(s) answered in %.1f s\n", collect->rows.size(), seconds);
    } else if (result == 1) {
        std::printf("picked: node name %s, IP address %s\n", Printable(port.PrinterAddrEdit).c_str(),
                    port.PrinterIPEdit);
    } else {
        std::printf("no printer picked\n");
    }
    if (!scratch.empty()) {
        std::error_code ec;
        fs::remove_all(scratch, ec);
    } else if (!SaveMachine(m, &error)) {
        std::fprintf(stderr, "ktxspool: %s\n", error.c_str());
        return 1;
    }
    return status;
}

} // namespace

RunFn DefineDiscover(CLI::App &app, const GlobalOptions &g) {
    auto o = std::make_shared<DiscoverOptions>();
    CLI::App *c = app.add_subcommand(
        "discover", "Find printers with the browse dialog's SNMP broadcast: answers are collected "
                    "for 2 s and printed sorted by node name.");
    c->add_flag("--pick", o->pick, "show the list in the terminal and print the printer chosen");
    c->add_flag("--standard", o->standard,
                "also list printers that answer the standard MIBs (sysName, sysLocation and a first device "
                "that is a printer), with the machine's StandardCommunity or \"public\"");
    AddFormatOption(*c, &o->format);
    c->callback([o] {
        if (o->format != Format::Table && o->pick)
            throw CLI::ValidationError("--format", "the rows for scripts are not picked: not with --pick");
    });
    AddBroadcastOptions(*c, &o->broadcast);
    return [&g, o] { return RunDiscover(g, *o); };
}

} // namespace ktxspool
