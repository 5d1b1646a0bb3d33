#!/usr/bin/env bash
# Short media files for the stream-list tests, in <outdir>:
#   en_ac3.mkv        one AC-3 stereo stream, English
#   en_fr_ac3.mkv     two AC-3 stereo streams of the same format, English and French
#   de_fr_en_ac3.mkv  three AC-3 stereo streams: German, French, English
#   cover.png         a 64x64 still picture
#   cover.mp4         H.264 320x240 with cover.png as its cover (attached picture)
#   wide_tall.mkv     two H.264 streams, 1920x800 and 1440x1080, one frame each
#   av_subs.mkv       H.264 320x240, AC-3 stereo, two SRT streams (English, French)
# Needs ffmpeg. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
tone="sine=frequency=440:sample_rate=48000:duration=0.2"
ac3=(-c:a ac3 -ac 2 -b:a 192k)
h264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p)
ff -f lavfi -i "$tone" "${ac3[@]}" -metadata:s:a:0 language=eng "$out/en_ac3.mkv"
ff -f lavfi -i "$tone" -f lavfi -i "$tone" -map 0:a -map 1:a "${ac3[@]}" \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre "$out/en_fr_ac3.mkv"
ff -f lavfi -i "$tone" -f lavfi -i "$tone" -f lavfi -i "$tone" -map 0:a -map 1:a -map 2:a "${ac3[@]}" \
   -metadata:s:a:0 language=ger -metadata:s:a:1 language=fre -metadata:s:a:2 language=eng "$out/de_fr_en_ac3.mkv"
ff -f lavfi -i testsrc=size=64x64:rate=1:duration=1 -frames:v 1 "$out/cover.png"
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=0.04 -i "$out/cover.png" -map 0:v -map 1:v \
   "${h264[@]}" -c:v:1 png -disposition:v:1 attached_pic "$out/cover.mp4"
ff -f lavfi -i testsrc=size=1920x800:rate=25:duration=0.04 -f lavfi -i testsrc=size=1440x1080:rate=25:duration=0.04 \
   -map 0:v -map 1:v "${h264[@]}" "$out/wide_tall.mkv"
printf '1\n00:00:00,000 --> 00:00:00,100\none\n' > "$out/one.srt"
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=0.2 -f lavfi -i "$tone" -i "$out/one.srt" -i "$out/one.srt" \
   -map 0:v -map 1:a -map 2:s -map 3:s "${h264[@]}" "${ac3[@]}" -c:s srt \
   -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre "$out/av_subs.mkv"
rm -f "$out/one.srt"
