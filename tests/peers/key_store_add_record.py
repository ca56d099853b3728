#!/usr/bin/env python3
"""Appends one record to a key-store image (as zoz-host backup read makes it) in partition Main, the way the
chip's key store lays records out: a 28-byte header with the CRC-32 of its first 24 bytes and the data
zero-padded to 996 bytes, then the data. Usage: key_store_add_record.py IMAGE TYPE ID DATAFILE"""
import struct
import sys
import zlib

MAGIC = 0x515A524D
END = 0xFFFFFFFF
MAIN_LAST = 0x3FFF
MAX_DATA = 996

image_path, key_type, key_id, data_path = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0), sys.argv[4]
image = bytearray(open(image_path, "rb").read())
data = open(data_path, "rb").read()
if len(data) > MAX_DATA:
    sys.exit(f"{data_path}: {len(data)} bytes, a record holds at most {MAX_DATA}")
offset = 0
while True:
    (magic,) = struct.unpack_from("<I", image, offset)
    if magic == END:
        break
    if magic != MAGIC:
        sys.exit(f"{image_path}: no record at 0x{offset:04x}")
    (size,) = struct.unpack_from("<H", image, offset + 6)
    offset += 28 + size
if offset + 28 + len(data) > MAIN_LAST + 1:
    sys.exit(f"{image_path}: partition Main is full")
header = struct.pack("<IHHIIII", MAGIC, 0, len(data), key_type, 0, key_id, 0)
crc = zlib.crc32(header + data + bytes(MAX_DATA - len(data)))
image[offset:offset + 28 + len(data)] = header + struct.pack("<I", crc) + data
open(image_path, "wb").write(image)
