#!/usr/bin/env python3
"""Prints the expected-value tables of digests_test.cpp, computed by outside tools
(openssl dgst, php hash(), python crcmod) over the same deterministic inputs the
test generates. Run it again only to extend the tables."""
import os, subprocess, sys, tempfile

def test_bytes(n, seed=0x2545F4914F6CDD1D):
    """Same generator as test_bytes() in digests_test.cpp (64-bit LCG, top byte)."""
    out = bytearray(n)
    s = seed
    for i in range(n):
        s = (s * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out[i] = s >> 56
    return bytes(out)

def openssl(alg, data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
    try:
        out = subprocess.run(["openssl", "dgst", "-" + alg, "-r", f.name], capture_output=True, text=True, check=True).stdout
        return out.split()[0]
    finally:
        os.unlink(f.name)

def php(alg, data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
    try:
        return subprocess.run(["php", "-r", 'echo hash("%s", file_get_contents($argv[1]));' % alg, f.name],
                              capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(f.name)

LENGTHS = [0, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 10 * 1024 * 1024]
ALGS = [("md5", "md5"), ("sha1", "sha1"), ("sha224", "sha224"), ("sha256", "sha256"), ("sha384", "sha384"),
        ("sha512", "sha512"), ("sha512-224", "sha512-224"), ("sha512-256", "sha512-256"), ("rmd160", "ripemd160")]

if "--digests" in sys.argv:
    inputs = {n: test_bytes(n) for n in LENGTHS}
    for name, alg in ALGS:
        for n in LENGTHS:
            print('    {"%s", %d, "%s"},' % (name, n, openssl(alg, inputs[n])))
    for n in LENGTHS:
        print('    {"rmd128", %d, "%s"},' % (n, php("ripemd128", inputs[n])))

if "--haval" in sys.argv:
    for n in [0, 1, 3, 117, 118, 127, 128, 129, 1000]:
        data = b"abc" if n == 3 else test_bytes(n)
        for passes in (3, 4, 5):
            for size in (128, 160, 192, 224, 256):
                print('    {%d, %d, %d, "%s"},' % (size, passes, n, php("haval%d,%d" % (size, passes), data)))

if "--crc" in sys.argv:
    import crcmod
    data = b"123456789"
    for bits, poly in [(8, 0x07), (8, 0x31), (8, 0xD5), (8, 0x1D), (8, 0x9B), (16, 0x8005), (16, 0x1021),
                       (16, 0x8BB7), (16, 0x3D65), (16, 0x0589), (24, 0x5D6DCB), (24, 0x864CFB),
                       (32, 0x04C11DB7), (32, 0x1EDC6F41), (32, 0x741B8CD7), (32, 0x814141AB)]:
        for rev in (False, True):
            for init in (0, (1 << bits) - 1):
                f = crcmod.mkCrcFun((1 << bits) | poly, initCrc=init, rev=rev, xorOut=0)
                print('    {%d, 0x%X, %s, 0x%X, 0x%X},' % (bits, poly, "true" if rev else "false", init, f(data)))
