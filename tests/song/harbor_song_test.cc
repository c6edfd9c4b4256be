// The embedded song, "9 lamps under a quiet harbor": the committed image is what its source compiles
// to, and the song keeps what its brief asks of it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "audio/sound_out.h"
#include "song/image_validator.h"
#include "song/sequencer.h"
#include "authoring/source_compiler.h"
#include "song/song_renderer.h"
#include "speech/speech_synth.h"
#include "dsp/noise_seed.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

const std::string songPath = std::string(HARBOR_SOURCE_DIR) + "/songs/harbor/harbor.song";

struct CompiledSong {
  std::vector<uint8_t> image;
  CompileResult result;
  bool ok;
  // Compiles at construction and keeps the outcome. On failure ok is false, and each test that
  // needs the image or its spec stops at its first assertion.
  CompiledSong() { ok = compileSongImage(songPath, image, result); }
};

const CompiledSong& song() {
  // Compiled on the first call and then shared by the tests, so pointers into its spec stay valid
  // from one test to the next.
  static const CompiledSong compiled;
  return compiled;
}

// The Patches of the song's PatchMap, each as its bytes from offset 0.
std::vector<const uint8_t*> patchesOf(const SongImageSpec& imageSpec) {
  std::vector<const uint8_t*> patches;
  const std::vector<uint8_t>& map = imageSpec.patchMap;
  // The offset table has one 4-byte entry per program and the first Patch follows it directly, so
  // the first offset is also the table's size: an offset of 8 means two programs. The map must
  // hold at least that first entry.
  uint32_t count = (map[0] | map[1] << 8 | map[2] << 16 | static_cast<uint32_t>(map[3]) << 24) / 4;
  for (uint32_t p = 0; p < count; ++p) {
    uint32_t offset = map[4 * p] | map[4 * p + 1] << 8 | map[4 * p + 2] << 16 | static_cast<uint32_t>(map[4 * p + 3]) << 24;
    // These pointers aim into the spec's own patchMap, so they hold only while that vector lives
    // unchanged.
    patches.push_back(map.data() + offset);
  }
  return patches;
}

TEST(HarborSong, TheCommittedImageIsWhatItsSourceCompilesTo) {
  // gtest evaluates the streamed text only when an assertion fails, so errors[0] and warnings[0]
  // are not indexed in the passing case, where those lists are empty.
  ASSERT_TRUE(song().ok) << song().result.errors[0];
  EXPECT_TRUE(song().result.warnings.empty()) << song().result.warnings[0];
  std::vector<uint8_t> embedded(embeddedSongImage, embeddedSongImage + embeddedSongImageSize);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images.
  EXPECT_TRUE(embedded == song().image)
      << "song/embedded_song.img is not the compiled songs/harbor/harbor.song; run "
         "harbor-tool compile songs/harbor/harbor.song -o song/embedded_song.img";
}

TEST(HarborSong, FitsItsFormAndSize) {
  ASSERT_TRUE(song().ok);
  std::string message;
  ImageLayout layout;
  ASSERT_TRUE(validateSongImage(song().image.data(), song().image.size(), message, &layout)) << message;
  EXPECT_LE(song().image.size(), 65536u);
  // At 44100 frames per second the bounds of 150 and 240 seconds are 6615000 and 10584000 frames.
  double seconds = static_cast<double>(layout.endFrame) / 44100.0;
  EXPECT_GE(seconds, 150.0);
  EXPECT_LE(seconds, 240.0);
  const SongImageSpec& imageSpec = song().result.imageSpec;
  int playing = 0;
  for (const ChannelLanes& ch : imageSpec.channels) playing += ch.notes.empty() ? 0 : 1;
  EXPECT_GE(playing, 12);
  EXPECT_GE(imageSpec.tempos.size(), 2u);  // a tempo change
  bool laterProgramChange = false;
  for (const ChannelLanes& ch : imageSpec.channels)
    for (const LaneEvent& e : ch.programs) laterProgramChange |= e.tick > 0;
  EXPECT_TRUE(laterProgramChange);
  // The voice: notes on channel 15, controller 4 selecting texts, controller 5 moving the formants.
  const ChannelLanes& voice = imageSpec.channels[15];
  EXPECT_FALSE(voice.notes.empty());
  std::set<int> texts;
  // The array index is the controller number minus one, so [3] is controller 4. Only values up to
  // 62 count as a choice of text, and the set counts a repeated text once.
  for (const LaneEvent& e : voice.controllers[3])
    if (e.values[0] <= 62) texts.insert(e.values[0]);
  EXPECT_GE(texts.size(), 2u);
  EXPECT_GE(voice.controllers[4].size(), 2u);
  EXPECT_GE(imageSpec.texts.size(), 2u);
}

TEST(HarborSong, ItsPatchesUseEveryUnit) {
  ASSERT_TRUE(song().ok);
  const SongImageSpec& imageSpec = song().result.imageSpec;
  std::set<int> oscModes, filterModes, routings, distortionModes, compModes, sources;
  bool ring = false, flanger = false, boost = false, reverb = false, delay = false;
  for (const uint8_t* p : patchesOf(imageSpec)) {
    for (int osc = 0; osc < 3; ++osc) {
      // The oscillators are 6 bytes apart: their modes stand at bytes 2, 8 and 14, their flags at
      // 3, 9 and 15. The ring bit counts only where the mode is not 0.
      oscModes.insert(p[2 + 6 * osc]);
      ring |= p[2 + 6 * osc] != 0 && (p[3 + 6 * osc] & 1) != 0;
    }
    filterModes.insert(p[20]);
    // The second filter's mode counts only when the routing in byte 26 is not 0.
    if (p[26] != 0) filterModes.insert(p[23]);
    // Values other than 0 and 2 are folded into 1, so a routing byte of 5 counts as 1 and the set
    // can be compared exactly with {0, 1, 2}.
    routings.insert(p[26] == 0 || p[26] == 2 ? p[26] : 1);
    distortionModes.insert(p[28]);
    distortionModes.insert(p[64]);
    compModes.insert(p[75]);
    flanger |= p[68] != 64 && p[69] != 64;
    boost |= p[63] > 0;
    reverb |= p[60] > 0;
    delay |= p[61] > 0;
    // Routes take 3 bytes each from byte 86 on, source first, with their count in byte 85. Sources
    // above 12 count as 12.
    for (int r = 0; r < p[85]; ++r) sources.insert(p[86 + 3 * r] > 12 ? 12 : p[86 + 3 * r]);
  }
  for (int mode = 1; mode <= 5; ++mode) EXPECT_TRUE(oscModes.count(mode)) << "oscillator mode " << mode;
  EXPECT_TRUE(ring);
  for (int mode = 1; mode <= 5; ++mode) EXPECT_TRUE(filterModes.count(mode)) << "filter response " << mode;
  EXPECT_EQ(routings, (std::set<int>{0, 1, 2}));
  // Bytes 28 and 64 feed one set; mode 0 is taken out so that it does not count towards the four.
  distortionModes.erase(0);
  EXPECT_GE(distortionModes.size(), 4u);
  EXPECT_TRUE(compModes.count(1) && compModes.count(2)) << "peak and RMS channel compressors";
  EXPECT_TRUE(flanger && boost && reverb && delay);
  EXPECT_NE(imageSpec.globals[13], 0) << "master compressor";
  for (int source : {0, 8, 9, 10, 11, 12}) EXPECT_TRUE(sources.count(source)) << "route source " << source;
  bool controller = false;
  for (int source = 1; source <= 7; ++source) controller |= sources.count(source) > 0;
  EXPECT_TRUE(controller);
}

// Every pitched oscillator sounds at 40 Hz or above for every note its channel plays, so that the low
// end lives where speakers carry it and no oscillator ticks at a sub-audio rate. Note 69 sounds at
// 220 Hz; the voice and oscillator transposes add to the note; noise has no pitch.
TEST(HarborSong, NoPitchedOscillatorPlaysBelowFortyHertz) {
  ASSERT_TRUE(song().ok);
  const SongImageSpec& imageSpec = song().result.imageSpec;
  const std::vector<const uint8_t*> patches = patchesOf(imageSpec);
  for (int ch = 0; ch < 16; ++ch) {
    const ChannelLanes& lanes = imageSpec.channels[ch];
    for (const LaneEvent& note : lanes.notes) {
      // Velocity 0 is a note-off and starts no sound.
      if (note.values[1] == 0) continue;
      uint32_t program = 0;
      // The last change at or before the note wins. One on the same tick counts too, because a
      // step sends programs before notes. Without a change the channel plays program 0.
      for (const LaneEvent& change : lanes.programs)
        if (change.tick <= note.tick) program = change.values[0];
      ASSERT_LT(program, patches.size());
      const uint8_t* p = patches[program];
      for (int osc = 0; osc < 3; ++osc) {
        const int mode = p[2 + 6 * osc];
        if (mode == 0 || mode == 4) continue;  // off, noise
        // Both transposes are stored with 64 as zero. Note 45 with both at 64 gives 220 / 4 = 55
        // Hz; pitch 40 gives about 41.2 Hz and passes, 39 gives about 38.9 Hz and fails.
        const int pitch = note.values[0] + (p[1] - 64) + (p[4 + 6 * osc] - 64);
        const double hertz = 220.0 * std::pow(2.0, (pitch - 69) / 12.0);
        EXPECT_GE(hertz, 40.0) << "channel " << ch << ", note " << int(note.values[0]) << " at tick " << note.tick
                               << ", oscillator " << osc + 1 << " of program " << program;
      }
    }
  }
}

TEST(HarborSong, ControllerLanesMoveFiltersAndVolumes) {
  ASSERT_TRUE(song().ok);
  const SongImageSpec& imageSpec = song().result.imageSpec;
  std::vector<const uint8_t*> patches = patchesOf(imageSpec);
  bool filter = false, volume = false;
  for (const ChannelLanes& ch : imageSpec.channels) {
    // Program 0 is included because a channel plays it until its first program event.
    std::set<int> programs{0};
    for (const LaneEvent& e : ch.programs) programs.insert(e.values[0]);
    for (int k = 0; k < 7; ++k) {
      if (ch.controllers[k].size() < 8) continue;  // a ramp, not a single setting
      for (int program : programs) {
        const uint8_t* p = patches[program];
        for (int r = 0; r < p[85]; ++r) {
          const uint8_t* route = p + 86 + 3 * r;
          // A route counts when its source is this controller, number k + 1, and its amount is not
          // the neutral 64.
          if (route[0] != k + 1 || route[1] == 64) continue;
          filter |= route[2] == 21 || route[2] == 24;
          volume |= route[2] == 59;
        }
      }
    }
  }
  EXPECT_TRUE(filter);
  EXPECT_TRUE(volume);
}

// The voice speaks one syllable per note of channel 15: every note-on must find the text reader
// waiting at a "!" and every note-off at a "_". A syllable longer than its note would shift every
// later word onto the wrong note.
struct VoiceCheck {
  int noteOns = 0, noteOffs = 0;
  std::vector<std::string> faults;
};
// A global, because the listener is a plain function that ignores its void* argument. Nothing
// resets it, so it gathers every step the listener is given.
VoiceCheck voiceCheck;

void checkVoiceStep(void*, const SongRenderer& renderer, const uint8_t* buffer) {
  uint8_t status = 0;
  for (const uint8_t* p = buffer; *p != 0xFD;) {
    // Running status: a byte below 0x80 belongs to the previous status. In 90 3C 64 40 5A FD the
    // pair 40 5A is a second note-on.
    if (*p >= 0x80) status = *p++;
    int kind = status >> 4, channel = status & 15;
    // A program change has one data byte, the other messages two. A wrong length would make the
    // loop lose its place and miss the FD.
    int length = kind == 0xC ? 1 : 2;
    if (kind == 0x9 && channel == 15) {
      bool on = p[1] > 0;
      const char* cursor = renderer.engine.speech.textCursor;
      // The character last read stands just before the cursor. With no text, or at the start of
      // one, there is none; NUL matches neither mark, so the note is recorded as a fault.
      char before = cursor != nullptr && cursor > renderer.engine.speech.textStart ? cursor[-1] : '\0';
      (on ? voiceCheck.noteOns : voiceCheck.noteOffs)++;
      if (before != (on ? '!' : '_'))
        voiceCheck.faults.push_back(std::string(on ? "note-on" : "note-off") + " at tick " +
                                    std::to_string(renderer.sequencer.currentTick) + " found the reader at \"" +
                                    std::string(cursor != nullptr ? cursor : "").substr(0, 12) + "\"");
    }
    p += length;
  }
}

TEST(HarborSong, TheVoiceKeepsInStepWithItsNotes) {
  static SongRenderer renderer;
  renderer.engine.noiseSeeds.useCounter(1);
  // This plays the committed image, not the freshly compiled one; the first test ties the two
  // together.
  renderer.open(embeddedSongImage);
  renderer.listener = checkVoiceStep;
  renderer.play();
  static StereoFrame frames[4096];
  while (renderer.playing) renderer.render(frames, 4096);
  // 27 + 6 = 33 note-ons. The exact count also catches a listener that was never called, which
  // would otherwise pass with no faults.
  EXPECT_EQ(voiceCheck.noteOns, 3 * 9 + 6);  // the title three times, the banner line once
  EXPECT_EQ(voiceCheck.noteOns, voiceCheck.noteOffs);
  for (const std::string& fault : voiceCheck.faults) ADD_FAILURE() << fault;
}

}  // namespace
