#!/usr/bin/env python3
"""Writes small SongImage files for the harbor-tool end-to-end tests into the directory argv[1].

The byte layout is built here from the format's description, independently of the program's writer:
header, TempoMap planes, 16 ChannelTracks of byte planes with 24-bit delta times and values coded as
differences modulo 256, then GlobalParams, PatchMap and the speech section.
"""
import struct
import sys


def word(value):
    return struct.pack('<I', value & 0xFFFFFFFF)


def lane(events, value_count):
    """events: list of (tick, values...) with ascending ticks; returns count + planes."""
    n = len(events)
    planes = [bytearray(n) for _ in range(3 + value_count)]
    previous, running = 0, [0] * value_count
    for i, (tick, *values) in enumerate(events):
        delta = tick - previous
        assert 0 <= delta < 1 << 24
        previous = tick
        planes[0][i], planes[1][i], planes[2][i] = delta & 255, (delta >> 8) & 255, delta >> 16
        for j, v in enumerate(values):
            planes[3 + j][i] = (v - running[j]) & 255
            running[j] = v
    return word(n) + b''.join(planes)


def tempo_map(records):
    """records: (tick, microseconds per beat) with ascending ticks, 4/4, third byte 8."""
    g = len(records)
    deltas, previous = [], 0
    for tick, _ in records:
        deltas.append(tick - previous)
        previous = tick
    out = bytes(d & 255 for d in deltas) + bytes((d >> 8) & 255 for d in deltas) + bytes(d >> 16 for d in deltas)
    out += b''.join(word(us) for _, us in records)
    return out + bytes([4] * g) + bytes([4] * g) + bytes([8] * g)


def channel(notes=(), programs=(), bends=(), controllers=None):
    if not notes:
        return word(0)
    controllers = controllers or {}
    out = lane(notes, 2) + lane(programs, 1) + lane(bends, 2)
    for k in range(1, 8):
        out += lane(controllers.get(k, []), 1)
    return out


def patch_map(count):
    table, bodies = b'', b''
    for i in range(count):
        table += word(4 * count + 86 * i)
        body = bytearray(86)
        body[84] = 1  # polyphony
        bodies += bytes(body)
    return table + bodies


def image(tpb, tempos, channels, patches=1, texts=()):
    out = word(tpb) + word(0) + word(len(tempos)) + tempo_map(tempos)
    for ch in range(16):
        out += channels.get(ch, word(0))
    out += word(22) + bytes([64] * 22)
    pm = patch_map(patches)
    out += word(len(pm)) + pm
    if texts:
        section = word(len(texts))
        offset = 4 + 4 * len(texts)
        for t in texts:
            section += word(offset)
            offset += len(t) + 1
        section += b''.join(t.encode() + b'\0' for t in texts)
        out += word(len(section)) + section
    else:
        out += word(0)
    return out


def frame_example():
    # 371519 microseconds per beat at 128 ticks per beat: steps at frames 0, 127, 156927, 161791.
    notes = [(0, 60, 100), (1, 60, 0), (1226, 62, 90), (1264, 62, 0)]
    return image(128, [(0, 371519)], {0: channel(notes)})


def dense():
    # Every channel in use, two TempoRecords on tick 0, a TempoRecord alone on tick 700, several
    # events of one controller lane on one tick (steps of zero frames), bends, chords.
    channels = {}
    for ch in range(16):
        notes = [(0, 40 + ch, 100)]
        notes += [(96, 52 + ch, 80 + k) for k in range(5)]  # five notes on one tick
        notes += [(480, 40 + ch, 0), (1000 + ch, 70, 1), (1000 + ch, 70, 0)]
        controllers = {k: [(96, 10 * k), (96, 10 * k + 1), (96 + ch, 127 - k)] for k in range(1, 8)}
        bends = [(48, 0, 64), (48, 127, 127), (200, 5, 60)]
        channels[ch] = channel(notes, [(0, ch), (96, (ch + 1) % 16)], bends, controllers)
    tempos = [(0, 500000), (0, 400000), (300, 300000), (700, 650000)]
    return image(96, tempos, channels, patches=16, texts=['hel-loh', 'nay-n'])


def sparse():
    # No TempoMap: 120 beats per minute throughout; long gaps and one shared tick.
    notes = [(0, 50, 60), (5000, 50, 0), (5000, 55, 70), (12345, 55, 0)]
    return image(480, [], {3: channel(notes, controllers={7: [(2500, 90)]})})


def main():
    out = sys.argv[1]
    for name, data in (('frame_example', frame_example()), ('dense', dense()), ('sparse', sparse())):
        with open(f'{out}/{name}.img', 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
