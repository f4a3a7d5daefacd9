/*
 * print_cmd.cpp - `ktxspool print PORT FILE...`: the spooler printing jobs.
 *
 * Each file is one job of a simulated printer whose port is PORT.  The
 * job runs as the spooler runs it, through the module's table only:
 * OpenPort, StartDocPort (DOC_INFO_1), WritePort in blocks of the
 * spooler's size (4096 bytes unless --block says otherwise; a short write
 * is followed by the rest), EndDocPort and ClosePort.  While the job is
 * delivered, the spooler's job query of every block drives a progress
 * line on stderr.  Afterwards the command says in plain words what
 * happened: bytes spooled, the spool file, where they were sent, what the
 * printer answered (or which boxes the system showed and how they were
 * answered), and the time taken.
 *
 * With --lpd DIR the job goes to the embedded printer: a receiver started
 * on a free loopback port for this run, which stores what it receives in
 * DIR; the port's printer settings point at it for the run only.
 *
 * The local ports (LPT1:, COM1:, FILE: of WIN.INI's [ports]) are not in
 * the monitor's own list, which holds its registry's LPR ports and the
 * machine's network printer connections, merged as ports named by their
 * local names.  A job on such a port gets a connection on it for the run
 * (not kept in connections.txt) and a refresh of the list, so that the
 * monitor serves it: FILE: through its Print To File dialog, LPT and COM
 * ports through the machine's simulated devices, whose output is appended
 * to DIR/LPT1.out (and so on) for a person to read.  --output takes a
 * Windows name or a Linux path (one with a '/'): a path on the machine's
 * drive is given to the job by its C: name, any other is written on the
 * drive (C:\KTXOUT) and moved to the path after the job.
 */
#include "commands.h"
#include "lpd_server.h"
#include "machine.h"
#include "options.h"
#include "safe_text.h"
#include "win_errors.h"
#include "ui_script.h"

#include "platform/advapi32/w32reg.h"
#include "platform/sim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ktxspool {

namespace {

constexpr DWORD kSpoolerBlock = 4096; /* bytes per WritePort, as the spooler hands them */
constexpr const char *kPrinterName = "Orvint LPR Printer";

/* The document name of a job read from standard input. */
constexpr const char *kStdinDocument = "(stdin)";

/* The monitor refuses to send a spool file of 4 GiB or more to a network
 * printer, LPR or raw (it takes the spool file's size as 32 bits); print
 * refuses such a file before it is spooled. */
constexpr unsigned long long kLargestLprJob = 0xFFFFFFFFull;

/* One FILE of the command line, checked before any job starts. */
struct InputFile {
    std::string shown;      /* as the report names it */
    std::string path;       /* what is read: the file, or a copy of standard input or a pipe */
    unsigned long long size = 0;
    bool stdinput = false;  /* "-" */
    bool copy = false;      /* path is a temporary copy, removed at the end */
};

struct PrintOptions {
    std::string lpdDir;
    std::string printerName = kPrinterName;
    DWORD block = kSpoolerBlock;
    std::string docName;
    std::string outputFile;   /* the job's output file as the system gets it (a Windows name) */
    std::string outputLinux;  /* --output as a Linux path off the drive: moved there after the job */
    std::string machineDir;
    long long deleteAfter = -1;
    DWORD firstJobId = 1;
    bool quiet = false;
    std::string port;               /* PORT */
    std::vector<std::string> files; /* FILE... */
};

/* What one job did, for the report. */
struct JobReport {
    bool delivered = false;
    bool interrupted = false; /* deleted because of SIGINT or SIGTERM */
    unsigned long long size = 0, spooled = 0, onWire = 0;
    double spoolSeconds = 0, deliverSeconds = 0;
};

/* Trouble - a line of the report that tells why a job failed: on stdout
 * with the rest of the report, or with -q (which drops the report) on
 * stderr, where the errors go. */
__attribute__((format(printf, 2, 3))) void Trouble(DWORD jobId, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    if (IsQuiet()) {
        std::fflush(stdout);
        std::fprintf(stderr, "ktxspool print: job %u: ", (unsigned)jobId);
        while (*format == ' ') format++;
        std::vfprintf(stderr, format, ap);
    } else {
        std::vfprintf(stdout, format, ap);
    }
    va_end(ap);
}

/* Fail - a step of the job that failed, on stderr. */
__attribute__((format(printf, 2, 3))) void Fail(DWORD jobId, const char *format, ...) {
    std::fflush(stdout); /* the report so far comes first */
    std::fprintf(stderr, "ktxspool print: job %u: ", (unsigned)jobId);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

/* Bytes - "1 byte" or "N bytes". */
std::string Bytes(unsigned long long n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string Rate(unsigned long long bytes, double seconds) {
    char text[64];
    if (seconds <= 0) return "-";
    double r = bytes / seconds;
    if (r >= 1048576) std::snprintf(text, sizeof text, "%.1f MiB/s", r / 1048576);
    else std::snprintf(text, sizeof text, "%.1f KiB/s", r / 1024);
    return text;
}

std::set<std::string> SpoolFiles(const std::string &dir) {
    std::set<std::string> names;
    std::error_code ec;
    if (dir.empty()) return names;
    for (auto &e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".PRN") == 0) names.insert(n);
    }
    return names;
}

/* Progress - the state the job-query hook reads on the delivering thread. */
struct Progress {
    std::string printer;
    DWORD jobId = 0;
    long long before = 0;          /* BytesSent at EndDocPort's start */
    unsigned long long size = 0;   /* the spool file's size */
    Clock::time_point start, last;
    long long deleteAfter = -1;
    bool deleted = false;
    bool interrupted = false;      /* deleted because of a signal */
    bool shown = false;
    bool quiet = false;
    bool tty = false;
};

Progress *Current; /* the job being delivered; owned by RunPrint's thread */

/* The signal that interrupted the print (SIGINT, SIGTERM), 0 before one
 * came.  The job is then ended as the spooler ends a job deleted in its
 * queue: its status says deleting, which the monitor checks before each
 * send and each block it spools, so its cancel path removes the spool
 * file and tells the printer nothing more. */
volatile sig_atomic_t Interrupted = 0;

void OnInterrupt(int sig) {
    if (Interrupted) {
        /* A second one: the person wants out now, whatever is left. */
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    Interrupted = sig;
    static const char text[] =
        "\nktxspool: interrupted: deleting the job as the spooler does (again to quit at once)\n";
    (void)!write(2, text, sizeof text - 1);
}

void CatchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = SA_RESTART; /* a blocked send or read goes on; the job's status ends it */
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

const char *SignalName(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

void ProgressHook(const std::string &printer, DWORD jobId, int) {
    Progress *p = Current;
    if (!p) return;
    long long sent = sim::BytesSent() - p->before;
    if (Interrupted && !p->deleted) {
        sim::OrJobStatus(p->printer, p->jobId, JOB_STATUS_DELETING);
        p->deleted = p->interrupted = true;
    }
    if (p->deleteAfter >= 0 && !p->deleted && sent >= p->deleteAfter) {
        /* The person deletes the job in the queue while it is being sent. */
        sim::OrJobStatus(p->printer, p->jobId, JOB_STATUS_DELETING);
        p->deleted = true;
    }
    auto now = Clock::now();
    if (p->quiet || Seconds(p->start, now) < 1.0) return;
    if (Seconds(p->last, now) < (p->tty ? 0.25 : 2.0)) return;
    p->last = now;
    double pct = p->size ? 100.0 * (double)sent / (double)p->size : 100.0;
    if (pct > 100) pct = 100;
    std::fprintf(stderr, "%s  sending: %lld of %llu bytes (%.0f%%), %.1f s, %s%s",
                 p->tty ? "\r" : "", sent, p->size, pct, Seconds(p->start, now),
                 Rate((unsigned long long)sent, Seconds(p->start, now)).c_str(),
                 p->tty ? "   " : "\n");
    p->shown = true;
}

/* StripColon - the name without one trailing colon (LPT1: gives LPT1). */
std::string StripColon(std::string name) {
    if (!name.empty() && name.back() == ':') name.pop_back();
    return name;
}

/* IsLocalPortName - LPT1..9, COM1..9 or FILE, with or without a colon,
 * in any case: the local ports the system knows by name. */
bool IsLocalPortName(const std::string &name) {
    std::string n = StripColon(name);
    if (strcasecmp(n.c_str(), "FILE") == 0) return true;
    return n.size() == 4 && (strncasecmp(n.c_str(), "LPT", 3) == 0 || strncasecmp(n.c_str(), "COM", 3) == 0) &&
           n[3] >= '1' && n[3] <= '9';
}

/* PortListed - whether EnumPorts lists the port (ignoring case and a
 * trailing colon, as the monitor's OpenPort finds it). */
bool PortListed(const Module &mod, const std::string &name) {
    DWORD needed = 0, returned = 0;
    mod.table.pfnEnumPorts(NULL, 1, NULL, 0, &needed, &returned);
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!mod.table.pfnEnumPorts(NULL, 1, buf.data(), needed, &needed, &returned)) return false;
    const PORT_INFO_1A *ports = (const PORT_INFO_1A *)buf.data();
    for (DWORD i = 0; i < returned; i++)
        if (ports[i].pName && strcasecmp(StripColon(ports[i].pName).c_str(), StripColon(name).c_str()) == 0)
            return true;
    return false;
}

/* ServeLocalPort - a local port of WIN.INI's [ports] that the monitor
 * does not list gets a network printer connection on its local name for
 * this run, and the clock moves past the monitor's 10-second refresh so
 * that the next listing merges it into the port list, as the monitor
 * makes every port with a local name.  Returns what it did, for the
 * report ("" when nothing was to be done or it could not be). */
std::string ServeLocalPort(const Module &mod, const std::string &portName) {
    if (!IsLocalPortName(portName) || PortListed(mod, portName)) return "";
    std::string local = StripColon(portName);
    for (char &c : local) c = (char)toupper((unsigned char)c);
    char value[8];
    if (GetProfileStringA("ports", (local + ":").c_str(), "\x01", value, sizeof value) == 1 &&
        value[0] == '\x01')
        return "";
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = "KTXHOST";
    DWORD size = sizeof computer;
    GetComputerNameA(computer, &size);
    std::string remote = std::string("\\\\") + computer + "\\" + local;
    sim::AddNetConnection(local, remote);
    sim::AdvanceClock(10001);
    LookAtPorts(mod);
    if (!PortListed(mod, portName)) return "";
    return local + ": is one of the machine's local ports (WIN.INI [ports]); the monitor serves a "
                   "local port once the machine has a network printer connection on it, so this run "
                   "connects " + local + " to " + remote + " (not kept)";
}

/* The name a person gave the Print To File dialog (400) when it closed
 * with OK, "" otherwise; read on the job's thread, which runs the dialog. */
std::string PrintToFileName;

/* WatchPrintToFile - the UI driver of the run, which also notes the name
 * the Print To File dialog ended with, for the report. */
class WatchPrintToFile : public sim::UiDriver {
public:
    explicit WatchPrintToFile(std::shared_ptr<sim::UiDriver> inner) : inner_(std::move(inner)) {}
    void Opened(HWND ui) override { inner_->Opened(ui); }
    bool Act(HWND ui, DWORD waitMs) override { return inner_->Act(ui, waitMs); }
    void Closed(HWND ui, INT_PTR result) override {
        if (sim::ViewOf(ui).resourceId == 400) PrintToFileName = result != 0 && result != -1 ? sim::ControlText(ui, 401) : "";
        inner_->Closed(ui, result);
    }

private:
    std::shared_ptr<sim::UiDriver> inner_;
};

/* OnLinux - the Linux path of a Windows name on the machine's drive. */
std::string OnLinux(const std::string &windowsName) {
    std::string path = sim::HostPathOf(windowsName);
    return path.empty() ? "(no drive)" : path;
}

/* MapOutput - --output as the job gets it: a Windows name as it is; a
 * Linux path (one with a '/' and no backslash) on the machine's drive by
 * its C: name, any other in the folder C:\KTXOUT of the drive, moved to
 * the path after the job (o->outputLinux).  false when the path names a
 * directory, or a directory that does not exist. */
bool MapOutput(const Machine &m, PrintOptions *o, std::string *error) {
    const std::string given = o->outputFile;
    if (given.empty() || given.find('/') == std::string::npos || given.find('\\') != std::string::npos)
        return true;
    std::error_code ec;
    fs::path path = fs::absolute(given, ec).lexically_normal();
    if (path.filename().empty() || fs::is_directory(path, ec)) {
        *error = "--output " + given + ": names a directory, not a file";
        return false;
    }
    if (!fs::is_directory(path.parent_path(), ec)) {
        *error = "--output " + given + ": there is no directory " + path.parent_path().string();
        return false;
    }
    fs::path drive = fs::weakly_canonical(m.drive, ec);
    fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    fs::path rel = parent.lexically_relative(drive);
    if (!rel.empty() && *rel.begin() != "..") {
        std::string name = "C:";
        for (const fs::path &part : rel / path.filename())
            if (part != ".") name += "\\" + part.string();
        o->outputFile = name;
        return true;
    }
    fs::create_directories(fs::path(m.drive) / "KTXOUT", ec);
    o->outputFile = "C:\\KTXOUT\\" + path.filename().string();
    o->outputLinux = path.string();
    return true;
}

/* RunJob - one file as one job on the port; prints the report. */
JobReport RunJob(Module &mod, const std::string &portName, const InputFile &file, DWORD jobId,
                 const PrintOptions &o, const PortSettings &settings) {
    JobReport r;
    const std::string &path = file.path;
    r.size = file.size;
    Say("job %u: %s, %s, printer \"%s\", port %s\n", (unsigned)jobId, file.shown.c_str(),
        Bytes(r.size).c_str(), o.printerName.c_str(), TerminalText(portName).c_str());

    sim::JobSpec job;
    job.id = jobId;
    job.status = JOB_STATUS_PRINTING;
    job.document = !o.docName.empty() ? o.docName
                   : file.stdinput   ? std::string(kStdinDocument)
                                     : fs::path(path).filename().string();
    job.size = (DWORD)r.size;
    sim::AddJob(o.printerName, job);

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(jobId, "%s: %s", file.shown.c_str(), std::strerror(errno));
        return r;
    }
    HANDLE port = NULL;
    std::string name = portName;
    WatchEntry("OpenPort");
    if (!mod.table.pfnOpenPort((LPSTR)name.c_str(), &port)) {
        Fail(jobId, "OpenPort of %s failed: the monitor does not know the port",
             TerminalText(portName).c_str());
        return r;
    }
    const std::string spoolDir = SpoolDirOf();
    std::set<std::string> before = SpoolFiles(spoolDir);
    size_t boxesBefore = sim::ShownMessageBoxes().size();
    size_t setJobsBefore = sim::SetJobLog().size();

    /* A device port: what the device takes is appended to a file of the
     * machine directory, where a person reads it. */
    std::string device = StripColon(portName);
    for (char &c : device) c = (char)toupper((unsigned char)c);
    bool onDevice = o.outputFile.empty() && IsLocalPortName(device) && sim::IsDeviceName(device);
    std::string deviceFile = onDevice ? (fs::path(o.machineDir) / (device + ".out")).string() : "";
    size_t deviceBefore = onDevice ? sim::Device(device).Output().size() : 0;
    if (onDevice) sim::Device(device).MapToHostFile(deviceFile);
    PrintToFileName.clear();
    size_t dialogsBefore = sim::ShownDialogs().size();

    DOC_INFO_1A doc{};
    std::string docName = job.document, output = o.outputFile, datatype = "RAW";
    doc.pDocName = (LPSTR)docName.c_str();
    doc.pOutputFile = output.empty() ? NULL : (LPSTR)output.c_str();
    doc.pDatatype = (LPSTR)datatype.c_str();
    auto t0 = Clock::now();
    SetLastError(0);
    WatchEntry("StartDocPort");
    if (!mod.table.pfnStartDocPort(port, (LPSTR)o.printerName.c_str(), jobId, 1, (LPBYTE)&doc)) {
        DWORD error = GetLastError();
        std::vector<sim::ShownDialog> dialogs = sim::ShownDialogs();
        if (dialogs.size() > dialogsBefore && dialogs.back().resourceId == 400 && dialogs.back().result == 0)
            Fail(jobId, "StartDocPort failed: the Print To File dialog was cancelled or given no name");
        else
            Fail(jobId, "StartDocPort failed (%s)", ErrorText(error).c_str());
        if (onDevice) sim::Device(device).MapToHostFile("");
        mod.table.pfnClosePort(port);
        return r;
    }
    std::string spoolFile;
    for (const std::string &n : SpoolFiles(spoolDir))
        if (!before.count(n)) spoolFile = n;

    /* The spooler's blocks; a write that takes less is followed by the rest. */
    std::vector<BYTE> buf(o.block);
    unsigned long long calls = 0;
    bool writeFailed = false;
    bool interruptedSpooling = false;
    while (!writeFailed && in) {
        if (Interrupted) {
            /* Deleted in the queue while it is spooled: nothing more is
             * written, and the job's end finds it deleting. */
            sim::OrJobStatus(o.printerName, jobId, JOB_STATUS_DELETING);
            interruptedSpooling = true;
            break;
        }
        in.read((char *)buf.data(), (std::streamsize)buf.size());
        size_t n = (size_t)in.gcount(), at = 0;
        if (!n) break;
        while (at < n) {
            DWORD wrote = 0;
            calls++;
            SetLastError(0);
            WatchEntry("WritePort");
            if (!mod.table.pfnWritePort(port, buf.data() + at, (DWORD)(n - at), &wrote)) {
                Fail(jobId, "WritePort failed after %s (%s): the spooler cancels the job",
                     Bytes(r.spooled).c_str(), ErrorText(GetLastError()).c_str());
                sim::OrJobStatus(o.printerName, jobId, JOB_STATUS_DELETING);
                writeFailed = true;
                break;
            }
            at += wrote;
            r.spooled += wrote;
        }
    }
    auto t1 = Clock::now();
    r.spoolSeconds = Seconds(t0, t1);
    Say("  spooled %s in %llu WritePort call(s) of up to %s", Bytes(r.spooled).c_str(), calls,
        Bytes(o.block).c_str());
    if (!output.empty()) Say(" to the output file %s\n", TerminalText(output).c_str());
    else if (!PrintToFileName.empty())
        Say(" to %s, the file named in Print To File\n", TerminalText(PrintToFileName).c_str());
    else if (onDevice) Say(" to the device %s\n", device.c_str());
    else if (!spoolFile.empty())
        Say(" to %s\\%s\n", TerminalText(sim::RegGetString(VersionKey(), "TempDir")).c_str(),
            TerminalText(spoolFile).c_str());
    else Say("\n");
    if (settings.exists && output.empty()) {
        std::string where = settings.printerIP.empty() ? settings.printerAddr
                            : settings.printerAddr.empty()
                                ? settings.printerIP
                                : settings.printerAddr + " (" + settings.printerIP + ")";
        if (settings.raw)
            Say("  sending raw to %s, TCP port %s (time-out %s s)\n",
                where.empty() ? "(no printer address)" : TerminalText(where).c_str(),
                TerminalText(settings.portNo.empty() ? std::string("9100") : settings.portNo).c_str(),
                TerminalText(settings.timeOut).c_str());
        else if (settings.ipp)
            Say("  sending by IPP to %s, TCP port %s, path %s (time-out %s s)\n",
                where.empty() ? "(no printer address)" : TerminalText(where).c_str(),
                TerminalText(settings.portNo.empty() ? std::string("631") : settings.portNo).c_str(),
                TerminalText(settings.printerPath).c_str(), TerminalText(settings.timeOut).c_str());
        else
            Say("  sending to %s, TCP port %s, queue %s (time-out %s s)\n",
                where.empty() ? "(no printer address)" : TerminalText(where).c_str(),
                TerminalText(settings.portNo).c_str(), TerminalText(settings.queueName).c_str(),
                TerminalText(settings.timeOut).c_str());
    }

    /* Job end: the delivery, with progress from the per-block job query. */
    Progress p;
    p.printer = o.printerName;
    p.jobId = jobId;
    p.before = sim::BytesSent();
    p.size = r.spooled;
    p.start = p.last = Clock::now();
    p.deleteAfter = o.deleteAfter;
    p.quiet = o.quiet;
    p.tty = isatty(2);
    Current = &p;
    sim::SetGetJobHook(ProgressHook);
    WatchEntry("EndDocPort");
    BOOL ended = mod.table.pfnEndDocPort(port);
    sim::SetGetJobHook(nullptr);
    Current = nullptr;
    auto t2 = Clock::now();
    if (p.shown && p.tty) std::fprintf(stderr, "\n");
    WatchEntry("ClosePort");
    mod.table.pfnClosePort(port);
    r.deliverSeconds = Seconds(t1, t2);
    r.onWire = (unsigned long long)(sim::BytesSent() - p.before);

    /* What the person saw and what the spooler was told. */
    std::vector<sim::ShownBox> boxes = sim::ShownMessageBoxes();
    for (size_t i = boxesBefore; i < boxes.size(); i++)
        Trouble(jobId, "  message box \"%s\": %s -> %s\n", TerminalText(boxes[i].caption).c_str(),
                TerminalLine(boxes[i].text).c_str(), AnswerName(boxes[i].answer).c_str());
    bool cancelled = false;
    std::vector<sim::SetJobRecord> log = sim::SetJobLog();
    for (size_t i = setJobsBefore; i < log.size(); i++)
        if (log[i].command == 3 /* JOB_CONTROL_CANCEL */) cancelled = true;
    r.interrupted = p.interrupted || interruptedSpooling;
    if (r.interrupted)
        Trouble(jobId, "  %s: the job was deleted %s; %s had gone out for the %s of "
                "the file\n",
                SignalName(Interrupted), interruptedSpooling ? "while it was spooled" : "while it was sent",
                Bytes(r.onWire).c_str(), Bytes(r.size).c_str());
    else if (p.deleted)
        Trouble(jobId, "  the job was deleted in the queue after %s had gone out\n",
                Bytes((unsigned long long)o.deleteAfter).c_str());

    bool lpr = settings.exists && output.empty();
    if (r.interrupted) {
        /* said above */
    } else if (cancelled) {
        Trouble(jobId, "  the job was cancelled; %s had gone to the printer\n", Bytes(r.onWire).c_str());
    } else if (lpr && ended && settings.raw) {
        r.delivered = true;
        Say("  delivered in %.3f s: %s on the wire (%s); the printer closed the connection after the job\n",
            r.deliverSeconds, Bytes(r.onWire).c_str(), Rate(r.onWire, r.deliverSeconds).c_str());
    } else if (lpr && ended && settings.ipp) {
        r.delivered = true;
        Say("  delivered in %.3f s: %s on the wire (%s); the printer took the Print-Job (successful-ok)\n",
            r.deliverSeconds, Bytes(r.onWire).c_str(), Rate(r.onWire, r.deliverSeconds).c_str());
    } else if (lpr && ended) {
        r.delivered = true;
        Say("  delivered in %.3f s: %s on the wire (%s); the printer answered "
            "the job command, the data file and its end%s with a zero byte each\n",
            r.deliverSeconds, Bytes(r.onWire).c_str(), Rate(r.onWire, r.deliverSeconds).c_str(),
            settings.controlFile ? ", the control file and its end" : "");
    } else if (lpr) {
        Trouble(jobId, "  not delivered (EndDocPort failed) after %.3f s; %s had gone out\n",
                r.deliverSeconds, Bytes(r.onWire).c_str());
    } else {
        r.delivered = ended != FALSE;
        if (ended) Say("  job ended in %.3f s\n", r.deliverSeconds);
        else Trouble(jobId, "  job ended with a failure in %.3f s\n", r.deliverSeconds);
    }
    if (!spoolFile.empty()) {
        bool left = fs::exists(fs::path(spoolDir) / spoolFile);
        Say("  the spool file %s\n", left ? "is still in the spool directory" : "was removed");
    }
    /* Where a person finds what was printed. */
    if (onDevice) {
        sim::Device(device).MapToHostFile("");
        size_t took = sim::Device(device).Output().size() - deviceBefore;
        Say("  the device %s took %s; what it printed is appended to %s\n", device.c_str(), Bytes(took).c_str(),
            TerminalText(deviceFile).c_str());
    }
    std::string written = !output.empty() ? output : PrintToFileName;
    if (!written.empty() && !o.outputLinux.empty()) {
        std::error_code ec;
        std::string staged = OnLinux(written);
        fs::rename(staged, o.outputLinux, ec);
        if (ec) {
            /* Another file system: copied, then removed from the drive. */
            ec.clear();
            fs::copy_file(staged, o.outputLinux, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::remove(staged, ec);
        }
        if (ec) Fail(jobId, "the output file %s could not be moved to %s: %s", TerminalText(written).c_str(),
                     TerminalText(o.outputLinux).c_str(), ec.message().c_str());
        else Say("  the output file %s was moved to %s\n", TerminalText(written).c_str(),
                 TerminalText(o.outputLinux).c_str());
        fs::remove(fs::path(staged).parent_path(), ec); /* C:\KTXOUT, when nothing else is in it */
    } else if (!written.empty()) {
        Say("  the output file %s is %s on Linux\n", TerminalText(written).c_str(), TerminalText(OnLinux(written)).c_str());
    }
    std::fflush(stdout);
    return r;
}

/* RestoreValue - puts a value back as RegGetValue found it: the same
 * type and bytes, or no value at all when there was none. */
void RestoreValue(const std::string &key, const char *name, const sim::RegValue &v) {
    if (v.found) {
        sim::RegSetRaw(key, name, v.type, v.bytes);
        return;
    }
    HKEY k;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &k) != ERROR_SUCCESS) return;
    RegDeleteValueA(k, name);
    RegCloseKey(k);
}

/* CopyToTemporary - the rest of descriptor fd into a new temporary file;
 * "" with *why when it cannot be made or read. */
std::string CopyToTemporary(int fd, std::string *why) {
    std::error_code ec;
    std::string name = (fs::temp_directory_path(ec) / "ktxspool-input.XXXXXX").string();
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int out = mkstemp(tmpl.data());
    if (out < 0) {
        *why = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return "";
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        ssize_t put = n > 0 ? write(out, buf, (size_t)n) : -1;
        if (n < 0 || put != n) {
            *why = std::strerror(errno);
            ::close(out);
            ::unlink(tmpl.data());
            return "";
        }
    }
    ::close(out);
    return tmpl.data();
}

/* CheckInputs - each FILE as a job can read it: a file that is missing,
 * a directory or one that cannot be read is refused with the system's
 * reason, on stderr; "-" (standard input) and a pipe or device are read
 * to their end into a temporary copy first, so that the job knows its
 * size as the spooler does.  false when any was refused. */
bool CheckInputs(const std::vector<std::string> &names, std::vector<InputFile> *inputs) {
    bool ok = true;
    for (const std::string &name : names) {
        InputFile f;
        f.stdinput = name == "-";
        f.shown = f.stdinput ? "standard input" : TerminalText(name);
        int fd = f.stdinput ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        std::string why;
        if (fd < 0 || fstat(fd, &st) != 0) why = std::strerror(errno);
        else if (S_ISDIR(st.st_mode)) why = std::strerror(EISDIR);
        else if (S_ISREG(st.st_mode) && !f.stdinput) {
            /* A read of its first byte: a file that opens may still not be readable. */
            char probe;
            if (pread(fd, &probe, 1, 0) < 0) why = std::strerror(errno);
            f.path = name;
            f.size = (unsigned long long)st.st_size;
        } else {
            f.path = CopyToTemporary(fd, &why);
            f.copy = !f.path.empty();
            std::error_code ec;
            if (f.copy) f.size = fs::file_size(f.path, ec);
        }
        if (fd > 0) ::close(fd);
        if (!why.empty()) {
            std::fprintf(stderr, "ktxspool print: %s: %s\n", f.shown.c_str(), why.c_str());
            ok = false;
        }
        inputs->push_back(f);
    }
    return ok;
}

/* RemoveCopies - the temporary copies of standard input and pipes. */
struct RemoveCopies {
    const std::vector<InputFile> &inputs;
    ~RemoveCopies() {
        for (const InputFile &f : inputs)
            if (f.copy) ::unlink(f.path.c_str());
    }
};

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int RunPrint(const GlobalOptions &g, PrintOptions o) {
    o.quiet = g.quiet;
    const std::string portName = o.port;
    /* Every file is checked before the machine is opened: a refused one
     * leaves the machine as it was and starts no job. */
    std::vector<InputFile> files;
    RemoveCopies removeCopies{files};
    if (!CheckInputs(o.files, &files)) return 1;

    Machine m;
    std::string error;
    if (!OpenMachine(MachineDirOf(g.machine), false, &m, &error)) {
        std::fprintf(stderr, "ktxspool print: %s\n", error.c_str());
        return 1;
    }
    /* A person's printer may have a name that only the system resolves. */
    sim::UseSystemResolver(true);
    o.machineDir = m.dir;
    if (!MapOutput(m, &o, &error)) {
        std::fprintf(stderr, "ktxspool print: %s\n", error.c_str());
        return 2;
    }

    /* The embedded printer, for this run only. */
    LpdServer lpd;
    PortSettings saved = ReadPortSettings(portName);
    sim::RegValue savedIP, savedPortNo;
    if (!o.lpdDir.empty()) {
        if (!saved.exists) {
            std::fprintf(stderr, "ktxspool print: --lpd needs an LPR port of the machine\n");
            return 1;
        }
        if (saved.raw || saved.ipp) {
            std::fprintf(stderr, "ktxspool print: --lpd needs an LPR port of the machine; %s is %s port\n",
                         saved.name.c_str(), saved.raw ? "a raw" : "an IPP");
            return 1;
        }
        ::mkdir(o.lpdDir.c_str(), 0777);
        LpdOptions lo;
        lo.dir = o.lpdDir;
        if (!lpd.Start(lo, &error)) {
            std::fprintf(stderr, "ktxspool print: the embedded printer: %s\n", error.c_str());
            return 1;
        }
        savedIP = sim::RegGetValue(PortKeyOf(saved.name), "PrinterIP");
        savedPortNo = sim::RegGetValue(PortKeyOf(saved.name), "PortNo");
        PointPortAt(saved.name, "127.0.0.1", lpd.Port());
        Say("the embedded printer listens on 127.0.0.1:%d and stores into %s\n", lpd.Port(),
            o.lpdDir.c_str());
    }
    PortSettings settings = ReadPortSettings(portName);
    /* A job the monitor would refuse only after it was spooled. */
    if (settings.exists && o.outputFile.empty()) {
        bool tooLarge = false;
        for (const InputFile &f : files)
            if (f.size > kLargestLprJob) {
                std::fprintf(stderr,
                             "ktxspool print: %s: %s; the monitor sends a network printer a job of at most %s "
                             "(less than 4 GiB)\n",
                             f.shown.c_str(), Bytes(f.size).c_str(), Bytes(kLargestLprJob).c_str());
                tooLarge = true;
            }
        if (tooLarge) return 1;
    }

    /* Who answers the system's boxes: the script, the person, or nobody
     * (then every box is answered Cancel and the report shows it). */
    std::shared_ptr<sim::UiDriver> driver;
    bool nobody;
    if (!PickUiDriver(g.uiScript, &driver, &nobody, &error)) {
        std::fprintf(stderr, "ktxspool: %s: %s\n", TerminalText(g.uiScript).c_str(), TerminalText(error).c_str());
        return 2;
    }
    sim::SetUiDriver(std::make_shared<WatchPrintToFile>(driver));

    Module mod;
    if (!LoadModule(DefaultModulePath(g.module), &mod, &error)) {
        std::fprintf(stderr, "ktxspool: cannot load the module: %s\n", error.c_str());
        return 1;
    }
    LookAtPorts(mod);
    std::string served = ServeLocalPort(mod, portName);
    if (!served.empty()) Say("%s\n", TerminalText(served).c_str());
    sim::PrinterSpec printer;
    printer.name = o.printerName;
    printer.port = portName.back() == ':' ? portName : portName + ":";
    sim::AddPrinter(printer);

    int failed = 0;
    auto start = Clock::now();
    unsigned long long total = 0;
    CatchInterrupts();
    size_t ran = 0;
    for (; ran < files.size() && !Interrupted; ran++) {
        JobReport r = RunJob(mod, portName, files[ran], o.firstJobId + (DWORD)ran, o, settings);
        total += r.spooled;
        if (!r.delivered) failed++;
    }
    if (Interrupted && ran < files.size())
        std::fprintf(stderr, "ktxspool print: %s: %zu file(s) not printed\n", SignalName(Interrupted), files.size() - ran);
    if (files.size() > 1)
        Say("%zu job(s), %d failed, %s in %.3f s\n", files.size(), failed, Bytes(total).c_str(),
            Seconds(start, Clock::now()));

    if (!o.lpdDir.empty()) {
        lpd.Stop();
        for (const LpdJob &j : lpd.Jobs()) {
            for (const LpdFile &f : j.files) {
                if (!f.complete) {
                    Say("the embedded printer got %llu of %s of %s (not kept)\n",
                        f.received, Bytes(f.announced).c_str(), TerminalText(f.name).c_str());
                    continue;
                }
                std::string same;
                std::string got = ReadAll(f.path);
                for (const InputFile &file : files)
                    if (same.empty() && ReadAll(file.path) == got) same = file.shown;
                Say("the embedded printer stored %s (%s, queue %s)%s%s\n",
                    TerminalText(f.path).c_str(), Bytes(f.received).c_str(), TerminalText(f.queue).c_str(),
                    same.empty() ? "" : ", identical to ", same.c_str());
            }
            if (!j.accepted || (!j.error.empty() && j.files.empty()))
                Say("the embedded printer: %s\n", TerminalText(j.error).c_str());
        }
        /* The port's own settings go back as they were, byte for byte: a
         * value it did not have is removed again, so the system goes on
         * taking its default (TCP port 515) or the node name. */
        for (auto [name, v] : {std::pair<const char *, sim::RegValue *>{"PrinterIP", &savedIP},
                               {"PortNo", &savedPortNo}})
            RestoreValue(PortKeyOf(saved.name), name, *v);
    }
    for (const std::string &c : ScriptComplaints()) Say("note: %s\n", TerminalText(c).c_str());
    sim::SetUiDriver(nullptr);
    if (!SaveMachine(m, &error)) {
        std::fprintf(stderr, "ktxspool: %s\n", error.c_str());
        return 1;
    }
    std::fflush(stdout);
    if (Interrupted) return 130; /* as a shell reports a command ended by Ctrl-C */
    return failed ? 1 : 0;
}

} // namespace

RunFn DefinePrint(CLI::App &app, const GlobalOptions &g) {
    auto o = std::make_shared<PrintOptions>();
    CLI::App *c = app.add_subcommand(
        "print", "Print each FILE as one job through PORT, as the spooler runs a job: OpenPort, "
                 "StartDocPort, WritePort in blocks, EndDocPort, ClosePort; then say what happened.");
    c->add_option("--lpd", o->lpdDir, "send to the embedded printer, a receiver on loopback for this "
                                      "run that stores what it receives in DIR")
        ->type_name("DIR");
    c->add_option("--printer-name", o->printerName, "the simulated printer's name")->type_name("NAME");
    c->add_option("--block", o->block, "bytes per WritePort (default 4096)")
        ->type_name("N")->check(Number(1, 16777216));
    c->add_option("--doc", o->docName, "the document name (default the file's name)")->type_name("NAME");
    c->add_option("--output", o->outputFile, "the output file of DOC_INFO_1: a Windows name, or a Linux path (one with a /)")->type_name("FILE");
    c->add_option("--job-id", o->firstJobId, "the first job's id (default 1)")
        ->type_name("N")->check(Number(1, 2147483647));
    c->add_option("--delete-after", o->deleteAfter,
                  "delete the job in the queue once N bytes have gone out")
        ->type_name("N")->check(Number(0, 4294967295LL));
    c->add_option("PORT", o->port, "the port, as ports lists it")->required();
    c->add_option("FILE", o->files, "the files to print, one job each; - is standard input")->required();
    c->callback([o] {
        if (std::count(o->files.begin(), o->files.end(), "-") > 1)
            throw CLI::ValidationError("FILE", "standard input (-) is one file; it is given once");
    });
    return [&g, o] { return RunPrint(g, *o); };
}

} // namespace ktxspool
