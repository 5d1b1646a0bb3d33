#!/usr/bin/env bash
# Builds a small PAL DVD-Video folder for the DVD tests: <outdir>/VIDEO_TS.
#
#   make_dvd_fixture.sh <outdir>
#
# What it holds (kept small: a few seconds of video per title):
#   VMG     first-play chain (register set, jump to menu 1), a title menu (one
#           button, register sets, a button set) and a second menu chain that
#           jumps to title 2;
#   VTS 1   a root menu (stream set, jump to a chapter of title 1), one title of
#           4 s with chapters at 0, 1 and 2 s, two audio tracks ("en" AC-3 stereo,
#           "fr" AC-3 mono) and one subpicture stream ("en") made with spumux;
#   VTS 2   two titles of 2 s, one audio track ("de"), the first with two
#           chapters.
# Needs ffmpeg, spumux and dvdauthor. Writes only inside <outdir>.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work="$out/work"
rm -rf "$work" "$out/VIDEO_TS" "$out/AUDIO_TS"
mkdir -p "$work"
export VIDEO_FORMAT=PAL

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# PAL DVD MPEG-2 at a low bit rate: the tests read structures, not pictures.
dvd_args=(-target pal-dvd -b:v 1500k -maxrate 3000k -bufsize 1835k -b:a 128k)

# Title of VTS 1: picture, an English stereo and a French mono track.
ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=4" \
   -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
   -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=4" \
   -map 0:v -map 1:a -map 2:a "${dvd_args[@]}" -ac:a:0 2 -ac:a:1 1 "$work/t1.mpg"
# Titles of VTS 2 and the two menus: one German track each.
ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=2" \
   -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" \
   -map 0:v -map 1:a "${dvd_args[@]}" -ac 2 "$work/t2.mpg"
ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" \
   -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=1" \
   -map 0:v -map 1:a "${dvd_args[@]}" -ac 2 "$work/menu.mpg"

# A subtitle (opaque white bar) shown from 1 s to 3 s of title 1.
ff -f lavfi -i "color=c=white:s=240x40,format=rgba" -frames:v 1 "$work/sub.png"
cat >"$work/subs.xml" <<EOF
<subpictures>
  <stream>
    <spu start="00:00:01.00" end="00:00:03.00" image="$work/sub.png" xoffset="240" yoffset="480"/>
  </stream>
</subpictures>
EOF
spumux -v 0 "$work/subs.xml" <"$work/t1.mpg" >"$work/t1s.mpg" 2>"$work/spumux_t1.log"

# The VMG menu's button: a yellow box, the rest transparent.
ff -f lavfi -i "color=c=yellow:s=200x60,format=rgba,pad=720:576:100:100:color=black@0" \
   -frames:v 1 "$work/hl.png"
cat >"$work/menu.xml" <<EOF
<subpictures>
  <stream>
    <spu start="00:00:00.00" force="yes" highlight="$work/hl.png" select="$work/hl.png" autooutline="infer"/>
  </stream>
</subpictures>
EOF
spumux -v 0 "$work/menu.xml" <"$work/menu.mpg" >"$work/menus.mpg" 2>"$work/spumux_menu.log"

cat >"$work/dvd.xml" <<EOF
<dvdauthor dest="$out" jumppad="no">
  <vmgm>
    <fpc>g0 = 7; jump menu 1;</fpc>
    <menus>
      <video format="pal" aspect="4:3"/>
      <audio lang="de"/>
      <subpicture lang="en"/>
      <pgc entry="title">
        <pre>g1 = 5; g2 = g1; button = 1024;</pre>
        <vob file="$work/menus.mpg" pause="inf"/>
        <button>jump title 1;</button>
      </pgc>
      <pgc>
        <vob file="$work/menu.mpg"/>
        <post>jump title 2;</post>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <menus>
      <video format="pal" aspect="4:3"/>
      <audio lang="de"/>
      <pgc entry="root">
        <pre>audio = 1; subtitle = 64;</pre>
        <vob file="$work/menu.mpg"/>
        <post>jump title 1 chapter 2;</post>
      </pgc>
    </menus>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio lang="en"/>
      <audio lang="fr"/>
      <subpicture lang="en"/>
      <pgc>
        <vob file="$work/t1s.mpg" chapters="0,00:00:01.000,00:00:02.000"/>
        <post>call vmgm menu 1;</post>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio lang="de"/>
      <pgc>
        <vob file="$work/t2.mpg" chapters="0,00:00:01.000"/>
        <post>jump title 2;</post>
      </pgc>
      <pgc>
        <vob file="$work/t2.mpg"/>
        <post>call vmgm menu 1;</post>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
dvdauthor -x "$work/dvd.xml" >"$work/dvdauthor.log" 2>&1 || {
  cat "$work/dvdauthor.log" >&2
  exit 1
}
rm -rf "$work"
