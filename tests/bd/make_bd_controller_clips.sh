#!/usr/bin/env bash
# Makes the two small Blu-ray clips of the controller tests, each in the
# layout make_bd_clip_fixture.sh uses (so the same facts reader takes them):
#
#   make_bd_controller_clips.sh <outdir>
#
#   <outdir>/a/BDMV/STREAM/00000.m2ts  2 s: testsrc 1280x720 at 25 fps as
#                                      H.264, a 48 kHz stereo sine as AC-3 and
#                                      another as LPCM (pcm_bluray)
#   <outdir>/b/BDMV/STREAM/00000.m2ts  2 s: H.264 and AC-3 at PID 0x1110 (its
#                                      audio is linked into a play item of clip a)
#   <outdir>/{a,b}/facts/program.txt, streams.txt, video_packets.txt
#                                      what ffprobe reports (as the BD clip fixture)
#
# Needs ffmpeg and ffprobe. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1

describe() {
  local clip=$1 facts=$2
  mkdir -p "$facts"
  ffprobe -v error -show_entries program=pmt_pid,pcr_pid -of default=nw=1 "$clip" >"$facts/program.txt"
  ffprobe -v error \
    -show_entries stream=id,codec_name,codec_type,width,height,r_frame_rate,sample_rate,channels,start_pts,duration_ts \
    -of compact=p=0 "$clip" >"$facts/streams.txt"
  ffprobe -v error -select_streams v:0 -show_entries packet=pts,size,pos,flags -of compact=p=0 "$clip" \
    >"$facts/video_packets.txt"
}

mkdir -p "$out/a/BDMV/STREAM" "$out/b/BDMV/STREAM"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=1280x720:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" \
  -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
  -c:a:0 ac3 -ac 2 -b:a:0 192k -c:a:1 pcm_bluray -f mpegts -mpegts_m2ts_mode 1 "$out/a/BDMV/STREAM/00000.m2ts"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=1280x720:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=2" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
  -c:a ac3 -ac 2 -b:a 192k -streamid 1:4368 -f mpegts -mpegts_m2ts_mode 1 "$out/b/BDMV/STREAM/00000.m2ts"
describe "$out/a/BDMV/STREAM/00000.m2ts" "$out/a/facts"
describe "$out/b/BDMV/STREAM/00000.m2ts" "$out/b/facts"
