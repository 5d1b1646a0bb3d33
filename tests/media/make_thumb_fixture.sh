#!/usr/bin/env bash
# The clip of the thumbnail tests, in <outdir>:
#   clip.mkv  lavfi testsrc (its counter changes every second), 320x180,
#             5 frames a second, 20 s, H.264 with a key frame every second
# Needs ffmpeg. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=5:duration=20 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 "$out/clip.mkv"
