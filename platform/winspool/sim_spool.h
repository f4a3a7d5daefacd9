/*
 * sim_spool.h - the test and simulator controls of the host spooler.
 *
 * Printers have a name, a port, an optional PRINTER_INFO_5 (or a level-5
 * read that fails) and a queue of jobs in queue order.  Tests add and
 * change jobs at any time, also from a hook that runs inside GetJobA, and
 * read the log of SetJobA commands.  All controls are safe from any
 * thread.
 *
 * Fault points (see faults.h): "OpenPrinterA" (fails with
 * ERROR_INVALID_PRINTER_NAME), "GetPrinterA", "GetJobA", "EnumJobsA"
 * (ERROR_NOT_ENOUGH_MEMORY), "SetJobA" (ERROR_NOT_ENOUGH_MEMORY, logged with result
 * FALSE, the job unchanged), "ClosePrinter" (ERROR_INVALID_HANDLE, but the
 * handle is closed all the same).  FailSpoolCalls injects any error code instead.
 */
#ifndef KTX_SIM_SPOOL_H
#define KTX_SIM_SPOOL_H

#include <functional>
#include <string>
#include <vector>

#include "w32base.h"

namespace sim {

/* ---- Printers ---------------------------------------------------------- */

struct PrinterSpec {
    std::string name;              /* as given to OpenPrinterA (case-insensitive) */
    std::string port = "KTX1:";    /* pPortName of PRINTER_INFO_5 */
    DWORD attributes = 0x40;       /* PRINTER_ATTRIBUTE_LOCAL */
    DWORD deviceNotSelectedTimeout = 15000;
    DWORD transmissionRetryTimeout = 45000;
    bool level5Fails = false;      /* GetPrinterA level 5 fails with ERROR_INVALID_LEVEL */
};

/* AddPrinter - adds (or replaces, keeping its jobs) a printer. */
void AddPrinter(const PrinterSpec &spec);
void AddPrinter(const std::string &name);

/* RemovePrinter - the printer and its jobs go; open handles to it then fail
 * with ERROR_INVALID_HANDLE. */
void RemovePrinter(const std::string &name);

/* ---- Jobs -------------------------------------------------------------- */

struct JobSpec {
    DWORD id = 1;
    DWORD status = 0;              /* JOB_STATUS_* bits */
    std::string document = "Document";
    std::string user = "user";
    std::string machine = "\\\\KTXHOST";
    std::string datatype = "RAW";
    std::string statusText;        /* pStatus; empty gives NULL */
    DWORD priority = 1;
    DWORD totalPages = 1;
    DWORD size = 0;
    DWORD pagesPrinted = 0;
};

/* AddJob - appends a job to the printer's queue (false if no such printer
 * or the id is taken). */
bool AddJob(const std::string &printer, const JobSpec &job);

/* SetJobStatus / OrJobStatus - replace or add status bits of a job;
 * false if there is no such job. */
bool SetJobStatus(const std::string &printer, DWORD id, DWORD status);
bool OrJobStatus(const std::string &printer, DWORD id, DWORD bits);

/* JobStatus - a job's status bits, or -1 if there is no such job. */
long long JobStatus(const std::string &printer, DWORD id);

/* RemoveJob - takes a job out of the queue (false if none). */
bool RemoveJob(const std::string &printer, DWORD id);

/* MoveJob - puts a job at a 0-based queue position (clamped to the end). */
bool MoveJob(const std::string &printer, DWORD id, size_t position);

/* JobIds - the queue in order. */
std::vector<DWORD> JobIds(const std::string &printer);

/* ---- Injected errors, logs, counts ------------------------------------- */

/* FailSpoolCalls - the next count calls of "OpenPrinterA", "GetPrinterA",
 * "GetJobA" or "EnumJobsA" fail with this last error and do nothing else.
 * A count of 0 cancels. */
void FailSpoolCalls(const std::string &call, DWORD error, int count = 1);

struct SetJobRecord {
    std::string printer;  /* the printer's name */
    DWORD jobId;
    DWORD level;
    DWORD command;
    BOOL result;
};

/* SetJobLog - every SetJobA call, in order, with its result. */
std::vector<SetJobRecord> SetJobLog();

/* OpenPrinterHandles - printer handles opened and not yet closed. */
int OpenPrinterHandles();

/* SpoolCallCount - calls of "OpenPrinterA", "ClosePrinter", "GetPrinterA",
 * "GetJobA", "EnumJobsA" or "SetJobA" since the last reset. */
int SpoolCallCount(const std::string &call);

/* GetJobHook - runs at the start of every GetJobA, before the job is
 * looked up, with the printer's name, the job id asked for and the number
 * of the call (1 for the first since the reset).  The spooler's lock is not
 * held, so the hook may use every control above.  An empty function
 * removes it. */
using GetJobHookFn = std::function<void(const std::string &printer, DWORD jobId, int call)>;
void SetGetJobHook(GetJobHookFn hook);

} // namespace sim

#endif /* KTX_SIM_SPOOL_H */
