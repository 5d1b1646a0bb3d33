#!/usr/bin/env bash
# Decoding a 60 s 1920x1080 H.264 clip through the media file singleton
# (read_packet and the logical stream's process, bench_media_file) beside
# `ffmpeg -threads N -i clip -f null -`, in decoded frames per second, both
# with N decoder threads (N: the processors, as the streams' decoders take the
# task pool's worker count, at most 32). Prints both rates and their ratio.
# Usage: bench/media_file_vs_ffmpeg.sh [build-dir]   (default: build)
set -euo pipefail

build_dir=${1:-build}
bench="$build_dir/bench/bench_media_file"
if [[ ! -x "$bench" ]]; then
  echo "missing $bench: cmake --build $build_dir --target bench_media_file" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clip="$tmp/clip.mkv"
threads=$(nproc)
((threads > 32)) && threads=32
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$clip"
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip")

# ffmpeg's rate: frames over the real time it reports (-benchmark), best of 3.
best_ffmpeg=0
for run in 1 2 3; do
  rtime=$(ffmpeg -nostdin -benchmark -threads "$threads" -i "$clip" -f null - 2>&1 |
            sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')
  best_ffmpeg=$(awk -v b="$best_ffmpeg" -v t="$rtime" -v n="$frames" 'BEGIN { f = n / t; print (f > b ? f : b) }')
done

# Ours, best of 3.
best_ours=$(QEL_BENCH_CLIP="$clip" "$bench" --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { n = $i; gsub(/"/, "", n); col[n] = i }; next }
           $1 !~ /_(mean|median|stddev|cv)"?$/ { v = $col["frames_per_s"]; if (v > best) best = v }
           END { printf "%.1f\n", best }')

printf '%-22s %10s\n' "decoder threads" "$threads"
printf '%-22s %10.1f\n' "ffmpeg fps" "$best_ffmpeg"
printf '%-22s %10.1f\n' "media file fps" "$best_ours"
awk -v o="$best_ours" -v f="$best_ffmpeg" 'BEGIN { printf "%-22s %10.2f\n", "ratio (ours/ffmpeg)", o / f }'
