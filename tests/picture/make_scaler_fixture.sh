#!/usr/bin/env bash
# Inputs and FFmpeg's own results for the scaler and blender tests, made once
# per build tree:
#   src.bgra, src.yuv            one 320x240 testsrc frame as raw bgra and yuv420p
#   <fmt>_<flags>.bgra           that frame scaled to 160x120 bgra by ffmpeg's
#                                scale filter (fmt: bgra or yuv420p; flags:
#                                bilinear or lanczos). The yuv420p input's
#                                chroma siting is 255/255 (centre, what the
#                                scaler passes for unspecified siting); the
#                                bgra input has no subsampled chroma, for which
#                                the scaler leaves the positions unset (-513)
#                                as the filter does by default.
#   over_top.bgra                64x48 testsrc whose alpha ramps from 0 (left)
#                                to 255 (right)
#   over_bottom.bgra             64x48 opaque testsrc2
#   over_ffmpeg.bgra             over_top over over_bottom by overlay=format=rgb
#
#   make_scaler_fixture.sh <outdir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

ff -f lavfi -i "testsrc=s=320x240:r=25" -frames:v 1 -pix_fmt bgra -f rawvideo "$out/src.bgra"
ff -f lavfi -i "testsrc=s=320x240:r=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/src.yuv"
for flags in bilinear lanczos; do
  for fmt in bgra yuv420p; do
    in=$out/src.bgra
    chroma=""
    if [ "$fmt" = yuv420p ]; then
      in=$out/src.yuv
      chroma=":in_h_chr_pos=255:in_v_chr_pos=255"
    fi
    ff -f rawvideo -pix_fmt "$fmt" -s 320x240 -i "$in" \
       -vf "scale=160:120:flags=$flags$chroma" \
       -frames:v 1 -pix_fmt bgra -f rawvideo "$out/${fmt}_${flags}.bgra"
  done
done

ff -f lavfi -i "testsrc=s=64x48:r=25" \
   -vf "format=gbrap,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='clip(X*255/63,0,255)',format=bgra" \
   -frames:v 1 -f rawvideo "$out/over_top.bgra"
ff -f lavfi -i "testsrc2=s=64x48:r=25" -frames:v 1 -pix_fmt bgra -f rawvideo "$out/over_bottom.bgra"
ff -f rawvideo -pix_fmt bgra -s 64x48 -i "$out/over_bottom.bgra" \
   -f rawvideo -pix_fmt bgra -s 64x48 -i "$out/over_top.bgra" \
   -filter_complex "[0][1]overlay=format=rgb" -frames:v 1 -pix_fmt bgra -f rawvideo "$out/over_ffmpeg.bgra"
