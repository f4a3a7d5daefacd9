/*
 * send.h - the LPR transport as the layers above see it (target ktx_lpr:
 * submit.cpp, wire.cpp, raw.cpp, control.cpp, srcport.cpp, jobnumber.cpp).
 * Built on ktx_ports only; what only lpr/ shares is in lpr/lpr.h.
 */
#ifndef KTX_SEND_H
#define KTX_SEND_H

#include "../monitor/ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_LPR)
#error "lpr/send.h belongs to ktx_lpr: link ktx_lpr to use it"
#endif

/* SendLprJob - delivers the port's spool file to its printer (submit.cpp). */
int SendLprJob(PortEntry *port);
/*
 * LprJobStatusProc - the spooler's status bits of the port's job
 * (JOB_STATUS_*).  A delivery asks it while a socket call blocks and
 * before each piece of data, and ends when the job is being deleted or is
 * in error.  The transport knows no spooler job of its own: the monitor
 * table hands it the job path's CheckPrinterStatus.
 */
typedef DWORD (*LprJobStatusProc)(PortEntry *port);

/* LprProcessAttach - allocates the TLS slot of the delivering threads'
 * state and keeps the job status query; called by DllEntryPoint at
 * process attach, before any delivery. */
void LprProcessAttach(LprJobStatusProc jobStatus);

#endif /* KTX_SEND_H */
