/*
 * spooler.cpp - the host spooler: printers, their job queues and the
 * winspool client calls over them.
 *
 * One mutex guards the printers, the handle table, the injected errors,
 * the SetJobA log and the counts.  A printer handle refers to its printer
 * record; a printer removed by a test leaves its handles failing with
 * ERROR_INVALID_HANDLE until they are closed.  Records are written into
 * the caller's buffer front to back, their texts packed from the buffer's
 * end downwards, as the spooler does.
 *
 * Effects of SetJobA on the queue: pause and resume set and clear
 * JOB_STATUS_PAUSED, cancel and delete set JOB_STATUS_DELETING, restart
 * sets JOB_STATUS_RESTART, and the last-page-ejected notice sets
 * JOB_STATUS_PRINTED; the job stays in the queue until a test removes it,
 * so that tests can look at it afterwards.
 */
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "faults.h"
#include "sim_machine.h"
#include "sim_spool.h"
#include "w32base.h"
#include "w32kernel.h"
#include "w32spool.h"

namespace {

struct Job {
    sim::JobSpec spec;
    SYSTEMTIME submitted;
};

struct Printer {
    sim::PrinterSpec spec;
    std::vector<Job> jobs;  /* in queue order */
    size_t lastFound = 0;   /* where FindJob found a job last: looked at first */
    bool removed = false;
};
using PrinterPtr = std::shared_ptr<Printer>;

struct Injected {
    DWORD error = 0;
    int count = 0;
};

std::mutex Lock;                                /* guards everything below */
std::vector<PrinterPtr> Printers;
std::map<uintptr_t, PrinterPtr> Handles;        /* printer handle -> printer */
uintptr_t NextHandle = 0x7F000000;
std::map<std::string, Injected> InjectedErrors; /* by call name */
std::vector<sim::SetJobRecord> Log;
std::map<std::string, int, std::less<>> Calls; /* by call name */
sim::GetJobHookFn Hook;
int GetJobCalls = 0;

/* Fold - Ascii upper case, for names that compare ignoring case. */
std::string Fold(const std::string &s) {
    std::string r = s;
    for (auto &c : r)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return r;
}

PrinterPtr FindPrinter(const std::string &name) {
    for (auto &p : Printers)
        if (Fold(p->spec.name) == Fold(name)) return p;
    return nullptr;
}

/* FindJob - the job of the id in the printer's queue, and its position.
 * A port asks for its one job twice for every block it sends, so the
 * place of the last job found is looked at before the queue is walked. */
Job *FindJob(Printer *p, DWORD id, size_t *index = nullptr) {
    size_t i = p->lastFound;
    if (i >= p->jobs.size() || p->jobs[i].spec.id != id) {
        for (i = 0; i < p->jobs.size() && p->jobs[i].spec.id != id; i++) {
        }
        if (i == p->jobs.size()) return nullptr;
        p->lastFound = i;
    }
    if (index) *index = i;
    return &p->jobs[i];
}

/* The calls' entries in Calls, kept by the name's address (each call
 * passes a literal): GetJobA runs twice for every block a port sends, so
 * its count is not looked up by name each time.  An entry is found again
 * after Calls was cleared (CallsGeneration). */
unsigned CallsGeneration = 1;
struct CallSite {
    const char *name;
    int *count;
    unsigned generation;
};
CallSite Sites[16];

/* Count - one more call of the name.  Lock held. */
void Count(const char *call) {
    for (CallSite &site : Sites) {
        if (site.name && site.name != call) continue;
        if (site.generation != CallsGeneration) {
            site.name = call;
            site.count = &Calls[call];
            site.generation = CallsGeneration;
        }
        (*site.count)++;
        return;
    }
    Calls[call]++;
}

/* Begin - the common head of every call: counts it, then fails it if an
 * error is injected (by code or at the named fault point).  Lock held. */
bool Begin(const char *call, const char *faultPoint, DWORD faultError) {
    Count(call);
    auto it = InjectedErrors.empty() ? InjectedErrors.end() : InjectedErrors.find(call);
    if (it != InjectedErrors.end() && it->second.count > 0) {
        it->second.count--;
        SetLastError(it->second.error);
        return false;
    }
    if (faultPoint && sim::ShouldFail(faultPoint)) {
        SetLastError(faultError);
        return false;
    }
    return true;
}

/* Resolve - the live printer of a handle, or NULL with the last error set.
 * Lock held; the printer stays valid while it is (Handles keeps it). */
Printer *Resolve(HANDLE h) {
    auto it = Handles.find((uintptr_t)h);
    if (it == Handles.end() || it->second->removed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

/* Packer - writes records at the front of a buffer and texts at its end. */
struct Packer {
    LPBYTE end;
    LPSTR Put(const std::string &s) {
        end -= s.size() + 1;
        memcpy(end, s.c_str(), s.size() + 1);
        return (LPSTR)end;
    }
    LPSTR PutOpt(const std::string &s) { return s.empty() ? NULL : Put(s); }
};

size_t TextSize(const std::string &s) { return s.size() + 1; }
size_t OptSize(const std::string &s) { return s.empty() ? 0 : s.size() + 1; }

const char *const PrintProcessor = "WinPrint";
const char *const DriverName = "Generic";

size_t JobSize(const Printer *p, const Job &j, DWORD level) {
    const sim::JobSpec &s = j.spec;
    size_t n = TextSize(p->spec.name) + OptSize(s.machine) + OptSize(s.user) +
               OptSize(s.document) + OptSize(s.datatype) + OptSize(s.statusText);
    if (level == 1) return sizeof(JOB_INFO_1A) + n;
    return sizeof(JOB_INFO_2A) + n + OptSize(s.user) /* notify name */ +
           TextSize(PrintProcessor) + TextSize(DriverName);
}

void PackJob(const Printer *p, const Job &j, size_t position, DWORD level, LPBYTE rec,
             Packer &pk) {
    const sim::JobSpec &s = j.spec;
    if (level == 1) {
        JOB_INFO_1A r;
        memset(&r, 0, sizeof r);
        r.JobId = s.id;
        r.pPrinterName = pk.Put(p->spec.name);
        r.pMachineName = pk.PutOpt(s.machine);
        r.pUserName = pk.PutOpt(s.user);
        r.pDocument = pk.PutOpt(s.document);
        r.pDatatype = pk.PutOpt(s.datatype);
        r.pStatus = pk.PutOpt(s.statusText);
        r.Status = s.status;
        r.Priority = s.priority;
        r.Position = (DWORD)position + 1;
        r.TotalPages = s.totalPages;
        r.PagesPrinted = s.pagesPrinted;
        r.Submitted = j.submitted;
        memcpy(rec, &r, sizeof r);
        return;
    }
    JOB_INFO_2A r;
    memset(&r, 0, sizeof r);
    r.JobId = s.id;
    r.pPrinterName = pk.Put(p->spec.name);
    r.pMachineName = pk.PutOpt(s.machine);
    r.pUserName = pk.PutOpt(s.user);
    r.pDocument = pk.PutOpt(s.document);
    r.pNotifyName = pk.PutOpt(s.user);
    r.pDatatype = pk.PutOpt(s.datatype);
    r.pPrintProcessor = pk.Put(PrintProcessor);
    r.pParameters = NULL;
    r.pDriverName = pk.Put(DriverName);
    r.pDevMode = NULL;
    r.pStatus = pk.PutOpt(s.statusText);
    r.pSecurityDescriptor = NULL;
    r.Status = s.status;
    r.Priority = s.priority;
    r.Position = (DWORD)position + 1;
    r.StartTime = 0;
    r.UntilTime = 0;
    r.TotalPages = s.totalPages;
    r.Size = s.size;
    r.Submitted = j.submitted;
    r.Time = 0;
    r.PagesPrinted = s.pagesPrinted;
    memcpy(rec, &r, sizeof r);
}

void ResetSpooler() {
    std::lock_guard<std::mutex> g(Lock);
    for (auto &p : Printers) p->removed = true;
    Printers.clear();
    Handles.clear();
    InjectedErrors.clear();
    Log.clear();
    Calls.clear();
    CallsGeneration++;
    Hook = nullptr;
    GetJobCalls = 0;
}

struct Registrar {
    Registrar() { sim::RegisterReset(ResetSpooler); }
} TheRegistrar;

const sim::FaultPointList SpoolerPoints({"OpenPrinterA", "GetPrinterA", "GetJobA", "EnumJobsA", "SetJobA",
                                         "ClosePrinter"});

} // namespace

/* ---- winspool calls ----------------------------------------------------- */

BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
    std::lock_guard<std::mutex> g(Lock);
    if (phPrinter) *phPrinter = NULL;
    if (!Begin("OpenPrinterA", "OpenPrinterA", ERROR_INVALID_PRINTER_NAME)) return FALSE;
    if (!phPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PrinterPtr p = pPrinterName ? FindPrinter(pPrinterName) : nullptr;
    if (!p) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    uintptr_t v = NextHandle;
    NextHandle += 8;
    Handles[v] = p;
    *phPrinter = (HANDLE)v;
    return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
    std::lock_guard<std::mutex> g(Lock);
    Calls["ClosePrinter"]++;
    if (!Handles.erase((uintptr_t)hPrinter)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* An injected failure still releases the handle: the caller sees the
     * failure but has nothing left that it could close again. */
    if (sim::ShouldFail("ClosePrinter")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf,
                        LPDWORD pcbNeeded) {
    std::lock_guard<std::mutex> g(Lock);
    if (!Begin("GetPrinterA", "GetPrinterA", ERROR_NOT_ENOUGH_MEMORY)) return FALSE;
    Printer *p = Resolve(hPrinter);
    if (!p) return FALSE;
    if (Level != 5 || p->spec.level5Fails) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t need = sizeof(PRINTER_INFO_5A) + TextSize(p->spec.name) + TextSize(p->spec.port);
    *pcbNeeded = (DWORD)need;
    if (!pPrinter || cbBuf < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer pk{pPrinter + cbBuf};
    PRINTER_INFO_5A r;
    r.pPrinterName = pk.Put(p->spec.name);
    r.pPortName = pk.Put(p->spec.port);
    r.Attributes = p->spec.attributes;
    r.DeviceNotSelectedTimeout = p->spec.deviceNotSelectedTimeout;
    r.TransmissionRetryTimeout = p->spec.transmissionRetryTimeout;
    memcpy(pPrinter, &r, sizeof r);
    return TRUE;
}

BOOL WINAPI GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                    LPDWORD pcbNeeded) {
    /* The test's hook runs first, without the lock, so that it can change
     * the queue under the very call it watches.  Without a hook the call
     * keeps the lock it took (it runs for every block of a delivery). */
    std::unique_lock<std::mutex> g(Lock);
    int call = ++GetJobCalls;
    if (Hook) {
        sim::GetJobHookFn hook = Hook;
        std::string printerName;
        auto it = Handles.find((uintptr_t)hPrinter);
        if (it != Handles.end()) printerName = it->second->spec.name;
        g.unlock();
        hook(printerName, JobId, call);
        g.lock();
    }
    if (!Begin("GetJobA", "GetJobA", ERROR_NOT_ENOUGH_MEMORY)) return FALSE;
    Printer *p = Resolve(hPrinter);
    if (!p) return FALSE;
    if (Level != 1 && Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    size_t index = 0;
    Job *j = FindJob(p, JobId, &index);
    if (!j || !pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t need = JobSize(p, *j, Level);
    *pcbNeeded = (DWORD)need;
    if (!pJob || cbBuf < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer pk{pJob + cbBuf};
    PackJob(p, *j, index, Level, pJob, pk);
    return TRUE;
}

BOOL WINAPI EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob,
                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    std::lock_guard<std::mutex> g(Lock);
    if (!Begin("EnumJobsA", "EnumJobsA", ERROR_NOT_ENOUGH_MEMORY)) return FALSE;
    Printer *p = Resolve(hPrinter);
    if (!p) return FALSE;
    if (Level != 1 && Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    size_t first = FirstJob, last = FirstJob;
    if (first < p->jobs.size()) {
        size_t room = p->jobs.size() - first;
        last = first + (NoJobs < room ? NoJobs : room);
    }
    size_t need = 0;
    for (size_t i = first; i < last; i++) need += JobSize(p, p->jobs[i], Level);
    *pcbNeeded = (DWORD)need;
    if (need > cbBuf || (need && !pJob)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    size_t recSize = Level == 1 ? sizeof(JOB_INFO_1A) : sizeof(JOB_INFO_2A);
    Packer pk{pJob + cbBuf};
    for (size_t i = first; i < last; i++)
        PackJob(p, p->jobs[i], i, Level, pJob + (i - first) * recSize, pk);
    *pcReturned = (DWORD)(last - first);
    return TRUE;
}

BOOL WINAPI SetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    std::lock_guard<std::mutex> g(Lock);
    Calls["SetJobA"]++;
    sim::SetJobRecord rec{"", JobId, Level, Command, FALSE};
    auto it = Handles.find((uintptr_t)hPrinter);
    if (it != Handles.end()) rec.printer = it->second->spec.name;
    Printer *p = Resolve(hPrinter);
    Job *j = p ? FindJob(p, JobId) : nullptr;
    if (!p) {
        /* last error set by Resolve */
    } else if (sim::ShouldFail("SetJobA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } else if (Level > 2) {
        SetLastError(ERROR_INVALID_LEVEL);
    } else if (!j || Command > JOB_CONTROL_LAST_PAGE_EJECTED || (Level && !pJob)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        DWORD &st = j->spec.status;
        switch (Command) {
        case JOB_CONTROL_PAUSE: st |= JOB_STATUS_PAUSED; break;
        case JOB_CONTROL_RESUME: st &= ~(DWORD)JOB_STATUS_PAUSED; break;
        case JOB_CONTROL_CANCEL:
        case JOB_CONTROL_DELETE: st |= JOB_STATUS_DELETING; break;
        case JOB_CONTROL_RESTART: st |= JOB_STATUS_RESTART; break;
        case JOB_CONTROL_LAST_PAGE_EJECTED: st |= JOB_STATUS_PRINTED; break;
        default: break;
        }
        rec.result = TRUE;
    }
    Log.push_back(rec);
    return rec.result;
}

/* ---- sim controls ------------------------------------------------------- */

namespace sim {

void AddPrinter(const PrinterSpec &spec) {
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(spec.name);
    if (p) {
        p->spec = spec;
        return;
    }
    p = std::make_shared<Printer>();
    p->spec = spec;
    Printers.push_back(p);
}

void AddPrinter(const std::string &name) {
    PrinterSpec s;
    s.name = name;
    AddPrinter(s);
}

void RemovePrinter(const std::string &name) {
    std::lock_guard<std::mutex> g(Lock);
    for (auto it = Printers.begin(); it != Printers.end(); ++it)
        if (Fold((*it)->spec.name) == Fold(name)) {
            (*it)->removed = true;
            Printers.erase(it);
            return;
        }
}

bool AddJob(const std::string &printer, const JobSpec &job) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(printer);
    if (!p || FindJob(p.get(), job.id)) return false;
    p->jobs.push_back(Job{job, now});
    return true;
}

bool SetJobStatus(const std::string &printer, DWORD id, DWORD status) {
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(printer);
    Job *j = p ? FindJob(p.get(), id) : nullptr;
    if (!j) return false;
    j->spec.status = status;
    return true;
}

bool OrJobStatus(const std::string &printer, DWORD id, DWORD bits) {
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(printer);
    Job *j = p ? FindJob(p.get(), id) : nullptr;
    if (!j) return false;
    j->spec.status |= bits;
    return true;
}

long long JobStatus(const std::string &printer, DWORD id) {
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(printer);
    Job *j = p ? FindJob(p.get(), id) : nullptr;
    return j ? (long long)j->spec.status : -1;
}

bool RemoveJob(const std::string &printer, DWORD id) {
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(printer);
    size_t index = 0;
    if (!p || !FindJob(p.get(), id, &index)) return false;
    p->jobs.erase(p->jobs.begin() + (long)index);
    return true;
}

bool MoveJob(const std::string &printer, DWORD id, size_t position) {
    std::lock_guard<std::mutex> g(Lock);
    PrinterPtr p = FindPrinter(printer);
    size_t index = 0;
    if (!p || !FindJob(p.get(), id, &index)) return false;
    Job j = p->jobs[index];
    p->jobs.erase(p->jobs.begin() + (long)index);
    if (position > p->jobs.size()) position = p->jobs.size();
    p->jobs.insert(p->jobs.begin() + (long)position, j);
    return true;
}

std::vector<DWORD> JobIds(const std::string &printer) {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<DWORD> ids;
    PrinterPtr p = FindPrinter(printer);
    if (p)
        for (auto &j : p->jobs) ids.push_back(j.spec.id);
    return ids;
}

void FailSpoolCalls(const std::string &call, DWORD error, int count) {
    std::lock_guard<std::mutex> g(Lock);
    InjectedErrors[call] = Injected{error, count};
}

std::vector<SetJobRecord> SetJobLog() {
    std::lock_guard<std::mutex> g(Lock);
    return Log;
}

int OpenPrinterHandles() {
    std::lock_guard<std::mutex> g(Lock);
    return (int)Handles.size();
}

int SpoolCallCount(const std::string &call) {
    std::lock_guard<std::mutex> g(Lock);
    auto it = Calls.find(call);
    return it == Calls.end() ? 0 : it->second;
}

void SetGetJobHook(GetJobHookFn hook) {
    std::lock_guard<std::mutex> g(Lock);
    Hook = std::move(hook);
}

} // namespace sim
