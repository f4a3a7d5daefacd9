/*
 * fault_loop_test.cpp - every main sequence through the monitor table
 * survives the failure of any one platform call.
 *
 * In the manner of an allocation-failure loop: for each sequence (one row
 * of Sequences below) and each registered fault point, call 1, 2, 3, ...
 * of that point fails, once or from then on, until a run meets no fault.
 * Each run has a fresh machine.  Every run must end with success or the
 * documented failure and:
 *  - no crash (the loop runs under AddressSanitizer in CI);
 *  - nothing left open or locked: after the monitor's own records are
 *    freed, no Win32 object is alive that the fresh machine did not
 *    have, MonitorLock is free and no port is left in a job;
 *  - no spool file left where none should be;
 *  - the printed data exact whenever EndDocPort says TRUE for a job that
 *    the spooler was not told to cancel.
 * A clean run counts the calls of every point first; a point that the
 * sequence never calls needs no run.  Each row prints its figures:
 * points reached, call sites (calls of the clean run) and runs.
 *
 * To add a sequence: a row with a prepare step (the machine and the
 * monitor as the spooler has them before the sequence, no faults), an act
 * step (the calls under test, faults armed) and a verify step (the
 * outcome's checks, no faults).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "admin/resource.h"
#include "lpr_support.h"
#include "machine.h"
#include "raw_printer.h"
#include "snmp_answer.h"

namespace fs = std::filesystem;

namespace {

struct LoopbackAgents;

/* What one run of a sequence did, for its verify step. */
struct SeqRun {
    std::string root;                  /* the machine's drive C: */
    MONITOR95 table{};                 /* the monitor's table */
    HANDLE port = NULL;                /* from OpenPort in prepare */
    std::string portName;
    std::string data;                  /* the job's bytes */
    DWORD jobId = 1;                   /* the id StartDocPort is given */
    LprReceiver *printer = nullptr;    /* the loop's printer on loopback */
    RawReceiver *rawPrinter = nullptr; /* the loop's raw printer on loopback */
    size_t connectionsBefore = 0;      /* its connections before this run */
    BOOL initialised = FALSE;          /* InitializeMonitorEx's result */
    BOOL started = FALSE;              /* StartDocPort's result */
    DWORD startError = 0;              /* its last error when FALSE */
    bool allWritten = false;           /* every byte taken by WritePort */
    BOOL ended = FALSE;                /* EndDocPort's result */
    std::string point;                 /* the armed point */
    bool hit = false;                  /* its fault fired */
    /* The administration rows: */
    BOOL result = FALSE;               /* the entry point's result */
    DWORD error = 0;                   /* its last error when FALSE */
    std::string regBefore;             /* the registry before the act step */
    std::string iniBefore;             /* WIN.INI before the act step */
    std::shared_ptr<LoopbackAgents> agents;    /* discovery answers */
    int blocks = 0, sections = 0;      /* live Local blocks, critical sections before the act */
    std::vector<std::string> listed[3]; /* EnumPorts: the names per level */
};

/* One row: a sequence of entry-point calls. */
struct Sequence {
    const char *name;
    void (*prepare)(SeqRun &);
    void (*act)(SeqRun &);
    void (*verify)(SeqRun &);
};

/* ---- Steps shared by the rows ------------------------------------------ */

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)('A' + (i * 7 + i / 26) % 26);
    return s;
}

/* The spooler's side before a job: the spool directory, a printer "P1"
 * with job 1 whose write time-outs end a refused write at once (a run is
 * back-dated by 3 s), and the monitor started. */
void PrepareMachine(SeqRun &r) {
    fs::create_directories(r.root + "/SPOOL");
    sim::RegSetString(kVersionPath, "TempDir", "C:\\SPOOL");
    sim::PrinterSpec p;
    p.name = "P1";
    p.deviceNotSelectedTimeout = 3001;
    p.transmissionRetryTimeout = 3001;
    sim::AddPrinter(p);
    sim::JobSpec job;
    job.id = 1;
    sim::AddJob("P1", job);
    /* Two whole 512-byte blocks and a part, different in every run, so
     * that what the printer holds is known to be this run's job. */
    static int runs = 0;
    r.data = Pattern(1300);
    std::string tag = "run " + std::to_string(++runs) + "\n";
    r.data.replace(0, tag.size(), tag);
}

void StartAndOpen(SeqRun &r, const char *port) {
    ResetMonitorState();
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    ASSERT_TRUE(InitializeMonitorEx((LPSTR) "", &r.table));
    if (!FindPortExact(port)) CreatePortEntry(port, "");
    r.portName = port;
    ASSERT_TRUE(r.table.pfnOpenPort((LPSTR)port, &r.port));
}

void PrepareDevice(SeqRun &r, const char *port) {
    PrepareMachine(r);
    StartAndOpen(r, port);
}

/* The next connection to the loop's printer follows first; any later ones
 * of the run take the job. */
void PrepareLpr(SeqRun &r, const std::vector<Behaviour> &first, bool byName = false) {
    PrepareMachine(r);
    std::vector<Behaviour> script((size_t)r.printer->Accepted());
    script.insert(script.end(), first.begin(), first.end());
    r.printer->Script(script);
    r.connectionsBefore = r.printer->Connections().size();
    if (byName) {
        /* A node name and no port: looked up, and the "spooler" service's
         * port, which the machine maps to the loop's printer. */
        sim::AddHost("printer.test", "127.0.0.2");
        sim::MapAddress("127.0.0.2", "127.0.0.1", 515, r.printer->Port());
        WritePortKey("KTX1", {{"PrinterAddr", "printer.test"}, {"PortNo", ""}});
    } else {
        WritePortKey("KTX1", {{"PrinterIP", "127.0.0.1"}, {"PortNo", std::to_string(r.printer->Port())}});
    }
    WritePortKey("KTX1", {{"QueueName", "lp"}, {"TimeOut", "10"}});
    StartAndOpen(r, "KTX1");
}

/* A whole job as the spooler runs it: StartDocPort, WritePort until every
 * byte is taken (the rest again after a short write; a failed write ends
 * the job's data), EndDocPort after a started job. */
void PrintJob(SeqRun &r) {
    SetLastError(0xdeadbeef);
    r.started = StartDoc(r.table, r.port, "P1", r.jobId);
    r.startError = GetLastError();
    if (!r.started) return;
    size_t at = 0;
    while (at < r.data.size()) {
        DWORD n = (DWORD)std::min<size_t>(500, r.data.size() - at);
        DWORD written = 0;
        if (!r.table.pfnWritePort(r.port, (LPBYTE)r.data.data() + at, n, &written)) break;
        if (written == 0) break;
        at += written;
    }
    r.allWritten = at == r.data.size();
    r.ended = r.table.pfnEndDocPort(r.port);
}

/* Cancelled - the monitor told the spooler to cancel the job. */
bool Cancelled() {
    for (const sim::SetJobRecord &rec : sim::SetJobLog())
        if (rec.command == 3 /* JOB_CONTROL_CANCEL */) return true;
    return false;
}

std::vector<std::string> SpoolFilesOf(const SeqRun &r) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(r.root + "/SPOOL", ec)) {
        std::string n = e.path().filename().string();
        if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".PRN") == 0) names.push_back(n);
    }
    return names;
}

/* The checks every job row makes: the port is free again, a failed start
 * left nothing of the job, and no spool file is left unless the fault was
 * the deletion itself. */
void VerifyJobEnd(SeqRun &r) {
    PortEntry *port = (PortEntry *)r.port;
    EXPECT_EQ(port->Flags & (PORT_INUSE | PORT_ABORT), 0u);
    EXPECT_EQ(port->File, INVALID_HANDLE_VALUE);
    EXPECT_EQ(port->Printer, (HANDLE)NULL);
    if (!r.started) {
        EXPECT_NE(r.startError, 0xdeadbeefu) << "StartDocPort failed without a reason";
    }
    bool deletionFailed = r.hit && r.point == "DeleteFileA";
    if (!deletionFailed) {
        EXPECT_EQ(SpoolFilesOf(r), std::vector<std::string>{});
    }
}

/* A device job: its device holds exactly the data when every write was
 * taken, else a beginning of it. */
void VerifyDeviceJob(SeqRun &r, const char *device) {
    VerifyJobEnd(r);
    std::string out = sim::Device(device).Output();
    if (!r.started) {
        EXPECT_EQ(out, "");
    } else if (r.allWritten && r.ended) {
        EXPECT_EQ(out, r.data);
    } else {
        EXPECT_EQ(out, r.data.substr(0, out.size()));
    }
}

/* ---- The rows ----------------------------------------------------------- */

/* Initialisation: two ports in the registry, leftover spool files and a
 * file of another kind in the spool directory. */
void PrepareInit(SeqRun &r) {
    fs::create_directories(r.root + "/SPOOL");
    sim::RegSetString(kVersionPath, "TempDir", "C:\\SPOOL");
    WritePortKey("KTX1", {{"PrinterIP", "127.0.0.1"}, {"Description", "First"}});
    WritePortKey("KTX2", {{"PrinterAddr", "printer.example"}});
    WriteHostFile(r.root + "/SPOOL/2000122295745.PRN", "old job");
    WriteHostFile(r.root + "/SPOOL/KEEP.TXT", "not a spool file");
    ResetMonitorState();
}

void ActInit(SeqRun &r) {
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    r.initialised = InitializeMonitorEx((LPSTR) "", &r.table);
}

void VerifyInit(SeqRun &r) {
    EXPECT_TRUE(r.initialised);
    EXPECT_TRUE(fs::exists(r.root + "/SPOOL/KEEP.TXT"));
    EXPECT_EQ(MonitorLock.RecursionCount, 0);
    int ports = 0;
    for (PortEntry *e = PortList; e; e = e->Next) {
        ports++;
        EXPECT_TRUE(lstrcmpiA(e->Name, "KTX1") == 0 || lstrcmpiA(e->Name, "KTX2") == 0) << e->Name;
    }
    EXPECT_LE(ports, 2);
    EXPECT_TRUE(r.table.pfnOpenPort != NULL && r.table.pfnEndDocPort != NULL);
}

void PrepareLpt(SeqRun &r) { PrepareDevice(r, "LPT1:"); }

/* The spooler hands over an id it does not know: the status query adopts
 * the printer's printing job (job 1) through the job list. */
void PrepareLptUnknownId(SeqRun &r) {
    PrepareDevice(r, "LPT1:");
    sim::SetJobStatus("P1", 1, JOB_STATUS_PRINTING);
    r.jobId = 99;
}
void VerifyLpt(SeqRun &r) { VerifyDeviceJob(r, "LPT1"); }
void PrepareCom(SeqRun &r) { PrepareDevice(r, "COM1:"); }

/* COM2: whose driver has no default configuration: the settings come from
 * the [ports] line of WIN.INI. */
void PrepareComIni(SeqRun &r) {
    sim::Device("COM2").SetDefaultConfig(false);
    WriteProfileStringA("ports", "COM2:", "9600,n,8,1");
    PrepareDevice(r, "COM2:");
}
void VerifyComIni(SeqRun &r) { VerifyDeviceJob(r, "COM2"); }
void VerifyCom(SeqRun &r) { VerifyDeviceJob(r, "COM1"); }

/* FILE: - the person names C:\OUT.TXT in the "Print To File" dialog. */
void PrepareFile(SeqRun &r) {
    PrepareDevice(r, "FILE:");
    sim::ui::ExpectDialog(400);
    sim::ui::Type(401, "C:\\OUT.TXT");
    sim::ui::Click(IDOK);
}

void VerifyFile(SeqRun &r) {
    VerifyJobEnd(r);
    std::string out = ReadHostFile(r.root + "/OUT.TXT");
    if (r.started && r.allWritten && r.ended) {
        EXPECT_EQ(out, r.data);
    } else {
        EXPECT_EQ(out, r.data.substr(0, out.size()));
    }
}

void PrepareLprJob(SeqRun &r) { PrepareLpr(r, {}); }

/* The printer never answers the receive-job command: the clock passes the
 * 10-second watchdog until it fires and cancels the read; the person
 * answers the failure's box with Cancel. */
/* MachineStuck - set by an idle clock pusher once its moves of the clock
 * have woken nobody: the system waits for the printer alone. */
std::atomic<bool> MachineStuck{false};

void PrepareLprWatchdog(SeqRun &r) {
    std::vector<Behaviour> script(1);
    /* A run whose watchdog cannot end the wait (its cancel failing, or no
     * hook of the delivery's own installed) waits for the printer: it
     * drops the connection once the machine is stuck. */
    script[0].giveUp = [] { return MachineStuck.load(); };
    script[0].answer2 = std::nullopt;
    script[0].beforeAnswer = [](int) {
        /* The system has sent the command and waits for the answer, its
         * watchdog set. */
        sim::WaitUntilIdle();
        sim::AdvanceClock(11000);
    };
    PrepareLpr(r, script);
    sim::AnswerMessageBoxes({IDCANCEL});
}
void PrepareLprByName(SeqRun &r) { PrepareLpr(r, {}, true); }

/* The first connection refuses the receive-job command with two bytes
 * (no acknowledgement); the person answers Retry; the second takes it. */
void PrepareLprRetry(SeqRun &r) {
    std::vector<Behaviour> script(1);
    script[0].answer2 = std::string("\0\0", 2);
    PrepareLpr(r, script);
    sim::AnswerMessageBoxes({IDRETRY});
}

void VerifyLpr(SeqRun &r) {
    VerifyJobEnd(r);
    if (!(r.started && r.ended && r.allWritten) || Cancelled()) return;
    /* EndDocPort said TRUE for a job not cancelled: the printer has it. */
    /* The receiver records a connection once the system has closed it;
     * a refused first attempt is recorded before the one that took it. */
    LprConnection job;
    auto taken = [&] {
        std::vector<LprConnection> c = r.printer->Connections();
        for (size_t i = r.connectionsBefore; i < c.size(); i++)
            if (c[i].complete && c[i].data == r.data) {
                job = c[i];
                return true;
            }
        return false;
    };
    EXPECT_TRUE(WaitUntil(taken, 5000)) << "EndDocPort said TRUE, but the printer has not got the job exactly";
    EXPECT_EQ(job.command, "\x02lp\n");
}


/* A raw port (Protocol 2) at the loop's raw printer. */
void PrepareRawJob(SeqRun &r) {
    PrepareMachine(r);
    r.connectionsBefore = r.rawPrinter->Connections().size();
    WritePortKey("KTX1", {{"PrinterIP", "127.0.0.1"}, {"PortNo", std::to_string(r.rawPrinter->Port())},
                          {"TimeOut", "10"}, {"Protocol", DWORD(PORT_PROTOCOL_RAW)}});
    StartAndOpen(r, "KTX1");
}

/* EndDocPort said TRUE for a job not cancelled: the printer has the job
 * exactly, and its end. */
void VerifyRaw(SeqRun &r) {
    VerifyJobEnd(r);
    if (!(r.started && r.ended && r.allWritten) || Cancelled()) return;
    auto taken = [&] {
        std::vector<RawConnection> c = r.rawPrinter->Connections();
        for (size_t i = r.connectionsBefore; i < c.size(); i++)
            if (c[i].ended && c[i].data == r.data) return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(taken, 5000)) << "EndDocPort said TRUE, but the raw printer has not got the job exactly";
}

/* ---- The port list and administration rows ------------------------------- */

PortEntry *EntryNamed(const char *name) {
    for (PortEntry *e = PortList; e; e = e->Next)
        if (lstrcmpA(e->Name, name) == 0) return e;
    return nullptr;
}

/* The installation's keys, port KTX1 by address 10.0.0.5 (and KTX2 when
 * two), their WIN.INI lines and the monitor started. */
void PrepareAdmin(SeqRun &r, bool twoPorts = false) {
    fs::create_directories(r.root + "/SPOOL");
    fs::create_directories(r.root + "/WINDOWS");
    sim::RegSetString(kVersionPath, "TempDir", "C:\\SPOOL");
    sim::RegSetString(kVersionPath, "Dir", "C:\\WINDOWS\\SYSTEM");
    for (const char *name : {"KTX1", "KTX2"}) {
        if (!twoPorts && std::string(name) == "KTX2") break;
        WritePortKey(name, {{"PrinterIP", "10.0.0.5"},
                            {"PrinterAddr", ""},
                            {"ResolveIP", DWORD(0)},
                            {"TimeOut", "60"},
                            {"Description", std::string("Port ") + name}});
    }
    WriteHostFile(r.root + "/WINDOWS/WIN.INI", "[ports]\r\nLPT1:=\r\nKTX1=\r\nKTX2=\r\n");
    ResetMonitorState();
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    ASSERT_TRUE(InitializeMonitorEx((LPSTR) "", &r.table));
    /* A person answers every message box with OK. */
    sim::DefaultMessageBoxAnswer(IDOK);
    r.regBefore = sim::ExportReg();
    r.iniBefore = ReadHostFile(r.root + "/WINDOWS/WIN.INI");
}

/* The end of every administration row: no dialog is left open on an
 * entry, and each entry in the list is whole. */
void VerifyEntries() {
    sim::ClearUnexpectedUi(); /* a run cut short leaves script steps */
    for (PortEntry *e = PortList; e; e = e->Next) {
        EXPECT_EQ(e->Signature, (DWORD)PORT_SIGNATURE);
        ASSERT_NE(e->Name, nullptr);
        EXPECT_NE(e->Name[0], 0);
        EXPECT_EQ(e->Flags & (PORT_CONFIGURING | PORT_INUSE), 0u) << e->Name;
    }
}

/* EnumPorts with a refresh: KTX2's key and a new description of KTX1
 * appear after the monitor started (the settings reload finds them), and
 * two network printer connections (the scan merges them). */
void PrepareEnum(SeqRun &r) {
    PrepareAdmin(r);
    WritePortKey("KTX1", {{"Description", "Renamed"}});
    WritePortKey("KTX2", {{"PrinterIP", "10.0.0.6"}});
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    sim::AddNetConnection("LPT3:", "\\\\SRV\\INK");
}

/* As the spooler lists: sizing, then filling a buffer of the size given,
 * sizing again while the list grows in between; level 1, then 2. */
void ActEnum(SeqRun &r) {
    r.result = TRUE;
    for (DWORD level : {1u, 2u}) {
        DWORD needed = 0, returned = 0;
        SetLastError(0xdeadbeef);
        BOOL sized = r.table.pfnEnumPorts(NULL, level, NULL, 0, &needed, &returned);
        if (!sized && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            ADD_FAILURE() << "sizing failed with " << GetLastError();
        }
        std::vector<BYTE> buf;
        BOOL filled = FALSE;
        for (int tries = 0; tries < 4 && !filled; tries++) {
            buf.assign(needed + 1, 0xCC);
            returned = 0xdeadbeef;
            SetLastError(0xdeadbeef);
            filled = r.table.pfnEnumPorts(NULL, level, buf.data(), needed, &needed, &returned);
            if (!filled) {
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
                EXPECT_EQ(returned, 0xdeadbeefu) << "a failed call leaves the count";
            }
        }
        if (!filled) {
            r.result = FALSE;
            ADD_FAILURE() << "the list kept growing";
            continue;
        }
        /* Every text lies in the part of the buffer that was given. */
        BYTE *lo = buf.data(), *hi = buf.data() + needed;
        auto inside = [&](const char *t) { return (const BYTE *)t >= lo && (const BYTE *)t < hi; };
        for (DWORD i = 0; i < returned; i++) {
            const char *name = level == 1 ? ((PORT_INFO_1A *)lo)[i].pName : ((PORT_INFO_2A *)lo)[i].pPortName;
            ASSERT_TRUE(inside(name)) << "record " << i;
            if (level == 2) {
                PORT_INFO_2A &rec = ((PORT_INFO_2A *)lo)[i];
                ASSERT_TRUE(inside(rec.pMonitorName));
                EXPECT_STREQ(rec.pMonitorName, "Local Port");
                if (rec.pDescription) {
                    EXPECT_TRUE(inside(rec.pDescription));
                }
            }
            r.listed[level].push_back(name);
        }
        EXPECT_EQ(buf[needed], 0xCC) << "nothing written past the size given";
    }
}

void VerifyEnum(SeqRun &r) {
    EXPECT_TRUE(WaitForScanEnd()) << "the scan thread ended";
    VerifyEntries();
    EXPECT_TRUE(r.result);
    /* KTX1 is always listed; the rest as the reload and the scan came. */
    std::set<std::string> known = {"KTX1", "KTX2", "LPT2:", "LPT3:"};
    for (DWORD level : {1u, 2u}) {
        ASSERT_FALSE(r.listed[level].empty());
        EXPECT_EQ(r.listed[level][0], "KTX1");
        std::set<std::string> seen;
        for (const std::string &n : r.listed[level]) {
            EXPECT_TRUE(known.count(n)) << n;
            EXPECT_TRUE(seen.insert(n).second) << n << " listed twice";
        }
    }
    if (!r.hit) {
        /* The scan and the reload run side by side: either may add first. */
        std::vector<std::string> names = r.listed[2];
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"KTX1", "KTX2", "LPT2:", "LPT3:"}));
        EXPECT_STREQ(EntryNamed("KTX1")->ListDescription, "Renamed");
    }
    /* A network entry holds the connection's remote name unless its copy
     * found no memory. */
    for (PortEntry *e = PortList; e; e = e->Next) {
        if (!(e->Flags & PORT_NETWORK)) continue;
        EXPECT_TRUE(lstrcmpA(e->Name, "LPT2:") == 0 || lstrcmpA(e->Name, "LPT3:") == 0) << e->Name;
        if (e->RemoteName) {
            EXPECT_EQ(e->RemoteName[0], '\\');
        } else {
            EXPECT_TRUE(r.hit && r.point == "LocalAlloc");
        }
    }
    EXPECT_EQ(sim::OpenNetEnums(), 0);
}

/* DeletePort of KTX1: its key and its WIN.INI line go with it. */
void PrepareDelete(SeqRun &r) { PrepareAdmin(r, true); }

void ActDelete(SeqRun &r) {
    SetLastError(0xdeadbeef);
    r.result = r.table.pfnDeletePort(NULL, NULL, (LPSTR) "KTX1");
    r.error = GetLastError();
}

void VerifyDelete(SeqRun &r) {
    VerifyEntries();
    std::string ini = ReadHostFile(r.root + "/WINDOWS/WIN.INI");
    ASSERT_TRUE(r.result) << "DeletePort of a known, idle port fails with " << r.error;
    EXPECT_EQ(EntryNamed("KTX1"), nullptr);
    ASSERT_NE(EntryNamed("KTX2"), nullptr);
    EXPECT_TRUE(sim::RegKeyExists(PortKeyPath("KTX2")));
    /* A product key that cannot be opened, or a key that cannot be
     * deleted, does not stop the removal of the entry. */
    bool keyMayStay = r.hit && (r.point == "RegOpenKeyExA" || r.point == "RegDeleteKeyA");
    if (!keyMayStay) {
        EXPECT_FALSE(sim::RegKeyExists(PortKeyPath("KTX1")));
    }
    if (r.hit && r.point == "WriteProfileStringA") {
        EXPECT_EQ(ini, r.iniBefore);
    } else {
        EXPECT_EQ(ini, "[ports]\r\nLPT1:=\r\nKTX2=\r\n");
    }
}

/* AddPort: the person types the name KTX5 over the offered KTX1 (which
 * is a port already) and gets the settings dialog of the new port. */
void ScriptAddPortName() {
    sim::ui::ExpectDialog(IDD_PORTNAME);
    sim::ui::Type(IDC_PORTNAME, "KTX5");
    sim::ui::Click(IDOK);
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
}

/* ... and confirms the address 10.0.0.9 with a description. */
void PrepareAdd(SeqRun &r) {
    PrepareAdmin(r);
    ScriptAddPortName();
    sim::ui::Type(IDC_IPADDRESS, "10.0.0.9");
    sim::ui::Type(IDC_DESCRIPTION, "Second floor");
    sim::ui::Click(IDOK);
}

/* ... or types an address and cancels: the port goes again. */
void PrepareAddCancelled(SeqRun &r) {
    PrepareAdmin(r);
    ScriptAddPortName();
    sim::ui::Type(IDC_IPADDRESS, "10.0.0.9");
    sim::ui::Click(IDCANCEL);
}

void ActAdd(SeqRun &r) {
    SetLastError(0xdeadbeef);
    r.result = r.table.pfnAddPort(NULL, NULL, (LPSTR) "Mirandel LPR Port");
    r.error = GetLastError();
}

/* A dialog's item call that failed showed a field empty or read it as
 * empty (unchecked): what the person confirmed is then what the dialog
 * held, not what the script typed. */
bool ItemCallFailed(const SeqRun &r) {
    static const std::set<std::string> calls = {"GetDlgItemTextA", "SetDlgItemTextA", "IsDlgButtonChecked",
                                                "CheckDlgButton", "SendDlgItemMessageA"};
    return r.hit && calls.count(r.point) != 0;
}

/* A failed AddPort leaves no entry and the registry exactly as it was,
 * unless the registry refused the very removal of the new key. */
void VerifyAddFailed(SeqRun &r) {
    EXPECT_NE(r.error, 0xdeadbeefu) << "AddPort failed without a reason";
    EXPECT_EQ(EntryNamed("KTX5"), nullptr);
    bool keyMayStay =
        r.hit && (r.point == "RegOpenKeyA" || r.point == "RegOpenKeyExA" || r.point == "RegDeleteKeyA");
    if (keyMayStay && sim::RegKeyExists(PortKeyPath("KTX5"))) return;
    EXPECT_EQ(sim::ExportReg(), r.regBefore) << "the registry changed";
}

void VerifyAdd(SeqRun &r) {
    VerifyEntries();
    ASSERT_NE(EntryNamed("KTX1"), nullptr);
    if (!r.result) {
        VerifyAddFailed(r);
        return;
    }
    PortEntry *e = EntryNamed("KTX5");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->Flags & PORT_LPR);
    if (ItemCallFailed(r)) {
        EXPECT_EQ(sim::RegGetString(PortKeyPath("KTX5"), "PrinterIP"), std::string(e->PrinterIP));
        return;
    }
    EXPECT_EQ(sim::RegGetString(PortKeyPath("KTX5"), "PrinterIP"), "10.0.0.9");
    EXPECT_EQ(std::string(e->PrinterIP), "10.0.0.9");
    EXPECT_EQ(sim::RegGetString(PortKeyPath("KTX5"), "Description"), "Second floor");
    /* The list description is the confirmed one, or none when its copy
     * found no memory. */
    if (e->ListDescription) {
        EXPECT_STREQ(e->ListDescription, "Second floor");
    } else {
        EXPECT_TRUE(r.hit && r.point == "LocalAlloc");
    }
}

void VerifyAddCancelled(SeqRun &r) {
    VerifyEntries();
    EXPECT_FALSE(r.result);
    VerifyAddFailed(r);
}

/* ConfigurePort of KTX1 (by address 10.0.0.5): the person checks "by
 * node name" and types a dotted address, which OK moves to the IP
 * address (kept as a node name when Windows Sockets cannot start). */
void PrepareConfigure(SeqRun &r) {
    PrepareAdmin(r);
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Check(IDC_RESOLVEIP);
    sim::ui::Type(IDC_NODENAME, "192.168.0.7");
    sim::ui::Type(IDC_TIMEOUT, "90");
    sim::ui::Click(IDOK);
}

void ActConfigure(SeqRun &r) {
    SetLastError(0xdeadbeef);
    r.result = r.table.pfnConfigurePort(NULL, NULL, (LPSTR) "KTX1");
    r.error = GetLastError();
}

/* What a port's saved copies and key hold. */
struct Saved {
    std::string addr, ip, timeOut;
    DWORD resolve;
};
Saved SavedEntry(PortEntry *e) { return {e->PrinterAddr, e->PrinterIP, e->TimeOut, e->ResolveIP}; }
Saved SavedKey(const char *name) {
    sim::RegValue v = sim::RegGetValue(PortKeyPath(name), "ResolveIP");
    DWORD resolve = 0xFFFFFFFF;
    if (v.bytes.size() == 4) memcpy(&resolve, v.bytes.data(), 4);
    return {sim::RegGetString(PortKeyPath(name), "PrinterAddr"), sim::RegGetString(PortKeyPath(name), "PrinterIP"),
            sim::RegGetString(PortKeyPath(name), "TimeOut"), resolve};
}
bool operator==(const Saved &a, const Saved &b) {
    return a.addr == b.addr && a.ip == b.ip && a.timeOut == b.timeOut && a.resolve == b.resolve;
}
void PrintTo(const Saved &s, std::ostream *os) {
    *os << "{addr \"" << s.addr << "\", ip \"" << s.ip << "\", timeout " << s.timeOut << ", resolve " << s.resolve
        << "}";
}

/* The ways a ConfigurePort may end: TRUE with the settings confirmed
 * (one of wanted) saved in the entry and the key; FALSE because the
 * dialog did not open or was closed (nothing changed), or the save
 * failed (ERROR_CANTWRITE: the entry holds the confirmed settings). */
void VerifyConfigureWith(SeqRun &r, const std::vector<Saved> &wanted) {
    VerifyEntries();
    PortEntry *e = EntryNamed("KTX1");
    ASSERT_NE(e, nullptr);
    const Saved old = {"", "10.0.0.5", "60", 0};
    auto oneOf = [&](const Saved &s) {
        for (const Saved &w : wanted)
            if (s == w) return true;
        return false;
    };
    if (r.result) {
        EXPECT_TRUE(oneOf(SavedEntry(e)) || ItemCallFailed(r)) << ::testing::PrintToString(SavedEntry(e));
        EXPECT_EQ(SavedKey("KTX1"), SavedEntry(e));
        return;
    }
    EXPECT_NE(r.error, 0xdeadbeefu) << "ConfigurePort failed without a reason";
    if (r.error == ERROR_CANTWRITE) {
        EXPECT_TRUE(oneOf(SavedEntry(e)) || SavedEntry(e) == old || ItemCallFailed(r))
            << ::testing::PrintToString(SavedEntry(e));
        return;
    }
    EXPECT_EQ(SavedEntry(e), old);
    EXPECT_EQ(sim::ExportReg(), r.regBefore) << "the registry changed";
}

void VerifyConfigure(SeqRun &r) {
    VerifyConfigureWith(r, {{"", "192.168.0.7", "90", 0},
                            /* Windows Sockets did not start: taken as typed. */
                            {"192.168.0.7", "", "90", 1}});
}

/* LoopbackAgents - two printers that answer the discovery broadcast,
 * which the machine redirects to a hub on 127.0.0.1; each answers from
 * its own loopback address.  With expected 2 a third printer, lp-std at
 * 127.0.0.9, answers the standard printer query as well. */
struct LoopbackAgents {
    explicit LoopbackAgents(int expected = 1) : expected(expected) {
        hub = sim::PeerUdp("127.0.0.1", 0, &port);
        sim::SetBroadcastRedirect("127.0.0.1", port);
        worker = std::thread([this] {
            for (int n = 0; n < this->expected; n++) {
                std::string addr;
                int from = 0;
                bool got = false;
                std::string request = sim::PeerRecvFrom(hub, 10000, &addr, &from, &got);
                if (!got || request == "stop") return;
                requests++;
                if (request != std::string((const char *)DiscoveryRequest, DISCOVERY_REQUEST_SIZE)) {
                    int p = 0, fd = sim::PeerUdp("127.0.0.9", 0, &p);
                    sim::PeerSendTo(fd, snmptest::EncodeStandard("lp-std", "hall"), addr, from);
                    sim::PeerClose(fd);
                    continue;
                }
                for (auto &a : {std::make_pair("127.0.0.7", "lp-beta"), std::make_pair("127.0.0.8", "lp-alpha")}) {
                    int p = 0, fd = sim::PeerUdp(a.first, 0, &p);
                    sim::PeerSendTo(fd, snmptest::Encode(a.second, "hall"), addr, from);
                    sim::PeerClose(fd);
                }
            }
        });
    }
    ~LoopbackAgents() {
        if (requests < expected) {
            /* No more requests will come (the run failed before them): end the wait. */
            int p = 0, fd = sim::PeerUdp("127.0.0.1", 0, &p);
            sim::PeerSendTo(fd, "stop", "127.0.0.1", port);
            sim::PeerClose(fd);
        }
        worker.join();
        sim::PeerClose(hub);
    }
    int expected = 1;
    int hub = -1, port = 0;
    std::atomic<int> requests{0};
    std::thread worker;
};

/* ConfigurePort with Browse: the person opens the browse list, waits for
 * the two printers (or for the armed fault), lets the collection end,
 * picks the first row after the sort by node name (lp-alpha) and
 * confirms both dialogs. */
void PrepareBrowse(SeqRun &r, bool standard) {
    PrepareAdmin(r);
    if (standard) {
        sim::RegSetDword(kProductPath, "StandardDiscovery", 1);
        r.regBefore = sim::ExportReg();
    }
    r.blocks = sim::LiveLocalBlocks();
    r.sections = sim::LiveCriticalSections();
    r.agents = std::make_shared<LoopbackAgents>(standard ? 2 : 1);
    size_t rows = standard ? 3 : 2;
    std::string point = r.point;
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Click(IDC_BROWSE);
    sim::ui::ExpectDialog(IDD_BROWSE);
    /* The two rows, and every answer read (lp-std's makes no row yet). */
    long long answers = sim::DatagramsReceived() + (long long)rows;
    sim::ui::WaitFor(
        [point, answers](HWND ui) {
            return (sim::ListRows(ui).size() == 2 && sim::DatagramsReceived() >= answers) ||
                   (!point.empty() && sim::FaultHits(point) > 0);
        },
        3000);
    sim::ui::PassTime(2000);
    sim::ui::WaitFor(
        [point, rows](HWND ui) {
            /* Sorted, and each row whole: the discovery thread sets a
             * row's address and location after inserting it. */
            auto listed = sim::ListRows(ui);
            bool whole = listed.size() == rows;
            for (auto &row : listed) whole = whole && row.cells.size() == 3 && row.cells[2] == "hall";
            return (whole && listed[0].cells[0] == "lp-alpha") || (!point.empty() && sim::FaultHits(point) > 0);
        },
        3000);
    sim::ui::DoubleClickRow(0);
    sim::ui::Click(IDOK);
}

void PrepareConfigureBrowse(SeqRun &r) { PrepareBrowse(r, false); }

/* The same with the standard printer query on: lp-std joins the list
 * once the collection ends, after lp-alpha and lp-beta. */
void PrepareConfigureBrowseStandard(SeqRun &r) { PrepareBrowse(r, true); }

void VerifyBrowse(SeqRun &r, bool standard) {
    std::vector<Saved> wanted = {{"lp-alpha", "127.0.0.8", "60", 0},
                                 /* Only the other printer's answer was read. */
                                 {"lp-beta", "127.0.0.7", "60", 0},
                                 /* No row was picked: the settings as they were. */
                                 {"", "10.0.0.5", "60", 0}};
    /* The standard query's printer, first when the others were lost. */
    if (standard) wanted.push_back({"lp-std", "127.0.0.9", "60", 0});
    VerifyConfigureWith(r, wanted);
    if (!r.hit) {
        EXPECT_TRUE(r.result);
        EXPECT_EQ(std::string(EntryNamed("KTX1")->PrinterAddr), "lp-alpha");
    }
    /* The discovery thread ends on its own soon after the dialog, and
     * frees its state last. */
    auto running = [&] {
        return sim::LiveSockets() != 0 || sim::WinsockStartCount() != 0 || sim::LiveLocalBlocks() > r.blocks ||
               sim::LiveCriticalSections() > r.sections;
    };
    for (int i = 0; i < 5000 && running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.agents.reset();
}

void VerifyConfigureBrowse(SeqRun &r) { VerifyBrowse(r, false); }
void VerifyConfigureBrowseStandard(SeqRun &r) { VerifyBrowse(r, true); }

const Sequence Sequences[] = {
    {"Initialise", PrepareInit, ActInit, VerifyInit},
    {"LptJob", PrepareLpt, PrintJob, VerifyLpt},
    {"LptJobUnknownId", PrepareLptUnknownId, PrintJob, VerifyLpt},
    {"ComJob", PrepareCom, PrintJob, VerifyCom},
    {"ComJobIniSettings", PrepareComIni, PrintJob, VerifyComIni},
    {"FileJob", PrepareFile, PrintJob, VerifyFile},
    {"LprJob", PrepareLprJob, PrintJob, VerifyLpr},
    {"LprJobByName", PrepareLprByName, PrintJob, VerifyLpr},
    {"LprRetry", PrepareLprRetry, PrintJob, VerifyLpr},
    {"LprWatchdog", PrepareLprWatchdog, PrintJob, VerifyLpr},
    {"RawJob", PrepareRawJob, PrintJob, VerifyRaw},
    {"EnumPortsRefresh", PrepareEnum, ActEnum, VerifyEnum},
    {"DeletePort", PrepareDelete, ActDelete, VerifyDelete},
    {"AddPort", PrepareAdd, ActAdd, VerifyAdd},
    {"AddPortCancelled", PrepareAddCancelled, ActAdd, VerifyAddCancelled},
    {"ConfigurePort", PrepareConfigure, ActConfigure, VerifyConfigure},
    {"ConfigurePortBrowse", PrepareConfigureBrowse, ActConfigure, VerifyConfigureBrowse},
    {"ConfigurePortBrowseStandard", PrepareConfigureBrowseStandard, ActConfigure, VerifyConfigureBrowseStandard},
};

/* The row's name in test output. */
void PrintTo(const Sequence &seq, std::ostream *os) { *os << seq.name; }

/* ---- The loop ----------------------------------------------------------- */

/* ClockPusher - while a run's act step lasts longer than a moment of real
 * time, moves the machine's clock on by two minutes every 200 ms: a run
 * that waits for a watchdog, or retries a refused write, reaches its
 * time-out at once instead of after real minutes.  whenIdle: as soon as
 * every machine thread is blocked instead (the acting thread is one), for
 * a row whose printer never answers, so that only the watchdog can end
 * the wait; after ten moves that woke nobody it says the machine is stuck
 * (MachineStuck) and waits the 200 ms again. */
class ClockPusher {
public:
    explicit ClockPusher(bool whenIdle)
        : thread_([this, whenIdle] {
              std::unique_lock<std::mutex> lock(mu_);
              uint64_t seen = ~0ull;
              int idleMoves = 0;
              while (!done_) {
                  if (whenIdle && idleMoves < 10) {
                      lock.unlock();
                      bool idle = sim::WaitUntilIdle(200);
                      lock.lock();
                      if (done_) break;
                      uint64_t activity = sim::MachineActivity();
                      idleMoves = idle && activity == seen ? idleMoves + 1 : 0;
                      seen = activity;
                      if (idleMoves >= 10) MachineStuck = true;
                  } else if (cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return done_; })) {
                      break;
                  } else {
                      idleMoves = 0;
                  }
                  sim::AdvanceClock(120000);
              }
          }) {}
    ~ClockPusher() {
        {
            std::lock_guard<std::mutex> g(mu_);
            done_ = true;
        }
        cv_.notify_all();
        /* The acting thread blocks here as the machine sees it, so that a
         * pusher waiting for an idle machine sees one and its end. */
        sim::HostWait joining([] { return false; });
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

class FaultLoop : public MachineTest, public ::testing::WithParamInterface<Sequence> {
protected:
    /* OneRun - a fresh machine, prepare, act with the point armed (none
     * when point is empty: a counting run), verify, and the leak check.
     * Returns whether the armed fault fired. */
    bool OneRun(const std::string &point, int nth, bool persistent, bool counting = false) {
        const Sequence &seq = GetParam();
        std::error_code ec;
        fs::remove_all(Root, ec);
        sim::ResetMachine(Root);
        std::map<std::string, int> base = LiveObjectCounts();
        SeqRun r;
        r.root = Root;
        r.point = point;
        r.printer = &Printer;
        r.rawPrinter = &RawPrinter;
        seq.prepare(r);
        if (counting)
            sim::CountAllFaultPoints();
        else if (!point.empty())
            sim::ArmFault(point, nth, persistent);
        MachineStuck = false;
        {
            sim::MachineThread acting;
            ClockPusher pusher(seq.prepare == PrepareLprWatchdog);
            seq.act(r);
        }
        r.hit = !point.empty() && sim::FaultHits(point) > 0;
        if (counting) Calls = CountCalls();
        sim::DisarmAllFaults();
        seq.verify(r);
        EXPECT_EQ(MonitorLock.RecursionCount, 0) << "MonitorLock left held";
        ResetMonitorState();
        EXPECT_EQ(LeakReport(base, LiveObjectCounts()), "") << "objects left alive";
        return r.hit;
    }

    static std::map<std::string, int> CountCalls() {
        std::map<std::string, int> calls;
        for (const std::string &p : sim::FaultPointNames())
            if (int n = sim::FaultCalls(p)) calls[p] = n;
        return calls;
    }

    /* Failures - the failed checks of this test so far. */
    static int Failures() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    std::map<std::string, int> Calls;   /* per point, in the clean run */
    LprReceiver Printer;                 /* serves every run of the row */
    RawReceiver RawPrinter;              /* serves every run of the raw row */
};

TEST_P(FaultLoop, EveryCallOfEveryPointFailingEndsCleanly) {
    OneRun("", 0, false, true);
    ASSERT_FALSE(HasFailure()) << "the clean run itself fails";
    int sites = 0;
    int runs = 1;
    for (const auto &kv : Calls) sites += kv.second;
    for (const auto &kv : Calls) {
        for (bool persistent : {false, true}) {
            for (int n = 1;; n++) {
                SCOPED_TRACE(kv.first + " call " + std::to_string(n) + (persistent ? " and on" : " once"));
                int before = Failures();
                bool hit = OneRun(kv.first, n, persistent);
                runs++;
                /* A point stops at its first failing run: the later calls
                 * of the point most often fail for the same reason. */
                if (!hit || Failures() != before) break;
            }
        }
    }
    std::string reached;
    for (const auto &kv : Calls) reached += " " + kv.first + "(" + std::to_string(kv.second) + ")";
    std::printf("fault loop %s: %zu of %zu points reached, %d call sites, %d runs;%s\n", GetParam().name,
                Calls.size(), sim::FaultPointNames().size(), sites, runs, reached.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sequences, FaultLoop, ::testing::ValuesIn(Sequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) { return std::string(info.param.name); });

} // namespace
