#!/usr/bin/env python3
"""MIDI checks of harbor-tool import and export-midi against files made and read by midicsv.

  midi_files.py piece OUT.csv              a small multi-track piece as a midicsv listing
  midi_files.py onsets CSV LISTING         the listing (harbor-tool midi) plays the CSV's note-ons at
                                           their times (within a frame), velocities and pitches
  midi_files.py same-onsets CSV_A CSV_B    both files hold the same note-ons at the same ticks
"""
import sys

RATE = 44100


def piece(path):
    """Twelve bars: melody, bass, strings with the sustain pedal and bend, drums; 4/4 at 120 and 140
    beats per minute, then 3/4 at 100."""
    tpq = 384
    bar4, bar3 = 4 * tpq, 3 * tpq
    rows = ["0, 0, Header, 1, 5, %d" % tpq, "1, 0, Start_track", "1, 0, Title_t, \"tempo\"",
            "1, 0, Time_signature, 4, 2, 24, 8", "1, 0, Tempo, 500000",
            "1, %d, Tempo, 428571" % (4 * bar4),
            "1, %d, Time_signature, 3, 2, 24, 8" % (8 * bar4), "1, %d, Tempo, 600000" % (8 * bar4)]
    end = 8 * bar4 + 4 * bar3
    rows.append("1, %d, End_track" % end)

    def track(number, events):
        events.sort(key=lambda e: e[0])
        rows.append("%d, 0, Start_track" % number)
        rows.extend("%d, %d, %s" % (number, t, text) for t, text in events)
        rows.append("%d, %d, End_track" % (number, end))

    def bar_start(bar):  # bar from 0
        return bar * bar4 if bar < 8 else 8 * bar4 + (bar - 8) * bar3

    melody = [(0, "Program_c, 0, 73")]
    scale = [69, 71, 72, 74, 76, 77, 79, 81]
    for bar in range(12):
        beats = 4 if bar < 8 else 3
        for eighth in range(2 * beats):
            t = bar_start(bar) + eighth * tpq // 2
            note = scale[(bar * 3 + eighth * 5) % 8]
            velocity = 60 + (bar * 7 + eighth * 11) % 60
            melody.append((t, "Note_on_c, 0, %d, %d" % (note, velocity)))
            # Note-offs both ways: a velocity-0 note-on and a note-off.
            off = "Note_on_c, 0, %d, 0" % note if eighth % 2 else "Note_off_c, 0, %d, 64" % note
            melody.append((t + tpq // 2 - 24, off))
    track(2, melody)

    bass = [(0, "Program_c, 1, 33"), (0, "Control_c, 1, 7, 100")]
    roots = [45, 41, 48, 43]
    for bar in range(12):
        beats = 4 if bar < 8 else 3
        for half in range(0, beats, 2):
            t = bar_start(bar) + half * tpq
            bass.append((t, "Note_on_c, 1, %d, %d" % (roots[bar % 4], 100 - half * 5)))
            bass.append((t + tpq * min(2, beats - half) - 10, "Note_off_c, 1, %d, 0" % roots[bar % 4]))
    track(3, bass)

    strings = [(0, "Program_c, 2, 48"), (0, "Control_c, 2, 1, 30")]
    chords = [(57, 60, 64), (53, 57, 60), (60, 64, 67), (55, 59, 62)]
    for bar in range(12):
        t = bar_start(bar)
        length = bar4 if bar < 8 else bar3
        strings.append((t, "Control_c, 2, 64, 127"))
        for n in chords[bar % 4]:
            strings.append((t + 1, "Note_on_c, 2, %d, 70" % n))
            strings.append((t + length // 2, "Note_off_c, 2, %d, 0" % n))
        strings.append((t + length - 2, "Control_c, 2, 64, 0"))
        strings.append((t + length // 4, "Pitch_bend_c, 2, %d" % (8192 + 200 * (bar % 3))))
    track(4, strings)

    drums = []
    for bar in range(12):
        beats = 4 if bar < 8 else 3
        t0 = bar_start(bar)
        if bar in (4, 8):
            drums.append((t0, "Note_on_c, 9, 49, 110"))
        for beat in range(beats):
            t = t0 + beat * tpq
            drums.append((t, "Note_on_c, 9, %d, %d" % (36 if beat % 2 == 0 else 38, 120 - beat * 4)))
            drums.append((t + 60, "Note_off_c, 9, %d, 0" % (36 if beat % 2 == 0 else 38)))
            for half in (0, tpq // 2):
                drums.append((t + half, "Note_on_c, 9, 42, %d" % (70 + half // 16)))
    track(5, drums)
    rows.append("0, 0, End_of_file")
    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


def read_csv(path):
    """(tpq, tempo changes [(tick, us)], note-ons [(channel, tick, note, velocity)])"""
    tpq, tempos, onsets = 0, [], []
    for line in open(path):
        f = [x.strip() for x in line.split(",")]
        if len(f) < 3:
            continue
        if f[2] == "Header":
            tpq = int(f[5])
        elif f[2] == "Tempo":
            tempos.append((int(f[1]), int(f[3])))
        elif f[2] == "Note_on_c" and int(f[5]) > 0:
            onsets.append((int(f[3]), int(f[1]), int(f[4]), int(f[5])))
    tempos.sort()
    return tpq, tempos, onsets


def frame_of(tick, tpq, tempos):
    """Frames from tick 0 in double precision: each tempo holds from its own tick."""
    frames, at, us = 0.0, 0, 500000
    for t, value in tempos:
        if t >= tick:
            break
        frames += (t - at) * us * RATE / (1e6 * tpq)
        at, us = t, value
    return frames + (tick - at) * us * RATE / (1e6 * tpq)


def read_listing(path):
    """Note-ons of a harbor-tool midi listing: [(channel, frame, note, velocity)]."""
    onsets = []
    for line in open(path):
        fields = line.split()
        frame = int(fields[1])
        data = [int(x, 16) for x in fields[4:]]
        status, i = 0, 0
        while i < len(data) and data[i] != 0xFD:
            if data[i] >= 0x80:
                status = data[i]
                i += 1
            kind = status & 0xF0
            count = 1 if kind in (0xC0, 0xD0) else 2
            values = data[i:i + count]
            i += count
            if kind == 0x90 and values[1] > 0:
                onsets.append((status & 15, frame, values[0], values[1]))
    return onsets


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def onsets(csv_path, listing_path):
    tpq, tempos, notes = read_csv(csv_path)
    played = read_listing(listing_path)
    drum_channels = {c for c, _, _, _ in played} - {c for c, _, _, _ in notes if c != 9}
    # Melodic channels: the same channel, an octave up, the same velocity, within a frame.
    want = sorted((c, n + 12, v, frame_of(t, tpq, tempos)) for c, t, n, v in notes if c != 9)
    got = sorted((c, n, v, f) for c, f, n, v in played if c not in drum_channels)
    if len(want) != len(got):
        fail("%d melodic note-ons in the file, %d played" % (len(want), len(got)))
    for w, g in zip(want, got):
        if w[:3] != g[:3] or abs(w[3] - g[3]) > 1:
            fail("note-on %s of the file played as %s" % (w, g))
    # Drums: every hit at its time and velocity, on one of the drum channels.
    want = sorted((v, frame_of(t, tpq, tempos)) for c, t, n, v in notes if c == 9)
    got = sorted((v, f) for c, f, n, v in played if c in drum_channels)
    if len(want) != len(got):
        fail("%d drum hits in the file, %d played" % (len(want), len(got)))
    for w, g in zip(want, got):
        if w[0] != g[0] or abs(w[1] - g[1]) > 1:
            fail("drum hit %s of the file played as %s" % (w, g))
    print("%d note-ons played at their frames" % len(notes))


def same_onsets(a, b):
    tpq_a, _, notes_a = read_csv(a)
    tpq_b, _, notes_b = read_csv(b)
    if tpq_a != tpq_b or sorted(notes_a) != sorted(notes_b):
        fail("%s and %s differ: %d and %d note-ons at %d and %d ticks per beat" % (a, b, len(notes_a), len(notes_b), tpq_a, tpq_b))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "piece":
        piece(sys.argv[2])
    elif command == "onsets":
        onsets(sys.argv[2], sys.argv[3])
    elif command == "same-onsets":
        same_onsets(sys.argv[2], sys.argv[3])
    else:
        fail("unknown command " + command)
