#!/usr/bin/env python3
"""Judges what the audio-filter tests wrote, with numpy.

  audio_filter_judge.py spectrum OUT.f32 CHANNELS RATE TONE_HZ MIN_DB
      The first channel of interleaved float OUT: every spur at least MIN_DB
      below the tone (Kaiser window, beta 20, the tone's main lobe left out).
  audio_filter_judge.py downmix51 IN.f32 OUT.f32
      OUT (interleaved stereo float) equals the 5.1 input IN mixed with
      L = 0.3 FL + 0.6 FC + 0.1 SL, R = 0.3 FR + 0.6 FC + 0.1 SR.
  audio_filter_judge.py rfft IN.f32 OUT.f32 N
      Blocks of N floats: OUT[k] = Re X[k] (k <= N/2), OUT[N/2 + k] = -Im X[k],
      within 1e-5 of the block's largest coefficient.
Prints what it measured; exits 1 when a check fails.
"""
import sys

import numpy as np

F32 = np.float32


def spectrum(path, channels, rate, tone, min_db):
    x = np.fromfile(path, dtype=np.float32).reshape(-1, channels)[:, 0].astype(np.float64)
    start = rate // 10  # past the stream's first outputs
    n = 1 << int(np.floor(np.log2(len(x) - 2 * start)))
    seg = x[start:start + n] * np.kaiser(n, 20)
    p = np.abs(np.fft.rfft(seg)) ** 2
    k = int(round(tone * n / rate))
    lobe = 16
    peak = p[k - lobe:k + lobe + 1].max()
    rest = np.concatenate([p[:k - lobe], p[k + lobe + 1:]])
    worst = 10 * np.log10(rest.max() / peak)
    print(f"worst spur {worst:.1f} dB below the tone over {n} samples")
    return worst <= -min_db


def downmix51(inp, out):
    s = np.fromfile(inp, dtype=np.float32).reshape(-1, 6)
    o = np.fromfile(out, dtype=np.float32).reshape(-1, 2)
    if o.shape[0] != s.shape[0]:
        print(f"{o.shape[0]} frames out, {s.shape[0]} in")
        return False
    fl, fr, fc, sl, sr = s[:, 0], s[:, 1], s[:, 2], s[:, 4], s[:, 5]
    left = F32(0.3) * fl + F32(0.6) * fc + F32(0.1) * sl
    right = F32(0.3) * fr + F32(0.6) * fc + F32(0.1) * sr
    err = max(np.abs(o[:, 0] - left).max(), np.abs(o[:, 1] - right).max())
    print(f"largest difference {err:.3g}")
    return err <= 1e-6


def rfft(inp, out, n):
    x = np.fromfile(inp, dtype=np.float32).reshape(-1, n).astype(np.float64)
    y = np.fromfile(out, dtype=np.float32).reshape(-1, n).astype(np.float64)
    ok = True
    for b in range(x.shape[0]):
        X = np.fft.rfft(x[b])
        want = np.concatenate([X.real, -X.imag[1:n // 2]])
        scale = np.abs(want).max()
        err = np.abs(y[b] - want).max() / scale
        if err > 1e-5:
            print(f"block {b}: relative error {err:.3g}")
            ok = False
    print(f"{x.shape[0]} blocks of {n} checked")
    return ok


def main(argv):
    cmd = argv[1]
    if cmd == "spectrum":
        ok = spectrum(argv[2], int(argv[3]), int(argv[4]), float(argv[5]), float(argv[6]))
    elif cmd == "downmix51":
        ok = downmix51(argv[2], argv[3])
    elif cmd == "rfft":
        ok = rfft(argv[2], argv[3], int(argv[4]))
    else:
        print("unknown check " + cmd)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
