#!/usr/bin/env bash
# Makes the MPEG-TS files the monotonizer tests read, into <outdir>:
#
#   make_monotonizer_media.sh <outdir>
#
#   a.ts, b.ts    10 s each of 160x120 25 fps H.264 without B-frames and 48 kHz
#                 MP2 audio (different pictures and tones)
#   joined.ts     a.ts and b.ts joined by cat: the time stamps jump back by 10 s
#                 in the middle
#   restamp.ts    the video of a.ts alone, its first packet re-stamped 1000 s
#                 later and put before the whole clip (joined by cat)
# Needs ffmpeg and coreutils. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

clip() {  # <picture source> <tone Hz> <file>
  ff -f lavfi -i "$1=size=160x120:rate=25:duration=10" -f lavfi -i "sine=frequency=$2:sample_rate=48000:duration=10" \
     -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -c:a mp2 -b:a 96k -f mpegts "$3"
}
clip testsrc 440 "$out/a.ts"
clip testsrc2 880 "$out/b.ts"
cat "$out/a.ts" "$out/b.ts" > "$out/joined.ts"

ff -i "$out/a.ts" -map 0:v -c copy -f mpegts "$out/video.ts"
ff -i "$out/video.ts" -frames:v 1 -c copy -output_ts_offset 1000 -f mpegts "$out/first.ts"
cat "$out/first.ts" "$out/video.ts" > "$out/restamp.ts"
rm "$out/first.ts" "$out/video.ts"
