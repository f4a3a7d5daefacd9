/*
 * standard_fuzz.cpp - libFuzzer target of the standard printer query's
 * acceptance test (the bounded BER reader).
 *
 * Each input is one received datagram, handed over in a heap block of
 * exactly its size, so AddressSanitizer reports any read past the bytes
 * received; the same bytes at the start of a full receive buffer whose
 * rest holds other bytes must give the same verdict and texts.  The
 * verdict must also be that of a second reader written here in another
 * way (recursive descent over std::string, an independent reading of
 * X.690's lengths), and an accepted answer's texts must be the values it
 * finds.  Seeds: real net-snmp answers (tests/fuzz/seeds-standard).
 */
#include "admin/admin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

/* Reference - the other reader: Tlv takes one element of the tag from
 * the front of s, giving its contents. */
struct Reference {
    std::string s;
    size_t at = 0;

    bool Tlv(unsigned char tag, std::string *contents) {
        if (s.size() - at < 2 || (unsigned char)s[at] != tag) return false;
        size_t p = at + 1;
        uint64_t length = (unsigned char)s[p++];
        if (length == 0x80) return false;
        if (length > 0x80) {
            size_t count = length - 0x80;
            if (count > 4 || s.size() - p < count) return false;
            length = 0;
            while (count--) length = length * 256 + (unsigned char)s[p++];
        }
        if (length > s.size() - p) return false;
        *contents = s.substr(p, (size_t)length);
        at = p + (size_t)length;
        return true;
    }
    bool Done() const { return at == s.size(); }
};

bool Integer(Reference &r, int64_t *value) {
    std::string c;
    if (!r.Tlv(0x02, &c) || c.empty() || c.size() > 4) return false;
    int64_t v = (signed char)c[0];
    for (size_t i = 1; i < c.size(); i++) v = v * 256 + (unsigned char)c[i];
    *value = v;
    return true;
}

bool Binding(Reference &list, const std::string &oid, unsigned char valueTag, std::string *value) {
    std::string b, name;
    if (!list.Tlv(0x30, &b)) return false;
    Reference r{b};
    return r.Tlv(0x06, &name) && name == oid && r.Tlv(valueTag, value) && r.Done();
}

/* Accepts - the acceptance as its description reads; name and location
 * the two texts' values. */
bool Accepts(const std::string &datagram, const std::string &community, std::string *name, std::string *location) {
    const std::string sysName("\x2B\x06\x01\x02\x01\x01\x05\x00", 8);
    const std::string sysLocation("\x2B\x06\x01\x02\x01\x01\x06\x00", 8);
    const std::string type1("\x2B\x06\x01\x02\x01\x19\x03\x02\x01\x02\x01", 11);
    const std::string printer("\x2B\x06\x01\x02\x01\x19\x03\x01\x05", 9);
    Reference whole{datagram};
    std::string message, comm, pdu, list, type;
    int64_t v;
    if (!whole.Tlv(0x30, &message) || !whole.Done()) return false;
    Reference m{message};
    if (!Integer(m, &v) || v != 0 || !m.Tlv(0x04, &comm) || comm != community) return false;
    if (!m.Tlv(0xA2, &pdu) || !m.Done()) return false;
    Reference p{pdu};
    if (!Integer(p, &v) || v != 5 || !Integer(p, &v) || v != 0 || !Integer(p, &v)) return false;
    if (!p.Tlv(0x30, &list) || !p.Done()) return false;
    Reference l{list};
    if (!Binding(l, sysName, 0x04, name) || !Binding(l, sysLocation, 0x04, location) ||
        !Binding(l, type1, 0x06, &type) || type != printer || !l.Done())
        return false;
    return name->size() <= DISCOVERY_NAME_SIZE - 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > DISCOVERY_BUFFER_SIZE) return 0; /* recvfrom gives at most the buffer */
    const char *community = "public";
    std::vector<BYTE> exact(data, data + size);
    DiscoveryAnswer a, b;
    memset(&a, 0xA5, sizeof a);
    memset(&b, 0x5A, sizeof b);
    int accepted = ParseStandardResponse(exact.data(), (int)size, community, &a);

    std::vector<BYTE> buffer(DISCOVERY_BUFFER_SIZE, 0x30);
    memcpy(buffer.data(), data, size);
    Check(ParseStandardResponse(buffer.data(), (int)size, community, &b) == accepted);

    std::string name, location;
    bool expected = Accepts(std::string((const char *)data, size), community, &name, &location);
    Check(expected == (accepted == 1));
    if (!accepted) {
        DiscoveryAnswer untouched;
        memset(&untouched, 0xA5, sizeof untouched);
        Check(memcmp(&a, &untouched, sizeof a) == 0); /* a refused answer leaves the record alone */
        return 0;
    }
    /* The texts end at their first zero byte; the location is cut to 255. */
    std::string nodeText = name.substr(0, name.find('\0'));
    std::string place = location.substr(0, DISCOVERY_LOCATION_SIZE - 1);
    std::string placeText = place.substr(0, place.find('\0'));
    Check(nodeText == a.NodeName && placeText == a.Location);
    Check(a.NodeName[name.size()] == 0 && a.Location[place.size()] == 0);
    Check(strcmp(a.NodeName, b.NodeName) == 0 && strcmp(a.Location, b.Location) == 0);
    return 0;
}
