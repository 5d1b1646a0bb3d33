#!/usr/bin/env bash
# Makes the small Blu-ray clip the BD tests share, with the facts ffprobe
# reports about it:
#
#   make_bd_clip_fixture.sh <outdir>
#
#   <outdir>/BDMV/STREAM/00000.m2ts   4 s: testsrc 1280x720 at 25 fps as H.264
#                                     (a key frame every second) and a 48 kHz
#                                     stereo sine as AC-3, 192-byte source
#                                     packets (ffmpeg's M2TS mode); times start
#                                     near 11.4 s, so that the key frames cross
#                                     2^20 ticks of 90 kHz (a second coarse
#                                     entry in an EP map)
#   <outdir>/facts/program.txt        pmt_pid=..., pcr_pid=... (one per line)
#   <outdir>/facts/streams.txt        one stream a line, key=value fields
#                                     separated by "|" (a stream may be listed
#                                     twice: in its program and on its own)
#   <outdir>/facts/video_packets.txt  every video packet: pts, size, pos, flags
#
# Needs ffmpeg and ffprobe. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out/BDMV/STREAM" "$out/facts"
clip="$out/BDMV/STREAM/00000.m2ts"

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=1280x720:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
  -c:a ac3 -ac 2 -b:a 192k -output_ts_offset 10 -f mpegts -mpegts_m2ts_mode 1 "$clip"

ffprobe -v error -show_entries program=pmt_pid,pcr_pid -of default=nw=1 "$clip" >"$out/facts/program.txt"
ffprobe -v error \
  -show_entries stream=id,codec_name,codec_type,width,height,r_frame_rate,sample_rate,channels,start_pts,duration_ts \
  -of compact=p=0 "$clip" >"$out/facts/streams.txt"
ffprobe -v error -select_streams v:0 -show_entries packet=pts,size,pos,flags -of compact=p=0 "$clip" \
  >"$out/facts/video_packets.txt"
