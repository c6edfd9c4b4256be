#include "authoring/source_printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/image_validator.h"
#include "authoring/source_compiler.h"
#include "tests/song/fixtures.h"
#include "tests/authoring/source_test_support.h"

// A const at namespace scope is local to its file unless declared extern, so both need the keyword
// to link to a definition elsewhere. The array has no bound here, which is why its size comes as a
// separate symbol.
extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

// Decompiles the image, compiles the source again and compares the bytes.
void expectRoundTrip(const std::vector<uint8_t>& image, const std::string& what, std::string* printed = nullptr) {
  std::string source, error;
  // A failed ASSERT returns from this helper only, so callers that loop go on to their next image.
  // It also leaves *printed untouched.
  ASSERT_TRUE(decompileSongImage(image.data(), image.size(), "song", source, error)) << what << ": " << error;
  MemorySources sources;
  sources.files["song.song"] = source;
  std::vector<uint8_t> again;
  CompileResult result;
  ASSERT_TRUE(sources.compileImage(again, result)) << what << ": " << result.errors[0] << "\n" << source;
  // EXPECT rather than ASSERT, so the source is still handed to the caller when the bytes differ.
  EXPECT_EQ(again, image) << what << "\n" << source;
  if (printed != nullptr) *printed = source;
}

// Writes the spec as an image and checks that it validates, so a later mismatch is not the fault
// of a bad input. It uses EXPECT because ASSERT cannot be used in a function that returns a value;
// after a failure the caller still gets whatever the writer left in out.
std::vector<uint8_t> imageOf(const SongImageSpec& imageSpec) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(writeSongImage(imageSpec, out, error)) << error;
  std::string message;
  EXPECT_TRUE(validateSongImage(out.data(), out.size(), message)) << message;
  return out;
}

// Overwrites four existing bytes, lowest first: 98 becomes 98, 0, 0, 0. It never grows the vector,
// so at + 3 must already be inside it.
void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

TEST(SourcePrinter, TheEmbeddedSongRoundTrips) {
  expectRoundTrip(std::vector<uint8_t>(embeddedSongImage, embeddedSongImage + embeddedSongImageSize), "embedded song");
}

TEST(SourcePrinter, EveryImageFileInTheTreeThatValidatesRoundTrips) {
  namespace fs = std::filesystem;
  int checked = 0;
  for (const char* folder : {"song", "songs", "tests"}) {
    fs::path root = fs::path(HARBOR_SOURCE_DIR) / folder;
    // The directory iterator throws on a missing folder, so this test has to come first.
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".img") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses around the first argument keep this from being parsed as a function
      // declaration.
      std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string message;
      if (!validateSongImage(image.data(), image.size(), message)) continue;
      expectRoundTrip(image, entry.path().string());
      ++checked;
    }
  }
  EXPECT_GE(checked, 1);  // the embedded song's image at least
}

TEST(SourcePrinter, ASongThatExercisesEveryLaneRoundTrips) { expectRoundTrip(imageOf(smallSong()), "small song"); }

// Images the readable form cannot hold as they are: each needs one of the raw forms.
TEST(SourcePrinter, UnusualImagesRoundTripThroughRawForms) {
  // The change is a plain function pointer, which works because none of the lambdas captures
  // anything. Each edits a fresh copy of the small song.
  struct Case {
    const char* what;
    void (*change)(SongImageSpec&);
  };
  const Case cases[] = {
      {"a note-off without its note-on",
       [](SongImageSpec& s) { s.channels[1].notes = {event(0, 40, 0), event(10, 41, 90), event(20, 41, 0)}; }},
      {"a note-on and its note-off on one tick, on first",
       [](SongImageSpec& s) { s.channels[1].notes = {event(5, 50, 80), event(5, 50, 0)}; }},
      {"a note that never ends", [](SongImageSpec& s) { s.channels[1].notes = {event(0, 50, 80)}; }},
      {"note-offs on one tick in the reverse order of their notes",
       [](SongImageSpec& s) {
         s.channels[1].notes = {event(0, 50, 80), event(1, 52, 80), event(9, 52, 0), event(9, 50, 0)};
       }},
      {"bends on one tick and a rising run",
       [](SongImageSpec& s) {
         s.channels[2].notes = {event(0, 60, 1), event(400, 60, 0)};
         s.channels[2].bends = {event(0, 0, 64), event(0, 127, 127), event(10, 0, 0), event(20, 1, 0), event(30, 2, 0),
                                event(40, 3, 0), event(50, 4, 0)};
       }},
      {"controller runs that look like ramps but are not",
       [](SongImageSpec& s) {
         s.channels[2].notes = {event(0, 60, 1), event(400, 60, 0)};
         // One step per tick would give 20 at tick 20 and 30 at tick 30; 21 and 29 miss that line
         // by one. Tick 40 then carries two values, and 127 follows a tick later.
         s.channels[2].controllers[2] = {event(0, 0), event(10, 10), event(20, 21), event(30, 29), event(40, 40),
                                         event(40, 41), event(41, 127)};
       }},
      {"a patch map with a gap, a shared entry and trailing bytes",
       [](SongImageSpec& s) {
         std::vector<uint8_t> map = plainPatchMap(2);  // table of 8, patches at 8 and 94
         map.insert(map.begin() + 8, 4, 0);            // table of 3 entries: 0 -> 12, 1 -> 12, 2 -> 98
         // The four inserted bytes move both patches up by four, from 8 and 94 to 12 and 98. The
         // size is set to exactly 184, so the byte pushed below lies directly behind the last
         // patch.
         map.resize(12 + 86 + 86);
         putWord(map, 0, 12);
         putWord(map, 4, 12);
         putWord(map, 8, 98);
         map.push_back(0xAB);  // a byte after the last patch
         s.patchMap = map;
         s.channels[0].programs = {event(0, 1), event(5, 2)};
       }},
      {"an offset table pointing backwards",
       [](SongImageSpec& s) {
         s.patchMap = plainPatchMap(2);
         // The patches stay where they are and only the table entries swap, so program 0 uses the
         // later patch.
         putWord(s.patchMap, 0, 94);
         putWord(s.patchMap, 4, 8);
       }},
      {"a polyphony above 127 and a route of odd bytes",
       [](SongImageSpec& s) {
         std::vector<uint8_t> map = plainPatchMap(1);
         map[4 + 84] = 200;
         map[4 + 28] = 3;  // crusher: bytes a and b are shown as crush and flip
         map[4 + 30] = 77;
         map[4 + 85] = 2;
         // The 2 in the patch's last byte goes with these six bytes, three for each. With a single
         // patch in the map they can be appended without moving any offset.
         map.insert(map.end(), {13, 200, 84, 12, 0, 255});
         s.patchMap = map;
       }},
      {"a patch that no channel selects with a byte above 127",
       [](SongImageSpec& s) {
         s.patchMap = plainPatchMap(4);  // the song selects programs 0..2; program 3's patch at 16 + 3 * 86
         s.patchMap[16 + 3 * 86 + 0] = 200;
       }},
      {"globals of 30 bytes, the extra ones above 127",
       [](SongImageSpec& s) {
         s.globals.assign(30, 127);
         s.globals[25] = 255;
         s.globals[29] = 0;
       }},
      {"a speech section with its offsets out of order",
       [](SongImageSpec& s) {
         s.texts.clear();
         // Little-endian words 2, 15 and 12, then characters from byte 12 on: the first offset
         // reaches "m" at 15, the second "aa" at 12.
         s.rawSpeechSection = std::vector<uint8_t>{2, 0, 0, 0, 15, 0, 0, 0, 12, 0, 0, 0, 'a', 'a', 0, 'm', 0};
       }},
      {"a speech section of 8192 bytes, which the player ignores",
       [](SongImageSpec& s) {
         s.texts.clear();
         s.rawSpeechSection = std::vector<uint8_t>(8192, 7);
       }},
      {"no texts at all", [](SongImageSpec& s) { s.texts.clear(); }},
      // The compiler refuses such a text in the readable form: a letter that starts no phoneme.
      {"a text with letters that start no phoneme", [](SongImageSpec& s) { s.texts = {"!xyz_", "!aa_"}; }},
      {"bytes after the speech section", [](SongImageSpec& s) { s.trailing = {1, 2, 3}; }},
      {"a time signature with no whole bar and an odd tempo",
       [](SongImageSpec& s) {
         s.tempos = {{0, 333333, 3, 0, 8}, {100, 7, 5, 16, 96}};
       }},
      {"a length that is not the last event's tick", [](SongImageSpec& s) { s.lengthTicks = 99999; }},
      {"tempo records on one tick and controllers on one tick",
       [](SongImageSpec& s) {
         s.tempos = {{0, 500000}, {0, 600000}, {50, 500000, 6, 8, 24}};
         // Events on one tick must keep their order: sorting these by value would change the
         // bytes.
         s.channels[3].controllers[6] = {event(0, 100), event(0, 90), event(0, 80)};
         s.channels[3].programs = {event(0, 0), event(0, 1)};
       }},
      {"a speech channel with texts chosen beyond the table and speeds",
       [](SongImageSpec& s) {
         s.channels[15].controllers[3] = {event(0, 0), event(1, 62), event(2, 63), event(3, 64), event(4, 127)};
         s.channels[15].controllers[4] = {event(0, 0), event(1, 127)};
       }},
  };
  for (const Case& c : cases) {
    // Starting again from the small song keeps one case's change out of the next.
    SongImageSpec imageSpec = smallSong();
    c.change(imageSpec);
    std::vector<uint8_t> image = imageOf(imageSpec);
    if (image.empty()) continue;
    expectRoundTrip(image, c.what);
  }
}

TEST(SourcePrinter, APlainSongComesBackReadable) {
  // Written by hand in the readable form; its decompiled source must use no raw form.
  MemorySources sources;
  // The names, the pattern and its repeats are there to be lost: the image keeps events, so the
  // printed source is spelled differently from this one.
  sources.files["song.song"] =
      "ticks_per_beat 96\ntempo 1 104 bpm 4/4\ntempo 17 98 bpm\n"
      "globals\n  reverb.time = 90\nend\n"
      "patch pad\n  osc1.mode = saw\n  dist.mode = highpass\n  dist.cutoff = 30\n  route cc1 -> filter1.cutoff +20\nend\n"
      "program 0 = pad\n"
      "text title \"!n ay n _\"\n"
      "pattern chords 1bar\n  vel=80 a2+c3+e3:2 g2+b2+d3:2\nend\n"
      "channel 0\n  program=pad cc7=110\n  play chords x8 chords +5 x8\n  at 1\n  ramp cc1 0 127 over 16bars every 1/2\nend\n"
      "channel 15\n  program=pad say=title c2:3~2@110 d2:1\nend\n";
  std::vector<uint8_t> image;
  CompileResult result;
  ASSERT_TRUE(sources.compileImage(image, result)) << result.errors[0];
  std::string source;
  // If the helper stops early, source stays empty and the searches for readable text below fail.
  expectRoundTrip(image, "plain song", &source);
  // The space in "tick " matters: without it the word would match ticks_per_beat.
  for (const char* raw : {"hex", "on:", "off:", "tick ", " us", "byte "})
    EXPECT_EQ(source.find(raw), std::string::npos) << raw << " in\n" << source;
  // Lengths come back in beats: 16 bars of 4/4 are 64. The title returns as text0, and the notes
  // appear with len, vel and cc7 gathered on their line.
  for (const char* readable : {"ramp cc1 0 127 over 64 every 1/2", "dist.cutoff = 30", "len=2 vel=80 cc7=110 a2+c3+e3 g2+b2+d3",
                               "route cc1 -> filter1.cutoff +20", "say=text0", "tempo 17 98 bpm"})
    EXPECT_NE(source.find(readable), std::string::npos) << readable << " not in\n" << source;
}

TEST(SourcePrinter, ImagesThatDoNotValidateAreRefused) {
  std::vector<uint8_t> image = imageOf(smallSong());
  // imageOf has checked the whole image, so the five missing bytes are the only reason for the
  // refusal.
  image.resize(image.size() - 5);
  std::string source, error;
  EXPECT_FALSE(decompileSongImage(image.data(), image.size(), "song", source, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
