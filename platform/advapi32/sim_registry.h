/*
 * sim_registry.h - the test and simulator controls of the host registry.
 *
 * The registry is kept on disk in the Windows 95/98 .reg format
 * (REGEDIT4): ExportReg writes the whole machine's registry as such a
 * text and ImportReg merges one in.  The other helpers read and write
 * single values by a full key path ("HKEY_LOCAL_MACHINE\\Software\\...";
 * a path without a root name is taken under HKEY_LOCAL_MACHINE).
 *
 * Fault points of the registry (see faults.h): "RegOpenKeyA",
 * "RegOpenKeyExA", "RegCreateKeyA", "RegQueryValueExA", "RegSetValueExA",
 * "RegEnumKeyA", "RegEnumValueA", "RegDeleteKeyA".  An injected failure
 * returns ERROR_ACCESS_DENIED and changes nothing.
 * "RegCloseKey" returns ERROR_INVALID_HANDLE but closes the key all the
 * same (the caller holds nothing it could close again).
 */
#ifndef KTX_SIM_REGISTRY_H
#define KTX_SIM_REGISTRY_H

#include <functional>
#include <string>
#include <vector>

#include "w32base.h"

namespace sim {

/* One value as stored: its type and exactly the bytes written. */
struct RegValue {
    bool found = false;
    DWORD type = 0;
    std::string bytes;
};

/* ImportReg - merges a REGEDIT4 text into the registry.  textOrPath is
 * either the text itself (it begins with the "REGEDIT4" header) or the
 * Linux path of a .reg file.  Returns false, with a reason in *error,
 * on a file that cannot be read or a line that cannot be parsed; the
 * lines before the bad one stay imported. */
bool ImportReg(const std::string &textOrPath, std::string *error = nullptr);

/* ExportReg - the whole registry as a REGEDIT4 text (CR LF line ends).
 * Importing it into an empty registry gives the same registry back,
 * including REG_SZ values whose size is not their text length plus one. */
std::string ExportReg();

/* ExportRegFile - ExportReg written to a Linux path; false if it cannot. */
bool ExportRegFile(const std::string &path);

/* RegSetString - a REG_SZ of the text and its terminating zero. */
void RegSetString(const std::string &keyPath, const std::string &name, const std::string &text);

/* RegSetDword - a REG_DWORD of 4 bytes. */
void RegSetDword(const std::string &keyPath, const std::string &name, DWORD value);

/* RegSetRaw - a value of any type and exactly these bytes. */
void RegSetRaw(const std::string &keyPath, const std::string &name, DWORD type,
               const std::string &bytes);

/* RegGetValue - a value as stored; found is false if key or value is missing.
 * An empty name is the key's default value. */
RegValue RegGetValue(const std::string &keyPath, const std::string &name);

/* RegGetString - a REG_SZ value up to its first zero ("" if missing). */
std::string RegGetString(const std::string &keyPath, const std::string &name);

/* RegKeyExists - whether the key exists. */
bool RegKeyExists(const std::string &keyPath);

/* RegCreatePath / RegDeletePath - create a key with its parents, delete
 * a key with its subtree. */
void RegCreatePath(const std::string &keyPath);
void RegDeletePath(const std::string &keyPath);

/* RegSubkeyNames / RegValueNames - in index order. */
std::vector<std::string> RegSubkeyNames(const std::string &keyPath);
std::vector<std::string> RegValueNames(const std::string &keyPath);

/* RegOpenHandles - how many key handles are open (opened or created and
 * not yet closed); the predefined keys are not counted. */
int RegOpenHandles();

/* SetRegSetValueHook - runs at the start of every RegSetValueExA, before
 * anything is checked or written, on the calling thread with no lock of
 * the registry held, with the value's name (a test can act in the middle
 * of a series of writes); an empty function removes it, as does a fresh
 * machine. */
using RegSetValueHookFn = std::function<void(const std::string &valueName)>;
void SetRegSetValueHook(RegSetValueHookFn hook);

} // namespace sim

#endif /* KTX_SIM_REGISTRY_H */
