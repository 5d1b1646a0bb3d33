#!/usr/bin/env bash
# Inputs and FFmpeg's own Lanczos results for the resampler tests, made once
# per build tree:
#   src.yuv, src.bgra           one 1920x1080 testsrc2 frame as raw yuv420p and bgra
#   <fmt>_<w>x<h>.<fmt>         that frame scaled by ffmpeg's scale filter with
#                               flags=lanczos to 1280x720 and 2880x1620, in the
#                               same format (fmt: yuv or bgra)
#
#   make_resampler_fixture.sh <outdir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

ff -f lavfi -i "testsrc2=s=1920x1080:r=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/src.yuv"
ff -f lavfi -i "testsrc2=s=1920x1080:r=25" -frames:v 1 -pix_fmt bgra -f rawvideo "$out/src.bgra"
for size in 1280x720 2880x1620; do
  w=${size%x*}
  h=${size#*x}
  ff -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$out/src.yuv" -vf "scale=$w:$h:flags=lanczos" \
     -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/yuv_$size.yuv"
  ff -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$out/src.bgra" -vf "scale=$w:$h:flags=lanczos" \
     -frames:v 1 -pix_fmt bgra -f rawvideo "$out/bgra_$size.bgra"
done
