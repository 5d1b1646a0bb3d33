#!/usr/bin/env bash
# Makes the H.264 samples the hardware-test tests decode, into <outdir>:
#
#   make_hwtest_media.sh <outdir>
#
#   h264_300.mkv   300 frames of 320x240 25 fps H.264 (testsrc), yuv420p, Matroska
#   h264_100.mkv   the same with 100 frames
#   h264_720p.mkv  260 frames of 1280x720 25 fps H.264 (a flat picture, quick to
#                  decode), yuv420p, Matroska
# Needs ffmpeg. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
x264() { echo -c:v libx264 -preset ultrafast -pix_fmt yuv420p; }

ff -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 300 $(x264) "$out/h264_300.mkv"
ff -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 $(x264) "$out/h264_100.mkv"
ff -f lavfi -i color=c=gray:size=1280x720:rate=25 -frames:v 260 $(x264) "$out/h264_720p.mkv"
