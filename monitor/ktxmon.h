/*
 * ktxmon.h - every subsystem's header at once, for the tests, the
 * benchmarks and the host's tools, which drive the whole system.
 *
 * The system's own code never includes it: each file includes the headers
 * of the layers its target links (monitor/ports.h, monitor/enumports.h,
 * job/jobstatus.h, lpr/send.h, job/job.h, admin/admin.h, monitor/entry.h),
 * and the build refuses a header of a layer that is not linked.
 */
#ifndef KTX_KTXMON_H
#define KTX_KTXMON_H

#ifdef KTX_SYSTEM_LAYER
#error "monitor/ktxmon.h is for the tests and tools; include the layers' own headers"
#endif

#include "ports.h"
#include "enumports.h"
#include "../job/jobstatus.h"
#include "../lpr/send.h"
#include "../job/job.h"
#include "../admin/admin.h"
#include "../admin/msgbox.h"
#include "entry.h"

#endif /* KTX_KTXMON_H */
