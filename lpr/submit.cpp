/*
 * submit.cpp - delivery of one spooled LPR job: SendLprJob and its state.
 *
 * Owns the per-delivery state (the LprDelivery record and the thread-local
 * storage slot through which the delivering thread finds it), the
 * Windows Sockets blocking hook that keeps the thread's messages flowing
 * and watches the job while a socket call blocks, and the message boxes
 * that tell the person what went wrong and offer Retry where a second try
 * may cure it.  The connection and the exchange themselves are in wire.cpp.
 */
#include "lpr.h"

/* Caption of every box of the delivery. */
static const CHAR LprCaption[] = KTX_PRODUCT_CAPTION;

/* The closing question of the retry boxes (two spaces after the stop come
 * from the format). */
static const CHAR RetryQuestion[] = "Retry or Cancel?";

/* Widths of the settings that go into the connect message, terminating
 * zero excluded. */
constexpr DWORD CONNECT_TEXT_MAX = 18 /* "Could not connect " */ + (ADDR_SIZE - 1) + 1 /* "(" */ +
                                   (ADDR_SIZE - 1) + 7 /* ") port=" */ + (SETTING_SIZE - 1) +
                                   3 /* ".  " */ + 16 /* "Retry or Cancel?" */;
/* "The printer refused the print job for queue \"" ... "\".  Retry or Cancel?" */
constexpr DWORD REFUSED_TEXT_MAX = 45 + (SETTING_SIZE - 1) + 4 + 16;
/* "The printer refused to take " up to 10 digits " bytes of print data.  Retry or Cancel?" */
constexpr DWORD REFUSED_DATA_TEXT_MAX = 28 + 10 + 23 + 16;
/* The connect message with ": no local port from 721 to 731 is free". */
constexpr DWORD NO_RESERVED_TEXT_MAX = CONNECT_TEXT_MAX + 38;
/* One buffer holds any message; wsprintfA writes at most 1024 bytes. */
constexpr DWORD LPR_MESSAGE_SIZE = 448;
static_assert(NO_RESERVED_TEXT_MAX + 1 <= LPR_MESSAGE_SIZE, "reserved port message must fit");
static_assert(CONNECT_TEXT_MAX + 1 <= LPR_MESSAGE_SIZE, "connect message must fit");
static_assert(REFUSED_TEXT_MAX + 1 <= LPR_MESSAGE_SIZE, "refusal message must fit");
static_assert(REFUSED_DATA_TEXT_MAX + 1 <= LPR_MESSAGE_SIZE, "data refusal message must fit");

/* The refusals of the printer, one text per step of the exchange that the
 * printer answered with a non-zero byte (the queue's text is formatted
 * with the queue's name, the data file's with the announced size). */
static const CHAR RefusedQueueFormat[] = "The printer refused the print job for queue \"%s\".  %s";
static const CHAR RefusedDataFileFormat[] = "The printer refused to take %u bytes of print data.  %s";
static const CHAR RefusedDataText[] =
    "The printer refused the print data after receiving it.  Retry or Cancel?";
/* An empty job refused at its data file: a Retry would only be refused
 * again, so the person is told with an OK box. */
static const CHAR RefusedEmptyText[] =
    "The printer does not take an empty print job.  Nothing was printed.";
/* A control file refused after the printer took the data file: the job
 * stays unprinted at the printer, and a Retry sends it all again. */
static const CHAR RefusedControlText[] =
    "The printer took the print data but refused its control file, so the job is not "
    "printed.  Retry or Cancel?";
/* A connect from a reserved port (RFC 1179 3.1) found none free; they
 * come free again a while after earlier connections closed. */
static const CHAR NoReservedPortFormat[] =
    "%s%s(%s) port=%s: no local port from 721 to 731 is free.  %s";
/* A queue name that cannot go into the receive-job command; the person
 * may correct the port's queue name before a Retry. */
static const CHAR UnsafeQueueText[] =
    "The queue name holds a space or a control character and cannot be sent to the "
    "printer.  Retry or Cancel?";

/* The thread-local storage slot that holds the delivering thread's
 * LprDelivery record.  Allocated at process attach (LprProcessAttach);
 * should that have failed, the first delivery tries again under
 * MonitorLock.  Read afterwards without the lock (a thread reads it only
 * after process attach or after its own SendLprJob went through the lock). */
static DWORD LprSlot = TLS_OUT_OF_INDEXES;

/* The job status query handed over at process attach; written once,
 * before any delivery. */
static LprJobStatusProc JobStatusQuery;

static int EnterLprDelivery(LprDelivery *d);
static void LeaveLprDelivery(LprDelivery *d);
static LPCSTR LprErrorText(WORD status);
static int ReportLprAttempt(LprDelivery *d);
static void TakeAttemptSettings(LprDelivery *d, PortEntry *port);
static int TransferJob(LprDelivery *d, SOCKET sock, PortEntry *port);

/*
 * LprProcessAttach - allocates the slot of the delivery state and keeps
 * the job status query.  Called once, by DllEntryPoint at process attach,
 * before any other thread can run the monitor's code.
 */
void LprProcessAttach(LprJobStatusProc jobStatus) {
    JobStatusQuery = jobStatus;
    LprSlot = TlsAlloc();
}

/*
 * LprJobStatus - the spooler's status bits of the port's job, through the
 * query handed over at process attach; 0 (nothing known) without one.
 */
DWORD LprJobStatus(PortEntry *port) {
    return JobStatusQuery ? JobStatusQuery(port) : 0;
}

/*
 * EnterLprDelivery - makes d the current delivery of the calling thread.
 * Allocates the slot when process attach could not.  Returns 0 when no slot can be had
 * (then nothing was changed).
 */
static int EnterLprDelivery(LprDelivery *d) {
    DWORD slot;
    EnterMonitorLock();
    if (LprSlot == TLS_OUT_OF_INDEXES) LprSlot = TlsAlloc();
    slot = LprSlot;
    LeaveMonitorLock();
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    d->Outer = (LprDelivery *)TlsGetValue(slot);
    return TlsSetValue(slot, d) ? 1 : 0;
}

/*
 * LeaveLprDelivery - puts back the record the thread had before d (NULL
 * outside a delivery), so that no pointer into a finished frame remains.
 */
static void LeaveLprDelivery(LprDelivery *d) {
    TlsSetValue(LprSlot, d->Outer);
}

/*
 * CurrentLprDelivery - the delivery running on the calling thread, or NULL
 * when the thread is not delivering.
 */
LprDelivery *CurrentLprDelivery() {
    if (LprSlot == TLS_OUT_OF_INDEXES) return NULL;
    return (LprDelivery *)TlsGetValue(LprSlot);
}

/* GetLprStatus - the calling thread's LprStatus; LPR_OK outside a delivery. */
WORD GetLprStatus() {
    LprDelivery *d = CurrentLprDelivery();
    return d ? d->LprStatus : (WORD)LPR_OK;
}

/* SetLprStatus - sets the calling thread's LprStatus; nothing happens
 * outside a delivery. */
void SetLprStatus(WORD status) {
    LprDelivery *d = CurrentLprDelivery();
    if (d) d->LprStatus = status;
}

/* GetCurrentLprPort - the port the calling thread delivers, or NULL. */
PortEntry *GetCurrentLprPort() {
    LprDelivery *d = CurrentLprDelivery();
    return d ? d->CurrentLprPort : NULL;
}

/* IsPortAborted - whether PORT_ABORT is set; reads Flags under MonitorLock. */
int IsPortAborted(PortEntry *port) {
    DWORD flags;
    EnterMonitorLock();
    flags = port->Flags;
    LeaveMonitorLock();
    return (flags & PORT_ABORT) ? 1 : 0;
}

/* SetPortAborted - sets PORT_ABORT under MonitorLock; EndDocPort clears it. */
void SetPortAborted(PortEntry *port) {
    EnterMonitorLock();
    port->Flags |= PORT_ABORT;
    LeaveMonitorLock();
}

/*
 * LprBlockingHook - the Windows Sockets blocking hook of a delivery.
 * Runs over and over on the delivering thread while a socket call blocks:
 * cancels the call once the watchdog has fired, or when the spooler reports
 * the job as being deleted or in error (then PORT_ABORT is set), and
 * dispatches one message of the thread so that the watchdog timer can
 * fire.  Returns TRUE when it dispatched a message (the hook's BOOL, in
 * the INT_PTR of FARPROC: WSASetBlockingHook takes the function as it is,
 * with no cast that would let another calling convention through).  Once
 * the job is aborted (by this hook or by the spooler's other entry points)
 * every further blocking call of the delivery is cancelled at once,
 * without asking the spooler again: an unreadable status would otherwise
 * show its message once more for each lookup that follows.
 */
static INT_PTR WINAPI LprBlockingHook() {
    LprDelivery *d = CurrentLprDelivery();
    MSG msg;
    BOOL taken;

    if (d) {
        if (d->LprStatus == LPR_TIMED_OUT) WSACancelBlockingCall();
        if (d->CurrentLprPort) {
            if (IsPortAborted(d->CurrentLprPort)) {
                WSACancelBlockingCall();
            } else if (LprJobStatus(d->CurrentLprPort) & (JOB_STATUS_DELETING | JOB_STATUS_ERROR)) {
                SetPortAborted(d->CurrentLprPort);
                WSACancelBlockingCall();
            }
        }
    }
    taken = PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
    if (taken) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return taken ? TRUE : FALSE;
}

/*
 * ShowLprRetryBox - beeps and asks the question in text with Retry and
 * Cancel.  Returns 1 when the person chose Retry, else 0 (a box that could
 * not be shown counts as Cancel).
 */
int ShowLprRetryBox(LPCSTR text) {
    MessageBeep(0);
    return MessageBoxA(NULL, text, LprCaption, MB_RETRYCANCEL | MB_ICONHAND | MB_SETFOREGROUND) ==
                   IDRETRY
               ? 1
               : 0;
}

/* ShowLprErrorBox - beeps and shows text with an OK button.  Returns 0. */
int ShowLprErrorBox(LPCSTR text) {
    MessageBeep(0);
    MessageBoxA(NULL, text, LprCaption, MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
    return 0;
}

/* LprErrorText - the fixed text of a status that ends the delivery with an
 * OK box; every code above LPR_ABORTED shares "Could not print.". */
static LPCSTR LprErrorText(WORD status) {
    switch (status) {
    case LPR_NO_ADDRESS: return "Destination address is not existing.";
    case LPR_SEND_FAILED: return "Could not send print data.  Retry or Cancel?";
    case LPR_ACK_FAILED: return "Could not receive ack.  Retry or Cancel?";
    case LPR_NO_WINSOCK: return "Could not load Windows Sockets Dll.";
    case LPR_NO_SOCKET: return "Could not create socket.";
    case LPR_NO_SPOOL_FILE: return "Could not open print data file.";
    case LPR_TOO_LARGE: return "Print data is too large to print.";
    default: return "Could not print.";
    }
}

/*
 * TakeAttemptSettings - copies the port's printer settings into the
 * delivery for the attempt that starts, under MonitorLock.  The messages
 * of that attempt then name what it tried, and a Retry takes whatever the
 * person has corrected since.
 */
static void TakeAttemptSettings(LprDelivery *d, PortEntry *port) {
    EnterMonitorLock();
    CopyText(d->PrinterAddr, port->PrinterAddr, ADDR_SIZE);
    CopyText(d->PrinterIP, port->PrinterIP, ADDR_SIZE);
    CopyText(d->PortNo, port->PortNo, SETTING_SIZE);
    CopyText(d->QueueName, port->QueueName, SETTING_SIZE);
    d->Protocol = IsKnownProtocol(port->Protocol) ? port->Protocol : PORT_PROTOCOL_LPR;
    /* The RFC 1179 options belong to the LPR exchange alone. */
    d->ControlFile = d->Protocol == PORT_PROTOCOL_LPR ? port->ControlFile : 0;
    d->ReservedPort = d->Protocol == PORT_PROTOCOL_LPR ? port->ReservedPort : 0;
    CopyText(d->PrinterPath, port->PrinterPath, PRINTER_PATH_SIZE);
    LeaveMonitorLock();
    /* An empty PortNo of an LPR port is the "spooler" service
     * (ConnectToPrinter); other protocols have no service entry and take
     * their own port. */
    if (!d->PortNo[0] && d->Protocol != PORT_PROTOCOL_LPR)
        CopyText(d->PortNo, DefaultPortNoOf(d->Protocol), SETTING_SIZE);
}

/*
 * TransferJob - the exchange of the attempt's protocol on the connected
 * socket: the one place where the protocols part.  Returns 1 when the
 * printer took the whole job, else 0 (LprStatus tells why).
 */
static int TransferJob(LprDelivery *d, SOCKET sock, PortEntry *port) {
    switch (d->Protocol) {
    case PORT_PROTOCOL_RAW: return TransferRawJob(sock, port);
    case PORT_PROTOCOL_IPP: return TransferIppJob(sock, port);
    default: return TransferLprJob(sock, port);
    }
}

/*
 * ReportRefusal - the box of a refusal by the printer (a single non-zero
 * answer, which sets no status code), by the step it refused: the
 * receive-job command names the queue, since a wrong queue name is its
 * usual cause and can be corrected before a Retry; the data-file
 * subcommand names the size announced (a server short of room refuses
 * it); the data is told as such.  An empty job refused at its data file
 * (BSD lpd takes no file of 0 bytes) gets an OK box: every Retry would be
 * refused again.  Returns 1 for Retry, else 0.
 */
static int ReportRefusal(LprDelivery *d) {
    CHAR text[LPR_MESSAGE_SIZE];
    switch (d->RefusedStep) {
    case LPR_STEP_DATA_COMMAND:
        if (d->AnnouncedSize == 0) return ShowLprErrorBox(RefusedEmptyText);
        wsprintfA(text, RefusedDataFileFormat, (unsigned)d->AnnouncedSize, RetryQuestion);
        return ShowLprRetryBox(text);
    case LPR_STEP_DATA:
        return ShowLprRetryBox(RefusedDataText);
    case LPR_STEP_CONTROL_COMMAND:
    case LPR_STEP_CONTROL_FILE:
        return ShowLprRetryBox(RefusedControlText);
    default:
        wsprintfA(text, RefusedQueueFormat, d->QueueName, RetryQuestion);
        return ShowLprRetryBox(text);
    }
}

/*
 * ReportLprAttempt - shows what the attempt's outcome calls for, naming
 * the attempt's settings.  Returns 1 when the person chose Retry (a new
 * attempt follows), 0 when the delivery ends.  A refusal by the printer
 * and a queue name that cannot be sent set no status code; both are
 * told here with boxes of their own.
 */
static int ReportLprAttempt(LprDelivery *d) {
    CHAR text[LPR_MESSAGE_SIZE];
    int shown = 0;
    int retry;
    /* An IPP attempt that was answered (or not) tells so in its own box. */
    if (d->IppOutcome != IPP_OUTCOME_NONE && d->Result != 1 && d->LprStatus != LPR_ABORTED) {
        retry = ReportIppOutcome(d, &shown);
        if (shown) return retry;
    }
    switch (d->LprStatus) {
    case LPR_OK:
        if (d->Result == 1) return 0;
        if (d->UnsafeQueue) return ShowLprRetryBox(UnsafeQueueText);
        if (!d->RefusedAnswer) return 0;
        return ReportRefusal(d);
    case LPR_ABORTED:
        return 0;
    case LPR_SEND_FAILED:
    case LPR_ACK_FAILED:
        if (d->RawFailure) return ReportRawFailure(d);
        return ShowLprRetryBox(LprErrorText(d->LprStatus));
    case LPR_CONNECT_FAILED:
    case LPR_TIMED_OUT:
        wsprintfA(text, d->NoReservedPort ? NoReservedPortFormat : "%s%s(%s) port=%s.  %s",
                  "Could not connect ", d->PrinterAddr, d->PrinterIP, d->PortNo, RetryQuestion);
        return ShowLprRetryBox(text);
    default:
        return ShowLprErrorBox(LprErrorText(d->LprStatus));
    }
}

/*
 * SendLprJob - delivers the port's spool file to its printer.  Runs on the
 * spooler thread of EndDocPort, which has closed the spool file; the whole
 * delivery, message boxes included, holds that thread.  Returns 1 when the
 * printer took the whole job, 0 otherwise (at once when PORT_ABORT is
 * already set).  MonitorLock must not be held by the caller.
 */
int SendLprJob(PortEntry *port) {
    LprDelivery d;
    WSADATA wsa;
    int started = 0;
    int again = 1;
    SOCKET sock;

    ZeroBytes(&d, sizeof d);
    d.CurrentLprPort = port;
    d.Result = 0;
    if (!EnterLprDelivery(&d)) {
        /* Without its state the delivery cannot be watched or cancelled. */
        ShowLprErrorBox(LprErrorText(LPR_NO_TIMER));
        return 0;
    }

    if (IsPortAborted(port)) {
        d.LprStatus = LPR_ABORTED;
        LeaveLprDelivery(&d);
        return 0;
    }
    d.LprStatus = LPR_OK;

    TakeAttemptSettings(&d, port);
    if (!d.PrinterAddr[0] && !d.PrinterIP[0]) {
        ShowLprErrorBox("Please enter the valid Node Name or IP Address.");
        LeaveLprDelivery(&d);
        return 0;
    }

    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) {
        d.LprStatus = LPR_NO_WINSOCK;
        again = 0;
    } else {
        started = 1;
        d.PreviousHook = WSASetBlockingHook(LprBlockingHook);
    }

    /* Attempts: each with a new connection, a new job number and the spool
     * file from its first byte. */
    while (again) {
        Sleep(1);
        d.RefusedAnswer = 0;
        d.RefusedStep = 0;
        d.AnnouncedSize = 0;
        d.UnsafeQueue = 0;
        d.NoReservedPort = 0;
        d.DataSize = 0;
        d.DataSent = 0;
        d.RawFailure = 0;
        d.IppOutcome = IPP_OUTCOME_NONE;
        d.IppHttpStatus = 0;
        d.IppStatusCode = 0;
        d.IppJobId = 0;
        if (IsPortAborted(port)) {
            /* Abandoned by the spooler while a box was up: a Retry makes
             * no new attempt, and the delivery ends silently. */
            d.LprStatus = LPR_ABORTED;
        } else if (d.Protocol == PORT_PROTOCOL_LPR && !CommandTextIsSafe(d.QueueName)) {
            /* It would end or change the receive-job command: nothing is
             * sent, and the printer is not even connected.  Only the LPR
             * exchange names the queue. */
            d.UnsafeQueue = 1;
        } else {
            sock = ConnectToPrinter(d.PrinterAddr, d.PrinterIP, d.PortNo);
            if (sock == INVALID_SOCKET) {
                if (IsPortAborted(port)) d.LprStatus = LPR_ABORTED;
            } else {
                d.Result = TransferJob(&d, sock, port);
                if (d.Result == 1)
                    d.LprStatus = LPR_OK;
                else if (IsPortAborted(port))
                    d.LprStatus = LPR_ABORTED;
                closesocket(sock);
            }
        }
        if (ReportLprAttempt(&d)) {
            d.LprStatus = LPR_OK;
            TakeAttemptSettings(&d, port);
        } else {
            break;
        }
    }
    if (!started) ReportLprAttempt(&d);

    if (started) {
        if (d.PreviousHook) WSASetBlockingHook(d.PreviousHook);
        WSACleanup();
    }
    LeaveLprDelivery(&d);
    return d.Result;
}
