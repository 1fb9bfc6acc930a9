#!/usr/bin/env python3
"""Picture files with metadata for plughost's tests, and what files hold.

metadata.py make-png OUT.png [grey|rgb|big]   a 6 x 4 PNG with iCCP, sRGB, gAMA, cHRM, eXIf
                                              (big: an eXIf of 70000 bytes, an iCCP of 2 MiB)
metadata.py add-jpeg IN.jpg OUT.jpg        IN with an EXIF APP1 and a profile in two APP2
metadata.py show FILE                      one line per kind: its format, colour and metadata
"""
import struct
import sys
import zlib

# A TIFF structure of one IFD entry: Orientation (0x112) = 6.
EXIF = b"MM\x00\x2a\x00\x00\x00\x08\x00\x01" + struct.pack(">HHIHH", 0x112, 3, 1, 6, 0) + b"\0" * 4
# Not a real colour profile: the test checks that its bytes travel intact.
ICC = bytes(range(256)) * 300  # 76800 bytes: two APP2 segments in a JPEG


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def make_png(path, colour):
    grey = colour == "grey"
    exif, icc = (EXIF + b"\0" * 70000, ICC * 28) if colour == "big" else (EXIF, ICC)
    rows = b"".join(b"\0" + bytes((x * 40 + y * 10) % 256 for x in range(6) for _ in range(1 if grey else 3))
                    for y in range(4))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 6, 4, 8, 0 if grey else 2, 0, 0, 0)) +
            chunk(b"iCCP", b"camera\0\0" + zlib.compress(icc)) + chunk(b"sRGB", b"\0") +
            chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"cHRM", struct.pack(">8I", *range(1, 9))) +
            chunk(b"eXIf", exif) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    open(path, "wb").write(data)


def add_jpeg(src, dst):
    data = open(src, "rb").read()
    assert data[:2] == b"\xff\xd8"
    app1 = b"Exif\0\0" + EXIF
    segments = [b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1]
    half = len(ICC) // 2
    for n, part in enumerate((ICC[:half], ICC[half:]), 1):
        body = b"ICC_PROFILE\0" + bytes((n, 2)) + part
        segments.append(b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body)
    open(dst, "wb").write(data[:2] + b"".join(segments) + data[2:])


def show(path):
    data = open(path, "rb").read()
    out = []
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        at = 8
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            at += 12 + length
            if kind == b"IHDR":
                out.append("png colour-type %d" % body[9])
            elif kind == b"iCCP":
                name, rest = body.split(b"\0", 1)
                out.append("icc %s" % ("same" if zlib.decompress(rest[1:]) == ICC else "other"))
            elif kind == b"eXIf":
                out.append("exif %s" % ("same" if body == EXIF else "other"))
            elif kind in (b"sRGB", b"gAMA", b"cHRM"):
                out.append("%s %s" % (kind.decode(), body.hex()))
    elif data[:2] == b"\xff\xd8":
        at, icc = 2, {}
        while at < len(data) and data[at] == 0xFF:
            marker = data[at + 1]
            if marker == 0xDA:
                break
            length = struct.unpack(">H", data[at + 2:at + 4])[0]
            body = data[at + 4:at + 2 + length]
            at += 2 + length
            if marker == 0xE1 and body[:6] == b"Exif\0\0":
                out.append("exif %s" % ("same" if body[6:] == EXIF else "other"))
            elif marker == 0xE2 and body[:12] == b"ICC_PROFILE\0":
                icc[body[12]] = body[14:]
            elif marker in (0xC0, 0xC1, 0xC2):
                out.append("jpeg components %d" % body[5])
        if icc:
            out.append("icc %s" % ("same" if b"".join(icc[k] for k in sorted(icc)) == ICC else "other"))
    else:
        out.append("other")
    print("\n".join(sorted(out)))


if __name__ == "__main__":
    {"make-png": lambda: make_png(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "rgb"),
     "add-jpeg": lambda: add_jpeg(sys.argv[2], sys.argv[3]),
     "show": lambda: show(sys.argv[2])}[sys.argv[1]]()
