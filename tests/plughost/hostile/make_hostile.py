#!/usr/bin/env python3
"""Writes the hostile picture files beside this script (they are committed; this
says how they were made). Each is small and declares far more than it holds, or
holds little and means much."""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


PNG = b"\x89PNG\r\n\x1a\n"

# A 16 x 16 RGB header, then a tEXt chunk whose length field says 0x7FFFFFFF
# (the test writes the same file with zTXt, iTXt, sPLT and pCAL in its place).
write("long-text.png",
      PNG + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)) +
      struct.pack(">I", 0x7FFFFFFF) + b"tEXt" + b"Comment\x00" + b"x" * 68)

# 32767 x 8192 RGBA declared (1 GiB as read), the first 16 KB of its zero rows.
rows = zlib.compress(b"\x00" * (32767 * 4 + 1) * 300, 9)
write("cut-32767x8192.png",
      PNG + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 32767, 8192, 8, 6, 0, 0, 0)) +
      png_chunk(b"IDAT", rows[:16 * 1024 - 60]))


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


SOI, EOI = b"\xff\xd8", b"\xff\xd9"
DQT = segment(0xDB, b"\x00" + bytes([1] * 64))


def sof(marker, width, height, sampling):
    body = struct.pack(">BHHB", 8, height, width, len(sampling))
    for i, (h, v) in enumerate(sampling):
        body += bytes([i + 1, h << 4 | v, 0])
    return segment(marker, body)


def sos(components, ss, se, ah=0, al=0):
    body = bytes([len(components)])
    for c in components:
        body += bytes([c, 0x00])
    return segment(0xDA, body + bytes([ss, se, ah << 4 | al]))


# Arithmetic coding, sequential (SOF9), 8192 x 8192 grey: the scan has no coded
# data, which the decoder reads as zeros (a valid, uniformly grey picture).
write("arith-8192x8192.jpg", SOI + DQT + sof(0xC9, 8192, 8192, [(1, 1)]) + sos([1], 0, 63) + EOI)

# Arithmetic coding, progressive (SOF10), 1024 x 1024 grey: a DC scan, then the
# same AC band 400 times over.
write("scans-400.jpg",
      SOI + DQT + sof(0xCA, 1024, 1024, [(1, 1)]) + sos([1], 0, 0) +
      sos([1], 1, 63) * 400 + EOI)

# Arithmetic coding, progressive, 4:4:4 colour at 32767 x 8192: within the pixel
# limit, but its coefficients alone would take 1.5 GiB.
write("progressive-444-32767x8192.jpg",
      SOI + DQT + sof(0xCA, 32767, 8192, [(1, 1)] * 3) + sos([1, 2, 3], 0, 0) + EOI)

# Huffman coding, baseline, 16384 x 16384 grey, and no coded data: at least two
# bits a block are missing.
write("huffman-16384x16384.jpg", SOI + DQT + sof(0xC0, 16384, 16384, [(1, 1)]) + sos([1], 0, 63) + EOI)
