/*
 * w32base.h - the fundamental Win32 types, calling conventions and the
 * error codes shared by every area of the host platform.
 *
 * The host build declares only the subset of Win32 that the system calls,
 * with the documented names, sizes and values.  DWORD is 32-bit unsigned
 * on a 64-bit host too; WINAPI and CALLBACK are the host's second
 * calling convention (see below).
 * Each area (kernel, user, sockets, spooler, network) adds its own header
 * beside this one; platform/win32.h includes them all.
 */
#ifndef KTX_W32BASE_H
#define KTX_W32BASE_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

/* On x86-64, WINAPI and CALLBACK name the other calling convention of the
 * machine, so that, as with stdcall on the 32-bit target, a function of
 * the default convention has another type than the pointer a system call
 * takes: a callback declared without CALLBACK does not compile here
 * either.  Calls between the two conventions are the compiler's work. */
#if defined(__x86_64__)
#define WINAPI __attribute__((ms_abi))
#define CALLBACK __attribute__((ms_abi))
#else
#define WINAPI
#define CALLBACK
#endif
#define APIENTRY
#define WINAPIV

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;

typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *PVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef char *PSTR;
typedef BYTE *LPBYTE;
typedef BYTE *PBYTE;
typedef DWORD *LPDWORD;
typedef DWORD *PDWORD;
typedef LONG *LPLONG;
typedef LONG *PLONG;
typedef WORD *LPWORD;
typedef BOOL *LPBOOL;
typedef INT *LPINT;
typedef UINT *LPUINT;

/* Handles are opaque pointers, distinct types as with STRICT. */
typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;
#define KTX_DECLARE_HANDLE(name) struct name##__ { int unused; }; typedef struct name##__ *name
KTX_DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
KTX_DECLARE_HANDLE(HWND);
KTX_DECLARE_HANDLE(HKEY);
KTX_DECLARE_HANDLE(HHOOK);
KTX_DECLARE_HANDLE(HICON);
KTX_DECLARE_HANDLE(HMENU);
KTX_DECLARE_HANDLE(HRSRC);
typedef HKEY *PHKEY;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef intptr_t (WINAPI *FARPROC)(void);

#ifndef NULL
#define NULL 0
#endif
#define FALSE 0
#define TRUE 1

#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a) & 0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)((DWORD_PTR)(a) & 0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

/* Error codes (winerror.h values). */
#define NO_ERROR 0L
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_OUT_OF_PAPER 28L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_IO_DEVICE 1117L
#define ERROR_COUNTER_TIMEOUT 1121L
#define ERROR_NO_NETWORK 1222L
#define ERROR_CANCELLED 1223L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_HOOK_NOT_INSTALLED 1431L
#define ERROR_INVALID_HOOK_HANDLE 1404L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_UNKNOWN_PORT 1796L
#define ERROR_INVALID_DATA 13L
#define ERROR_NO_MORE_ITEMS_NET ERROR_NO_MORE_ITEMS

#endif /* KTX_W32BASE_H */
