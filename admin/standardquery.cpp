/*
 * standardquery.cpp - the browse dialog's second, optional query: printers
 * that are no print servers of ours, found by what every SNMP agent of a
 * network printer knows (MIB-II and HOST-RESOURCES-MIB).
 *
 * Owns the product key's two values of the query (StandardDiscovery,
 * StandardCommunity), the one definition of its GetRequest
 * (BuildStandardRequest) and the acceptance of its answers
 * (ParseStandardResponse), which walks the answer as BER with a bounded
 * reader: every length is checked against the element that holds it and
 * so against the bytes received, and nothing is read past them.
 *
 * The query is off unless StandardDiscovery is 1.  discovery.cpp sends it
 * beside the discovery request, from a socket of its own, and lists the
 * printers that answer.
 *
 * Divisions: the settings; the request; the BER reader; the acceptance.
 */
#include "admin.h"

/* ==== The settings ========================================================= */

/* Values of the product key (HKEY_LOCAL_MACHINE\Software\Vandrel\Mirandel LPR). */
#define STANDARD_SWITCH_VALUE "StandardDiscovery"    /* REG_DWORD; 1 sends the query */
#define STANDARD_COMMUNITY_VALUE "StandardCommunity" /* REG_SZ, 1 to 64 characters */
#define STANDARD_DEFAULT_COMMUNITY "public"          /* RFC 1157 3.2.5's customary read community */

/*
 * ReadStandardSettings - whether the standard query is to be sent, and
 * with which community.  1 with community (STANDARD_COMMUNITY_SIZE bytes)
 * filled when StandardDiscovery is the REG_DWORD 1 and StandardCommunity
 * is missing or empty (the community is then "public") or a REG_SZ of at
 * most 64 characters.  0 otherwise: the switch missing or anything but 1,
 * or a community that cannot be used as written (another type, too
 * long), which is not replaced by the default.  The community is
 * something of a password: it goes on the wire and nowhere else.
 */
int ReadStandardSettings(LPSTR community) {
    HKEY product;
    DWORD on = 0, type = REG_NONE, size = 0;
    int send = 0;

    community[0] = 0;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) != ERROR_SUCCESS) return 0;
    if (ReadSettingSwitch(product, STANDARD_SWITCH_VALUE, &on) && on) {
        if (RegQueryValueExA(product, STANDARD_COMMUNITY_VALUE, NULL, &type, NULL, &size) != ERROR_SUCCESS)
            send = 1;
        else
            send = ReadSettingText(product, STANDARD_COMMUNITY_VALUE, community, STANDARD_COMMUNITY_SIZE);
        if (send && !community[0]) CopyText(community, STANDARD_DEFAULT_COMMUNITY, STANDARD_COMMUNITY_SIZE);
    }
    RegCloseKey(product);
    if (!send) community[0] = 0;
    return send;
}

/* ==== The request ========================================================== */

/* The objects asked for, as the contents of their OBJECT IDENTIFIERs
 * (X.690 8.19: 1.3 as 0x2B, then base 128). */
static const BYTE SYS_NAME_0[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00}; /* 1.3.6.1.2.1.1.5.0 (RFC 1213) */
static const BYTE SYS_LOCATION_0[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x06, 0x00}; /* 1.3.6.1.2.1.1.6.0 */
static const BYTE HR_DEVICE_TYPE_1[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x19,
                                        0x03, 0x02, 0x01, 0x02, 0x01}; /* 1.3.6.1.2.1.25.3.2.1.2.1 (RFC 2790) */
/* The value that makes the first device a printer: hrDevicePrinter. */
static const BYTE HR_DEVICE_PRINTER[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x01, 0x05}; /* 1.3.6.1.2.1.25.3.1.5 */

/* BER tags (X.690 8, RFC 1157 4). */
enum : BYTE {
    BER_INTEGER = 0x02,
    BER_OCTET_STRING = 0x04,
    BER_NULL = 0x05,
    BER_OID = 0x06,
    BER_SEQUENCE = 0x30,
    SNMP_GET_REQUEST = 0xA0,  /* [0] GetRequest-PDU */
    SNMP_GET_RESPONSE = 0xA2, /* [2] GetResponse-PDU */
};

/* The request's request-id: not the discovery request's 4, so that
 * neither query's answer can pass for the other's. */
constexpr BYTE STANDARD_REQUEST_ID = 5;
constexpr DWORD COMMUNITY_MAX = STANDARD_COMMUNITY_SIZE - 1;

/* The request's layout with a community of n bytes; every length is one
 * byte (short form), since n is at most 64:
 *   0      30 63+n       message SEQUENCE
 *   2      02 01 00      version 0 (SNMPv1)
 *   5      04 n ...      community
 *   7+n    A0 38         GetRequest-PDU, 56 bytes
 *   9+n    02 01 05      request-id 5
 *   12+n   02 01 00      error-status 0
 *   15+n   02 01 00      error-index 0
 *   18+n   30 2D         variable bindings, 45 bytes
 *   20+n   30 0C 06 08 sysName.0 05 00
 *   34+n   30 0C 06 08 sysLocation.0 05 00
 *   48+n   30 0F 06 0B hrDeviceType.1 05 00      (65+n bytes in all) */
constexpr DWORD BINDINGS_SIZE = 3 * 4 + sizeof SYS_NAME_0 + sizeof SYS_LOCATION_0 + sizeof HR_DEVICE_TYPE_1 + 3 * 2;
constexpr DWORD PDU_SIZE = 3 * 3 + 2 + BINDINGS_SIZE;
constexpr DWORD MESSAGE_SIZE_BUT_COMMUNITY = 3 + 2 + 2 + PDU_SIZE;
static_assert(BINDINGS_SIZE == 45 && PDU_SIZE == 56, "the request's layout");
static_assert(MESSAGE_SIZE_BUT_COMMUNITY + COMMUNITY_MAX < 128, "every length of the request is one byte");
static_assert(STANDARD_REQUEST_MAX == 2 + MESSAGE_SIZE_BUT_COMMUNITY + COMMUNITY_MAX, "STANDARD_REQUEST_MAX");

/* Put - appends size bytes at *at. */
static void Put(BYTE **at, const BYTE *bytes, DWORD size) {
    CopyBytes(*at, bytes, size);
    *at += size;
}

/* PutBinding - one variable binding: the object's name and a NULL value. */
static void PutBinding(BYTE **at, const BYTE *oid, DWORD size) {
    const BYTE head[] = {BER_SEQUENCE, (BYTE)(2 + size + 2), BER_OID, (BYTE)size};
    const BYTE null[] = {BER_NULL, 0x00};
    Put(at, head, sizeof head);
    Put(at, oid, size);
    Put(at, null, sizeof null);
}

/*
 * BuildStandardRequest - the standard query's SNMPv1 GetRequest (RFC 1157
 * 4.1.2) for sysName.0, sysLocation.0 and hrDeviceType.1, with the
 * community given, into request (STANDARD_REQUEST_MAX bytes).  Returns
 * its length, or 0 for a community that is empty or longer than 64.
 */
DWORD BuildStandardRequest(LPCSTR community, BYTE *request) {
    DWORD n = 0;
    BYTE *at = request;

    while (community[n] && n <= COMMUNITY_MAX) n++;
    if (n == 0 || n > COMMUNITY_MAX) return 0;
    const BYTE message[] = {BER_SEQUENCE, (BYTE)(MESSAGE_SIZE_BUT_COMMUNITY + n), BER_INTEGER, 0x01, 0x00,
                            BER_OCTET_STRING, (BYTE)n};
    const BYTE pdu[] = {SNMP_GET_REQUEST, (BYTE)PDU_SIZE,
                        BER_INTEGER, 0x01, STANDARD_REQUEST_ID,
                        BER_INTEGER, 0x01, 0x00, /* error-status */
                        BER_INTEGER, 0x01, 0x00, /* error-index */
                        BER_SEQUENCE, (BYTE)BINDINGS_SIZE};
    Put(&at, message, sizeof message);
    Put(&at, (const BYTE *)community, n);
    Put(&at, pdu, sizeof pdu);
    PutBinding(&at, SYS_NAME_0, sizeof SYS_NAME_0);
    PutBinding(&at, SYS_LOCATION_0, sizeof SYS_LOCATION_0);
    PutBinding(&at, HR_DEVICE_TYPE_1, sizeof HR_DEVICE_TYPE_1);
    return (DWORD)(at - request);
}

/* ==== The BER reader ======================================================= */

/* BerReader - the unread part of one element's contents: At is the next
 * byte, End one past its last.  Every element read from it lies within
 * it, so nothing is ever read outside the bytes received. */
struct BerReader {
    const BYTE *At;
    const BYTE *End;
};

/* Longest long-form length taken: four bytes (X.690 8.1.3.5), more than
 * a datagram can hold. */
constexpr DWORD BER_LENGTH_BYTES_MAX = 4;

/*
 * BerRead - the element at the reader's start, which must have the tag
 * given (one byte: the tags read here have low numbers).  1 with its
 * contents in *contents and the reader moved past it; 0, the reader
 * unmoved, when the tag differs or the length is indefinite, longer than
 * four bytes or more than the bytes left.
 */
static int BerRead(BerReader &reader, BYTE tag, BerReader *contents) {
    const BYTE *at = reader.At;
    DWORD left = (DWORD)(reader.End - reader.At);
    DWORD length, count, i;

    if (left < 2 || at[0] != tag) return 0;
    length = at[1];
    at += 2;
    left -= 2;
    if (length & 0x80) {
        /* Long form: the low seven bits count the length's bytes; none
         * is the indefinite form, which SNMP does not use. */
        count = length & 0x7F;
        if (count == 0 || count > BER_LENGTH_BYTES_MAX || count > left) return 0;
        length = 0;
        for (i = 0; i < count; i++) length = (length << 8) | at[i];
        at += count;
        left -= count;
    }
    if (length > left) return 0;
    contents->At = at;
    contents->End = at + length;
    reader.At = at + length;
    return 1;
}

/* BerEnded - the reader has nothing left: an element was read whole. */
static int BerEnded(const BerReader &reader) {
    return reader.At == reader.End;
}

/* BerInteger - an INTEGER of 1 to 4 bytes into *value, two's complement. */
static int BerInteger(BerReader &reader, LONG *value) {
    BerReader contents;
    DWORD size, i, bits;
    if (!BerRead(reader, BER_INTEGER, &contents)) return 0;
    size = (DWORD)(contents.End - contents.At);
    if (size < 1 || size > 4) return 0;
    bits = (contents.At[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (i = 0; i < size; i++) bits = (bits << 8) | contents.At[i];
    *value = (LONG)bits;
    return 1;
}

/* BerOctets - an OCTET STRING: its bytes and their count. */
static int BerOctets(BerReader &reader, const BYTE **bytes, DWORD *size) {
    BerReader contents;
    if (!BerRead(reader, BER_OCTET_STRING, &contents)) return 0;
    *bytes = contents.At;
    *size = (DWORD)(contents.End - contents.At);
    return 1;
}

/* BerOidIs - an OBJECT IDENTIFIER whose contents are exactly oid. */
static int BerOidIs(BerReader &reader, const BYTE *oid, DWORD size) {
    BerReader contents;
    DWORD i;
    if (!BerRead(reader, BER_OID, &contents) || (DWORD)(contents.End - contents.At) != size) return 0;
    for (i = 0; i < size && contents.At[i] == oid[i]; i++) {
    }
    return i == size;
}

/* BerBinding - the next variable binding, whose name must be oid: the
 * reader of its value, which is all that follows the name. */
static int BerBinding(BerReader &bindings, const BYTE *oid, DWORD size, BerReader *value) {
    return BerRead(bindings, BER_SEQUENCE, value) && BerOidIs(*value, oid, size);
}

/* ==== The acceptance ======================================================= */

/*
 * ParseStandardResponse - the acceptance test of one answer of length
 * bytes to the standard query sent with community.  Returns 1 and fills
 * the answer's node name (sysName) and location (sysLocation) when the
 * datagram is exactly one SNMPv1 message with that community holding a
 * GetResponse-PDU with request-id 5 and error-status 0 (noError) whose
 * three bindings are sysName.0 and sysLocation.0 with OCTET STRING values
 * and hrDeviceType.1 with the value hrDevicePrinter, in the order asked;
 * else 0, with the answer left as it was.  A sysName longer than 32
 * characters does not fit the port's settings and is refused, as the
 * discovery request's node name is; a location longer than 255 is cut,
 * as it is shown only.  error-index is not looked at.
 */
int ParseStandardResponse(const BYTE *data, int length, LPCSTR community, DiscoveryAnswer *answer) {
    BerReader datagram, message, pdu, bindings, name, location, type;
    const BYTE *text, *nameText, *locationText;
    DWORD size, nameSize, locationSize, i;
    LONG number;

    if (!data || !community || !answer || length <= 0) return 0;
    datagram.At = data;
    datagram.End = data + length;
    if (!BerRead(datagram, BER_SEQUENCE, &message) || !BerEnded(datagram)) return 0;

    /* version, community, PDU */
    if (!BerInteger(message, &number) || number != 0) return 0;
    if (!BerOctets(message, &text, &size)) return 0;
    for (i = 0; i < size && community[i] && community[i] == (CHAR)text[i]; i++) {
    }
    if (i != size || community[i]) return 0;
    if (!BerRead(message, SNMP_GET_RESPONSE, &pdu) || !BerEnded(message)) return 0;

    /* request-id, error-status, error-index, the bindings */
    if (!BerInteger(pdu, &number) || number != STANDARD_REQUEST_ID) return 0;
    if (!BerInteger(pdu, &number) || number != 0) return 0;
    if (!BerInteger(pdu, &number)) return 0;
    if (!BerRead(pdu, BER_SEQUENCE, &bindings) || !BerEnded(pdu)) return 0;

    if (!BerBinding(bindings, SYS_NAME_0, sizeof SYS_NAME_0, &name) ||
        !BerOctets(name, &nameText, &nameSize) || !BerEnded(name))
        return 0;
    if (!BerBinding(bindings, SYS_LOCATION_0, sizeof SYS_LOCATION_0, &location) ||
        !BerOctets(location, &locationText, &locationSize) || !BerEnded(location))
        return 0;
    if (!BerBinding(bindings, HR_DEVICE_TYPE_1, sizeof HR_DEVICE_TYPE_1, &type) ||
        !BerOidIs(type, HR_DEVICE_PRINTER, sizeof HR_DEVICE_PRINTER) || !BerEnded(type))
        return 0;
    if (!BerEnded(bindings)) return 0;

    if (nameSize > DISCOVERY_NAME_SIZE - 1) return 0;
    if (locationSize > DISCOVERY_LOCATION_SIZE - 1) locationSize = DISCOVERY_LOCATION_SIZE - 1;
    CopyBytes(answer->NodeName, nameText, nameSize);
    answer->NodeName[nameSize] = 0;
    CopyBytes(answer->Location, locationText, locationSize);
    answer->Location[locationSize] = 0;
    return 1;
}
