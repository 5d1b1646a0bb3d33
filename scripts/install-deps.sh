#!/usr/bin/env bash
# Installs every Debian 12 package that the build and the tests need. Idempotent:
# when everything is present it changes nothing and needs no network.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config
  # lld links the programs (several times faster than GNU ld)
  lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # settings store (registry layer) and the JSON forms of the log
  nlohmann-json3-dev
  # regular-expression file masks
  libpcre2-dev
  # test data: ISO 639 language codes that the locale tables are checked against
  iso-codes
  # disc images as test judges (file extents inside an ISO; ISO 9660, Joliet and UDF images
  # and their readers isoinfo and udfinfo; genisoimage also makes the ISO image of the Blu-ray
  # structure-set tests)
  xorriso genisoimage udftools
  # logind power requests over the system bus, application-specific machine id
  libsystemd-dev
  # a private message bus as the judge of the power-request test
  dbus-daemon
  # stored forms: zlib for the compressed store, python3 for the independent readers in tests/core,
  # tests/log and tests/os (the settings store)
  zlib1g-dev python3
  # the FFmpeg libraries (python3 above also generates their codec-id table at
  # build time) and the ffmpeg/ffprobe tools that make the built-in intro clip (at
  # build time, data/), make fixtures and judge results
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # FFmpeg's overlay filter, measured beside the picture blender in bench/
  libavfilter-dev
  # the DVD test fixtures are made with spumux and dvdauthor
  dvdauthor
  # the judge of the IFO and BUP files written by the DVD structures and of the titles the DVD
  # structure controller reads
  lsdvd
  # libbluray (library and bd_info) judges the BD files of the tests (clip information, index,
  # movie objects, metadata); xmllint judges the metadata XML, which is read with pugixml;
  # libjpeg-turbo writes the test thumbnails and the pictures' JPEG saves; file judges the JPEG and
  # BMP files the picture tests write
  libbluray-dev libbluray-bin libxml2-utils libpugixml-dev libjpeg62-turbo-dev file
  # numpy judges the audio sample conversions and the audio filter of tests/filters (libswresample-dev
  # above is also the reference of bench/bench_audio_resample), and reads the frame of ffmpeg's "ass"
  # filter for the track rendering tests of tests/text
  python3-numpy
  # scipy's ndimage.correlate judges the convolution presets of tests/filters
  python3-scipy
  # the disc-image layout tests: libudfread reads our UDF 2.50 images back (a small judge program),
  # 7-Zip extracts our ISO/Joliet/UDF images (binary 7zz on Debian 12)
  libudfread-dev 7zip
  # the hardware-test sample generator packs its samples with tar and xz (tar -J)
  tar xz-utils
  # a font for libass (through ffmpeg's "ass" filter) to draw the text-style tests' scripts with
  fonts-dejavu-core
  # the text subsystem: libass renders subtitles, FreeType reads the fonts of the font catalogue,
  # fontconfig names the font folders (fc-scan and fc-query judge the catalogue); iconv (libc-bin)
  # judges the code-page conversions
  libass-dev libfreetype-dev libfontconfig-dev fontconfig libc-bin
  # picture loaders and metadata (src/media): libpng reads and writes PNG; exiftool judges the
  # EXIF, XMP, IPTC and ICC data we write, djpeg (libjpeg-turbo-progs) the JPEG pixels we read,
  # getfattr (attr) the summary kept in a picture's extended attribute; icc-profiles-free gives
  # the ICC profile the tests embed
  libpng-dev libimage-exiftool-perl libjpeg-turbo-progs attr icc-profiles-free
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
