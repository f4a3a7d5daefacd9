/*
 * helpfile_test.cpp - reads the built KTX.HLP back with a reader of its
 * own and checks its structure as a help program walks it: the header,
 * the internal file system and its B+ tree directory, |SYSTEM with the
 * secondary window KTXHLP, |FONT, |CTXOMAP and |CONTEXT taking context 1
 * to the topic, and |TOPIC with its links, paragraphs and text, followed
 * from block to block; and that the topic's registry example, imported as
 * a person would, sets the port it names.  Help files made by
 * tools/make_help.py from sources of the test's own show a topic of one
 * block kept byte for byte and a long topic read back whole through three
 * blocks.
 */
#include <gtest/gtest.h>

#include "machine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef KTX_HELP_SOURCES
#define KTX_HELP_SOURCES "" /* no help file is made: the tests skip */
#endif

namespace {

using Bytes = std::vector<uint8_t>;

/* Little-endian reads that fail the test instead of reading past the end. */
struct Reader {
    const Bytes &b;
    size_t base, end;  /* the window read: [base, end) of b */
    bool ok = true;
    uint32_t U(size_t at, int n) {
        if (at + n > end - base) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = v << 8 | b[base + at + i];
        return v;
    }
    uint16_t U16(size_t at) { return (uint16_t)U(at, 2); }
    uint32_t U32(size_t at) { return U(at, 4); }
    int16_t S16(size_t at) { return (int16_t)U16(at); }
    std::string Z(size_t at, size_t max) {  /* zero-terminated text within max bytes */
        std::string s;
        for (size_t i = 0; i < max; i++) {
            if (at + i >= end - base) {
                ok = false;
                return s;
            }
            char c = (char)b[base + at + i];
            if (!c) return s;
            s += c;
        }
        ok = false;
        return s;
    }
};

/* The hash of a context string, as the help compiler makes it. */
int32_t ContextHash(const std::string &text) {
    uint32_t h = 0;
    for (char c : text) {
        int x = 0;
        if (c >= 'A' && c <= 'Z') x = c - 'A' + 17;
        if (c >= 'a' && c <= 'z') x = c - 'a' + 17;
        if (c >= '1' && c <= '9') x = c - '0';
        if (c == '0') x = 10;
        if (c == '.') x = 12;
        if (c == '_') x = 13;
        if (x) h = h * 43 + (uint32_t)x;
    }
    return (int32_t)h;
}

class HelpFile : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
#ifndef KTX_HELP_FILE
        GTEST_SKIP() << "KTX.HLP is not built (no python3 at configure time)";
#else
        ASSERT_TRUE(Load(KTX_HELP_FILE));
#endif
    }

    /* Load - a help file read in, its directory with it (the one read
     * before forgotten). */
    bool Load(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << path;
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        directory.clear();
        EXPECT_GE(file.size(), 16u) << path;
        if (!in || file.size() < 16) return false;
        ReadDirectory();
        return !HasFatalFailure();
    }

    /* Internal - the bytes of an internal file after its FILEHEADER. */
    Reader Internal(const std::string &name) {
        auto it = directory.find(name);
        EXPECT_NE(it, directory.end()) << name;
        if (it == directory.end()) return Reader{file, 0, 0, false};
        Reader h{file, it->second, file.size()};
        uint32_t reserved = h.U32(0), used = h.U32(4);
        EXPECT_TRUE(h.ok);
        EXPECT_GE(reserved, used + 9) << name;
        EXPECT_LE(it->second + 9 + used, file.size()) << name << " fits the file";
        return Reader{file, it->second + 9, std::min(file.size(), it->second + 9 + used)};
    }

    /* Leaves - the leaf entries of a B+ tree in order, each as the
     * reader window at its start; the caller steps through them. */
    struct Tree {
        uint16_t flags = 0, pageSize = 0;
        std::string structure;
        int levels = 0;
        uint32_t entries = 0;
        std::vector<std::pair<size_t, int>> leaves;  /* page offset, entries */
    };
    Tree ReadTree(Reader &r) {
        Tree t;
        EXPECT_EQ(r.U16(0), 0x293B) << "B+ tree magic";
        t.flags = r.U16(2);
        t.pageSize = r.U16(4);
        t.structure = r.Z(6, 16);
        EXPECT_EQ(r.S16(22), 0) << "must be zero";
        int root = r.S16(26);
        EXPECT_EQ(r.S16(28), -1) << "must be -1";
        int pages = r.S16(30);
        t.levels = r.S16(32);
        t.entries = r.U32(34);
        EXPECT_TRUE(t.flags & 0x0002);
        EXPECT_GE(t.levels, 1);
        EXPECT_LT(root, pages);
        EXPECT_EQ(38u + (size_t)pages * t.pageSize, r.end - r.base) << "header and pages fill the file";
        /* Down the first index entries to the first leaf, then along. */
        int page = root;
        for (int level = 1; level < t.levels; level++) page = r.S16(38 + (size_t)page * t.pageSize + 4);
        uint32_t counted = 0;
        for (int guard = 0; page != -1 && guard < pages; guard++) {
            size_t at = 38 + (size_t)page * t.pageSize;
            int n = r.S16(at + 2);
            t.leaves.push_back({at + 8, n});
            counted += (uint32_t)n;
            page = r.S16(at + 6);
        }
        EXPECT_EQ(counted, t.entries);
        EXPECT_TRUE(r.ok);
        return t;
    }

    void ReadDirectory() {
        Reader h{file, 0, file.size()};
        ASSERT_EQ(h.U32(0), 0x00035F3Fu) << "help file magic";
        uint32_t dirAt = h.U32(4);
        EXPECT_EQ(h.U32(8), 0xFFFFFFFFu) << "no free list";
        ASSERT_EQ(h.U32(12), file.size()) << "the size in the header";
        Reader fh{file, dirAt, file.size()};
        uint32_t used = fh.U32(4);
        ASSERT_TRUE(fh.ok);
        Reader d{file, dirAt + 9, std::min<size_t>(file.size(), dirAt + 9 + used)};
        Tree t = ReadTree(d);
        EXPECT_EQ(t.flags, 0x0402) << "the directory's flags";
        EXPECT_EQ(t.pageSize, 1024);
        EXPECT_EQ(t.structure, "z4");
        std::string last;
        for (auto [at, n] : t.leaves) {
            for (int i = 0; i < n; i++) {
                std::string name = d.Z(at, 256);
                uint32_t offset = d.U32(at + name.size() + 1);
                ASSERT_TRUE(d.ok);
                EXPECT_LT(last, name) << "names sorted byte for byte, no repeats";
                EXPECT_GE(offset, 16u);
                EXPECT_LT(offset, file.size());
                last = name;
                directory[name] = offset;
                at += name.size() + 5;
            }
        }
    }

    /* ReadTopic - the one topic of |TOPIC as a help program walks it:
     * blocks of 4096 bytes, each with its header, the links chained from
     * the first block's first link by TOPICPOS (the block in the high
     * bits, times 0x4000, the offset within the block, its 12-byte header
     * counted, in the low 14 bits), a link going on after the next block's
     * header when it does not end in its own; each paragraph with its text
     * (line breaks and its end as "\n") and its font. */
    struct Paragraph {
        std::string text;
        int font = -1;
    };
    struct Topic {
        std::string title;
        std::vector<Paragraph> paragraphs;
        int headers = 0;
        uint32_t headerOffset = 0xFFFFFFFF, characters = 0;
        size_t blocks = 0;
        int crossings = 0;  /* links that go on in the next block */
        bool ok = false;
    };
    static constexpr size_t kBlock = 4096, kBlockHeader = 12, kBlockData = kBlock - kBlockHeader;
    Topic ReadTopic() {
        Reader f = Internal("|FONT");
        int fonts = f.U16(2);
        Reader p = Internal("|TOPIC");
        Topic t;
        size_t size = p.end - p.base;
        EXPECT_GT(size, 0u);
        EXPECT_EQ(size % kBlock, 0u) << "whole blocks";
        t.blocks = size / kBlock;
        /* Where a TOPICPOS points: its block and the offset into the
         * block's contents. */
        auto where = [&](uint32_t pos, size_t *block, size_t *offset) {
            EXPECT_GE(pos, kBlockHeader) << "a TOPICPOS below the block header";
            if (pos < kBlockHeader) return false;
            *block = (pos - kBlockHeader) / 0x4000;
            *offset = (pos - kBlockHeader) % 0x4000;
            EXPECT_LT(*block, t.blocks) << "TOPICPOS " << pos << " in a block of |TOPIC";
            EXPECT_LT(*offset, kBlockData) << "TOPICPOS " << pos << " inside its block's contents";
            return *block < t.blocks && *offset < kBlockData;
        };
        /* n bytes from a place on, across block headers. */
        auto bytes = [&](size_t block, size_t offset, size_t n, Bytes *out) {
            out->clear();
            while (out->size() < n && block < t.blocks) {
                size_t at = block * kBlock + kBlockHeader + offset;
                size_t take = std::min(n - out->size(), kBlockData - offset);
                for (size_t i = 0; i < take; i++) out->push_back((uint8_t)p.U(at + i, 1));
                block++;
                offset = 0;
            }
            EXPECT_EQ(out->size(), n) << "the link ends inside |TOPIC";
            return out->size() == n && p.ok;
        };
        uint32_t pos = p.U32(4), previous = 0xFFFFFFFF, headerPos = 0xFFFFFFFF;
        std::vector<std::pair<size_t, uint32_t>> starts;  /* each link's block and TOPICPOS */
        uint32_t topicOffset = 0;
        EXPECT_EQ(p.U32(0), 0xFFFFFFFFu) << "no block before the first";
        Bytes link;
        for (int guard = 0; pos != 0xFFFFFFFF && guard < 1000; guard++) {
            size_t block, offset;
            if (!where(pos, &block, &offset) || !bytes(block, offset, 21, &link)) return t;
            Reader h{link, 0, link.size()};
            uint32_t size = h.U32(0), len2 = h.U32(4), prev = h.U32(8), next = h.U32(12), len1 = h.U32(16);
            uint8_t type = (uint8_t)h.U(20, 1);
            EXPECT_EQ(prev, previous) << "links chained both ways";
            if (previous != 0xFFFFFFFF) {
                EXPECT_GT(pos, previous) << "each link after the one before";
            }
            EXPECT_GE(len1, 21u);
            EXPECT_EQ(size, len1 + len2) << "uncompressed: LinkData2 as long as told";
            if (len1 < 21 || size != len1 + len2 || !bytes(block, offset, size, &link)) return t;
            if (offset + size > kBlockData) t.crossings++;
            starts.push_back({block, pos});
            Reader r{link, 0, link.size()};
            size_t d1 = 21, d2 = len1;
            if (type == 0x02) {
                t.headers++;
                t.headerOffset = topicOffset;
                headerPos = pos;
                EXPECT_EQ(len1, 21u + 28u);
                EXPECT_EQ(r.U32(d1 + 4), 0xFFFFFFFFu) << "no browse sequence";
                EXPECT_EQ(r.U32(d1 + 20), next) << "the scrolling region starts after the header";
                t.title = r.Z(d2, len2);
            } else {
                EXPECT_EQ(type, 0x20) << "a display link";
                Paragraph para;
                size_t at = d1;
                /* compressed long: the size of LinkData2; compressed word: the
                 * characters counted for topic offsets */
                uint16_t w = r.U16(at);
                EXPECT_EQ(w & 1, 0) << "short form";
                EXPECT_EQ((uint32_t)((w - 0x8000) / 2), len2);
                at += 2;
                uint8_t lo = (uint8_t)r.U(at, 1);
                uint32_t length = (lo & 1) ? r.U16(at) / 2 : lo / 2u;
                at += (lo & 1) ? 2 : 1;
                at += 4;  /* column and paragraph ids */
                uint16_t bits = r.U16(at);
                at += 2;
                EXPECT_EQ(bits & ~0x1C7E, 0) << "only spacing, indents and alignment";
                for (uint16_t bit = 0x0002; bit <= 0x0040; bit <<= 1)
                    if (bits & bit) at += ((uint8_t)r.U(at, 1) & 1) ? 2 : 1;
                /* The strings of LinkData2 and the commands of LinkData1. */
                size_t s = d2;
                uint32_t counted = 0;
                bool ended = false;
                while (!ended) {
                    std::string piece = r.Z(s, len2 - (s - d2));
                    EXPECT_TRUE(r.ok) << "a string for each command";
                    if (!r.ok) return t;
                    s += piece.size() + 1;
                    para.text += piece;
                    counted += (uint32_t)piece.size();
                    EXPECT_LT(at, len1) << "the commands end inside LinkData1";
                    if (at >= len1) return t;
                    switch ((uint8_t)r.U(at, 1)) {
                    case 0xFF: ended = true; at += 1; break;
                    case 0x80:
                        para.font = r.U16(at + 1);
                        EXPECT_LT(para.font, fonts) << "a font of |FONT";
                        at += 3;
                        break;
                    case 0x81: para.text += "\n"; counted++; at += 1; break; /* line break */
                    case 0x82: para.text += "\n"; counted++; at += 1; break; /* paragraph end */
                    default: ADD_FAILURE() << "command " << r.U(at, 1); return t;
                    }
                }
                EXPECT_EQ(at, len1) << "LinkData1 used up";
                EXPECT_EQ(s, d2 + len2) << "LinkData2 used up";
                EXPECT_EQ(length, counted);
                t.characters += counted;
                t.paragraphs.push_back(para);
            }
            previous = pos;
            pos = next;
        }
        EXPECT_EQ(pos, 0xFFFFFFFFu) << "the chain ends";
        /* Each block's header: the last link that starts before the block,
         * the first that starts in it, and the topic's header. */
        for (size_t b = 0; b < t.blocks; b++) {
            uint32_t before = 0xFFFFFFFF, first = 0xFFFFFFFF;
            for (auto [block, at] : starts) {
                if (block < b) before = at;
                if (block == b && first == 0xFFFFFFFF) first = at;
            }
            EXPECT_EQ(p.U32(b * kBlock), before) << "block " << b << ": the last link before it";
            EXPECT_EQ(p.U32(b * kBlock + 4), first) << "block " << b << ": its first link";
            EXPECT_EQ(p.U32(b * kBlock + 8), headerPos) << "block " << b << ": the topic header";
        }
        t.ok = p.ok && pos == 0xFFFFFFFF && !starts.empty();
        return t;
    }

    /* MakeHelp - tools/make_help.py run on a source of the test's own
     * (written into a directory of its own, removed afterwards): the path
     * of the help file it made, empty when it failed. */
    std::string MakeHelp(const std::string &source) {
#if !defined(KTX_PYTHON) || !defined(KTX_MAKE_HELP)
        ADD_FAILURE() << "no python3 to run tools/make_help.py";
        return "";
#else
        if (work.empty()) {
            char dir[] = "/tmp/ktxhelp.XXXXXX";
            EXPECT_NE(mkdtemp(dir), nullptr);
            work = dir;
        }
        std::string in = work + "/source.txt", out = work + "/out.hlp";
        std::ofstream(in) << source;
        std::string command = std::string("'") + KTX_PYTHON + "' '" + KTX_MAKE_HELP + "' '" + in + "' '" + out +
                              "' 2>'" + work + "/errors'";
        int rc = std::system(command.c_str());
        std::ifstream errors(work + "/errors");
        std::stringstream text;
        text << errors.rdbuf();
        EXPECT_EQ(rc, 0) << "make_help.py: " << text.str();
        return rc == 0 ? out : "";
#endif
    }

    void TearDown() override {
        if (!work.empty()) {
            for (const char *name : {"/source.txt", "/out.hlp", "/errors"}) unlink((work + name).c_str());
            rmdir(work.c_str());
        }
        MachineTest::TearDown();
    }

    std::string work;
    Bytes file;
    std::map<std::string, size_t> directory;
};

TEST_F(HelpFile, DirectoryNamesTheFilesAHelpProgramNeeds) {
    for (const char *name : {"|SYSTEM", "|FONT", "|TOPIC", "|CONTEXT", "|CTXOMAP"})
        EXPECT_TRUE(directory.count(name)) << name;
    /* Internal files do not overlap one another nor the header. */
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto &[name, at] : directory) {
        Reader h{file, at, file.size()};
        spans.push_back({at, at + h.U32(0)});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

TEST_F(HelpFile, SystemDefinesTheTitleAndTheSecondaryWindowKtxhlp) {
    Reader s = Internal("|SYSTEM");
    EXPECT_EQ(s.U16(0), 0x036C) << "|SYSTEM magic";
    uint16_t minor = s.U16(2);
    EXPECT_GT(minor, 16) << "3.1 format: records follow";
    EXPECT_EQ(s.U16(4), 1) << "major";
    EXPECT_EQ(s.U16(10), 0) << "topics not compressed";
    std::string title, window, caption;
    uint16_t flags = 0;
    size_t at = 12;
    while (at + 4 <= s.end - s.base) {
        uint16_t type = s.U16(at), size = s.U16(at + 2);
        ASSERT_LE(at + 4 + size, s.end - s.base) << "record " << type << " fits";
        if (type == 1) title = s.Z(at + 4, size);
        if (type == 6) {
            ASSERT_EQ(size, 90) << "a window record";
            flags = s.U16(at + 4);
            window = s.Z(at + 4 + 12, 9);
            caption = s.Z(at + 4 + 21, 51);
        }
        at += 4 + size;
    }
    EXPECT_EQ(at, s.end - s.base) << "the records end with the file";
    EXPECT_EQ(title, "Orvint Mirandel(LPR) Help");
    EXPECT_EQ(window, "KTXHLP");
    EXPECT_TRUE(flags & 0x0002) << "the name is valid";
    EXPECT_FALSE(caption.empty());
}

TEST_F(HelpFile, FontsNameTheirFaces) {
    Reader f = Internal("|FONT");
    uint16_t faces = f.U16(0), fonts = f.U16(2), facesAt = f.U16(4), fontsAt = f.U16(6);
    ASSERT_GT(faces, 0);
    ASSERT_GE(fonts, 2) << "text and heading";
    size_t faceSize = (fontsAt - facesAt) / faces;
    EXPECT_EQ(faceSize, 20u);
    for (int i = 0; i < faces; i++) EXPECT_FALSE(f.Z(facesAt + i * faceSize, faceSize).empty()) << "face " << i;
    for (int i = 0; i < fonts; i++) {
        EXPECT_LT(f.U16(fontsAt + i * 11 + 3), faces) << "font " << i;
        EXPECT_GT(f.U(fontsAt + i * 11 + 1, 1), 0u) << "a size";
    }
    EXPECT_EQ(fontsAt + fonts * 11u, f.end - f.base);
    EXPECT_TRUE(f.ok);
}

/* Context number 1 and the context string reach the one topic: walking
 * |TOPIC gives the topic offset of its header, its title and its text. */
TEST_F(HelpFile, Context1OpensTheReadablePortSettingsTopic) {
    Reader m = Internal("|CTXOMAP");
    uint16_t maps = m.U16(0);
    ASSERT_EQ(maps, 1);
    EXPECT_EQ(m.U32(2), 1u) << "context number 1";
    uint32_t mapped = m.U32(6);
    EXPECT_EQ(2u + maps * 8u, m.end - m.base);

    Reader c = Internal("|CONTEXT");
    Tree t = ReadTree(c);
    EXPECT_EQ(t.structure, "L4");
    ASSERT_EQ(t.entries, 1u);
    EXPECT_EQ((int32_t)c.U32(t.leaves[0].first), ContextHash("IDH_PORT_SETTINGS"));
    EXPECT_EQ(c.U32(t.leaves[0].first + 4), mapped);

    Topic topic = ReadTopic();
    int headers = topic.headers, paragraphs = (int)topic.paragraphs.size();
    uint32_t headerOffset = topic.headerOffset, characters = topic.characters;
    std::string title = topic.title, text;
    for (const Paragraph &para : topic.paragraphs) text += para.text;
    EXPECT_EQ(headers, 1);
    EXPECT_GE(paragraphs, 5);
    EXPECT_EQ(headerOffset, mapped) << "context 1 is the topic's offset";
    EXPECT_EQ(title, "Port Settings");
    for (const char *words : {"Resolve IP Address by Node Name", "Node Name:", "IP Address:",
                              "Browse", "Port Description", "from 10 to 999"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
    EXPECT_GT(characters, 500u);

    Reader tt = Internal("|TTLBTREE");
    Tree titles = ReadTree(tt);
    EXPECT_EQ(titles.structure, "Lz");
    EXPECT_EQ(tt.U32(titles.leaves.at(0).first), mapped);
    EXPECT_EQ(tt.Z(titles.leaves.at(0).first + 4, 256), "Port Settings");
}

/* A topic that fits one block keeps the layout it always had: the help
 * file of a short source is, byte for byte, the one kept beside it. */
TEST_F(HelpFile, OneBlockTopicKeepsItsLayoutByteForByte) {
    auto slurp = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string built = MakeHelp(slurp(KTX_HELP_SOURCES "/help-short.txt"));
    ASSERT_FALSE(built.empty());
    std::string want = slurp(KTX_HELP_SOURCES "/help-short.hlp");
    ASSERT_TRUE(Load(built));
    std::string got(file.begin(), file.end());
    ASSERT_EQ(got.size(), want.size());
    auto differ = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(differ.first == got.end()) << "first different byte at " << (differ.first - got.begin());
    Topic t = ReadTopic();
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.blocks, 1u);
    ASSERT_EQ(t.paragraphs.size(), 5u);
    EXPECT_EQ(t.paragraphs[1].text, "A first paragraph of text, written on two lines of the source and joined by a space.\n");
}

/* A topic longer than a block runs on through as many blocks as it needs,
 * its links going on across the blocks' ends: read back link by link, the
 * whole text comes back in order, in its fonts, and context 1 still opens
 * the topic at its start. */
TEST_F(HelpFile, LongTopicRunsOnThroughTheBlocksItNeeds) {
    const struct {
        int paragraphs;
        size_t blocks;
    } cases[] = {{20, 1}, {40, 2}, {60, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.paragraphs) + " paragraphs");
        std::string source = "title: Long Help\n"
                             "window: KTXHLP, \"Long Help\", 80, 60, 620, 760\n"
                             "topic: 1 IDH_PORT_SETTINGS Port Settings\n\n";
        std::vector<Paragraph> want;
        for (int i = 1; i <= c.paragraphs; i++) {
            if (i % 10 == 1) {
                std::string heading = "Section " + std::to_string(i / 10 + 1);
                source += "= " + heading + "\n\n";
                want.push_back({heading + "\n", 1});
            }
            char text[400];
            int n = snprintf(text, sizeof text, "Paragraph %03d:", i);
            for (int k = 0; k < 12; k++) n += snprintf(text + n, sizeof text - n, " word%03d-%d", i, k);
            /* The source's lines are joined with a space. */
            std::string line(text);
            size_t cut = line.find(" word", 60);
            source += line.substr(0, cut) + "\n" + line.substr(cut + 1) + "\n\n";
            want.push_back({line + "\n", 0});
        }
        source += "| EXAMPLE LINE ONE\n|\n| EXAMPLE LINE THREE\n\nThe last paragraph of the long topic.\n";
        want.push_back({"EXAMPLE LINE ONE\n\nEXAMPLE LINE THREE\n", 2});
        want.push_back({"The last paragraph of the long topic.\n", 0});

        std::string built = MakeHelp(source);
        ASSERT_FALSE(built.empty());
        ASSERT_TRUE(Load(built));
        Topic t = ReadTopic();
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.blocks, c.blocks);
        if (c.blocks > 1) {
            EXPECT_GE(t.crossings, 1) << "a link goes on in the next block";
        }
        EXPECT_EQ(t.headers, 1);
        EXPECT_EQ(t.title, "Port Settings");
        ASSERT_EQ(t.paragraphs.size(), want.size());
        uint32_t characters = 0;
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(t.paragraphs[i].text, want[i].text) << "paragraph " << i;
            EXPECT_EQ(t.paragraphs[i].font, want[i].font) << "paragraph " << i;
            characters += (uint32_t)want[i].text.size();
        }
        EXPECT_EQ(t.characters, characters);
        /* The topic starts the first block: topic offset 0 (block 0, no
         * character before it) wherever the topic is named. */
        EXPECT_EQ(t.headerOffset, 0u);
        Reader m = Internal("|CTXOMAP");
        EXPECT_EQ(m.U32(6), 0u);
        Reader cx = Internal("|CONTEXT");
        Tree ctx = ReadTree(cx);
        ASSERT_EQ(ctx.entries, 1u);
        EXPECT_EQ(cx.U32(ctx.leaves[0].first + 4), 0u);
        Reader tt = Internal("|TTLBTREE");
        Tree titles = ReadTree(tt);
        ASSERT_EQ(titles.entries, 1u);
        EXPECT_EQ(tt.U32(titles.leaves[0].first), 0u);
    }
}

/* The settings that the dialog does not show: the topic names each one and
 * its ktxspool option, and its example, typed into a .reg file and
 * imported as the topic says, is a REGEDIT4 file that sets them on the
 * port it names when the monitor reads its settings. */
TEST_F(HelpFile, RegistrySettingsSectionGivesAnExampleThatSetsThePort) {
    Topic t = ReadTopic();
    ASSERT_TRUE(t.ok);
    size_t heading = 0;
    while (heading < t.paragraphs.size() && t.paragraphs[heading].text != "Settings kept in the registry\n")
        heading++;
    ASSERT_LT(heading, t.paragraphs.size()) << "the section's heading";
    EXPECT_EQ(t.paragraphs[heading].font, 1) << "in the heading font";

    std::string section, example;
    for (size_t i = heading + 1; i < t.paragraphs.size() && t.paragraphs[i].font != 1; i++) {
        section += t.paragraphs[i].text;
        if (t.paragraphs[i].text.rfind("REGEDIT4\n", 0) == 0) {
            EXPECT_TRUE(example.empty()) << "one example";
            EXPECT_EQ(t.paragraphs[i].font, 2) << "the example in the fixed font";
            example = t.paragraphs[i].text;
        }
    }
    for (const char *words : {"QueueName:", "PortNo:", "ControlFile:", "ReservedPort:",
                              "HKEY_LOCAL_MACHINE", "--queue NAME", "--printer HOST:PORT",
                              "--control-file 1", "--reserved-port 1"})
        EXPECT_NE(section.find(words), std::string::npos) << words;

    /* Notepad saves lines ended by CR LF. */
    ASSERT_FALSE(example.empty()) << "the example";
    std::string reg;
    for (char c : example) reg += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string error;
    ASSERT_TRUE(sim::ImportReg(reg, &error)) << error << "\n" << example;
    ASSERT_TRUE(StartMonitor());
    PortEntry *port = FindPortExact("KTX1");
    ASSERT_NE(port, nullptr) << "the example's key is a port key of the product key";
    EXPECT_STREQ(port->QueueName, "lp");
    EXPECT_STREQ(port->PortNo, "515");
    EXPECT_EQ(port->ControlFile, 1u);
    EXPECT_EQ(port->ReservedPort, 1u);
}

} // namespace
