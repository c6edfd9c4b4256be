// Writes the provisional embedded song: a short A-minor loop with a lead, a pad, a bass, a bell, a
// hat (between them every oscillator mode and ring modulation) and a voice speaking on channel 15,
// so that every stage from the image to the sound card runs end to end until the real song replaces it.
//
//   make_provisional_song song/embedded_song.img
//
// Each Patch is made by its own function and each part by its own function: to try a new sound or
// feature, change or add one of them and regenerate (the test script
// tests/song/provisional_song_test.sh checks that the committed image matches this program).
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "song/image_writer.h"

namespace {

// Patch byte positions: voice parameters 0..58, then channel parameters.
namespace voice {
constexpr int pan = 0, transpose = 1, routing = 26, balance = 27, distortion = 28, phaseReset = 58;
constexpr int oscillator(int n) { return 2 + 6 * (n - 1); }  // + mode, ring, transpose, detune, colour, level
constexpr int filter(int n) { return 20 + 3 * (n - 1); }     // + mode, cutoff, resonance
constexpr int envelope(int n) { return 32 + 6 * (n - 1); }   // + attack, decay, sustain, sustain time, release, gain
constexpr int lfo(int n) { return 44 + 7 * (n - 1); }        // + mode, key sync, one-shot, rate, phase, polarity, amount
}  // namespace voice
namespace channel {
constexpr int volume = 0, reverbSend = 1, delaySend = 2, fxOrder = 3, bassBoost = 4, distortion = 5;
constexpr int chorus = 9;       // + amount, feedback, left delay, right delay, rate, depth, phase
constexpr int compressor = 16;  // + mode, stereo, auto gain, look-ahead, threshold, ratio, attack, release, gain
}  // namespace channel
constexpr int channelDestination = 59;  // route destination of channel parameter 0

// Modulation sources.
constexpr uint8_t fromVelocity = 0, fromEnvelope2 = 9, fromLfo1 = 10;
constexpr uint8_t fromController(int n) { return static_cast<uint8_t>(n); }
// Route depth: 64 is none, 127 adds 63/64 of the source, 0 subtracts all of it.
constexpr uint8_t depth(int percent) { return static_cast<uint8_t>(64 + percent * 63 / 100); }

constexpr int sawMode = 1, pulseMode = 2, sineMode = 3, noiseMode = 4, phaseModMode = 5;
constexpr int lowPass = 1, bandPass = 2, highPass = 3;
constexpr int serialFilters = 1, parallelFilters = 2;
// Distortion modes, for voices and channels alike.
constexpr int overdrive = 1, hardClip = 2, bitCrusher = 3, peakFilter = 9;

struct Patch {
  uint8_t voice[59];
  uint8_t channel[25];
  uint8_t polyphony;
  std::vector<std::array<uint8_t, 3>> routes;

  // A silent, neutral Patch: oscillators off, filters bypassed, no effects.
  static Patch neutral() {
    Patch p{};
    p.voice[voice::pan] = 64;
    p.voice[voice::transpose] = 64;
    for (int n = 1; n <= 3; ++n) {
      p.voice[voice::oscillator(n) + 2] = 64;
      p.voice[voice::oscillator(n) + 3] = 64;
    }
    p.voice[voice::balance] = 64;
    p.voice[voice::envelope(1) + 3] = 64;  // sustain holds
    p.voice[voice::envelope(2) + 3] = 64;
    p.channel[channel::chorus + 0] = 64;  // no wet signal
    p.channel[channel::chorus + 1] = 64;  // no feedback
    p.channel[channel::chorus + 6] = 64;
    p.channel[channel::compressor + 8] = 64;
    p.polyphony = 1;
    return p;
  }
  void oscillator(int n, int mode, int colour, int level, int transpose = 64, int detune = 64) {
    uint8_t* o = voice + voice::oscillator(n);
    o[0] = static_cast<uint8_t>(mode);
    o[2] = static_cast<uint8_t>(transpose);
    o[3] = static_cast<uint8_t>(detune);
    o[4] = static_cast<uint8_t>(colour);
    o[5] = static_cast<uint8_t>(level);
  }
  void envelope(int n, int attack, int decay, int sustain, int release, int gain) {
    uint8_t* e = voice + voice::envelope(n);
    e[0] = static_cast<uint8_t>(attack);
    e[1] = static_cast<uint8_t>(decay);
    e[2] = static_cast<uint8_t>(sustain);
    e[4] = static_cast<uint8_t>(release);
    e[5] = static_cast<uint8_t>(gain);
  }
  void filter(int n, int mode, int cutoff, int resonance) {
    uint8_t* f = voice + voice::filter(n);
    f[0] = static_cast<uint8_t>(mode);
    f[1] = static_cast<uint8_t>(cutoff);
    f[2] = static_cast<uint8_t>(resonance);
  }
  // mode, input gain and the two mode-dependent values, in the voice or in the channel strip
  static void setDistortion(uint8_t* d, int mode, int inputGain, int a, int b) {
    d[0] = static_cast<uint8_t>(mode);
    d[1] = static_cast<uint8_t>(inputGain);
    d[2] = static_cast<uint8_t>(a);
    d[3] = static_cast<uint8_t>(b);
  }
  void voiceDistortion(int mode, int inputGain, int a, int b) { setDistortion(voice + voice::distortion, mode, inputGain, a, b); }
  void channelDistortion(int mode, int inputGain, int a, int b) {
    setDistortion(channel + channel::distortion, mode, inputGain, a, b);
  }
  void chorus(int amount, int feedback, int leftDelay, int rightDelay, int rate, int depth, int phase) {
    const int values[7] = {amount, feedback, leftDelay, rightDelay, rate, depth, phase};
    for (int i = 0; i < 7; ++i) channel[channel::chorus + i] = static_cast<uint8_t>(values[i]);
  }
  // mode 1 peak or 2 RMS; stereo 1 detects per side; look-ahead in ms
  void compressor(int mode, int stereo, int autoGain, int lookahead, int threshold, int ratio, int attack,
                  int release, int gain) {
    const int values[9] = {mode, stereo, autoGain, lookahead, threshold, ratio, attack, release, gain};
    for (int i = 0; i < 9; ++i) channel[channel::compressor + i] = static_cast<uint8_t>(values[i]);
  }
  void route(uint8_t source, uint8_t amount, int destination) {
    routes.push_back({source, amount, static_cast<uint8_t>(destination)});
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(voice, voice + 59);
    out.insert(out.end(), channel, channel + 25);
    out.push_back(polyphony);
    out.push_back(static_cast<uint8_t>(routes.size()));
    for (const auto& r : routes) out.insert(out.end(), r.begin(), r.end());
    return out;
  }
};

// Program 0: a bright lead of saw, pulse and a sine an octave down; vibrato on controller 1.
Patch leadPatch() {
  Patch p = Patch::neutral();
  p.oscillator(1, sawMode, 0, 70);
  p.oscillator(2, pulseMode, 40, 50, 64, 70);
  p.oscillator(3, sineMode, 0, 50, 52);
  // A low-pass beside a resonant band-pass, then a light overdrive.
  p.filter(1, lowPass, 96, 30);
  p.filter(2, bandPass, 84, 100);
  p.voice[voice::routing] = parallelFilters;
  p.voice[voice::balance] = 80;  // more of the band-pass
  p.voiceDistortion(overdrive, 40, 100, 64);
  p.envelope(1, 8, 70, 90, 60, 70);
  p.voice[voice::lfo(1) + 0] = 3;   // sine
  p.voice[voice::lfo(1) + 3] = 70;  // about 5 Hz
  p.voice[voice::lfo(1) + 5] = 2;   // bipolar
  p.channel[channel::volume] = 48;
  p.channel[channel::reverbSend] = 40;
  p.channel[channel::delaySend] = 30;
  // Strip: a per-side peak compressor with 1 ms look-ahead, a presence peak, and a slow flanger that
  // runs before it.
  p.compressor(1, 1, 0, 1, 60, 64, 20, 50, 64);
  p.channelDistortion(peakFilter, 32, 100, 40);
  p.chorus(78, 80, 1, 2, 24, 12, 0);
  p.channel[channel::fxOrder] = 1;
  p.polyphony = 2;
  p.route(fromVelocity, depth(50), voice::envelope(1) + 5);
  p.route(fromController(1), depth(100), voice::lfo(1) + 6);
  p.route(fromLfo1, depth(12), voice::oscillator(1) + 3);
  p.route(fromLfo1, depth(12), voice::oscillator(2) + 3);
  p.route(fromController(6), depth(100), channelDestination + channel::delaySend);
  p.route(fromController(7), depth(10), channelDestination + channel::volume);
  return p;
}

// Program 1: a slow, wide pad of three detuned saws; controller 2 opens its filter, controller 3
// raises its reverb send.
Patch padPatch() {
  Patch p = Patch::neutral();
  p.oscillator(1, sawMode, 64, 50);
  p.oscillator(2, sawMode, 0, 45, 64, 56);
  p.oscillator(3, sawMode, 0, 45, 64, 72);
  // A low-pass, then a high-pass that thins out the lowest octave to leave room for the bass.
  p.filter(1, lowPass, 60, 20);
  p.filter(2, highPass, 24, 10);
  p.voice[voice::routing] = serialFilters;
  p.envelope(1, 80, 90, 100, 90, 100);
  p.voice[voice::lfo(1) + 0] = 1;   // triangle
  p.voice[voice::lfo(1) + 3] = 20;  // slow
  p.voice[voice::lfo(1) + 5] = 2;
  p.voice[voice::lfo(1) + 6] = 30;
  p.channel[channel::volume] = 40;
  p.channel[channel::reverbSend] = 80;
  // Strip: a gentle RMS compressor on the mid signal with auto gain, 5 ms look-ahead.
  p.compressor(2, 0, 1, 5, 80, 40, 30, 70, 40);
  p.channel[channel::chorus + 0] = 90;
  p.channel[channel::chorus + 2] = 40;
  p.channel[channel::chorus + 3] = 60;
  p.channel[channel::chorus + 4] = 30;
  p.channel[channel::chorus + 5] = 40;
  p.polyphony = 6;
  p.route(fromController(2), depth(50), voice::filter(1) + 1);
  p.route(fromLfo1, depth(20), voice::pan);
  p.route(fromController(3), depth(40), channelDestination + channel::reverbSend);
  p.route(fromController(7), depth(10), channelDestination + channel::volume);
  return p;
}

// Program 2: a round bass of a square and a sine with a plucked filter; controller 4 adds resonance,
// controller 5 moves it in the stereo field.
Patch bassPatch() {
  Patch p = Patch::neutral();
  p.oscillator(1, pulseMode, 64, 60);
  p.oscillator(2, sineMode, 0, 70);
  p.filter(1, lowPass, 50, 30);
  p.voiceDistortion(hardClip, 44, 100, 66);  // a little asymmetric grit
  p.envelope(1, 0, 80, 70, 40, 110);
  p.envelope(2, 0, 60, 0, 30, 64);
  p.channel[channel::volume] = 52;
  p.channel[channel::bassBoost] = 30;
  // Strip: 8-bit steps from the crusher, distortion before a short, fast chorus.
  p.channelDistortion(bitCrusher, 32, 1, 0);
  p.chorus(72, 64, 3, 4, 90, 6, 32);
  p.polyphony = 1;
  p.route(fromEnvelope2, depth(40), voice::filter(1) + 1);
  p.route(fromController(4), depth(30), voice::filter(1) + 2);
  p.route(fromController(5), depth(50), voice::pan);
  p.route(fromController(7), depth(10), channelDestination + channel::volume);
  return p;
}

// Program 3: a bell. A quiet sine an octave and a fifth up pushes the phase of a sine at the note
// (phase modulation), and a triangle a twelfth up rings it (ring modulation) for the inharmonic
// partials.
Patch bellPatch() {
  Patch p = Patch::neutral();
  p.oscillator(1, sineMode, 0, 24, 83);
  p.oscillator(2, phaseModMode, 0, 120);
  p.oscillator(3, sawMode, 64, 127, 83, 66);
  p.voice[voice::oscillator(3) + 1] = 1;  // ring modulation
  p.envelope(1, 0, 100, 0, 90, 90);
  p.voice[voice::phaseReset] = 1;
  p.channel[channel::volume] = 40;
  p.channel[channel::reverbSend] = 70;
  p.channel[channel::delaySend] = 40;
  p.polyphony = 3;
  p.route(fromVelocity, depth(30), voice::envelope(1) + 5);
  p.route(fromController(7), depth(10), channelDestination + channel::volume);
  return p;
}

// Program 4: a closed hat of resonant high noise through a high-pass filter, short and dry.
Patch hatPatch() {
  Patch p = Patch::neutral();
  p.oscillator(1, noiseMode, 90, 90, 118);
  p.voice[voice::filter(1) + 0] = highPass;
  p.voice[voice::filter(1) + 1] = 100;
  p.voice[voice::filter(1) + 2] = 10;
  p.envelope(1, 0, 40, 0, 30, 60);
  p.voice[voice::pan] = 80;
  p.channel[channel::volume] = 30;
  p.channel[channel::reverbSend] = 10;
  p.polyphony = 1;
  p.route(fromVelocity, depth(50), voice::envelope(1) + 5);
  p.route(fromController(7), depth(10), channelDestination + channel::volume);
  return p;
}

// Program 5: the carrier of the voice on the speech channel, bright and barely filtered so that the
// formants have harmonics to shape: a saw and a pulse a few cents apart.
Patch voicePatch() {
  Patch p = Patch::neutral();
  p.oscillator(1, sawMode, 0, 80);
  p.oscillator(2, pulseMode, 50, 50, 64, 68);
  p.envelope(1, 2, 80, 120, 30, 110);
  p.channel[channel::volume] = 114;
  p.channel[channel::reverbSend] = 30;
  p.channel[channel::delaySend] = 12;
  p.polyphony = 1;
  p.route(fromVelocity, depth(30), voice::envelope(1) + 5);
  p.route(fromController(7), depth(10), channelDestination + channel::volume);
  return p;
}

std::vector<uint8_t> patchMap(const std::vector<Patch>& patches) {
  std::vector<uint8_t> map(4 * patches.size());
  std::vector<uint8_t> bodies;
  for (size_t i = 0; i < patches.size(); ++i) {
    const uint32_t offset = static_cast<uint32_t>(map.size() + bodies.size());
    for (int b = 0; b < 4; ++b) map[4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
    const std::vector<uint8_t> bytes = patches[i].bytes();
    bodies.insert(bodies.end(), bytes.begin(), bytes.end());
  }
  map.insert(map.end(), bodies.begin(), bodies.end());
  return map;
}

// Reverb, global delay, master low and high cut, master compressor.
std::vector<uint8_t> globalParams() {
  return {
      64, 64, 16, 40,             // reverb: time, high cut, low cut, volume
      96, 80, 40, 60, 0, 0, 64,   // delay: amount, feedback, left and right delay, rate, depth, phase
      0,   127,                   // master low cut off, high cut open
      2, 0, 0, 2, 77, 64, 40, 60, 64,  // compressor: RMS linked, no auto gain, 2 ms look-ahead,
                                       // threshold -6 dB, ratio 0.5, attack, release, unity gain
  };
}

constexpr uint32_t beat = 128;  // ticks per beat
constexpr uint32_t bar = 4 * beat;
constexpr int bars = 8;

LaneEvent note(uint32_t tick, int number, int velocity) {
  return LaneEvent{tick, {static_cast<uint8_t>(number), static_cast<uint8_t>(velocity)}};
}
LaneEvent value(uint32_t tick, int v) { return LaneEvent{tick, {static_cast<uint8_t>(v), 0}}; }

// Adds a note-on and its note-off; the lane is sorted afterwards.
void play(std::vector<LaneEvent>& lane, uint32_t tick, uint32_t length, int number, int velocity) {
  lane.push_back(note(tick, number, velocity));
  lane.push_back(note(tick + length, number, 0));
}

// i, VI, III, VII: Am, F, C, G.
const int chordRoots[4] = {45, 41, 48, 43};
const int chordVoicings[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};

void leadPart(ChannelLanes& lanes) {
  lanes.programs = {value(0, 0)};
  // The nine-note motif, twice.
  const int motif[9] = {76, 74, 72, 74, 76, 79, 76, 74, 69};
  for (uint32_t start : {2 * bar, 5 * bar}) {
    for (int i = 0; i < 9; ++i) play(lanes.notes, start + i * beat, beat - 18, motif[i], i == 0 || i == 5 ? 110 : 90);
  }
  // Vibrato grows over the second phrase; delay send and volume set once.
  for (uint32_t t = 0; t <= 8; ++t) lanes.controllers[0].push_back(value(5 * bar + t * beat, static_cast<int>(t * 10)));
  lanes.controllers[5] = {value(0, 50)};
  lanes.controllers[6] = {value(0, 100), value(7 * bar, 80)};
}

void padPart(ChannelLanes& lanes) {
  lanes.programs = {value(0, 1)};
  for (int b = 0; b < bars; ++b) {
    for (int n : chordVoicings[b % 4]) play(lanes.notes, b * bar, bar - 8, n, 80);
  }
  // A filter sweep up over the first half and back down over the second, every half beat.
  for (uint32_t t = 0; t < bars * 8; ++t) {
    const uint32_t up = t < bars * 4 ? t : bars * 8 - t;
    lanes.controllers[1].push_back(value(t * beat / 2, static_cast<int>(up * 3)));
  }
  lanes.controllers[2] = {value(0, 64), value(4 * bar, 100)};
}

void bassPart(ChannelLanes& lanes) {
  lanes.programs = {value(0, 2)};
  for (int b = 0; b < bars; ++b) {
    for (int e = 0; e < 8; ++e) play(lanes.notes, b * bar + e * beat / 2, beat / 2 - 8, chordRoots[b % 4], e % 2 == 0 ? 110 : 85);
  }
  lanes.controllers[3] = {value(0, 40), value(4 * bar, 70)};
  lanes.controllers[4] = {value(0, 64), value(6 * bar, 50)};
}

void bellPart(ChannelLanes& lanes) {
  lanes.programs = {value(0, 3)};
  // A rising arpeggio of each chord over the second half, one note every two beats.
  for (int b = 4; b < bars; ++b) {
    const int* chord = chordVoicings[b % 4];
    play(lanes.notes, b * bar, 2 * beat, chord[1] + 12, 90);
    play(lanes.notes, b * bar + 2 * beat, 2 * beat, chord[2] + 12, 75);
  }
}

void hatPart(ChannelLanes& lanes) {
  lanes.programs = {value(0, 4)};
  // Eighths from the second bar, the off-beats softer.
  for (uint32_t e = 8; e < bars * 8; ++e) play(lanes.notes, e * beat / 2, beat / 4, 60, e % 2 == 0 ? 100 : 70);
}

// The words of the speech text, each spoken on one note of the speech channel: "!" waits for the
// note to start, "_" holds the word's last sound until the note ends. Digits stretch a phoneme.
const char spokenText[] = "!n2ayn_!l2aemps_!2ahnder_!2ax_!kway2axt_!h2aarber_";

// "nine lamps under a quiet harbor", twice: once at the usual speed, once faster and with the
// formants raised. Controller 4 below 63 restarts text 0; from 63 up it sets the speed (66 is the
// usual 3 control steps per unit); controller 5 scales the formant frequencies (64 leaves them).
void voicePart(ChannelLanes& lanes) {
  lanes.programs = {value(0, 5)};
  struct Word {
    uint32_t beat8;   // start, in eighths of a beat from the phrase start
    uint32_t length;  // in eighths of a beat
    int pitch;
  };
  const Word words[6] = {{0, 7, 57}, {8, 7, 57}, {16, 7, 55}, {24, 3, 57}, {28, 11, 59}, {40, 20, 57}};
  for (uint32_t start : {3 * bar, 6 * bar}) {
    for (const Word& w : words) play(lanes.notes, start + w.beat8 * beat / 8, w.length * beat / 8, w.pitch, 100);
  }
  lanes.controllers[3] = {value(3 * bar - beat, 0), value(3 * bar - beat / 2, 66),
                          value(6 * bar - beat, 0), value(6 * bar - beat / 2, 65)};
  lanes.controllers[4] = {value(0, 64), value(6 * bar - beat / 2, 74)};
}

void sortLanes(ChannelLanes& lanes) {
  // Stable, so a note-off and a note-on on one tick keep their order (off first when added first).
  const auto byTick = [](const LaneEvent& a, const LaneEvent& b) { return a.tick < b.tick; };
  std::stable_sort(lanes.notes.begin(), lanes.notes.end(), byTick);
  for (auto& c : lanes.controllers) std::stable_sort(c.begin(), c.end(), byTick);
}

SongImageSpec provisionalSong() {
  SongImageSpec spec;
  spec.ticksPerBeat = beat;
  spec.tempos = {{0, 545455}, {7 * bar, 600000}};  // 110 beats per minute, broadening to 100 in the last bar
  leadPart(spec.channels[0]);
  padPart(spec.channels[1]);
  bassPart(spec.channels[2]);
  bellPart(spec.channels[3]);
  hatPart(spec.channels[9]);
  voicePart(spec.channels[15]);
  for (ChannelLanes& lanes : spec.channels) sortLanes(lanes);
  spec.lengthTicks = 0;
  for (const ChannelLanes& lanes : spec.channels) {
    if (!lanes.notes.empty() && lanes.notes.back().tick > spec.lengthTicks) spec.lengthTicks = lanes.notes.back().tick;
  }
  spec.globals = globalParams();
  spec.patchMap = patchMap({leadPatch(), padPatch(), bassPatch(), bellPatch(), hatPatch(), voicePatch()});
  spec.texts = {spokenText};
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_provisional_song OUTPUT\n");
    return 2;
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!writeSongImage(provisionalSong(), image, error)) {
    std::fprintf(stderr, "make_provisional_song: %s\n", error.c_str());
    return 1;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_provisional_song: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
