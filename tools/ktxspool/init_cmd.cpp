/*
 * init_cmd.cpp - `ktxspool init`: a machine's
 * registry as the installation and the settings dialog leave it.
 *
 * init writes the product key, the version key (TempDir and Dir: the
 * spool directory C:\KTXSPOOL), one LPR port key with its printer
 * settings, the computer name, and a WIN.INI with a [ports] section.  An
 * existing machine keeps its other keys and ports.
 */
#include "commands.h"
#include "machine.h"
#include "options.h"
#include "safe_text.h"

#include "monitor/ports.h"
#include "platform/sim.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace ktxspool {

namespace {

/* WriteWinIni - a WIN.INI with the usual [ports] lines and the port's;
 * a machine that has one already gets the port's line added when it
 * lacks it. */
void WriteWinIni(const Machine &m, const std::string &port) {
    fs::path ini = fs::path(m.drive) / "WINDOWS" / "WIN.INI";
    std::error_code ec;
    fs::create_directories(ini.parent_path(), ec);
    if (fs::exists(ini)) {
        char value[8];
        if (GetProfileStringA("ports", port.c_str(), "\x01", value, sizeof value) == 1 &&
            value[0] == '\x01')
            WriteProfileStringA("ports", port.c_str(), "");
        return;
    }
    sim::WriteWholeFile(ini.string(), "[windows]\r\n"
                                      "Device=\r\n"
                                      "\r\n[ports]\r\n"
                                      "LPT1:=\r\n"
                                      "COM1:=9600,n,8,1,x\r\n"
                                      "COM2:=9600,n,8,1,x\r\n"
                                      "FILE:=\r\n" +
                                          port + "=\r\n"); /* the port's own line: DeletePort removes it */
}

/* SetPortSwitch - an on/off value of a port key: "1" or "0" as a DWORD;
 * "" (not given) leaves the key as it is. */
void SetPortSwitch(const std::string &key, const char *value, const std::string &setting) {
    if (!setting.empty()) sim::RegSetDword(key, value, setting == "1" ? 1 : 0);
}

/* Texts of the port-name and settings dialogs' refusals, as they show them. */
constexpr const char *kInvalidPortName = "'%s' is an invalid port name.";
constexpr const char *kNeedNodeName = "Please enter the valid Node Name.";
constexpr const char *kNeedTimeOut = "Please enter the valid Timeout(10 - 999).";

/* Digits - whether text is 1 to maxDigits decimal digits and nothing else. */
bool Digits(const std::string &text, size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

/* CheckInitSettings - "" when the port name and settings are what the
 * port-name dialog and the settings dialog would let through; otherwise
 * why not, with the dialog's own text where it has one.  A name that
 * either dialog refuses would make a key or a WIN.INI line that no
 * command can remove, and a setting that they refuse would be stored and
 * fail only at the first job.  Splits --printer into *host and *tcpPort. */
std::string CheckInitSettings(const std::string &port, const std::string &printer,
                              const std::string &queue, const std::string &timeout,
                              const std::string &description, std::string *host,
                              std::string *tcpPort) {
    /* The port-name dialog: the prefix byte for byte, none of the
     * forbidden characters, at most 31 characters. */
    bool nameOk = port.compare(0, 3, KTX_PORT_PREFIX) == 0 && port.size() <= PORT_KEY_NAME_SIZE - 1 &&
                  port.find_first_of(";\\/*?\"<>|()'") == std::string::npos;
    if (!nameOk) {
        char text[PORT_KEY_NAME_SIZE + 600];
        std::snprintf(text, sizeof text, kInvalidPortName, port.c_str());
        return std::string("--port: ") + text +
               " A port's name begins with KTX, has at most 31 characters and none of ; \\ / * ? \" "
               "< > | ( ) '";
    }
    /* The settings dialog: a node name or address of 1 to 32 characters. */
    *host = printer;
    tcpPort->clear();
    if (size_t colon = printer.rfind(':'); colon != std::string::npos) {
        *host = printer.substr(0, colon);
        *tcpPort = printer.substr(colon + 1);
        if (!Digits(*tcpPort, 5) || std::atol(tcpPort->c_str()) < 1 || std::atol(tcpPort->c_str()) > 65535)
            return "--printer: the TCP port after the colon is a number from 1 to 65535, not \"" +
                   *tcpPort + "\"";
    }
    if (host->empty() || host->size() > ADDR_SIZE - 1)
        return std::string("--printer: ") + kNeedNodeName + " (1 to 32 characters)";
    /* The dialog's time-out box takes three characters and 10 to 999 of
     * them as a number; init takes the number only. */
    if (!timeout.empty() && (!Digits(timeout, 3) || std::atol(timeout.c_str()) < 10))
        return std::string("--timeout: ") + kNeedTimeOut;
    /* Neither dialog edits the queue: any text is taken as the registry
     * would hold it (the monitor refuses, with a box, to send a queue name
     * that would change the receive-job command). */
    if (queue.size() > SETTING_SIZE - 1 || description.size() > SETTING_SIZE - 1)
        return "--queue and --description have at most " + std::to_string(SETTING_SIZE - 1) +
               " characters";
    return "";
}

} // namespace

namespace {

/* What init was given; "" for a setting not given. */
struct InitOptions {
    std::string printer, queue, port = "KTX1", timeout, computer, description;
    /* RFC 1179 options of the port: 0 or 1, written as a DWORD; left out,
     * the port keeps what it has (a new port: none, which is off). */
    std::string controlFile, reservedPort;
    /* How the port sends: "lpr" (Protocol 1), "raw" (Protocol 2) or "ipp"
     * (Protocol 3); left out, the port keeps what it has (a new port:
     * none, which is LPR).  path: an IPP port's PrinterPath. */
    std::string protocol, path;
};

int RunInit(const GlobalOptions &g, InitOptions o) {
    const std::string &printer = o.printer, &queue = o.queue, &timeout = o.timeout;
    const std::string &computer = o.computer, &description = o.description;
    std::string &port = o.port;
    if (port.size() > 1 && port.back() == ':') port.pop_back();
    std::string host, tcpPort;
    std::string complaint = CheckInitSettings(port, printer, queue, timeout, description, &host, &tcpPort);
    if (!complaint.empty()) {
        std::fprintf(stderr, "ktxspool init: %s\n", complaint.c_str());
        return 2;
    }

    Machine m;
    std::string error;
    if (!OpenMachine(MachineDirOf(g.machine), true, &m, &error)) {
        std::fprintf(stderr, "ktxspool init: %s\n", error.c_str());
        return 1;
    }
    /* The installation's keys; an existing spool directory setting stays. */
    sim::RegCreatePath(KTX_PRODUCT_KEY);
    if (sim::RegGetString(KTX_VERSION_KEY, "TempDir").empty()) {
        sim::RegSetString(KTX_VERSION_KEY, "TempDir", kDefaultSpoolDir);
        sim::RegSetString(KTX_VERSION_KEY, "Dir", kDefaultSpoolDir);
    }
    std::string spool = sim::HostPathOf(sim::RegGetString(KTX_VERSION_KEY, "TempDir"));
    std::error_code ec;
    if (!spool.empty()) fs::create_directories(spool, ec);
    if (!computer.empty()) sim::RegSetString(kComputerNameKey, "ComputerName", computer);

    /* The port: a dotted address goes to PrinterIP, a name to PrinterAddr. */
    const std::string key = std::string(KTX_PRODUCT_KEY) + "\\" + port;
    sim::RegCreatePath(key);
    bool dotted = inet_addr(host.c_str()) != INADDR_NONE;
    sim::RegSetString(key, "PrinterIP", dotted ? host : "");
    sim::RegSetString(key, "PrinterAddr", dotted ? "" : host);
    sim::RegSetDword(key, "ResolveIP", dotted ? 0 : 1);
    if (!tcpPort.empty()) sim::RegSetString(key, "PortNo", tcpPort);
    if (!queue.empty()) sim::RegSetString(key, "QueueName", queue);
    if (!timeout.empty()) sim::RegSetString(key, "TimeOut", timeout);
    if (!description.empty()) sim::RegSetString(key, "Description", description);
    SetPortSwitch(key, "ControlFile", o.controlFile);
    SetPortSwitch(key, "ReservedPort", o.reservedPort);
    SetPortProtocol(key, o.protocol, o.path);
    WriteWinIni(m, port);
    PortSettings now = ReadPortSettings(port);

    if (!SaveMachine(m, &error)) {
        std::fprintf(stderr, "ktxspool init: %s\n", error.c_str());
        return 1;
    }
    if (now.raw)
        Say("machine %s: port %s sends raw to %s port %s\n", m.dir.c_str(), port.c_str(),
            TerminalText(host).c_str(), now.portNo.c_str());
    else if (now.ipp)
        Say("machine %s: port %s sends by IPP to %s port %s, path %s\n", m.dir.c_str(), port.c_str(),
            TerminalText(host).c_str(), now.portNo.c_str(), now.printerPath.c_str());
    else
        Say("machine %s: port %s sends to %s port %s, queue %s\n", m.dir.c_str(), port.c_str(),
            TerminalText(host).c_str(), tcpPort.empty() ? "515" : tcpPort.c_str(),
            queue.empty() ? "TOUZYAUJAM208 (the default)" : TerminalText(queue).c_str());
    if (!o.protocol.empty()) NotePortNo(now);
    if (!o.path.empty() && !now.ipp)
        Say("note: port %s is no IPP port: its PrinterPath is kept but not used (--protocol ipp uses it)\n",
            TerminalText(now.name).c_str());
    return 0;
}

} // namespace

RunFn DefineInit(CLI::App &app, const GlobalOptions &g) {
    auto o = std::make_shared<InitOptions>();
    CLI::App *c = app.add_subcommand(
        "init", "Set up the machine (made when it does not exist) and one LPR port in its registry, "
                "with its printer settings; settings not given are left out, so the system takes "
                "its defaults (TCP port 515, queue TOUZYAUJAM208, time-out 60 s). Takes what the "
                "port-name and settings dialogs take and refuses anything else before it writes.");
    c->add_option("--printer", o->printer, "the printer's node name or dotted address, and its TCP port")
        ->type_name("HOST[:PORT]")->required();
    c->add_option("--queue", o->queue, "the printer's queue (default TOUZYAUJAM208)")->type_name("Q");
    c->add_option("--port", o->port, "the port's name: KTX and at most 28 more characters (default KTX1)")
        ->type_name("KTX1");
    c->add_option("--timeout", o->timeout, "the time-out, 10 to 999 seconds (default 60)")->type_name("S");
    c->add_option("--computer-name", o->computer, "the machine's computer name (default KTXHOST)")
        ->type_name("NAME");
    c->add_option("--description", o->description, "the port's description")->type_name("TEXT");
    c->add_option("--control-file", o->controlFile,
                  "1: a control file follows each data file (for servers such as BSD lpd); 0: none")
        ->type_name("0|1")->check(OneOf({"0", "1"}));
    c->add_option("--reserved-port", o->reservedPort, "1: connect from a local port 721..731; 0: any")
        ->type_name("0|1")->check(OneOf({"0", "1"}));
    AddProtocolOption(*c, &o->protocol, &o->path);
    return [&g, o] { return RunInit(g, *o); };
}

void AddProtocolOption(CLI::App &c, std::string *protocol, std::string *path) {
    c.add_option("--protocol", *protocol,
                 "lpr: the RFC 1179 exchange (Protocol 1, as without the value); raw: the job's bytes "
                 "alone, as printers take them at TCP port 9100 (Protocol 2; PortNo 9100 when the "
                 "printer has no :PORT); ipp: an IPP Print-Job in one HTTP POST, as printers and CUPS "
                 "take jobs at TCP port 631 (Protocol 3; PortNo 631 when the printer has no :PORT)")
        ->type_name("lpr|raw|ipp")
        ->check(OneOf({"lpr", "raw", "ipp"}));
    c.add_option("--path", *path,
                 "the IPP port's PrinterPath, where the job is posted: /ipp/print (the default, most "
                 "printers) or /printers/QUEUE (a CUPS queue); a '/' first, then visible ASCII, at most "
                 "127 characters")
        ->type_name("P")
        ->check(CLI::Validator(
            [](std::string &p) -> std::string {
                bool ok = !p.empty() && p[0] == '/' && p.size() <= 127;
                for (unsigned char ch : p) ok = ok && ch > 0x20 && ch < 0x7f;
                return ok ? "" : "a path begins with '/' and holds visible ASCII only, at most 127 characters";
            },
            "", ""));
}

void SetPortProtocol(const std::string &key, const std::string &protocol, const std::string &path) {
    if (!protocol.empty())
        sim::RegSetDword(key, "Protocol", protocol == "ipp" ? 3 : protocol == "raw" ? 2 : 1);
    if (!path.empty()) sim::RegSetString(key, "PrinterPath", path);
}

void NotePortNo(const PortSettings &p) {
    if (p.raw && p.portNo == "515")
        Say("note: port %s is raw but its PortNo is 515, the LPR port; a raw printer takes jobs at "
            "9100 (--printer HOST:9100 sets it)\n",
            TerminalText(p.name).c_str());
    else if (p.ipp && (p.portNo == "515" || p.portNo == "9100"))
        Say("note: port %s sends by IPP but its PortNo is %s, the %s port; an IPP printer takes jobs "
            "at 631 (--printer HOST:631 sets it)\n",
            TerminalText(p.name).c_str(), p.portNo.c_str(), p.portNo == "515" ? "LPR" : "raw");
    else if (!p.raw && !p.ipp && p.portNo == "9100")
        Say("note: port %s sends by LPR but its PortNo is 9100, the raw port; an LPR printer takes "
            "jobs at 515 (--printer HOST:515 sets it)\n",
            TerminalText(p.name).c_str());
}

PortSettings ReadPortSettings(const std::string &nameIn) {
    PortSettings p;
    std::string name = nameIn;
    if (!name.empty() && name.back() == ':') name.pop_back();
    for (const std::string &k : sim::RegSubkeyNames(KTX_PRODUCT_KEY))
        if (strcasecmp(k.c_str(), name.c_str()) == 0) {
            p.exists = true;
            p.name = k;
        }
    if (!p.exists) return p;
    const std::string key = std::string(KTX_PRODUCT_KEY) + "\\" + p.name;
    auto get = [&](const char *v, const char *def) {
        sim::RegValue r = sim::RegGetValue(key, v);
        std::string s = r.found ? std::string(r.bytes.c_str()) : std::string(def);
        return s;
    };
    p.printerAddr = get("PrinterAddr", "");
    p.printerIP = get("PrinterIP", "");
    sim::RegValue protocol = sim::RegGetValue(key, "Protocol");
    p.raw = protocol.found && protocol.type == REG_DWORD && protocol.bytes == std::string("\2\0\0\0", 4);
    p.ipp = protocol.found && protocol.type == REG_DWORD && protocol.bytes == std::string("\3\0\0\0", 4);
    p.portNo = get("PortNo", p.raw ? "9100" : p.ipp ? "631" : "515");
    /* As the system loads it: a path it would not take leaves the default. */
    p.printerPath = get("PrinterPath", "/ipp/print");
    bool pathOk = !p.printerPath.empty() && p.printerPath[0] == '/' && p.printerPath.size() <= 127;
    for (unsigned char ch : p.printerPath) pathOk = pathOk && ch > 0x20 && ch < 0x7f;
    if (!pathOk) p.printerPath = "/ipp/print";
    p.queueName = get("QueueName", "TOUZYAUJAM208");
    p.timeOut = get("TimeOut", "60");
    p.description = get("Description", "Orvint LPR Port");
    sim::RegValue cf = sim::RegGetValue(key, "ControlFile");
    p.controlFile = cf.found && cf.type == REG_DWORD && cf.bytes == std::string("\1\0\0\0", 4);
    return p;
}

void PointPortAt(const std::string &name, const std::string &ip, int port) {
    const std::string key = std::string(KTX_PRODUCT_KEY) + "\\" + name;
    sim::RegSetString(key, "PrinterIP", ip);
    sim::RegSetString(key, "PortNo", std::to_string(port));
}

std::string PortKeyOf(const std::string &name) {
    return std::string(KTX_PRODUCT_KEY) + "\\" + name;
}

std::string VersionKey() { return KTX_VERSION_KEY; }

std::string SpoolDirOf() {
    std::string dir = sim::RegGetString(KTX_VERSION_KEY, "TempDir");
    return dir.empty() ? "" : sim::HostPathOf(dir);
}

} // namespace ktxspool
