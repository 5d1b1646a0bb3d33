#!/usr/bin/env bash
# Inputs of the cluster tests, in <outdir>:
#   part1.mkv, part2.mkv   60 s each: H.264 64x48 5 fps (a key frame every 2 s)
#                          and a 440 Hz sine as MP2 mono 24 kHz; part1 has one
#                          chapter at 0 s, part2 two at 0 s and 0.5 s
#   part<n>.video_frames   ffprobe -count_frames: decoded video frames
#   part<n>.audio_samples  ffprobe -show_frames: the sum of the audio frames' nb_samples
#   part<n>.duration       ffprobe -show_format: the file's duration
#   cuts.mkv               30 s of the same kind, no chapters
#   cuts.video_times       ffprobe -show_frames: best_effort_timestamp_time of each video frame
#   long.mkv               20 minutes of H.264 128x96 at 1 fps, a key frame every
#                          2 s, chapters at 0, 10, 25, 40 and 60 s
#   quiet.mka              10 s of a 1 kHz sine lowered by 12 dB (FLAC 48 kHz)
#   quiet.max_volume       ffmpeg -af volumedetect: max_volume of quiet.mka (dB)
#   damaged.ts             20 s of MPEG-2 video 64x48 in MPEG-TS with a run of
#                          bytes overwritten every 16 KiB (decoders complain)
#   short.mkv              2 s of H.264 64x48 5 fps and the sine
# Needs ffmpeg, ffprobe and python3. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
probe() { ffprobe -v error "$@"; }

chapters() {  # chapters <file> <start_ms>... : an ffmetadata file with one chapter per start
  local file=$1
  shift
  echo ";FFMETADATA1" > "$file"
  local starts=("$@")
  for i in "${!starts[@]}"; do
    local end=$((${starts[$i]} + 100))
    if [ $((i + 1)) -lt ${#starts[@]} ]; then end=${starts[$((i + 1))]}; fi
    printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%s\nEND=%s\ntitle=Chapter %s\n' "${starts[$i]}" "$end" "$((i + 1))" >> "$file"
  done
}

av() {  # av <seconds> <output> [ffmetadata]
  local seconds=$1 output=$2
  local meta=()
  if [ $# -ge 3 ]; then meta=(-i "$3" -map_metadata 2 -map_chapters 2); fi
  ff -f lavfi -i "testsrc2=size=64x48:rate=5:duration=$seconds" \
     -f lavfi -i "sine=frequency=440:sample_rate=24000:duration=$seconds" "${meta[@]}" \
     -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p \
     -c:a mp2 -b:a 32k -ac 1 "$output"
}

counts() {  # counts <name>: the ffprobe figures of <name>.mkv
  local name=$1
  probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$name.mkv" \
    > "$name.video_frames"
  probe -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 "$name.mkv" |
    awk '{ s += $1 } END { print s }' > "$name.audio_samples"
  probe -show_entries format=duration -of csv=p=0 "$name.mkv" > "$name.duration"
}

chapters part1.meta 0
chapters part2.meta 0 500
av 60 part1.mkv part1.meta
av 60 part2.mkv part2.meta
counts part1
counts part2

av 30 cuts.mkv
probe -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 cuts.mkv > cuts.video_times

chapters long.meta 0 10000 25000 40000 60000
ff -f lavfi -i "testsrc2=size=128x96:rate=1:duration=1200" -i long.meta -map_metadata 1 -map_chapters 1 \
   -c:v libx264 -preset ultrafast -g 2 -pix_fmt yuv420p long.mkv

ff -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=10,volume=-12dB" -c:a flac quiet.mka
ffmpeg -hide_banner -nostats -i quiet.mka -af volumedetect -f null - 2>&1 |
  sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB.*/\1/p' > quiet.max_volume

ff -f lavfi -i "testsrc2=size=64x48:rate=25:duration=20" -c:v mpeg2video -q:v 2 -f mpegts damaged.ts
python3 - damaged.ts <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
# Past the first packets (so the stream opens), a run of bytes every 16 KiB.
for start in range(32768, len(data) - 64, 16384):
    for i in range(start, start + 48):
        data[i] = (i * 37) & 0xFF
open(path, "wb").write(data)
PY

av 2 short.mkv
