/*
 * discovery_fuzz.cpp - libFuzzer target of the discovery acceptance test.
 *
 * Each input is one received datagram.  It is handed over in a heap block
 * of exactly its size, so AddressSanitizer reports any read past the
 * bytes received; the same bytes at the start of a full receive buffer
 * whose rest holds an earlier datagram's bytes must give the same verdict
 * and texts, so nothing left over is ever taken.  An accepted answer must
 * give terminated texts that are the bytes at their fixed positions.
 * Seeds: real net-snmp answers (tests/fuzz/seeds).
 */
#include "admin/admin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

static void Check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > DISCOVERY_BUFFER_SIZE) return 0; /* recvfrom gives at most the buffer */
    std::vector<BYTE> exact(data, data + size);
    DiscoveryAnswer a, b;
    memset(&a, 0xA5, sizeof a);
    memset(&b, 0x5A, sizeof b);
    int accepted = ParseDiscoveryResponse(exact.data(), (int)size, &a);

    std::vector<BYTE> buffer(DISCOVERY_BUFFER_SIZE, 0x30);
    memcpy(buffer.data(), data, size);
    Check(ParseDiscoveryResponse(buffer.data(), (int)size, &b) == accepted);
    if (!accepted) return 0;

    size_t n = data[65];
    Check(n <= DISCOVERY_NAME_SIZE - 1);
    size_t m = data[79 + n];
    Check(80 + n + m <= size);
    Check(a.NodeName[n] == 0 && a.Location[m] == 0);
    Check(memcmp(a.NodeName, data + 66, n) == 0);
    Check(memcmp(a.Location, data + 80 + n, m) == 0);
    Check(memcmp(a.NodeName, b.NodeName, n + 1) == 0 && memcmp(a.Location, b.Location, m + 1) == 0);
    Check(data[15] == 2 && data[16] == 1 && data[17] == 4 && data[18] == 2 && data[19] == 1 &&
          data[20] == 0 && data[44] == 2 && data[45] == 1 && data[46] == 1);
    return 0;
}
