/*
 * job.h - the job path (target ktx_job: startdoc.cpp, portio.cpp,
 * enddoc.cpp): StartDocPort to EndDocPort, which the monitor table calls.
 * Built on ktx_lpr (the delivery of an LPR job), ktx_jobstatus and
 * ktx_ports.
 */
#ifndef KTX_JOB_H
#define KTX_JOB_H

#include "../monitor/ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_JOB)
#error "job/job.h belongs to ktx_job: link ktx_job to use it"
#endif

BOOL WINAPI LocalmonStartDocPort(HANDLE port, LPSTR printerName, DWORD jobId,
                                 DWORD level, LPBYTE docInfo);
BOOL WINAPI LocalmonWritePort(HANDLE port, LPBYTE buffer, DWORD count, LPDWORD written);
BOOL WINAPI LocalmonReadPort(HANDLE port, LPBYTE buffer, DWORD count, LPDWORD read);
BOOL WINAPI LocalmonEndDocPort(HANDLE port);
BOOL WINAPI LocalmonSetPortTimeOuts(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
BOOL WINAPI LocalmonGetPrinterDataFromPort(HANDLE port, DWORD controlId, LPSTR valueName,
                                           LPSTR inBuffer, DWORD inSize, LPSTR outBuffer,
                                           DWORD outSize, LPDWORD returned);

/* The job path's own rules, reached from outside only by its tests. */
void MakeSpoolFileName(LPSTR buffer, LPCSTR directory, LPCSTR extension);
int BuildPortDCB(LPCSTR portName, DCB *dcb);
int WriteRetryExpired(PortEntry *port, DWORD timeout);

#endif /* KTX_JOB_H */
