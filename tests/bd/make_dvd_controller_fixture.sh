#!/usr/bin/env bash
# Builds the DVD-Video inputs of the DVD structure controller tests:
#
#   make_dvd_controller_fixture.sh <outdir>
#
#   <outdir>/disc/VIDEO_TS   two PAL title sets made by dvdauthor:
#            VTS 1 (4:3)  title 1: a 3 s clip, chapters at 0, 1 and 2 s;
#                         title 2: the 2 s clip twice (two cells), chapters at
#                         0 and at the second cell;
#            VTS 2 (16:9) one title of the 16:9 clip, chapters at 0 and 1 s;
#            every clip: an AC-3 stereo and an LPCM mono track, one subtitle
#            stream muxed by spumux from a 4-colour PNG; languages en/de (VTS 1)
#            and fr/it, subtitle es (VTS 2).
#   <outdir>/disc.iso        genisoimage -dvd-video of <outdir>/disc
#   <outdir>/no_vts2.iso     the same disc with only VTS_02_0.BUP left of VTS 2's
#                            information files (plain ISO 9660 + Joliet + UDF)
#   <outdir>/no_vmg.iso      an image holding no VIDEO_TS.IFO
#   <outdir>/lsdvd.xml       lsdvd -x -Ox of <outdir>/disc
#   <outdir>/vts_NN_ids.txt  the stream ids (hexadecimal, one a line) ffprobe finds
#                            in the packets of VTS_NN_1.VOB
# Needs ffmpeg (and ffprobe), spumux, dvdauthor, genisoimage and lsdvd. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work="$out/work"
rm -rf "$work" "$out/disc" "$out/no_vts2" "$out/plain" "$out"/*.iso "$out/lsdvd.xml" "$out"/vts_*_ids.txt
mkdir -p "$work"
export VIDEO_FORMAT=PAL

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# A PAL DVD program stream: MPEG-2 video at a low bit rate, AC-3 stereo as the
# first audio track and 16-bit LPCM mono as the second.
clip() {  # clip <name> <seconds> <aspect>
  ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=$2" \
     -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
     -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=$2" \
     -map 0:v -map 1:a -map 2:a \
     -c:v mpeg2video -pix_fmt yuv420p -aspect "$3" -b:v 1500k -maxrate 3000k -bufsize 1835k -g 12 \
     -c:a:0 ac3 -b:a:0 128k -ac:a:0 2 -c:a:1 pcm_dvd -ac:a:1 1 \
     -f dvd -muxrate 10080k -packetsize 2048 "$work/$1.mpg"
}
clip a 3 4:3
clip b 2 4:3
clip w 2 16:9

# The subtitle picture: four colours (transparent, white, black, red).
ff -f lavfi -i "color=c=white:s=200x40,format=rgba,drawbox=x=10:y=10:w=60:h=20:color=black:t=fill,drawbox=x=100:y=10:w=60:h=20:color=red:t=fill,pad=220:60:10:10:color=black@0" \
   -frames:v 1 "$work/sub.png"
for name in a b w; do
  cat >"$work/$name.xml" <<EOF
<subpictures>
  <stream>
    <spu start="00:00:00.50" end="00:00:01.50" image="$work/sub.png" xoffset="240" yoffset="460"/>
  </stream>
</subpictures>
EOF
  spumux -v 0 "$work/$name.xml" <"$work/$name.mpg" >"$work/${name}s.mpg" 2>"$work/spumux_$name.log"
done

cat >"$work/dvd.xml" <<EOF
<dvdauthor dest="$out/disc" jumppad="no">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio lang="en"/>
      <audio lang="de"/>
      <subpicture lang="en"/>
      <pgc>
        <vob file="$work/as.mpg" chapters="0,00:00:01.000,00:00:02.000"/>
      </pgc>
      <pgc>
        <vob file="$work/bs.mpg" chapters="0"/>
        <vob file="$work/bs.mpg" chapters="0"/>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="pal" aspect="16:9" widescreen="nopanscan"/>
      <audio lang="fr"/>
      <audio lang="it"/>
      <subpicture lang="es"/>
      <pgc>
        <vob file="$work/ws.mpg" chapters="0,00:00:01.000"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
dvdauthor -x "$work/dvd.xml" >"$work/dvdauthor.log" 2>&1 || {
  cat "$work/dvdauthor.log" >&2
  exit 1
}

iso() { genisoimage -quiet "$@"; }
iso -dvd-video -V DVDCTRL -o "$out/disc.iso" "$out/disc"

mkdir -p "$out/no_vts2"
cp -r "$out/disc/VIDEO_TS" "$out/no_vts2/"
rm "$out/no_vts2/VIDEO_TS/VTS_02_0.IFO"
iso -J -udf -V NOVTS2 -o "$out/no_vts2.iso" "$out/no_vts2"
rm -rf "$out/no_vts2"

mkdir -p "$out/plain/DATA"
echo "no DVD-Video here" >"$out/plain/DATA/README.TXT"
iso -J -udf -V PLAIN -o "$out/no_vmg.iso" "$out/plain"
rm -rf "$out/plain"

# libdvdread prints a banner on standard output before the report.
lsdvd -x -Ox "$out/disc" 2>/dev/null | sed -n '/^<?xml/,$p' >"$out/lsdvd.xml"
grep -q '<track>' "$out/lsdvd.xml"
for n in 01 02; do
  ffprobe -v error -show_entries stream=id -of csv=p=0 "$out/disc/VIDEO_TS/VTS_${n}_1.VOB" \
    | grep -o "^0x[0-9a-f]*" >"$out/vts_${n}_ids.txt"
done
rm -rf "$work"
