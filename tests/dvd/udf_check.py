#!/usr/bin/env python3
"""Independent check of UDF descriptors (ECMA-167 tags as profiled by OSTA UDF).

usage: udf_check.py DESCRIPTORS MANIFEST

MANIFEST holds one line per descriptor: "offset tag_id location length revision"
(revision 1 = 1.02 ... 6 = 2.60, as the builders number them). For each, the
tag must carry that identifier and location, the descriptor version and serial
number of the revision, a correct checksum, a CRC length of
min(length - 16, 496) and the CRC-16/XMODEM of that many bytes (binascii's
crc_hqx with start value 0). The length itself is worked out from the
descriptor's own fields and must equal the manifest's. File entries also get
their extended attributes checked. Prints "OK <count>" or the faults and exits 1.
"""
import binascii
import struct
import sys

faults = []


def fault(where, text):
    faults.append(f"{where}: {text}")


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def check_tag(b, where, tag_id, location, length, revision):
    if u16(b, 0) != tag_id:
        fault(where, f"tag id {u16(b, 0)} != {tag_id}")
    version = 3 if revision >= 5 else 2
    if u16(b, 2) != version:
        fault(where, f"descriptor version {u16(b, 2)} != {version}")
    serial = 1 if revision >= 5 else 0
    if u16(b, 6) != serial:
        fault(where, f"serial {u16(b, 6)} != {serial}")
    checksum = sum(b[i] for i in range(16) if i != 4) & 0xFF
    if checksum != b[4]:
        fault(where, f"checksum {b[4]:#x} != {checksum:#x}")
    crc_length = u16(b, 10)
    if crc_length != min(length - 16, 496):
        fault(where, f"CRC length {crc_length} for a {length}-byte descriptor")
    crc = binascii.crc_hqx(bytes(b[16:16 + crc_length]), 0)
    if crc != u16(b, 8):
        fault(where, f"CRC {u16(b, 8):#06x} != {crc:#06x}")
    if u32(b, 12) != location:
        fault(where, f"location {u32(b, 12)} != {location}")


def own_length(b, tag_id, where):
    """The descriptor length as its fields give it."""
    if tag_id in (1, 2, 4, 5, 8, 256):
        return 512
    if tag_id == 6:
        map_table = u32(b, 264)
        maps = u32(b, 268)
        if (maps, map_table) not in ((1, 6), (2, 70)):
            fault(where, f"{maps} partition maps in {map_table} bytes")
        # The descriptor covers the largest form of its revision range.
        return 510 if u16(b, 216 + 24) >= 0x0200 else 440 + map_table
    if tag_id == 7:
        return 24 + 8 * u32(b, 20)
    if tag_id == 9:
        partitions = u32(b, 72)
        return 80 + 8 * partitions + u32(b, 76)
    if tag_id == 257:
        return (38 + u16(b, 36) + b[19] + 3) & ~3
    if tag_id == 261:
        return 176 + u32(b, 168) + u32(b, 172)
    if tag_id == 266:
        return 216 + u32(b, 208) + u32(b, 212)
    fault(where, f"unexpected tag {tag_id}")
    return 0


def check_extended_attributes(b, where, location, revision):
    ea_length = u32(b, 168)
    ea = b[176:176 + ea_length]
    check_tag(ea, where + " EA header", 262, location, 24, revision)
    implementation = u32(ea, 16)
    application = u32(ea, 20)
    if implementation != 56 or application != ea_length:
        fault(where, f"EA locations {implementation}, {application}")
    at = 24
    while at < ea_length:
        kind, subtype, length = u32(ea, at), ea[at + 4], u32(ea, at + 8)
        if length < 12 or at + length > ea_length:
            fault(where, f"EA at {at} has length {length}")
            return
        if kind == 2048:
            header = bytearray(ea[at:at + 48]) + bytes(length - 48)
            if u16(ea, at + 48) != sum(header) & 0xFFFF:
                fault(where, f"implementation EA at {at}: header checksum")
        elif kind != 5 or subtype != 1:
            fault(where, f"EA at {at}: type {kind}/{subtype}")
        at += length


def main():
    data = open(sys.argv[1], "rb").read()
    count = 0
    for line in open(sys.argv[2]):
        if not line.strip():
            continue
        offset, tag_id, location, length, revision = (int(x) for x in line.split())
        where = f"descriptor {tag_id} at {offset}"
        b = data[offset:offset + max(length, 512)]
        check_tag(b, where, tag_id, location, length, revision)
        if own_length(b, tag_id, where) != length:
            fault(where, f"fields give {own_length(b, tag_id, where)} bytes, builder {length}")
        if tag_id == 261:
            check_extended_attributes(b, where, location, revision)
        count += 1
    if faults:
        print("\n".join(faults))
        return 1
    print(f"OK {count}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
