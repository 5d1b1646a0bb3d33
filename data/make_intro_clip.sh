#!/usr/bin/env bash
# Makes the built-in intro clip that a disc generated from analysed sources
# plays first: one second of black 1080p24 (23.976) video as H.264 with
# stereo AC-3 silence, as an AVCHD-named transport stream and its clip
# information:
#
#   make_intro_clip.sh <qel_intro_clip_info> <datadir>
#
#   <datadir>/Data/BDMV/STREAM/99997.MTS
#   <datadir>/Data/BDMV/CLIPINF/99997.CPI
#
# Needs the ffmpeg CLI. Writes only inside <datadir>.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <qel_intro_clip_info> <datadir>" >&2
  exit 2
fi
tool=$1
bdmv=$2/Data/BDMV
mkdir -p "$bdmv/STREAM" "$bdmv/CLIPINF"
stream=$bdmv/STREAM/99997.MTS
# Blu-ray compatible H.264 (level 4.1, key frame every second); the stream
# layout of BDMV: 192-byte source packets, video at PID 0x1011, audio at 0x1100.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=black:size=1920x1080:rate=24000/1001:duration=1" \
  -f lavfi -i "anullsrc=channel_layout=stereo:sample_rate=48000" \
  -map 0:v -map 1:a -t 1 -c:v libx264 -preset veryfast -profile:v high -level 4.1 \
  -x264-params bluray-compat=1:keyint=24:min-keyint=1 -pix_fmt yuv420p \
  -c:a ac3 -b:a 192k -streamid 0:4113 -streamid 1:4352 -bitexact \
  -f mpegts -mpegts_m2ts_mode 1 "$stream"
"$tool" "$stream" "$bdmv/CLIPINF/99997.CPI"
