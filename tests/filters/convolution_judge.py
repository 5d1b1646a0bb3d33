#!/usr/bin/env python3
"""Expected output of one convolution pass on a luma plane, by scipy.

Usage: convolution_judge.py PLANE WIDTH HEIGHT COEFFICIENTS RESULT OUT
PLANE holds WIDTH x HEIGHT bytes; COEFFICIENTS are the pass's matrices, each
3x3 or 5x5, row-major, one after another, comma-separated; RESULT is
average, gradient_linear or maxvalue. OUT receives WIDTH x HEIGHT bytes:
every pixel whose window lies inside the plane is the pass's value (each
matrix's window sum by ndimage.correlate, then the result rule truncated
toward zero and clamped to 0..255); the border pixels are 0.
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    plane_path, width, height, coefficients, result, out_path = sys.argv[1:7]
    width, height = int(width), int(height)
    plane = np.fromfile(plane_path, dtype=np.uint8).reshape(height, width).astype(np.int64)
    coef = np.array([int(c) for c in coefficients.split(",")], dtype=np.int64)
    size = 5 if coef.size % 25 == 0 else 3
    matrices = coef.reshape(-1, size, size)
    sums = [ndimage.correlate(plane, m, mode="nearest") for m in matrices]
    divisor = max(int(coef.sum()), 1)
    if result == "average":
        x = sums[0] if len(sums) == 1 else sums[0] + sums[1]
        value = np.trunc(x / divisor)
    elif result == "gradient_linear":
        value = np.trunc(np.sqrt(sum(s.astype(np.float64) ** 2 for s in sums[:2])))
    elif result == "maxvalue":
        value = np.max(np.abs(np.stack(sums)), axis=0).astype(np.float64)
    else:
        raise SystemExit("unknown result procedure " + result)
    out = np.clip(value, 0, 255).astype(np.uint8)
    m = size // 2
    border = np.ones_like(out, dtype=bool)
    border[m:height - m, m:width - m] = False
    out[border] = 0
    out.tofile(out_path)


if __name__ == "__main__":
    main()
