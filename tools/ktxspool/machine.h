/*
 * machine.h - a simulated machine kept in a directory, and the module
 * loaded into it as the spooler loads the DLL.
 *
 * Layout of a machine directory DIR:
 *   DIR/registry.reg           the registry, REGEDIT4, loaded at start and
 *                              written back at the end of each command
 *   DIR/C/                     drive C:
 *   DIR/C/WINDOWS/WIN.INI      WIN.INI
 *   DIR/C/KTXSPOOL/            the spool directory (TempDir C:\KTXSPOOL)
 *   DIR/connections.txt        the machine's network printer connections,
 *                              one "LOCAL<tab>REMOTE" line each (absent: none)
 *   DIR/lock                   held (flock) by the command using the machine;
 *                              holds its PID
 *   DIR/shortnames.txt         the short names of the files of drive C:, kept
 *                              by the platform as it gives them
 * The computer name is kept where Windows 95 keeps it, in the value
 * ComputerName of HKLM\System\CurrentControlSet\control\ComputerName\ComputerName.
 */
#ifndef KTXSPOOL_MACHINE_H
#define KTXSPOOL_MACHINE_H

/* The host's Win32 headers one by one, all but the sockets' (whose
 * names would clash with Linux's in the files that also use the embedded
 * receiver). */
#include "commands.h"

#include "platform/core/w32base.h"
#include "platform/kernel32/w32kernel.h"
#include "platform/winspool/w32spool.h"
#include "platform/user32/w32user.h"
#include "platform/monitor95.h"

#include <string>

namespace ktxspool {

constexpr const char *kComputerNameKey =
    "System\\CurrentControlSet\\control\\ComputerName\\ComputerName";
constexpr const char *kDefaultSpoolDir = "C:\\KTXSPOOL";

struct Machine {
    std::string dir;      /* the machine directory */
    std::string regFile;  /* DIR/registry.reg */
    std::string drive;    /* DIR/C */
};

/* The settings of one LPR port as its registry key holds them, with the
 * defaults the system takes for missing values. */
struct PortSettings {
    bool exists = false;
    std::string name, printerAddr, printerIP, portNo, queueName, timeOut, description;
    bool controlFile = false; /* ControlFile is the DWORD 1 */
    bool raw = false;         /* Protocol is the DWORD 2: the job alone, at 9100 */
    bool ipp = false;         /* Protocol is the DWORD 3: an IPP Print-Job, at 631 */
    std::string printerPath;  /* IPP: PrinterPath as the system takes it (default /ipp/print) */
};

/* ReadPortSettings - the port key of name (any case); exists is false
 * when the machine has no such port. */
PortSettings ReadPortSettings(const std::string &name);

/* AddProtocolOption - the options --protocol lpr|raw|ipp and --path P
 * of init and configure, into *protocol and *path ("" when not given). */
void AddProtocolOption(CLI::App &c, std::string *protocol, std::string *path);

/* SetPortProtocol - "Protocol" of the port key as --protocol gives it:
 * the DWORD 1 for lpr, 2 for raw, 3 for ipp; "" leaves the key as it is.
 * A path that is not "" is written as "PrinterPath". */
void SetPortProtocol(const std::string &key, const std::string &protocol, const std::string &path = "");

/* NotePortNo - a note when a raw port's PortNo is the LPR port 515, or
 * an LPR port's the raw port 9100 (the settings dialog saves the PortNo
 * the port had, so a switch of protocol keeps it). */
void NotePortNo(const PortSettings &p);

/* PointPortAt - sets the port's printer to addr:port (PrinterIP, PortNo)
 * in the registry. */
void PointPortAt(const std::string &name, const std::string &ip, int port);

/* PortKeyOf - the registry path of a port's key. */
std::string PortKeyOf(const std::string &name);

/* VersionKey - the registry path of the version key (TempDir, Dir). */
std::string VersionKey();

/* SpoolDirOf - the Linux path of the machine's TempDir ("" if unset). */
std::string SpoolDirOf();

/* MachineDirOf - --machine, else $KTX_MACHINE, else ./ktxmachine. */
std::string MachineDirOf(const std::string &option);

/* OpenMachine - locks DIR for the rest of the process (waiting, with a
 * message, for a command that holds it), resets the host machine to DIR/C and imports DIR's
 * registry.  With create, makes the directories first; without, a
 * directory that holds no machine is an error. */
bool OpenMachine(const std::string &dir, bool create, Machine *m, std::string *error);

/* SaveMachine - writes the registry back to DIR/registry.reg. */
bool SaveMachine(const Machine &m, std::string *error);

/* LoadConnections - the host's network connections as DIR/connections.txt
 * holds them now (none without the file); OpenMachine calls it. */
void LoadConnections(const Machine &m);

/* SaveConnections - writes the host's current network connections to
 * DIR/connections.txt (OpenMachine reads them back). */
bool SaveConnections(const Machine &m, std::string *error);

/* Where the browse dialog's broadcast goes: --to ADDR:PORT names a
 * loopback address, --real-broadcast sends it for real (in a network
 * namespace of one's own); neither, the machine's default 127.0.0.1:161. */
struct Broadcast {
    bool real = false;   /* --real-broadcast */
    std::string to;      /* --to as given, "" without it */
    std::string addr;    /* the address of --to */
    int port = 161;      /* the port of --to */
};

/* ParseBroadcastTarget - the address and port of --to (ADDR:PORT, a
 * loopback address 127.x.x.x and a port from 1 to 65535) into *b; false,
 * with why in *why, for any other text. */
bool ParseBroadcastTarget(const std::string &to, Broadcast *b, std::string *why);

/* ApplyBroadcast - sets the host's network to *b; after OpenMachine,
 * whose reset clears the network's settings. */
void ApplyBroadcast(const Broadcast &b);

/* The module as the spooler holds it. */
struct Module {
    void *library = nullptr;
    HINSTANCE instance = NULL;
    MONITOR95 table{};
};

/* LoadModule - dlopen of the module, its entry point with process attach,
 * InitializeMonitorEx; from then on only the table is used. */
bool LoadModule(const std::string &path, Module *mod, std::string *error);

/* LookAtPorts - EnumPorts level 1 as the spooler calls it before it opens
 * or deletes a port (the size, then the records): a refresh that is due
 * then reloads the settings and turns the network connections into
 * ports, so every port that `ports` lists can be opened and deleted. */
void LookAtPorts(const Module &mod);

/* DefaultModulePath - --module, else $KTX_MODULE, else the build's. */
std::string DefaultModulePath(const std::string &option);

} // namespace ktxspool

#endif /* KTXSPOOL_MACHINE_H */
