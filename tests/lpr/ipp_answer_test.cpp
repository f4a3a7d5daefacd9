/*
 * ipp_answer_test.cpp - the reader of a printer's answer to a Print-Job
 * request: real cupsd answers (the fuzz target's seeds), fed whole and a
 * byte at a time, and answers made to meet each rule of the framing and
 * each limit.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lpr/ipp_answer.h"

using namespace std::string_literals;

namespace {

std::string Seed(const std::string &name) {
    std::ifstream in(std::string(KTX_SOURCE_DIR) + "/tests/fuzz/ipp_seeds/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << name;
    return s.str();
}

struct Read {
    int verdict;
    std::unique_ptr<IppAnswer> a = std::make_unique<IppAnswer>();
};

Read ReadAll(const std::string &bytes, int final) {
    Read r;
    r.verdict = ReadIppAnswer((const BYTE *)bytes.data(), (DWORD)bytes.size(), final, r.a.get());
    return r;
}

/* The IPP answer's 8 bytes (version 1.1, status, request-id 1) and
 * attributes. */
std::string IppHead(unsigned status) {
    return "\x01\x01"s + (char)(status >> 8) + (char)status + "\0\0\0\x01"s;
}
std::string Attr(char tag, const std::string &name, const std::string &value) {
    return std::string(1, tag) + (char)(name.size() >> 8) + (char)name.size() + name +
           (char)(value.size() >> 8) + (char)value.size() + value;
}
const std::string kJobId7 = "\x02"s + Attr('\x21', "job-id", "\0\0\0\x07"s);
std::string Ok(const std::string &body, const std::string &fields = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/* cupsd's answers: the verdict comes as soon as the body's last byte did
 * (cupsd keeps the connection open), never before, and a byte at a time
 * gives the same record. */
TEST(IppAnswer, CupsdAnswers) {
    struct Row {
        const char *seed;
        WORD http;
        int hasIpp;
        WORD status;
        int hasJobId;
        DWORD jobId;
    };
    const Row rows[] = {
        {"cupsd-ok.bin", 200, 1, 0x0000, 1, 2},
        {"cupsd-stopped.bin", 200, 1, 0x0000, 1, 3},
        {"cupsd-ok-empty.bin", 200, 1, 0x0400, 0, 0},
        {"cupsd-notfound.bin", 200, 1, 0x0406, 0, 0},
        {"cupsd-rejecting.bin", 200, 1, 0x0506, 0, 0},
        {"cupsd-format.bin", 200, 1, 0x040A, 0, 0},
        {"cupsd-operation.bin", 200, 1, 0x0501, 0, 0},
        {"cupsd-auth.bin", 401, 0, 0, 0, 0},
        {"cupsd-get404.bin", 404, 0, 0, 0, 0},
        {"cupsd-badhost.bin", 400, 0, 0, 0, 0},
        {"made-chunked.bin", 200, 1, 0x0000, 1, 2},
        {"made-continue.bin", 200, 1, 0x0000, 1, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.seed);
        std::string bytes = Seed(row.seed);
        Read r = ReadAll(bytes, 0);
        ASSERT_EQ(r.verdict, IPP_READ_DONE);
        EXPECT_EQ(r.a->HttpStatus, row.http);
        EXPECT_EQ(r.a->HasIpp, row.hasIpp);
        if (row.hasIpp) {
            EXPECT_EQ(r.a->StatusCode, row.status);
            EXPECT_EQ(r.a->RequestId, 1u);
            EXPECT_EQ(r.a->VersionMajor, 1);
            EXPECT_EQ(r.a->AttributesCut, 0);
        }
        EXPECT_EQ(r.a->HasJobId, row.hasJobId);
        EXPECT_EQ(r.a->JobId, row.jobId);
        /* A non-2xx answer is judged at the end of its header. */
        size_t judged = row.http == 200 ? bytes.size() : bytes.find("\r\n\r\n") + 4;
        for (size_t k = 0; k < judged; k++) {
            Read p = ReadAll(bytes.substr(0, k), 0);
            ASSERT_EQ(p.verdict, IPP_READ_MORE) << "at " << k;
        }
        Read p = ReadAll(bytes.substr(0, judged), 0);
        EXPECT_EQ(p.verdict, IPP_READ_DONE);
        EXPECT_EQ(p.a->StatusCode, r.a->StatusCode);
        EXPECT_EQ(p.a->JobId, r.a->JobId);
    }
}

/* Answers that are no IPP answer the port can read, with the fault. */
TEST(IppAnswer, Faults) {
    std::string many;
    for (int i = 0; i <= (int)IPP_HEADER_FIELDS; i++) many += "X-" + std::to_string(i) + ": 1\r\n";
    struct Row {
        const char *name;
        std::string bytes;
        BYTE fault;
    };
    const Row rows[] = {
        {"html to a POST (cupsd)", Seed("cupsd-text.bin"), IPP_FAULT_NOT_IPP},
        {"not HTTP", "\x01\x01\0\0\0\0\0\x01\x03\n"s, IPP_FAULT_STATUS_LINE},
        {"no code", "HTTP/1.1 OK\r\n\r\n", IPP_FAULT_STATUS_LINE},
        {"code of 2 digits", "HTTP/1.1 20 OK\r\n\r\n", IPP_FAULT_STATUS_LINE},
        {"code of 4 digits", "HTTP/1.1 2000 OK\r\n\r\n", IPP_FAULT_STATUS_LINE},
        {"field too long", "HTTP/1.1 200 OK\r\nX: " + std::string(IPP_HEADER_LIMIT, 'a'), IPP_FAULT_HEADER_SIZE},
        {"too many fields", "HTTP/1.1 200 OK\r\n" + many + "\r\n", IPP_FAULT_HEADER_COUNT},
        {"folded field", "HTTP/1.1 200 OK\r\nX: 1\r\n 2\r\n\r\n", IPP_FAULT_HEADER_FIELD},
        {"field without colon", "HTTP/1.1 200 OK\r\nContent-Length 8\r\n\r\n", IPP_FAULT_HEADER_FIELD},
        {"space in the name", "HTTP/1.1 200 OK\r\nContent-Length : 8\r\n\r\n", IPP_FAULT_HEADER_FIELD},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 8x\r\n\r\n" + IppHead(0), IPP_FAULT_LENGTH},
        {"length past 4 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n" + IppHead(0), IPP_FAULT_LENGTH},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Length: 9\r\n\r\n" + IppHead(0), IPP_FAULT_LENGTH},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", IPP_FAULT_CHUNK},
        {"chunk size of 9 digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", IPP_FAULT_CHUNK},
        {"chunk without its CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX", IPP_FAULT_CHUNK},
        {"chunk framing past its limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(IPP_FRAMING_LIMIT, 'e') + "\r\n",
         IPP_FAULT_CHUNK},
        {"header cut", "HTTP/1.1 200 OK\r\nContent-Le", IPP_FAULT_CUT},
        {"body cut before 8 bytes", Ok(IppHead(0) + "\x03").substr(0, 60), IPP_FAULT_CUT},
        {"empty 2xx body", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", IPP_FAULT_IPP_SHORT},
        {"nothing at all", "", IPP_FAULT_CUT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Read r = ReadAll(row.bytes, 1);
        EXPECT_EQ(r.verdict, IPP_READ_BAD);
        EXPECT_EQ(r.a->Fault, row.fault);
        EXPECT_EQ(r.a->HasIpp, 0);
    }
}

/* Framings that are read, and what the record holds. */
TEST(IppAnswer, Framings) {
    const std::string body = IppHead(0) + "\x01"s + Attr('\x47', "attributes-charset", "utf-8") + kJobId7 + "\x03";
    std::string chunked;
    for (char c : body) chunked += "1\r\n"s + c + "\r\n";
    struct Row {
        const char *name;
        std::string bytes;
        int final;
        int verdict;
        DWORD jobId;
    };
    const Row rows[] = {
        {"lines ended by LF alone", "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body, 0, IPP_READ_DONE, 7},
        {"chunks of one byte, trailer",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n" + chunked + "0\r\nX: y\r\n\r\n", 0, IPP_READ_DONE, 7},
        {"chunks without the trailer's end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n", 0, IPP_READ_MORE, 0},
        {"... and the connection ended", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n", 1, IPP_READ_DONE, 7},
        {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n", 0, IPP_READ_DONE, 7},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\nContent-Type: application/ipp; charset=x\r\n\r\n" + body, 0, IPP_READ_MORE, 0},
        {"... which came", "HTTP/1.0 200 OK\r\nContent-Type: application/ipp; charset=x\r\n\r\n" + body, 1, IPP_READ_DONE, 7},
        {"two interim answers", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + Ok(body), 0, IPP_READ_DONE, 7},
        {"two equal lengths", Ok(body, "Content-Length: " + std::to_string(body.size()) + "\r\n"), 0, IPP_READ_DONE, 7},
        {"a job-id in the operation group is not the job's",
         Ok(IppHead(0) + "\x01"s + Attr('\x21', "job-id", "\0\0\0\x09"s) + kJobId7 + "\x03"), 0, IPP_READ_DONE, 7},
        {"a job-id of 2 bytes is none", Ok(IppHead(0) + "\x02"s + Attr('\x21', "job-id", "\0\x09"s) + "\x03"), 0, IPP_READ_DONE, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Read r = ReadAll(row.bytes, row.final);
        EXPECT_EQ(r.verdict, row.verdict);
        if (row.verdict != IPP_READ_DONE) continue;
        EXPECT_EQ(r.a->StatusCode, 0);
        EXPECT_EQ(r.a->JobId, row.jobId);
        EXPECT_EQ(r.a->HasJobId, row.jobId != 0);
    }
}

/* Bounds: a body past IPP_BODY_LIMIT is judged on its first bytes without
 * waiting for the rest; a body cut by the connection's end is judged on
 * its status code, the attributes it cut left out; an attribute whose
 * length runs past the body ends the scan. */
TEST(IppAnswer, Bounds) {
    Read big = ReadAll(Seed("cupsd-attrs.bin").substr(0, 400 + IPP_BODY_LIMIT), 0);
    EXPECT_EQ(big.verdict, IPP_READ_DONE);
    EXPECT_EQ(big.a->BodyBytes, IPP_BODY_LIMIT);
    EXPECT_EQ(big.a->StatusCode, 0);

    std::string ok = Seed("cupsd-ok.bin");
    Read cut = ReadAll(ok.substr(0, ok.size() - 40), 1);
    EXPECT_EQ(cut.verdict, IPP_READ_DONE);
    EXPECT_EQ(cut.a->StatusCode, 0);
    EXPECT_EQ(cut.a->AttributesCut, 1);
    EXPECT_EQ(cut.a->HasJobId, 1); /* job-id came before the cut */

    std::string lying = IppHead(0x0507) + "\x02"s + "\x21\x00\x06job-id\xff\xff"s;
    Read l = ReadAll(Ok(lying), 0);
    EXPECT_EQ(l.verdict, IPP_READ_DONE);
    EXPECT_EQ(l.a->StatusCode, 0x0507);
    EXPECT_EQ(l.a->HasJobId, 0);
    EXPECT_EQ(l.a->AttributesCut, 1);
}

/* Bytes that cannot begin a status line are judged without waiting for
 * a line's end (a printer that is no HTTP server may keep the connection
 * open); a beginning that still could be one waits. */
TEST(IppAnswer, NoStatusLineIsJudgedAtOnce) {
    for (const char *bytes : {"\x01\x01", "HTTP/1.x", "HTTP/1.1x", "http/1.1 200", "HTTP/1.1 100 Continue\r\n\r\nX"}) {
        SCOPED_TRACE(bytes);
        Read r = ReadAll(bytes, 0);
        EXPECT_EQ(r.verdict, IPP_READ_BAD);
        EXPECT_EQ(r.a->Fault, IPP_FAULT_STATUS_LINE);
    }
    for (const char *bytes : {"", "H", "HTTP/1.", "HTTP/1.1 ", "HTTP/1.1 20", "HTTP/1.1 100 Continue\r\n\r\nHT"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(ReadAll(bytes, 0).verdict, IPP_READ_MORE);
    }
}

TEST(IppAnswer, StatusNames) {
    EXPECT_STREQ(IppStatusName(0x040A), "client-error-document-format-not-supported");
    EXPECT_STREQ(IppStatusName(0x0507), "server-error-busy");
    EXPECT_STREQ(IppStatusName(0x0406), "client-error-not-found");
    EXPECT_EQ(IppStatusName(0x0600), nullptr);
    EXPECT_STREQ(HttpStatusName(503), "Service Unavailable");
    EXPECT_EQ(HttpStatusName(299), nullptr);
}

} // namespace
