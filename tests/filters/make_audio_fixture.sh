#!/usr/bin/env bash
# Generated clips the audio-filter tests share, with what ffmpeg's
# volumedetect reads from them. Usage: make_audio_fixture.sh FOLDER
set -euo pipefail
out=$1
ff=(ffmpeg -nostdin -v error -y)

# A 1 kHz tone, two channels at 44.1 kHz, 16-bit.
"${ff[@]}" -f lavfi -i sine=1000:sample_rate=44100 -t 2 -ac 2 -f s16le "$out/sine1k_44100_s16.raw"
# A 1 kHz tone at -6 dBFS, two channels, and pink noise, one channel, at 48 kHz.
"${ff[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=1" -f s16le \
  "$out/sine_m6dB_48000_s16.raw"
"${ff[@]}" -f lavfi -i "anoisesrc=color=pink:amplitude=0.5:sample_rate=48000:duration=1:seed=7" -f s16le \
  "$out/pink_48000_s16.raw"
# Six channels (5.1), a different tone on each, 32-bit float.
"${ff[@]}" -f lavfi \
  -i "aevalsrc=0.8*sin(2*PI*110*t)|0.7*sin(2*PI*220*t)|0.6*sin(2*PI*330*t)|0.5*sin(2*PI*55*t)|0.4*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):c=5.1:s=48000:d=0.5" \
  -f f32le "$out/six_48000_f32.raw"

# volumedetect's peak, dB, one line per clip: "<file> <max_volume>".
detect() {
  ffmpeg -nostdin -f s16le -ar 48000 -ac "$2" -i "$out/$1" -af volumedetect -f null - 2>&1 |
    sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB.*/\1/p'
}
{
  echo "sine_m6dB_48000_s16.raw $(detect sine_m6dB_48000_s16.raw 2)"
  echo "pink_48000_s16.raw $(detect pink_48000_s16.raw 1)"
} > "$out/volumedetect.txt"
