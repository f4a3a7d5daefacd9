/*
 * crt.h - the small runtime of our own (monitor/crt.cpp).
 *
 * The DLL links no C runtime, so these stand in for the few C library
 * calls the system needs, with the C library's semantics.  Part of the
 * lowest layer, ktx_ports, with the port list and its settings.
 */
#ifndef KTX_CRT_H
#define KTX_CRT_H

#include "../platform/win32.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_PORTS)
#error "monitor/crt.h belongs to ktx_ports: link ktx_ports to use it"
#endif

LONG KtxAtol(LPCSTR text);
int KtxAtoi(LPCSTR text);
/* CopyText - copies src into a field of size bytes, cutting it to size-1
 * characters; the field always ends with a zero.  Returns 1 when the whole
 * text fitted, 0 when it was cut (or size is 0). */
int CopyText(LPSTR dst, LPCSTR src, DWORD size);
void ZeroBytes(void *dst, DWORD size);
void CopyBytes(void *dst, const void *src, DWORD size);

#endif /* KTX_CRT_H */
