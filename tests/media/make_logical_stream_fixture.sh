#!/usr/bin/env bash
# Short media files for the logical-stream tests, in <outdir>:
#   ac3_448.mkv, ac3_192.mkv  AC-3 stereo 48 kHz at 448 and 192 kbit/s
#   eac3.mkv                  E-AC-3 stereo 48 kHz
#   dts.mkv                   DTS stereo 48 kHz
#   aac.mkv                   AAC stereo 48 kHz
#   h264_1080.mkv             H.264 1920x1080 yuv420p, one frame
#   mjpeg_1080.mkv            MJPEG 1920x1080, one frame
#   h264_240.mkv, h264_480.mkv, h264_240_444.mkv
#                             H.264 320x240 yuv420p, 640x480 yuv420p, 320x240 yuv444p
#   av.mkv                    H.264 320x240 then AC-3 stereo, 0.2 s
# Needs ffmpeg. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
sine() { echo "sine=frequency=440:sample_rate=48000:duration=0.2"; }
stereo=(-ac 2)
ff -f lavfi -i "$(sine)" "${stereo[@]}" -c:a ac3 -b:a 448k "$out/ac3_448.mkv"
ff -f lavfi -i "$(sine)" "${stereo[@]}" -c:a ac3 -b:a 192k "$out/ac3_192.mkv"
ff -f lavfi -i "$(sine)" "${stereo[@]}" -c:a eac3 -b:a 192k "$out/eac3.mkv"
ff -f lavfi -i "$(sine)" "${stereo[@]}" -strict -2 -c:a dca "$out/dts.mkv"
ff -f lavfi -i "$(sine)" "${stereo[@]}" -c:a aac -b:a 192k "$out/aac.mkv"
vid() { # size pixfmt codec file
  ff -f lavfi -i "testsrc=size=$1:rate=25:duration=0.04" -pix_fmt "$2" -c:v "$3" "${@:5}" "$out/$4"
}
vid 1920x1080 yuv420p libx264 h264_1080.mkv -preset ultrafast
vid 1920x1080 yuvj420p mjpeg mjpeg_1080.mkv
vid 320x240 yuv420p libx264 h264_240.mkv -preset ultrafast
vid 640x480 yuv420p libx264 h264_480.mkv -preset ultrafast
vid 320x240 yuv444p libx264 h264_240_444.mkv -preset ultrafast
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=0.2 -f lavfi -i "$(sine)" -map 0:v -map 1:a \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a ac3 -ac 2 "$out/av.mkv"
