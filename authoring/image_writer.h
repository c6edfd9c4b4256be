#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A SongImage described by absolute ticks and values, for writing images (tests, song generators, the
// song compiler) and for reading them back (decompiling).

struct TempoRecordSpec {
  uint32_t tick;
  uint32_t microsecondsPerBeat;
  uint8_t numerator = 4, denominator = 4, third = 8;
};

// One event at an absolute tick. values: note and velocity, program, bend LSB and MSB, or controller value.
struct LaneEvent {
  uint32_t tick;
  uint8_t values[2];
};

struct ChannelLanes {
  std::vector<LaneEvent> notes, programs, bends;
  std::vector<LaneEvent> controllers[7];  // controllers[k] is controller k + 1
};

struct SongImageSpec {
  uint32_t ticksPerBeat = 128;
  uint32_t lengthTicks = 0;
  std::vector<TempoRecordSpec> tempos;  // ascending ticks; written as deltas
  ChannelLanes channels[16];            // a channel without notes is written as the 4-byte empty track
  std::vector<uint8_t> globals;         // raw GlobalParams bytes, 0..16384 of them
  std::vector<uint8_t> patchMap;        // raw PatchMap bytes
  std::vector<std::string> texts;       // speech texts: count, offsets, then the NUL-terminated texts in order
  std::optional<std::vector<uint8_t>> rawSpeechSection;  // when set, written verbatim instead of texts
  std::vector<uint8_t> trailing;        // bytes after the speech section, kept so that reading and writing
                                        // an image gives it back unchanged
};

// The writer's own speech layout: textCount, the offsets, then the texts with their NULs, in order.
// False with a message when the texts do not fit a speech section.
bool layOutTexts(const std::vector<std::string>& texts, std::vector<uint8_t>& section, std::string& error);

// Writes the exact byte format (planes, 24-bit delta times, values delta-coded mod 256). Returns false
// with a message on anything the format cannot hold: ticks going back within a lane or the TempoMap, a
// delta of 2^24 ticks or more, a value above 127, events on a channel without notes, oversized sections.
bool writeSongImage(const SongImageSpec& imageSpec, std::vector<uint8_t>& out, std::string& error);

// The inverse, for decompiling: validates the image, then reads it back into absolute ticks and values.
// The speech section is kept raw when its layout is not the writer's own.
bool readSongImage(const uint8_t* image, size_t size, SongImageSpec& imageSpec, std::string& error);
