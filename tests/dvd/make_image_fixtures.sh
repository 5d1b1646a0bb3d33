#!/usr/bin/env bash
# Builds the disc images the image-reading tests judge against:
#
#   make_image_fixtures.sh <outdir>
#
#   <outdir>/tree         a folder with nested folders, a 64-character name,
#                         non-ASCII names and files of 0, 1, 2048, 2049 and
#                         about 200 KiB bytes; names/ab and names/abc for
#                         tests that rename them on the medium
#   <outdir>/udf.iso      genisoimage -J -R -udf of tree (UDF 1.02 + Joliet + ISO)
#   <outdir>/xorriso.iso  xorriso -as mkisofs -J -R of tree (Joliet + ISO, no UDF)
#
# Needs genisoimage, xorriso and python3. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
tree="$out/tree"
rm -rf "$tree" "$out/udf.iso" "$out/xorriso.iso"
mkdir -p "$tree"

python3 - "$tree" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240607)
def put(rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
long_name = ("L" * 60) + ".bin"          # 64 characters, the Joliet limit
assert len(long_name) == 64
put("empty.dat", 0)
put("one.txt", 1)
put("sector.bin", 2048)
put("sector_plus.bin", 2049)
put("big.bin", 200 * 1024 + 17)
put(long_name, 3000)
put("nested/level1/level2/deep.txt", 4097)
put("nested/level1/side.txt", 10)
put("nested/empty_too.dat", 0)
put("café/résumé.txt", 777)
put("café/日本語.txt", 1234)
put("Größe/ü.bin", 2048)
put("names/ab", 5)                        # names of 2 and 3 characters that tests
put("names/abc", 6)                       # turn into ".." and "a/b"
os.makedirs(os.path.join(root, "empty_folder"), exist_ok=True)
EOF

genisoimage -quiet -input-charset utf-8 -J -R -udf -V UDFTREE -o "$out/udf.iso" "$tree"
xorriso -as mkisofs -quiet -input-charset utf-8 -J -R -V XORRISO -o "$out/xorriso.iso" "$tree" 2>/dev/null
