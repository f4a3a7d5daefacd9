/*
 * sim_kernel.h - controls of the kernel area of the host machine: the
 * clock, local time, computer name, memory counts, files and disk, and the
 * simulated parallel and serial devices.
 *
 * Fault points of this area (see faults.h): "LocalAlloc", "LocalReAlloc",
 * "GlobalAlloc", "GlobalReAlloc", "GlobalLock" (ERROR_NOT_ENOUGH_MEMORY;
 * a block that cannot grow keeps its size), "CreateFileA"
 * (ERROR_ACCESS_DENIED), "ReadFile" (ERROR_READ_FAULT), "WriteFile"
 * (ERROR_WRITE_FAULT; files and devices), "CreateEventA", "CreateThread"
 * (ERROR_NOT_ENOUGH_MEMORY), "TlsAlloc" (TLS_OUT_OF_INDEXES), "GetComputerNameA"
 * (ERROR_GEN_FAILURE), "GetCommState", "SetCommState", "GetCommTimeouts",
 * "SetCommTimeouts", "ClearCommError" (ERROR_GEN_FAILURE), "GetDefaultCommConfigA"
 * (ERROR_NOT_ENOUGH_MEMORY).
 * Also: "SetEndOfFile", "DeleteFileA", "OpenFile", "GetFileAttributesA"
 * (ERROR_ACCESS_DENIED; nothing changes), "SetFilePointer" (ERROR_SEEK, 25),
 * "GetFileSize" (INVALID_FILE_SIZE, ERROR_GEN_FAILURE), "FindFirstFileA"
 * (ERROR_NOT_ENOUGH_MEMORY), "FindNextFileA", "PurgeComm", "DeviceIoControl"
 * (ERROR_GEN_FAILURE; nothing logged), "BuildCommDCBA" (ERROR_INVALID_PARAMETER,
 * the DCB unchanged), "TlsSetValue" (ERROR_INVALID_PARAMETER, the value
 * unchanged), "CloseHandle", "FindClose" (ERROR_INVALID_HANDLE, but the
 * handle is closed all the same: the caller holds nothing it could close
 * again).
 * Also "WriteProfileStringA" (ERROR_ACCESS_DENIED, WIN.INI unchanged),
 * "GetProfileStringA" (read as a WIN.INI that cannot be read: the default,
 * no error), "CreateDirectoryA" (ERROR_ACCESS_DENIED, nothing made),
 * "SetEvent" (ERROR_INVALID_HANDLE, the event unchanged) and
 * "WaitForSingleObject" (WAIT_FAILED at once, ERROR_INVALID_HANDLE,
 * nothing taken).
 *
 * A fresh machine (sim::ResetMachine): the tick count reads
 * kFreshTickCount, local time is the host's, the computer name is
 * "KTXHOST", no disk-full condition, every device in its default state,
 * no open kernel handles, all TLS slots free, WIN.INI absent.
 *
 * Drives: only C: exists; it is the machine root.  A path on another drive
 * or a UNC path fails with ERROR_PATH_NOT_FOUND (ERROR_BAD_NETPATH for
 * UNC); a path beginning with a backslash, and a relative path, are on C:
 * from its root directory.
 */
#ifndef KTX_SIM_KERNEL_H
#define KTX_SIM_KERNEL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "w32base.h"
#include "w32kernel.h"

namespace sim {

/* ---- Paths ---------------------------------------------------------------- */

/* HostPathOf - the Linux path of a Windows path on C:, found with the
 * machine's case-insensitive name lookup (existing components keep their
 * on-disk case, missing ones the case given); "" for a path on no drive. */
std::string HostPathOf(const std::string &windowsPath);

/* ---- Clock ---------------------------------------------------------------- */

/* The tick count of a fresh machine. */
constexpr DWORD kFreshTickCount = 10000000u;

/* ClockMs - the machine's monotonic millisecond clock (64-bit, never
 * wraps); GetTickCount is its low 32 bits.  It runs with real time, in
 * steps of ClockStepMs (below), and jumps when a test moves it.  Other
 * areas measure their time-outs and timers on it.  The time-outs of Sleep
 * and WaitForSingleObject run on the scheduler's clock instead, which
 * counts single milliseconds and moves with this one. */
uint64_t ClockMs();

/* AdvanceClock - moves the clock forward by ms at once; sleeping waits,
 * timers and listeners see the new time. */
void AdvanceClock(uint64_t ms);

/* SetTickCount - moves the clock forward (never back) to the next moment at
 * which GetTickCount reads value, e.g. just before the 2^32 wrap. */
void SetTickCount(DWORD value);

/* The clock's step: as on Windows 95/98, GetTickCount, GetLocalTime,
 * GetSystemTime and window timers move in steps of about 55 ms (the timer
 * interrupt), so that two readings within one step are equal; Sleep(1)
 * still lasts about 1 ms.  SetClockStep changes the
 * step (1 or 0: by the millisecond); a fresh machine has kClockStepMs.
 * A test that sets or moves the clock still sees exactly the move. */
constexpr DWORD kClockStepMs = 55u;
void SetClockStep(DWORD ms);
DWORD ClockStepMs();

/* AddClockListener - fn is called (on the thread that moved the clock, with
 * no kernel lock held) each time the clock is moved by AdvanceClock or
 * SetTickCount, so that other areas' sleeping waits re-check.  Returns an
 * id for RemoveClockListener.  Listeners outlive machine resets. */
int AddClockListener(std::function<void()> fn);
void RemoveClockListener(int id);

/* SetEndlessWaitLimit - how long (real milliseconds) WaitForSingleObject
 * or Sleep with INFINITE may wait before the test program stops with a
 * message naming the call: such a wait has no end on the machine's clock,
 * so a test that reaches one by mistake fails clearly instead of hanging.
 * Default kEndlessWaitLimit; a fresh machine restores it. */
constexpr DWORD kEndlessWaitLimit = 120000u;
void SetEndlessWaitLimit(DWORD ms);
/* EndlessWaitLimit - the limit now in force, for the other areas' waits
 * that have no end on the machine's clock. */
DWORD EndlessWaitLimit();

/* SetWaitHook - runs on the waiting thread each time WaitForSingleObject
 * is about to return, with the handle and the result, no kernel lock
 * held (a test can act in the moment between a wait's end and what its
 * caller does next); an empty function removes it, as does a fresh
 * machine. */
using WaitHookFn = std::function<void(HANDLE object, DWORD result)>;
void SetWaitHook(WaitHookFn hook);

/* FixLocalTime - GetLocalTime returns time from now on; each call after
 * that moves the fixed time on by stepMs milliseconds (0: stays fixed).
 * The day of the week is recomputed from the date.  FreeLocalTime goes
 * back to the host's local time. */
void FixLocalTime(const SYSTEMTIME &time, DWORD stepMs = 0);
void FreeLocalTime();

/* ---- Computer name, memory, handles, threads ------------------------------ */

void SetComputerName(const std::string &name);

/* Live blocks of LocalAlloc / GlobalAlloc not yet freed. */
int LiveLocalBlocks();
int LiveGlobalBlocks();

/* OpenHandles - kernel handles (files, devices, events, threads, searches)
 * not yet closed; OpenFileHandles - those of files and devices only. */
int OpenHandles();
int OpenFileHandles();

/* ThreadStackRequests - the stack sizes asked of CreateThread, in order.
 * (A thread gets at least 1 MiB on the host, as the reserve of a Windows
 * thread is never below its executable's default.) */
std::vector<SIZE_T> ThreadStackRequests();

/* LiveCriticalSections - initialised and not yet deleted. */
int LiveCriticalSections();

/* RunningThreads - threads of CreateThread whose routine has not returned
 * yet (whether or not their handle is closed).  WaitForRunningThreads -
 * waits up to realMs of real time until at most atMost run; true when they
 * did.  A test's end waits so for threads that end by themselves (a
 * network scan, a discovery) before it counts what is left alive. */
int RunningThreads();
bool WaitForRunningThreads(int atMost, int realMs);

/* ---- Idleness ------------------------------------------------------------- */

/* MachineThread - while it lives, the thread that made it counts as one
 * of the machine's threads, as those of CreateThread do while their
 * routine runs: a test's own thread that plays the spooler (calls
 * StartDocPort, WritePort ...) or the person at a dialog. */
class MachineThread {
public:
    MachineThread();
    ~MachineThread();
    MachineThread(const MachineThread &) = delete;
    MachineThread &operator=(const MachineThread &) = delete;

private:
    DWORD id_;
};

/* HostWait - while it lives, the thread that made it counts as blocked
 * (as in a wait of the machine) for as long as canEnd() is false: a test's
 * own gate, a host condition variable that holds a machine thread inside
 * a hook, made just before the thread waits on it.  canEnd is called from
 * other threads, with no lock of the machine held; it reads the gate's
 * state under the gate's own lock. */
class HostWait {
public:
    explicit HostWait(std::function<bool()> canEnd);
    ~HostWait();
    HostWait(const HostWait &) = delete;
    HostWait &operator=(const HostWait &) = delete;
    /* For the machine's look: the thread, when its wait began, and
     * whether it could end now. */
    DWORD Thread() const { return thread_; }
    uint64_t Order() const { return order_; }
    bool CanEnd() const { return canEnd_(); }

private:
    std::function<bool()> canEnd_;
    DWORD thread_;
    uint64_t order_;
};

/* WaitUntilIdle - waits, up to realMs of real time, until every machine
 * thread other than the caller is blocked: inside WaitForSingleObject or
 * Sleep whose object is not signalled and whose time is not up (a
 * time-out within 55 ms counts as running: a thread polling with Sleep(1)
 * is busy),
 * EnterCriticalSection of a section another thread holds, a blocking
 * Winsock call whose socket is not ready and whose queue holds nothing
 * for the hook, GetMessageA or another queue wait with nothing to
 * dispatch, SendMessageA to another thread's window not yet answered, or
 * a modal loop waiting for its person, or a HostWait.  True when that holds (at once
 * when it already does, and with no machine thread at all); false when
 * realMs passed first (a thread still running, or blocked somewhere the
 * machine does not see, such as a host call of a test's own).  Moves no
 * clock: a test that wants a sleeping thread to go on moves the clock and
 * waits again.  Safe from any thread. */
constexpr DWORD kIdleWaitLimit = 10000u;
bool WaitUntilIdle(DWORD realMs = kIdleWaitLimit);

/* MachineActivity - how many waits machine and other threads have begun
 * and ended so far: unchanged between two idle moments when nothing ran
 * in between (a clock move that woke no one, say). */
uint64_t MachineActivity();

/* ---- Disk ----------------------------------------------------------------- */

/* KeepShortNamesIn - the machine keeps the 8.3 short names of its files
 * in hostFile (a file beside drive C:, not on it), as a disk keeps them
 * in its directory entries: the names stored there are taken back now
 * (for the files that still exist), and every change is written there
 * atomically.  So a machine started again on the same directory (with
 * ResetMachine, then this call) gives each file the short name it had,
 * whatever the files' times.  "" stops keeping them.  A fresh machine
 * keeps them nowhere. */
void KeepShortNamesIn(const std::string &hostFile);

/* SetDiskFull - the next calls WriteFile calls to disk files fail with
 * ERROR_DISK_FULL, writing nothing (calls < 0: until ClearDiskFull). */
void SetDiskFull(int calls = -1);
void ClearDiskFull();

/* ---- Devices -------------------------------------------------------------- */

/* One DeviceIoControl call as the device saw it. */
struct IoctlCall {
    DWORD code;
    std::string input;   /* the input bytes */
    DWORD outSize;
};

/*
 * DeviceControl - the state of one simulated device (LPT1..LPT9,
 * COM1..COM9).  Get it with sim::Device("COM1") (any case, colon or not);
 * the reference stays valid for the life of the process.  Every method is
 * safe from any thread.
 */
class DeviceControl {
public:
    /* Write behaviour.  AcceptAll: each WriteFile takes every byte.
     * AcceptOnly(k): each WriteFile takes at most k bytes (k may be 0) and
     * succeeds.  Refuse(calls, bits): the next calls writes (< 0: until
     * AcceptAll/AcceptOnly) fail with 0 bytes written and last error
     * ERROR_WRITE_FAULT, add bits to the errors ClearCommError reports, and
     * take the device's write time-out (WriteTotalTimeoutConstant plus
     * multiplier times bytes) off the clock, as a device that waits and then
     * gives up.  When both write time-outs are 0 there is no total time-out:
     * such a WriteFile waits (a machine wait, under the endless-wait limit)
     * until the device accepts again (AcceptAll, AcceptOnly, Refuse(0)) or
     * is given a time-out (SetCommTimeouts, SetTimeouts), whatever the
     * clock does.  advanceClock false keeps the clock where it is: a device
     * that fails at once (no printer attached, a cable out), whatever its
     * time-outs. */
    void AcceptAll();
    void AcceptOnly(DWORD bytesPerWrite);
    void Refuse(int calls, DWORD commErrors, bool advanceClock = true);

    /* The pending ClearCommError bits (set directly, or by refused writes). */
    void SetCommErrors(DWORD bits);
    DWORD CommErrors() const;

    /* Output: every byte the device accepted, in order. */
    std::string Output() const;
    void ClearOutput();

    /* Input: bytes ReadFile will return (appended to any not yet read). */
    void AddInput(const std::string &bytes);

    /* The device's DCB and time-outs as the comm calls see them. */
    DCB State() const;
    void SetState(const DCB &dcb);
    COMMTIMEOUTS Timeouts() const;
    void SetTimeouts(const COMMTIMEOUTS &timeouts);

    /* Default configuration of the driver (GetDefaultCommConfigA): present
     * or not (COM ports have one, LPT ports do not on a fresh machine), its
     * DCB, and the size the driver needs (52 = sizeof(COMMCONFIG); larger to
     * model provider data). */
    void SetDefaultConfig(bool present);
    void SetDefaultConfigDcb(const DCB &dcb);
    void SetDefaultConfigSize(DWORD size);

    /* Present: a missing device fails CreateFileA with ERROR_FILE_NOT_FOUND. */
    void SetPresent(bool present);

    /* MapToHostFile: accepted bytes are also appended to this host file
     * ("" stops it); e.g. /dev/null or a real printer device. */
    void MapToHostFile(const std::string &hostPath);

    /* DeviceIoControl answer: ok, the bytes copied to the output buffer (cut
     * to its size) and, when not ok, the last error. Default: ok, no bytes. */
    void SetIoctlAnswer(bool ok, const std::string &output = "", DWORD error = 0);

    /* Logs and counts. */
    std::vector<DWORD> Purges() const;          /* PurgeComm flags, in order */
    std::vector<IoctlCall> Ioctls() const;      /* DeviceIoControl calls */
    std::vector<COMMTIMEOUTS> TimeoutSets() const; /* SetCommTimeouts calls */
    int Writes() const;                         /* WriteFile calls */
    int RefusedWrites() const;                  /* of them refused */
    int Opens() const;                          /* successful CreateFileA */
    bool IsOpen() const;

    /* Back to the state of a fresh machine. */
    void Reset();

    struct Impl;
    explicit DeviceControl(Impl *impl) : impl_(impl) {}
    Impl *impl() const { return impl_; }

private:
    Impl *impl_;
};

/* Device - the control of a device name ("LPT1", "com2:"); aborts the
 * test program for a name that is not LPT1..9 or COM1..9. */
DeviceControl &Device(const std::string &name);

/* IsDeviceName - whether CreateFileA of this name opens a device. */
bool IsDeviceName(const std::string &name);

} // namespace sim

#endif /* KTX_SIM_KERNEL_H */
