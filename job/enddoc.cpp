/*
 * enddoc.cpp - the end of a job on any port: LocalmonEndDocPort.
 *
 * Closes the job's destination, asks the spooler whether the job is still
 * wanted, cancels it or (on an LPR port) delivers its spool file, deletes
 * the spool file, tells the spooler that the job has left, releases the
 * printer handle and frees the port.
 */
#include "job.h"
#include "../lpr/send.h"

/* PurgeComm flags at the end of an LPT or COM job: discard pending input,
 * leave the output to drain. */
constexpr DWORD END_JOB_PURGE = PURGE_RXABORT | PURGE_RXCLEAR;

/* How often the close of a destination looks again whether the calls of
 * other threads that use it are done. */
constexpr DWORD CLOSE_WAIT_STEP_MS = 1;

static void CloseJobFile(PortEntry *port);

/*
 * CloseJobFile - closes the job's destination once and marks it closed, so
 * that no later call of the port uses a stale handle.  The handle is taken
 * from the port under MonitorLock; a control request or time-out change
 * of another thread that took it before (FileUsers) may still be using
 * it, and the close waits until the last of them is done: a value closed
 * under such a call would be handed to the next open (another port's
 * device) and the call would land there.  The wait holds no lock, so a
 * request that blocks in its device delays only this job's end.
 */
static void CloseJobFile(PortEntry *port) {
    HANDLE file;
    DWORD users;
    EnterMonitorLock();
    file = port->File;
    port->File = INVALID_HANDLE_VALUE;
    users = port->FileUsers;
    LeaveMonitorLock();
    while (users != 0) {
        Sleep(CLOSE_WAIT_STEP_MS);
        EnterMonitorLock();
        users = port->FileUsers;
        LeaveMonitorLock();
    }
    if (file != INVALID_HANDLE_VALUE && file != NULL) CloseHandle(file);
}

/*
 * LocalmonEndDocPort - ends the port's job.  Returns, for an LPR job that
 * was delivered, what SendLprJob returned (TRUE when the printer took the
 * job); TRUE in every other case, a port not in a job included.  Sets no
 * last error.  The spool file is delivered only when this job made one:
 * a job that wrote to an output file named by its document leaves
 * SpoolFileName empty (it is emptied at the end of every job).
 */
BOOL WINAPI LocalmonEndDocPort(HANDLE handle) {
    PortEntry *port = (PortEntry *)handle;
    BOOL result = TRUE;
    DWORD flags;
    int cancel = 0;
    int spooled;

    EnterMonitorLock();
    flags = port->Flags;
    LeaveMonitorLock();
    if (!(flags & PORT_INUSE)) return TRUE;

    spooled = (flags & PORT_LPR) && port->SpoolFileName[0];

    if (flags & PORT_ABORT) {
        /* Abandoned while it ran: cancelled, nothing delivered, and the
         * spool file stays for the next start's cleanup. */
        SetJobA(port->Printer, port->JobId, 0, NULL, JOB_CONTROL_CANCEL);
        CloseJobFile(port);
    } else {
        if (flags & (PORT_LPT | PORT_COM)) PurgeComm(port->File, END_JOB_PURGE);
        CloseJobFile(port);

        /* The first answer is tested only for deleting, the second only
         * for error. */
        if (CheckPrinterStatus(port) & JOB_STATUS_DELETING)
            cancel = 1;
        else if (CheckPrinterStatus(port) & JOB_STATUS_ERROR)
            cancel = 1;

        if (cancel) {
            SetJobA(port->Printer, port->JobId, 0, NULL, JOB_CONTROL_CANCEL);
            if (spooled) DeleteFileA(port->SpoolFileName);
        } else if (spooled) {
            result = SendLprJob(port) ? TRUE : FALSE;
            DeleteFileA(port->SpoolFileName);
        }
    }

    if (port->Printer != NULL) {
        SetJobA(port->Printer, port->JobId, 0, NULL, JOB_CONTROL_LAST_PAGE_EJECTED);
        ClosePrinter(port->Printer);
        port->Printer = NULL;
    }

    EnterMonitorLock();
    port->Flags &= ~(DWORD)(PORT_INUSE | PORT_ABORT);
    port->SpoolFileName[0] = 0;
    LeaveMonitorLock();
    return result;
}
