#!/bin/bash
# Lists the video decoders for which Debian's ffmpeg names vaapi among the
# supported hardware devices (`ffmpeg -h decoder=<name>`), one per line, in
# <folder>/vaapi_decoders.txt: the judge of which codecs the VAAPI decoding
# acceleration holds.
set -euo pipefail
out="$1"
mkdir -p "$out"
one() {
  if ffmpeg -hide_banner -h "decoder=$1" 2>/dev/null | grep -q '^ *Supported hardware devices:.* vaapi\b'; then
    echo "$1"
  fi
}
export -f one
ffmpeg -hide_banner -decoders 2>/dev/null | awk '$1 ~ /^V/ && $2 != "=" {print $2}' |
  xargs -P 4 -I{} bash -c 'one "$@"' _ {} | sort > "$out/vaapi_decoders.txt.part"
mv "$out/vaapi_decoders.txt.part" "$out/vaapi_decoders.txt"
