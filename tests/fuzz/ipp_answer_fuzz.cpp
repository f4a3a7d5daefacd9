/*
 * ipp_answer_fuzz.cpp - libFuzzer target of the reader of a printer's
 * answer to an IPP Print-Job request (lpr/ipp_answer.cpp, linked alone).
 *
 * Each input is the bytes received, handed over in a heap block of
 * exactly their size, so AddressSanitizer reports any read past them.
 * The same bytes at the start of the full receive buffer, whose rest
 * holds other bytes, must give the same verdict and record.  A verdict
 * given before the end (not final) must be the one given at the end, and
 * the verdict on any shorter prefix must be "more" or that same verdict:
 * bytes that follow never change an answer already judged.  A read
 * answer must hold what its fields promise.
 * Seeds: real cupsd answers (tests/fuzz/ipp_seeds).
 */
#include "lpr/ipp_answer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

static void Check(bool ok) {
    if (!ok) abort();
}

/* Same - two records agree in every field and in the body's bytes. */
static bool Same(const IppAnswer &a, const IppAnswer &b) {
    return a.HttpStatus == b.HttpStatus && a.Fault == b.Fault && a.HasIpp == b.HasIpp &&
           a.VersionMajor == b.VersionMajor && a.VersionMinor == b.VersionMinor &&
           a.StatusCode == b.StatusCode && a.RequestId == b.RequestId && a.HasJobId == b.HasJobId &&
           a.AttributesCut == b.AttributesCut && a.JobId == b.JobId && a.BodyBytes == b.BodyBytes &&
           memcmp(a.Body, b.Body, a.BodyBytes) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > IPP_ANSWER_BUFFER) return 0; /* the receive buffer holds no more */
    DWORD n = (DWORD)size;
    std::vector<BYTE> exact(data, data + size);
    auto a = std::make_unique<IppAnswer>();
    auto b = std::make_unique<IppAnswer>();
    memset(a.get(), 0xA5, sizeof *a);
    memset(b.get(), 0x5A, sizeof *b);

    int last = ReadIppAnswer(exact.data(), n, 1, a.get());
    Check(last == IPP_READ_DONE || last == IPP_READ_BAD);

    std::vector<BYTE> buffer(IPP_ANSWER_BUFFER, 0x0A);
    memcpy(buffer.data(), data, size);
    Check(ReadIppAnswer(buffer.data(), n, 1, b.get()) == last && Same(*a, *b));

    int early = ReadIppAnswer(exact.data(), n, 0, b.get());
    Check(early == IPP_READ_MORE || (early == last && Same(*a, *b)));
    for (DWORD k : {n / 3, n / 2, n > 0 ? n - 1 : 0}) {
        std::vector<BYTE> prefix(data, data + k);
        int v = ReadIppAnswer(prefix.data(), k, 0, b.get());
        Check(v == IPP_READ_MORE || (early == v && Same(*a, *b)));
    }

    Check(a->BodyBytes <= IPP_BODY_LIMIT);
    if (last == IPP_READ_BAD) {
        Check(a->Fault != IPP_FAULT_NONE && !a->HasIpp);
        return 0;
    }
    Check(a->Fault == IPP_FAULT_NONE && (a->HttpStatus == 101 || a->HttpStatus >= 200) &&
          a->HttpStatus <= 999);
    if (a->HttpStatus < 200 || a->HttpStatus > 299) {
        Check(!a->HasIpp && a->BodyBytes == 0);
        return 0;
    }
    /* A 2xx answer is judged on its IPP answer's first 8 bytes. */
    Check(a->HasIpp && a->BodyBytes >= 8);
    Check(a->VersionMajor == a->Body[0] && a->VersionMinor == a->Body[1]);
    Check(a->StatusCode == (a->Body[2] << 8 | a->Body[3]));
    Check(a->RequestId == ((DWORD)a->Body[4] << 24 | a->Body[5] << 16 | a->Body[6] << 8 | a->Body[7]));
    if (a->HasJobId) {
        /* Somewhere after the header: tag 0x21, name "job-id", 4 bytes. */
        static const BYTE pattern[] = {0x21, 0, 6, 'j', 'o', 'b', '-', 'i', 'd', 0, 4};
        bool found = false;
        for (DWORD i = 8; !found && i + sizeof pattern + 4 <= a->BodyBytes; i++) {
            if (memcmp(a->Body + i, pattern, sizeof pattern) != 0) continue;
            const BYTE *v = a->Body + i + sizeof pattern;
            found = a->JobId == ((DWORD)v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
        }
        Check(found);
    }
    /* Every body byte came in the input, in order (the framing removed). */
    DWORD at = 0;
    for (DWORD i = 0; i < a->BodyBytes; i++) {
        while (at < n && data[at] != a->Body[i]) at++;
        Check(at < n);
        at++;
    }
    return 0;
}
