#!/usr/bin/env bash
# Writes and reads 4 GiB (SIZE_MIB to change) on one folder, first with dd
# (1 MiB blocks, from /dev/zero and to /dev/null), then through the cluster
# streams (bench_cluster_stream, VOB writer cluster of 0x3FFF8000-byte parts),
# and prints the rates side by side in MB/s (10^6 bytes/s). The machine may be
# shared, so each side reports its best of RUNS runs (default 2).
# Usage: bench/cluster_stream_vs_dd.sh [build-dir] [target-folder]
#   build-dir defaults to build; target-folder to /dev/shm (tmpfs) when it has
#   room for the data, else /tmp.
set -euo pipefail

build_dir=${1:-build}
size_mib=${SIZE_MIB:-4096}
runs=${RUNS:-2}
bench="$build_dir/bench/bench_cluster_stream"
if [[ ! -x "$bench" ]]; then
  echo "missing $bench: cmake --build $build_dir --target bench_cluster_stream" >&2
  exit 1
fi
target=${2:-}
if [[ -z "$target" ]]; then
  avail_mib=$(df -Pm /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
  if [[ -n "$avail_mib" && "$avail_mib" -gt $((size_mib + 1024)) ]]; then target=/dev/shm; else target=/tmp; fi
fi
dir=$(mktemp -d "$target/qel_dd_XXXXXX")
trap 'rm -rf "$dir"' EXIT

# dd prints "... bytes (...) copied, <seconds> s, <rate>"; the rate is ours to compute.
dd_rate() {
  awk -v bytes=$((size_mib * 1048576)) '/copied/ { for (i = 1; i <= NF; i++) if ($i == "s,") s = $(i - 1) }
      END { printf "%.1f", bytes / s / 1e6 }'
}
best() { python3 -c 'import sys; print(max(float(x) for x in sys.argv[1:]))' "$@"; }
dd_writes=() dd_reads=()
for ((run = 0; run < runs; run++)); do
  dd_writes+=("$(dd if=/dev/zero of="$dir/dd.bin" bs=1M count="$size_mib" 2>&1 | dd_rate)")
  dd_reads+=("$(dd if="$dir/dd.bin" of=/dev/null bs=1M 2>&1 | dd_rate)")
  rm -f "$dir/dd.bin"
done
dd_write=$(best "${dd_writes[@]}")
dd_read=$(best "${dd_reads[@]}")

ours=$(QEL_BENCH_DIR="$dir" QEL_BENCH_BYTES=$((size_mib * 1048576)) "$bench" --benchmark_format=json \
         --benchmark_repetitions="$runs" 2>/dev/null |
       python3 -c '
import json, sys
best = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("run_type") == "aggregate":
        continue
    block = int(b["name"].split("/")[1])
    w, r = best.get(block, (0.0, 0.0))
    best[block] = (max(w, b["write_MBps"]), max(r, b["read_MBps"]))
for block in sorted(best, reverse=True):
    print(block, "%.1f" % best[block][0], "%.1f" % best[block][1])')

echo "target: $target ($(df -PT "$target" | awk 'NR == 2 { print $2 }')), $size_mib MiB"
printf '%-22s %12s %12s %10s %10s\n' "" "write MB/s" "read MB/s" "write/dd" "read/dd"
printf '%-22s %12s %12s\n' "dd bs=1M" "$dd_write" "$dd_read"
while read -r block w r; do
  printf '%-22s %12s %12s %9.0f%% %9.0f%%\n' "cluster stream $((block / 1024)) KiB" "$w" "$r" \
    "$(echo "$w * 100 / $dd_write" | bc -l)" "$(echo "$r * 100 / $dd_read" | bc -l)"
done <<< "$ours"
