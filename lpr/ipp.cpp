/*
 * ipp.cpp - one delivery attempt of an IPP port ("Protocol" 3): the job as
 * an IPP/1.1 Print-Job request (RFC 8010, RFC 8011 4.2.1) in one HTTP/1.1
 * POST (RFC 9112) to the port's PrinterPath, and the printer's answer.
 *
 * Owns the request's layout (the HTTP head, the operation attributes, the
 * job's names turned from the code page into UTF-8), its transfer (the
 * spool file after the request, as the LPR data file goes: 512-byte sends
 * with the job status query and the watchdog of each), the reading of the
 * answer under the watchdog (ipp_answer.cpp judges it), and the boxes of
 * an attempt that connected but was not taken.
 */
#include "lpr.h"

#include "ipp_answer.h"

/* RFC 8010 3.5.2: the value tags of the request's attributes. */
constexpr BYTE IPP_TAG_OPERATION = 0x01;    /* operation-attributes-tag */
constexpr BYTE IPP_TAG_END = 0x03;          /* end-of-attributes-tag */
constexpr BYTE IPP_TAG_NAME = 0x42;         /* nameWithoutLanguage */
constexpr BYTE IPP_TAG_URI = 0x45;          /* uri */
constexpr BYTE IPP_TAG_CHARSET = 0x47;      /* charset */
constexpr BYTE IPP_TAG_LANGUAGE = 0x48;     /* naturalLanguage */
constexpr BYTE IPP_TAG_MIME_TYPE = 0x49;    /* mimeMediaType */
constexpr WORD IPP_OP_PRINT_JOB = 0x0002;   /* RFC 8011 5.4.15: the operation-id of Print-Job */
constexpr DWORD IPP_REQUEST_ID = 1;         /* the one request of the connection */
constexpr DWORD IPP_NAME_OCTETS = 255;      /* RFC 8011 5.1.3: name(MAX) */

/* Status codes the boxes tell apart (RFC 8011 B.1). */
constexpr WORD IPP_STATUS_SUCCESS_LAST = 0x00FF;       /* successful-ok-* */
constexpr WORD IPP_BAD_REQUEST = 0x0400;               /* client-error-bad-request */
constexpr WORD IPP_NOT_AUTHENTICATED = 0x0402;         /* client-error-not-authenticated */
constexpr WORD IPP_NOT_AUTHORIZED = 0x0403;            /* client-error-not-authorized */
constexpr WORD IPP_OPERATION_NOT_SUPPORTED = 0x0501;   /* server-error-operation-not-supported */
constexpr WORD IPP_VERSION_NOT_SUPPORTED = 0x0503;     /* server-error-version-not-supported */

/* HTTP status codes the boxes tell apart (RFC 9110 15). */
constexpr WORD HTTP_UNAUTHORIZED = 401;
constexpr WORD HTTP_UPGRADE_REQUIRED = 426;

/* The request's texts. */
static const CHAR IppCharset[] = "utf-8";
static const CHAR IppLanguage[] = "en";
/* RFC 8011 4.2.1.1: the document's format.  The data is already the
 * printer's language, so the printer is asked to take it as it is. */
static const CHAR IppDocumentFormat[] = "application/octet-stream";
/* The owner sent when the spooler cannot tell the job's user. */
static const CHAR UnknownOwner[] = "user";

/* The boxes of an attempt that connected. */
static const CHAR IppRefusedFormat[] = "The printer refused the job: %s.  %s";
static const CHAR IppRefusedFinalFormat[] = "The printer refused the job: %s.  Nothing was printed.";
static const CHAR IppAuthenticationFormat[] =
    "The printer asks for a user name and password (%s), which this port cannot send.  "
    "Nothing was printed.";
static const CHAR IppEncryptionText[] =
    "The printer takes jobs only over an encrypted connection (HTTP 426 Upgrade Required), "
    "which this port cannot make.  Nothing was printed.";
static const CHAR IppNoAnswerText[] =
    "The printer did not answer the print job.  Retry or Cancel?";
static const CHAR IppUnreadableText[] =
    "The printer's answer to the print job could not be read.  Retry or Cancel?";
static const CHAR IppEmptyText[] =
    "The printer does not take an empty print job.  Nothing was printed.";
static const CHAR RetryQuestion[] = "Retry or Cancel?";

/* Room for any of the boxes: a status text is at most 63 characters (the
 * longest IPP name has 52, "HTTP 505 " and a reason phrase 35). */
constexpr DWORD IPP_STATUS_TEXT_SIZE = 64;
constexpr DWORD IPP_MESSAGE_SIZE = 256;
static_assert(sizeof IppRefusedFormat + IPP_STATUS_TEXT_SIZE + sizeof RetryQuestion <= IPP_MESSAGE_SIZE,
              "refusal message must fit");
static_assert(sizeof IppRefusedFinalFormat + IPP_STATUS_TEXT_SIZE <= IPP_MESSAGE_SIZE,
              "final refusal message must fit");
static_assert(sizeof IppAuthenticationFormat + IPP_STATUS_TEXT_SIZE <= IPP_MESSAGE_SIZE,
              "authentication message must fit");

/* Windows code page 1252 from 0x80 to 0x9F as Unicode; 0 where it has
 * no character (those bytes become '?').  From 0xA0 up the code page is
 * ISO 8859-1, the same numbers as Unicode. */
static const WORD Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

/* One reception of the answer: the bytes as they came and the record
 * that ReadIppAnswer fills.  In a LocalAlloc block (about 28 KiB), not on
 * the spooler thread's stack. */
struct IppReception {
    BYTE Raw[IPP_ANSWER_BUFFER];
    IppAnswer Answer;
};

/*
 * AppendUtf8 - the code page text src as UTF-8 (RFC 3629) at out + *n,
 * as far as whole characters fit in max bytes.  Returns nothing; *n
 * grows by what was written.
 */
static void AppendUtf8(BYTE *out, DWORD *n, DWORD max, LPCSTR src) {
    const BYTE *p = (const BYTE *)src;
    DWORD code;
    DWORD size;
    for (; *p; p++) {
        code = *p;
        if (code >= 0x80 && code < 0xA0) code = Cp1252High[code - 0x80] ? Cp1252High[code - 0x80] : '?';
        size = code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
        if (*n + size > max) return;
        if (size == 1) {
            out[(*n)++] = (BYTE)code;
        } else if (size == 2) {
            out[(*n)++] = (BYTE)(0xC0 | (code >> 6));
            out[(*n)++] = (BYTE)(0x80 | (code & 0x3F));
        } else {
            out[(*n)++] = (BYTE)(0xE0 | (code >> 12));
            out[(*n)++] = (BYTE)(0x80 | ((code >> 6) & 0x3F));
            out[(*n)++] = (BYTE)(0x80 | (code & 0x3F));
        }
    }
}

/*
 * PutAttribute - one attribute (RFC 8010 3.1.4): the value tag, the name's
 * length and the name, the value's length and the value (valueSize bytes
 * at value).  Returns the bytes written at out.
 */
static DWORD PutAttribute(BYTE *out, BYTE tag, LPCSTR name, const BYTE *value, DWORD valueSize) {
    DWORD nameSize = (DWORD)lstrlenA(name);
    DWORD n = 0;
    out[n++] = tag;
    out[n++] = (BYTE)(nameSize >> 8);
    out[n++] = (BYTE)nameSize;
    CopyBytes(out + n, name, nameSize);
    n += nameSize;
    out[n++] = (BYTE)(valueSize >> 8);
    out[n++] = (BYTE)valueSize;
    CopyBytes(out + n, value, valueSize);
    return n + valueSize;
}

/* PutTextAttribute - PutAttribute of a text value of ASCII bytes. */
static DWORD PutTextAttribute(BYTE *out, BYTE tag, LPCSTR name, LPCSTR value) {
    return PutAttribute(out, tag, name, (const BYTE *)value, (DWORD)lstrlenA(value));
}

/*
 * PutNameAttribute - PutAttribute of a name(MAX) from the code page text
 * (already cleaned), in UTF-8 and cut at IPP_NAME_OCTETS bytes.
 */
static DWORD PutNameAttribute(BYTE *out, LPCSTR name, LPCSTR text) {
    BYTE value[IPP_NAME_OCTETS];
    DWORD n = 0;
    AppendUtf8(value, &n, IPP_NAME_OCTETS, text);
    return PutAttribute(out, IPP_TAG_NAME, name, value, n);
}

/*
 * BuildIppRequest - the request of a document of dataSize bytes into
 * buffer (IPP_REQUEST_SIZE bytes): the HTTP head of the POST to path at
 * host (a dotted address) and TCP port, then the Print-Job operation
 * (RFC 8011 4.2.1.1) up to its end-of-attributes-tag; the document's bytes
 * follow it on the wire.  user and document are the job's names as the
 * spooler gave them, cleaned here as the control file's are.  Returns the
 * request's length, or 0 when the body's length would pass 4 GiB - 1.
 */
DWORD BuildIppRequest(LPSTR buffer, LPCSTR host, DWORD port, LPCSTR path, LPCSTR user,
                      LPCSTR document, DWORD dataSize) {
    BYTE operation[IPP_OPERATION_SIZE];
    CHAR uri[IPP_URI_SIZE];
    CHAR userText[IPP_NAME_CHARS + 1];
    CHAR jobText[IPP_NAME_CHARS + 1];
    DWORD n = 0;
    DWORD head;

    if (!CleanControlText(userText, user, IPP_NAME_CHARS, 1))
        CopyText(userText, UnknownOwner, sizeof userText);
    CleanControlText(jobText, document, IPP_NAME_CHARS, 0);
    wsprintfA(uri, "ipp://%s:%u%s", host, (unsigned)port, path); /* RFC 8010 4.4 */

    /* RFC 8010 3.1.1: version-number 1.1, operation-id, request-id. */
    operation[n++] = 1;
    operation[n++] = 1;
    operation[n++] = (BYTE)(IPP_OP_PRINT_JOB >> 8);
    operation[n++] = (BYTE)IPP_OP_PRINT_JOB;
    operation[n++] = (BYTE)(IPP_REQUEST_ID >> 24);
    operation[n++] = (BYTE)(IPP_REQUEST_ID >> 16);
    operation[n++] = (BYTE)(IPP_REQUEST_ID >> 8);
    operation[n++] = (BYTE)IPP_REQUEST_ID;
    /* RFC 8011 4.1.4: the charset and language first, then the target. */
    operation[n++] = IPP_TAG_OPERATION;
    n += PutTextAttribute(operation + n, IPP_TAG_CHARSET, "attributes-charset", IppCharset);
    n += PutTextAttribute(operation + n, IPP_TAG_LANGUAGE, "attributes-natural-language",
                          IppLanguage);
    n += PutTextAttribute(operation + n, IPP_TAG_URI, "printer-uri", uri);
    n += PutNameAttribute(operation + n, "requesting-user-name", userText);
    if (jobText[0]) n += PutNameAttribute(operation + n, "job-name", jobText);
    n += PutTextAttribute(operation + n, IPP_TAG_MIME_TYPE, "document-format", IppDocumentFormat);
    operation[n++] = IPP_TAG_END;

    if (dataSize > 0xFFFFFFFFu - n) return 0;
    /* RFC 9112 3, RFC 9110 8.3, 8.6: one request, its length known; the
     * printer may close after its answer. */
    head = (DWORD)wsprintfA(buffer,
                            "POST %s HTTP/1.1\r\nHost: %s:%u\r\nContent-Type: application/ipp\r\n"
                            "Content-Length: %u\r\nConnection: close\r\n\r\n",
                            path, host, (unsigned)port, (unsigned)(n + dataSize));
    CopyBytes(buffer + head, operation, n);
    return head + n;
}

/*
 * ReceiveIppAnswer - reads the printer's answer into r until the reader
 * has its verdict, each recv under its own watchdog.  The connection's
 * end, or a full buffer, is the last chance for a verdict.  Returns the
 * verdict (IPP_READ_DONE or IPP_READ_BAD), or IPP_READ_MORE when a recv
 * failed or was cancelled before the answer could be judged (then
 * LPR_ACK_FAILED, or LPR_NO_TIMER, is set).
 */
static int ReceiveIppAnswer(SOCKET sock, IppReception *r) {
    DWORD got = 0;
    UINT_PTR timer;
    WORD before;
    int rc;
    int verdict = IPP_READ_MORE;

    while (verdict == IPP_READ_MORE) {
        timer = StartLprWatchdog();
        if (!timer) return IPP_READ_MORE;
        before = GetLprStatus();
        rc = recv(sock, (char *)r->Raw + got, (int)(IPP_ANSWER_BUFFER - got), 0);
        if (rc == SOCKET_ERROR || rc < 0) SetLprStatus(LPR_ACK_FAILED);
        StopLprWatchdog(timer, before, rc >= 0);
        if (rc == SOCKET_ERROR || rc < 0) return IPP_READ_MORE;
        if (rc == 0 && got == 0) {
            /* Closed without a word: no answer at all. */
            SetLprStatus(LPR_ACK_FAILED);
            return IPP_READ_MORE;
        }
        got += (DWORD)rc;
        verdict = ReadIppAnswer(r->Raw, got, rc == 0 || got == IPP_ANSWER_BUFFER, &r->Answer);
        if (rc == 0 && verdict == IPP_READ_MORE) verdict = IPP_READ_BAD;
    }
    return verdict;
}

/*
 * NoteIppAnswer - keeps what the delivery's report needs of a verdict:
 * the statuses of an answer read, or that it could not be read.  Returns
 * 1 when the printer took the job: a 2xx answer whose IPP answer is
 * successful-ok* with our request-id.
 */
static int NoteIppAnswer(LprDelivery *d, int verdict, const IppAnswer *a) {
    if (verdict != IPP_READ_DONE) {
        d->IppOutcome = IPP_OUTCOME_UNREADABLE;
        return 0;
    }
    d->IppHttpStatus = a->HttpStatus;
    d->IppStatusCode = a->StatusCode;
    d->IppJobId = a->HasJobId ? a->JobId : 0;
    if (!a->HasIpp) {
        d->IppOutcome = IPP_OUTCOME_HTTP_REFUSED;
        return 0;
    }
    /* RFC 8011 4.1.1: the answer echoes the request's id; another id is
     * the answer of some other request. */
    if (a->RequestId != IPP_REQUEST_ID || a->VersionMajor == 0) {
        d->IppOutcome = IPP_OUTCOME_UNREADABLE;
        return 0;
    }
    if (a->StatusCode > IPP_STATUS_SUCCESS_LAST) {
        d->IppOutcome = IPP_OUTCOME_REFUSED;
        return 0;
    }
    d->IppOutcome = IPP_OUTCOME_TAKEN;
    return 1;
}

/*
 * TransferIppJob - the IPP attempt on a connected socket: the request and
 * the spool file in one POST, then the printer's answer.  Returns 1 when
 * the printer took the job, else 0: LprStatus tells of a failure of the
 * connection or of the spool file; the delivery's IppOutcome of an answer
 * that refused the job or could not be read.  The socket stays open.
 *
 * A printer may answer before it has read the whole request (a 401, a
 * 413) and close: when a send fails, whatever answer already came is
 * read, so the box names the printer's reason, not the broken send.
 */
int TransferIppJob(SOCKET sock, PortEntry *port) {
    LprDelivery *d = CurrentLprDelivery();
    CHAR host[16];
    CHAR user[IPP_NAME_CHARS + 1];
    CHAR document[SETTING_SIZE];
    CHAR request[IPP_REQUEST_SIZE];
    IppReception *r;
    HANDLE file;
    DWORD size = 0;
    DWORD length;
    BYTE *a;
    int pushed = 0;
    int sent;
    int verdict;
    int result = 0;

    if (!d) return 0;
    file = OpenSpoolFile(port, &size);
    if (file == INVALID_HANDLE_VALUE) return 0;
    d->AnnouncedSize = size;
    d->DataSize = size;
    d->DataSent = 0;

    ReadJobNames(port, user, sizeof user, document, sizeof document);
    a = (BYTE *)&d->ConnectedAddr; /* network order: the first byte first */
    wsprintfA(host, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    length = BuildIppRequest(request, host, d->ConnectedPort, d->PrinterPath, user, document, size);
    if (length == 0) {
        SetLprStatus(LPR_TOO_LARGE);
        CloseHandle(file);
        return 0;
    }
    r = (IppReception *)LocalAlloc(LMEM_FIXED, sizeof(IppReception));
    if (!r) {
        SetLprStatus(LPR_ACK_FAILED);
        CloseHandle(file);
        return 0;
    }

    sent = SendLprBytes(sock, (const BYTE *)request, length);
    if (sent) {
        sent = SendSpoolFile(sock, file, port, &pushed);
        /* A file that ended before its announced length (a failed read,
         * or one cut meanwhile) leaves the body short: the printer gets
         * no whole request, and no answer is awaited. */
        if (sent && d->DataSent != size) {
            SetLprStatus(LPR_SEND_FAILED);
            LocalFree(r);
            return 0;
        }
    } else {
        CloseHandle(file);
    }
    if (IsPortAborted(port) || GetLprStatus() == LPR_NO_TIMER) {
        /* Deleted at the spooler, or no watchdog: nothing more is read. */
    } else if (sent) {
        if (!pushed) PushFinalSegments(sock);
        verdict = ReceiveIppAnswer(sock, r);
        if (verdict != IPP_READ_MORE) result = NoteIppAnswer(d, verdict, &r->Answer);
        else d->IppOutcome = IPP_OUTCOME_NO_ANSWER;
    } else if (GetLprStatus() == LPR_SEND_FAILED) {
        SetLprStatus(LPR_OK);
        verdict = ReceiveIppAnswer(sock, r);
        if (verdict == IPP_READ_DONE) {
            /* The printer's answer tells why it stopped the request; an
             * answer that takes the job although it did not get all of it
             * is not believed. */
            result = NoteIppAnswer(d, verdict, &r->Answer);
            if (result) {
                result = 0;
                SetLprStatus(LPR_SEND_FAILED);
                d->IppOutcome = IPP_OUTCOME_NONE;
            }
        } else {
            SetLprStatus(LPR_SEND_FAILED);
            d->IppOutcome = IPP_OUTCOME_NONE;
        }
    }
    LocalFree(r);
    return result;
}

/*
 * IppStatusText - the status the box names into text
 * (IPP_STATUS_TEXT_SIZE bytes): the IPP status by RFC 8011's name, an
 * HTTP status as "HTTP 404 Not Found", a code without a name by its
 * number.
 */
static void IppStatusText(const LprDelivery *d, LPSTR text) {
    LPCSTR name;
    if (d->IppOutcome == IPP_OUTCOME_REFUSED) {
        name = IppStatusName(d->IppStatusCode);
        if (name)
            CopyText(text, name, IPP_STATUS_TEXT_SIZE);
        else
            wsprintfA(text, "status 0x%04X", (unsigned)d->IppStatusCode);
    } else {
        name = HttpStatusName(d->IppHttpStatus);
        if (name)
            wsprintfA(text, "HTTP %u %s", (unsigned)d->IppHttpStatus, name);
        else
            wsprintfA(text, "HTTP %u", (unsigned)d->IppHttpStatus);
    }
}

/*
 * ReportIppOutcome - the box of an IPP attempt that connected and was
 * answered (or not) but not taken; 0 when there is nothing of IPP's own
 * to tell (the LPR boxes of the status code follow).  A refusal asks
 * Retry or Cancel: the person may correct the port's path or the printer
 * before a Retry, and a busy or stopped printer may take the job later.
 * What no Retry can cure gets an OK box: the printer wants a password or
 * an encrypted connection, or cannot take a Print-Job of IPP/1.1 at all;
 * an empty job that the printer found bad (cupsd takes no empty file).
 * Sets *shown when a box was shown; returns 1 for Retry.
 */
int ReportIppOutcome(LprDelivery *d, int *shown) {
    CHAR status[IPP_STATUS_TEXT_SIZE];
    CHAR text[IPP_MESSAGE_SIZE];
    WORD code = d->IppStatusCode;

    *shown = 1;
    switch (d->IppOutcome) {
    case IPP_OUTCOME_NO_ANSWER:
        return ShowLprRetryBox(IppNoAnswerText);
    case IPP_OUTCOME_UNREADABLE:
        return ShowLprRetryBox(IppUnreadableText);
    case IPP_OUTCOME_HTTP_REFUSED:
        if (d->IppHttpStatus == HTTP_UPGRADE_REQUIRED) return ShowLprErrorBox(IppEncryptionText);
        break;
    case IPP_OUTCOME_REFUSED:
        if (code == IPP_BAD_REQUEST && d->AnnouncedSize == 0) return ShowLprErrorBox(IppEmptyText);
        break;
    default:
        *shown = 0;
        return 0;
    }
    IppStatusText(d, status);
    if ((d->IppOutcome == IPP_OUTCOME_HTTP_REFUSED && d->IppHttpStatus == HTTP_UNAUTHORIZED) ||
        (d->IppOutcome == IPP_OUTCOME_REFUSED &&
         (code == IPP_NOT_AUTHENTICATED || code == IPP_NOT_AUTHORIZED))) {
        wsprintfA(text, IppAuthenticationFormat, status);
        return ShowLprErrorBox(text);
    }
    if (d->IppOutcome == IPP_OUTCOME_REFUSED &&
        (code == IPP_OPERATION_NOT_SUPPORTED || code == IPP_VERSION_NOT_SUPPORTED)) {
        wsprintfA(text, IppRefusedFinalFormat, status);
        return ShowLprErrorBox(text);
    }
    wsprintfA(text, IppRefusedFormat, status, RetryQuestion);
    return ShowLprRetryBox(text);
}
