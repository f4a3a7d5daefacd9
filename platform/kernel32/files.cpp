/*
 * files.cpp - files of the host machine: Windows paths on drive C: mapped
 * under the machine root, CreateFileA with its dispositions and share
 * modes, reading, writing, the file pointer and size, deletion, searches
 * with wildcards, OpenFile, attributes and directories.
 *
 * Path rules: '\' and '/' both separate; "C:" (any case) or no drive is
 * the root of C:; a path on another drive fails with ERROR_PATH_NOT_FOUND
 * and a UNC path with ERROR_BAD_NETPATH; "." and ".." are resolved without
 * leaving the root; trailing dots and spaces of a name are dropped, as
 * Windows does.  Names are looked up without case (ASCII), and a new file
 * keeps the case it was given.  The names LPT1..9 and COM1..9 (colon or
 * not, any case, in any directory, or as \\.\COM1) open devices.
 *
 * Share modes are enforced between open handles of this process.  A file
 * open in this process cannot be deleted: ERROR_ACCESS_DENIED, as Windows
 * 9x answers.  A read-only file (no owner write bit) cannot be opened for
 * writing, truncated or deleted: ERROR_ACCESS_DENIED, also when the tests
 * run as root, who could otherwise write it.  A path of MAX_PATH characters
 * or more, as given or in full ("C:\" and the rest), fails with
 * ERROR_FILENAME_EXCED_RANGE.
 *
 * A closed file handle is gone from the table at once, but its descriptor
 * is closed only when the last call still using it returns, so that a read
 * or write racing the close never lands in a file opened since.
 *
 * Divisions: path mapping; open files and their bookkeeping; Win32 file
 * calls; searches; sim controls.
 */
#include "kernel_internal.h"
#include "shortnames.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* KTX_DIRECT_SYSCALL - WriteFile's fast path makes the write system call
 * itself (x86-64 Linux, outside the sanitizer builds). */
#if defined(__x86_64__) && defined(__linux__) && !KTX_UNDER_ASAN && !KTX_UNDER_TSAN
#define KTX_DIRECT_SYSCALL 1
#else
#define KTX_DIRECT_SYSCALL 0
#endif

#include <atomic>
#include <map>
#include <vector>

namespace kernel32 {

/* ======================= path mapping =================================== */

namespace {

struct Resolved {
    DWORD error = 0;            /* 0 when resolved */
    std::string host;           /* Linux path */
    std::string windows;        /* "C:\A\B" with the case found on disk */
    std::string leaf;           /* the last component as given */
    std::string parentHost;     /* Linux path of the directory that holds it */
    DeviceState *device = nullptr;
    bool root = false;          /* the path is C:\ itself */
};

bool HasWild(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

bool BadChars(const std::string &s, bool allowWild) {
    for (unsigned char c : s) {
        if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"' || c == ':') return true;
        if (!allowWild && (c == '*' || c == '?')) return true;
    }
    return false;
}

/* FindEntry - the on-disk name in dir matching name without case, or the
 * entry whose 8.3 short name it is; "" if none. */
std::string FindEntry(const std::string &dir, const std::string &name) {
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (EqualNoCase(n, name)) {
            found = n;
            break;
        }
    }
    ::closedir(d);
    if (found.empty()) found = LongNameOfShort(dir, name);
    return found;
}

bool IsDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Resolve - maps a Windows path.  strict: a missing or non-directory
 * parent is ERROR_PATH_NOT_FOUND; otherwise missing parts keep their case.
 * wildLeaf: the last component may hold * and ?. */
Resolved Resolve(LPCSTR name, bool strict, bool wildLeaf = false) {
    Resolved r;
    if (!name || !*name) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    std::string s = name;
    if (s.size() >= MAX_PATH) {
        r.error = ERROR_FILENAME_EXCED_RANGE;
        return r;
    }
    for (char &c : s)
        if (c == '/') c = '\\';
    if (s.size() >= 4 && s.compare(0, 4, "\\\\.\\") == 0) {
        r.device = FindDevice(s.substr(4));
        if (!r.device) r.error = ERROR_FILE_NOT_FOUND;
        return r;
    }
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        r.error = ERROR_BAD_NETPATH;
        return r;
    }
    if (s.size() >= 2 && s[1] == ':' && ((s[0] | 32) >= 'a' && (s[0] | 32) <= 'z')) {
        if ((s[0] | 32) != 'c') {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
        s = s.substr(2);
    }
    /* Components, with . and .. resolved and trailing dots/spaces dropped. */
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('\\', i);
        if (j == std::string::npos) j = s.size();
        std::string c = s.substr(i, j - i);
        i = j + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        if (c.empty()) continue;
        parts.push_back(c);
    }
    /* The full form "C:\A\B" must fit MAX_PATH with its zero. */
    size_t full = 3;
    for (size_t k = 0; k < parts.size(); k++) full += parts[k].size() + (k ? 1 : 0);
    if (full >= MAX_PATH) {
        r.error = ERROR_FILENAME_EXCED_RANGE;
        return r;
    }
    /* A device name as the last component, with or without its colon. */
    if (!parts.empty()) {
        if (DeviceState *dev = FindDevice(parts.back())) {
            r.device = dev;
            return r;
        }
    }
    for (size_t k = 0; k < parts.size(); k++) {
        if (BadChars(parts[k], wildLeaf && k + 1 == parts.size())) {
            r.error = ERROR_INVALID_NAME;
            return r;
        }
    }
    std::string cur = sim::MachineRoot();
    std::string win = "C:";
    bool missing = false;
    for (size_t k = 0; k < parts.size(); k++) {
        bool last = k + 1 == parts.size();
        if (last) r.parentHost = cur;
        std::string entry = (missing || (last && wildLeaf)) ? "" : FindEntry(cur, parts[k]);
        if (entry.empty()) {
            if (!last) {
                missing = true;
                if (strict) {
                    r.error = ERROR_PATH_NOT_FOUND;
                    return r;
                }
            }
            entry = parts[k];
        } else if (!last && !IsDir(cur + "/" + entry)) {
            if (strict) {
                r.error = ERROR_PATH_NOT_FOUND;
                return r;
            }
            missing = true;
        }
        cur += "/" + entry;
        win += "\\" + entry;
        if (last) r.leaf = parts[k];
    }
    if (parts.empty()) {
        r.root = true;
        win += "\\";
        r.parentHost = cur;
    }
    if (strict && !IsDir(r.parentHost)) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.host = cur;
    r.windows = win;
    return r;
}

DWORD ErrnoToWin32(int e, bool existsExpected) {
    switch (e) {
    case ENOENT: return existsExpected ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return 4; /* ERROR_TOO_MANY_OPEN_FILES */
    default: return ERROR_GEN_FAILURE;
    }
}

/* ======================= open files ====================================== */

struct FileObject : Object {
    FileObject() : Object(Kind::File) {}
    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;   /* closed with the last reference */
    DWORD access = 0;
    DWORD share = 0;
    std::string host;
    bool deleteOnClose = false;
};

struct DeviceObject : Object {
    DeviceObject() : Object(Kind::Device) {}
    DeviceState *device = nullptr;
    DWORD access = 0;
    DWORD share = 0;
    std::atomic<bool> closed{false};
};

struct FindObject : Object {
    FindObject() : Object(Kind::Find) {}
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

std::mutex FileLock;                                     /* guards OpenFiles */
std::multimap<std::string, FileObject *> *OpenFilesMap;  /* host path -> open handles */
std::atomic<int> DiskFullCalls{0};                       /* < 0: until cleared */

std::multimap<std::string, FileObject *> &OpenFiles() {
    if (!OpenFilesMap) OpenFilesMap = new std::multimap<std::string, FileObject *>;
    return *OpenFilesMap;
}

/* AccessBits - GENERIC_ALL counts as read and write. */
DWORD AccessBits(DWORD access) {
    if (access & GENERIC_ALL) access |= GENERIC_READ | GENERIC_WRITE;
    return access & (GENERIC_READ | GENERIC_WRITE);
}

bool ShareConflict(DWORD haveAccess, DWORD haveShare, DWORD access, DWORD share) {
    haveAccess = AccessBits(haveAccess);
    access = AccessBits(access);
    if ((haveAccess & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((haveAccess & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
    if ((access & GENERIC_READ) && !(haveShare & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(haveShare & FILE_SHARE_WRITE)) return true;
    return false;
}

/* Caller holds FileLock. */
bool SharingBlocks(const std::string &host, DWORD access, DWORD share) {
    auto range = OpenFiles().equal_range(host);
    for (auto it = range.first; it != range.second; ++it)
        if (ShareConflict(it->second->access, it->second->share, access, share)) return true;
    return false;
}

bool IsOpenHere(const std::string &host) {
    return OpenFiles().count(host) != 0;
}

std::shared_ptr<FileObject> FileOf(HANDLE h) {
    auto obj = Lookup(h);
    if (!obj || obj->kind != Kind::File) return nullptr;
    return std::static_pointer_cast<FileObject>(obj);
}

std::shared_ptr<DeviceObject> DeviceObjOf(HANDLE h) {
    auto obj = Lookup(h);
    if (!obj || obj->kind != Kind::Device) return nullptr;
    return std::static_pointer_cast<DeviceObject>(obj);
}

FILETIME ToFileTime(const struct timespec &ts) {
    /* 100 ns intervals since 1601-01-01. */
    uint64_t t = ((uint64_t)ts.tv_sec + 11644473600ull) * 10000000ull + (uint64_t)ts.tv_nsec / 100;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)t;
    ft.dwHighDateTime = (DWORD)(t >> 32);
    return ft;
}

void FillFindData(WIN32_FIND_DATAA &d, const std::string &name, const std::string &shortName,
                  const struct stat &st) {
    d = WIN32_FIND_DATAA{};
    d.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) d.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    d.ftCreationTime = ToFileTime(st.st_ctim);
    d.ftLastAccessTime = ToFileTime(st.st_atim);
    d.ftLastWriteTime = ToFileTime(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
    d.nFileSizeHigh = (DWORD)(size >> 32);
    d.nFileSizeLow = (DWORD)size;
    size_t n = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
    name.copy(d.cFileName, n);
    d.cFileName[n] = 0;
    /* The alternate name is given only when it differs from the long one. */
    if (shortName != name && shortName.size() < sizeof d.cAlternateFileName) {
        shortName.copy(d.cAlternateFileName, shortName.size());
        d.cAlternateFileName[shortName.size()] = 0;
    }
}

/* ReadOnly - the file's read-only attribute: no owner write bit. */
bool ReadOnly(const struct stat &st) { return !(st.st_mode & S_IWUSR); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

/* Match - Windows wildcard match without case: '*' any run, '?' one
 * character, or none at the end of the name or before its dot. */
bool Match(const char *p, const char *n) {
    for (; *p; p++) {
        if (*p == '*') {
            while (p[1] == '*') p++;
            if (!p[1]) return true;
            for (const char *s = n; ; s++) {
                if (Match(p + 1, s)) return true;
                if (!*s) return false;
            }
        }
        if (*p == '?') {
            if (!*n || *n == '.') {
                if (!*n) continue;
                if (Match(p + 1, n)) return true;
            }
            if (!*n) return false;
            n++;
            continue;
        }
        if (Upper(*p) != Upper(*n)) return false;
        n++;
    }
    return *n == 0;
}

bool MatchName(const std::string &pattern, const std::string &name) {
    if (pattern == "*.*" || pattern == "*") return true;
    if (Match(pattern.c_str(), name.c_str())) return true;
    /* "name.*" also finds "name", as a name without a dot has an empty
     * extension. */
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return Match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    return false;
}

} // namespace

BOOL CloseFileObject(const std::shared_ptr<Object> &object) {
    if (object->kind == Kind::File) {
        auto f = std::static_pointer_cast<FileObject>(object);
        std::lock_guard<std::mutex> g(FileLock);
        auto range = OpenFiles().equal_range(f->host);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == f.get()) {
                OpenFiles().erase(it);
                break;
            }
        }
        if (f->deleteOnClose && !IsOpenHere(f->host)) ::unlink(f->host.c_str());
        return TRUE;
    }
    if (object->kind == Kind::Device) {
        auto d = std::static_pointer_cast<DeviceObject>(object);
        if (!d->closed.exchange(true)) CloseDevice(d->device, d->access, d->share);
        return TRUE;
    }
    return TRUE;
}

DeviceState *DeviceOfHandle(HANDLE handle, bool *isFile) {
    auto obj = Lookup(handle);
    if (isFile) *isFile = obj && obj->kind == Kind::File;
    if (!obj || obj->kind != Kind::Device) return nullptr;
    return static_cast<DeviceObject *>(obj.get())->device;
}

} // namespace kernel32

using namespace kernel32;

/* ======================= Win32 file calls ================================ */

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE) {
    if (sim::ShouldFail("CreateFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(AccessBits(access) & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Resolved r = Resolve(name, true);
    if (r.error) {
        SetLastError(r.error);
        return INVALID_HANDLE_VALUE;
    }
    if (r.device) {
        DWORD err = OpenDevice(r.device, access, shareMode);
        if (err) {
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
        auto d = std::make_shared<DeviceObject>();
        d->device = r.device;
        d->access = access;
        d->share = shareMode;
        SetLastError(0);
        return AddHandle(d);
    }
    if (r.root) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    std::lock_guard<std::mutex> g(FileLock);
    struct stat st;
    bool exists = ::stat(r.host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (exists && disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (exists && ReadOnly(st) &&
        ((AccessBits(access) & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
         disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (exists && SharingBlocks(r.host, access, shareMode)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    DWORD bits = AccessBits(access);
    int flags = O_CLOEXEC;
    if ((bits & GENERIC_READ) && (bits & GENERIC_WRITE)) flags |= O_RDWR;
    else if (bits & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: break;
    }
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = ::open(r.host.c_str(), flags, mode);
    if (fd < 0) {
        SetLastError(ErrnoToWin32(errno, true));
        return INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<FileObject>();
    f->fd = fd;
    f->access = access;
    f->share = shareMode;
    f->host = r.host;
    f->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    OpenFiles().emplace(r.host, f.get());
    if (!exists) NoteNewEntry(r.parentHost);
    SetLastError(exists && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : 0);
    return AddHandle(f);
}

/* MayTransfer - the checks ReadFile and WriteFile share for a device or a
 * file: the handle's access must include want (else ERROR_ACCESS_DENIED),
 * and the armed fault point fails the call with faultError. */
static bool MayTransfer(DWORD access, DWORD want, const char *point, DWORD faultError) {
    if (!(AccessBits(access) & want)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (sim::ShouldFail(point)) {
        SetLastError(faultError);
        return false;
    }
    return true;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                     LPOVERLAPPED overlapped) {
    /* Without an OVERLAPPED record the count pointer is required (Windows
     * 9x has no other way to report the count). */
    if (!read && !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (read) *read = 0;
    /* One look into the handle table for either kind. */
    auto obj = Lookup(file);
    if (obj && obj->kind == Kind::Device) {
        auto d = static_cast<DeviceObject *>(obj.get());
        if (!MayTransfer(d->access, GENERIC_READ, "ReadFile", ERROR_READ_FAULT)) return FALSE;
        return DeviceRead(d->device, buffer, toRead, read);
    }
    auto f = obj && obj->kind == Kind::File ? static_cast<FileObject *>(obj.get()) : nullptr;
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!MayTransfer(f->access, GENERIC_READ, "ReadFile", ERROR_READ_FAULT)) return FALSE;
    DWORD total = 0;
    while (total < toRead) {
        ssize_t n = ::read(f->fd, (char *)buffer + total, toRead - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(ERROR_READ_FAULT);
            if (read) *read = total;
            return FALSE;
        }
        if (n == 0) break;
        total += (DWORD)n;
    }
    if (read) *read = total;
    return TRUE;
}

/* RawWrite - write(2) of count bytes: the count written or -errno.  In
 * the plain build on x86-64 Linux it is the system call itself, so that
 * WriteFile's fast path calls no function of the C library's convention
 * (see BorrowObject); the sanitizer builds call write(2), which they
 * watch (the bytes read from the buffer, the descriptor's use). */
static inline long RawWrite(int fd, const void *buffer, size_t count) {
#if KTX_DIRECT_SYSCALL
    long r;
    asm volatile("syscall"
                 : "=a"(r)
                 : "0"((long)SYS_write), "D"((long)fd), "S"(buffer), "d"(count)
                 : "rcx", "r11", "memory");
    return r;
#else
    ssize_t n = ::write(fd, buffer, count);
    return n < 0 ? -(long)errno : (long)n;
#endif
}

/* WriteFailed - the last error of a write(2) that failed with errno e;
 * FALSE.  Of the WINAPI convention, as WriteFile's fast path that ends in
 * it (it is taken only on a failure). */
static __attribute__((noinline)) BOOL WINAPI WriteFailed(int e) {
    SetLastError(ErrnoToWin32(e, true));
    return FALSE;
}

static BOOL WINAPI WriteAnyFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                                LPOVERLAPPED overlapped);

/* WriteFile - a write to a disk file, the spooling of every block of a
 * job, while no fault is armed and no full disk is set: the handle's
 * object borrowed, the bytes written, nothing else called (no register of
 * the other convention saved).  Everything else (devices, the fault
 * point, the full disk, a handle that is not open or not for writing, no
 * count pointer) goes to WriteAnyFile, which makes every check in its
 * order; both give the same results. */
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    void *slot = nullptr;
    Object *obj = written && sim::NoFaultArmed() && DiskFullCalls.load() == 0 ? BorrowObject(file, &slot) : nullptr;
    if (obj && obj->kind == Kind::File &&
        (static_cast<FileObject *>(obj)->access & (GENERIC_WRITE | GENERIC_ALL))) {
        int fd = static_cast<FileObject *>(obj)->fd;
        DWORD total = 0;
        long n = 0;
        while (total < toWrite) {
            n = RawWrite(fd, (const char *)buffer + total, toWrite - total);
            if (n == -EINTR) continue;
            if (n < 0) break;
            total += (DWORD)n;
        }
        ReturnObject(slot);
        *written = total;
        return n < 0 ? WriteFailed((int)-n) : TRUE;
    }
    if (obj) ReturnObject(slot);
    return WriteAnyFile(file, buffer, toWrite, written, overlapped);
}

/* WriteAnyFile - WriteFile with all its checks, for any handle. */
static __attribute__((noinline)) BOOL WINAPI WriteAnyFile(HANDLE file, LPCVOID buffer, DWORD toWrite,
                                                          LPDWORD written, LPOVERLAPPED overlapped) {
    if (!written && !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (written) *written = 0;
    auto obj = Lookup(file);
    if (obj && obj->kind == Kind::Device) {
        auto d = static_cast<DeviceObject *>(obj.get());
        if (!MayTransfer(d->access, GENERIC_WRITE, "WriteFile", ERROR_WRITE_FAULT)) return FALSE;
        return DeviceWrite(d->device, buffer, toWrite, written);
    }
    auto f = obj && obj->kind == Kind::File ? static_cast<FileObject *>(obj.get()) : nullptr;
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!MayTransfer(f->access, GENERIC_WRITE, "WriteFile", ERROR_WRITE_FAULT)) return FALSE;
    int full = DiskFullCalls.load();
    while (full != 0) {
        if (full < 0 || DiskFullCalls.compare_exchange_weak(full, full - 1)) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
    }
    DWORD total = 0;
    while (total < toWrite) {
        ssize_t n = ::write(f->fd, (const char *)buffer + total, toWrite - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(ErrnoToWin32(errno, true));
            if (written) *written = total;
            return FALSE;
        }
        total += (DWORD)n;
    }
    if (written) *written = total;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    if (sim::ShouldFail("SetFilePointer")) {
        SetLastError(25L);   /* ERROR_SEEK: the drive cannot find the place */
        return INVALID_SET_FILE_POINTER;
    }
    if (DeviceObjOf(file)) {
        if (distanceHigh) *distanceHigh = 0;
        return 0;
    }
    auto f = FileOf(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t move = distanceHigh ? (int64_t)(((uint64_t)(DWORD)*distanceHigh << 32) | (DWORD)distance)
                                : (int64_t)distance;
    int64_t base;
    if (method == FILE_BEGIN) {
        base = 0;
    } else if (method == FILE_CURRENT) {
        base = ::lseek(f->fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        ::fstat(f->fd, &st);
        base = st.st_size;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t pos = base + move;
    if (pos < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (!distanceHigh && pos > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    ::lseek(f->fd, pos, SEEK_SET);
    if (distanceHigh) *distanceHigh = (LONG)(DWORD)((uint64_t)pos >> 32);
    SetLastError(NO_ERROR);
    return (DWORD)pos;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
    if (sim::ShouldFail("SetEndOfFile")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (DeviceObjOf(file)) return TRUE;
    auto f = FileOf(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(AccessBits(f->access) & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    /* A file that already ends here is left alone: truncating it anyway
     * (a new, empty file at 0) makes ext4 flush the file's data at close
     * and a later delete wait for that. */
    struct stat st;
    if (::fstat(f->fd, &st) == 0 && st.st_size == pos) return TRUE;
    if (::ftruncate(f->fd, pos) != 0) {
        SetLastError(ErrnoToWin32(errno, true));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    if (sim::ShouldFail("GetFileSize")) {
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_FILE_SIZE;
    }
    if (DeviceObjOf(file)) {
        if (sizeHigh) *sizeHigh = 0;
        return 0;
    }
    auto f = FileOf(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    struct stat st;
    ::fstat(f->fd, &st);
    uint64_t size = (uint64_t)st.st_size;
    if (sizeHigh) *sizeHigh = (DWORD)(size >> 32);
    SetLastError(NO_ERROR);
    return (DWORD)size;
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
    if (DeviceObjOf(file) || FileOf(file)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI DeleteFileA(LPCSTR name) {
    if (sim::ShouldFail("DeleteFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Resolved r = Resolve(name, true);
    if (!r.error && r.device) r.error = ERROR_ACCESS_DENIED;
    if (!r.error && (r.root || HasWild(r.leaf))) r.error = r.root ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME;
    if (r.error) {
        SetLastError(r.error);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(FileLock);
    struct stat st;
    if (::lstat(r.host.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || ReadOnly(st) || IsOpenHere(r.host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(r.host.c_str()) != 0) {
        SetLastError(ErrnoToWin32(errno, true));
        return FALSE;
    }
    return TRUE;
}

/* ======================= searches ======================================== */

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (sim::ShouldFail("FindFirstFileA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    Resolved r = Resolve(pattern, true, true);
    if (!r.error && (r.device || r.root)) r.error = ERROR_FILE_NOT_FOUND;
    if (r.error) {
        SetLastError(r.error);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    std::string dir = r.parentHost;
    bool isRoot = dir == sim::MachineRoot();
    if (!HasWild(r.leaf)) {
        std::string entry = FindEntry(dir, r.leaf);
        struct stat st;
        if (!entry.empty() && ::stat((dir + "/" + entry).c_str(), &st) == 0) {
            WIN32_FIND_DATAA d;
            FillFindData(d, entry, ShortNameOf(dir, entry), st);
            find->entries.push_back(d);
        }
    } else {
        DIR *dp = ::opendir(dir.c_str());
        if (!dp) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        std::vector<std::string> names;
        while (struct dirent *e = ::readdir(dp)) {
            std::string n = e->d_name;
            if (isRoot && (n == "." || n == "..")) continue;
            names.push_back(n);
        }
        ::closedir(dp);
        /* A pattern matches a file when it matches its long name or its
         * 8.3 short name ("*.PRN" finds "JOB.PRNX", whose short name is
         * "JOB~1.PRN"), as on Windows. */
        std::map<std::string, std::string> shortNames = ShortNamesIn(dir);
        for (auto &n : names) {
            auto sn = shortNames.find(n);
            std::string shortName = sn == shortNames.end() ? n : sn->second;
            if (!MatchName(r.leaf, n) && !MatchName(r.leaf, shortName)) continue;
            struct stat st;
            if (::stat((dir + "/" + n).c_str(), &st) != 0) continue;
            WIN32_FIND_DATAA d;
            FillFindData(d, n, shortName, st);
            find->entries.push_back(d);
        }
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (data) *data = find->entries[0];
    find->next = 1;
    return AddHandle(find);
}

BOOL WINAPI FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    auto obj = Lookup(handle);
    if (!obj || obj->kind != Kind::Find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto *find = static_cast<FindObject *>(obj.get());
    if (sim::ShouldFail("FindNextFileA")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    if (data) *data = find->entries[find->next];
    find->next++;
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle) {
    auto obj = Lookup(handle);
    if (!obj || obj->kind != Kind::Find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RemoveHandle(handle);
    /* An injected failure still closes the search: the caller holds
     * nothing it could close again. */
    if (sim::ShouldFail("FindClose")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

/* ======================= OpenFile, attributes, directories =============== */

HFILE WINAPI OpenFile(LPCSTR name, LPOFSTRUCT info, UINT style) {
    OFSTRUCT local{};
    OFSTRUCT &of = info ? *info : local;
    of = OFSTRUCT{};
    of.cBytes = (BYTE)sizeof(OFSTRUCT);
    of.fFixedDisk = 1;
    Resolved r = Resolve(name, true);
    DWORD error = r.error;
    if (!error && sim::ShouldFail("OpenFile")) error = ERROR_ACCESS_DENIED;
    if (!error && r.device) error = ERROR_ACCESS_DENIED;
    /* The full path must fit szPathName with its zero: OpenFile cannot
     * reach a file whose path is longer. */
    if (!error && r.windows.size() >= OFS_MAXPATHNAME) error = ERROR_FILENAME_EXCED_RANGE;
    if (!error) {
        r.windows.copy(of.szPathName, r.windows.size());
        of.szPathName[r.windows.size()] = 0;
    }
    if (!error && (style & OF_PARSE)) return 0;
    struct stat st;
    if (!error && (::stat(r.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)))
        error = ERROR_FILE_NOT_FOUND;
    if (!error && (style & OF_DELETE)) {
        if (!DeleteFileA(name)) error = GetLastError();
    } else if (!error && !(style & OF_EXIST)) {
        /* Only the existence test and deletion are modelled. */
        error = ERROR_INVALID_PARAMETER;
    }
    if (error) {
        of.nErrCode = (WORD)error;
        SetLastError(error);
        return HFILE_ERROR;
    }
    return 1;   /* the handle of OF_EXIST is closed already */
}

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
    if (sim::ShouldFail("GetFileAttributesA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    Resolved r = Resolve(name, true);
    if (!r.error && r.device) r.error = ERROR_FILE_NOT_FOUND;
    if (r.error) {
        SetLastError(r.error);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (::stat(r.host.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (ReadOnly(st)) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (sim::ShouldFail("CreateDirectoryA")) { SetLastError(ERROR_ACCESS_DENIED); return FALSE; }
    Resolved r = Resolve(name, true);
    if (!r.error && (r.device || r.root)) r.error = ERROR_ALREADY_EXISTS;
    if (r.error) {
        SetLastError(r.error);
        return FALSE;
    }
    struct stat st;
    if (::stat(r.host.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::mkdir(r.host.c_str(), 0777) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToWin32(errno, false));
        return FALSE;
    }
    NoteNewEntry(r.parentHost);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR name) {
    Resolved r = Resolve(name, true);
    if (!r.error && (r.device || r.root)) r.error = ERROR_ACCESS_DENIED;
    if (r.error) {
        SetLastError(r.error);
        return FALSE;
    }
    if (::rmdir(r.host.c_str()) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                     : errno == ENOTDIR ? 267 /* ERROR_DIRECTORY */
                                        : ErrnoToWin32(errno, true));
        return FALSE;
    }
    return TRUE;
}

/*
 * GetShortPathNameA - the full path of an existing file or directory with
 * every component in its 8.3 short form ("C:\LONGDI~1\REPORT~1.PRN").
 * Returns the length without the zero, or, when the buffer is too small,
 * the size it needs with the zero (the buffer is not written).  A missing
 * file fails with ERROR_FILE_NOT_FOUND, a missing directory on the way
 * with ERROR_PATH_NOT_FOUND.
 */
DWORD WINAPI GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    Resolved r = Resolve(longPath, true);
    if (!r.error && r.device) r.error = ERROR_FILE_NOT_FOUND;
    struct stat st;
    if (!r.error && !r.root && ::stat(r.host.c_str(), &st) != 0) r.error = ERROR_FILE_NOT_FOUND;
    if (r.error) {
        SetLastError(r.error);
        return 0;
    }
    /* r.windows is "C:\" or "C:\A\B" with the names as found on disk. */
    std::string result = "C:";
    std::string dir = sim::MachineRoot();
    size_t i = 3;
    while (i <= r.windows.size() && !r.root) {
        size_t j = r.windows.find('\\', i);
        if (j == std::string::npos) j = r.windows.size();
        std::string part = r.windows.substr(i, j - i);
        std::string shortName = ShortNameOf(dir, part);
        result += "\\" + (shortName.empty() ? part : shortName);
        dir += "/" + part;
        i = j + 1;
    }
    if (r.root) result += "\\";
    if (!shortPath || size <= result.size()) return (DWORD)result.size() + 1;
    result.copy(shortPath, result.size());
    shortPath[result.size()] = 0;
    return (DWORD)result.size();
}

/* ======================= sim controls ===================================== */

namespace sim {

std::string HostPathOf(const std::string &windowsPath) {
    Resolved r = Resolve(windowsPath.c_str(), false);
    if (r.error || r.device) return "";
    return r.host;
}

void SetDiskFull(int calls) { DiskFullCalls = calls < 0 ? -1 : calls; }
void ClearDiskFull() { DiskFullCalls = 0; }

bool IsDeviceName(const std::string &name) { return FindDevice(name) != nullptr; }

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
const sim::FaultPointList FilePoints({"CreateFileA", "ReadFile", "WriteFile", "SetFilePointer", "SetEndOfFile", "GetFileSize", "DeleteFileA",
                                      "FindFirstFileA", "FindNextFileA", "FindClose", "OpenFile", "GetFileAttributesA",
                                      "CreateDirectoryA"});
} // namespace
