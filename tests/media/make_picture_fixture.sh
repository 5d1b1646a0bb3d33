#!/bin/bash
# Pictures for the picture-metadata, loader and thumbnail tests, made with
# ffmpeg's lavfi sources and tagged with exiftool. $1 is the output folder.
set -euo pipefail
out=$1
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 "$out/plain.jpg"
cp "$out/plain.jpg" "$out/tagged.jpg"
exiftool -q -overwrite_original -Model="QelCam 1" -DateTimeOriginal="2019:07:14 18:05:09" \
  -Orientation#=6 -GPSLatitudeRef=N -GPSLatitude="48 51 24" -GPSLongitudeRef=E -GPSLongitude="2 21 3" \
  "$out/tagged.jpg"
ff -f lavfi -i testsrc=size=40x30:rate=1 -frames:v 1 -pix_fmt rgb24 "$out/pic.png"
ff -f lavfi -i testsrc=size=40x30:rate=1 -frames:v 1 -pix_fmt bgr24 "$out/pic.bmp"
ff -f lavfi -i testsrc=size=40x30:rate=1 -frames:v 1 -pix_fmt rgb8 "$out/pic.gif"
ff -f lavfi -i testsrc=size=32x32:rate=1 -frames:v 1 -pix_fmt bgra "$out/pic.ico"
ff -f lavfi -i testsrc=size=4000x3000:rate=1 -frames:v 1 "$out/big.jpg"
ff -f lavfi -i testsrc=size=200x100:rate=1 -frames:v 1 "$out/small.jpg"
ff -f lavfi -i testsrc=size=3000x4000:rate=1 -frames:v 1 "$out/portrait.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$out/portrait.jpg"
