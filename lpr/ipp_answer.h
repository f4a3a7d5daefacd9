/*
 * ipp_answer.h - the bounded reader of a printer's answer to an IPP
 * Print-Job request (lpr/ipp_answer.cpp): the HTTP/1.1 response (RFC
 * 9112) and the IPP response in its body (RFC 8010 3.1.1).
 *
 * The reader is pure: it looks at the bytes received so far and says
 * whether more are needed, and once it has its verdict it fills an
 * IppAnswer record.  It calls nothing, so the fuzz target links it alone.
 */
#ifndef KTX_IPP_ANSWER_H
#define KTX_IPP_ANSWER_H

#include "../platform/win32.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_LPR)
#error "lpr/ipp_answer.h is the LPR transport's own header"
#endif

/* The limits of an answer.  A Print-Job answer of cupsd is about 500
 * bytes: 300 of header fields and 200 of IPP attributes. */
constexpr DWORD IPP_HEADER_LIMIT = 8192;  /* bytes of every status line and header
                                           * field, interim (1xx) answers included */
constexpr DWORD IPP_HEADER_FIELDS = 64;   /* header fields, all answers together */
constexpr DWORD IPP_BODY_LIMIT = 8192;    /* bytes of the IPP answer that are read; the
                                           * status code and the job's attributes come
                                           * first, the rest is not needed */
constexpr DWORD IPP_FRAMING_LIMIT = 4096; /* bytes of chunk sizes, extensions and trailers */
/* The receive buffer: the reader judges at the latest when it is full. */
constexpr DWORD IPP_ANSWER_BUFFER = IPP_HEADER_LIMIT + IPP_BODY_LIMIT + IPP_FRAMING_LIMIT;

/* ReadIppAnswer's verdicts. */
enum : int {
    IPP_READ_MORE = 0, /* the answer is not complete: more bytes are needed */
    IPP_READ_DONE = 1, /* the answer is read: the record holds it */
    IPP_READ_BAD = 2,  /* the bytes are no HTTP answer the port can read (Fault says why) */
};

/* Why an answer could not be read (IppAnswer.Fault). */
enum : BYTE {
    IPP_FAULT_NONE = 0,
    IPP_FAULT_STATUS_LINE = 1,    /* no "HTTP/x.y nnn" status line */
    IPP_FAULT_HEADER_SIZE = 2,    /* header fields past IPP_HEADER_LIMIT */
    IPP_FAULT_HEADER_COUNT = 3,   /* more than IPP_HEADER_FIELDS fields */
    IPP_FAULT_HEADER_FIELD = 4,   /* a field without a name and a colon, or folded */
    IPP_FAULT_LENGTH = 5,         /* a Content-Length that is no number, or two that differ */
    IPP_FAULT_CHUNK = 6,          /* chunked framing that cannot be read */
    IPP_FAULT_CUT = 7,            /* the connection ended inside the header or the body */
    IPP_FAULT_NOT_IPP = 8,        /* a successful HTTP answer of another Content-Type */
    IPP_FAULT_IPP_SHORT = 9,      /* a body too short for the IPP answer's 8 bytes */
};

/* The answer as read. */
struct IppAnswer {
    WORD HttpStatus;     /* the final status code, 200 to 599 (1xx answers skipped) */
    BYTE Fault;          /* IPP_FAULT_* of a bad answer */
    BYTE HasIpp;         /* 1: a 2xx answer whose body held the IPP answer's header */
    BYTE VersionMajor;   /* RFC 8010 3.1.1: version-number */
    BYTE VersionMinor;
    WORD StatusCode;     /* RFC 8010 3.1.1: status-code (RFC 8011 B.1) */
    DWORD RequestId;     /* RFC 8010 3.1.1: request-id, as echoed */
    BYTE HasJobId;       /* 1: the job attributes held an integer job-id */
    BYTE AttributesCut;  /* 1: an attribute ran past the bytes read; the scan stopped */
    DWORD JobId;
    DWORD BodyBytes;     /* bytes of the IPP answer read (at most IPP_BODY_LIMIT) */
    BYTE Body[IPP_BODY_LIMIT]; /* those bytes, the chunked framing removed */
};

/*
 * ReadIppAnswer - reads the answer in the count bytes received so far.
 * final is 1 when no more bytes will come (the connection ended, or the
 * buffer is full).  Returns IPP_READ_MORE (never when final), or
 * IPP_READ_DONE / IPP_READ_BAD with the record filled.  Every length in
 * the answer is checked against count: nothing past bytes[count - 1] is
 * read.
 */
int ReadIppAnswer(const BYTE *bytes, DWORD count, int final, IppAnswer *answer);

/* IppStatusName - RFC 8011's name of an IPP status code, or NULL when
 * the code is none it names. */
LPCSTR IppStatusName(WORD code);

/* HttpStatusName - RFC 9110's reason phrase of an HTTP status code, or
 * NULL when the code is none it names. */
LPCSTR HttpStatusName(WORD code);

#endif /* KTX_IPP_ANSWER_H */
