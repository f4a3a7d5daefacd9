/*
 * control.cpp - the RFC 1179 control file that a port may send after its
 * data file.
 *
 * A server that follows RFC 1179 fully (BSD lpd, LPRng, cups-lpd) prints
 * a job only when a control file tells it what to do with the data file;
 * a port with ControlFile 1 therefore sends one in the same receive-job
 * exchange, after the data file was accepted.  Owns the reading of the
 * job's owner and document name from the spooler, the cleaning of these
 * texts into control file lines, the file's layout and its subcommand.
 */
#include "lpr.h"

/* RFC 1179 7.x: the longest operands of the control file lines. */
constexpr DWORD CONTROL_HOST_MAX = 31;     /* H: the host name */
constexpr DWORD CONTROL_USER_MAX = 31;     /* P: the user */
constexpr DWORD CONTROL_JOB_MAX = 99;      /* J: the job name for the banner */
constexpr DWORD CONTROL_NAME_MAX = 131;    /* N: the name of the source file */

/* The owner sent when the spooler cannot tell the job's user. */
static const CHAR UnknownOwner[] = "user";

/* The longest file: H, P, J, the l and U lines of the data file, N. */
static_assert(2 + CONTROL_HOST_MAX + 2 + CONTROL_USER_MAX + 2 + CONTROL_JOB_MAX +
                      2 * (1 + 3 + 3 + (HOST_NAME_SIZE - 1) + 1) + 2 + CONTROL_NAME_MAX + 1 <=
                  CONTROL_FILE_SIZE,
              "control file must fit its buffer");

/*
 * CleanControlText - copies src into dst (room for maxChars characters
 * and a zero) as a control file operand: every control byte (0x00-0x1F,
 * 0x7F), a line feed above all, which would end the line and start a
 * command of the text's own, becomes a space; with oneWord (the user
 * name) spaces become underscores too, since a server passes it on as
 * one word.  The text is cut after maxChars characters and its trailing
 * spaces dropped.  Bytes from 0x80 up (the code page's letters) are kept.
 * Returns the length of the result.  The IPP request's names are
 * cleaned the same way (ipp.cpp).
 */
int CleanControlText(LPSTR dst, LPCSTR src, DWORD maxChars, int oneWord) {
    const BYTE *p = (const BYTE *)src;
    DWORD n = 0;
    BYTE c;

    for (; p && *p && n < maxChars; p++) {
        c = *p;
        if (c < 0x20 || c == 0x7F) c = ' ';
        if (oneWord && c == ' ') c = '_';
        dst[n++] = (CHAR)c;
    }
    while (n > 0 && dst[n - 1] == ' ') n--;
    dst[n] = 0;
    return (int)n;
}

/*
 * ReadJobNames - the owner and the document name of the port's job, as
 * the spooler's JOB_INFO_1 gives them, into the two fields (taken as
 * they are, cut to fit).  Returns 1 when the spooler answered; 0 when it
 * did not (no memory, the job gone): then both fields are empty.  Shows
 * no message, since a missing name is no reason to stop a delivery.  The
 * record is read into a global block made, grown and freed here.
 */
int ReadJobNames(PortEntry *port, LPSTR user, DWORD userSize, LPSTR document,
                 DWORD documentSize) {
    HGLOBAL block = NULL;
    JOB_INFO_1A *job;
    DWORD needed = 0;
    DWORD code;
    int result = 0;

    user[0] = 0;
    document[0] = 0;
    /* First ask for the size: decide by the last error, not the result. */
    SetLastError(0);
    GetJobA(port->Printer, port->JobId, 1, NULL, 0, &needed);
    code = GetLastError();
    if (code == ERROR_INSUFFICIENT_BUFFER && needed >= sizeof(JOB_INFO_1A))
        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, needed);
    job = block ? (JOB_INFO_1A *)GlobalLock(block) : NULL;
    if (job) {
        SetLastError(0);
        GetJobA(port->Printer, port->JobId, 1, (LPBYTE)job, needed, &needed);
        if (GetLastError() == 0) {
            if (job->pUserName) CopyText(user, job->pUserName, userSize);
            if (job->pDocument) CopyText(document, job->pDocument, documentSize);
            result = 1;
        }
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);
    return result;
}

/*
 * BuildControlFile - the control file of the data file dfA<number><host>
 * into buffer (CONTROL_FILE_SIZE bytes), from the host name (already a
 * safe operand) and the raw user and document texts, which are cleaned
 * and cut here.  Lines, in the order BSD lpr writes them (RFC 1179 7.x):
 *   H host, P user (UnknownOwner when empty), J document,
 *   l data file (print it leaving control characters: the data is
 *   already the printer's language), U data file (unlink it afterwards),
 *   N document.
 * J and N are left out when there is no document name.  Returns the
 * file's length in bytes.
 */
DWORD BuildControlFile(LPSTR buffer, LPCSTR host, DWORD number, LPCSTR user, LPCSTR document) {
    CHAR hostText[CONTROL_HOST_MAX + 1];
    CHAR userText[CONTROL_USER_MAX + 1];
    CHAR jobText[CONTROL_JOB_MAX + 1];
    CHAR nameText[CONTROL_NAME_MAX + 1];
    DWORD n;

    CleanControlText(hostText, host, CONTROL_HOST_MAX, 1);
    if (!CleanControlText(userText, user, CONTROL_USER_MAX, 1))
        CopyText(userText, UnknownOwner, sizeof userText);
    CleanControlText(jobText, document, CONTROL_JOB_MAX, 0);
    CleanControlText(nameText, document, CONTROL_NAME_MAX, 0);

    n = (DWORD)wsprintfA(buffer, "H%s\nP%s\n", hostText, userText);   /* RFC 1179 7.2, 7.8 */
    if (jobText[0]) n += (DWORD)wsprintfA(buffer + n, "J%s\n", jobText); /* RFC 1179 7.4 */
    n += (DWORD)wsprintfA(buffer + n, "ldfA%03u%s\n", (unsigned)number, host); /* 7.16 */
    n += (DWORD)wsprintfA(buffer + n, "UdfA%03u%s\n", (unsigned)number, host); /* 7.11 */
    if (nameText[0]) n += (DWORD)wsprintfA(buffer + n, "N%s\n", nameText);   /* RFC 1179 7.7 */
    return n;
}

/*
 * UseControlFile - 1 when the attempt on port sends a control file: the
 * attempt's own copy of the setting when port is being delivered on this
 * thread, else the port's saved setting read under MonitorLock.
 */
int UseControlFile(PortEntry *port) {
    LprDelivery *d = CurrentLprDelivery();
    DWORD on;
    if (d && d->CurrentLprPort == port) return d->ControlFile ? 1 : 0;
    EnterMonitorLock();
    on = port->ControlFile;
    LeaveMonitorLock();
    return on ? 1 : 0;
}

/*
 * SendControlFile - the receive-control-file subcommand of the job
 * numbered number from host, its answer, the control file, its zero byte
 * and the last answer.  Called once the printer has accepted the data
 * file.  Returns 1 when both answers were positive, else 0 (LprStatus or
 * the delivery's refusal, at step LPR_STEP_CONTROL_COMMAND or
 * LPR_STEP_CONTROL_FILE, tells why).
 */
int SendControlFile(SOCKET sock, PortEntry *port, DWORD number, LPCSTR host) {
    CHAR user[CONTROL_USER_MAX + 1];
    CHAR document[SETTING_SIZE];
    CHAR file[CONTROL_FILE_SIZE];
    CHAR subcommand[SUBCOMMAND_SIZE + 8];
    BYTE end = 0; /* RFC 1179 6.2: a zero byte ends the control file */
    DWORD length;

    ReadJobNames(port, user, sizeof user, document, sizeof document);
    length = BuildControlFile(file, host, number, user, document);

    /* RFC 1179 6.2: receive control file, named like its data file */
    wsprintfA(subcommand, "%c%u cfA%03u%s\n", 2, (unsigned)length, (unsigned)number, host);
    if (!SendLprText(sock, subcommand)) return 0;
    if (ReceiveStepAck(sock, LPR_STEP_CONTROL_COMMAND) != 0) return 0;
    if (!SendLprBytes(sock, (const BYTE *)file, length)) return 0;
    if (!SendLprBytes(sock, &end, 1)) return 0;
    return ReceiveStepAck(sock, LPR_STEP_CONTROL_FILE) == 0 ? 1 : 0;
}
