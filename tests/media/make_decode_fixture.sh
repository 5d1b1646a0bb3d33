#!/usr/bin/env bash
# Inputs of the decoding and subtitle tests, in <outdir>:
#   av_srt.mkv            2 s: H.264 320x240 25 fps with B-frames, AC-3 stereo
#                         48 kHz, SubRip subtitles (events.srt), in this order
#   av_srt.video_count    ffprobe -count_frames: decoded video frames
#   av_srt.video_times    ffprobe -show_frames: best_effort_timestamp_time of
#                         each video frame, in output order
#   av_srt.audio_samples  ffprobe -show_frames: nb_samples of each audio frame
#   av_srt.subtitles      ffprobe -show_packets: "pts,duration" (ms) of each
#                         subtitle packet
#   styles.ass            an ASS script with four styles of four colours
#   no_playres.ass        an ASS script that names no play resolution
#   only_height.ass       an ASS script that names PlayResY 720 alone
# Needs ffmpeg and ffprobe. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
probe() { ffprobe -v error "$@"; }

cat > "$out/events.srt" <<'SRT'
1
00:00:00,500 --> 00:00:01,200
Hello

2
00:00:01,000 --> 00:00:01,800
<i>Second</i> line

3
00:00:01,500 --> 00:00:01,900
Two
lines
SRT

ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
   -i "$out/events.srt" -map 0:v -map 1:a -map 2:s \
   -c:v libx264 -preset veryfast -bf 3 -g 25 -pix_fmt yuv420p -c:a ac3 -ac 2 -c:s srt "$out/av_srt.mkv"
probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out/av_srt.mkv" \
  > "$out/av_srt.video_count"
values=(-of default=noprint_wrappers=1:nokey=1)
probe -select_streams v:0 -show_entries frame=best_effort_timestamp_time "${values[@]}" "$out/av_srt.mkv" \
  > "$out/av_srt.video_times"
probe -select_streams a:0 -show_entries frame=nb_samples "${values[@]}" "$out/av_srt.mkv" > "$out/av_srt.audio_samples"
probe -select_streams s:0 -show_entries packet=pts,duration -of csv=p=0 "$out/av_srt.mkv" > "$out/av_srt.subtitles"

styles_head() { # PlayRes lines
  printf '[Script Info]\nScriptType: v4.00+\n%s\n[V4+ Styles]\n' "$1"
  printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, '
  printf 'Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, '
  printf 'MarginR, MarginV, Encoding\n'
}
{
  styles_head $'PlayResX: 640\nPlayResY: 360\n'
  echo 'Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1'
  echo 'Style: Red,DejaVu Sans,20,&H000000FF,&H0000FF00,&H00FF0000,&H40112233,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1'
  echo 'Style: Green,DejaVu Sans,20,&H0000FF00,&H00FF0000,&H000000FF,&H40445566,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1'
  echo 'Style: Blue,DejaVu Sans,20,&H00FF0000,&H00FFFF00,&H0000FF00,&H40778899,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1'
  printf '\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
  echo 'Dialogue: 0,0:00:00.50,0:00:01.50,Red,,0,0,0,,Red text'
} > "$out/styles.ass"
for variant in no_playres only_height; do
  {
    if [ "$variant" = no_playres ]; then styles_head ''; else styles_head 'PlayResY: 720'; fi
    echo 'Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1'
    printf '\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
    echo 'Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,Text'
  } > "$out/$variant.ass"
done
