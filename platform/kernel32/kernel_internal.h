/*
 * kernel_internal.h - what the kernel area's own files share: the handle
 * table and its object kinds, the one wait lock of waitable objects, the
 * clock, and the device records.  Not for other areas or tests.
 */
#ifndef KTX_KERNEL_INTERNAL_H
#define KTX_KERNEL_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "w32kernel.h"

/* KTX_UNDER_ASAN / KTX_UNDER_TSAN - built with AddressSanitizer or
 * ThreadSanitizer (by gcc or clang): the paths that those tools could not
 * watch are left out there. */
#if defined(__SANITIZE_ADDRESS__)
#define KTX_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KTX_UNDER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(KTX_UNDER_ASAN)
#define KTX_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(KTX_UNDER_TSAN)
#define KTX_UNDER_TSAN 1
#endif
#endif
#ifndef KTX_UNDER_ASAN
#define KTX_UNDER_ASAN 0
#endif
#ifndef KTX_UNDER_TSAN
#define KTX_UNDER_TSAN 0
#endif

namespace kernel32 {

enum class Kind { File, Device, Event, Thread, Find };

/* One kernel object behind a handle. */
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
};

/* The handle table.  AddHandle takes a reference to the object; Lookup
 * gives one (NULL for a handle that is not open or of another kind);
 * RemoveHandle drops the table's reference and returns it. */
HANDLE AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HANDLE handle);

/* BorrowObject / ReturnObject - the object of a handle for the span of
 * one short call, without a counted reference: a close of the handle
 * meanwhile waits until the borrow is returned (*held, set only when an
 * object is given).  One borrow per thread at a time.  NULL for a handle
 * that is not open, and for one past the slots (Lookup finds those).
 * Both are of the WINAPI convention and, after a thread's first borrow,
 * call nothing, so that a WINAPI call's fast path (WriteFile) that uses
 * them calls nothing of the other convention, whose registers it would
 * otherwise have to save and restore on every call. */
__attribute__((visibility("hidden"))) Object *WINAPI BorrowObject(HANDLE handle, void **held);
__attribute__((visibility("hidden"))) void WINAPI ReturnObject(void *held);
std::shared_ptr<Object> RemoveHandle(HANDLE handle);
void ClearHandles();
int CountHandles(bool filesOnly);

/* Waitable objects (events, threads) keep their state under WaitLock and
 * wake waiters with WaitCv; a clock move wakes them too. */
std::mutex &WaitLock();
std::condition_variable &WaitCv();

/* Waits on WaitCv (lock held) until done() or the clock reaches the
 * deadline; returns true when done() held.  With a caller's name, a wait
 * without a deadline that lasts longer than the endless-wait limit (real
 * time) stops the test program with a message naming the caller. */
bool WaitUntil(std::unique_lock<std::mutex> &lock, uint64_t deadline,
               const std::function<bool()> &done, const char *caller = nullptr);
constexpr uint64_t kNever = UINT64_MAX;

/* Close hooks of the file area for kinds File/Device/Find. */
BOOL CloseFileObject(const std::shared_ptr<Object> &object);

/* Devices (devices.cpp). */
struct DeviceState;
DeviceState *FindDevice(const std::string &name);  /* NULL: not a device name */
std::string DeviceNameOf(const std::string &name);  /* "COM1" or "" */
/* Open/close bookkeeping; OpenDevice fails with a Win32 error or 0. */
DWORD OpenDevice(DeviceState *dev, DWORD access, DWORD share);
void CloseDevice(DeviceState *dev, DWORD access, DWORD share);
BOOL DeviceWrite(DeviceState *dev, const void *buffer, DWORD count, LPDWORD written);
BOOL DeviceRead(DeviceState *dev, void *buffer, DWORD count, LPDWORD read);
void ResetDevices();

/* Files (files.cpp): the device record behind a file handle, or NULL. */
DeviceState *DeviceOfHandle(HANDLE handle, bool *isFile);

/* Case-insensitive ASCII comparison used by names and INI keys. */
bool EqualNoCase(const std::string &a, const std::string &b);

} // namespace kernel32

#endif /* KTX_KERNEL_INTERNAL_H */
