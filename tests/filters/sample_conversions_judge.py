#!/usr/bin/env python3
"""Checks sample conversions written by the filters tests against numpy.

Usage: sample_conversions_judge.py MANIFEST

Each manifest line is "name routine channels count input output": the raw input
samples (planes one after another, or interleaved frames) and the raw output
the routine wrote. The expected output is computed here from the input with
numpy, with the rounding and limits each routine states (round() halves to
even). Prints one line per mismatching case and exits 1 when there is one.
"""
import sys

import numpy as np

F32 = np.float32


def planes(data, channels, count):
    return data.reshape(channels, count)


def frames(data, channels, count):
    return data.reshape(count, channels).T  # one row per channel


def s16_scaled(x):
    return (x.astype(F32) / F32(32767)).astype(F32)


def s32_scaled(x):
    return (x.astype(np.float64) / 2147483647.0).astype(F32)


def to_s16(v):
    y = v.astype(F32) * F32(32768)
    with np.errstate(invalid="ignore"):
        return np.clip(np.rint(y), -32768, 32767).astype(np.int16)


def to_s32(v):
    x = np.clip(v.astype(np.float64) * 2147483647.0, -2147483648.0, 2147483647.0)
    return np.rint(x).astype(np.int32)


def interleave(p):
    return p.T.reshape(-1)


# routine -> (input dtype, output dtype, expected(input, channels, count))
ROUTINES = {
    "s16p_to_fltp": (np.int16, F32, lambda d, c, n: s16_scaled(planes(d, c, n)).reshape(-1)),
    "s16_to_fltp": (np.int16, F32,
                    lambda d, c, n: np.clip(s16_scaled(frames(d, c, n)), F32(-1), F32(1)).reshape(-1)),
    "s32p_to_fltp": (np.int32, F32, lambda d, c, n: s32_scaled(planes(d, c, n)).reshape(-1)),
    "s32_to_fltp": (np.int32, F32, lambda d, c, n: s32_scaled(frames(d, c, n)).reshape(-1)),
    "fltp_to_s16": (F32, np.int16, lambda d, c, n: interleave(to_s16(planes(d, c, n)))),
    "fltp_to_s32": (F32, np.int32, lambda d, c, n: interleave(to_s32(planes(d, c, n)))),
    "interleave32": (np.uint32, np.uint32, lambda d, c, n: interleave(planes(d, c, n))),
    "deinterleave32": (np.uint32, np.uint32, lambda d, c, n: np.ascontiguousarray(frames(d, c, n)).reshape(-1)),
}


def main():
    failures = 0
    cases = 0
    with open(sys.argv[1]) as manifest:
        for line in manifest:
            if not line.strip():
                continue
            name, routine, channels, count, src, dst = line.split()
            channels, count = int(channels), int(count)
            in_type, out_type, expected_of = ROUTINES[routine]
            data = np.fromfile(src, dtype=in_type)
            got = np.fromfile(dst, dtype=out_type)
            expected = expected_of(data, channels, count).astype(out_type)
            cases += 1
            if got.shape != expected.shape:
                print(f"{name} x{channels}: {got.size} values, expected {expected.size}")
                failures += 1
                continue
            # Bit for bit: copies carry any 32-bit pattern, NaNs included.
            g = got.view(np.uint8).reshape(got.size, -1)
            e = expected.view(np.uint8).reshape(expected.size, -1)
            bad = np.flatnonzero((g != e).any(axis=1))
            if bad.size:
                i = bad[0]
                print(f"{name} x{channels}: {bad.size} of {got.size} differ; first at {i}: got {got[i]!r}, "
                      f"expected {expected[i]!r}")
                failures += 1
    print(f"{cases} cases, {failures} failing")
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
