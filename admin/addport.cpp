/*
 * addport.cpp - AddPort: naming, creating and configuring a new LPR port.
 *
 * The port-name dialog (resource 200) asks for a name until it follows
 * the rules (the KTX prefix, none of the twelve forbidden characters, at
 * most 31 characters) and is not yet a port.  AddPort then creates the
 * port's registry key and its PortEntry, runs ConfigurePort on it, and
 * removes both again when the settings are not confirmed and saved.
 *
 * A name is already a port when an entry has it or when the registry
 * holds its key: a key imported since the last settings load, or written
 * by another tool, is a port with an administrator's settings that the
 * list has not met yet.  AddPort refuses such a name as it refuses a
 * listed one, so it never shows a stored port as new, never overwrites
 * its values, and never deletes a key it did not make: a cancelled or
 * failed AddPort leaves the registry as it found it.
 *
 * The second look for the name, the key and the entry are made under one
 * hold of MonitorLock, so a settings load cannot slip in between and make
 * a second entry of the same name from the new key.  Afterwards the entry
 * is only ever reached again by its name, never by a pointer kept across
 * a dialog, since another thread may remove it meanwhile.
 */
#include "admin.h"
#include "msgbox.h"
#include "resource.h"

/* The name a new port is offered first. */
static const CHAR FirstPortName[] = "KTX1";
/* The list description of a new port until its settings are confirmed. */
static const CHAR NewPortDescription[] = KTX_DEFAULT_DESCRIPTION;

/* Characters a port name may not hold, anywhere. */
static const CHAR ForbiddenChars[] = ";\\/*?\"<>|()'";

constexpr WPARAM PORT_NAME_LIMIT = 31;  /* characters of the name box */
constexpr int PORT_NAME_BUFFER = 260;   /* bytes read from the name box */

/* MessageBoxA style of the name messages: OK with the stop sign. */
constexpr UINT NAME_MESSAGE_STYLE = MB_OK | MB_ICONHAND;

/*
 * CheckPortNameChars - 1 when text holds none of the forbidden characters
 * (an empty text passes), 0 otherwise.
 */
int CheckPortNameChars(LPCSTR text) {
    int i;
    int j;

    for (i = 0; text[i]; i++) {
        for (j = 0; ForbiddenChars[j]; j++) {
            if (text[i] == ForbiddenChars[j]) return 0;
        }
    }
    return 1;
}

/*
 * PortNameDlgProc - the dialog procedure of the port-name dialog (200).
 * The creation parameter is the address of the caller's name slot: an
 * accepted name is stored there as an AllocString copy that belongs to
 * the caller (NULL when memory was short), and the dialog ends with 1.
 * A refused name shows message 501 over the dialog, which stays open.
 * Cancel ends with 0.
 */
static INT_PTR CALLBACK PortNameDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CHAR text[PORT_NAME_BUFFER];
    LPSTR *slot;

    if (message == WM_INITDIALOG) {
        SetForegroundWindow(dialog);
        SetWindowLongPtrA(dialog, GWLP_USERDATA, (LONG_PTR)lParam);
        SendDlgItemMessageA(dialog, IDC_PORTNAME, EM_LIMITTEXT, PORT_NAME_LIMIT, 0);
        SetDlgItemTextA(dialog, IDC_PORTNAME, FirstPortName);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;

    if (LOWORD(wParam) == IDOK) {
        ZeroBytes(text, sizeof text);
        GetDlgItemTextA(dialog, IDC_PORTNAME, text, PORT_NAME_BUFFER);
        /* The length rule holds for text put into the box by a program
         * too: the settings load passes over a longer key name, so such a
         * port would be gone at the next start. */
        if (!CheckPortNameChars(text) || text[0] != 'K' || text[1] != 'T' || text[2] != 'X' ||
            (WPARAM)lstrlenA(text) > PORT_NAME_LIMIT) {
            PortMessageBox(dialog, NAME_MESSAGE_STYLE, IDS_PRINTMANAGER, IDS_INVALIDPORTNAME, text);
            return TRUE;
        }
        slot = (LPSTR *)GetWindowLongPtrA(dialog, GWLP_USERDATA);
        if (slot) {
            EnterMonitorLock();
            *slot = AllocString(text);
            LeaveMonitorLock();
        }
        EndDialog(dialog, 1);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

/*
 * PortKeyExists - 1 when the product key holds a key that a settings load
 * would make into a port of this name: the name itself (the registry
 * ignores case), or the name with its trailing colon removed or with one
 * appended (FindPort takes those as the same port).  0 when there is no
 * such key, or when the product key cannot be opened (then the key of
 * the new port cannot be made either).
 */
static int PortKeyExists(LPCSTR name) {
    CHAR other[PORT_NAME_LIMIT + 2];
    HKEY product;
    HKEY key;
    int length;
    int found = 0;

    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) != ERROR_SUCCESS) return 0;
    if (name[0] && RegOpenKeyA(product, name, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        found = 1;
    }
    length = lstrlenA(name);
    if (!found && length > 0 && (WPARAM)length <= PORT_NAME_LIMIT) {
        CopyText(other, name, sizeof other);
        if (other[length - 1] == ':') {
            other[length - 1] = 0;
        } else {
            other[length] = ':';
            other[length + 1] = 0;
        }
        if (other[0] && RegOpenKeyA(product, other, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            found = 1;
        }
    }
    RegCloseKey(product);
    return found;
}

/*
 * PortNameTaken - 1 when name is already a port: an entry has it (FindPort)
 * or the registry holds its key (PortKeyExists).  The caller holds
 * MonitorLock.
 */
static int PortNameTaken(LPCSTR name) {
    return FindPort(PortList, name) != NULL || PortKeyExists(name);
}

/*
 * PromptPortName - asks for the name of a new port until the person gives
 * one that is not yet a port, listed or in the registry (message 502
 * and the dialog afresh otherwise).  Returns the name, an AllocString
 * copy the caller frees with FreeString; NULL with ERROR_CANCELLED when
 * the person cancelled or the dialog could not open, NULL with
 * ERROR_NOT_ENOUGH_MEMORY when the name could not be copied.  The caller
 * must not hold MonitorLock.
 */
LPSTR PromptPortName(HWND window) {
    LPSTR name;
    INT_PTR result;
    int known;

    for (;;) {
        name = NULL;
        result = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_PORTNAME), window,
                                 PortNameDlgProc, (LPARAM)&name);
        if (result != 1) {
            FreeString(name);
            SetLastError(ERROR_CANCELLED);
            return NULL;
        }
        if (!name) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        EnterMonitorLock();
        known = PortNameTaken(name);
        LeaveMonitorLock();
        if (!known) return name;
        PortMessageBox(window, NAME_MESSAGE_STYLE, IDS_PRINTMANAGER, IDS_PORTEXISTS, name);
        FreeString(name);
    }
}

/*
 * CreatePortKeyAndEntry - the registry key and the PortEntry of the new
 * port, whose name the caller has just found to be no port and to have
 * no key.  Returns 1 when both exist; 0 with the last error set when the
 * key cannot be made or the entry finds no memory.  Either way nothing
 * new is left: the key is deleted again when its entry cannot be made,
 * so that no later settings load turns it into a port that was never
 * configured.  (Only another program writing the registry in the moment
 * between the caller's look and RegCreateKeyA could make the key first:
 * RegCreateKeyA does not tell a key it made from one it opened.)  The
 * caller holds MonitorLock.
 */
static int CreatePortKeyAndEntry(LPCSTR name) {
    HKEY product;
    HKEY key;
    LONG status;

    status = RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return 0;
    }
    status = RegCreateKeyA(product, name, &key);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(product);
        SetLastError((DWORD)status);
        return 0;
    }
    RegCloseKey(key);
    if (!CreatePortEntry(name, NewPortDescription)) {
        RegDeleteKeyA(product, name);
        RegCloseKey(product);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    RegCloseKey(product);
    return 1;
}

/*
 * LocalmonAddPort - the AddPort entry point: a new LPR port, named in the
 * port-name dialog and configured in the settings dialog, both owned by
 * window.  TRUE when the port was created and its settings saved.  FALSE
 * with ERROR_CANCELLED when the person cancelled either dialog (then no
 * entry and no key of the name remain), with ERROR_ALREADY_EXISTS when
 * the name became a port, or its key appeared, after the name dialog's
 * own look (message 502), or with the reason the key, the entry or the
 * save failed.  Only a key that this call made is ever deleted.  The server name goes
 * to ConfigurePort, which ignores it; the monitor name is not used.
 */
BOOL WINAPI LocalmonAddPort(LPSTR server, HWND window, LPSTR monitorName) {
    LPSTR name;
    PortEntry *port;
    DWORD error;
    int created;

    name = PromptPortName(window);
    if (!name) return FALSE;

    /* The second look, the key and the entry under one hold of the lock. */
    EnterMonitorLock();
    if (PortNameTaken(name)) {
        LeaveMonitorLock();
        PortMessageBox(window, NAME_MESSAGE_STYLE, IDS_PRINTMANAGER, IDS_PORTEXISTS, name);
        FreeString(name);
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (name[0] != 'K' || name[1] != 'T' || name[2] != 'X') {
        LeaveMonitorLock();
        FreeString(name);
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    created = CreatePortKeyAndEntry(name);
    LeaveMonitorLock();
    if (!created) {
        error = GetLastError();
        FreeString(name);
        SetLastError(error);
        return FALSE;
    }

    if (!LocalmonConfigurePort(server, window, name)) {
        /* Not confirmed, or not saved: the port and the key made above
         * go again. */
        error = GetLastError();
        EnterMonitorLock();
        DeletePortEntry(name);
        LeaveMonitorLock();
        FreeString(name);
        SetLastError(error);
        return FALSE;
    }

    /* The confirmed description becomes the port's list description. */
    EnterMonitorLock();
    port = FindPortExact(name);
    if (port) {
        FreeString(port->ListDescription);
        port->ListDescription =
            AllocString(port->DescriptionSetting[0] ? port->DescriptionSetting : port->Name);
    }
    LeaveMonitorLock();
    FreeString(name);
    return TRUE;
}
