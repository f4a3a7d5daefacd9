/*
 * jobnumber.cpp - the job number file shared by all LPR ports.
 *
 * The file (the port's JobNumberFile, "KTXJOB.NUM" in the spool directory)
 * holds in its first three bytes the decimal number, with leading zeros,
 * of the next delivery attempt.  Each attempt takes the stored number and
 * stores the following one, modulo 1000.  Bytes behind the third are never
 * read or written.  No lock guards the file: it is opened with read
 * sharing only, so two attempts cannot both hold it.
 */
#include "lpr.h"

constexpr DWORD JOB_NUMBER_DIGITS = 3;   /* "000" to "999" */
constexpr DWORD JOB_NUMBER_LIMIT = 1000; /* numbers wrap after 999 */
/* A new file is made by the attempt that takes the number 1, so it holds
 * the number of the attempt after that one. */
static const CHAR NewFileNumber[] = "002";
/* How often an open that meets another attempt's handle is tried again,
 * and the pause between tries (ms): the other attempt holds the file only
 * for a read and a write of three bytes. */
constexpr int BUSY_RETRIES = 20;
constexpr DWORD BUSY_PAUSE = 5;

/*
 * CreateJobNumberFile - creates the missing file at path holding the
 * number after the 1 that its creator hands out.  Returns 1 when the file
 * was made, 0 when it exists already or cannot be created.
 */
int CreateJobNumberFile(LPCSTR path) {
    DWORD written = 0;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    WriteFile(file, NewFileNumber, JOB_NUMBER_DIGITS, &written, NULL);
    CloseHandle(file);
    return 1;
}

/*
 * NextJobNumber - the job number (0 to 999) of a new delivery attempt on
 * port; advances the file.  Never fails: a missing file is created and
 * gives 1, a file that stays held by another attempt gives 1, and a
 * failed read or write gives the number that follows from what was read.
 * Attempts of several ports at the same moment get different numbers as
 * long as none holds the file longer than the busy wait.
 */
DWORD NextJobNumber(PortEntry *port) {
    CHAR text[JOB_NUMBER_DIGITS + 1];
    CHAR next[16];
    DWORD got = 0;
    DWORD written = 0;
    DWORD n;
    HANDLE file = INVALID_HANDLE_VALUE;

    for (int tries = 0; tries <= BUSY_RETRIES; tries++) {
        file = CreateFileA(port->JobNumberFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) break;
        if (GetLastError() == ERROR_SHARING_VIOLATION) {
            Sleep(BUSY_PAUSE);
            continue;
        }
        /* Missing: the attempt that makes the file takes 1.  One that
         * finds it made by another attempt a moment ago opens it again
         * rather than take that same 1. */
        if (CreateJobNumberFile(port->JobNumberFile)) return 1;
        if (GetLastError() != ERROR_FILE_EXISTS) return 1;
    }
    if (file == INVALID_HANDLE_VALUE) return 1;

    if (!ReadFile(file, text, JOB_NUMBER_DIGITS, &got, NULL)) got = 0;
    if (got > JOB_NUMBER_DIGITS) got = JOB_NUMBER_DIGITS;
    text[got] = 0;
    n = (DWORD)KtxAtol(text);

    SetFilePointer(file, 0, NULL, FILE_BEGIN);
    wsprintfA(next, "%03u", (unsigned)((n + 1) % JOB_NUMBER_LIMIT));
    WriteFile(file, next, JOB_NUMBER_DIGITS, &written, NULL);
    CloseHandle(file);

    /* Only a negative number in the file gives more than 1000. */
    return n > JOB_NUMBER_LIMIT ? 1 : n;
}
