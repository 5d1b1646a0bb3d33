#!/usr/bin/env bash
# Inputs of the media tests, made once per build tree:
#   <outdir>/ssa/x.ass      ffmpeg's ASS from a small SRT, plus hand-written
#                           lines (speakers, events out of order)
#   <outdir>/ssa/probe.json ffprobe's packets of x.ass with their data
#   <outdir>/tree/          a folder of sources: a dvdauthor VIDEO_TS under
#                           "disc", a Blu-ray folder in lower case ("bd/bdmv"
#                           with INDEX.BDMV and STREAM/00000.m2ts), loose
#                           media files, an .iso and a sibling "disc2"
# Needs ffmpeg, ffprobe and dvdauthor. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out/ssa" "$out/tree"

cd "$out/ssa"
printf '1\n00:00:01,500 --> 00:00:03,000\nHello, world\n\n2\n00:00:04,010 --> 00:00:06,000\nSecond {b} line\nmore\n\n' > x.srt
ffmpeg -v error -y -i x.srt x.ass
printf 'Dialogue: 2,0:00:09.00,0:00:12.34,Default,Bob,0,0,0,,{\\i1}late{\\i0}, but listed early\r\n' >> x.ass
printf 'Dialogue: 0,0:00:02.01,0:00:02.50,Default,Ann,5,6,7,Karaoke,short\r\n' >> x.ass
printf 'Dialogue: 1,0:00:07.25,0:00:08.00,Default,,0,0,0,,last one\r\n' >> x.ass
ffprobe -v error -select_streams 0 -show_entries stream=time_base -show_packets -show_data -of json x.ass > probe.json

cd "$out/tree"
export VIDEO_FORMAT=PAL
ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=1 \
  -f lavfi -i sine=duration=1:sample_rate=48000 -target pal-dvd -b:v 500k -shortest title.mpg
dvdauthor -o disc -t title.mpg > /dev/null 2>&1
dvdauthor -o disc -T > /dev/null 2>&1
rm title.mpg
test -f disc/VIDEO_TS/VIDEO_TS.IFO
mkdir -p bd/bdmv/STREAM bd/bdmv/PLAYLIST disc2 loose/.hidden
printf 'INDX0200' > bd/bdmv/INDEX.BDMV
printf 'MPLS0200' > bd/bdmv/PLAYLIST/00000.mpls
printf 'G' > bd/bdmv/STREAM/00000.m2ts
printf 'x' > disc2/clip.mkv
printf 'x' > loose/b.mkv
printf 'x' > loose/a.mp3
printf 'x' > loose/notes.doc
printf 'x' > loose/.hidden/c.mkv
printf 'x' > image.iso
