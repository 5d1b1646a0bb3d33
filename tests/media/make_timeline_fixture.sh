#!/usr/bin/env bash
# Inputs of the time-line tests, in <outdir>:
#   film.mkv            10 s: H.264 64x48 5 fps (a key frame every 2 s) and a
#                       440 Hz sine as MP2 mono 24 kHz
#   film.video_frames   ffprobe -count_frames: its decoded video frames
#   film.en.srt         events at 1-2 s, 3-4 s and 25-30 s (30 s long)
#   film.fr.ass         film.en.srt converted by ffmpeg
#   film.sub, film.idx  a VobSub pair (one picture at 1 s, made with spumux);
#                       each opens on its own
#   film.smi            a SAMI script with events at 1 s and 3 s
#   short.mkv           2 s of the same kind as film.mkv
#   long.mkv            70 s of H.264 64x48 at 2 fps, no audio
#   f[1].mkv            a copy of short.mkv, beside f[1].srt and f1.srt
#   song.cdg, song.mp3  10 s of CD+G no-op packets and 10 s of a sine as MP3
# Needs ffmpeg, ffprobe, spumux and python3. Writes only inside <outdir>.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

av() {  # av <seconds> <output>
  ff -f lavfi -i "testsrc2=size=64x48:rate=5:duration=$1" \
     -f lavfi -i "sine=frequency=440:sample_rate=24000:duration=$1" \
     -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p \
     -c:a mp2 -b:a 32k -ac 1 "$2"
}

av 10 film.mkv
ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 film.mkv \
  > film.video_frames
cat > film.en.srt <<'SRT'
1
00:00:01,000 --> 00:00:02,000
One

2
00:00:03,000 --> 00:00:04,000
Two

3
00:00:25,000 --> 00:00:30,000
Late
SRT
ff -i film.en.srt film.fr.ass

# VobSub: the subtitle packets of a spumux stream as the ".sub", an index
# pointing at its first pack.
export VIDEO_FORMAT=PAL
ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=3" -target pal-dvd -b:v 1000k -an vobsub_video.mpg
ff -f lavfi -i "color=c=white:s=240x40,format=rgba" -frames:v 1 vobsub.png
cat > vobsub.xml <<'XML'
<subpictures><stream>
  <spu start="00:00:01.00" end="00:00:02.00" image="vobsub.png" xoffset="240" yoffset="480"/>
</stream></subpictures>
XML
spumux -v 0 vobsub.xml < vobsub_video.mpg > vobsub_muxed.mpg 2> spumux.log
ff -i vobsub_muxed.mpg -map 0:s -c copy -f vob film.sub
cat > film.idx <<'IDX'
# VobSub index file, v7 (do not modify this line!)
size: 720x576
palette: 000000, ffffff, 808080, c0c0c0, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 800000, 008000, 000080, 808000, 800080, 008080
id: en, index: 0
timestamp: 00:00:01:000, filepos: 000000000
IDX
rm -f vobsub_video.mpg vobsub_muxed.mpg vobsub.png vobsub.xml

cat > film.smi <<'SMI'
<SAMI>
<HEAD><STYLE TYPE="text/css"><!-- .ENCC {Name: English; lang: en-US;} --></STYLE></HEAD>
<BODY>
<SYNC Start=1000><P Class=ENCC>One
<SYNC Start=2000><P Class=ENCC>&nbsp;
<SYNC Start=3000><P Class=ENCC>Two
<SYNC Start=4000><P Class=ENCC>&nbsp;
</BODY>
</SAMI>
SMI

av 2 short.mkv
ff -f lavfi -i "testsrc2=size=64x48:rate=2:duration=70" -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p long.mkv

cp short.mkv 'f[1].mkv'
cp film.en.srt 'f[1].srt'
cp film.en.srt f1.srt

python3 -c "import sys; sys.stdout.buffer.write(bytes(24 * 300 * 10))" > song.cdg
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=10" -c:a libmp3lame -b:a 64k song.mp3
