/*
 * job.h - the job path (target ktx_job: startdoc.cpp, portio.cpp,
 * enddoc.cpp, jobstatus.cpp): StartDocPort to EndDocPort, which the
 * monitor table calls, and the spooler's status of a port's job.  Built
 * on ktx_lpr (the delivery of an LPR job) and ktx_ports.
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

/* CheckPrinterStatus - the JOB_INFO_2 Status of the port's job
 * (jobstatus.cpp): the job end asks it whether to cancel or deliver, and
 * the monitor table hands it to the LPR transport at process attach as
 * the delivery's job status query (LprJobStatusProc). */
DWORD CheckPrinterStatus(PortEntry *port);

/* The job path's own rules, reached from outside only by its tests. */
void MakeSpoolFileName(LPSTR buffer, LPCSTR directory, LPCSTR extension);
int BuildPortDCB(LPCSTR portName, DCB *dcb);
int WriteRetryExpired(PortEntry *port, DWORD timeout);

#endif /* KTX_JOB_H */
