/*
 * ipp_answer.cpp - the bounded reader of a printer's answer to an IPP
 * Print-Job request, and the names of its status codes.
 *
 * Owns the reading of an HTTP/1.1 response (RFC 9112: the status line,
 * the header fields, interim 1xx answers, a body framed by Content-Length,
 * by chunks or by the end of the connection) and of the IPP response in
 * its body (RFC 8010 3.1.1: version, status-code, request-id, attribute
 * groups).  The reader starts again from the first byte each time more
 * bytes came (an answer is at most IPP_ANSWER_BUFFER bytes), keeps no
 * state between calls, and checks every length it meets against the
 * bytes received.  It calls nothing, not even the runtime of monitor/.
 */
#include "ipp_answer.h"

/* RFC 8010 3.5.1 and 3.5.2: the tags of the attribute stream. */
constexpr BYTE IPP_TAG_END = 0x03;        /* end-of-attributes-tag */
constexpr BYTE IPP_TAG_JOB = 0x02;        /* job-attributes-tag */
constexpr BYTE IPP_TAG_FIRST_VALUE = 0x10; /* below it, delimiter (group) tags */
constexpr BYTE IPP_TAG_INTEGER = 0x21;    /* integer: 4 bytes, two's complement */

/* RFC 8010 3.1.1: version-number (2), status-code (2), request-id (4). */
constexpr DWORD IPP_HEADER_SIZE = 8;

/* A view of the received bytes. */
struct Bytes {
    const BYTE *b;
    DWORD n;
};

/* One line: [start, end) without its CR LF (or LF); next follows the LF. */
struct Line {
    DWORD start;
    DWORD end;
    DWORD next;
};

/* LowerByte - the byte with A-Z made a-z. */
static BYTE LowerByte(BYTE c) {
    return (c >= 'A' && c <= 'Z') ? (BYTE)(c - 'A' + 'a') : c;
}

/* IsBlank - a space or a horizontal tab (RFC 9110 5.6.3: OWS). */
static int IsBlank(BYTE c) {
    return c == ' ' || c == '\t';
}

/*
 * FindLine - the line that starts at at and ends before limit (an
 * offset, at most in.n).  Returns 1 with *line, or 0 when no LF comes
 * before limit.
 */
static int FindLine(const Bytes &in, DWORD at, DWORD limit, Line *line) {
    DWORD i;
    for (i = at; i < limit; i++) {
        if (in.b[i] == '\n') {
            line->start = at;
            line->end = (i > at && in.b[i - 1] == '\r') ? i - 1 : i;
            line->next = i + 1;
            return 1;
        }
    }
    return 0;
}

/* SameText - 1 when in.b[start, end) is the lower-case text, ignoring case. */
static int SameText(const Bytes &in, DWORD start, DWORD end, LPCSTR text) {
    DWORD i = 0;
    for (; start + i < end; i++) {
        if (!text[i] || LowerByte(in.b[start + i]) != (BYTE)text[i]) return 0;
    }
    return text[i] == 0;
}

/* Trim - moves *start and *end inward past blanks. */
static void Trim(const Bytes &in, DWORD *start, DWORD *end) {
    while (*start < *end && IsBlank(in.b[*start])) (*start)++;
    while (*end > *start && IsBlank(in.b[*end - 1])) (*end)--;
}

/*
 * ReadStatusLine - RFC 9112 4: "HTTP/" DIGIT "." DIGIT SP 3DIGIT, then a
 * space and the reason phrase, or the end of the line.  Returns the code
 * (100 to 999), or 0 when the line is no status line.
 */
static WORD ReadStatusLine(const Bytes &in, const Line &line) {
    static const CHAR prefix[] = "HTTP/";
    DWORD at = line.start;
    WORD code = 0;
    DWORD i;

    if (line.end - line.start < 12) return 0;
    for (i = 0; prefix[i]; i++)
        if (in.b[at + i] != (BYTE)prefix[i]) return 0;
    at += 5;
    if (in.b[at] < '0' || in.b[at] > '9' || in.b[at + 1] != '.' || in.b[at + 2] < '0' ||
        in.b[at + 2] > '9' || in.b[at + 3] != ' ')
        return 0;
    at += 4;
    for (i = 0; i < 3; i++) {
        if (in.b[at + i] < '0' || in.b[at + i] > '9') return 0;
        code = (WORD)(code * 10 + (in.b[at + i] - '0'));
    }
    at += 3;
    if (at < line.end && in.b[at] != ' ') return 0;
    return code >= 100 ? code : 0;
}

/*
 * CouldBeStatusLine - 0 when the bytes from at to the end, a line not yet
 * ended, already differ from "HTTP/" DIGIT "." DIGIT SP: no more bytes
 * can make a status line of them.
 */
static int CouldBeStatusLine(const Bytes &in, DWORD at) {
    static const CHAR pattern[] = "HTTP/9.9 "; /* '9' stands for any digit */
    DWORD i;
    BYTE c;
    for (i = 0; pattern[i] && at + i < in.n; i++) {
        c = in.b[at + i];
        if (pattern[i] == '9' ? (c < '0' || c > '9') : c != (BYTE)pattern[i]) return 0;
    }
    return 1;
}

/*
 * ReadDecimal - a Content-Length value: digits only, at most 4294967295.
 * Returns 1 with *value, 0 when it is none.
 */
static int ReadDecimal(const Bytes &in, DWORD start, DWORD end, DWORD *value) {
    DWORD v = 0;
    DWORD digit;
    if (start == end) return 0;
    for (; start < end; start++) {
        if (in.b[start] < '0' || in.b[start] > '9') return 0;
        digit = (DWORD)(in.b[start] - '0');
        if (v > (0xFFFFFFFFu - digit) / 10) return 0;
        v = v * 10 + digit;
    }
    *value = v;
    return 1;
}

/* The header fields of one answer that the reader uses. */
struct Framing {
    int hasLength;  /* a Content-Length came */
    DWORD length;
    int chunked;    /* the last transfer coding is chunked */
    int typeSeen;   /* a Content-Type came */
    int typeIpp;    /* ... and it is application/ipp */
};

/*
 * ReadField - one header field line into the framing.  Returns
 * IPP_FAULT_NONE, or the fault of a line that is no field.
 */
static BYTE ReadField(const Bytes &in, const Line &line, Framing *f) {
    DWORD colon;
    DWORD nameEnd;
    DWORD start;
    DWORD end;
    DWORD value = 0;
    DWORD i;

    /* RFC 9112 5.2: a line folded onto the one before is refused. */
    if (IsBlank(in.b[line.start])) return IPP_FAULT_HEADER_FIELD;
    for (colon = line.start; colon < line.end && in.b[colon] != ':'; colon++) {
        if (in.b[colon] <= ' ' || in.b[colon] == 0x7F) return IPP_FAULT_HEADER_FIELD;
    }
    if (colon == line.end || colon == line.start) return IPP_FAULT_HEADER_FIELD;
    nameEnd = colon;
    start = colon + 1;
    end = line.end;
    Trim(in, &start, &end);

    if (SameText(in, line.start, nameEnd, "content-length")) {
        /* RFC 9112 6.3: a length that is no number, or two that differ,
         * leave the body's end unknown. */
        if (!ReadDecimal(in, start, end, &value)) return IPP_FAULT_LENGTH;
        if (f->hasLength && f->length != value) return IPP_FAULT_LENGTH;
        f->hasLength = 1;
        f->length = value;
    } else if (SameText(in, line.start, nameEnd, "transfer-encoding")) {
        /* The last coding of the list decides: "gzip, chunked" is chunked. */
        for (i = end; i > start && in.b[i - 1] != ','; i--) {
        }
        while (i < end && IsBlank(in.b[i])) i++;
        f->chunked = SameText(in, i, end, "chunked");
    } else if (SameText(in, line.start, nameEnd, "content-type")) {
        /* RFC 9110 8.3.1: the media type, before any parameter. */
        for (i = start; i < end && in.b[i] != ';'; i++) {
        }
        while (i > start && IsBlank(in.b[i - 1])) i--;
        f->typeSeen = 1;
        f->typeIpp = SameText(in, start, i, "application/ipp");
    }
    return IPP_FAULT_NONE;
}

/* TakeBody - appends in.b[at, at + size) to the body, as far as it has
 * room.  Returns 1 when the body is full. */
static int TakeBody(const Bytes &in, DWORD at, DWORD size, IppAnswer *a) {
    DWORD room = IPP_BODY_LIMIT - a->BodyBytes;
    DWORD i;
    if (size > room) size = room;
    for (i = 0; i < size; i++) a->Body[a->BodyBytes + i] = in.b[at + i];
    a->BodyBytes += size;
    return a->BodyBytes == IPP_BODY_LIMIT;
}

/*
 * ReadChunks - RFC 9112 7.1: chunks from at, each a hexadecimal size,
 * maybe extensions, CR LF, the data and CR LF; a size of 0 ends them,
 * after trailer fields and an empty line.  The sizes, extensions and
 * trailers together are at most IPP_FRAMING_LIMIT bytes.  Returns
 * IPP_READ_MORE, IPP_READ_DONE (the chunks ended or the body is full) or
 * IPP_READ_BAD with *fault.
 */
static int ReadChunks(const Bytes &in, DWORD at, int final, IppAnswer *a, BYTE *fault) {
    DWORD framing = 0;
    DWORD size;
    DWORD digits;
    DWORD i;
    DWORD limit;
    BYTE c;
    Line line;

    for (;;) {
        limit = in.n - at > IPP_FRAMING_LIMIT - framing ? at + (IPP_FRAMING_LIMIT - framing) : in.n;
        if (!FindLine(in, at, limit, &line)) {
            if (limit < in.n) {
                *fault = IPP_FAULT_CHUNK;
                return IPP_READ_BAD;
            }
            *fault = IPP_FAULT_CUT;
            return final ? IPP_READ_BAD : IPP_READ_MORE;
        }
        framing += line.next - at;
        size = 0;
        digits = 0;
        for (i = line.start; i < line.end; i++) {
            c = LowerByte(in.b[i]);
            if (c >= '0' && c <= '9')
                c = (BYTE)(c - '0');
            else if (c >= 'a' && c <= 'f')
                c = (BYTE)(c - 'a' + 10);
            else
                break;
            if (digits > 0 || c != 0) digits++;
            if (digits > 8) {
                *fault = IPP_FAULT_CHUNK;
                return IPP_READ_BAD;
            }
            size = (size << 4) | c;
        }
        /* At least one digit, then blanks and extensions (";name=value"). */
        while (i < line.end && IsBlank(in.b[i])) i++;
        if (i == line.start || (i < line.end && in.b[i] != ';')) {
            *fault = IPP_FAULT_CHUNK;
            return IPP_READ_BAD;
        }
        at = line.next;
        if (size == 0) {
            /* The last chunk: trailer fields up to an empty line. */
            for (;;) {
                limit = in.n - at > IPP_FRAMING_LIMIT - framing ? at + (IPP_FRAMING_LIMIT - framing)
                                                                : in.n;
                if (!FindLine(in, at, limit, &line)) {
                    if (limit < in.n) {
                        *fault = IPP_FAULT_CHUNK;
                        return IPP_READ_BAD;
                    }
                    /* The data is all there; only the trailers are cut. */
                    if (final) return IPP_READ_DONE;
                    return IPP_READ_MORE;
                }
                framing += line.next - at;
                at = line.next;
                if (line.end == line.start) return IPP_READ_DONE;
            }
        }
        if (size > in.n - at) {
            if (TakeBody(in, at, in.n - at, a)) return IPP_READ_DONE;
            *fault = IPP_FAULT_CUT;
            return final ? IPP_READ_BAD : IPP_READ_MORE;
        }
        if (TakeBody(in, at, size, a)) return IPP_READ_DONE;
        at += size;
        /* The data's CR LF (a bare LF is taken too). */
        if (at < in.n && in.b[at] == '\r') at++;
        if (at >= in.n) {
            *fault = IPP_FAULT_CUT;
            return final ? IPP_READ_BAD : IPP_READ_MORE;
        }
        if (in.b[at] != '\n') {
            *fault = IPP_FAULT_CHUNK;
            return IPP_READ_BAD;
        }
        at++;
        framing += 2;
        if (framing > IPP_FRAMING_LIMIT) {
            *fault = IPP_FAULT_CHUNK;
            return IPP_READ_BAD;
        }
    }
}

/* ReadUint - the big-endian unsigned number of size bytes at b. */
static DWORD ReadUint(const BYTE *b, DWORD size) {
    DWORD v = 0;
    for (DWORD i = 0; i < size; i++) v = (v << 8) | b[i];
    return v;
}

/*
 * ReadIppResponse - RFC 8010 3.1.1 on the body: the 8 bytes of version,
 * status-code and request-id, then the attribute groups up to the
 * end-of-attributes-tag, where the first integer job-id of the job
 * attributes group is taken.  Each attribute is a value tag, a 2-byte
 * name length and name, a 2-byte value length and value (RFC 8010 3.1.4,
 * 3.1.5); an attribute that runs past the body ends the scan.  The body
 * holds at least IPP_HEADER_SIZE bytes.
 */
static void ReadIppResponse(IppAnswer *a) {
    const BYTE *b = a->Body;
    DWORD n = a->BodyBytes;
    DWORD at = IPP_HEADER_SIZE;
    DWORD nameLength;
    DWORD valueLength;
    BYTE group = 0;
    BYTE tag;

    a->HasIpp = 1;
    a->VersionMajor = b[0];
    a->VersionMinor = b[1];
    a->StatusCode = (WORD)ReadUint(b + 2, 2);
    a->RequestId = ReadUint(b + 4, 4);
    for (;;) {
        if (at >= n) {
            a->AttributesCut = 1;
            return;
        }
        tag = b[at];
        if (tag == IPP_TAG_END) return;
        if (tag < IPP_TAG_FIRST_VALUE) {
            group = tag; /* begin-attribute-group-tag */
            at++;
            continue;
        }
        if (n - at < 3) break;
        nameLength = ReadUint(b + at + 1, 2);
        if (n - at - 3 < nameLength + 2) break;
        valueLength = ReadUint(b + at + 3 + nameLength, 2);
        if (n - at - 5 - nameLength < valueLength) break;
        if (!a->HasJobId && group == IPP_TAG_JOB && tag == IPP_TAG_INTEGER && valueLength == 4 &&
            nameLength == 6) {
            static const CHAR jobId[] = "job-id";
            DWORD i;
            for (i = 0; i < 6 && b[at + 3 + i] == (BYTE)jobId[i]; i++) {
            }
            if (i == 6) {
                a->HasJobId = 1;
                a->JobId = ReadUint(b + at + 5 + nameLength, 4);
            }
        }
        at += 5 + nameLength + valueLength;
    }
    a->AttributesCut = 1;
}

/*
 * ReadIppAnswer - see ipp_answer.h.  The answers before the final one
 * (1xx, but 101) are passed over; an answer that is not 2xx is judged by
 * its status line and header fields alone (its body, a page of text, is
 * not read).  A 2xx answer is judged once its body ended or IPP_BODY_LIMIT
 * bytes of it came.  A body cut short by the end of the connection is
 * still judged when its first 8 bytes came: the status code is the
 * printer's word on the job, and the attributes it cut are not needed.
 */
int ReadIppAnswer(const BYTE *bytes, DWORD count, int final, IppAnswer *answer) {
    Bytes in = {bytes, count};
    DWORD at = 0;
    DWORD fields = 0;
    DWORD limit = count < IPP_HEADER_LIMIT ? count : IPP_HEADER_LIMIT;
    DWORD take;
    WORD status;
    BYTE fault = IPP_FAULT_NONE;
    int result = IPP_READ_DONE;
    Framing f = {};
    Line line;

    /* Every field before the body starts at zero; the body is filled as
     * far as BodyBytes says. */
    for (BYTE *p = (BYTE *)answer; p < answer->Body; p++) *p = 0;

    /* The status line and header fields of each answer, up to the final. */
    for (;;) {
        if (!FindLine(in, at, limit, &line)) {
            fault = limit < count || count >= IPP_HEADER_LIMIT ? IPP_FAULT_HEADER_SIZE : IPP_FAULT_CUT;
            /* Bytes that cannot begin a status line are judged at once. */
            if (!CouldBeStatusLine(in, at)) fault = IPP_FAULT_STATUS_LINE;
            if (fault == IPP_FAULT_CUT && !final) return IPP_READ_MORE;
            answer->Fault = fault;
            return IPP_READ_BAD;
        }
        status = ReadStatusLine(in, line);
        if (!status) {
            answer->Fault = IPP_FAULT_STATUS_LINE;
            return IPP_READ_BAD;
        }
        at = line.next;
        f = Framing{};
        for (;;) {
            if (!FindLine(in, at, limit, &line)) {
                fault = limit < count || count >= IPP_HEADER_LIMIT ? IPP_FAULT_HEADER_SIZE
                                                                   : IPP_FAULT_CUT;
                if (fault == IPP_FAULT_CUT && !final) return IPP_READ_MORE;
                answer->Fault = fault;
                return IPP_READ_BAD;
            }
            at = line.next;
            if (line.end == line.start) break;
            if (++fields > IPP_HEADER_FIELDS) {
                answer->Fault = IPP_FAULT_HEADER_COUNT;
                return IPP_READ_BAD;
            }
            fault = ReadField(in, line, &f);
            if (fault != IPP_FAULT_NONE) {
                answer->Fault = fault;
                return IPP_READ_BAD;
            }
        }
        /* RFC 9110 15.2: an interim answer; the final one follows. */
        if (status >= 200 || status == 101) break;
    }
    answer->HttpStatus = status;
    if (status < 200 || status > 299) return IPP_READ_DONE;
    if (f.typeSeen && !f.typeIpp) {
        answer->Fault = IPP_FAULT_NOT_IPP;
        return IPP_READ_BAD;
    }

    /* The body: by chunks, by its length, or up to the end of the connection. */
    if (f.chunked) {
        result = ReadChunks(in, at, final, answer, &fault);
    } else if (f.hasLength) {
        take = count - at < f.length ? count - at : f.length;
        if (!TakeBody(in, at, take, answer) && take < f.length) {
            fault = IPP_FAULT_CUT;
            result = final ? IPP_READ_BAD : IPP_READ_MORE;
        }
    } else {
        if (!TakeBody(in, at, count - at, answer) && !final) result = IPP_READ_MORE;
    }
    if (result == IPP_READ_MORE) return IPP_READ_MORE;
    if (result == IPP_READ_BAD && fault != IPP_FAULT_CUT) {
        answer->Fault = fault;
        return IPP_READ_BAD;
    }
    if (answer->BodyBytes < IPP_HEADER_SIZE) {
        answer->Fault = result == IPP_READ_BAD ? IPP_FAULT_CUT : IPP_FAULT_IPP_SHORT;
        return IPP_READ_BAD;
    }
    ReadIppResponse(answer);
    return IPP_READ_DONE;
}

/* One status code and its name. */
struct StatusName {
    WORD code;
    LPCSTR name;
};

/* RFC 8011 B.1 (status codes), with RFC 8011 13.1.5's server-error-busy. */
static const StatusName IppStatusNames[] = {
    {0x0000, "successful-ok"},
    {0x0001, "successful-ok-ignored-or-substituted-attributes"},
    {0x0002, "successful-ok-conflicting-attributes"},
    {0x0400, "client-error-bad-request"},
    {0x0401, "client-error-forbidden"},
    {0x0402, "client-error-not-authenticated"},
    {0x0403, "client-error-not-authorized"},
    {0x0404, "client-error-not-possible"},
    {0x0405, "client-error-timeout"},
    {0x0406, "client-error-not-found"},
    {0x0407, "client-error-gone"},
    {0x0408, "client-error-request-entity-too-large"},
    {0x0409, "client-error-request-value-too-long"},
    {0x040A, "client-error-document-format-not-supported"},
    {0x040B, "client-error-attributes-or-values-not-supported"},
    {0x040C, "client-error-uri-scheme-not-supported"},
    {0x040D, "client-error-charset-not-supported"},
    {0x040E, "client-error-conflicting-attributes"},
    {0x040F, "client-error-compression-not-supported"},
    {0x0410, "client-error-compression-error"},
    {0x0411, "client-error-document-format-error"},
    {0x0412, "client-error-document-access-error"},
    {0x0500, "server-error-internal-error"},
    {0x0501, "server-error-operation-not-supported"},
    {0x0502, "server-error-service-unavailable"},
    {0x0503, "server-error-version-not-supported"},
    {0x0504, "server-error-device-error"},
    {0x0505, "server-error-temporary-error"},
    {0x0506, "server-error-not-accepting-jobs"},
    {0x0507, "server-error-busy"},
    {0x0508, "server-error-job-canceled"},
    {0x0509, "server-error-multiple-document-jobs-not-supported"},
};

/* RFC 9110 15: the reason phrases of the codes a print server gives. */
static const StatusName HttpStatusNames[] = {
    {101, "Switching Protocols"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {411, "Length Required"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {426, "Upgrade Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

/* FindStatusName - the name of code in a table of count rows, or NULL. */
static LPCSTR FindStatusName(const StatusName *table, DWORD count, WORD code) {
    for (DWORD i = 0; i < count; i++)
        if (table[i].code == code) return table[i].name;
    return NULL;
}

LPCSTR IppStatusName(WORD code) {
    return FindStatusName(IppStatusNames, sizeof IppStatusNames / sizeof IppStatusNames[0], code);
}

LPCSTR HttpStatusName(WORD code) {
    return FindStatusName(HttpStatusNames, sizeof HttpStatusNames / sizeof HttpStatusNames[0], code);
}
