#!/usr/bin/env python3
"""Appends records to an image of the chip's key-store area (from `zoz-host backup read`), for records
too long for the shell's `crypto write` line. Each record: its 28-byte header (magic "QZRM", size,
type, flags, id, CRC-32 over the header and the data padded to 996 bytes), then its data.

    key_store_image.py IMAGE TYPE:ID:FILE...    (flags copied from the image's first record)
"""
import struct
import sys
import zlib

MAGIC = 0x515A524D
END = 0xFFFFFFFF
HEADER = struct.Struct("<IHHIIIII")
DATA_MAX = 996
MAIN_PARTITION_SIZE = 0x4000


def main():
    path, records = sys.argv[1], sys.argv[2:]
    image = bytearray(open(path, "rb").read())
    offset, flags = 0, None
    while True:
        magic, _, size, _, record_flags, _, _, _ = HEADER.unpack_from(image, offset)
        if magic == END:
            break
        if magic != MAGIC:
            sys.exit(f"key_store_image: no record at offset {offset} (magic {magic:#x}): not a key-store image")
        if flags is None:
            flags = record_flags
        offset += HEADER.size + size
    for spec in records:
        kind, ident, name = spec.split(":", 2)
        data = open(name, "rb").read()
        if len(data) > DATA_MAX:
            sys.exit(f"key_store_image: {name} is longer than a record ({DATA_MAX} bytes)")
        if offset + HEADER.size + len(data) >= MAIN_PARTITION_SIZE:
            sys.exit("key_store_image: the main partition is full")
        fields = [MAGIC, 0xFFFF, len(data), int(kind), flags or 0, int(ident), 0xFFFFFFFF]
        head = struct.pack("<IHHIIII", *fields)
        crc = zlib.crc32(data.ljust(DATA_MAX, b"\0"), zlib.crc32(head))
        image[offset:offset + HEADER.size] = HEADER.pack(*fields, crc)
        image[offset + HEADER.size:offset + HEADER.size + len(data)] = data
        offset += HEADER.size + len(data)
    open(path, "wb").write(image)


main()
