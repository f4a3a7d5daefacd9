/*
 * setup_test.cpp - runs the set-up program ktxsetup.exe under Wine as a
 * person would, and checks what it leaves: the files in the SYSTEM
 * folder, the registry keys, WIN.INI and WININIT.INI, and the calls that
 * the stub winspool.drv records (AddMonitorA, DeleteMonitorA,
 * EnumPrintersA) in its log.
 *
 *   setup_test.exe BUILD_DIR [--screens DIR]
 *
 * BUILD_DIR holds ktxsetup.exe, ktxmon.dll, KTX.HLP and the stub
 * winspool.drv, which Setup loads from its own folder.  The set-up box and
 * the message boxes are answered through their windows; with --screens
 * the set-up box is also drawn into DIR.  A test program of our own: it
 * may use the C runtime.  Ends with "N passed, N failed".
 */
#include <windows.h>

#include "capture.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>

#include <string>

namespace {

const char Product[] = "Software\\Vandrel\\Mirandel LPR";
const char Version[] = "Software\\Vandrel\\Mirandel LPR\\1.60";
const char Maker[] = "Software\\Vandrel";
const char Caption[] = "Orvint Mirandel(LPR) Setup";
const char AddCall[] = "AddMonitorA|(null)|2|Mirandel LPR Port|Windows 4.0|ktxmon.dll|InitializeMonitorEx\r\n";
const char DeleteCall[] = "DeleteMonitorA|(null)|Windows 4.0|Mirandel LPR Port\r\n";

int Passed, Failed;

int Check(int cond, const char *what, ...) {
    va_list ap;
    va_start(ap, what);
    printf("%s - ", cond ? "ok" : "FAIL");
    vprintf(what, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    (cond ? Passed : Failed)++;
    return cond;
}

char BuildDir[MAX_PATH], SystemDir[MAX_PATH], WindowsDir[MAX_PATH], LogPath[MAX_PATH];
char ShotDir[MAX_PATH];

std::string Join(const char *dir, const char *name) { return std::string(dir) + "\\" + name; }

std::string ReadFileText(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "(none)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

void WriteFileText(const std::string &path, const char *text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != (DWORD)-1; }

bool KeyExists(const char *path) {
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string RegText(const char *path, const char *name) {
    HKEY key;
    char buf[512] = {0};
    DWORD size = sizeof buf - 1, type = 0;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return "(no key)";
    LONG rc = RegQueryValueExA(key, name, NULL, &type, (LPBYTE)buf, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "(no value)";
    return type == REG_SZ ? std::string(buf) : "(not REG_SZ)";
}

void SetRegText(const char *path, const char *name, const char *text) {
    HKEY key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1);
    RegCloseKey(key);
}

/* PortLine - the value of a [ports] line of WIN.INI, or "(none)". */
std::string PortLine(const char *name) {
    char buf[64];
    GetProfileStringA("ports", name, "(none)", buf, sizeof buf);
    return buf;
}

/* Clean - a machine where the monitor was never installed. */
void Clean() {
    DeleteFileA(Join(SystemDir, "ktxmon.dll").c_str());
    DeleteFileA(Join(SystemDir, "KTX.HLP").c_str());
    DeleteFileA(Join(WindowsDir, "WININIT.INI").c_str());
    HKEY product;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, Product, &product) == ERROR_SUCCESS) {
        char name[MAX_PATH];
        while (RegEnumKeyA(product, 0, name, sizeof name) == ERROR_SUCCESS)
            if (RegDeleteKeyA(product, name) != ERROR_SUCCESS) break;
        RegCloseKey(product);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, Product);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, Maker);
    DeleteFileA(LogPath);
}

/* Env - the stub spooler's settings for the next runs (NULL: unset). */
void Env(const char *printers, const char *addError = NULL, const char *deleteError = NULL) {
    SetEnvironmentVariableA("KTX_STUB_PRINTERS", printers);
    SetEnvironmentVariableA("KTX_STUB_ADDMONITOR_ERROR", addError);
    SetEnvironmentVariableA("KTX_STUB_DELETEMONITOR_ERROR", deleteError);
}

std::string Log() {
    std::string s = ReadFileText(LogPath);
    return s == "(none)" ? "" : s;
}

/* Start - starts ktxsetup.exe with the options; the process handle. */
HANDLE Start(const char *options, DWORD *pid = NULL) {
    std::string exe = Join(BuildDir, "ktxsetup.exe");
    std::string line = "\"" + exe + "\" " + options;
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, BuildDir, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    if (pid) *pid = pi.dwProcessId;
    return pi.hProcess;
}

/* Finish - waits for the process to end; its exit code (999: it did not). */
DWORD Finish(HANDLE process) {
    DWORD code = 999;
    if (!process) return code;
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    else TerminateProcess(process, 998);
    CloseHandle(process);
    return code;
}

DWORD RunSetup(const char *options) { return Finish(Start(options)); }

/* ---- Windows of the set-up program ---------------------------------------- */

struct Found {
    DWORD pid;
    HWND window;
};

BOOL CALLBACK FindTop(HWND w, LPARAM lp) {
    Found *f = (Found *)lp;
    DWORD pid;
    char caption[128];
    GetWindowThreadProcessId(w, &pid);
    GetWindowTextA(w, caption, sizeof caption);
    if (pid == f->pid && IsWindowVisible(w) && IsWindowEnabled(w) && strcmp(caption, Caption) == 0) {
        f->window = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectStatic(HWND w, LPARAM lp) {
    char cls[32], text[1024];
    GetClassNameA(w, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0 && GetWindowTextA(w, text, sizeof text) > 0) {
        std::string *s = (std::string *)lp;
        *s += text;
        *s += "|";
    }
    return TRUE;
}

/* WaitWindow - the enabled top window of the process with Setup's
 * caption, once the window answered before (if any) is gone, waiting on
 * the process (its idle state, then its exit with a bound) until it shows
 * one; NULL if the process ended first. */
HWND WaitWindow(HANDLE process, DWORD pid, HWND before = NULL) {
    Found f = {pid, NULL};
    WaitForInputIdle(process, 30000);
    for (int i = 0; i < 600; i++) {
        f.window = NULL;
        if (!before || !IsWindow(before)) EnumWindows(FindTop, (LPARAM)&f);
        if (f.window) return f.window;
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return NULL;
    }
    return NULL;
}

std::string Texts(HWND w) {
    std::string s;
    EnumChildWindows(w, CollectStatic, (LPARAM)&s);
    return s;
}

std::string ItemText(HWND w, int id) {
    char text[128] = "(none)";
    HWND item = GetDlgItem(w, id);
    if (item) GetWindowTextA(item, text, sizeof text);
    return text;
}

/* Press - the button of the dialog or box, as a click would. */
void Press(HWND w, int id) {
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(w, id));
}

/* Capture - the window's picture into DIR\name.bmp (screens mode). */
void Capture(HWND window, const char *name) {
    if (!ShotDir[0]) return;
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    GdiFlush();
    std::string path = Join(ShotDir, name) + ".bmp";
    bool ok = CaptureWindow(window, path.c_str()) != 0;
    Check(ok, "picture %s taken", path.c_str());
}

/* ---- The checks ------------------------------------------------------------ */

/* Installed - everything an install leaves, with the spool directory. */
void CheckInstalled(const char *when, const std::string &tempDir) {
    for (const char *name : {"ktxmon.dll", "KTX.HLP"})
        Check(ReadFileText(Join(SystemDir, name)) == ReadFileText(Join(BuildDir, name)),
              "%s: SYSTEM\\%s is a copy of the built file", when, name);
    Check(KeyExists(Product), "%s: the product key", when);
    std::string temp = RegText(Version, "TempDir"), dir = RegText(Version, "Dir");
    Check(temp == tempDir, "%s: TempDir %s (expected %s)", when, temp.c_str(), tempDir.c_str());
    Check(dir == SystemDir, "%s: Dir %s is the SYSTEM folder", when, dir.c_str());
}

void CheckNothingLeft(const char *when) {
    for (const char *name : {"ktxmon.dll", "KTX.HLP"})
        Check(!Exists(Join(SystemDir, name)), "%s: no SYSTEM\\%s", when, name);
    Check(!KeyExists(Product) && !KeyExists(Maker), "%s: no product key, no maker's key", when);
}

void TestInstall(const std::string &spool) {
    Clean();
    Env(NULL);
    Check(RunSetup("/q") == 0, "install: exit code 0");
    CheckInstalled("install", spool);
    Check(Exists(spool), "install: the spool directory %s is made", spool.c_str());
    std::string log = Log();
    Check(log == AddCall, "install: one AddMonitorA of MONITOR_INFO_2, the DLL found in SYSTEM "
                          "with its InitializeMonitorEx; the log: %s", log.c_str());

    /* A second install over the first: the spooler says the monitor is
     * installed, the files and Dir are renewed, the spool directory that
     * a person chose stays. */
    SetRegText(Version, "TempDir", "C:\\MYSPOOL");
    SetRegText(Version, "Dir", "C:\\ELSEWHERE");
    DeleteFileA(Join(SystemDir, "KTX.HLP").c_str());
    DeleteFileA(LogPath);
    Env(NULL, "3006");
    Check(RunSetup("/Q") == 0, "reinstall: exit code 0 when the monitor is already installed");
    CheckInstalled("reinstall", "C:\\MYSPOOL");
    Check(Log() == AddCall, "reinstall: AddMonitorA called once");
}

/* The spooler refuses the monitor: what this run made goes again, what
 * was there before stays. */
void TestSpoolerRefuses(const std::string &spool) {
    Clean();
    Env(NULL, "5");
    Check(RunSetup("/q") == 1, "refused install: exit code 1");
    Check(Log() == AddCall, "refused install: AddMonitorA was called");
    CheckNothingLeft("refused install");

    Env(NULL);
    RunSetup("/q");
    SetRegText(Version, "TempDir", "C:\\MYSPOOL");
    Env(NULL, "5");
    Check(RunSetup("/q") == 1, "refused reinstall: exit code 1");
    CheckInstalled("refused reinstall", "C:\\MYSPOOL");
}

/* Removal is refused while a printer prints to an LPR port, and when the
 * printers cannot be listed; nothing changes. */
void TestRemoveRefused() {
    static const struct {
        const char *printers, *why;
    } cases[] = {
        {"Office Laser=KTX1:", "a printer on KTX1:"},
        {"Laser=LPT1:;Plotter=LPT2:,ktx7", "the second port of the second printer, in lower case"},
        {"!", "the printers cannot be listed"},
    };
    Clean();
    Env(NULL);
    RunSetup("/q");
    SetRegText("Software\\Vandrel\\Mirandel LPR\\KTX1", "QueueName", "lp");
    WriteProfileStringA("ports", "KTX1:", "");
    for (const auto &c : cases) {
        DeleteFileA(LogPath);
        Env(c.printers);
        Check(RunSetup("/u /q") == 2, "remove refused (%s): exit code 2", c.why);
        std::string log = Log();
        Check(log.find("EnumPrintersA|2|5|") != std::string::npos &&
                  log.find("DeleteMonitorA") == std::string::npos,
              "remove refused (%s): printers listed at level 5, no DeleteMonitorA; the log: %s",
              c.why, log.c_str());
        Check(Exists(Join(SystemDir, "ktxmon.dll")) &&
                  RegText("Software\\Vandrel\\Mirandel LPR\\KTX1", "QueueName") == "lp" &&
                  PortLine("KTX1:") == "",
              "remove refused (%s): the DLL, the port key and its WIN.INI line stay", c.why);
    }

    /* The spooler will not let the monitor go: nothing is removed. */
    DeleteFileA(LogPath);
    Env("Laser=LPT1:", NULL, "5");
    Check(RunSetup("/u /q") == 1, "DeleteMonitorA fails: exit code 1");
    Check(Log().find(DeleteCall) != std::string::npos, "DeleteMonitorA fails: it was called");
    Check(Exists(Join(SystemDir, "ktxmon.dll")) && KeyExists(Version) &&
              PortLine("KTX1:") == "",
          "DeleteMonitorA fails: files, keys and ports stay");
}

void TestRemove() {
    Clean();
    Env(NULL);
    RunSetup("/q");
    SetRegText("Software\\Vandrel\\Mirandel LPR\\KTX1", "QueueName", "lp");
    SetRegText("Software\\Vandrel\\Mirandel LPR\\ktxOffice", "PortNo", "9100");
    WriteProfileStringA("ports", "KTX1:", "");
    WriteProfileStringA("ports", "ktxOffice", "");
    WriteProfileStringA("ports", "LPT1:", "");
    DeleteFileA(LogPath);
    Env("Laser=LPT1:;Disk=FILE:");
    Check(RunSetup("/u /q") == 0, "remove: exit code 0");
    std::string log = Log();
    Check(log.find(DeleteCall) != std::string::npos,
          "remove: DeleteMonitorA of the monitor for Windows 4.0; the log: %s", log.c_str());
    CheckNothingLeft("remove");
    Check(PortLine("KTX1:") == "(none)" && PortLine("ktxOffice") == "(none)",
          "remove: the LPR ports' WIN.INI lines are gone");
    Check(PortLine("LPT1:") == "", "remove: other WIN.INI port lines stay");
    Check(!Exists(Join(WindowsDir, "WININIT.INI")), "remove: nothing left for the next start");

    /* Removing twice: the spooler no longer knows the monitor. */
    Env(NULL, NULL, "3000");
    Check(RunSetup("/u /q") == 0, "remove again: exit code 0 for an unknown monitor");
}

/* A DLL still in use is deleted at the next start through WININIT.INI;
 * the lines that the file held already stay. */
void TestRemoveInUse() {
    static const struct {
        const char *before, *why;
    } cases[] = {
        {NULL, "no WININIT.INI"},
        {"[Rename]\r\nNUL=C:\\OLDFILE.TMP\r\n[other]\r\nx=1", "a [Rename] section with a NUL= line"},
        {"[other]\r\nx=1", "another section without a line end"},
    };
    for (const auto &c : cases) {
        Clean();
        Env(NULL);
        RunSetup("/q");
        std::string ini = Join(WindowsDir, "WININIT.INI");
        if (c.before) WriteFileText(ini, c.before);
        std::string dll = Join(SystemDir, "ktxmon.dll");
        HANDLE held = CreateFileA(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        Check(RunSetup("/u /q") == 0, "remove in use (%s): exit code 0", c.why);
        char shortName[MAX_PATH] = "";
        GetShortPathNameA(dll.c_str(), shortName, sizeof shortName);
        CloseHandle(held);
        std::string text = ReadFileText(ini), line = std::string("NUL=") + shortName + "\r\n";
        std::string lower = text;
        for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
        size_t section = lower.find("[rename]\r\n");
        Check(section != std::string::npos && text.find(line, section) != std::string::npos,
              "remove in use (%s): NUL=%s in the [rename] section; WININIT.INI: %s", c.why,
              shortName, text.c_str());
        Check(lower.find("[rename]", section + 1) == std::string::npos,
              "remove in use (%s): one [rename] section", c.why);
        if (c.before) {
            bool old = !strstr(c.before, "NUL=") || text.find("NUL=C:\\OLDFILE.TMP\r\n") != std::string::npos;
            Check(old && text.find("[other]\r\nx=1") != std::string::npos,
                  "remove in use (%s): the earlier lines stay", c.why);
        }
        Check(!Exists(Join(SystemDir, "KTX.HLP")) && !KeyExists(Product),
              "remove in use (%s): the help file and the keys are gone", c.why);

        /* Installed again before the restart: the new DLL must survive it. */
        Check(RunSetup("/q") == 0, "install before the restart (%s): exit code 0", c.why);
        std::string again = ReadFileText(ini);
        Check(again.find(line) == std::string::npos &&
                  (!c.before || !strstr(c.before, "NUL=") ||
                   again.find("NUL=C:\\OLDFILE.TMP\r\n") != std::string::npos),
              "install before the restart (%s): the DLL's NUL= line is gone, the others stay; "
              "WININIT.INI: %s", c.why, again.c_str());
    }
    Clean();
}

/* The boxes a person sees: the set-up box, the result, the question. */
void TestInteractive(const std::string &spool) {
    DWORD pid;
    Clean();
    Env(NULL);
    HANDLE p = Start("", &pid);
    HWND box = WaitWindow(p, pid);
    if (Check(box != NULL, "set-up box shown")) {
        Check(ItemText(box, IDOK) == "&Install" && ItemText(box, IDCANCEL) == "Cancel",
              "set-up box: Install and Cancel");
        Check(ItemText(box, 102) == SystemDir, "set-up box names the folder %s", SystemDir);
        Press(box, IDCANCEL);
    }
    Check(Finish(p) == 3, "set-up box cancelled: exit code 3");
    CheckNothingLeft("cancelled");
    Check(Log().empty(), "cancelled: no spooler call");

    p = Start("", &pid);
    box = WaitWindow(p, pid);
    if (box) {
        Capture(box, "setup");
        Press(box, IDOK);
    }
    HWND result = box ? WaitWindow(p, pid, box) : NULL;
    if (Check(result != NULL && result != box, "install: a result box")) {
        Check(Texts(result).find("has been installed") != std::string::npos,
              "result box: %s", Texts(result).c_str());
        Press(result, IDOK);
    }
    Check(Finish(p) == 0, "interactive install: exit code 0");
    CheckInstalled("interactive install", spool);

    for (int answer : {IDNO, IDYES}) {
        p = Start("/u", &pid);
        HWND ask = WaitWindow(p, pid);
        if (Check(ask && Texts(ask).find("Are you sure") != std::string::npos,
                  "remove asks first: %s", ask ? Texts(ask).c_str() : "(no box)"))
            Press(ask, answer);
        if (answer == IDYES) {
            HWND done = WaitWindow(p, pid, ask);
            if (Check(done && Texts(done).find("has been removed") != std::string::npos,
                      "removed box: %s", done ? Texts(done).c_str() : "(no box)"))
                Press(done, IDOK);
        }
        DWORD code = Finish(p);
        if (answer == IDNO) {
            Check(code == 3, "remove answered No: exit code 3");
            CheckInstalled("remove answered No", spool);
        } else {
            Check(code == 0, "remove answered Yes: exit code 0");
            CheckNothingLeft("remove answered Yes");
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        printf("usage: setup_test BUILD_DIR [--screens DIR]\n");
        return 2;
    }
    lstrcpynA(BuildDir, argv[1], MAX_PATH);
    if (argc >= 4 && strcmp(argv[2], "--screens") == 0) lstrcpynA(ShotDir, argv[3], MAX_PATH);
    GetSystemDirectoryA(SystemDir, MAX_PATH);
    GetWindowsDirectoryA(WindowsDir, MAX_PATH);
    GetTempPathA(MAX_PATH, LogPath);
    lstrcatA(LogPath, "ktxsetup-spooler.log");
    SetEnvironmentVariableA("KTX_STUB_SPOOLER_LOG", LogPath);
    std::string spool = std::string(WindowsDir) + "\\TEMP\\KTXSPOOL";

    TestInstall(spool);
    TestSpoolerRefuses(spool);
    TestRemoveRefused();
    TestRemove();
    TestRemoveInUse();
    TestInteractive(spool);
    Clean();

    printf("%d passed, %d failed\n", Passed, Failed);
    fflush(stdout);
    return Failed ? 1 : 0;
}
