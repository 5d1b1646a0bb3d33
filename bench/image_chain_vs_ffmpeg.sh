#!/usr/bin/env bash
# The picture chain (bench_image_chain) beside ffmpeg's
# scale,pad,pp=l5,eq,convolution on the same 1920x1080 interlaced frames, in
# frames per second: both pinned to one processor, then both free (our chain
# with the task pool, ffmpeg with its filter threads).
# Usage: bench/image_chain_vs_ffmpeg.sh [build-dir]   (default: build)
set -euo pipefail

build_dir=${1:-build}
bench="$build_dir/bench/bench_image_chain"
if [[ ! -x "$bench" ]]; then
  echo "missing $bench: cmake --build $build_dir --target bench_image_chain" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=50
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -vf "interlace" -frames:v $frames \
  -pix_fmt yuv420p -f rawvideo "$tmp/frames.yuv"

graph="scale=720:432:flags=area,pad=720:576:0:72,pp=l5,eq=contrast=1.2:brightness=0.05"
graph+=",convolution=0m='-1 -1 -1 -1 14 -1 -1 -1 -1':0rdiv=1/6"

# ffmpeg's rate: frames over the real time it reports (-benchmark), best of 3.
# $1: a command prefix (taskset ... or env); the rest: extra ffmpeg options.
ffmpeg_fps() {
  local prefix=$1 best=0 rtime
  shift
  for run in 1 2 3; do
    rtime=$($prefix ffmpeg -nostdin -benchmark "$@" -f rawvideo -pix_fmt yuv420p -s 1920x1080 \
              -i "$tmp/frames.yuv" -vf "$graph" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')
    best=$(awk -v b="$best" -v t="$rtime" -v n="$frames" 'BEGIN { f = n / t; print (f > b ? f : b) }')
  done
  printf '%.1f\n' "$best"
}

# Our rate for one workers argument (1: one stripe; 0: the task pool), best of 3.
ours_fps() {
  local prefix=$1 workers=$2
  QEL_BENCH_FRAMES="$tmp/frames.yuv" $prefix "$bench" --benchmark_filter="workers:$workers/" \
      --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { n = $i; gsub(/"/, "", n); col[n] = i }; next }
             $1 !~ /_(mean|median|stddev|cv)"?$/ { v = $col["frames_per_s"]; if (v > best) best = v }
             END { printf "%.1f\n", best }'
}

one_ours=$(ours_fps "taskset -c 0" 1)
one_ffmpeg=$(ffmpeg_fps "taskset -c 0" -threads 1 -filter_threads 1)
pool_ours=$(ours_fps env 0)
pool_ffmpeg=$(ffmpeg_fps env)

printf '%-16s %10s %12s\n' run "ours fps" "ffmpeg fps"
printf '%-16s %10s %12s\n' "one processor" "$one_ours" "$one_ffmpeg"
printf '%-16s %10s %12s\n' "all processors" "$pool_ours" "$pool_ffmpeg"
