/*
 * resource.h - resource ids of the set-up program (setup.rc).
 */
#ifndef KTX_SETUP_RESOURCE_H
#define KTX_SETUP_RESOURCE_H

/* Numbers the set-up code uses to find its icon, dialog and strings; an id may repeat across
   resource types. */
#define IDI_SETUP 1

#define IDD_SETUP 100
#define IDC_SETUPICON 101
#define IDC_SETUPFOLDER 102

#define IDS_CAPTION 1
#define IDS_INSTALLED 2
#define IDS_NOFILE 3
/* Formatted with the file name, then the SYSTEM folder; Remove shows it too, when a deletion
   cannot even be deferred. */
#define IDS_COPYFAILED 4
#define IDS_REGFAILED 5
#define IDS_ADDMONITORFAILED 6
#define IDS_ASKREMOVE 7
#define IDS_PORTINUSE 8
#define IDS_NOPRINTERS 9
#define IDS_DELETEMONITORFAILED 10
#define IDS_REMOVED 11
#define IDS_REMOVEDRESTART 12
#define IDS_USAGE 13

#endif
