/*
 * snmp_answer.h - SNMPv1 GetResponse messages for the discovery tests,
 * encoded in BER the way an agent encodes them (RFC 1157 4.1, X.690
 * 8.1.3): the short form of a length below 128, else the long form.  So
 * an answer whose node name and location together exceed 49 bytes has a
 * long message length, as a real agent's has.
 */
#ifndef KTX_TEST_SNMP_ANSWER_H
#define KTX_TEST_SNMP_ANSWER_H

#include <string>

namespace snmptest {

constexpr int kEnterprise = KTX_DISCOVERY_ENTERPRISE;
inline const std::string kCommunity = KTX_DISCOVERY_COMMUNITY;

inline std::string Length(size_t n) {
    if (n < 128) return std::string(1, (char)n);
    if (n < 256) return std::string("\x81") + (char)n;
    return std::string("\x82") + (char)(n >> 8) + (char)(n & 0xFF);
}
inline std::string Tlv(unsigned char tag, const std::string &body) {
    return std::string(1, (char)tag) + Length(body.size()) + body;
}
/* Integer - minimal two's complement (values here are small). */
inline std::string Integer(long v) {
    std::string b;
    do {
        b.insert(b.begin(), (char)(v & 0xFF));
        v >>= 8;
    } while (v != 0 && v != -1);
    if (v == 0 && (b[0] & 0x80)) b.insert(b.begin(), '\0');
    return Tlv(0x02, b);
}
inline std::string OidOf(const std::string &enterpriseTail, bool mib2Location) {
    std::string body = "\x2B\x06\x01";
    if (mib2Location) return Tlv(0x06, body + std::string("\x02\x01\x01\x06\x00", 5));
    body += "\x04\x01";
    body += (char)(0x80 | (kEnterprise / 128));
    body += (char)(kEnterprise % 128);
    return Tlv(0x06, body + enterpriseTail);
}

struct Answer {
    long requestId = 4;
    long errorStatus = 0;
    long errorIndex = 0;
    long filterValue = 1;
    std::string community = kCommunity;
    std::string nodeName = "printer";
    std::string location = "";
};

/* Encode - the GetResponse-PDU message of a. */
inline std::string Encode(const Answer &a) {
    std::string filter = Tlv(0x30, OidOf(std::string("\x02\x03\x04\x05\x02\x02\x00", 7), false) +
                                       Integer(a.filterValue));
    std::string name = Tlv(0x30, OidOf(std::string("\x02\x03\x04\x01\x01\x00", 6), false) +
                                     Tlv(0x04, a.nodeName));
    std::string loc = Tlv(0x30, OidOf("", true) + Tlv(0x04, a.location));
    std::string pdu = Tlv(0xA2, Integer(a.requestId) + Integer(a.errorStatus) +
                                    Integer(a.errorIndex) + Tlv(0x30, filter + name + loc));
    return Tlv(0x30, Integer(0) + Tlv(0x04, a.community) + pdu);
}

inline std::string Encode(const std::string &node, const std::string &location) {
    Answer a;
    a.nodeName = node;
    a.location = location;
    return Encode(a);
}

/* ---- The standard printer query ---------------------------------------- */

/* The objects' encodings (contents of their OBJECT IDENTIFIERs). */
inline const std::string kSysName0("\x2B\x06\x01\x02\x01\x01\x05\x00", 8);
inline const std::string kSysLocation0("\x2B\x06\x01\x02\x01\x01\x06\x00", 8);
inline const std::string kHrDeviceType1("\x2B\x06\x01\x02\x01\x19\x03\x02\x01\x02\x01", 11);
inline const std::string kHrDevicePrinter("\x2B\x06\x01\x02\x01\x19\x03\x01\x05", 9);
inline const std::string kHrDeviceNetwork("\x2B\x06\x01\x02\x01\x19\x03\x01\x04", 9);

/* StandardAnswer - a GetResponse to the standard query, each element
 * replaceable so that a test can spoil one. */
struct StandardAnswer {
    long version = 0;
    std::string community = "public";
    unsigned char pduTag = 0xA2;
    long requestId = 5;
    long errorStatus = 0;
    long errorIndex = 0;
    std::string sysName = "printer";
    std::string sysLocation = "";
    std::string typeValue = Tlv(0x06, kHrDevicePrinter); /* hrDeviceType.1's value, whole */
    std::string nameOid = kSysName0, locationOid = kSysLocation0, typeOid = kHrDeviceType1;
    std::string extraBinding = ""; /* appended to the bindings, whole */
};

inline std::string Binding(const std::string &oid, const std::string &value) {
    return Tlv(0x30, Tlv(0x06, oid) + value);
}

inline std::string EncodeStandard(const StandardAnswer &a) {
    std::string bindings = Binding(a.nameOid, Tlv(0x04, a.sysName)) +
                           Binding(a.locationOid, Tlv(0x04, a.sysLocation)) + Binding(a.typeOid, a.typeValue) +
                           a.extraBinding;
    std::string pdu = Tlv(a.pduTag, Integer(a.requestId) + Integer(a.errorStatus) + Integer(a.errorIndex) +
                                        Tlv(0x30, bindings));
    return Tlv(0x30, Integer(a.version) + Tlv(0x04, a.community) + pdu);
}

inline std::string EncodeStandard(const std::string &name, const std::string &location,
                                  const std::string &type = kHrDevicePrinter) {
    StandardAnswer a;
    a.sysName = name;
    a.sysLocation = location;
    a.typeValue = Tlv(0x06, type);
    return EncodeStandard(a);
}

} // namespace snmptest

#endif /* KTX_TEST_SNMP_ANSWER_H */
