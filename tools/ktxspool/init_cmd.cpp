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

#include "monitor/ports.h"
#include "platform/sim.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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
    std::ofstream out(ini, std::ios::binary);
    out << "[windows]\r\n"
        << "Device=\r\n"
        << "\r\n[ports]\r\n"
        << "LPT1:=\r\n"
        << "COM1:=9600,n,8,1,x\r\n"
        << "COM2:=9600,n,8,1,x\r\n"
        << "FILE:=\r\n"
        << port << "=\r\n";   /* the port's own name: DeletePort removes this line */
}

/* SetPortSwitch - an on/off value of a port key: "1" or "0" as a DWORD;
 * "" (not given) leaves the key as it is. */
void SetPortSwitch(const std::string &key, const char *value, const std::string &setting) {
    if (!setting.empty()) sim::RegSetDword(key, value, setting == "1" ? 1 : 0);
}

} // namespace

int RunInit(const GlobalOptions &g, const Args &argsIn) {
    Args args = argsIn;
    bool bad = false;
    std::string printer, queue, port = "KTX1", timeout, computer, description;
    TakeOption(args, "--printer", &printer, &bad);
    TakeOption(args, "--queue", &queue, &bad);
    TakeOption(args, "--port", &port, &bad);
    TakeOption(args, "--timeout", &timeout, &bad);
    TakeOption(args, "--computer-name", &computer, &bad);
    TakeOption(args, "--description", &description, &bad);
    /* RFC 1179 options of the port: 0 or 1, written as a DWORD; left out,
     * the port keeps what it has (a new port: none, which is off). */
    std::string controlFile, reservedPort;
    TakeOption(args, "--control-file", &controlFile, &bad);
    TakeOption(args, "--reserved-port", &reservedPort, &bad);
    for (const std::string *v : {&controlFile, &reservedPort})
        if (!v->empty() && *v != "0" && *v != "1")
            return Usage("init: --control-file and --reserved-port take 0 or 1");
    if (bad || !args.empty()) return Usage("init: unknown or incomplete option");
    if (printer.empty()) return Usage("init: --printer HOST[:PORT] is needed");
    if (port.size() < 3 || strncasecmp(port.c_str(), KTX_PORT_PREFIX, 3) != 0 || port.size() > PORT_KEY_NAME_SIZE - 1)
        return Usage("init: an LPR port's name begins with KTX and has at most 31 characters");
    if (port.back() == ':') port.pop_back();

    std::string host = printer, tcpPort;
    if (size_t colon = printer.rfind(':'); colon != std::string::npos) {
        host = printer.substr(0, colon);
        tcpPort = printer.substr(colon + 1);
    }
    if (host.empty() || host.size() > ADDR_SIZE - 1)
        return Usage("init: the printer's name or address has 1 to 32 characters");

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
    SetPortSwitch(key, "ControlFile", controlFile);
    SetPortSwitch(key, "ReservedPort", reservedPort);
    WriteWinIni(m, port);

    if (!SaveMachine(m, &error)) {
        std::fprintf(stderr, "ktxspool init: %s\n", error.c_str());
        return 1;
    }
    std::printf("machine %s: port %s sends to %s port %s, queue %s\n", m.dir.c_str(), port.c_str(),
                host.c_str(), tcpPort.empty() ? "515" : tcpPort.c_str(),
                queue.empty() ? "TOUZYAUJAM208 (the default)" : queue.c_str());
    return 0;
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
    p.portNo = get("PortNo", "515");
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
