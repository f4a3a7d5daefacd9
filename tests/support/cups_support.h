/*
 * cups_support.h - the CUPS test server of tools/cups-setup.sh, as the
 * tests reach it.
 *
 * The script starts a private cupsd on loopback with one raw queue
 * (KTXRAW) that keeps every job's data file in its spool after the job is
 * done, and cups-lpd in front of it as an LPR peer.  A test finds them
 * with FindCupsServer, from the environment (the lines that
 * `tools/cups-setup.sh start` prints) or else from the script's state
 * file, and skips, saying why, when they do not answer:
 *
 *     CupsServer cups;
 *     if (std::string why = FindCupsServer(&cups); !why.empty()) GTEST_SKIP() << why;
 *
 * The jobs are read through the CUPS clients (lpstat, ipptool, cancel),
 * each run with the test server named, never the machine's own CUPS.
 * Nothing here includes the platform's Win32 headers.
 */
#ifndef KTX_TEST_CUPS_SUPPORT_H
#define KTX_TEST_CUPS_SUPPORT_H

#include <string>
#include <vector>

/* Where the test server is. */
struct CupsServer {
    int port = 0;       /* KTX_CUPS_PORT: cupsd's IPP port on 127.0.0.1 */
    int lpdPort = 0;    /* KTX_CUPS_LPD_PORT: cups-lpd's LPR port on 127.0.0.1 */
    std::string server; /* KTX_CUPS_SERVER: "127.0.0.1:PORT", for lpstat -h */
    std::string spool;  /* KTX_CUPS_SPOOL: cupsd's RequestRoot */
    std::string queue;  /* KTX_CUPS_QUEUE: the raw queue (KTXRAW) */
    /* The queue's IPP address: ipp://127.0.0.1:PORT/printers/QUEUE. */
    std::string QueueUri() const;
    /* The path of a job's data file in the spool (document 1 unless said). */
    std::string DataFile(int jobId, int document = 1) const;
};

/* FindCupsServer - fills *cups from $KTX_CUPS_PORT, $KTX_CUPS_LPD_PORT,
 * $KTX_CUPS_SERVER, $KTX_CUPS_SPOOL and $KTX_CUPS_QUEUE, each one that is
 * not set taken from $KTX_CUPS_STATE/env (default /tmp/ktx-cups/env).
 * Returns "" when cupsd and cups-lpd both answer and the spool can be
 * read (by root: cupsd keeps it to root and lp), else why a test that
 * needs them is skipped. */
std::string FindCupsServer(CupsServer *cups);

/* One job of the queue, as cupsd's Get-Jobs answers it. */
struct CupsJob {
    int id = 0;
    std::string state; /* "pending", "processing", "completed", "aborted", ... */
    long kOctets = 0;  /* job-k-octets: the size in KiB, rounded up */
    std::string user;  /* job-originating-user-name */
    std::string name;  /* job-name */
};

/* CupsJobs - the queue's jobs of one kind ("completed", "not-completed"
 * or "all"), through ipptool; empty when the server does not answer.
 * cupsd leaves the name out of Get-Jobs for a job that ended a moment
 * ago (it has put its attributes away): that name is read from the
 * job's control file in the spool. */
std::vector<CupsJob> CupsJobs(const CupsServer &cups, const std::string &which);

/* LpstatJobs - the ids of the queue's jobs that `lpstat -W which -o QUEUE`
 * lists ("completed", "not-completed" or "all"). */
std::vector<int> LpstatJobs(const CupsServer &cups, const std::string &which);

/* WaitForCupsJob - polls Get-Jobs until a job named name is in one of the
 * final states (completed, canceled, aborted) or waitMs of real time have
 * passed.  Returns 1 with the job in *job when one ended, 0 otherwise (a
 * job of that name that is still on its way is then in *job, id 0 when
 * there is none). */
int WaitForCupsJob(const CupsServer &cups, const std::string &name, int waitMs, CupsJob *job);

/* PurgeCupsJob - cancels a job that has not ended (cancel) and removes
 * the job's data files from the spool, so that it does not grow with the
 * tests' jobs (the job stays in the history, which cupsd keeps to its
 * last 200 jobs).  Needs the spool's owner (root), as reading the data
 * files does. */
void PurgeCupsJob(const CupsServer &cups, int jobId);

/* The result of a command run by RunCommand. */
struct CommandResult {
    int status = -1;    /* exit status; -1 when it did not exit normally */
    std::string output; /* its stdout and stderr together */
};

/* RunCommand - runs argv[0] (found on PATH) with the rest of argv, with
 * its standard input at its end, to its end; a command that runs longer
 * than limitSeconds is ended by its PID. */
CommandResult RunCommand(const std::vector<std::string> &argv, int limitSeconds = 60);

#endif /* KTX_TEST_CUPS_SUPPORT_H */
