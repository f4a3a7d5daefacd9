/*
 * jobstatus.cpp - the job status watch.
 *
 * Owns CheckPrinterStatus: it asks the spooler for the status bits of the
 * job that runs on a port, and when the spooler no longer knows the port's
 * job id it adopts the job that the spooler shows as printing.  The job
 * records are read at level 2 into a movable global block that is made,
 * grown to the size the spooler names and freed within each call.
 */
#include "job.h"

/* Caption of every message of the status query. */
static const CHAR StatusCaption[] = "CheckPrinterStatus";

/* Where an allocation failed; picks the number in "GlobalAlloc Failed %d". */
enum : int {
    STAGE_FIRST = 1, /* the first block */
    STAGE_JOB = 2,   /* growing the block for GetJobA */
    STAGE_ENUM = 3,  /* growing the block for EnumJobsA */
};

/*
 * StatusMessage - shows one diagnostic of the status query: no owner
 * window, caption "CheckPrinterStatus", MB_OK with MB_SETFOREGROUND.
 * format takes at most one %d, filled from value.
 */
static void StatusMessage(LPCSTR format, int value) {
    CHAR text[64];
    wsprintfA(text, format, value);
    MessageBoxA(NULL, text, StatusCaption, MB_OK | MB_SETFOREGROUND);
}

/*
 * GrowJobBuffer - unlocks the block, grows it to needed bytes and locks it
 * again.  On success *block and *data describe the new block and *size is
 * needed.  On failure it shows the message of the stage, frees whatever
 * block is left, sets *block and *data to NULL and returns 0.
 */
static int GrowJobBuffer(HGLOBAL *block, LPBYTE *data, DWORD *size, DWORD needed, int stage) {
    HGLOBAL grown;
    GlobalUnlock(*block);
    *data = NULL;
    grown = GlobalReAlloc(*block, needed, GMEM_MOVEABLE);
    if (!grown) {
        /* The old block is still valid after a failed GlobalReAlloc. */
        StatusMessage("GlobalAlloc Failed %d", stage);
        GlobalFree(*block);
        *block = NULL;
        return 0;
    }
    *block = grown;
    *data = (LPBYTE)GlobalLock(grown);
    if (!*data) {
        StatusMessage("GlobalLock Failed %d", stage);
        GlobalFree(grown);
        *block = NULL;
        return 0;
    }
    *size = needed;
    return 1;
}

/*
 * CheckPrinterStatus - the JOB_INFO_2 Status of the port's job, or
 * JOB_STATUS_ERROR (2) when it cannot be read (each such failure shows a
 * message box first).  May replace port->JobId with the id of the job the
 * spooler shows as printing, when the spooler no longer knows the port's
 * own id.  Takes no lock; the port's Printer must be open.
 */
DWORD CheckPrinterStatus(PortEntry *port) {
    DWORD result = JOB_STATUS_ERROR;
    DWORD size = 0;     /* the buffer size handed to the spooler */
    DWORD needed = 0;
    DWORD returned = 0;
    DWORD index = 0;    /* position in the queue walk */
    DWORD code;
    int querying = 1;   /* 1: GetJobA on the port's id; 0: walking the queue */
    HGLOBAL block;
    LPBYTE data = NULL;

    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
    if (!block) {
        StatusMessage("GlobalAlloc Failed %d", STAGE_FIRST);
        return result;
    }
    data = (LPBYTE)GlobalLock(block);
    if (!data) {
        StatusMessage("GlobalLock Failed %d", STAGE_FIRST);
        GlobalFree(block);
        return result;
    }

    for (;;) {
        if (querying) {
            /* Decide by the last error, not by the call's result. */
            needed = 0;
            SetLastError(0);
            GetJobA(port->Printer, port->JobId, 2, data, size, &needed);
            code = GetLastError();
            if (code == 0 && size >= sizeof(JOB_INFO_2A)) {
                result = ((JOB_INFO_2A *)data)->Status;
                break;
            } else if (code == ERROR_INSUFFICIENT_BUFFER && needed > size) {
                if (!GrowJobBuffer(&block, &data, &size, needed, STAGE_JOB)) break;
            } else if (code == ERROR_INVALID_PARAMETER) {
                /* The spooler no longer knows this id: look for the job it prints. */
                querying = 0;
                index = 0;
            } else {
                /* Any other code; also a "too small" that names no larger size,
                 * which would otherwise be asked again without end, and a
                 * failure that set no code while the block is still too
                 * small to hold a record (nothing can have been written). */
                StatusMessage("GetJob Failed code %d", (int)code);
                break;
            }
        } else {
            needed = 0;
            returned = 0;
            SetLastError(0);
            EnumJobsA(port->Printer, index, 1, 2, data, size, &needed, &returned);
            code = GetLastError();
            if (code == 0 && returned == 0) {
                /* Past the last job without finding a printing one. */
                break;
            } else if (code == 0 && size < sizeof(JOB_INFO_2A)) {
                /* A job said to be returned into a block that cannot
                 * hold its record: there is nothing to read. */
                StatusMessage("EnumJobs Failed code %d", 0);
                break;
            } else if (code == 0) {
                JOB_INFO_2A *job = (JOB_INFO_2A *)data;
                if (job->Status & JOB_STATUS_PRINTING) {
                    if (job->JobId == port->JobId) {
                        /* The spooler shows as printing the very id that it
                         * has just refused: adopting it again would loop. */
                        break;
                    }
                    port->JobId = job->JobId;
                    querying = 1;
                } else {
                    index++;
                }
            } else if (code == ERROR_INSUFFICIENT_BUFFER && needed > size) {
                if (!GrowJobBuffer(&block, &data, &size, needed, STAGE_ENUM)) break;
            } else {
                StatusMessage("EnumJobs Failed code %d", (int)code);
                break;
            }
        }
    }

    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return result;
}
