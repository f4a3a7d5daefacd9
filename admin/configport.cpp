/*
 * configport.cpp - ConfigurePort: the settings dialog of an LPR port.
 *
 * The dialog (resource 102) works only on the entry's edit copies: the
 * node name or IP address of the printer (typed, or picked in the browse
 * dialog 104), the description and the network time-out.  On OK the edit
 * copies are checked and normalised; ConfigurePort then copies them over
 * the saved copies under MonitorLock, in one go, and writes the saved
 * copies to the port's registry key.
 *
 * While the dialog is open the entry carries PORT_CONFIGURING: the
 * settings load leaves its edit copies alone and DeletePort refuses to
 * remove it, so the record under the dialog stays valid.  Every way out
 * of ConfigurePort clears the flag again.
 */
#include "admin.h"
#include "msgbox.h"
#include "resource.h"

/* Routines of this file used before their definition. */
static INT_PTR CALLBACK PortSettingsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
static BOOL InitPortSettingsDlg(HWND dialog, PortEntry *port);
static int ValidatePortSettings(HWND dialog);

/* Caption and texts of the OK button's refusals (no icon). */
static const CHAR SettingsCaption[] = KTX_PRODUCT_CAPTION;
static const CHAR NeedNodeName[] = "Please enter the valid Node Name.";
static const CHAR NeedIPAddress[] = "Please enter the valid IP Address.";
static const CHAR NeedTimeOut[] = "Please enter the valid Timeout(10 - 999).";

/* Limits of the boxes, in characters. */
constexpr WPARAM DESCRIPTION_LIMIT = 260;
constexpr WPARAM TIMEOUT_LIMIT = 3;
constexpr WPARAM ADDRESS_LIMIT = 32;

/* The accepted network time-out, seconds. */
constexpr DWORD TIMEOUT_MIN = 10;
constexpr DWORD TIMEOUT_MAX = 999;

/* Windows Sockets version started for the address test: 1.1. */
constexpr WORD WINSOCK_VERSION_11 = 0x0101;

/* MessageBoxA style of the "nothing to configure" message. */
constexpr UINT NOTHING_STYLE = MB_ICONASTERISK | MB_SETFOREGROUND;

/* SettingsOf - the entry a settings dialog works on (its user data). */
static PortEntry *SettingsOf(HWND dialog) {
    return (PortEntry *)GetWindowLongPtrA(dialog, GWLP_USERDATA);
}

/* HasLprPrefix - 1 when name begins with KTX, compared byte for byte. */
static int HasLprPrefix(LPCSTR name) {
    return name && name[0] == 'K' && name[1] == 'T' && name[2] == 'X';
}

/*
 * CommitEditCopies - copies the edit copies over the saved copies in the
 * order ResolveIP, PrinterAddr, PrinterIP, TimeOut, Description.  The
 * caller holds MonitorLock.
 */
static void CommitEditCopies(PortEntry *port) {
    port->ResolveIP = port->ResolveIPEdit;
    CopyText(port->PrinterAddr, port->PrinterAddrEdit, ADDR_SIZE);
    CopyText(port->PrinterIP, port->PrinterIPEdit, ADDR_SIZE);
    CopyText(port->TimeOut, port->TimeOutEdit, SETTING_SIZE);
    CopyText(port->DescriptionSetting, port->DescriptionEdit, SETTING_SIZE);
}

/*
 * LocalmonConfigurePort - the ConfigurePort entry point.
 * A name without the KTX prefix has nothing to configure: message 503
 * and TRUE.  A KTX name that is no port (exact, case-sensitive) gives
 * FALSE with ERROR_UNKNOWN_PORT, without a message; a port whose dialog is
 * already open on another thread gives FALSE with ERROR_BUSY.
 *
 * The dialog opens on edit copies freshly set from the saved copies, so it
 * always shows what the job path uses; Cancel (FALSE, ERROR_CANCELLED) or
 * a dialog that cannot open (FALSE) changes no saved setting.  OK commits
 * the edit copies under MonitorLock and saves them: TRUE when all values
 * were written, FALSE with ERROR_CANTWRITE when a write failed (the
 * values before it stay written).  The server name is not used.
 */
BOOL WINAPI LocalmonConfigurePort(LPSTR server, HWND window, LPSTR portName) {
    PortEntry *port;
    PortEntry committed;
    INT_PTR result;
    BOOL saved;

    EnterMonitorLock();
    port = FindPortExact(portName);
    if (!HasLprPrefix(portName)) {
        LeaveMonitorLock();
        PortMessageBox(window, NOTHING_STYLE, IDS_PRINTMANAGER, IDS_NOTHINGTOCONFIGURE);
        return TRUE;
    }
    if (!port) {
        LeaveMonitorLock();
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    if (port->Flags & PORT_CONFIGURING) {
        /* Two dialogs on one record would share its edit copies. */
        LeaveMonitorLock();
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    port->Flags |= PORT_CONFIGURING;
    CopySettingsToEdit(port);
    LeaveMonitorLock();

    result = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_PORTSETTINGS), window,
                             PortSettingsDlgProc, (LPARAM)port);
    if (result != 1) {
        EnterMonitorLock();
        port->Flags &= ~PORT_CONFIGURING;
        LeaveMonitorLock();
        if (result == 0) SetLastError(ERROR_CANCELLED);
        return FALSE;
    }

    /* The commit, and a copy of what was committed for the save. */
    EnterMonitorLock();
    CommitEditCopies(port);
    CopyBytes(&committed, port, sizeof committed);
    LeaveMonitorLock();

    saved = SavePortSettings(&committed);

    /* A settings load that ran during the save read the registry before
     * the new values reached it and put the old ones back in the saved
     * copies; the committed values are the ones the registry now holds
     * (up to a failed write), so they are put back before the flag goes.
     * The edit copies still hold them: while PORT_CONFIGURING is set, no
     * load and no second dialog touches them. */
    EnterMonitorLock();
    CommitEditCopies(port);
    port->Flags &= ~PORT_CONFIGURING;
    LeaveMonitorLock();
    /* The registry calls report their errors as results, not as the last
     * error: a failed save names the registry write as its reason. */
    if (!saved) SetLastError(ERROR_CANTWRITE);
    return saved;
}

/*
 * PortSettingsDlgProc - the dialog procedure of the settings dialog (102).
 * The creation parameter is the PortEntry; the dialog ends with 1 when OK
 * accepted the settings and with 0 on Cancel or the close box.
 */
static INT_PTR CALLBACK PortSettingsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    PortEntry *port;
    INT_PTR result;
    int checked;

    if (message == WM_INITDIALOG) return InitPortSettingsDlg(dialog, (PortEntry *)lParam);
    if (message != WM_COMMAND) return FALSE;
    port = SettingsOf(dialog);
    if (!port) return FALSE;

    switch (LOWORD(wParam)) {
    case IDOK:
        result = ValidatePortSettings(dialog);
        if (result == 1) EndDialog(dialog, 1);
        return result;
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    case IDC_BROWSE:
        /* The list of dialog 104 is a common control: Windows 95/98 know
         * its class only once comctl32 is loaded and InitCommonControls has
         * run in the process.  Called here, on the thread that makes the
         * dialog and just before it does, rather than from DllEntryPoint,
         * where a call into another DLL is not safe; repeating it costs
         * nothing. */
        InitCommonControls();
        result = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_BROWSE), dialog,
                                 BrowseDlgProc, (LPARAM)port);
        if (result == 1) {
            SetDlgItemTextA(dialog, IDC_NODENAME, port->PrinterAddrEdit);
            SetDlgItemTextA(dialog, IDC_IPADDRESS,
                            IsDlgButtonChecked(dialog, IDC_RESOLVEIP) == BST_CHECKED
                                ? ""
                                : port->PrinterIPEdit);
        }
        return result;
    case IDC_HELPBUTTON:
        return ShowPortHelp(dialog);
    case IDC_RESOLVEIP:
        checked = IsDlgButtonChecked(dialog, IDC_RESOLVEIP) == BST_CHECKED;
        if (checked) {
            port->ResolveIPEdit = 1;
            SetDlgItemTextA(dialog, IDC_IPADDRESS, "");
            EnableWindow(GetDlgItem(dialog, IDC_IPADDRESS), FALSE);
            EnableWindow(GetDlgItem(dialog, IDC_NODENAME), TRUE);
        } else {
            port->ResolveIPEdit = 0;
            SetDlgItemTextA(dialog, IDC_IPADDRESS, port->PrinterIPEdit);
            EnableWindow(GetDlgItem(dialog, IDC_IPADDRESS), TRUE);
            EnableWindow(GetDlgItem(dialog, IDC_NODENAME), FALSE);
        }
        return FALSE;
    default:
        return FALSE;
    }
}

/*
 * InitPortSettingsDlg - WM_INITDIALOG of the settings dialog: brings it to
 * the front, keeps the entry in its user data and fills the boxes from the
 * edit copies; by node name (ResolveIPEdit not 0) the IP box is empty and
 * disabled, by address the node name box is disabled but shows its text.
 * Returns TRUE.
 */
static BOOL InitPortSettingsDlg(HWND dialog, PortEntry *port) {
    SetForegroundWindow(dialog);
    SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetFocus(dialog);
    SetWindowLongPtrA(dialog, GWLP_USERDATA, (LONG_PTR)port);
    if (!port) return TRUE;

    SendDlgItemMessageA(dialog, IDC_DESCRIPTION, EM_LIMITTEXT, DESCRIPTION_LIMIT, 0);
    SetDlgItemTextA(dialog, IDC_DESCRIPTION, port->DescriptionEdit);
    SendDlgItemMessageA(dialog, IDC_TIMEOUT, EM_LIMITTEXT, TIMEOUT_LIMIT, 0);
    SetDlgItemTextA(dialog, IDC_TIMEOUT, port->TimeOutEdit);
    SendDlgItemMessageA(dialog, IDC_NODENAME, EM_LIMITTEXT, ADDRESS_LIMIT, 0);
    SendDlgItemMessageA(dialog, IDC_IPADDRESS, EM_LIMITTEXT, ADDRESS_LIMIT, 0);
    SetDlgItemTextA(dialog, IDC_NODENAME, port->PrinterAddrEdit);

    if (port->ResolveIPEdit) {
        CheckDlgButton(dialog, IDC_RESOLVEIP, BST_CHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_IPADDRESS), FALSE);
    } else {
        EnableWindow(GetDlgItem(dialog, IDC_NODENAME), FALSE);
        SetDlgItemTextA(dialog, IDC_IPADDRESS, port->PrinterIPEdit);
    }
    InvalidateRect(dialog, NULL, TRUE);
    return TRUE;
}

/* IsDottedAddress - 1 when the sockets conversion takes text as an IPv4
 * address (anything but INADDR_NONE).  Windows Sockets must be started. */
static int IsDottedAddress(LPCSTR text) {
    return inet_addr(text) != INADDR_NONE;
}

/* Refuse - shows one refusal of the OK button; returns 0. */
static int Refuse(LPCSTR text) {
    MessageBoxA(NULL, text, SettingsCaption, MB_OK | MB_SETFOREGROUND);
    return 0;
}

/*
 * ValidatePortSettings - the OK button: reads the boxes into the edit
 * copies, refuses an empty node name (by name), an empty IP address (by
 * address) or a time-out outside 10..999 with one message, and normalises
 * the address: a node name that is a dotted address becomes the IP
 * address, an IP text that is no address becomes the node name.  The
 * time-out text is kept as typed.  1 accepts, 0 keeps the dialog open; the
 * edit copies keep what was read either way.  Without Windows Sockets the
 * settings are accepted as they are.
 */
static int ValidatePortSettings(HWND dialog) {
    PortEntry *port = SettingsOf(dialog);
    WSADATA data;
    DWORD seconds;

    if (!port) return 0;
    GetDlgItemTextA(dialog, IDC_NODENAME, port->PrinterAddrEdit, ADDR_SIZE);
    if (IsDlgButtonChecked(dialog, IDC_RESOLVEIP) == BST_CHECKED) {
        port->ResolveIPEdit = 1;
        port->PrinterIPEdit[0] = 0;
    } else {
        port->ResolveIPEdit = 0;
        GetDlgItemTextA(dialog, IDC_IPADDRESS, port->PrinterIPEdit, ADDR_SIZE);
    }
    if (port->ResolveIPEdit == 1 && port->PrinterAddrEdit[0] == 0) return Refuse(NeedNodeName);
    if (port->ResolveIPEdit == 0 && port->PrinterIPEdit[0] == 0) return Refuse(NeedIPAddress);

    GetDlgItemTextA(dialog, IDC_TIMEOUT, port->TimeOutEdit, SETTING_SIZE);
    seconds = (DWORD)KtxAtol(port->TimeOutEdit);
    if (seconds < TIMEOUT_MIN || seconds > TIMEOUT_MAX) return Refuse(NeedTimeOut);

    GetDlgItemTextA(dialog, IDC_DESCRIPTION, port->DescriptionEdit, SETTING_SIZE);

    /* Both texts given (typed, or from Browse): both stay. */
    if (port->PrinterIPEdit[0] && port->PrinterAddrEdit[0]) return 1;
    if (WSAStartup(WINSOCK_VERSION_11, &data) != 0) return 1;
    if (port->PrinterIPEdit[0]) {
        /* By address, and the address box holds a name: by name. */
        if (!IsDottedAddress(port->PrinterIPEdit)) {
            CopyText(port->PrinterAddrEdit, port->PrinterIPEdit, ADDR_SIZE);
            port->PrinterIPEdit[0] = 0;
            port->ResolveIPEdit = 1;
        }
    } else if (IsDottedAddress(port->PrinterAddrEdit)) {
        /* By name, and the name is an address: by address. */
        CopyText(port->PrinterIPEdit, port->PrinterAddrEdit, ADDR_SIZE);
        port->PrinterAddrEdit[0] = 0;
        port->ResolveIPEdit = 0;
    }
    WSACleanup();
    return 1;
}
