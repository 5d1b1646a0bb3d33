#!/usr/bin/env bash
# Generated frames the picture-filter tests share, with what ffmpeg's own
# filters make of them. Usage: make_image_fixture.sh FOLDER
set -euo pipefail
out=$1
ff=(ffmpeg -nostdin -v error -y)

# One testsrc2 frame at 1920x1080 and what scale (area) and pad make of it:
# the 16:9 picture letterboxed into a 4:3 720x576 frame.
"${ff[@]}" -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/hd.yuv"
"${ff[@]}" -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$out/hd.yuv" \
  -vf scale=720:432:flags=area,pad=720:576:0:72 -pix_fmt yuv420p -f rawvideo "$out/letterbox_ref.yuv"

# One 720x576 frame and its clockwise quarter turn.
"${ff[@]}" -f lavfi -i testsrc2=size=720x576:rate=1 -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/sd.yuv"
"${ff[@]}" -f rawvideo -pix_fmt yuv420p -s 720x576 -i "$out/sd.yuv" -vf transpose=1 -f rawvideo \
  "$out/transpose_ref.yuv"

# A luma ramp 0..255 (chroma from 16 to 240 down the rows) and eq's answer.
"${ff[@]}" -f lavfi -i "color=black:size=256x16:rate=1,format=yuv420p,geq=lum='X':cb='16+Y*14':cr='240-Y*14'" \
  -frames:v 1 -f rawvideo "$out/ramp.yuv"
"${ff[@]}" -f rawvideo -pix_fmt yuv420p -s 256x16 -i "$out/ramp.yuv" \
  -vf eq=contrast=1.2:brightness=0.1:gamma=1.5:saturation=0.5 -f rawvideo "$out/ramp_eq_ref.yuv"
