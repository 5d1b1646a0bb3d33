#!/usr/bin/env bash
# Small media files for the media tests, in <outdir>:
#   streams.mkv  AC-3 5.1 at 448 kbit/s (language "fre"), H.264 320x240 (1 s),
#                SRT subtitles titled "English SDH" (language "eng"), in this order
#   rotated.mp4  H.264 320x180 whose display matrix turns it by 90 degrees
# Needs ffmpeg. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
cat > "$out/subs.srt" <<'SRT'
1
00:00:00,100 --> 00:00:00,600
Hello

SRT
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
   -i "$out/subs.srt" -filter_complex "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]" \
   -map "[a]" -map 0:v -map 2:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a ac3 -b:a 448k -c:s srt \
   -metadata:s:a:0 language=fre -metadata:s:s:0 language=eng -metadata:s:s:0 title="English SDH" "$out/streams.mkv"
# The display matrix is written on a stream copy (5.1's CLI sets it from the
# "rotate" tag there; ffprobe shows "rotation": 90).
ff -f lavfi -i testsrc=size=320x180:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
   "$out/plain.mp4"
ff -i "$out/plain.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/rotated.mp4"
