#!/usr/bin/env bash
# Media for the picture tests, made once per build tree:
#   hdr10.hevc    three 64x64 frames of 10-bit HEVC (libx265) whose stream
#                 carries mastering-display and content-light-level SEI
#   testsrc.bgra  one 64x48 testsrc frame as raw BGRA rows (64 x 4 bytes each)
#
#   make_picture_fixture.sh <outdir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Primaries and white point in 0.00002 units, luminance in 0.0001 cd/m²:
# the BT.2020 / P3-D65 values common on HDR10 masters.
ff -f lavfi -i "testsrc=s=64x64:r=25:d=0.12" -pix_fmt yuv420p10le -c:v libx265 \
   -x265-params "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400" \
   "$out/hdr10.hevc"
ff -f lavfi -i "testsrc=s=64x48:r=25" -frames:v 1 -pix_fmt bgra -f rawvideo "$out/testsrc.bgra"
