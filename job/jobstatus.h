/*
 * jobstatus.h - the spooler's status of a port's job (target
 * ktx_jobstatus: jobstatus.cpp).
 *
 * A layer of its own under both the job path and the LPR transport: the
 * job end asks it whether to cancel or deliver, and the delivery's
 * blocking hook asks it whether the job was deleted meanwhile.  Built on
 * ktx_ports only, so the LPR transport needs nothing of the job path.
 */
#ifndef KTX_JOBSTATUS_H
#define KTX_JOBSTATUS_H

#include "../monitor/ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_JOBSTATUS)
#error "job/jobstatus.h belongs to ktx_jobstatus: link ktx_jobstatus to use it"
#endif

DWORD CheckPrinterStatus(PortEntry *port);

#endif /* KTX_JOBSTATUS_H */
