#!/usr/bin/env python3
"""Independent reader of RECH record blocks and of the zlib store form.

Written from the block layout alone, to judge what the C++ writer produces:

  rech_reader.py block FILE [k,ek,size,count ...]
      Parses one block, checks its MD5 when it carries one, and prints one
      line per stored field entry ("kind name value"). When entries are given,
      also prints the lookup3 signature chained over them and whether it
      equals the stored one. Exit status 1 with the message on failure.
  rech_reader.py zip ZIPFILE EBMFILE
      Inflates a "qel_savefile_zip" store and compares it with the
      "qel_savefile_ebm" store of the same tree (save dates excepted).
"""
import hashlib
import struct
import sys
import zlib

KIND_NAMES = ["tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString", "tkSet",
              "tkClass", "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray",
              "tkRecord", "tkInterface", "tkInt64", "tkDynArray", "tkUString", "tkClassRef",
              "tkPointer", "tkProcedure", "tkMRecord"]


class Fail(Exception):
    pass


def rot(x, k):
    return ((x << k) | (x >> (32 - k))) & 0xFFFFFFFF


def hashlittle(data, initval):
    """Bob Jenkins' lookup3, little-endian variant."""
    M = 0xFFFFFFFF
    length = len(data)
    a = b = c = (0xDEADBEEF + length + initval) & M
    i = 0
    while length > 12:
        a = (a + struct.unpack_from("<I", data, i)[0]) & M
        b = (b + struct.unpack_from("<I", data, i + 4)[0]) & M
        c = (c + struct.unpack_from("<I", data, i + 8)[0]) & M
        a = (a - c) & M; a ^= rot(c, 4); c = (c + b) & M
        b = (b - a) & M; b ^= rot(a, 6); a = (a + c) & M
        c = (c - b) & M; c ^= rot(b, 8); b = (b + a) & M
        a = (a - c) & M; a ^= rot(c, 16); c = (c + b) & M
        b = (b - a) & M; b ^= rot(a, 19); a = (a + c) & M
        c = (c - b) & M; c ^= rot(b, 4); b = (b + a) & M
        length -= 12
        i += 12
    if length == 0:
        return c
    tail = data[i:] + bytes(12 - length)
    a = (a + struct.unpack_from("<I", tail, 0)[0]) & M
    b = (b + struct.unpack_from("<I", tail, 4)[0]) & M
    c = (c + struct.unpack_from("<I", tail, 8)[0]) & M
    c ^= b; c = (c - rot(b, 14)) & M
    a ^= c; a = (a - rot(c, 11)) & M
    b ^= a; b = (b - rot(a, 25)) & M
    c ^= b; c = (c - rot(b, 16)) & M
    a ^= c; a = (a - rot(c, 4)) & M
    b ^= a; b = (b - rot(a, 14)) & M
    c ^= b; c = (c - rot(b, 24)) & M
    return c


class Cursor:
    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def take(self, n):
        if n < 0 or self.pos + n > self.end:
            raise Fail("Incomplete save data")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def byte(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def vint(self):
        """Length from the leading zero bits of the first byte, value bits without sign."""
        first = self.byte()
        if first == 0:
            rest = self.take(8)
            return int.from_bytes(rest, "big") & ((1 << 63) - 1)
        n = 1
        while not first & (0x80 >> (n - 1)):
            n += 1
        value = first & ((0x80 >> (n - 1)) - 1)
        for b in self.take(n - 1):
            value = (value << 8) | b
        return value

    def stored_string(self):
        fmt = self.byte()
        n = self.vint()
        if fmt == 1:
            return self.take(n).decode("utf-8")
        if fmt == 2:
            return self.take(2 * n).decode("utf-16-le")
        raise Fail("Unknown string character format")


def read_array(cur, names):
    slot_end = cur.u32()
    slot_end += cur.pos
    inner = Cursor(cur.data, cur.pos, slot_end)
    ek = inner.byte()
    dims = inner.byte()
    esize = inner.vint()
    count = inner.vint()
    kind = ek & 0x7F
    managed = bool(ek & 0x80)
    items = []
    if not managed:
        raw = inner.take(esize * count)
        items = [raw[i * esize:(i + 1) * esize].hex() for i in range(count)]
    elif count and kind == 10:
        if inner.byte() != 1:
            raise Fail("Invalid character type in stored string")
        items = [inner.take(inner.vint()).hex() for _ in range(count)]
    elif count and kind in (11, 18):
        fmt = inner.byte()
        for _ in range(count):
            n = inner.vint()
            items.append(inner.take(n).decode("utf-8") if fmt == 1 else inner.take(2 * n).decode("utf-16-le"))
    elif kind == 14:
        if names:
            inner.stored_string()
        fields = inner.vint()
        items = [read_body(inner, fields, names) for _ in range(count)]
    cur.pos = slot_end
    return {"dims": dims, "esize": esize, "count": count, "items": items}


def read_value(cur, kind, names):
    if kind in (0, 1, 2, 3, 4, 6, 9, 16, 10):
        return cur.take(cur.vint()).hex()
    if kind == 5:
        return cur.take(cur.byte()).decode("latin-1")
    if kind in (11, 12, 18):
        return cur.stored_string()
    if kind in (13, 17):
        return read_array(cur, names)
    if kind == 14:
        if cur.byte():
            end = cur.u32() + cur.pos
            inner = Cursor(cur.data, cur.pos, end)
            if names:
                inner.stored_string()
            body = read_body(inner, inner.vint(), names)
            cur.pos = end
            return body
        return cur.take(cur.vint()).hex()
    return None


def read_body(cur, entries, names):
    out = []
    for _ in range(entries):
        tag = cur.byte()
        if tag & 0x80:
            raise Fail("custom entry")
        name = cur.stored_string() if names else ""
        out.append((KIND_NAMES[tag], name, read_value(cur, tag, names)))
    return out


def read_block(data):
    cur = Cursor(data)
    if cur.take(4) != b"RECH":
        raise Fail("signature doesn't match")
    fields = struct.unpack("<H", cur.take(2))[0]
    storage = cur.byte()
    hash_type = cur.byte()
    names = storage == 2
    if storage == 1:
        signature = struct.unpack(">I", cur.take(4))[0]
    elif storage == 2:
        signature = cur.stored_string()
    else:
        raise Fail("Unhandled storage type")
    digest = cur.take(16) if hash_type == 1 else None
    if hash_type not in (0, 1):
        raise Fail("Unknown has type")
    length = cur.u32()
    data_part = cur.take(length)
    if digest is not None and hashlib.md5(data_part).digest() != digest:
        raise Fail("Hash of data doesn't match")
    body = Cursor(data_part)
    return signature, read_body(body, fields, names)


def main(argv):
    try:
        if argv[1] == "block":
            with open(argv[2], "rb") as f:
                signature, entries = read_block(f.read())
            for kind, name, value in entries:
                print(kind, name, value)
            if len(argv) > 3:
                h = 0
                for i, spec in enumerate(argv[3:]):
                    k, ek, size, count = (int(x) for x in spec.split(","))
                    h = hashlittle(struct.pack("<BBii", k, ek, size, count), h)
                print("signature %08X %s" % (h, "matches" if h == signature else "differs"))
            return 0
        if argv[1] == "zip":
            with open(argv[2], "rb") as f:
                z = f.read()
            with open(argv[3], "rb") as f:
                e = f.read()
            if z[:16] != b"qel_savefile_zip" or e[:16] != b"qel_savefile_ebm":
                raise Fail("magic")
            count = struct.unpack_from("<I", z, 16)[0]
            inflated = zlib.decompress(z[20:])
            if len(inflated) != count:
                raise Fail("count %d for %d inflated bytes" % (count, len(inflated)))
            if inflated[8:] != e[24:]:
                raise Fail("inflated bytes differ from the ebml form")
            print("zip matches ebml")
            return 0
    except Fail as e:
        print(e)
        return 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
