#!/usr/bin/env bash
# The font folder of the catalogue tests: copies of the fonts-dejavu-core fonts
# (one in a sub-folder, one with its extension in capitals) and a TrueType
# collection of two faces (DejaVu Sans and DejaVu Serif) put together here.
set -euo pipefail
out=$1
fonts=$(dpkg -L fonts-dejavu-core | grep -E '\.ttf$' | sort)
mkdir -p "$out/fonts/sub"
for f in $fonts; do
  case $(basename "$f") in
    DejaVuSansMono.ttf) cp "$f" "$out/fonts/sub/" ;;
    DejaVuSerif-Bold.ttf) cp "$f" "$out/fonts/DEJAVUSERIF-BOLD.TTF" ;;
    *) cp "$f" "$out/fonts/" ;;
  esac
done
sans=$(echo "$fonts" | grep '/DejaVuSans.ttf$')
serif=$(echo "$fonts" | grep '/DejaVuSerif.ttf$')
python3 - "$sans" "$serif" "$out/fonts/pair.ttc" <<'PY'
import struct, sys
# A TrueType collection: the "ttcf" head, then each font's table directory with
# its offsets rebased onto the tables copied after it (4-byte aligned).
fonts = [open(p, 'rb').read() for p in sys.argv[1:3]]
head_size = 12 + 4 * len(fonts)
out = bytearray(head_size)
offsets = []
for data in fonts:
    num = struct.unpack('>H', data[4:6])[0]
    entries = [struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i]) for i in range(num)]
    dir_at = len(out)
    offsets.append(dir_at)
    out += data[:12] + bytes(16 * num)
    for i, (tag, checksum, offset, length) in enumerate(entries):
        while len(out) % 4:
            out.append(0)
        at = len(out)
        out += data[offset:offset + length]
        struct.pack_into('>4sIII', out, dir_at + 12 + 16 * i, tag, checksum, at, length)
struct.pack_into('>4sHHI', out, 0, b'ttcf', 1, 0, len(fonts))
for i, o in enumerate(offsets):
    struct.pack_into('>I', out, 12 + 4 * i, o)
open(sys.argv[3], 'wb').write(out)
PY
