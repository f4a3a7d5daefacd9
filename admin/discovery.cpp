/*
 * discovery.cpp - the browse dialog (104): printers found on the local
 * network with one SNMPv1 broadcast.
 *
 * Owns the one definition of the discovery request (DiscoveryRequest) and
 * of the fixed positions at which an answer is accepted
 * (ParseDiscoveryResponse), the discovery thread, the collection timer,
 * the list's sort and the copy of the chosen printer into the port's edit
 * copies.
 *
 * With the product key's StandardDiscovery at 1, the thread also sends
 * the standard printer query (standardquery.cpp) from a socket of its
 * own, in the same collection window, and lists the printers that answer
 * it after the window, one row per address: an address that the
 * discovery request's answers have listed is not listed again, so those
 * rows stay as they are without the query.
 *
 * Each browse dialog has its own discovery state (BrowseState), so two
 * dialogs on two spooler threads never share a buffer or a flag.  The
 * state is shared by the dialog and its discovery thread and is freed by
 * whichever of the two lets go of it last: a dialog closed while the
 * thread still collects leaves the state to the thread, which sees that
 * the dialog is gone, sends nothing more to it and ends at its next turn.
 *
 * Divisions: the request and its settings; the acceptance test; the
 * state; the discovery thread; the standard query's printers; the list's
 * sort; the dialog.
 */
#include "admin.h"
#include "msgbox.h"
#include "resource.h"

/* Routines of this file used before their definition. */
static int CALLBACK CompareBrowseItems(LPARAM data1, LPARAM data2, LPARAM sortParam);

/* ==== The request and its settings ======================================= */

/* Build settings (CMake cache variables KTX_DISCOVERY_COMMUNITY and
 * KTX_DISCOVERY_ENTERPRISE, defined for every target of both builds).  The request has room for a community of
 * exactly six characters, and the enterprise number must take exactly two
 * bytes in the base-128 encoding of an object identifier. */
static_assert(sizeof(KTX_DISCOVERY_COMMUNITY) == 7,
              "DiscoveryCommunity must be exactly 6 characters");
static_assert(KTX_DISCOVERY_ENTERPRISE >= 128 && KTX_DISCOVERY_ENTERPRISE <= 16383,
              "DiscoveryEnterprise must be 128 to 16383 (two bytes of an OID)");

#define DC(i) ((BYTE)KTX_DISCOVERY_COMMUNITY[i])
#define E_HI ((BYTE)(0x80 | (KTX_DISCOVERY_ENTERPRISE / 128))) /* first base-128 byte of E */
#define E_LO ((BYTE)(KTX_DISCOVERY_ENTERPRISE % 128))          /* second byte of E */

/*
 * DiscoveryRequest - the one datagram broadcast to UDP port 161: an SNMPv1
 * GetRequest (RFC 1157 4.1.2) in BER with one-byte lengths throughout.
 */
const BYTE DiscoveryRequest[DISCOVERY_REQUEST_SIZE] = {
    0x30, 0x4D,                                     /*  0: message SEQUENCE, 77 bytes */
    0x02, 0x01, 0x00,                               /*  2: version INTEGER 0 (SNMPv1) */
    0x04, 0x06, DC(0), DC(1), DC(2), DC(3), DC(4), DC(5), /*  5: community */
    0xA0, 0x40,                                     /* 13: GetRequest-PDU, 64 bytes */
    0x02, 0x01, 0x04,                               /* 15: request-id INTEGER 4 */
    0x02, 0x01, 0x00,                               /* 18: error-status 0 */
    0x02, 0x01, 0x00,                               /* 21: error-index 0 */
    0x30, 0x35,                                     /* 24: variable bindings, 53 bytes */
    0x30, 0x12,                                     /* 26: first binding, 18 bytes */
    0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, E_HI, E_LO,
    0x02, 0x03, 0x04, 0x05, 0x02, 0x02, 0x00,       /* 28: 1.3.6.1.4.1.E.2.3.4.5.2.2.0 (filter) */
    0x05, 0x00,                                     /* 44: NULL */
    0x30, 0x11,                                     /* 46: second binding, 17 bytes */
    0x06, 0x0D, 0x2B, 0x06, 0x01, 0x04, 0x01, E_HI, E_LO,
    0x02, 0x03, 0x04, 0x01, 0x01, 0x00,             /* 48: 1.3.6.1.4.1.E.2.3.4.1.1.0 (node name) */
    0x05, 0x00,                                     /* 63: NULL */
    0x30, 0x0C,                                     /* 65: third binding, 12 bytes */
    0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x06, 0x00, /* 67: sysLocation.0 (RFC 1213) */
    0x05, 0x00,                                     /* 77: NULL */
};
static_assert(sizeof(DiscoveryRequest) == 79, "the request is 79 bytes");

constexpr u_short SNMP_PORT = 161;                /* RFC 1157 4: agents listen on UDP 161 */
constexpr DWORD COLLECT_MILLIS = 2000;            /* the collection window */
constexpr SIZE_T DISCOVERY_STACK = 1024;          /* stack asked for the thread */
constexpr int BROWSE_COLUMNS = 3;                 /* node name, IP address, location */
constexpr int COLUMN_WIDTH = 100;                 /* pixels */
constexpr int COMPARE_TEXT_SIZE = 33;             /* so at most 32 characters are compared */
constexpr DWORD STANDARD_PRINTERS_MAX = 64;       /* standard query's printers kept in one window */
constexpr int DOTTED_SIZE = 16;                   /* "255.255.255.255" and its zero */

/* SortDirection values. */
enum : BYTE { SORT_NONE = 0, SORT_ASCENDING = 1, SORT_DESCENDING = 2 };

/* ==== The acceptance test ================================================== */

/* Fixed positions of an answer laid out like the request (one-byte
 * lengths, a 6-byte community, the object identifiers as sent, an INTEGER
 * of one byte as the first value).  n is the node name's length. */
constexpr int AT_REQUEST_ID = 15;       /* 02 01 04: request-id 4 */
constexpr int AT_ERROR_STATUS = 18;     /* 02 01 00: noError */
constexpr int AT_FILTER_VALUE = 44;     /* 02 01 01: the filter object is 1 */
constexpr int AT_NAME_LENGTH = 65;      /* n; the name follows at 66 */
constexpr int AT_LOCATION_LENGTH = 79;  /* 79 + n: m; the location follows */

/* Has - the answer holds the three bytes a, b, c at pos. */
static int Has(const BYTE *data, int length, int pos, BYTE a, BYTE b, BYTE c) {
    return pos + 3 <= length && data[pos] == a && data[pos + 1] == b && data[pos + 2] == c;
}

/*
 * ParseDiscoveryResponse - the acceptance test of one received datagram
 * of length bytes.  Returns 1 and fills the answer's node name and
 * location when the nine required bytes hold their values, else 0 (the
 * answer is left as it was).  Only the length bytes received are read:
 * an answer shorter than a position the test reads is refused, so no byte
 * left in the buffer by an earlier datagram is ever taken.  A node name
 * longer than 32 characters does not fit the port's settings and is
 * refused as well.
 */
int ParseDiscoveryResponse(const BYTE *data, int length, DiscoveryAnswer *answer) {
    int nameLength, locationAt, locationLength;

    if (!data || !answer || length <= AT_NAME_LENGTH) return 0;
    if (!Has(data, length, AT_REQUEST_ID, 0x02, 0x01, 0x04)) return 0;
    if (!Has(data, length, AT_ERROR_STATUS, 0x02, 0x01, 0x00)) return 0;
    if (!Has(data, length, AT_FILTER_VALUE, 0x02, 0x01, 0x01)) return 0;
    nameLength = data[AT_NAME_LENGTH];
    if (nameLength > (int)DISCOVERY_NAME_SIZE - 1) return 0;
    locationAt = AT_LOCATION_LENGTH + nameLength;
    if (locationAt >= length) return 0;
    locationLength = data[locationAt];
    if (locationAt + 1 + locationLength > length) return 0;

    CopyBytes(answer->NodeName, data + AT_NAME_LENGTH + 1, (DWORD)nameLength);
    answer->NodeName[nameLength] = 0;
    CopyBytes(answer->Location, data + locationAt + 1, (DWORD)locationLength);
    answer->Location[locationLength] = 0;
    return 1;
}

/* ==== The state ============================================================ */

struct BrowseState;

/* StandardPrinter - an accepted answer to the standard query, kept until
 * the collection window ends; Address in network order. */
struct StandardPrinter {
    ULONG Address;
    DiscoveryAnswer Answer;
};

/* BrowseSortKey - the sort parameter of LVM_SORTITEMS: one per column, so
 * that the comparison finds its dialog's state and its column. */
struct BrowseSortKey {
    BrowseState *State;
    int Column;
};

/* CompareParam - the comparison function as LVM_SORTITEMS carries it, in
 * an LPARAM.  Taking it here as a PFNLVCOMPARE keeps the one cast in this
 * place, so a comparison of another calling convention does not compile. */
static LPARAM CompareParam(PFNLVCOMPARE compare) {
    return (LPARAM)compare;
}

/* SortList - LVM_SORTITEMS on the list with the column's key, on the
 * dialog's own thread (the discovery thread sorts through SendToList). */
static LRESULT SortList(HWND list, BrowseSortKey *key, PFNLVCOMPARE compare) {
    return SendMessageA(list, LVM_SORTITEMS, (WPARAM)key, CompareParam(compare));
}

/*
 * BrowseState - the discovery state of one browse dialog.  LocalAlloc'd
 * by InitBrowseDialog and kept in the list of open browse dialogs (a
 * window call that keeps it with the dialog can fail, and the state would
 * be lost with everything it holds); the discovery thread gets it as its
 * parameter.  Lock guards DiscoveryDone, Closed, Sending, SortDirection
 * and References; the other fields belong to one side.
 */
struct BrowseState {
    CRITICAL_SECTION Lock;
    LONG References;          /* dialog and thread; the last one frees */
    HWND Dialog;              /* the browse dialog */
    HWND List;                /* its list view (1033) */
    LONG DiscoveryDone;       /* the collection window has ended */
    LONG Closed;              /* the dialog is gone: send it nothing more */
    LONG Sending;             /* the thread is in a send to the list */
    HANDLE Thread;            /* the discovery thread; dialog's thread only */
    BYTE SortDirection[BROWSE_COLUMNS]; /* SORT_* per column */
    BrowseSortKey SortKeys[BROWSE_COLUMNS];
    DWORD Accepted;           /* accepted answers; numbers the rows from 1 */
    DiscoveryAnswer Answer;   /* the record of the last accepted answer */
    BYTE Buffer[DISCOVERY_BUFFER_SIZE]; /* the receive buffer; thread only */
    /* The standard query; thread only. */
    CHAR Community[STANDARD_COMMUNITY_SIZE];  /* its community, when it is sent */
    BYTE StandardRequest[STANDARD_REQUEST_MAX];
    DWORD StandardKept;                       /* entries of StandardPrinters */
    StandardPrinter StandardPrinters[STANDARD_PRINTERS_MAX]; /* in arrival order, one per address */
    BrowseState *NextOpen;    /* OpenBrowses; under MonitorLock */
};

/* The states of the browse dialogs now open, each found by its dialog. */
static BrowseState *OpenBrowses;

/* ReleaseBrowseState - drops one reference; the last frees the state. */
static void ReleaseBrowseState(BrowseState *state) {
    LONG left;
    EnterCriticalSection(&state->Lock);
    left = --state->References;
    LeaveCriticalSection(&state->Lock);
    if (left == 0) {
        DeleteCriticalSection(&state->Lock);
        LocalFree(state);
    }
}

/* StateFlag - reads a flag of the state under its lock. */
static LONG StateFlag(BrowseState *state, LONG *flag) {
    LONG value;
    EnterCriticalSection(&state->Lock);
    value = *flag;
    LeaveCriticalSection(&state->Lock);
    return value;
}

static BrowseState *StateOf(HWND dialog) {
    BrowseState *state;
    EnterMonitorLock();
    for (state = OpenBrowses; state && state->Dialog != dialog; state = state->NextOpen) {
    }
    LeaveMonitorLock();
    return state;
}

/*
 * SendToList - the discovery thread's send of a message to the dialog's
 * list; its result, or 0 without a send once the dialog is closed.  The
 * look at Closed and the mark of the send (Sending) are one step under
 * Lock, and the dialog's WM_DESTROY, which sets Closed under Lock, waits
 * until no send is marked before the list is destroyed (EndBrowseState).
 * So the list's handle names the list for as long as a send can use it:
 * once the list is gone, its value may be handed to any new window.  The
 * send itself holds no lock, as the list's procedure (the sort's
 * comparison) takes Lock on the dialog's thread.
 */
static LRESULT SendToList(BrowseState *state, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    EnterCriticalSection(&state->Lock);
    if (state->Closed) {
        LeaveCriticalSection(&state->Lock);
        return 0;
    }
    state->Sending = 1;
    LeaveCriticalSection(&state->Lock);
    result = SendMessageA(state->List, message, wParam, lParam);
    EnterCriticalSection(&state->Lock);
    state->Sending = 0;
    LeaveCriticalSection(&state->Lock);
    return result;
}

/* ==== The discovery thread ================================================ */

/*
 * DiscoveryTimerProc - the collection timer's callback, on the dialog's
 * thread: sets DiscoveryDone of the dialog's discovery and removes the
 * timer, which has done its one task.
 */
static void CALLBACK DiscoveryTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time) {
    BrowseState *state = StateOf(window);
    KillTimer(window, id);
    if (!state) return;
    EnterCriticalSection(&state->Lock);
    state->DiscoveryDone = 1;
    LeaveCriticalSection(&state->Lock);
}

/* RowHolds - whether the list's row has the item data answer; 0 once
 * the dialog is closed. */
static int RowHolds(BrowseState *state, int row, DWORD answer) {
    LVITEMA item;
    ZeroBytes(&item, sizeof item);
    item.mask = LVIF_PARAM;
    item.iItem = row;
    return SendToList(state, LVM_GETITEMA, 0, (LPARAM)&item) && item.lParam == (LPARAM)answer;
}

/* AddBrowseRow - appends an accepted answer from sender as a row, its
 * item data the answer's number (Accepted); sends nothing once the dialog
 * is closed. */
static void AddBrowseRow(BrowseState *state, struct in_addr sender, DiscoveryAnswer *answer) {
    LVITEMA item;
    LPSTR dotted = inet_ntoa(sender);
    int row = (int)SendToList(state, LVM_GETITEMCOUNT, 0, 0);

    ZeroBytes(&item, sizeof item);
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.iSubItem = 0;
    item.pszText = answer->NodeName;
    item.lParam = (LPARAM)state->Accepted;
    row = (int)SendToList(state, LVM_INSERTITEMA, 0, (LPARAM)&item);
    /* A send that failed says 0, which is also a row: the answer's
     * address and location go only to the row that holds the answer. */
    if (row < 0 || !RowHolds(state, row, state->Accepted)) return;
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = 1;
    item.pszText = dotted ? dotted : (LPSTR) "";
    SendToList(state, LVM_SETITEMA, 0, (LPARAM)&item);
    item.iSubItem = 2;
    item.pszText = answer->Location;
    SendToList(state, LVM_SETITEMA, 0, (LPARAM)&item);
}

/* ReceiveOne - one datagram from the non-blocking socket into the
 * receive buffer, with its sender: its length, 0 when nothing came (or a
 * datagram larger than the buffer, which no answer is: it is dropped),
 * -1 on any other error. */
static int ReceiveOne(BrowseState *state, SOCKET s, struct sockaddr_in *from) {
    int fromLength = sizeof *from;
    int got, error;
    ZeroBytes(from, sizeof *from);
    got = recvfrom(s, (char *)state->Buffer, sizeof state->Buffer, 0, (struct sockaddr *)from, &fromLength);
    if (got != SOCKET_ERROR) return got;
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEMSGSIZE ? 0 : -1;
}

/* KeepStandardPrinter - one datagram of got bytes from sender on the
 * standard query's socket: an accepted answer is kept for the end of the
 * window, unless its address has been kept already or the table is full. */
static void KeepStandardPrinter(BrowseState *state, int got, ULONG sender) {
    StandardPrinter *slot;
    DWORD i;
    if (state->StandardKept >= STANDARD_PRINTERS_MAX) return;
    for (i = 0; i < state->StandardKept; i++)
        if (state->StandardPrinters[i].Address == sender) return;
    slot = &state->StandardPrinters[state->StandardKept];
    if (!ParseStandardResponse(state->Buffer, got, state->Community, &slot->Answer)) return;
    slot->Address = sender;
    state->StandardKept++;
}

/*
 * CollectAnswers - reads answers from the non-blocking socket s until the
 * timer or the thread's own count of 2000 ms ends the window (from the
 * send), the dialog goes away, or recvfrom on s fails.  One datagram a
 * turn; and one from the standard query's socket q when it is open (a
 * failure there ends only its reading).
 */
static void CollectAnswers(BrowseState *state, SOCKET s, SOCKET q, DWORD sentAt) {
    while (!StateFlag(state, &state->DiscoveryDone) && !StateFlag(state, &state->Closed) &&
           GetTickCount() - sentAt < COLLECT_MILLIS) {
        struct sockaddr_in from;
        int got;

        Sleep(1);
        got = ReceiveOne(state, s, &from);
        if (got < 0) break;
        if (got > 0 && ParseDiscoveryResponse(state->Buffer, got, &state->Answer)) {
            if (StateFlag(state, &state->Closed)) break;
            state->Accepted++;
            AddBrowseRow(state, from.sin_addr, &state->Answer);
        }
        if (q != INVALID_SOCKET) {
            got = ReceiveOne(state, q, &from);
            if (got < 0) q = INVALID_SOCKET;
            else if (got > 0) KeepStandardPrinter(state, got, from.sin_addr.s_addr);
        }
    }
}

/* ==== The standard query's printers ======================================= */

/*
 * SendStandardQuery - when the product key turns it on, sends the
 * standard query to the broadcast address to, from a non-blocking socket
 * of its own (so that its answers never meet the discovery request's
 * acceptance test).  The socket, to be read and closed by the caller, or
 * INVALID_SOCKET when the query is off or could not be sent.
 */
static SOCKET SendStandardQuery(BrowseState *state, const struct sockaddr_in *to) {
    ULONG nonBlocking = 1;
    int broadcast = 1;
    DWORD size;
    SOCKET q;

    if (!ReadStandardSettings(state->Community)) return INVALID_SOCKET;
    size = BuildStandardRequest(state->Community, state->StandardRequest);
    if (!size) return INVALID_SOCKET;
    q = socket(AF_INET, SOCK_DGRAM, 0);
    if (q == INVALID_SOCKET) return INVALID_SOCKET;
    if (ioctlsocket(q, FIONBIO, &nonBlocking) == 0 &&
        setsockopt(q, SOL_SOCKET, SO_BROADCAST, (const char *)&broadcast, sizeof broadcast) == 0 &&
        sendto(q, (const char *)state->StandardRequest, (int)size, 0, (const struct sockaddr *)to,
               sizeof *to) != SOCKET_ERROR)
        return q;
    closesocket(q);
    return INVALID_SOCKET;
}

/* ListHasAddress - whether a row of the list shows the address (network
 * order) in its IP column; 0 once the dialog is closed. */
static int ListHasAddress(BrowseState *state, ULONG address) {
    CHAR dotted[DOTTED_SIZE];
    LVITEMA item;
    int rows = (int)SendToList(state, LVM_GETITEMCOUNT, 0, 0);
    int row;
    for (row = 0; row < rows; row++) {
        ZeroBytes(&item, sizeof item);
        dotted[0] = 0;
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.iSubItem = 1;
        item.pszText = dotted;
        item.cchTextMax = DOTTED_SIZE;
        if (!SendToList(state, LVM_GETITEMA, 0, (LPARAM)&item)) continue;
        if (item.pszText && item.pszText != dotted) CopyText(dotted, item.pszText, DOTTED_SIZE);
        if (inet_addr(dotted) == address) return 1;
    }
    return 0;
}

/* AddStandardPrinters - at the end of the window, the standard query's
 * printers as rows, numbered on after the discovery request's, except
 * those whose address a row already shows. */
static void AddStandardPrinters(BrowseState *state) {
    DWORD i;
    for (i = 0; i < state->StandardKept && !StateFlag(state, &state->Closed); i++) {
        StandardPrinter *printer = &state->StandardPrinters[i];
        struct in_addr sender;
        if (ListHasAddress(state, printer->Address)) continue;
        sender.s_addr = printer->Address;
        state->Accepted++;
        AddBrowseRow(state, sender, &printer->Answer);
    }
}

/*
 * DiscoverPrinters - the discovery thread: broadcasts the request,
 * collects the answers for 2000 ms into the dialog's list, then sorts the
 * list by node name and ends.  parameter is the dialog's BrowseState;
 * the thread holds one reference to it and drops it last thing.
 */
static DWORD WINAPI DiscoverPrinters(LPVOID parameter) {
    BrowseState *state = (BrowseState *)parameter;
    WSADATA wsa;
    SOCKET s = INVALID_SOCKET, q = INVALID_SOCKET;
    ULONG nonBlocking = 1;
    int broadcast = 1;
    struct sockaddr_in to;

    if (WSAStartup(0x0101, &wsa) != 0) {
        ReleaseBrowseState(state);
        return 0;
    }
    ZeroBytes(&to, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(SNMP_PORT);
    to.sin_addr.s_addr = inet_addr("255.255.255.255");

    s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&broadcast, sizeof broadcast) == 0 &&
        sendto(s, (const char *)DiscoveryRequest, sizeof DiscoveryRequest, 0,
               (const struct sockaddr *)&to, sizeof to) != SOCKET_ERROR) {
        /* The collection timer is the dialog's: its thread set it (only
         * a window's own thread may) and removes it.  The window counts
         * from the discovery request's send; the standard query goes
         * right after it. */
        DWORD sentAt = GetTickCount();
        q = SendStandardQuery(state, &to);
        CollectAnswers(state, s, q, sentAt);
        AddStandardPrinters(state);
    }
    if (q != INVALID_SOCKET) closesocket(q);
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();

    /* The rows come out by node name, ascending. */
    EnterCriticalSection(&state->Lock);
    state->DiscoveryDone = 1;
    state->SortDirection[0] = SORT_ASCENDING;
    LeaveCriticalSection(&state->Lock);
    SendToList(state, LVM_SORTITEMS, (WPARAM)&state->SortKeys[0], CompareParam(CompareBrowseItems));
    ReleaseBrowseState(state);
    return 0;
}

/* ==== The list's sort ====================================================== */

/* ReadListText - the text of a row's sub-item into buffer (size bytes);
 * 1, or 0 when the list has no such row. */
static int ReadListText(HWND list, int row, int subItem, LPSTR buffer, int size) {
    LVITEMA item;
    ZeroBytes(&item, sizeof item);
    buffer[0] = 0;
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = subItem;
    item.pszText = buffer;
    item.cchTextMax = size;
    if (row < 0 || !SendMessageA(list, LVM_GETITEMA, 0, (LPARAM)&item)) return 0;
    /* The control may answer with a pointer to its own copy. */
    if (item.pszText && item.pszText != buffer) CopyText(buffer, item.pszText, (DWORD)size);
    return 1;
}

/* ReadItemText - the text in column of the row whose item data is data. */
static int ReadItemText(HWND list, LPARAM data, int column, LPSTR buffer) {
    LVFINDINFOA find;
    int row;
    ZeroBytes(&find, sizeof find);
    find.flags = LVFI_PARAM;
    find.lParam = data;
    row = (int)SendMessageA(list, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&find);
    return ReadListText(list, row, column, buffer, COMPARE_TEXT_SIZE);
}

/* CompareBytes - unsigned, case-sensitive: -1, 0 or 1. */
static int CompareBytes(LPCSTR a, LPCSTR b) {
    const BYTE *x = (const BYTE *)a, *y = (const BYTE *)b;
    while (*x && *x == *y) {
        x++;
        y++;
    }
    return *x < *y ? -1 : *x > *y ? 1 : 0;
}

/*
 * CompareBrowseItems - the list's comparison callback, on the dialog's
 * thread: rows by their item data, in the column of the sort key given as
 * the sort parameter (a BrowseSortKey).  The IP column compares as
 * unsigned addresses (a text that is no address as 255.255.255.255), the
 * others as bytes; a column sorted descending reverses the result.  -1
 * when either row cannot be read.
 */
static int CALLBACK CompareBrowseItems(LPARAM data1, LPARAM data2, LPARAM sortParam) {
    BrowseSortKey *key = (BrowseSortKey *)sortParam;
    CHAR text1[COMPARE_TEXT_SIZE], text2[COMPARE_TEXT_SIZE];
    WSADATA wsa;
    BYTE direction;
    int result;

    if (!key || !key->State || key->Column < 0 || key->Column >= BROWSE_COLUMNS) return -1;
    if (!ReadItemText(key->State->List, data1, key->Column, text1) ||
        !ReadItemText(key->State->List, data2, key->Column, text2))
        return -1;
    if (key->Column == 1 && WSAStartup(0x0101, &wsa) == 0) {
        ULONG a = ntohl(inet_addr(text1)), b = ntohl(inet_addr(text2));
        WSACleanup();
        result = a < b ? -1 : a > b ? 1 : 0;
    } else {
        result = CompareBytes(text1, text2);
    }
    EnterCriticalSection(&key->State->Lock);
    direction = key->State->SortDirection[key->Column];
    LeaveCriticalSection(&key->State->Lock);
    return direction == SORT_DESCENDING ? -result : result;
}

/* SortByColumn - a click on column c's title: flips its direction (a
 * column not yet sorted goes ascending) and sorts.  The sort's result. */
static LRESULT SortByColumn(BrowseState *state, int column) {
    if (!state || column < 0 || column >= BROWSE_COLUMNS) return 0;
    EnterCriticalSection(&state->Lock);
    state->SortDirection[column] =
        state->SortDirection[column] == SORT_ASCENDING ? SORT_DESCENDING : SORT_ASCENDING;
    LeaveCriticalSection(&state->Lock);
    return SortList(state->List, &state->SortKeys[column], CompareBrowseItems);
}

/* ==== The dialog =========================================================== */

/*
 * CopySelectedPrinter - writes the selected row's node name and IP address
 * into the port's PrinterAddrEdit and PrinterIPEdit.  1 when both were
 * copied; 0 with no row selected (the dialog stays open) or a failed read.
 */
static int CopySelectedPrinter(HWND dialog) {
    PortEntry *port = (PortEntry *)GetWindowLongPtrA(dialog, GWLP_USERDATA);
    HWND list = GetDlgItem(dialog, IDC_PRINTERLIST);
    int row;

    if (!port || !list) return 0;
    row = (int)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_SELECTED, 0));
    if (row < 0) return 0;
    if (!ReadListText(list, row, 0, port->PrinterAddrEdit, ADDR_SIZE)) return 0;
    if (!ReadListText(list, row, 1, port->PrinterIPEdit, ADDR_SIZE)) return 0;
    return 1;
}

/* InsertBrowseColumn - one left-aligned column of 100 pixels. */
static void InsertBrowseColumn(HWND list, int index, LPCSTR title) {
    LVCOLUMNA column;
    ZeroBytes(&column, sizeof column);
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = COLUMN_WIDTH;
    column.pszText = (LPSTR)title;
    column.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, (WPARAM)index, (LPARAM)&column);
}

/*
 * InitBrowseDialog - WM_INITDIALOG: keeps the port as the dialog's user
 * data, makes the discovery state, the three columns, and starts the
 * discovery thread.  Without memory for the state the dialog opens with
 * an empty list and no discovery.  Returns TRUE.
 */
static BOOL InitBrowseDialog(HWND window, PortEntry *port) {
    BrowseState *state = (BrowseState *)LocalAlloc(LPTR, sizeof(BrowseState));
    HWND list = GetDlgItem(window, IDC_PRINTERLIST);
    DWORD threadId;
    int i;

    SetForegroundWindow(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetFocus(window);
    SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)port);

    InsertBrowseColumn(list, 0, "Node Name");
    InsertBrowseColumn(list, 1, "IP Address");
    InsertBrowseColumn(list, 2, "Location");

    if (state) {
        InitializeCriticalSection(&state->Lock);
        state->Dialog = window;
        state->List = list;
        EnterMonitorLock();
        state->NextOpen = OpenBrowses;
        OpenBrowses = state;
        LeaveMonitorLock();
        for (i = 0; i < BROWSE_COLUMNS; i++) {
            state->SortDirection[i] = SORT_NONE;
            state->SortKeys[i].State = state;
            state->SortKeys[i].Column = i;
        }
        /* The 2000 ms timer of the collection, on the dialog's window,
         * which only this thread may give a timer.  Without it there is
         * no collection (the request still goes out). */
        if (!SetTimer(window, 0, COLLECT_MILLIS, DiscoveryTimerProc)) state->DiscoveryDone = 1;
        /* The dialog's reference, and the thread's, taken before it can run. */
        state->References = 2;
        state->Thread = CreateThread(NULL, DISCOVERY_STACK, DiscoverPrinters, state, 0, &threadId);
        if (!state->Thread) state->References = 1;
    }
    InvalidateRect(window, NULL, TRUE);
    return TRUE;
}

/* ChoosePrinter - OK, or a double-click on the list: the selected row
 * into the port's edit copies, and the dialog ends with 1.  0 when no row
 * was copied (the dialog stays open). */
static int ChoosePrinter(HWND dialog) {
    int copied = CopySelectedPrinter(dialog);
    if (copied) EndDialog(dialog, 1);
    return copied;
}

/* EndBrowseState - WM_DESTROY: tells the thread the dialog is gone, waits
 * until the thread is in no send to the list (handling the message sent
 * meanwhile, so the send can end; the list is destroyed after this),
 * closes the thread's handle (the thread runs on until its next turn) and
 * lets go of the state. */
static void EndBrowseState(HWND dialog) {
    BrowseState *state = StateOf(dialog);
    BrowseState **link;
    MSG message;
    if (!state) return;
    EnterMonitorLock();
    for (link = &OpenBrowses; *link != state; link = &(*link)->NextOpen) {
    }
    *link = state->NextOpen;
    LeaveMonitorLock();
    EnterCriticalSection(&state->Lock);
    state->Closed = 1;
    LeaveCriticalSection(&state->Lock);
    while (StateFlag(state, &state->Sending)) {
        /* A look at the queue handles the messages sent to this thread. */
        PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    if (state->Thread) CloseHandle(state->Thread);
    state->Thread = NULL;
    ReleaseBrowseState(state);
}

/*
 * BrowseDlgProc - dialog procedure of the browse dialog (104).  The
 * creation parameter is the PortEntry being configured.  Ends with 1
 * when a printer was chosen (OK or a double-click on a selected row) and
 * copied into the port's edit copies, 0 on Cancel.
 */
extern "C" INT_PTR CALLBACK BrowseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    BrowseState *state;

    switch (message) {
    case WM_INITDIALOG:
        return InitBrowseDialog(window, (PortEntry *)lParam);
    case WM_NOTIFY: {
        const NMHDR *header = (const NMHDR *)lParam;
        if (!header || header->idFrom != IDC_PRINTERLIST) return 0;
        if (header->code == (UINT)LVN_COLUMNCLICK)
            return SortByColumn(StateOf(window), ((const NMLISTVIEW *)lParam)->iSubItem);
        if (header->code == (UINT)NM_DBLCLK) return ChoosePrinter(window);
        return 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            return ChoosePrinter(window);
        case IDCANCEL:
            EndDialog(window, 0);
            return 0;
        case IDC_HELPBUTTON:
            return ShowPortHelp(window);
        default:
            return 0;
        }
    case WM_DESTROY:
        EndBrowseState(window);
        return 0;
    default:
        /* Once the collection is over, the thread's handle is closed. */
        state = StateOf(window);
        if (state && state->Thread && StateFlag(state, &state->DiscoveryDone)) {
            CloseHandle(state->Thread);
            state->Thread = NULL;
        }
        return 0;
    }
}
