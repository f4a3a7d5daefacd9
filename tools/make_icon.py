#!/usr/bin/env python3
"""make_icon.py - draws the monitor's printer icon and writes admin/ktxmon.ico.

The icon holds two images, 32x32 and 16x16, each 16 colours (4 bits per
pixel, the standard VGA palette) with a transparency mask, the formats
that Windows 95 shows.  The drawing is a plain printer: a grey body, a
white sheet coming out of the top, a paper slot and a green lamp.

    python3 tools/make_icon.py [output.ico]
"""
import struct
import sys

# Standard 16-colour VGA palette (B, G, R, 0 as in a BITMAPINFO).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARKGREY, GREY, GREEN, WHITE = 0, 8, 7, 10, 15
CLEAR = None


def draw(size):
    """Returns rows (top first) of palette indices or CLEAR."""
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    rect(8, 2, 24, 14, BLACK)       # sheet outline
    rect(9, 3, 23, 14, WHITE)       # sheet
    for line in (5, 8, 11):         # printed lines
        rect(11, line, 21, line + 1, DARKGREY)
    rect(2, 13, 30, 27, BLACK)      # body outline
    rect(3, 14, 29, 26, GREY)       # body
    rect(6, 18, 26, 20, BLACK)      # paper slot
    rect(24, 22, 27, 24, GREEN)     # lamp
    rect(4, 26, 28, 29, DARKGREY)   # base
    return px


def image(size):
    """BITMAPINFOHEADER + palette + XOR bits + AND mask of one image."""
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    pal = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    xor_row = (size * 4 + 31) // 32 * 4
    and_row = (size + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):        # bitmaps are stored bottom-up
        bits = bytearray(xor_row)
        mbits = bytearray(and_row)
        for x, c in enumerate(row):
            if c is None:
                mbits[x // 8] |= 0x80 >> (x % 8)
                c = 0
            bits[x // 2] |= (c << 4) if x % 2 == 0 else c
        xor += bits
        mask += mbits
    return header + pal + bytes(xor) + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'admin/ktxmon.ico'
    images = [image(32), image(16)]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in zip((32, 16), images):
        data += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    for img in images:
        data += img
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
