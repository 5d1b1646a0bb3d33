#!/usr/bin/env bash
# Inputs and swscale's own results for the colour converter tests, made once
# per build tree. Every conversion uses
# bicubic+accurate_rnd+full_chroma_int+full_chroma_inp.
#   t2.<fmt>                 one 320x240 testsrc2 frame as raw yuv444p, bgra
#                            and rgb24
#   t2.yuv444p.<rgb>         t2.yuv444p converted to bgra and rgb24
#   t2.<rgb>.yuv444p         t2.bgra and t2.rgb24 converted to yuv444p
#   p8.bgra                  testsrc2 at 40x30 enlarged to 320x240 with
#                            flags=neighbor: 8x8 one-colour patches
#   p8.<layout>              p8.bgra converted to each YUV layout
#   p8.<layout>.bgra         that converted back to bgra (yuv422p10le with the
#                            BT.709 matrix, the one the converter reads it with)
#
#   make_colour_fixture.sh <outdir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp
raw() { ff -f rawvideo -pix_fmt "$1" -s 320x240 -i "$2" -sws_flags "$flags" -pix_fmt "$3" -f rawvideo "$4"; }

ff -f lavfi -i "testsrc2=s=320x240:r=25" -frames:v 1 -sws_flags "$flags" -pix_fmt yuv444p -f rawvideo "$out/t2.yuv444p"
for rgb in bgra rgb24; do
  ff -f lavfi -i "testsrc2=s=320x240:r=25" -frames:v 1 -sws_flags "$flags" -pix_fmt "$rgb" -f rawvideo "$out/t2.$rgb"
  raw yuv444p "$out/t2.yuv444p" "$rgb" "$out/t2.yuv444p.$rgb"
  raw "$rgb" "$out/t2.$rgb" yuv444p "$out/t2.$rgb.yuv444p"
done

ff -f lavfi -i "testsrc2=s=40x30:r=25" -frames:v 1 -vf "scale=320:240:flags=neighbor" -pix_fmt bgra \
   -f rawvideo "$out/p8.bgra"
for layout in yuv420p yuv422p yuv444p yuv410p yuv411p yuv440p yuyv422 uyvy422 nv12 nv21 \
              yuv420p10le yuv422p10le yuv444p10le; do
  raw bgra "$out/p8.bgra" "$layout" "$out/p8.$layout"
  if [ "$layout" = yuv422p10le ]; then
    ff -f rawvideo -pix_fmt "$layout" -s 320x240 -i "$out/p8.$layout" \
       -vf "scale=flags=$flags:in_color_matrix=bt709,format=bgra" -f rawvideo "$out/p8.$layout.bgra"
  else
    raw "$layout" "$out/p8.$layout" bgra "$out/p8.$layout.bgra"
  fi
done
