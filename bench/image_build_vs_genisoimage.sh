#!/usr/bin/env bash
# One folder of 4 GiB (SIZE_MIB to change; four files of random bytes and a
# few small ones) on tmpfs, imaged by genisoimage -udf to /dev/null and by the
# image tree through TImageStream to nowhere (bench_image_stream); prints the
# MB/s (10^6 bytes/s) of each and our share of genisoimage's rate, which
# should be at least 80%. Each side reports its best of RUNS runs (default 2).
# Usage: bench/image_build_vs_genisoimage.sh [build-dir] [target-folder]
#   build-dir defaults to build (configured with -DQEL_BUILD_BENCH=ON);
#   target-folder to /dev/shm.
set -euo pipefail

build_dir=${1:-build}
target=${2:-/dev/shm}
size_mib=${SIZE_MIB:-4096}
runs=${RUNS:-2}
bench="$build_dir/bench/bench_image_stream"
if [[ ! -x "$bench" ]]; then
  echo "missing $bench: cmake --build $build_dir --target bench_image_stream" >&2
  exit 1
fi
dir=$(mktemp -d "$target/qel_image_XXXXXX")
trap 'rm -rf "$dir"' EXIT
src="$dir/src"
mkdir -p "$src/VIDEO_TS" "$src/data"
part=$((size_mib / 4))
for i in 1 2 3 4; do
  head -c $((part * 1048576)) /dev/urandom >"$src/data/part$i.bin"
done
for i in $(seq 1 50); do head -c $((i * 3000)) /dev/urandom >"$src/VIDEO_TS/small$i.dat"; done
bytes=$(du -sb "$src" | awk '{ print $1 }')

best() { python3 -c 'import sys; print("%.1f" % max(float(x) for x in sys.argv[1:]))' "$@"; }
theirs=()
for ((run = 0; run < runs; run++)); do
  start=$(date +%s.%N)
  genisoimage -quiet -udf -o /dev/null "$src"
  end=$(date +%s.%N)
  theirs+=("$(python3 -c "print($bytes / ($end - $start) / 1e6)")")
done
ours=()
for ((run = 0; run < runs; run++)); do
  ours+=("$(QEL_BENCH_DIR="$src" "$bench" --benchmark_format=json 2>/dev/null |
            python3 -c 'import json, sys; print(json.load(sys.stdin)["benchmarks"][0]["MBps"])')")
done
g=$(best "${theirs[@]}")
o=$(best "${ours[@]}")
echo "target: $target ($(df -PT "$target" | awk 'NR == 2 { print $2 }')), $((bytes / 1048576)) MiB"
printf '%-34s %10s\n' "" "MB/s"
printf '%-34s %10s\n' "genisoimage -udf -o /dev/null" "$g"
printf '%-34s %10s\n' "image tree + TImageStream" "$o"
python3 -c "
r = $o / $g
print('ours / genisoimage: %.2f (%s)' % (r, 'ok' if r >= 0.8 else 'BELOW 0.80'))"
