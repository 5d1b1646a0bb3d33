#!/usr/bin/env python3
"""Writes the compiled-in codec-id table from the installed libavcodec/codec_id.h.

One row per enumerator of enum AVCodecID and per alias #define inside it, in
the header's order (ascending value, an alias right after the enumerator it
names). Each row holds the enumerator itself, so the compiler supplies the
value, and the name without its AV_CODEC_ID_ prefix. Preprocessor conditions
inside the enumeration are copied, so that a row exists exactly when its
enumerator does.

Usage: gen_codec_id_table.py <codec_id.h> <output .inc>
"""

import re
import sys

# Ids whose descriptor name differs from the enumerator by more than
# underscores: the table spells them as FFmpeg names the codec, so that the
# check against the loaded library compares like with like.
FFMPEG_SPELLING = {
    "MPEG2TS": "MPEGTS",
    "ACELP_KELVIN": "ACELP.KELVIN",
    "SMPTE_KLV": "KLV",
    "DVD_NAV": "DVD_NAV_PACKET",
    "SGA_VIDEO": "SGA",
    "ON2AVC": "AVC",
    "FFWAVESYNTH": "WAVESYNTH",
}

PREFIX = "AV_CODEC_ID_"


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def enum_body(text):
    start = re.search(r"enum\s+AVCodecID\s*\{", text)
    if not start:
        raise SystemExit("codec_id.h: enum AVCodecID not found")
    end = text.find("};", start.end())
    if end < 0:
        raise SystemExit("codec_id.h: end of enum AVCodecID not found")
    return text[start.end():end]


def rows(body):
    """Yields ("row", name) and ("pp", line) items in header order."""
    for raw in body.splitlines():
        line = raw.strip()
        if not line:
            continue
        if line.startswith("#"):
            define = re.match(r"#\s*define\s+" + PREFIX + r"(\w+)\s+" + PREFIX + r"\w+\s*$", line)
            if define:
                yield ("row", define.group(1))
            elif re.match(r"#\s*(if|ifdef|ifndef|elif|else|endif)\b", line):
                yield ("pp", line)
            continue
        for item in line.split(","):
            item = item.strip()
            if not item:
                continue
            m = re.match(PREFIX + r"(\w+)\s*(=.*)?$", item)
            if not m:
                raise SystemExit("codec_id.h: unexpected enumerator text: " + item)
            yield ("row", m.group(1))


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        body = enum_body(strip_comments(f.read()))
    out = ["// Generated from " + argv[1] + " by gen_codec_id_table.py; do not edit."]
    count = 0
    for kind, value in rows(body):
        if kind == "pp":
            out.append(value)
        else:
            name = FFMPEG_SPELLING.get(value, value)
            out.append('{%s%s, "%s"},' % (PREFIX, value, name))
            count += 1
    if count == 0:
        raise SystemExit("codec_id.h: no enumerators found")
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv)
