/*
 * Holds the song image validator to its limits from both sides. A small valid image is broken
 * either by overwriting bytes or by changing its spec before it is written, and each rejection is
 * compared with its full message, byte offset included. Another test accepts values that sit
 * exactly on the limits. The last two tests truncate and randomly damage a richer song, and
 * damaged images that still pass are played through the real renderer. The fixed offsets used here
 * depend on the base image keeping its 256-byte layout.
 */
#include "song/image_validator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "song/sequencer.h"
#include "song/song_image.h"
#include "song/song_renderer.h"
#include "tests/song/fixtures.h"

namespace {

// Validates a copy in a buffer of exactly size bytes, so that the sanitizers see any read past it.
bool validateExact(const std::vector<uint8_t>& bytes, size_t size, std::string& message, ImageLayout* layout = nullptr) {
  // The size may be smaller than the vector but not larger. With size 0 the array is empty, and
  // the validator may not read even one byte of it.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  for (size_t i = 0; i < size; ++i) copy[i] = bytes[i];
  return validateSongImage(copy.get(), size, message, layout);
}

// Overwrites four bytes in place, low byte first. The image keeps its length, so everything after
// the word stays at its offset.
void patchWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One TempoRecord, channel 0 with two notes, 22 GlobalParams bytes, a one-Patch PatchMap, no speech.
// Offsets: TempoMap 12, channel 0 at 22 (note planes 26..35, program count 36, bend count 40,
// controller counts 44..68), channels 1..15 at 72..131, globalsSize 132, patchMapSize 158 with the
// PatchMap at 162..251, speechSize 252, 256 bytes in all.
SongImageSpec baseSpec() {
  SongImageSpec imageSpec = emptySpec(1);
  imageSpec.tempos = {{0, 500000}};
  imageSpec.channels[0].notes = {event(0, 60, 100), event(10, 60, 0)};
  return imageSpec;
}

std::vector<uint8_t> baseImage() { return writeOrDie(baseSpec()); }

TEST(ImageValidator, AcceptsTheBaseImageAndDescribesIt) {
  const std::vector<uint8_t> image = baseImage();
  // The offsets in the tests below are written out as numbers, so a change of layout should show
  // up here first.
  ASSERT_EQ(image.size(), 256u);
  std::string message;
  ImageLayout layout{};
  ASSERT_TRUE(validateExact(image, image.size(), message, &layout)) << message;
  // Channel 0 takes 50 bytes: a 4-byte note count, two events of 5 bytes, and nine more counts of
  // 4 bytes for the empty lanes. 22 + 50 = 72.
  EXPECT_EQ(layout.tracks[1].offset, 72u);
  EXPECT_EQ(layout.globalsSizeOffset, 132u);
  EXPECT_EQ(layout.patchMapSizeOffset, 158u);
  EXPECT_EQ(layout.speechSizeOffset, 252u);
  EXPECT_EQ(layout.end, 256u);
  // The TempoRecord and the first note share tick 0, so there are two steps: tick 0 and tick 10.
  EXPECT_EQ(layout.steps, 2u);
  // Status, note number, velocity and the terminator.
  EXPECT_EQ(layout.largestBuffer, 4u);
  // 500000 * 441 / (128 * 10000) = 172.265625 frames per tick; ten ticks are 1722.65625, and the
  // fraction is dropped.
  EXPECT_EQ(layout.endFrame, 1722u);  // 10 ticks of 172.265625 frames
}

struct RuleCase {
  const char* rule;
  std::vector<uint8_t> image;
  std::string message;
};

std::vector<RuleCase> ruleCases() {
  std::vector<RuleCase> cases;
  // For damage that the size fields should catch: one word changes, while the length and all the
  // other bytes stay those of the valid image.
  const auto patched = [](size_t offset, uint32_t value) {
    std::vector<uint8_t> image = baseImage();
    patchWord(image, offset, value);
    return image;
  };
  // For rules that need a differently shaped image. Offsets after the changed part can move, so
  // the expected messages count with the new layout. The changes must be lambdas without captures,
  // since they are passed as plain function pointers.
  const auto written = [](void (*change)(SongImageSpec&)) {
    SongImageSpec imageSpec = baseSpec();
    change(imageSpec);
    return writeOrDie(imageSpec);
  };
  {
    std::vector<uint8_t> image = baseImage();
    image.resize(2);
    cases.push_back({"file shorter than a header word", image,
                     "byte 0: ticksPerBeat reaches past the end of the file (2 bytes)"});
  }
  cases.push_back({"TempoMap past the end", patched(8, 1000),
                   "byte 8: tempoCount 1000 needs 10000 bytes from byte 12, past the end of the file (256 bytes)"});
  cases.push_back({"note lane past the end", patched(22, 1000),
                   "byte 22: channel 0 note lane of 1000 events needs 5000 bytes from byte 26, past the end of the "
                   "file (256 bytes)"});
  // 0x40000000 events of 4 bytes are exactly 2^32 bytes, which a 32-bit product would wrap to 0
  // and accept.
  cases.push_back({"controller lane past the end (count times planes beyond 32 bits)", patched(68, 0x40000000),
                   "byte 68: channel 0 controller 7 lane of 1073741824 events needs 4294967296 bytes from byte 72, "
                   "past the end of the file (256 bytes)"});
  cases.push_back({"globalsSize above the limit", patched(132, 16385), "byte 132: globalsSize 16385 is above 16384"});
  // The size fields are read as signed, so all bits set is reported as -1 and not as a size above
  // the limit.
  cases.push_back({"globalsSize negative", patched(132, 0xFFFFFFFF), "byte 132: globalsSize -1 is below 0"});
  cases.push_back({"GlobalParams shorter than 22 bytes",
                   written([](SongImageSpec& s) { s.globals.resize(21); }),
                   "byte 132: globalsSize 21 is below the 22 bytes the Synth reads"});
  // 200 is a permitted size in itself, but 136 + 200 = 336 lies past byte 256, so this reaches the
  // check against the file's end.
  cases.push_back({"GlobalParams past the end", patched(132, 200),
                   "byte 132: globalsSize 200 needs 200 bytes from byte 136, past the end of the file (256 bytes)"});
  cases.push_back({"patchMapSize above the limit", patched(158, 1048577),
                   "byte 158: patchMapSize 1048577 is above 1048576"});
  cases.push_back({"patchMapSize negative", patched(158, 0x80000000),
                   "byte 158: patchMapSize -2147483648 is below 0"});
  cases.push_back({"PatchMap past the end", patched(158, 1000),
                   "byte 158: patchMapSize 1000 needs 1000 bytes from byte 162, past the end of the file (256 bytes)"});
  cases.push_back({"speech section past the end", patched(252, 5),
                   "byte 252: speechSize 5 needs 5 bytes from byte 256, past the end of the file (256 bytes)"});
  {
    std::vector<uint8_t> image = baseImage();
    // Keeps bytes 252 and 253 only, half of the speechSize word.
    image.resize(254);
    cases.push_back({"speechSize cut off", image, "byte 252: speechSize reaches past the end of the file (254 bytes)"});
  }
  cases.push_back({"speech section too small for textCount",
                   written([](SongImageSpec& s) { s.rawSpeechSection = std::vector<uint8_t>{0, 0, 0}; }),
                   "byte 252: speechSize 3 cannot hold the 4-byte textCount"});
  cases.push_back({"more than 256 texts", written([](SongImageSpec& s) {
                     std::vector<uint8_t> section = {1, 1, 0, 0};  // 257
                     // 0x0408 is 1032, the section's size before its last byte: 4 + 257 * 4. All
                     // the entries point at the one NUL added below, so the count is the only
                     // thing wrong.
                     for (int i = 0; i < 257; ++i) section.insert(section.end(), {0x08, 0x04, 0, 0});
                     section.push_back(0);
                     s.rawSpeechSection = section;
                   }),
                   "byte 256: textCount 257 is above 256"});
  // Three texts need 4 + 3 * 4 = 16 bytes before any characters, and the section has 9.
  cases.push_back({"text offsets past the section",
                   written([](SongImageSpec& s) { s.rawSpeechSection = std::vector<uint8_t>{3, 0, 0, 0, 8, 0, 0, 0, 0}; }),
                   "byte 256: textCount 3 needs 16 bytes of offsets, past the end of the 9-byte speech section"});
  // Offset 9 equals the section's size, the first position outside it; the NUL at offset 8 would
  // have been accepted.
  cases.push_back({"text offset past the section",
                   written([](SongImageSpec& s) { s.rawSpeechSection = std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0, 0}; }),
                   "byte 260: speech text 0 offset 9 lies past the end of the 9-byte speech section"});
  cases.push_back({"text without its NUL",
                   written([](SongImageSpec& s) {
                     s.rawSpeechSection = std::vector<uint8_t>{1, 0, 0, 0, 8, 0, 0, 0, 'a', 'b'};
                   }),
                   "byte 260: speech text 0 at offset 8 has no NUL inside the speech section"});
  cases.push_back({"ticksPerBeat 0", patched(0, 0), "byte 0: ticksPerBeat is 0"});
  // 429497 * 10000 = 4294970000 is above 4294967295, while 429496 * 10000 = 4294960000 still fits.
  cases.push_back({"tickDivisor beyond 32 bits", patched(0, 429497),
                   "byte 0: ticksPerBeat 429497 times 10000 overflows 32 bits"});
  // The record starts at byte 12 with a 3-byte tick, so its tempo is the word at 15. 9739155 * 441
  // = 4294967355 no longer fits 32 bits; 9739154 * 441 = 4294966914 does.
  cases.push_back({"tempo above the limit", patched(15, 9739155),
                   "byte 15: TempoRecord 0: 9739155 microseconds per beat is above 9739154"});
  {
    std::vector<uint8_t> image = baseImage();
    // Three tick planes of two bytes each come first, so the note-number plane starts at 32.
    image[26 + 3 * 2 + 0] = 200;  // note-number plane, event 0
    cases.push_back({"note number above 127", image, "byte 32: channel 0 note lane event 0: note number 200 is above 127"});
  }
  {
    std::vector<uint8_t> image = baseImage();
    // Velocities are stored as differences modulo 256. The valid byte here is 156, which takes 100
    // back to 0; 100 takes it to 200 instead.
    image[26 + 2 * 4 + 1] = 100;  // velocity plane, event 1: 100 + 100
    cases.push_back({"velocity above 127", image, "byte 35: channel 0 note lane event 1: velocity 200 is above 127"});
  }
  // The program count shifts the PatchMap's size field to 162.
  cases.push_back({"program without a Patch",
                   written([](SongImageSpec& s) { s.channels[0].programs = {event(0, 100)}; }),
                   "byte 162: program 100 has no entry in the 90-byte PatchMap"});
  // Channel 0 has notes but no program event, so it plays program 0, and that needs a Patch even
  // though the song never names it.
  cases.push_back({"program 0 without a PatchMap", written([](SongImageSpec& s) { s.patchMap.clear(); }),
                   "byte 158: program 0 has no entry in the 0-byte PatchMap"});
  // A Patch without routes takes 86 bytes: 10 + 86 = 96 is past the 90-byte map, where 4 + 86 just
  // fits.
  cases.push_back({"Patch starting too late", patched(162, 10),
                   "byte 162: program 0: its Patch at offset 10 does not fit the 90-byte PatchMap"});
  {
    std::vector<uint8_t> image = baseImage();
    // Each route adds 3 bytes, so the Patch would end at 4 + 86 + 15 = 105.
    image[162 + 4 + 85] = 5;  // routeCount of the only Patch
    cases.push_back({"Patch routes past the PatchMap", image,
                     "byte 162: program 0: its Patch at offset 4 with 5 routes does not fit the 90-byte PatchMap"});
  }
  {
    // No TempoMap: channel 0's note planes start at 16; note 2047 (the 2048th) does not fit.
    SongImageSpec imageSpec = emptySpec();
    // One status byte, 2048 pairs and the terminator make 4098 bytes. The modulo keeps the note
    // numbers within 127, so that only the buffer rule is broken.
    for (uint32_t i = 0; i < 2048; ++i) imageSpec.channels[0].notes.push_back(event(0, i % 128, 1));
    cases.push_back({"step beyond the MidiBuffer", writeOrDie(imageSpec),
                     "byte 2063: the step at tick 0 needs more than the 4096-byte MidiBuffer"});
  }
  {
    // 10001 ticks at 4294966914 / 10000 frames per tick.
    SongImageSpec imageSpec = baseSpec();
    // One tick per beat at the highest tempo value makes the longest tick per event distance:
    // 429496.6914 frames. 10001 of them pass 2^32 = 4294967296, while 10000 stay below it.
    imageSpec.ticksPerBeat = 1;
    imageSpec.tempos = {{0, 9739154}};
    imageSpec.channels[0].notes = {event(0, 60, 1), event(10001, 60, 0)};
    cases.push_back({"distance of 2^32 frames", writeOrDie(imageSpec),
                     "byte 27: the 4295396410 frames from tick 0 to tick 10001 are 2^32 or more"});
  }
  {
    // 257 controller events 2^24 - 1 ticks apart: the last lies past tick 4294967294. Controller 1's
    // planes start at 33 when there is no TempoMap and one note.
    SongImageSpec imageSpec = emptySpec();
    imageSpec.channels[0].notes = {event(0, 60, 1)};
    imageSpec.channels[0].controllers[0].assign(257, event(0, 1));
    std::vector<uint8_t> image = writeOrDie(imageSpec);
    // Fills the three tick planes of the lane, making each difference 16777215. Event 255 then
    // stands at 256 * 16777215 = 4294967040, still allowed, and event 256 is the first beyond the
    // limit.
    for (size_t i = 0; i < 3 * 257; ++i) image[33 + i] = 0xFF;
    cases.push_back({"tick beyond 32 bits", image,
                     "byte 289: channel 0 controller 1 lane event 256: tick 4311744255 is above 4294967294"});
  }
  return cases;
}

TEST(ImageValidator, RejectsEachRuleWithItsOffset) {
  for (const RuleCase& c : ruleCases()) {
    // An empty image means the writer refused the spec. It would be rejected for its length and
    // hide the rule under test.
    ASSERT_FALSE(c.image.empty()) << c.rule;
    std::string message;
    EXPECT_FALSE(validateExact(c.image, c.image.size(), message)) << c.rule;
    // Comparing the whole text ties each case to its own rule; a rejection for another reason, or
    // at another offset, fails.
    EXPECT_EQ(message, c.message) << c.rule;
  }
}

// The GlobalParams of the base image stand at 136..157, its only Patch at 166.
TEST(ImageValidator, RefusesParameterBytesOutsideWhatTheirUnitsTake) {
  struct Case {
    size_t offset;
    uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      // The master low cut's feedback leaves 0..1 and the mix diverges.
      {136 + 11, 255, "byte 147: GlobalParams byte 11 (master.low_cut) is 255, above 127"},
      {136 + 0, 128, "byte 136: GlobalParams byte 0 (reverb.time) is 128, above 127"},
      {136 + 21, 128, "byte 157: GlobalParams byte 21 (master.comp.gain) is 128, above 127"},
      // A pan above 128 takes the square root of a negative number.
      {166 + 0, 200, "byte 166: program 0: Patch byte 0 (pan) is 200, above 127"},
      {166 + 58, 128, "byte 224: program 0: Patch byte 58 (phase_reset) is 128, above 127"},
      {166 + 83, 255, "byte 249: program 0: Patch byte 83 (comp.gain) is 255, above 127"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = baseImage();
    image[c.offset] = c.value;
    std::string message;
    EXPECT_FALSE(validateExact(image, image.size(), message)) << c.message;
    EXPECT_EQ(message, c.message);
  }
  // Only a Patch that a channel can select has to hold playable bytes. With a program lane the
  // A program event moves the PatchMap 4 bytes on, to 166; program 1's Patch lies 8 + 86 bytes into it.
  SongImageSpec imageSpec = baseSpec();
  // Two table entries take 8 bytes, so program 1's Patch starts at 8 + 86 = 94 in the map.
  imageSpec.patchMap = plainPatchMap(2);
  imageSpec.patchMap[8 + 86 + 5] = 200;
  std::string message;
  const std::vector<uint8_t> unselected = writeOrDie(imageSpec);
  // No channel has a program event, so only program 0 is selected and the 200 in program 1 is
  // tolerated.
  EXPECT_TRUE(validateExact(unselected, unselected.size(), message)) << message;
  // The same bytes become an error once a channel selects program 1: 166 + 94 + 5 = 265.
  imageSpec.channels[0].programs = {event(0, 1)};
  const std::vector<uint8_t> selected = writeOrDie(imageSpec);
  EXPECT_FALSE(validateExact(selected, selected.size(), message));
  EXPECT_EQ(message, "byte 265: program 1: Patch byte 5 (osc1.detune) is 200, above 127");
}

TEST(ImageValidator, AcceptsTheLimitsThemselves) {
  struct Case { const char* limit; void (*change)(SongImageSpec&); };
  const Case cases[] = {
      {"ticksPerBeat 429496", [](SongImageSpec& s) { s.ticksPerBeat = 429496; }},
      {"tempo 9739154", [](SongImageSpec& s) { s.tempos = {{0, 9739154}}; }},
      {"2047 notes on one tick fill the MidiBuffer",
       [](SongImageSpec& s) {
         // Without the tempo and the two base notes the step holds just the 2047 notes: 1 + 2 *
         // 2047 + 1 = 4096 bytes.
         s.tempos.clear();
         s.channels[0].notes.clear();
         for (uint32_t i = 0; i < 2047; ++i) s.channels[0].notes.push_back(event(0, i % 128, 1));
       }},
      {"4294966914 frames between two steps",
       [](SongImageSpec& s) {
         s.ticksPerBeat = 1;
         s.tempos = {{0, 9739154}};
         // 10000 ticks of 429496.6914 frames are 4294966914, which is 382 below 2^32.
         s.channels[0].notes = {event(0, 60, 1), event(10000, 60, 0)};
       }},
      {"GlobalParams of 16384 bytes", [](SongImageSpec& s) { s.globals.assign(16384, 0); }},
      {"256 texts", [](SongImageSpec& s) { s.texts.assign(256, "a"); }},
      {"unused speech section", [](SongImageSpec& s) { s.rawSpeechSection = std::vector<uint8_t>(8192, 0xFF); }},
      {"no TempoRecord", [](SongImageSpec& s) { s.tempos.clear(); }},
      {"every parameter byte at 127 and a polyphony of 255",
       [](SongImageSpec& s) {
         s.globals.assign(22, 127);
         s.patchMap = plainPatchMap(1);
         // Covers Patch bytes 0 to 83. Byte 84, the polyphony, may go up to 255 and is set below;
         // byte 85, the route count, stays 0 so that the Patch still ends with the map.
         for (size_t i = 4; i < 4 + 84; ++i) s.patchMap[i] = 127;
         s.patchMap[4 + 84] = 255;
       }},
      {"programs that have Patches",
       [](SongImageSpec& s) {
         s.patchMap = plainPatchMap(3);
         // Tick 5 has no note, so the second program makes a step of its own; program 0 is not
         // selected before the first note.
         s.channels[0].programs = {event(0, 2), event(5, 1)};
       }},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh spec, so no limit carries over into the next one.
    SongImageSpec imageSpec = baseSpec();
    c.change(imageSpec);
    const std::vector<uint8_t> image = writeOrDie(imageSpec);
    ASSERT_FALSE(image.empty()) << c.limit;
    std::string message;
    EXPECT_TRUE(validateExact(image, image.size(), message)) << c.limit << ": " << message;
  }
}

TEST(ImageValidator, RejectsEveryTruncationWithoutReadingPastIt) {
  const std::vector<uint8_t> image = writeOrDie(smallSong());
  std::string message;
  // The whole image has to pass first, or the rejections below would not show that the cut caused
  // them.
  ASSERT_TRUE(validateExact(image, image.size(), message)) << message;
  for (size_t size = 0; size < image.size(); ++size) {
    message.clear();
    EXPECT_FALSE(validateExact(image, size, message)) << size;
    // rfind with position 0 matches only at the start of the text, so each message has to open
    // with an offset.
    EXPECT_EQ(message.rfind("byte ", 0), 0u) << size << ": " << message;
  }
}

// Plays a validated image through the real parser, Sequencer and engine, in a buffer of its exact size.
void playValidated(const uint8_t* image) {
  // One renderer serves all the accepted images, so open has to cope with a song left off partway
  // by the limit below.
  static SongRenderer renderer;
  renderer.open(image);
  renderer.play();
  StereoFrame buffer[512];
  // At most 64 * 512 = 32768 frames are played, about 0.74 seconds at 44100 per second. Damage can
  // stretch a song enormously, and this bounds the time of each round.
  for (int i = 0; i < 64 && renderer.playing; ++i) renderer.render(buffer, 512);
}

TEST(ImageValidator, DamagedImagesAreRejectedOrSafeToPlay) {
  // Random byte damage to a valid image: the validator never reads past the buffer, and whatever it
  // accepts plays without a fault (the sanitizer run checks both).
  const std::vector<uint8_t> original = writeOrDie(smallSong());
  // A fixed start value makes each run damage the same bytes, so a failing round can be repeated.
  uint32_t random = 12345;
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[original.size()]);
    for (size_t i = 0; i < original.size(); ++i) copy[i] = original[i];
    // Between 1 and 4 writes per round. They may hit the same byte twice or store the value
    // already there.
    const int damage = 1 + round % 4;
    for (int d = 0; d < damage; ++d) {
      random = random * 1664525u + 1013904223u;
      // The low bits of such a generator repeat after short periods, so the position leaves out
      // the lowest 8 and the value below uses the top 8.
      const size_t at = (random >> 8) % original.size();
      random = random * 1664525u + 1013904223u;
      copy[at] = static_cast<uint8_t>(random >> 24);
    }
    std::string message;
    // Either verdict is fine here. An accepted image must play, and a rejected one must name an
    // offset.
    if (validateSongImage(copy.get(), original.size(), message)) {
      ++accepted;
      playValidated(copy.get());
    } else {
      EXPECT_EQ(message.rfind("byte ", 0), 0u) << message;
    }
  }
  // If the validator refused every damaged image, the playing half of this test would never run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
