/*
 * devices.cpp - the simulated parallel (LPT1..LPT9) and serial (COM1..COM9)
 * devices of the host machine and the comm calls on them: GetCommState,
 * SetCommState, GetCommTimeouts, SetCommTimeouts, GetDefaultCommConfigA,
 * BuildCommDCBA, ClearCommError, PurgeComm, DeviceIoControl.
 *
 * As on Windows 9x: the comm state calls serve serial ports (on a parallel
 * port they fail with ERROR_INVALID_FUNCTION); the time-out calls,
 * ClearCommError, PurgeComm and DeviceIoControl serve both; on a disk file
 * every comm call fails with ERROR_INVALID_HANDLE.  DeviceIoControl on a
 * disk file fails with ERROR_INVALID_FUNCTION.
 */
#include "kernel_internal.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kernel32 {

struct DeviceState {
    std::string name;     /* "COM1", "LPT2" */
    bool serial = false;
    mutable std::mutex lock;  /* guards everything below */
    bool present = true;
    DWORD acceptLimit = 0xFFFFFFFFu;
    int refuseLeft = 0;       /* < 0: until changed */
    DWORD refuseBits = 0;
    bool refuseAdvances = true;
    DWORD commErrors = 0;
    std::string output;
    std::string input;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool hasDefault = false;
    DCB defaultDcb{};
    DWORD defaultSize = sizeof(COMMCONFIG);
    std::string hostFile;
    bool ioctlOk = true;
    std::string ioctlOut;
    DWORD ioctlError = 0;
    std::vector<DWORD> purges;
    std::vector<sim::IoctlCall> ioctls;
    std::vector<COMMTIMEOUTS> timeoutSets;   /* SetCommTimeouts calls, in order */
    int writes = 0;
    int refused = 0;
    int opens = 0;
    int openCount = 0;
    DWORD openAccess = 0;     /* of the handles now open (one, usually) */
    DWORD openShare = 0;

    void Reset() {
        present = true;
        acceptLimit = 0xFFFFFFFFu;
        refuseLeft = 0;
        refuseBits = 0;
        refuseAdvances = true;
        commErrors = 0;
        output.clear();
        input.clear();
        dcb = DCB{};
        dcb.DCBlength = sizeof(DCB);
        dcb.BaudRate = CBR_9600;
        dcb.fBinary = 1;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        timeouts = COMMTIMEOUTS{};
        hasDefault = serial;
        defaultDcb = dcb;
        defaultSize = sizeof(COMMCONFIG);
        hostFile.clear();
        ioctlOk = true;
        ioctlOut.clear();
        ioctlError = 0;
        purges.clear();
        ioctls.clear();
        timeoutSets.clear();
        writes = refused = opens = 0;
        /* Handles still open keep their bookkeeping until they close. */
    }
};

} // namespace kernel32

struct sim::DeviceControl::Impl {
    kernel32::DeviceState state;
};

namespace kernel32 {

namespace {

sim::DeviceControl *Controls[18];   /* LPT1..9 then COM1..9; made once */
std::once_flag ControlsMade;

void MakeControls() {
    for (int i = 0; i < 18; i++) {
        auto *impl = new sim::DeviceControl::Impl;
        impl->state.serial = i >= 9;
        impl->state.name = std::string(i >= 9 ? "COM" : "LPT") + char('1' + i % 9);
        impl->state.Reset();
        Controls[i] = new sim::DeviceControl(impl);
    }
}

/* Index - 0..17 for "LPTn"/"COMn" with an optional colon, any case; -1. */
int Index(const std::string &name) {
    std::string n = name;
    if (!n.empty() && n.back() == ':') n.pop_back();
    if (n.size() != 4 || n[3] < '1' || n[3] > '9') return -1;
    std::string head = n.substr(0, 3);
    if (EqualNoCase(head, "LPT")) return n[3] - '1';
    if (EqualNoCase(head, "COM")) return 9 + n[3] - '1';
    return -1;
}

DeviceState &StateOf(int i) {
    std::call_once(ControlsMade, MakeControls);
    return Controls[i]->impl()->state;
}

/* CommTarget - the device of a handle for a comm call, or NULL with the
 * last error set (ERROR_INVALID_HANDLE for files and bad handles). */
DeviceState *CommTarget(HANDLE h, bool serialOnly, const char *point) {
    DeviceState *dev = DeviceOfHandle(h, nullptr);
    if (!dev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (serialOnly && !dev->serial) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    if (point && sim::ShouldFail(point)) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    return dev;
}

bool ValidDcb(const DCB &d) {
    if (d.BaudRate == 0 || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
        d.StopBits > TWOSTOPBITS)
        return false;
    if (d.ByteSize == 5 && d.StopBits == TWOSTOPBITS) return false;
    if (d.ByteSize > 5 && d.StopBits == ONE5STOPBITS) return false;
    return true;
}

} // namespace

DeviceState *FindDevice(const std::string &name) {
    int i = Index(name);
    return i < 0 ? nullptr : &StateOf(i);
}

std::string DeviceNameOf(const std::string &name) {
    int i = Index(name);
    return i < 0 ? "" : StateOf(i).name;
}

DWORD OpenDevice(DeviceState *dev, DWORD access, DWORD share) {
    std::lock_guard<std::mutex> g(dev->lock);
    if (!dev->present) return ERROR_FILE_NOT_FOUND;
    if (dev->openCount > 0) {
        auto bits = [](DWORD a) { return a & (GENERIC_READ | GENERIC_WRITE); };
        DWORD ha = bits(dev->openAccess), na = bits(access);
        bool conflict = ((ha & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
                        ((ha & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) ||
                        ((na & GENERIC_READ) && !(dev->openShare & FILE_SHARE_READ)) ||
                        ((na & GENERIC_WRITE) && !(dev->openShare & FILE_SHARE_WRITE));
        /* A serial port is never shared. */
        if (dev->serial) return ERROR_ACCESS_DENIED;
        if (conflict) return ERROR_SHARING_VIOLATION;
    }
    dev->openCount++;
    dev->openAccess |= access;
    dev->openShare = dev->openCount == 1 ? share : (dev->openShare & share);
    dev->opens++;
    return 0;
}

void CloseDevice(DeviceState *dev, DWORD, DWORD) {
    std::lock_guard<std::mutex> g(dev->lock);
    if (dev->openCount > 0 && --dev->openCount == 0) {
        dev->openAccess = 0;
        dev->openShare = 0;
    }
}

/* Refusing - the device refuses writes now (dev->lock held). */
static bool Refusing(const DeviceState *dev) { return dev->refuseLeft != 0; }

/* NoTotalTimeout - both write time-outs are 0 (dev->lock held): a write
 * then has no total time-out and waits until the device takes bytes. */
static bool NoTotalTimeout(const DeviceState *dev) {
    return dev->timeouts.WriteTotalTimeoutConstant == 0 &&
           dev->timeouts.WriteTotalTimeoutMultiplier == 0;
}

/* WakeWriters - after a control that may end a refusal: wakes a write that
 * waits for the device.  WaitLock is taken, so a writer that has just
 * found the device refusing is either already waiting or sees the change. */
static void WakeWriters() {
    { std::lock_guard<std::mutex> w(WaitLock()); }
    WaitCv().notify_all();
}

/*
 * DeviceWrite - a WriteFile on a device.  A refusing device that waits
 * and gives up (Refuse with advanceClock) takes its write time-out off the
 * clock and fails; when both its write time-outs are 0 there is no total
 * time-out, and the write waits (as a machine wait, under the endless-wait
 * guard) until the device accepts again, then writes.  A device that
 * fails at once fails at once whatever its time-outs.
 */
BOOL DeviceWrite(DeviceState *dev, const void *buffer, DWORD count, LPDWORD written) {
    uint64_t advance = 0;
    for (;;) {
        std::unique_lock<std::mutex> g(dev->lock);
        if (Refusing(dev) && dev->refuseAdvances && NoTotalTimeout(dev)) {
            dev->commErrors |= dev->refuseBits;
            g.unlock();
            std::unique_lock<std::mutex> w(WaitLock());
            WaitUntil(w, kNever,
                      [dev] {
                          std::lock_guard<std::mutex> d(dev->lock);
                          return !Refusing(dev) || !dev->refuseAdvances || !NoTotalTimeout(dev);
                      },
                      "WriteFile");
            continue;
        }
        dev->writes++;
        if (Refusing(dev)) {
            if (dev->refuseLeft > 0) dev->refuseLeft--;
            dev->refused++;
            dev->commErrors |= dev->refuseBits;
            if (dev->refuseAdvances)
                advance = (uint64_t)dev->timeouts.WriteTotalTimeoutConstant +
                          (uint64_t)dev->timeouts.WriteTotalTimeoutMultiplier * count;
            break;
        }
        DWORD n = count < dev->acceptLimit ? count : dev->acceptLimit;
        dev->output.append((const char *)buffer, n);
        if (!dev->hostFile.empty()) {
            std::ofstream out(dev->hostFile, std::ios::binary | std::ios::app);
            out.write((const char *)buffer, n);
        }
        if (written) *written = n;
        return TRUE;
    }
    if (advance) sim::AdvanceClock(advance);
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

BOOL DeviceRead(DeviceState *dev, void *buffer, DWORD count, LPDWORD read) {
    std::lock_guard<std::mutex> g(dev->lock);
    DWORD n = count < dev->input.size() ? count : (DWORD)dev->input.size();
    std::memcpy(buffer, dev->input.data(), n);
    dev->input.erase(0, n);
    if (read) *read = n;
    return TRUE;
}

void ResetDevices() {
    for (int i = 0; i < 18; i++) {
        DeviceState &d = StateOf(i);
        std::lock_guard<std::mutex> g(d.lock);
        d.Reset();
        d.openCount = 0;
        d.openAccess = 0;
        d.openShare = 0;
    }
    WakeWriters();
}

} // namespace kernel32

using namespace kernel32;

/* ======================= Win32 comm calls ================================= */

BOOL WINAPI GetCommState(HANDLE file, LPDCB dcb) {
    DeviceState *dev = CommTarget(file, true, "GetCommState");
    if (!dev) return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    *dcb = dev->dcb;
    return TRUE;
}

BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb) {
    DeviceState *dev = CommTarget(file, true, "SetCommState");
    if (!dev) return FALSE;
    if (!dcb || !ValidDcb(*dcb)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    dev->dcb = *dcb;
    return TRUE;
}

BOOL WINAPI GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    DeviceState *dev = CommTarget(file, false, "GetCommTimeouts");
    if (!dev) return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    *timeouts = dev->timeouts;
    return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    DeviceState *dev = CommTarget(file, false, "SetCommTimeouts");
    if (!dev) return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(dev->lock);
        dev->timeouts = *timeouts;
        dev->timeoutSets.push_back(*timeouts);
    }
    WakeWriters();
    return TRUE;
}

BOOL WINAPI GetDefaultCommConfigA(LPCSTR name, LPCOMMCONFIG config, LPDWORD size) {
    if (!name || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (sim::ShouldFail("GetDefaultCommConfigA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    /* The driver is asked by the port's plain name: "COM1", no colon. */
    std::string n = name;
    DeviceState *dev = (n.empty() || n.back() == ':') ? nullptr : FindDevice(n);
    if (!dev) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    if (!dev->present || !dev->hasDefault) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DWORD needed = dev->defaultSize;
    if (!config || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const DWORD dataOffset = (DWORD)offsetof(COMMCONFIG, wcProviderData);
    std::memset(config, 0, needed);
    config->dwSize = needed;
    config->wVersion = 0x0100;
    config->dcb = dev->defaultDcb;
    config->dwProviderSubType = dev->serial ? PST_RS232 : PST_PARALLELPORT;
    if (needed > sizeof(COMMCONFIG)) {
        config->dwProviderOffset = dataOffset;
        config->dwProviderSize = needed - dataOffset;
    }
    *size = needed;
    return TRUE;
}

namespace {

/* Lower-case copy. */
std::string Lower(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return r;
}

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
    return s.substr(a, b - a);
}

bool ParseNumber(const std::string &s, DWORD &v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (DWORD)(c - '0');
    }
    return true;
}

/* The mode command's two-digit short forms of the classic speeds. */
DWORD ModeBaud(DWORD v) {
    switch (v) {
    case 11: return 110;
    case 15: return 150;
    case 30: return 300;
    case 60: return 600;
    case 12: return 1200;
    case 24: return 2400;
    case 48: return 4800;
    case 96: return 9600;
    case 19: return 19200;
    default: return v;
    }
}

bool ParseParity(const std::string &s, BYTE &p) {
    std::string l = Lower(s);
    if (l.size() != 1) return false;
    switch (l[0]) {
    case 'n': p = NOPARITY; return true;
    case 'o': p = ODDPARITY; return true;
    case 'e': p = EVENPARITY; return true;
    case 'm': p = MARKPARITY; return true;
    case 's': p = SPACEPARITY; return true;
    default: return false;
    }
}

bool ParseStop(const std::string &s, BYTE &b) {
    if (s == "1") b = ONESTOPBIT;
    else if (s == "1.5") b = ONE5STOPBITS;
    else if (s == "2") b = TWOSTOPBITS;
    else return false;
    return true;
}

bool ParseData(const std::string &s, BYTE &b) {
    DWORD v;
    if (!ParseNumber(s, v) || v < 5 || v > 8) return false;
    b = (BYTE)v;
    return true;
}

/* ParseOnOff - on/off (and hs, tg where allowed) into a number. */
bool ParseSwitch(const std::string &s, int &v, bool hs, bool tg) {
    std::string l = Lower(s);
    if (l == "on") v = 1;
    else if (l == "off") v = 0;
    else if (hs && l == "hs") v = 2;
    else if (tg && l == "tg") v = 3;
    else return false;
    return true;
}

/* The newer form: key=value words. */
bool ParseNewForm(const std::string &text, DCB &d) {
    size_t i = 0;
    bool stopGiven = false;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) i++;
        if (i >= text.size()) break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',') j++;
        std::string word = text.substr(i, j - i);
        i = j;
        size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        std::string key = Lower(word.substr(0, eq)), value = word.substr(eq + 1);
        int sw;
        if (key == "baud") {
            DWORD v;
            if (!ParseNumber(value, v) || v == 0) return false;
            d.BaudRate = ModeBaud(v);
        } else if (key == "parity") {
            BYTE p;
            if (!ParseParity(value, p)) return false;
            d.Parity = p;
            d.fParity = p != NOPARITY;
        } else if (key == "data") {
            BYTE b;
            if (!ParseData(value, b)) return false;
            d.ByteSize = b;
        } else if (key == "stop") {
            BYTE b;
            if (!ParseStop(value, b)) return false;
            d.StopBits = b;
            stopGiven = true;
        } else if (key == "to") {
            if (!ParseSwitch(value, sw, false, false)) return false;
        } else if (key == "xon") {
            if (!ParseSwitch(value, sw, false, false)) return false;
            d.fOutX = d.fInX = (DWORD)sw;
        } else if (key == "odsr") {
            if (!ParseSwitch(value, sw, false, false)) return false;
            d.fOutxDsrFlow = (DWORD)sw;
        } else if (key == "octs") {
            if (!ParseSwitch(value, sw, false, false)) return false;
            d.fOutxCtsFlow = (DWORD)sw;
        } else if (key == "dtr") {
            if (!ParseSwitch(value, sw, true, false)) return false;
            d.fDtrControl = (DWORD)sw;
        } else if (key == "rts") {
            if (!ParseSwitch(value, sw, true, true)) return false;
            d.fRtsControl = (DWORD)sw;
        } else if (key == "idsr") {
            if (!ParseSwitch(value, sw, false, false)) return false;
            d.fDsrSensitivity = (DWORD)sw;
        } else {
            return false;
        }
    }
    if (d.BaudRate == 110 && !stopGiven) d.StopBits = TWOSTOPBITS;
    return true;
}

/* The older form: baud[,parity[,data[,stop[,retry]]]]. */
bool ParseOldForm(const std::string &text, DCB &d) {
    std::vector<std::string> f;
    size_t i = 0;
    for (;;) {
        size_t j = text.find(',', i);
        f.push_back(Trim(text.substr(i, j == std::string::npos ? std::string::npos : j - i)));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    if (f.size() > 5 || f[0].empty()) return false;
    DWORD baud;
    if (!ParseNumber(f[0], baud) || baud == 0) return false;
    DCB n = d;
    n.BaudRate = ModeBaud(baud);
    if (f.size() > 1 && !f[1].empty()) {
        BYTE p;
        if (!ParseParity(f[1], p)) return false;
        n.Parity = p;
        n.fParity = p != NOPARITY;
    }
    if (f.size() > 2 && !f[2].empty() && !ParseData(f[2], n.ByteSize)) return false;
    bool stopGiven = f.size() > 3 && !f[3].empty();
    if (stopGiven && !ParseStop(f[3], n.StopBits)) return false;
    if (n.BaudRate == 110 && !stopGiven) n.StopBits = TWOSTOPBITS;
    std::string retry = f.size() > 4 ? Lower(f[4]) : "";
    if (!retry.empty() && retry != "x" && retry != "p") return false;
    n.fInX = n.fOutX = retry == "x";
    n.fOutxDsrFlow = n.fOutxCtsFlow = retry == "p";
    n.fDtrControl = retry == "p" ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    n.fRtsControl = retry == "p" ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    d = n;
    return true;
}

} // namespace

BOOL WINAPI BuildCommDCBA(LPCSTR definition, LPDCB dcb) {
    if (sim::ShouldFail("BuildCommDCBA")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!definition || !dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text = Trim(definition);
    /* An optional device name in front: "COM1:" or "COM1 ". */
    if (text.size() >= 4 && (EqualNoCase(text.substr(0, 3), "COM") || EqualNoCase(text.substr(0, 3), "LPT"))) {
        size_t j = 3;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') j++;
        if (j == 3) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (j < text.size() && text[j] == ':') j++;
        text = Trim(text.substr(j));
    }
    DCB d = *dcb;
    bool ok = text.find('=') != std::string::npos ? ParseNewForm(text, d) : ParseOldForm(text, d);
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *dcb = d;
    return TRUE;
}

BOOL WINAPI ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    DeviceState *dev = CommTarget(file, false, "ClearCommError");
    if (!dev) return FALSE;
    std::lock_guard<std::mutex> g(dev->lock);
    if (errors) *errors = dev->commErrors;
    dev->commErrors = 0;
    if (status) {
        *status = COMSTAT{};
        status->cbInQue = (DWORD)dev->input.size();
    }
    return TRUE;
}

BOOL WINAPI PurgeComm(HANDLE file, DWORD flags) {
    DeviceState *dev = CommTarget(file, false, "PurgeComm");
    if (!dev) return FALSE;
    std::lock_guard<std::mutex> g(dev->lock);
    dev->purges.push_back(flags);
    if (flags & PURGE_RXCLEAR) dev->input.clear();
    return TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                            LPVOID outBuffer, DWORD outSize, LPDWORD returned, LPOVERLAPPED) {
    bool isFile = false;
    DeviceState *dev = DeviceOfHandle(device, &isFile);
    if (!dev) {
        SetLastError(isFile ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (sim::ShouldFail("DeviceIoControl")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    sim::IoctlCall call;
    call.code = controlCode;
    if (inBuffer && inSize) call.input.assign((const char *)inBuffer, inSize);
    call.outSize = outSize;
    dev->ioctls.push_back(call);
    if (returned) *returned = 0;
    if (!dev->ioctlOk) {
        SetLastError(dev->ioctlError);
        return FALSE;
    }
    DWORD n = (DWORD)dev->ioctlOut.size();
    if (n > outSize) n = outSize;
    if (n && outBuffer) std::memcpy(outBuffer, dev->ioctlOut.data(), n);
    if (returned) *returned = outBuffer ? n : 0;
    return TRUE;
}

/* ======================= sim controls ===================================== */

namespace sim {

#define DEV (impl_->state)
#define GUARD std::lock_guard<std::mutex> g(impl_->state.lock)

void DeviceControl::AcceptAll() {
    { GUARD; DEV.acceptLimit = 0xFFFFFFFFu; DEV.refuseLeft = 0; }
    kernel32::WakeWriters();
}
void DeviceControl::AcceptOnly(DWORD k) {
    { GUARD; DEV.acceptLimit = k; DEV.refuseLeft = 0; }
    kernel32::WakeWriters();
}
void DeviceControl::Refuse(int calls, DWORD bits, bool advanceClock) {
    {
        GUARD;
        DEV.refuseLeft = calls < 0 ? -1 : calls;
        DEV.refuseBits = bits;
        DEV.refuseAdvances = advanceClock;
    }
    kernel32::WakeWriters();
}
void DeviceControl::SetCommErrors(DWORD bits) { GUARD; DEV.commErrors = bits; }
DWORD DeviceControl::CommErrors() const { GUARD; return DEV.commErrors; }
std::string DeviceControl::Output() const { GUARD; return DEV.output; }
void DeviceControl::ClearOutput() { GUARD; DEV.output.clear(); }
void DeviceControl::AddInput(const std::string &bytes) { GUARD; DEV.input += bytes; }
DCB DeviceControl::State() const { GUARD; return DEV.dcb; }
void DeviceControl::SetState(const DCB &dcb) { GUARD; DEV.dcb = dcb; }
COMMTIMEOUTS DeviceControl::Timeouts() const { GUARD; return DEV.timeouts; }
void DeviceControl::SetTimeouts(const COMMTIMEOUTS &t) {
    { GUARD; DEV.timeouts = t; }
    kernel32::WakeWriters();
}
void DeviceControl::SetDefaultConfig(bool present) { GUARD; DEV.hasDefault = present; }
void DeviceControl::SetDefaultConfigDcb(const DCB &dcb) { GUARD; DEV.defaultDcb = dcb; }
void DeviceControl::SetDefaultConfigSize(DWORD size) { GUARD; DEV.defaultSize = size; }
void DeviceControl::SetPresent(bool present) { GUARD; DEV.present = present; }
void DeviceControl::MapToHostFile(const std::string &path) { GUARD; DEV.hostFile = path; }
void DeviceControl::SetIoctlAnswer(bool ok, const std::string &output, DWORD error) {
    GUARD;
    DEV.ioctlOk = ok;
    DEV.ioctlOut = output;
    DEV.ioctlError = error;
}
std::vector<DWORD> DeviceControl::Purges() const { GUARD; return DEV.purges; }
std::vector<IoctlCall> DeviceControl::Ioctls() const { GUARD; return DEV.ioctls; }
std::vector<COMMTIMEOUTS> DeviceControl::TimeoutSets() const { GUARD; return DEV.timeoutSets; }
int DeviceControl::Writes() const { GUARD; return DEV.writes; }
int DeviceControl::RefusedWrites() const { GUARD; return DEV.refused; }
int DeviceControl::Opens() const { GUARD; return DEV.opens; }
bool DeviceControl::IsOpen() const { GUARD; return DEV.openCount > 0; }
void DeviceControl::Reset() {
    { GUARD; DEV.Reset(); }
    kernel32::WakeWriters();
}

#undef DEV
#undef GUARD

DeviceControl &Device(const std::string &name) {
    int i = Index(name);
    if (i < 0) {
        std::fprintf(stderr, "sim::Device: \"%s\" is not LPT1..9 or COM1..9\n", name.c_str());
        sim::StopProgram();
    }
    StateOf(i);
    return *Controls[i];
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList DevicePoints({"GetCommState", "SetCommState", "GetCommTimeouts", "SetCommTimeouts",
                                        "ClearCommError", "PurgeComm", "DeviceIoControl", "GetDefaultCommConfigA",
                                        "BuildCommDCBA"});
} // namespace
