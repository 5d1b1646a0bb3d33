#!/usr/bin/env bash
# Inputs of the media file singleton tests, made once per build tree, in <outdir>:
#   av.mp4, av.mkv        20 s testsrc2 160x120 10 fps H.264 (a key frame each
#                         second) + 440 Hz sine, ALAC in MP4, AAC in MKV
#   aac.mp4               the same with AAC (its priming packet lies before 0)
#   av.ts, av.mpg         the same as MPEG-2 video + MP2 in MPEG-TS and MPEG-PS
#   av.avi                MPEG-4 part 2 + PCM
#   a.wav                 20 s of sine, PCM, no video
#   joined.ts             av.ts twice, joined by cat (time stamps start over)
#   intra.mkv             20 s MJPEG 160x120 10 fps, every frame a key frame
#   short.mkv             0.8 s of the same (too short for its length to be trusted)
#   black_first.mkv       3 s of black, then 3 s of testsrc2, 160x120 10 fps
#   long.mkv              10 min testsrc2 128x96 at 1 fps
#   durations.txt         "<file> <duration>" from ffprobe -show_format
#   packets_<f>.txt       ffprobe's "stream_index=..|pts=..|dts=.." of every packet of
#                         av.mp4, av.mkv, aac.mp4
# Needs ffmpeg and ffprobe. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
video="testsrc2=size=160x120:rate=10:duration=20"
audio="sine=frequency=440:sample_rate=22050:duration=20"
src=(-f lavfi -i "$video" -f lavfi -i "$audio")
h264=(-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p)
ff "${src[@]}" "${h264[@]}" -c:a alac av.mp4
ff "${src[@]}" "${h264[@]}" -c:a aac -b:a 48k aac.mp4
ff "${src[@]}" "${h264[@]}" -c:a aac -b:a 48k av.mkv
ff "${src[@]}" -c:v mpeg2video -g 10 -c:a mp2 -b:a 64k -f mpegts av.ts
ff "${src[@]}" -c:v mpeg2video -g 10 -c:a mp2 -b:a 64k -f vob av.mpg
ff "${src[@]}" -c:v mpeg4 -g 10 -c:a pcm_s16le av.avi
ff -f lavfi -i "$audio" -c:a pcm_s16le a.wav
cat av.ts av.ts > joined.ts
ff -f lavfi -i "$video" -c:v mjpeg -q:v 10 intra.mkv
ff -f lavfi -i "testsrc2=size=160x120:rate=10:duration=0.8" -c:v mjpeg -q:v 10 short.mkv
ff -f lavfi -i "color=c=black:size=160x120:rate=10:duration=3" -f lavfi -i "testsrc2=size=160x120:rate=10:duration=3" \
   -filter_complex "[0:v][1:v]concat=n=2:v=1[v]" -map "[v]" "${h264[@]}" black_first.mkv
ff -f lavfi -i "testsrc2=size=128x96:rate=1:duration=600" -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p long.mkv
: > durations.txt
for f in av.mp4 av.mkv av.ts av.mpg av.avi a.wav; do
  echo "$f $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")" >> durations.txt
done
for f in av.mp4 av.mkv aac.mp4; do
  ffprobe -v error -show_entries packet=stream_index,pts,dts -of compact=p=0 "$f" > "packets_$f.txt"
done
