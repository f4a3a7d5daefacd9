/*
 * admin.h - port administration (target ktx_admin: addport.cpp,
 * configport.cpp, discovery.cpp, standardquery.cpp, msgbox.cpp): AddPort
 * and ConfigurePort,
 * which the monitor table calls, and the browse dialog.  Built on
 * ktx_ports only.
 */
#ifndef KTX_ADMIN_H
#define KTX_ADMIN_H

#include "../monitor/ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_ADMIN)
#error "admin/admin.h belongs to ktx_admin: link ktx_admin to use it"
#endif

BOOL WINAPI LocalmonAddPort(LPSTR server, HWND window, LPSTR monitorName);
BOOL WINAPI LocalmonConfigurePort(LPSTR server, HWND window, LPSTR portName);

/* TlsIndex - the message boxes' slot (msgbox.cpp), allocated by
 * DllEntryPoint at process attach. */
extern DWORD TlsIndex;

/* BrowseDlgProc has C linkage so that the host's simulator can find it in
 * the module for its discover command. */
extern "C" INT_PTR CALLBACK BrowseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* ---- Reached from outside only by the tests ----------------------------- */

/* The printer discovery request and its acceptance test (discovery.cpp). */
constexpr DWORD DISCOVERY_REQUEST_SIZE = 79;   /* the SNMPv1 GetRequest broadcast */
constexpr DWORD DISCOVERY_BUFFER_SIZE = 1500;  /* one received answer */
constexpr DWORD DISCOVERY_NAME_SIZE = 33;      /* node name, at most 32 characters */
constexpr DWORD DISCOVERY_LOCATION_SIZE = 256; /* location, at most 255 characters */

/* DiscoveryAnswer - what an accepted answer gives: two terminated texts. */
struct DiscoveryAnswer {
    CHAR NodeName[DISCOVERY_NAME_SIZE];
    CHAR Location[DISCOVERY_LOCATION_SIZE];
};

extern const BYTE DiscoveryRequest[DISCOVERY_REQUEST_SIZE];
int ParseDiscoveryResponse(const BYTE *data, int length, DiscoveryAnswer *answer);

/* The standard printer query beside it, off unless the product key's
 * StandardDiscovery is 1 (standardquery.cpp; discovery.cpp sends it). */
constexpr DWORD STANDARD_COMMUNITY_SIZE = 65; /* StandardCommunity, at most 64 characters */
constexpr DWORD STANDARD_REQUEST_MAX = 129;   /* the GetRequest with the longest community */

int ReadStandardSettings(LPSTR community);
DWORD BuildStandardRequest(LPCSTR community, BYTE *request);
int ParseStandardResponse(const BYTE *data, int length, LPCSTR community, DiscoveryAnswer *answer);

/* The port-name dialog and its character rule (addport.cpp). */
LPSTR PromptPortName(HWND window);
int CheckPortNameChars(LPCSTR text);

#endif /* KTX_ADMIN_H */
