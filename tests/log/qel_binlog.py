#!/usr/bin/env python3
"""Stand-alone reader of the system's binary log form, written from the record
layout alone (it shares no code with the C++ engine), used as an outside judge.

  qel_binlog.py check FILE [--events N]   validate every record; exit 0 when all are sound
  qel_binlog.py table                      print reference values of the two fast hashes
"""
import struct
import sys

MASK64 = (1 << 64) - 1
MASK32 = (1 << 32) - 1
MAGIC = b"QEL BINLOG FMT01"
SEED = 0xFFFFFFFFFFFFFFC5


def _mix(x):
    y = (x * 0x6EED0E9DA4D94A4F) & MASK64
    y ^= (y >> 32) >> (y >> 60)
    return (y * 0x6EED0E9DA4D94A4F) & MASK64


def hash64(data, seed):
    lanes = [seed ^ 0x16F11FE89B0D677C, 0xB480A793D8E6C86C, 0x6FE2E5AAF078EBC9, 0x14F994A4C5259381]
    pos = 0
    n = len(data)
    while n - pos >= 32:
        for i in range(4):
            (w,) = struct.unpack_from("<Q", data, pos + 8 * i)
            lanes[i] = _mix(lanes[i] ^ w)
        pos += 32
    lane = 0
    while pos < n:
        chunk = data[pos:pos + 8]
        w = int.from_bytes(chunk, "little")
        lanes[lane] = _mix(lanes[lane] ^ w)
        lane += 1
        pos += len(chunk)
    h = _mix(lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3] ^ n)
    return int.from_bytes(h.to_bytes(8, "little"), "big")


def string_hash32(data, seed):
    m = 0x5BD1E995
    n = len(data)
    h = (seed ^ (n * m)) & MASK32
    pos = 0
    while n - pos >= 4:
        (w,) = struct.unpack_from("<I", data, pos)
        k = ((w * m) & MASK32) >> 24
        k = (k * m) & MASK32
        h = ((h * m) & MASK32) ^ k
        pos += 4
    if pos < n:
        t = 0
        for i, b in enumerate(data[pos:]):
            t |= b << (8 * i)
        h = ((h * m) & MASK32) ^ t
    h ^= h >> 13
    h = (h * m) & MASK32
    h ^= h >> 15
    return h


def fnv1a32(data, h=0x811C9DC5):
    for b in data:
        h = ((h ^ b) * 16777619) & MASK32
    return h


def class_tag(name):
    return fnv1a32((name + "01").encode("utf-16-le"), fnv1a32("qel_log".encode("utf-16-le")))


TAG_NAMES = {class_tag(n): n for n in
             ("TLogTextFormatEntry", "TLogContext", "TLogCategory", "TLogEvent", "TLogGroup", "TLogRoot")}


class Bad(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Bad("payload ends inside a field at %d" % self.pos)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def _vint_raw(self):
        first = self.u8()
        if first == 0:
            rest = int.from_bytes(self.take(8), "big")
            if not rest >> 63:
                raise Bad("9-byte vint without its marker")
            return rest & ((1 << 63) - 1), 63
        n = 8 - first.bit_length() + 1
        value = first & ((1 << (8 - n)) - 1)
        for b in self.take(n - 1):
            value = (value << 8) | b
        return value, 7 * n

    def uvint(self):
        return self._vint_raw()[0]

    def svint(self):
        value, bits = self._vint_raw()
        if value >> (bits - 1):
            value -= 1 << bits
        return value

    def string(self):
        n = self.svint()
        if n < 0:
            raise Bad("negative string length")
        return self.take(n).decode("utf-8")


def read_arg(r):
    code = r.u8()
    if code == 0:
        return code, r.svint()
    if code in (1, 2):
        return code, r.u8()
    if code in (3, 5, 7, 8, 12, 14, 16):
        return code, r.take(8)
    if code in (4, 6, 11):
        n = r.svint()
        if n < 0:
            raise Bad("negative byte-string length")
        return code, r.take(n)
    if code == 9:
        return code, r.take(2)
    if code in (10, 13, 15, 17):
        return code, r.string()
    raise Bad("unknown argument type %d" % code)


def read_text_entry(r):
    fmt = r.string()
    check = r.u8()
    if check >= 50:
        raise Bad("check mark %d out of range" % check)
    args = [read_arg(r) for _ in range(r.uvint())]
    return fmt, check, args


def read_event(r):
    ev = {"uid": r.svint(), "kind": r.u8()}
    if ev["kind"] > 13:
        raise Bad("kind %d out of range" % ev["kind"])
    (flags,) = struct.unpack("<H", r.take(2))
    r.take(2)
    if flags >> 13:
        raise Bad("reserved flag bits set: 0x%04x" % flags)
    ev["flags"] = flags
    if flags & 1:
        (ev["when"],) = struct.unpack("<d", r.take(8))
    if flags & 2:
        (ev["ticks"],) = struct.unpack("<q", r.take(8))
    if flags & 4:
        (ev["last_ticks"],) = struct.unpack("<q", r.take(8))
    if flags & 8:
        ev["parent"] = r.uvint()
    if flags & 16:
        ev["context"] = r.svint()
    if flags & 32:
        ev["category"] = r.string()
    if flags & 64:
        ev["repeat"] = r.svint()
    if flags & 128:
        ev["thread"] = r.uvint()
    if flags & 256:
        r.take(8)
    if flags & 512:
        ev["chrono"] = struct.unpack("<qqi4s", r.take(24))
    if flags & 1024:
        r.take(r.uvint())
    if flags & 2048:
        ev["texts"] = [read_text_entry(r) for _ in range(r.uvint())]
    if flags & 4096:
        ev["file_uri"] = r.string()
    return ev


def read_group(r):
    ev = read_event(r)
    (ev["discard"],) = struct.unpack("<H", r.take(2))
    ev["group_id"], ev["header"], ev["footer"] = r.string(), r.string(), r.string()
    return ev


def read_root(r):
    ev = read_group(r)
    ev["group_indent"] = r.svint()
    checks = {}
    for _ in range(r.uvint()):
        index = r.uvint()
        checks[index] = r.string()
    ev["checks"] = checks
    return ev


def read_category(r):
    return {"uid": r.uvint(), "name": r.string()}


def read_context(r):
    ctx = {"uid": r.uvint(), "category": r.string(), "name": r.string(), "prefix": r.string()}
    width = r.u8()
    ctx["opaques"] = [int.from_bytes(r.take(width), "little") for _ in range(r.uvint())]
    ctx["threads"] = [struct.unpack("<I", r.take(4))[0] for _ in range(r.uvint())]
    return ctx


PAYLOAD_READERS = {class_tag("TLogEvent"): read_event, class_tag("TLogTextFormatEntry"): read_text_entry,
                   class_tag("TLogGroup"): read_group, class_tag("TLogRoot"): read_root,
                   class_tag("TLogCategory"): read_category, class_tag("TLogContext"): read_context}


def check_records(data):
    """Yields (offset, class name, parsed payload) per record; raises Bad at the first fault."""
    if data[:16] != MAGIC:
        raise Bad("not a binary log (magic)")
    pos = 16
    while pos < len(data):
        if len(data) - pos < 16:
            raise Bad("file ends inside the header at %d" % pos)
        block_id, hdr_hash, size, data_hash = struct.unpack_from("<IIII", data, pos)
        zeroed = struct.pack("<IIII", block_id, 0, size, data_hash)
        h = hash64(zeroed, hash64(b"qel_log_header", SEED)) & MASK32
        if h != hdr_hash:
            raise Bad("header checksum of the record at %d" % pos)
        if size == 0 or pos + 16 + size > len(data):
            raise Bad("payload size %d of the record at %d" % (size, pos))
        payload = data[pos + 16:pos + 16 + size]
        if hash64(payload, hash64(b"qel_log_data", SEED)) & MASK32 != data_hash:
            raise Bad("payload checksum of the record at %d" % pos)
        if block_id not in TAG_NAMES:
            raise Bad("unknown class tag 0x%08x at %d" % (block_id, pos))
        parsed = None
        reader = PAYLOAD_READERS.get(block_id)
        if reader:
            r = Reader(payload)
            parsed = reader(r)
            if r.pos != len(payload):
                raise Bad("%d bytes left over in the record at %d" % (len(payload) - r.pos, pos))
        yield pos, TAG_NAMES[block_id], parsed
        pos += 16 + size


def main(argv):
    if len(argv) >= 2 and argv[1] == "table":
        data = bytes((i * 7 + 3) & 0xFF for i in range(130))
        for seed in (0, SEED, 0x0123456789ABCDEF):
            for n in list(range(71)) + [127, 128, 129]:
                print("{%d, 0x%016xull, 0x%016xull}," % (n, seed, hash64(data[:n], seed)))
        for text, seed in ((b"a", 0), (b"ab", 0), (b"abcde", 0), (b"abcdefgh", 0x12345678), (b"", 0x12345678)):
            print("string_hash32(%r, 0x%x) = 0x%08x" % (text, seed, string_hash32(text, seed)))
        for n in TAG_NAMES.values():
            print("%s 0x%08X" % (n, class_tag(n)))
        return 0
    if len(argv) >= 3 and argv[1] == "check":
        with open(argv[2], "rb") as f:
            data = f.read()
        want = int(argv[4]) if len(argv) >= 5 and argv[3] == "--events" else None
        events = 0
        try:
            for _, name, parsed in check_records(data):
                if name == "TLogEvent":
                    events += 1
        except Bad as e:
            print("damaged: %s" % e)
            return 1
        if want is not None and events != want:
            print("expected %d events, found %d" % (want, events))
            return 1
        print("ok: %d events" % events)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
