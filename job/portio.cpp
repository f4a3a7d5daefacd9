/*
 * portio.cpp - port input, output and control while a job runs.
 *
 * Owns the four entries that act on the destination StartDocPort opened:
 * LocalmonWritePort with its write retry, LocalmonReadPort,
 * LocalmonSetPortTimeOuts and LocalmonGetPrinterDataFromPort, and the
 * retry clock WriteRetryExpired.  The port's FirstFailureTick and its two
 * write time-outs belong to the job: StartDocPort sets the time-outs, and
 * only WritePort reads them and moves the tick.
 *
 * A port that is not in a job has no valid destination (EndDocPort has
 * closed it), so all four entries refuse such a port before they touch
 * its File.  WritePort and ReadPort, which run once per block on the
 * job's own thread, look at File alone (JobFile).  The other two may come
 * from another thread while the job ends: they take File under the lock
 * with a use count (TakeJobFile) that EndDocPort's close waits for, since
 * a handle closed meanwhile would have its value handed to the next open
 * and the call would land on another port's device.
 */
#include "job.h"

/* A run of refused writes counts as having begun this long before its
 * first check: the write time-out that StartDocPort gives LPT and COM
 * devices, which the first refused WriteFile has already spent. */
constexpr DWORD WRITE_BACKDATE_MS = 3000;

/* A destination that is not the port's own LPT/COM device (a FILE: job
 * or an output file naming LPT1 or COM1:, a port of another kind) has no
 * write time-outs of its own, and a device that keeps refusing would be
 * written to for ever.  Its runs of refused writes end as those of a
 * printer with the default time-outs do. */
constexpr DWORD UNTIMED_NOT_SELECTED_MS = 15000;
constexpr DWORD UNTIMED_RETRY_MS = 45000;

/* Refused writes are tried again at most this often: a device whose
 * WriteFile fails at once must not be retried in a loop that holds a
 * CPU.  A write that spent this long failing is retried at once. */
constexpr DWORD WRITE_RETRY_PAUSE_MS = 250;

/* GetPrinterDataFromPort control code that abandons the job. */
constexpr DWORD CONTROL_ABORT_JOB = 7;

/*
 * JobFile - the job's destination as the job's own thread sees it, or
 * INVALID_HANDLE_VALUE when the port is in no job.  port may be NULL.
 * File is valid exactly from StartDocPort's open to EndDocPort's close,
 * and only the job's thread changes it (the spooler makes one job's calls
 * one after another), so that thread reads it without MonitorLock.
 */
static HANDLE JobFile(PortEntry *port) {
    if (!port || port->File == NULL) return INVALID_HANDLE_VALUE;
    return port->File;
}

/*
 * TakeJobFile - the job's destination for a call from any thread, or
 * INVALID_HANDLE_VALUE when the port is in no job (PORT_INUSE clear) or
 * its File is closed.  A handle returned stays open until ReleaseJobFile:
 * it counts as a user of File (under MonitorLock), and EndDocPort closes
 * File only when no user is left.  port may be NULL.
 */
static HANDLE TakeJobFile(PortEntry *port) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!port) return file;
    EnterMonitorLock();
    if ((port->Flags & PORT_INUSE) && port->File != INVALID_HANDLE_VALUE && port->File != NULL) {
        file = port->File;
        port->FileUsers++;
    }
    LeaveMonitorLock();
    return file;
}

/* ReleaseJobFile - ends a use of File that TakeJobFile began. */
static void ReleaseJobFile(PortEntry *port) {
    EnterMonitorLock();
    port->FileUsers--;
    LeaveMonitorLock();
}

/*
 * WriteRetryExpired - 1 when the current run of refused writes has lasted
 * at least timeout milliseconds, else 0.  The first check of a run starts
 * it, back-dated by 3000 ms.  A zero time-out never runs out and leaves
 * the run as it is; a run that has run out is ended (FirstFailureTick 0),
 * so the next refused write starts a new one.  The tick difference is
 * unsigned 32-bit, so the wrap of the tick count does no harm.
 */
int WriteRetryExpired(PortEntry *port, DWORD timeout) {
    DWORD now;
    if (timeout == 0) return 0;
    now = GetTickCount();
    if (port->FirstFailureTick == 0) {
        port->FirstFailureTick = now - WRITE_BACKDATE_MS;
        /* 0 stands for "no run": a run that would start at tick 0 starts
         * 1 ms later instead, or it would be started again at each check. */
        if (port->FirstFailureTick == 0) port->FirstFailureTick = 1;
    }
    if ((DWORD)(now - port->FirstFailureTick) < timeout) return 0;
    port->FirstFailureTick = 0;
    return 1;
}

/*
 * RetryTimeout - the time-out that ends a run of refused writes: the
 * port's own (0: no limit) on its own LPT/COM device, else the port's own
 * or, when that is 0, the given bound.
 */
static DWORD RetryTimeout(PortEntry *port, DWORD own, DWORD bound) {
    if (own != 0 || port->OwnDeviceJob) return own;
    return bound;
}

/*
 * LocalmonWritePort - writes the whole buffer to the job's destination,
 * repeating a refused write until it succeeds, the device reports a
 * condition the spooler must hear at once (out of paper, I/O error,
 * break), or the port's write time-out for the run runs out.  TRUE with
 * the count WriteFile reported (possibly smaller than count); FALSE with
 * ERROR_OUT_OF_PAPER, ERROR_IO_DEVICE, ERROR_NOT_READY or
 * ERROR_COUNTER_TIMEOUT.  A destination with no device state (a disk file,
 * where ClearCommError fails) and no retry time-out would be written again
 * for ever, so there the WriteFile error is reported at once.  A device
 * that is not the port's own LPT/COM device has no time-outs of its own:
 * its runs end after the default ones (15000 ms not selected, 45000 ms
 * otherwise).  Between two refused writes at least 250 ms pass.  A port
 * not in a job fails with ERROR_INVALID_HANDLE.
 */
BOOL WINAPI LocalmonWritePort(HANDLE handle, LPBYTE buffer, DWORD count, LPDWORD written) {
    PortEntry *port = (PortEntry *)handle;
    HANDLE file = JobFile(port);
    DWORD done;
    DWORD errors;
    DWORD writeError;
    DWORD began = 0;
    DWORD spent;
    BOOL ok;
    int timed;

    if (written) *written = 0;
    if (file == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* A refused write is repeated only on a destination with device state
     * or a retry time-out.  The job's own spool file has neither (a disk
     * file; StartDocPort gives an LPR job no time-outs), so its refused
     * write goes to the spooler at once and its writes are not timed. */
    timed = port->SpoolFileName[0] == 0 || port->TransmissionRetryTimeout != 0;

    for (;;) {
        done = 0;
        if (timed) began = GetTickCount();
        ok = WriteFile(file, buffer, count, &done, NULL);
        if (ok || done > 0) {
            port->FirstFailureTick = 0;
            if (written) *written = done;
            return TRUE;
        }
        writeError = GetLastError();

        /* A destination without device state (a disk file) counts as
         * reporting no bits.  With no retry time-out either, nothing
         * would ever end the loop, so the write's own error (a full
         * disk, say) goes to the spooler at once. */
        errors = 0;
        if (!ClearCommError(file, &errors, NULL)) {
            errors = 0;
            if (port->TransmissionRetryTimeout == 0) {
                SetLastError(writeError);
                return FALSE;
            }
        }

        /* In the order of precedence: paper, device error, selection. */
        if (errors & CE_OOP) {
            SetLastError(ERROR_OUT_OF_PAPER);
            return FALSE;
        } else if (errors & (CE_IOE | CE_BREAK)) {
            SetLastError(ERROR_IO_DEVICE);
            return FALSE;
        } else if (errors & CE_DNS) {
            if (WriteRetryExpired(port, RetryTimeout(port, port->DeviceNotSelectedTimeout,
                                                     UNTIMED_NOT_SELECTED_MS))) {
                SetLastError(ERROR_NOT_READY);
                return FALSE;
            }
        } else if (WriteRetryExpired(port, RetryTimeout(port, port->TransmissionRetryTimeout,
                                                         UNTIMED_RETRY_MS))) {
            SetLastError(ERROR_COUNTER_TIMEOUT);
            return FALSE;
        }

        /* The pause before the next attempt, unless the write itself
         * spent that long (a device's write time-out). */
        spent = GetTickCount() - began;
        if (spent < WRITE_RETRY_PAUSE_MS) Sleep(WRITE_RETRY_PAUSE_MS - spent);
    }
}

/*
 * LocalmonReadPort - reads from the job's destination; returns what
 * ReadFile returns.  A port not in a job fails with ERROR_INVALID_HANDLE
 * and *read 0.
 */
BOOL WINAPI LocalmonReadPort(HANDLE handle, LPBYTE buffer, DWORD count, LPDWORD read) {
    HANDLE file = JobFile((PortEntry *)handle);
    if (file == INVALID_HANDLE_VALUE) {
        if (read) *read = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ReadFile(file, buffer, count, read, NULL);
}

/*
 * LocalmonSetPortTimeOuts - sets the device's two read time-outs
 * (ReadIntervalTimeout, ReadTotalTimeoutConstant) from timeouts; the read
 * multiplier and the write time-outs stay as the device has them.  FALSE
 * without a last error when reserved is not 0 or the port is not in a
 * job; otherwise the last error is that of GetCommTimeouts or
 * SetCommTimeouts.
 */
BOOL WINAPI LocalmonSetPortTimeOuts(HANDLE handle, LPCOMMTIMEOUTS timeouts, DWORD reserved) {
    PortEntry *port = (PortEntry *)handle;
    COMMTIMEOUTS current;
    HANDLE file;
    BOOL ok;
    if (reserved != 0 || !timeouts) return FALSE;
    file = TakeJobFile(port);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    ok = GetCommTimeouts(file, &current);
    if (ok) {
        current.ReadIntervalTimeout = timeouts->ReadIntervalTimeout;
        current.ReadTotalTimeoutConstant = timeouts->ReadTotalTimeoutConstant;
        ok = SetCommTimeouts(file, &current);
    }
    ReleaseJobFile(port);
    return ok;
}

/*
 * LocalmonGetPrinterDataFromPort - passes a device control request to the
 * job's destination and returns what DeviceIoControl returns.  Named
 * values are not served, and a port not in a job is refused (FALSE, no
 * last error).  Control code 7 marks the job as abandoned (PORT_ABORT,
 * under MonitorLock) before the request is passed on.  While EndDocPort
 * delivers an LPR job, the job is still on (PORT_INUSE) but its
 * destination is closed: there is no device to pass a request to, so
 * code 7 marks the job, which the delivery sees and ends silently, and
 * returns TRUE with nothing returned; any other code is refused.
 */
BOOL WINAPI LocalmonGetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPSTR valueName,
                                           LPSTR inBuffer, DWORD inSize, LPSTR outBuffer,
                                           DWORD outSize, LPDWORD returned) {
    PortEntry *port = (PortEntry *)handle;
    DWORD flags;
    HANDLE file = INVALID_HANDLE_VALUE;
    BOOL ok;

    if (valueName != NULL || !port) return FALSE;
    /* The flags and the destination are read together with the setting
     * of PORT_ABORT; a destination taken here stays open (counted in
     * FileUsers) until the request is done, as EndDocPort's close waits
     * for it.  File is read only in a job: StartDocPort sets it before
     * PORT_INUSE. */
    EnterMonitorLock();
    flags = port->Flags;
    if (flags & PORT_INUSE) {
        if (controlId == CONTROL_ABORT_JOB) port->Flags |= PORT_ABORT;
        if (port->File != INVALID_HANDLE_VALUE && port->File != NULL) {
            file = port->File;
            port->FileUsers++;
        }
    }
    LeaveMonitorLock();

    if (!(flags & PORT_INUSE)) return FALSE;
    if (file == INVALID_HANDLE_VALUE) {
        if (controlId != CONTROL_ABORT_JOB) return FALSE;
        if (returned) *returned = 0;
        return TRUE;
    }
    ok = DeviceIoControl(file, controlId, inBuffer, inSize, outBuffer, outSize, returned, NULL);
    ReleaseJobFile(port);
    return ok;
}
