#!/usr/bin/env python3
"""Walks the UDF volume of a whole image and checks every descriptor tag on
the way (with udf_check.py's rules): the anchors at 256 and in the last
sector, the main and reserve volume descriptor sequences, the integrity
sequence, the file set descriptor, then every folder's entry and file
identifiers and every file entry. From UDF 2.50 on the folders lie in the
metadata partition, read through the metadata file's extent.

usage: udf_walk.py IMAGE REVISION   (revision 1 = 1.02 ... 6 = 2.60)
Prints "OK <descriptors> <files> <folders>" or the faults and exits 1.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import udf_check  # noqa: E402
from udf_check import check_tag, own_length, check_extended_attributes, fault, faults, u16, u32  # noqa: E402

data = open(sys.argv[1], "rb").read()
revision = int(sys.argv[2])
count = 0


def sector(n):
    return data[n * 2048:(n + 1) * 2048]


def check(b, where, location):
    global count
    tag = u16(b, 0)
    length = own_length(b, tag, where)
    check_tag(b, where, tag, location, length, revision)
    if tag == 261:
        check_extended_attributes(b, where, location, revision)
    count += 1
    return tag


def sequence(start, length):
    found = {}
    for i in range(length // 2048):
        b = sector(start + i)
        tag = check(b, f"sequence sector {start + i}", start + i)
        found[tag] = b
        if tag == 8:
            break
    return found


last = len(data) // 2048 - 1
for at in (256, last):
    avdp = sector(at)
    check(avdp, f"anchor {at}", at)
main_start, main_len = u32(avdp, 20), u32(avdp, 16)
reserve_start, reserve_len = u32(avdp, 28), u32(avdp, 24)
vds = sequence(main_start, main_len)
sequence(reserve_start, reserve_len)
pd, lvd = vds[5], vds[6]
partition_start = u32(pd, 188)
lvis_start, lvis_len = u32(lvd, 436), u32(lvd, 432)
lvid = sequence(lvis_start, lvis_len)[9]
fs_block = u32(lvd, 252)

meta_base = partition_start  # sector of block 0 of the partition holding the folders
if u32(lvd, 268) == 2:
    meta_file = u32(lvd, 440 + 6 + 40)
    fe = sector(partition_start + meta_file)
    check(fe, "metadata file entry", meta_file)
    meta_base = partition_start + u32(fe, 216 + u32(fe, 208) + 4)

files = dirs = 0


def entry_extents(fe):
    tag = u16(fe, 0)
    base = 176 if tag == 261 else 216
    ea, ad = (u32(fe, 168), u32(fe, 172)) if tag == 261 else (u32(fe, 208), u32(fe, 212))
    kind = u16(fe, 34) & 7
    out = []
    at = base + ea
    step = 8 if kind == 0 else 16
    while at < base + ea + ad:
        out.append((u32(fe, at) & 0x3FFFFFFF, u32(fe, at + 4)))
        at += step
    return out


def walk(block, seen):
    global files, dirs
    if block in seen:
        fault("tree", f"folder loop at {block}")
        return
    seen.add(block)
    fe = sector(meta_base + block)
    check(fe, f"folder entry {block}", block)
    dirs += 1
    length = struct.unpack_from("<Q", fe, 56)[0]
    ext = entry_extents(fe)
    if not ext:
        return
    start = ext[0][1]
    raw = data[(meta_base + start) * 2048:(meta_base + start) * 2048 + length + 2048]
    at = 0
    while at < length:
        fid = raw[at:at + 2048]
        size = own_length(fid, 257, "fid")
        check(fid, f"identifier at {start}+{at}", start + at // 2048)
        characteristics = fid[18]
        icb = u32(fid, 24)
        if not characteristics & 8:
            if characteristics & 2:
                walk(icb, seen)
            else:
                check(sector(meta_base + icb), f"file entry {icb}", icb)
                files += 1
        at += size


walk(u32(sector(meta_base + fs_block), 404), set()) if check(sector(meta_base + fs_block), "file set", fs_block) == 256 else None
use = 80 + 8 * u32(lvid, 72)
if (u32(lvid, use + 32), u32(lvid, use + 36)) != (files, dirs):
    fault("integrity", f"counts {u32(lvid, use + 32)}/{u32(lvid, use + 36)} but the tree holds {files}/{dirs}")
if faults:
    print("\n".join(faults))
    sys.exit(1)
print(f"OK {count} {files} {dirs}")
