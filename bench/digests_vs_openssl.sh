#!/usr/bin/env bash
# Prints our digest rates (bench_digests, 16 KiB buffers) next to
# `openssl speed -bytes 16384` from the same run, in MB/s (10^6 bytes/s).
# OpenSSL's SHA-extension code is masked off (OPENSSL_ia32cap bit 29 of the
# second word), since our routines have no SHA-extension variant. The machine
# may be shared, so each side reports its best run (ours of 5, openssl's of 2).
# Usage: bench/digests_vs_openssl.sh [build-dir]   (default: build)
set -euo pipefail

build_dir=${1:-build}
bench="$build_dir/bench/bench_digests"
if [[ ! -x "$bench" ]]; then
  echo "missing $bench: cmake --build $build_dir --target bench_digests" >&2
  exit 1
fi
command -v openssl >/dev/null || { echo "openssl not installed" >&2; exit 1; }

ours=$("$bench" --benchmark_filter='^BM_' --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null |
       awk -F, 'NR > 1 && $1 !~ /_(mean|median|stddev|cv)"?$/ {
         name = $1; gsub(/"/, "", name); sub(/^BM_/, "", name);
         if ($6 > best[name]) best[name] = $6 }
         END { for (n in best) printf "%s %.1f\n", n, best[n] / 1e6 }')

theirs=$(for run in 1 2; do
           OPENSSL_ia32cap=":~0x20000000" openssl speed -seconds 2 -bytes 16384 md5 sha1 sha256 sha512 2>/dev/null
         done | awk '/^(md5|sha1|sha256|sha512) / { v = $2; sub(/k$/, "", v); if (v > best[$1]) best[$1] = v }
                     END { for (n in best) printf "%s %.1f\n", n, best[n] / 1000 }')

printf '%-8s %12s %14s %7s\n' digest "ours MB/s" "openssl MB/s" ratio
for pair in "CRC32C -" "MD5 md5" "SHA1 sha1" "SHA256 sha256" "SHA512 sha512"; do
  set -- $pair
  our=$(awk -v n="$1" '$1 == n { print $2 }' <<<"$ours")
  if [[ "$2" == "-" ]]; then
    printf '%-8s %12s %14s %7s\n' "$1" "$our" "n/a" "-"
    continue
  fi
  their=$(awk -v n="$2" '$1 == n { print $2 }' <<<"$theirs")
  ratio=$(awk -v a="$our" -v b="$their" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-8s %12s %14s %7s\n' "$1" "$our" "$their" "$ratio"
done
