#!/usr/bin/env python3
"""Converts a 24-bit .bmp file to a .png file (standard library only).

Usage: bmp2png.py IN.bmp OUT.png
"""
import struct, sys, zlib
def convert(src, dst):
    data = open(src, 'rb').read()
    if data[:2] != b'BM': raise SystemExit('not a bitmap: ' + src)
    offset, = struct.unpack_from('<I', data, 10)
    width, height, planes, bits = struct.unpack_from('<iiHH', data, 18)
    if bits != 24: raise SystemExit('only 24-bit bitmaps')
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        src_row = (abs(height) - 1 - y) if height > 0 else y
        row = data[offset + src_row * stride: offset + src_row * stride + width * 3]
        rgb = bytearray(len(row))
        rgb[0::3] = row[2::3]; rgb[1::3] = row[1::3]; rgb[2::3] = row[0::3]
        rows.append(b'\x00' + bytes(rgb))
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, abs(height), 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
    open(dst, 'wb').write(png)
convert(sys.argv[1], sys.argv[2])
