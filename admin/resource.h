/*
 * resource.h - the ids of the monitor's resources: dialog templates, their
 * controls, the icon and the strings.  Shared by admin/ktxmon.rc and the
 * system's code (admin/ and the job path's dialog 400).
 */
#ifndef KTX_RESOURCE_H
#define KTX_RESOURCE_H

/* The icon shown in the settings and browse dialogs. */
#define IDI_KTXMON 103

/* Dialog 400: the output file name of a job on FILE:. */
#define IDD_PRINTTOFILE 400
#define IDC_OUTPUTFILE 401

/* Dialog 200: the name of a new port. */
#define IDD_PORTNAME 200
#define IDC_PORTNAME 201

/* Dialog 102: the settings of an LPR port. */
#define IDD_PORTSETTINGS 102
#define IDC_BROWSE 3
#define IDC_IPADDRESS 1008
#define IDC_DESCRIPTION 1010
#define IDC_TIMEOUT 1012
#define IDC_HELPBUTTON 1016
#define IDC_RESOLVEIP 1026
#define IDC_NODENAME 1028
#define IDC_PORTICON 103 /* the icon control of dialogs 102 and 104 */

/* Dialog 104: printers found on the local network. */
#define IDD_BROWSE 104
#define IDC_PRINTERLIST 1033

/* The string table. */
#define IDS_INVALIDPORTNAME 501
#define IDS_PORTEXISTS 502
#define IDS_NOTHINGTOCONFIGURE 503
#define IDS_OVERWRITEFILE 510
#define IDS_FILECAPTION 511
#define IDS_PRINTMANAGER 700

#endif /* KTX_RESOURCE_H */
