#!/usr/bin/env bash
# Files the loop provider and watermark tests read. Usage: make_loop_fixture.sh FOLDER
set -euo pipefail
out=$1
ff=(ffmpeg -nostdin -v error -y)

# A 2 s testsrc2 clip at 25 pictures a second (lossless, so what ffmpeg
# decodes is exactly what was made) and every picture as ffmpeg decodes it.
"${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v ffv1 -pix_fmt yuv420p "$out/clip.mkv"
"${ff[@]}" -i "$out/clip.mkv" -f rawvideo -pix_fmt yuv420p "$out/clip.yuv"

# A 200 x 100 white picture at half opacity.
"${ff[@]}" -f lavfi -i "color=c=white@0.5:size=200x100,format=rgba" -frames:v 1 "$out/half.png"

# A file that exists but holds no picture.
printf 'not a picture\n' > "$out/text.txt"
