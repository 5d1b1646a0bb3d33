#!/usr/bin/env python3
# An independent reader of "font.cache": checks the head (magic, format version
# 80, FreeType version, inflated body length) and every record's tag, and
# prints one line per face: file, face index, family names (name id 1) in
# language 1033 joined by "|".
import struct, sys, zlib

data = open(sys.argv[1], 'rb').read()
want_ft = tuple(int(x) for x in sys.argv[2].split('.'))
assert data[:16] == b'*QEL FONT CACHE*', 'magic'
version, major, minor, patch, size = struct.unpack('<5I', data[16:36])
assert version == 80, 'version %d' % version
assert (major, minor, patch) == want_ft, 'freetype %d.%d.%d' % (major, minor, patch)
body = zlib.decompress(data[36:])
assert len(body) == size, 'inflated %d, head says %d' % (len(body), size)
pos = 0
def u32():
    global pos
    v = struct.unpack_from('<I', body, pos)[0]
    pos += 4
    return v
def text():
    global pos
    n = u32()
    s = body[pos:pos + 2 * n].decode('utf-16-le')
    pos += 2 * n
    return s
for _ in range(u32()):
    assert u32() == 64, 'file tag'
    name = text()
    for _ in range(u32()):
        assert u32() == 48, 'face tag'
        index = u32(); u32()
        assert u32() == 32, 'glyph map tag'
        u32(); u32(); u32()
        ranges = u32()
        pos += 8 * ranges
        families = []
        for _ in range(u32()):
            assert u32() == 16, 'name tag'
            name_id, lcid = u32(), u32()
            value = text()
            if name_id == 1 and lcid == 1033:
                families.append(value)
        print('%s\t%d\t%s' % (name, index, '|'.join(families)))
assert pos == len(body), 'trailing bytes'
