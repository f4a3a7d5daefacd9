#!/usr/bin/env python3
"""make_help.py - builds the help file KTX.HLP from its text source.

    make_help.py SOURCE.txt OUTPUT.HLP

The output is a Windows Help file of the 3.1 format (help compiler
version 21, topics not compressed), which the help programs of
Windows 3.1, 95 and 98 open:

  - the header (magic 0x00035F3F) and the internal file system: each
    internal file is a FILEHEADER (reserved size, used size, flags)
    followed by its bytes; the directory is a B+ tree of one leaf page
    (names sorted byte for byte, each with the offset of its FILEHEADER);
  - |SYSTEM: the header (magic 0x036C, minor 21, major 1), the title,
    the contents topic and the definition of the secondary window;
  - |FONT: two face names and three font descriptors (text, heading,
    and a fixed font for examples);
  - |TOPIC: the topic header link with the title, then one display link
    per paragraph, through as many topic blocks of 4096 bytes as they
    need, each block starting with its 12-byte header (the last link
    before the block, the first link that starts in it, the last topic
    header); a link may go on across a block's end.  Links point to one
    another by TOPICPOS (the block number times 0x4000 plus the offset
    within the block, its header counted), topics are found by TOPICOFFSET
    (the block number times 0x8000 plus the characters before the place in
    the block);
  - |CONTEXT: B+ tree of the context string's hash and its topic offset;
  - |CTXOMAP: the context number and its topic offset;
  - |TTLBTREE: B+ tree of the topic's offset and title.
Every number is little-endian.  The file is the same byte for byte for
the same source (the generation date is 0).
"""

import struct
import sys

# ---- The internal file system -------------------------------------------

HELP_MAGIC = 0x00035F3F
FILE_FLAGS = 4                 # FILEHEADER flags of every internal file
BTREE_MAGIC = 0x293B
BTREE_FLAGS = 0x0002           # always set; 0x0400 marks the directory
DIRECTORY_PAGE = 1024
BTREE_PAGE = 2048
FILEHEADER_SIZE = 9            # reserved space, used space, flags
BTREE_HEADER_SIZE = 38
LEAF_HEADER_SIZE = 8           # free bytes, entries, previous, next page


def file_header(data):
    """FILEHEADER: reserved and used space (the header excluded), flags."""
    return struct.pack("<iiB", len(data) + FILEHEADER_SIZE, len(data), FILE_FLAGS)


def btree(structure, entries, page_size, directory=False):
    """A B+ tree of one leaf page holding the entries (bytes, in order)."""
    body = b"".join(entries)
    if LEAF_HEADER_SIZE + len(body) > page_size:
        raise SystemExit("make_help: a B+ tree outgrew its one page")
    flags = BTREE_FLAGS | (0x0400 if directory else 0)
    header = struct.pack("<HHH16shhhhhhi", BTREE_MAGIC, flags, page_size,
                         structure.encode("ascii"), 0, 0, 0, -1, 1, 1, len(entries))
    assert len(header) == BTREE_HEADER_SIZE
    free = page_size - LEAF_HEADER_SIZE - len(body)
    leaf = struct.pack("<Hhhh", free, len(entries), -1, -1) + body
    return header + leaf + b"\0" * free


# ---- Compressed numbers of the topic links --------------------------------

def c_long(value):
    """Signed compressed long: 2 bytes (value*2 + 0x8000) when small."""
    if -16384 <= value < 16384:
        return struct.pack("<H", value * 2 + 0x8000)
    return struct.pack("<I", (value * 2 + 0x80000001) & 0xFFFFFFFF)


def c_ushort(value):
    """Unsigned compressed short: 1 byte (value*2) below 128."""
    if value < 128:
        return struct.pack("<B", value * 2)
    return struct.pack("<H", value * 2 + 1)


def c_short(value):
    """Signed compressed short: 1 byte (value*2 + 0x80) when small."""
    if -64 <= value < 64:
        return struct.pack("<B", value * 2 + 0x80)
    return struct.pack("<H", value * 2 + 0x8001)


# ---- The text source --------------------------------------------------------

def read_source(path):
    with open(path, encoding="ascii") as f:
        lines = [l.rstrip("\n") for l in f if not l.startswith("#")]
    header = {}
    while lines and lines[0].strip() == "":
        lines.pop(0)
    while lines and lines[0].strip():
        key, _, value = lines.pop(0).partition(":")
        header[key.strip()] = value.strip()
    # A paragraph whose lines begin with "|" is kept line by line (an
    # example to copy): "| text" is a line, "|" alone an empty one.
    paragraphs, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line.strip())
        elif current:
            if all(l.startswith("|") for l in current):
                paragraphs.append([l[2:] if l.startswith("| ") else l[1:] for l in current])
            else:
                paragraphs.append(" ".join(current))
            current = []
    for key in ("title", "window", "topic"):
        if key not in header:
            raise SystemExit("make_help: %s: no %s: line" % (path, key))
    return header, paragraphs


def context_hash(text):
    """The help compiler's hash of a context string."""
    value = 0
    for c in text:
        if "A" <= c <= "Z":
            x = ord(c) - ord("A") + 17
        elif "a" <= c <= "z":
            x = ord(c) - ord("a") + 17
        elif "1" <= c <= "9":
            x = ord(c) - ord("0")
        elif c == "0":
            x = 10
        elif c == ".":
            x = 12
        elif c == "_":
            x = 13
        else:
            x = 0
        if x:
            value = (value * 43 + x) & 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


# ---- The internal files -------------------------------------------------------

SYSTEM_MAGIC = 0x036C
HELP_MINOR = 21                # help compiler 3.1
SYS_TITLE, SYS_CONTENTS, SYS_WINDOW = 1, 3, 6
WINDOW_RECORD_SIZE = 90
WSYSFLAG_NAME, WSYSFLAG_CAPTION = 0x0002, 0x0004
WSYSFLAG_X, WSYSFLAG_Y, WSYSFLAG_WIDTH, WSYSFLAG_HEIGHT = 0x0008, 0x0010, 0x0020, 0x0040


def system_file(title, window):
    name, caption, x, y, width, height = window
    records = [(SYS_TITLE, title.encode("ascii") + b"\0"),
               (SYS_CONTENTS, struct.pack("<I", 0))]      # the first topic
    flags = (WSYSFLAG_NAME | WSYSFLAG_CAPTION | WSYSFLAG_X | WSYSFLAG_Y |
             WSYSFLAG_WIDTH | WSYSFLAG_HEIGHT)
    win = struct.pack("<H10s9s51shhhhh4s4s", flags, b"", name.encode("ascii"),
                      caption.encode("ascii"), x, y, width, height, 0, b"", b"")
    assert len(win) == WINDOW_RECORD_SIZE
    records.append((SYS_WINDOW, win))
    data = struct.pack("<HHHiH", SYSTEM_MAGIC, HELP_MINOR, 1, 0, 0)  # date 0, not compressed
    for kind, body in records:
        data += struct.pack("<HH", kind, len(body)) + body
    return data


FACE_NAME_SIZE = 20
FONT_TEXT, FONT_HEADING, FONT_FIXED = 0, 1, 2
FAMILY_MODERN, FAMILY_SWISS = 1, 3


def font_file():
    faces = [b"Arial", b"Courier New"]
    # Attributes (1 bold), half points, family, face index, colour, background.
    fonts = [(0, 20, FAMILY_SWISS, 0), (1, 24, FAMILY_SWISS, 0), (0, 20, FAMILY_MODERN, 1)]
    faces_at = 8
    fonts_at = faces_at + FACE_NAME_SIZE * len(faces)
    data = struct.pack("<HHHH", len(faces), len(fonts), faces_at, fonts_at)
    data += b"".join(f.ljust(FACE_NAME_SIZE, b"\0") for f in faces)
    for attributes, half_points, family, face in fonts:
        data += struct.pack("<BBBH3s3s", attributes, half_points, family, face,
                            b"\0\0\0", b"\xff\xff\xff")
    return data


TOPIC_BLOCK = 4096
BLOCK_HEADER_SIZE = 12
BLOCK_DATA = TOPIC_BLOCK - BLOCK_HEADER_SIZE   # the bytes of links a block holds
TOPICPOS_BLOCK = 0x4000        # one block in a TOPICPOS
TOPICLINK_SIZE = 21
TL_TOPICHDR, TL_DISPLAY = 0x02, 0x20
NONE = 0xFFFFFFFF
CMD_FONT, CMD_LINE, CMD_PARAGRAPH, CMD_END = 0x80, 0x81, 0x82, 0xFF
PARA_SPACE_BELOW = 0x0004


def display_link(lines, font):
    """LinkData1 and LinkData2 of one paragraph of lines in one font: a
    line break between the lines, the paragraph's end after the last."""
    # The strings before the font, before each break and end, before the end.
    strings = b"\0" + b"".join(l.encode("ascii") + b"\0" for l in lines) + b"\0"
    commands = (struct.pack("<BH", CMD_FONT, font) + bytes([CMD_LINE] * (len(lines) - 1)) +
                bytes([CMD_PARAGRAPH, CMD_END]))
    length = sum(len(l) for l in lines) + len(lines)        # characters, breaks and the end
    para = c_long(len(strings)) + c_ushort(length) if length < 0x8000 else None
    if para is None:
        raise SystemExit("make_help: a paragraph is too long")
    para += b"\x00\x80\x00\x80"                             # column and paragraph ids
    para += struct.pack("<H", PARA_SPACE_BELOW) + c_short(6)
    return para + commands, strings


def topic_pos(linear):
    """TOPICPOS of a link that starts `linear` bytes into the topic data
    (the blocks' contents, their headers left out): the block number in
    the high bits (times 0x4000, the most a block's contents expand to) and
    the offset within the block, its 12-byte header counted, in the low
    14 bits.  The help programs take it so from uncompressed blocks too:
    the block as (TOPICPOS - 12) / 0x4000, the offset into its contents as
    (TOPICPOS - 12) % 0x4000."""
    block, offset = divmod(linear, BLOCK_DATA)
    return block * TOPICPOS_BLOCK + BLOCK_HEADER_SIZE + offset


def topic_offset(block, characters):
    """TOPICOFFSET: the block number in the 17 high bits, and the
    characters counted from the block's first link in the 15 low bits."""
    return block * 0x8000 + characters


def topic_file(title, paragraphs):
    """The topic header and one display link per paragraph, laid one after
    the other through as many blocks as they need: a link that does not end
    in its block goes on after the next block's header."""
    links = [(TL_TOPICHDR, None, title.encode("ascii") + b"\0")]
    for p in paragraphs:
        if isinstance(p, list):
            links.append((TL_DISPLAY,) + display_link(p, FONT_FIXED))
            continue
        heading = p.startswith("= ")
        links.append((TL_DISPLAY,) + display_link([p[2:] if heading else p],
                                                   FONT_HEADING if heading else FONT_TEXT))
    # Where each link starts in the topic data, and its TOPICPOS.
    sizes, starts = [], []
    at = 0
    for kind, data1, data2 in links:
        size1 = TOPICLINK_SIZE + (28 if kind == TL_TOPICHDR else len(data1))
        sizes.append(size1 + len(data2))
        starts.append(at)
        at += sizes[-1]
    positions = [topic_pos(s) for s in starts]
    data = b""
    for i, (kind, data1, data2) in enumerate(links):
        if kind == TL_TOPICHDR:
            # Topic size, browse back and forward, number, non-scrolling
            # region (none), scrolling region, next topic (none).
            data1 = struct.pack("<iIIiIII", sum(sizes), NONE, NONE, 0, NONE,
                                positions[1] if len(links) > 1 else NONE, NONE)
        prev = positions[i - 1] if i else NONE
        nxt = positions[i + 1] if i + 1 < len(links) else NONE
        data += struct.pack("<IIIIIB", sizes[i], len(data2), prev, nxt,
                            TOPICLINK_SIZE + len(data1), kind)
        data += data1 + data2
    # Each block: the last link that starts before it, the first link that
    # starts in it (none when one link fills it), and the last topic
    # header so far (the one topic's, in the first block).
    blocks = []
    for b in range((len(data) + BLOCK_DATA - 1) // BLOCK_DATA):
        begin, end = b * BLOCK_DATA, (b + 1) * BLOCK_DATA
        before = [p for s, p in zip(starts, positions) if s < begin]
        inside = [p for s, p in zip(starts, positions) if begin <= s < end]
        header = struct.pack("<III", before[-1] if before else NONE,
                             inside[0] if inside else NONE, positions[0])
        blocks.append(header + data[begin:end].ljust(BLOCK_DATA, b"\0"))
    return b"".join(blocks)


def build(source):
    header, paragraphs = read_source(source)
    parts = [p.strip() for p in header["window"].split(",")]
    window = (parts[0], parts[1].strip('"'), int(parts[2]), int(parts[3]),
              int(parts[4]), int(parts[5]))
    number, context, topic_title = header["topic"].split(None, 2)
    start = topic_offset(0, 0)   # the one topic starts the first block

    files = {
        "|SYSTEM": system_file(header["title"], window),
        "|FONT": font_file(),
        "|TOPIC": topic_file(topic_title, paragraphs),
        "|CONTEXT": btree("L4", [struct.pack("<iI", context_hash(context), start)],
                          BTREE_PAGE),
        "|CTXOMAP": struct.pack("<HiI", 1, int(number), start),
        "|TTLBTREE": btree("Lz", [struct.pack("<I", start) +
                                  topic_title.encode("ascii") + b"\0"], BTREE_PAGE),
    }
    out = bytearray(b"\0" * 16)
    offsets = {}
    for name in sorted(files, key=lambda n: n.encode("ascii")):
        offsets[name] = len(out)
        out += file_header(files[name]) + files[name]
    names = sorted(offsets, key=lambda n: n.encode("ascii"))
    directory = btree("z4", [n.encode("ascii") + b"\0" + struct.pack("<I", offsets[n])
                             for n in names], DIRECTORY_PAGE, directory=True)
    directory_at = len(out)
    out += file_header(directory) + directory
    out[0:16] = struct.pack("<IiiI", HELP_MAGIC, directory_at, -1, len(out))
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_help.py SOURCE.txt OUTPUT.HLP\n")
        return 2
    data = build(argv[1])
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
