/*
 * raw.cpp - one delivery attempt of a raw port ("Protocol" 2): the job's
 * bytes alone on one TCP connection, as printers take them at port 9100.
 *
 * No command, no acknowledgement and no job number: the spool file goes
 * out as the LPR data file does (SendSpoolFile: 512-byte sends, each with
 * its job status query and its watchdog), then this system ends its
 * sending side and waits, within the port's time-out, for the printer to
 * close the connection, which is how a raw printer says it has read the
 * whole job.  Whatever the printer sends back meanwhile (a status
 * readback) is read and dropped.  Owns the texts of the boxes of a raw
 * attempt that failed after it connected; a failed connect has the LPR
 * connect box, which names the TCP port.
 */
#include "lpr.h"

constexpr int ANSWER_BUFFER_SIZE = 1024; /* one recv of what the printer sends back */
constexpr int SHUT_SENDING = 1;          /* shutdown: no more sends (SD_SEND) */

/* The boxes of a raw attempt that connected: each asks Retry or Cancel,
 * since a printer that was busy, switched off or out of paper may take
 * the job at a second try; a Retry sends the whole job again. */
static const CHAR RawCutFormat[] =
    "The printer stopped taking print data after %u of the %u bytes were sent.  Retry or "
    "Cancel?";
static const CHAR RawNotClosedFormat[] =
    "The printer took all %u bytes of print data but did not end the connection, so the job "
    "may not be printed.  Retry or Cancel?";
static const CHAR RawUnreadFormat[] =
    "The print data file could not be read to its end: %u of its %u bytes were sent, and the "
    "printer was told that the job broke off.  Retry or Cancel?";
static const CHAR RawResetFormat[] =
    "The printer took all %u bytes of print data but then broke the connection, so the job "
    "may not be printed.  Retry or Cancel?";

/* The longest text, each count taking up to 10 digits for its "%u". */
constexpr DWORD RAW_MESSAGE_SIZE = sizeof RawUnreadFormat + 2 * 10;
static_assert(sizeof RawCutFormat + 2 * 10 <= RAW_MESSAGE_SIZE, "cut message must fit");
static_assert(sizeof RawNotClosedFormat + 10 <= RAW_MESSAGE_SIZE, "not-closed message must fit");
static_assert(sizeof RawResetFormat + 10 <= RAW_MESSAGE_SIZE, "reset message must fit");

/*
 * NoteRawFailure - records how the attempt failed, with the status code
 * that the report reads first (LPR_SEND_FAILED for the data,
 * LPR_ACK_FAILED for the end), unless the job was aborted meanwhile.
 */
static void NoteRawFailure(LprDelivery *d, BYTE failure, WORD status) {
    SetLprStatus(status);
    if (d) d->RawFailure = failure;
}

/*
 * BreakOffJob - makes the closesocket that ends the attempt reset the
 * connection (SO_LINGER on with a time of 0) instead of closing it: a raw
 * printer prints what it has when the connection closes, so a job that
 * is deleted, or whose file could not be read to its end, must not close
 * as a whole job would.  A failure changes nothing but that, so it is not
 * checked.
 */
static void BreakOffJob(SOCKET sock) {
    struct linger abortive;
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    setsockopt(sock, SOL_SOCKET, SO_LINGER, (const char *)&abortive, sizeof abortive);
}

/*
 * AwaitPrinterClose - after the sending side was shut, reads until the
 * printer closes the connection, dropping what it sends, under one
 * watchdog for the whole wait.  Returns 1 when the printer closed;
 * 0 when the time-out passed first (RAW_NOT_CLOSED), or the connection
 * broke or the wait was cancelled (RAW_RESET; an abort of the job also
 * ends here, and the delivery then ends silently).
 */
static int AwaitPrinterClose(SOCKET sock, LprDelivery *d) {
    CHAR answer[ANSWER_BUFFER_SIZE];
    UINT_PTR timer;
    WORD before;
    int timedOut;
    int rc;

    timer = StartLprWatchdog();
    if (!timer) return 0;
    before = GetLprStatus();
    for (;;) {
        rc = recv(sock, answer, ANSWER_BUFFER_SIZE, 0);
        if (rc <= 0) break;
        /* A printer that keeps answering still ends at the time-out. */
        if (GetLprStatus() == LPR_TIMED_OUT) {
            rc = SOCKET_ERROR;
            break;
        }
    }
    timedOut = GetLprStatus() == LPR_TIMED_OUT;
    StopLprWatchdog(timer, before, rc == 0);
    if (rc == 0) return 1;
    if (d && d->CurrentLprPort && IsPortAborted(d->CurrentLprPort)) BreakOffJob(sock);
    NoteRawFailure(d, timedOut ? RAW_NOT_CLOSED : RAW_RESET, LPR_ACK_FAILED);
    return 0;
}

/*
 * TransferRawJob - the raw attempt on a connected socket: the spool file
 * from its first byte, the end of the sending side, the wait for the
 * printer to close.  Returns 1 when the printer closed the connection
 * after the whole file, else 0 (LprStatus and the delivery's RawFailure
 * tell why; PORT_ABORT when the job was deleted meanwhile, and then, as
 * when the file could not be read to its end, the connection is set to
 * be reset at its close).  The socket stays open; the caller closes it.
 */
int TransferRawJob(SOCKET sock, PortEntry *port) {
    LprDelivery *d = CurrentLprDelivery();
    HANDLE file;
    DWORD size = 0;
    int pushed = 0;

    file = OpenSpoolFile(port, &size);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (d) {
        d->DataSize = size;
        d->DataSent = 0;
    }
    if (!SendSpoolFile(sock, file, port, &pushed)) {
        if (IsPortAborted(port)) BreakOffJob(sock);
        else if (GetLprStatus() == LPR_SEND_FAILED) NoteRawFailure(d, RAW_CUT, LPR_SEND_FAILED);
        return 0;
    }
    /* A file that ended early (a failed read, or one cut meanwhile) is
     * no whole job. */
    if (d && d->DataSent != size) {
        BreakOffJob(sock);
        NoteRawFailure(d, RAW_UNREAD, LPR_SEND_FAILED);
        return 0;
    }
    /* The end of the job: the printer reads the connection's end after
     * the last byte. */
    if (shutdown(sock, SHUT_SENDING) == SOCKET_ERROR) {
        /* The printer cannot be told that the job is whole: it must not
         * take the close for its end either. */
        BreakOffJob(sock);
        NoteRawFailure(d, RAW_CUT, LPR_SEND_FAILED);
        return 0;
    }
    return AwaitPrinterClose(sock, d);
}

/*
 * ReportRawFailure - the Retry box of a raw attempt that failed after it
 * connected, naming the bytes the printer took.  Returns 1 for Retry.
 */
int ReportRawFailure(LprDelivery *d) {
    CHAR text[RAW_MESSAGE_SIZE];
    switch (d->RawFailure) {
    case RAW_NOT_CLOSED:
        wsprintfA(text, RawNotClosedFormat, (unsigned)d->DataSize);
        break;
    case RAW_RESET:
        wsprintfA(text, RawResetFormat, (unsigned)d->DataSize);
        break;
    case RAW_UNREAD:
        wsprintfA(text, RawUnreadFormat, (unsigned)d->DataSent, (unsigned)d->DataSize);
        break;
    default:
        wsprintfA(text, RawCutFormat, (unsigned)d->DataSent, (unsigned)d->DataSize);
        break;
    }
    return ShowLprRetryBox(text);
}
