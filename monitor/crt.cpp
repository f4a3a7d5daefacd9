/*
 * crt.cpp - the small runtime that stands in for the C library.
 *
 * The windows DLL links neither the C nor the C++ runtime, so the few
 * library routines the system needs are here, with the C library's
 * semantics, together with the one bounded copy helper that fills every
 * fixed-width text field.  The compiler may also emit calls to memset and
 * memcpy on its own; the windows build gets those from this file too.
 */
#include "crt.h"

/*
 * KtxAtol - the C library's atol: leading white space, an optional sign,
 * then decimal digits up to the first other character; no digits give 0.
 * Overflow wraps as 32-bit arithmetic does (the C library leaves it
 * undefined).
 */
LONG KtxAtol(LPCSTR text) {
    DWORD value = 0;
    int negative = 0;
    if (!text) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    while (*text >= '0' && *text <= '9') value = value * 10 + (DWORD)(*text++ - '0');
    return (LONG)(negative ? 0u - value : value);
}

/* KtxAtoi - the C library's atoi, with KtxAtol's rules. */
int KtxAtoi(LPCSTR text) { return (int)KtxAtol(text); }

int CopyText(LPSTR dst, LPCSTR src, DWORD size) {
    DWORD i = 0;
    if (size == 0) return 0;
    if (src) {
        for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
    }
    dst[i] = 0;
    return !src || src[i] == 0;
}

void ZeroBytes(void *dst, DWORD size) {
    volatile BYTE *p = (volatile BYTE *)dst;
    while (size--) *p++ = 0;
}

void CopyBytes(void *dst, const void *src, DWORD size) {
    BYTE *d = (BYTE *)dst;
    const BYTE *s = (const BYTE *)src;
    while (size--) *d++ = *s++;
}

#ifdef _WIN32
/* The compiler emits calls to these for structure copies and clears. */
extern "C" void *memset(void *dst, int value, size_t size) {
    volatile BYTE *p = (volatile BYTE *)dst;
    while (size--) *p++ = (BYTE)value;
    return dst;
}

extern "C" void *memcpy(void *dst, const void *src, size_t size) {
    volatile BYTE *d = (volatile BYTE *)dst;
    const BYTE *s = (const BYTE *)src;
    while (size--) *d++ = *s++;
    return dst;
}

extern "C" void *memmove(void *dst, const void *src, size_t size) {
    volatile BYTE *d = (volatile BYTE *)dst;
    const BYTE *s = (const BYTE *)src;
    if (d < s) {
        while (size--) *d++ = *s++;
    } else {
        d += size;
        s += size;
        while (size--) *--d = *--s;
    }
    return dst;
}
#endif
