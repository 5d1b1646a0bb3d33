#!/usr/bin/env bash
# Makes the media files the FFmpeg tests read, into <outdir>:
#
#   make_ffmpeg_media.sh <outdir>
#
#   av.mkv          320x240 25 fps H.264 (2 s), 6-channel 48 kHz AC-3 in English,
#                   two chapters (0-1 s "One", 1-2 s "Two"), Matroska
#   audio.mka       1 s of stereo FLAC: no video
#   cover.mp3       1 s of MP3 with a PNG cover picture
#   video.h264      2 s of 320x240 raw H.264 (Annex B), key frame every 10 frames
#   video_half.h264 its first half (cut mid-stream)
# Needs ffmpeg. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

cat > "$out/chapters.txt" <<'EOF'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=One
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Two
EOF
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
   -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
   -f ffmetadata -i "$out/chapters.txt" \
   -map 0:v -map 1:a -map_chapters 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
   -c:a ac3 -ac 6 -metadata:s:a:0 language=eng "$out/av.mkv"
rm "$out/chapters.txt"

ff -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -ac 2 -c:a flac "$out/audio.mka"

ff -f lavfi -i sine=frequency=440:duration=1 -f lavfi -i color=c=red:size=64x64:duration=1 \
   -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -c:v png -disposition:v attached_pic \
   -id3v2_version 3 "$out/cover.mp3"

ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast -g 10 -bf 0 \
   "$out/video.h264"
size=$(stat -c %s "$out/video.h264")
head -c $((size / 2)) "$out/video.h264" > "$out/video_half.h264"
