/*
 * wire.cpp - one LPR delivery attempt: the connection and the exchange.
 *
 * Owns the one definition of the wire format (RFC 1179: a receive-job
 * command, one receive-data-file subcommand, the file's bytes and a
 * closing zero byte, each answered by one byte from the printer; a port
 * with ControlFile 1 then sends a control file, control.cpp), the
 * address resolution of the printer settings, and the watchdog timer that
 * bounds every blocking socket step.  Everything runs on the delivering
 * thread and acts on that thread's delivery (submit.cpp).
 */
#include "lpr.h"

constexpr DWORD TRANSFER_BLOCK = 512;       /* bytes of the spool file per send */
constexpr DWORD READ_PIECE = 64 * 1024;     /* bytes of the spool file per ReadFile */
constexpr int ACK_BUFFER_SIZE = 1024;       /* one recv of the printer's answer */
constexpr DWORD LOOKUP_PREFIX = 15;         /* a name is looked up again by its first 15 */
constexpr u_short LPR_DEFAULT_PORT = 515;   /* RFC 1179 3.1: the printer's TCP port */
constexpr LONG DEFAULT_TIMEOUT_SECONDS = 60; /* for a TimeOut of 0 or not a number */
constexpr LONG MAX_TIMEOUT_SECONDS = 2147483; /* longest watchdog SetTimer can take, in s */
constexpr int NO_ACK = 0x100;               /* ReceiveLprAck: no single byte came */

/* Step 1: 0x02, the queue (at most 259 characters), 0x0A. */
constexpr DWORD COMMAND_SIZE = 1 + (SETTING_SIZE - 1) + 1 + 1;

static int ResolvePrinterAddress(LPCSTR text, DWORD *addr);
static int LookUpHost(LPCSTR name, DWORD *addr);
static void CopyQueueName(PortEntry *port, LPSTR queue);

/*
 * CommandTextIsSafe - 1 when text can go into an RFC 1179 command line as
 * one operand: no byte of it ends the line or separates operands.  RFC
 * 1179 3.1 ends a command with a line feed and separates its operands
 * with white space (space, tab, vertical tab, form feed), so a control
 * byte (0x00-0x1F, 0x7F) or a space would end the command early, start a
 * second one, or make the rest a further operand.  Bytes from 0x80 up
 * (the code page's letters) are taken.  An empty text is safe.
 */
int CommandTextIsSafe(LPCSTR text) {
    const BYTE *p = (const BYTE *)text;
    for (; p && *p; p++)
        if (*p <= 0x20 || *p == 0x7F) return 0;
    return 1;
}

/*
 * LprWatchdogMillis - the watchdog length for a TimeOut text, in ms.  A
 * text that is 0, negative or not a number gives the default 60 seconds
 * (a zero-length timer would fire at once); a value past what SetTimer can
 * take is held at that limit.
 */
UINT LprWatchdogMillis(LPCSTR timeOutText) {
    LONG seconds = KtxAtol(timeOutText);
    if (seconds <= 0) seconds = DEFAULT_TIMEOUT_SECONDS;
    if (seconds > MAX_TIMEOUT_SECONDS) seconds = MAX_TIMEOUT_SECONDS;
    return (UINT)seconds * 1000u;
}

/*
 * LprWatchdogProc - the watchdog's timer callback: sets the delivery's
 * LprStatus to LPR_TIMED_OUT, whatever its arguments.  The blocking hook
 * then cancels the blocking call on its next run.
 */
static void CALLBACK LprWatchdogProc(HWND window, UINT message, UINT_PTR id, DWORD time) {
    SetLprStatus(LPR_TIMED_OUT);
}

/*
 * StartLprWatchdog - starts a window-less timer of the current port's
 * TimeOut around one blocking socket call.  Returns its id, or 0 after
 * setting LPR_NO_TIMER when no timer could be made.
 */
UINT_PTR StartLprWatchdog() {
    CHAR timeOut[SETTING_SIZE];
    PortEntry *port = GetCurrentLprPort();
    UINT_PTR id;

    /* Read the setting afresh for each step, as the person may change it;
     * the settings dialog commits it under MonitorLock. */
    EnterMonitorLock();
    CopyText(timeOut, port ? port->TimeOut : "", SETTING_SIZE);
    LeaveMonitorLock();
    id = SetTimer(NULL, 0, LprWatchdogMillis(timeOut), LprWatchdogProc);
    if (!id) SetLprStatus(LPR_NO_TIMER);
    return id;
}

/*
 * StopLprWatchdog - removes the timer.  When the call succeeded although
 * the watchdog fired after the data had come (too late to cancel), the
 * time-out is forgotten and the status before the step comes back, so
 * that the next step is not cancelled for nothing.
 */
void StopLprWatchdog(UINT_PTR id, WORD before, int succeeded) {
    KillTimer(NULL, id);
    if (succeeded && GetLprStatus() == LPR_TIMED_OUT) SetLprStatus(before);
}

/*
 * LookUpHost - gethostbyname of name; the first address of the answer.
 * Returns 1 with *addr in network order, 0 when the name is unknown.
 */
static int LookUpHost(LPCSTR name, DWORD *addr) {
    struct hostent *entry = gethostbyname(name);
    if (!entry || entry->h_length < 4 || !entry->h_addr_list || !entry->h_addr_list[0]) return 0;
    CopyBytes(addr, entry->h_addr_list[0], 4);
    return 1;
}

/*
 * ResolvePrinterAddress - one candidate text as an IPv4 address: a dotted
 * address, else a host name, else the name's first 15 characters (the
 * length of a computer name).  The cut lookup is made only when the text
 * is longer than 15 characters; a shorter one would repeat the first.
 */
static int ResolvePrinterAddress(LPCSTR text, DWORD *addr) {
    CHAR cut[LOOKUP_PREFIX + 1];
    DWORD numeric = (DWORD)inet_addr(text);
    if (numeric != (DWORD)INADDR_NONE) {
        *addr = (DWORD)numeric;
        return 1;
    }
    if (LookUpHost(text, addr)) return 1;
    if (GetCurrentLprPort() && IsPortAborted(GetCurrentLprPort())) return 0;
    if ((DWORD)lstrlenA(text) > LOOKUP_PREFIX) {
        CopyText(cut, text, sizeof cut);
        if (LookUpHost(cut, addr)) return 1;
    }
    return 0;
}

/*
 * ConnectToPrinter - opens a TCP connection to the printer named by the IP
 * text (first choice) or the node name text, at the TCP port of the port
 * text (the "spooler" service, else 515, when empty).  Returns the
 * connected socket, or INVALID_SOCKET after setting LprStatus; a socket it
 * made that did not connect is closed.
 */
SOCKET ConnectToPrinter(LPCSTR nodeName, LPCSTR ipText, LPCSTR portText) {
    LPCSTR candidates[2] = {ipText, nodeName};
    DWORD addr = 0;
    int found = 0;
    SOCKET sock;
    struct sockaddr_in target;
    struct servent *service;
    u_short port;
    UINT_PTR timer;
    WORD before;
    int rc;
    LprDelivery *d;

    /* A job aborted during a lookup tries no further name: the delivery
     * ends silently anyway. */
    for (int i = 0; i < 2 && !found; i++) {
        if (i > 0 && GetCurrentLprPort() && IsPortAborted(GetCurrentLprPort())) break;
        if (candidates[i] && candidates[i][0]) found = ResolvePrinterAddress(candidates[i], &addr);
    }
    if (!found) {
        SetLprStatus(LPR_NO_ADDRESS);
        return INVALID_SOCKET;
    }

    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) {
        SetLprStatus(LPR_NO_SOCKET);
        return INVALID_SOCKET;
    }

    /* RFC 1179 3.1: a local port from 721 to 731 when the port asks for one. */
    if (!BindLocalEnd(sock)) {
        closesocket(sock);
        return INVALID_SOCKET;
    }

    if (portText && portText[0]) {
        port = htons((u_short)KtxAtoi(portText));
    } else {
        service = getservbyname("spooler", NULL);
        port = service ? (u_short)service->s_port : htons(LPR_DEFAULT_PORT);
    }

    ZeroBytes(&target, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = port;
    target.sin_addr.s_addr = addr;

    timer = StartLprWatchdog();
    if (!timer) {
        closesocket(sock);
        return INVALID_SOCKET;
    }
    before = GetLprStatus();
    rc = connect(sock, (struct sockaddr *)&target, 16);
    if (rc == SOCKET_ERROR) SetLprStatus(LPR_CONNECT_FAILED);
    StopLprWatchdog(timer, before, rc != SOCKET_ERROR);

    if (rc == SOCKET_ERROR) {
        closesocket(sock);
        return INVALID_SOCKET;
    }
    /* Where the connection went, for the IPP request's Host and URI. */
    d = CurrentLprDelivery();
    if (d) {
        d->ConnectedAddr = addr;
        d->ConnectedPort = ntohs(port);
    }
    return sock;
}

/*
 * SendLprBytes - sends count bytes, each send under its own watchdog.  A
 * send that takes fewer bytes than given is followed by sends of the rest
 * until all are gone.  Returns 1, or 0 after setting LPR_SEND_FAILED (or
 * LPR_NO_TIMER).
 */
int SendLprBytes(SOCKET sock, const BYTE *buffer, DWORD count) {
    DWORD done = 0;
    UINT_PTR timer;
    WORD before;
    int rc;

    while (done < count) {
        timer = StartLprWatchdog();
        if (!timer) return 0;
        before = GetLprStatus();
        rc = send(sock, (const char *)buffer + done, (int)(count - done), 0);
        /* A blocking send that takes nothing would loop for ever. */
        if (rc == SOCKET_ERROR || rc <= 0) SetLprStatus(LPR_SEND_FAILED);
        StopLprWatchdog(timer, before, rc > 0);
        if (rc == SOCKET_ERROR || rc <= 0) return 0;
        done += ((DWORD)rc < count - done) ? (DWORD)rc : count - done;
    }
    return 1;
}

/* SendLprText - sends the text without its terminating zero; 1 or 0 as
 * SendLprBytes. */
int SendLprText(SOCKET sock, LPCSTR text) {
    return SendLprBytes(sock, (const BYTE *)text, (DWORD)lstrlenA(text));
}

/*
 * ReceiveLprAck - one recv of the printer's answer, under a watchdog.
 * Returns the one byte received (0 is the positive acknowledgement), or a
 * non-zero value after setting LPR_ACK_FAILED when the connection closed,
 * the call failed or was cancelled, or more than one byte came.  A single
 * non-zero byte leaves LprStatus as it was and is noted in the delivery as
 * the printer's refusal.
 */
static int ReceiveLprAck(SOCKET sock) {
    CHAR answer[ACK_BUFFER_SIZE];
    LprDelivery *d;
    UINT_PTR timer;
    WORD before;
    int rc;
    int result;

    timer = StartLprWatchdog();
    if (!timer) return NO_ACK;
    before = GetLprStatus();
    rc = recv(sock, answer, ACK_BUFFER_SIZE, 0);
    if (rc == 1) {
        result = (BYTE)answer[0];
    } else {
        SetLprStatus(LPR_ACK_FAILED);
        result = NO_ACK;
    }
    StopLprWatchdog(timer, before, rc == 1);
    if (rc == 1 && result != 0) {
        d = CurrentLprDelivery();
        if (d) d->RefusedAnswer = (BYTE)result;
    }
    return result;
}

/*
 * ReceiveStepAck - ReceiveLprAck of the printer's answer in exchange step
 * step (LPR_STEP_*: the receive-job command, the data file's subcommand,
 * the data; a control file's two, control.cpp), noting that
 * step in the delivery when the answer is the printer's refusal, so that
 * the person is told what was refused.
 * Returns what ReceiveLprAck returns.
 */
int ReceiveStepAck(SOCKET sock, BYTE step) {
    LprDelivery *d = CurrentLprDelivery();
    int ack;
    if (d) d->RefusedAnswer = 0;
    ack = ReceiveLprAck(sock);
    if (ack != 0 && d && d->RefusedAnswer) d->RefusedStep = step;
    return ack;
}

/*
 * PushFinalSegments - turns off the coalescing of small sends (Nagle's
 * algorithm, TCP_NODELAY) on the socket, so that what is still queued and
 * what follows (the last block and the zero byte) leave at once instead of
 * waiting for the printer's delayed acknowledgement of the segment before,
 * which takes up to 200 ms on many stacks.  Set only at the end of the
 * data: the bulk of a large file still goes in full segments.  A failure
 * changes nothing but the timing, so it is not checked.
 */
void PushFinalSegments(SOCKET sock) {
    BOOL on = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
}

/*
 * SendSpoolFile - sends the open spool file in blocks of 512 bytes, asking
 * the spooler before each block whether the job is still wanted.  Closes
 * the file in every case.  Returns 1, or 0 when a send failed or the job
 * was aborted (PORT_ABORT set; the block of the turn in which the abort
 * is seen is still sent).  The delivery's DataSent counts the bytes the
 * sends took.  *pushed tells whether the small sends were pushed out
 * (PushFinalSegments) at the file's last block.
 *
 * The file is read in pieces of READ_PIECE bytes into a heap block (one
 * ReadFile per piece instead of per block) and each piece is sent 512
 * bytes at a time, so the wire is the same as with 512-byte reads.  When
 * the block cannot be had, the file is read 512 bytes at a time.  A short
 * read is the end of the file: small sends are pushed out at once from
 * its last block on.
 */
int SendSpoolFile(SOCKET sock, HANDLE file, PortEntry *port, int *pushed) {
    BYTE small[TRANSFER_BLOCK];
    BYTE *piece = (BYTE *)LocalAlloc(LMEM_FIXED, READ_PIECE);
    BYTE *buffer = piece ? piece : small;
    DWORD pieceSize = piece ? READ_PIECE : TRANSFER_BLOCK;
    LprDelivery *d = CurrentLprDelivery();
    DWORD got;
    DWORD at;
    DWORD count;
    int ok = 1;

    *pushed = 0;
    for (;;) {
        got = 0;
        if (!ReadFile(file, buffer, pieceSize, &got, NULL) || got == 0) break;
        for (at = 0; ok && at < got; at += count) {
            count = got - at < TRANSFER_BLOCK ? got - at : TRANSFER_BLOCK;
            if (LprJobStatus(port) & (JOB_STATUS_DELETING | JOB_STATUS_ERROR)) SetPortAborted(port);
            if (!*pushed && got < pieceSize && at + count == got) {
                PushFinalSegments(sock);
                *pushed = 1;
            }
            if (!SendLprBytes(sock, buffer + at, count)) {
                ok = 0;
                break;
            }
            if (d) d->DataSent += count;
            if (IsPortAborted(port)) ok = 0;
        }
        if (!ok) break;
    }
    if (piece) LocalFree(piece);
    CloseHandle(file);
    return ok;
}

/*
 * SendSpoolData - the data file of the exchange: the open spool file
 * (SendSpoolFile), then the zero byte that ends it, pushed out at once.
 * Closes the file in every case.  Returns 1, or 0 when a send failed or
 * the job was aborted.
 */
static int SendSpoolData(SOCKET sock, HANDLE file, PortEntry *port) {
    BYTE end = 0; /* RFC 1179 6.3: a zero byte ends the data file */
    int pushed = 0;
    if (!SendSpoolFile(sock, file, port, &pushed)) return 0;
    if (!pushed) PushFinalSegments(sock);
    return SendLprBytes(sock, &end, 1);
}

/*
 * OpenSpoolFile - opens the port's spool file for sending, from its first
 * byte, and gives its size.  Returns the handle, or INVALID_HANDLE_VALUE
 * after setting LPR_NO_SPOOL_FILE (it does not open, or its size cannot
 * be read) or LPR_TOO_LARGE (4 GiB or more).
 */
HANDLE OpenSpoolFile(PortEntry *port, DWORD *size) {
    HANDLE file;
    DWORD high = 0;

    file = CreateFileA(port->SpoolFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        SetLprStatus(LPR_NO_SPOOL_FILE);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(NO_ERROR);
    *size = GetFileSize(file, &high);
    if (high != 0) {
        SetLprStatus(LPR_TOO_LARGE);
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    if (*size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        SetLprStatus(LPR_NO_SPOOL_FILE);
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

/*
 * CopyQueueName - the queue that the receive-job command names, into a
 * buffer of SETTING_SIZE bytes: the current attempt's copy when port is
 * the port being delivered, else the port's setting read under
 * MonitorLock.
 */
static void CopyQueueName(PortEntry *port, LPSTR queue) {
    LprDelivery *d = CurrentLprDelivery();
    if (d && d->CurrentLprPort == port) {
        CopyText(queue, d->QueueName, SETTING_SIZE);
    } else {
        EnterMonitorLock();
        CopyText(queue, port->QueueName, SETTING_SIZE);
        LeaveMonitorLock();
    }
}

/*
 * TransferLprJob - the exchange of one attempt on a connected socket: the
 * receive-job command, the data-file subcommand announcing the spool file,
 * the file and its zero byte, each answered by the printer.  Takes a new
 * job number first.  Returns 1 when all three answers were positive, else
 * 0 (LprStatus tells why, except for a refusal).  The socket stays open.
 */
int TransferLprJob(SOCKET sock, PortEntry *port) {
    CHAR queue[SETTING_SIZE];
    CHAR host[HOST_NAME_SIZE];
    DWORD hostSize = HOST_NAME_SIZE;
    CHAR command[COMMAND_SIZE + 8];
    CHAR subcommand[SUBCOMMAND_SIZE + 8];
    DWORD number;
    HANDLE file;
    DWORD size;
    LprDelivery *d = CurrentLprDelivery();

    /* A queue name that would end or change the command is never sent
     * (SendLprJob does not even connect for it); no job number is
     * spent on it. */
    CopyQueueName(port, queue);
    if (!CommandTextIsSafe(queue)) {
        if (d) d->UnsafeQueue = 1;
        return 0;
    }

    number = NextJobNumber(port);
    /* The computer name goes into the data file's name, an operand of the
     * subcommand: a name that would end or split it is replaced as a
     * failed lookup is. */
    if (!GetComputerNameA(host, &hostSize)) CopyText(host, "MyComputer", HOST_NAME_SIZE);
    host[HOST_NAME_SIZE - 1] = 0;
    if (!CommandTextIsSafe(host)) CopyText(host, "MyComputer", HOST_NAME_SIZE);

    wsprintfA(command, "%c%s\n", 2, queue); /* RFC 1179 5.2: receive a printer job */
    if (!SendLprText(sock, command)) return 0;
    if (ReceiveStepAck(sock, LPR_STEP_RECEIVE_JOB) != 0) return 0;

    file = OpenSpoolFile(port, &size);
    if (file == INVALID_HANDLE_VALUE) return 0;

    /* RFC 1179 6.3: receive data file; the size is unsigned, so a file of
     * 2 GiB or more is announced correctly. */
    wsprintfA(subcommand, "%c%u dfA%03u%s\n", 3, (unsigned)size, (unsigned)number, host);
    if (d) d->AnnouncedSize = size;
    if (!SendLprText(sock, subcommand)) {
        CloseHandle(file);
        return 0;
    }
    if (ReceiveStepAck(sock, LPR_STEP_DATA_COMMAND) != 0) {
        CloseHandle(file);
        return 0;
    }
    if (!SendSpoolData(sock, file, port)) return 0;
    if (ReceiveStepAck(sock, LPR_STEP_DATA) != 0) return 0;
    /* RFC 1179 6.2: the control file, when the port asks for one, in the
     * same receive-job exchange, after the data file it names. */
    if (UseControlFile(port) && !SendControlFile(sock, port, number, host)) return 0;
    return 1;
}
