#!/usr/bin/env bash
# Inputs and FFmpeg's results for the scaler-selection, picture-operation and
# file tests, made once per build tree:
#   src.bgra              one 320x240 testsrc frame as raw bgra
#   crop_<flags>.bgra     its area x 40..239, y 30..189 (crop=200:160:40:30)
#                         scaled to 100x80 by the scale filter (flags:
#                         bilinear or lanczos), raw bgra
#   frame720.yuv          one 1280x720 testsrc2 frame as raw yuv420p
#
#   make_ops_fixture.sh <outdir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

ff -f lavfi -i "testsrc=s=320x240:r=25" -frames:v 1 -pix_fmt bgra -f rawvideo "$out/src.bgra"
for flags in bilinear lanczos; do
  ff -f rawvideo -pix_fmt bgra -s 320x240 -i "$out/src.bgra" \
     -vf "crop=200:160:40:30,scale=100:80:flags=$flags" \
     -frames:v 1 -pix_fmt bgra -f rawvideo "$out/crop_${flags}.bgra"
done
ff -f lavfi -i "testsrc2=s=1280x720:r=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/frame720.yuv"
