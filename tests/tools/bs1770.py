"""Reference meter for the loudness test: ITU-R BS.1770-4 integrated loudness and a 4x oversampled
true peak of a 32-bit float stereo WAV, in double precision, written from the recommendation's
formulas (K-weighting by the bilinear transform of its two analog stages, 400 ms blocks with 75 %
overlap, absolute gate -70 LUFS, relative gate -10 LU).

usage: bs1770.py FILE.wav  ->  prints "LUFS SAMPLE_PEAK_DBFS TRUE_PEAK_DBTP"
"""
import math
import struct
import sys


def read_float_wav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, rate, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, rate = struct.unpack("<HHI", body[:8])
            assert channels == 2
        elif tag == b"data":
            samples = struct.unpack("<%df" % (size // 4), body[:size - size % 4])
        pos += 8 + size + (size & 1)
    return rate, samples[0::2], samples[1::2]


def biquad(x, b, a):
    b0, b1, b2 = b
    a1, a2 = a
    y = [0.0] * len(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, v in enumerate(x):
        out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y[i] = out
    return y


def k_weighting(rate):
    # Stage 1: the head's high shelf; stage 2: the revised low-frequency B curve (a high pass).
    f0, gain_db, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / rate)
    vh = 10 ** (gain_db / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf = ((vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0), \
            (2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0)
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / rate)
    a0 = 1 + k / q + k * k
    highpass = (1.0, -2.0, 1.0), (2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0)
    return shelf, highpass


def integrated_loudness(rate, left, right):
    shelf, highpass = k_weighting(rate)
    sides = []
    for x in (left, right):
        sides.append(biquad(biquad(x, *shelf), *highpass))
    block, step = int(round(0.4 * rate)), int(round(0.1 * rate))
    squares = [[v * v for v in side] for side in sides]
    prefix = []
    for sq in squares:
        p = [0.0]
        for v in sq:
            p.append(p[-1] + v)
        prefix.append(p)
    powers = []
    start = 0
    while start + block <= len(left):
        powers.append(sum((p[start + block] - p[start]) / block for p in prefix))
        start += step
    loud = lambda z: -0.691 + 10 * math.log10(z) if z > 0 else -math.inf
    gated = [z for z in powers if loud(z) > -70]
    if not gated:
        return -math.inf
    relative = loud(sum(gated) / len(gated)) - 10
    gated = [z for z in gated if loud(z) > relative]
    return loud(sum(gated) / len(gated))


def true_peak(left, right):
    # 4x oversampling with a Kaiser-windowed sinc of 48 taps per phase, evaluated only near the
    # largest samples, where the true peak lies.
    taps, ratio = 48, 4
    beta = 8.0

    def kaiser(n, length):
        def i0(x):
            s, t, k = 1.0, 1.0, 1
            while t > 1e-12 * s:
                t *= (x / (2 * k)) ** 2
                s += t
                k += 1
            return s
        r = 2 * n / (length - 1) - 1
        return i0(beta * math.sqrt(max(0.0, 1 - r * r))) / i0(beta)

    half = taps // 2
    best = 0.0
    for side in (left, right):
        top = max(abs(v) for v in side)
        best = max(best, top)
        for i, v in enumerate(side):
            if abs(v) < 0.7 * top:
                continue
            for phase in range(1, ratio):
                t = phase / ratio
                acc = 0.0
                for k in range(-half + 1, half + 1):
                    j = i + k
                    if 0 <= j < len(side):
                        d = t - k
                        w = kaiser(k + half - 1 + (1 - t), taps + 1)
                        acc += side[j] * (math.sin(math.pi * d) / (math.pi * d)) * w
                best = max(best, abs(acc))
    return best


rate, left, right = read_float_wav(sys.argv[1])
sample_peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
print("%.4f %.4f %.4f" % (integrated_loudness(rate, left, right), 20 * math.log10(sample_peak),
                          20 * math.log10(true_peak(left, right))))
