#pragma once
#include <cstddef>
#include <cstdint>

// One event lane of a ChannelTrack: its event count and plane 0 of its byte planes. Plane k of event i
// lies at planes[k * count + i].
struct EventLane {
  uint32_t count;
  const uint8_t* planes;
};

// The lanes of one MIDI channel, pointing into the SongImage. A channel with noteCount 0 has no events
// of any kind; of such a channel only notes.count is written.
struct ChannelTrack {
  EventLane notes;           // planes: delta low, middle, high, note delta, velocity delta
  EventLane programs;        // planes: delta low, middle, high, program delta
  EventLane bends;           // planes: delta low, middle, high, LSB delta, MSB delta
  EventLane controllers[7];  // controller k + 1; planes: delta low, middle, high, value delta
};

constexpr uint32_t speechTextSlots = 256;

// The parsed song: counts and pointers into the SongImage; nothing is copied.
struct SongDesc {
  const uint8_t* patchMap;
  uint32_t patchMapSize;  // bytes
  const uint8_t* globals;
  uint32_t ticksPerBeat;
  uint32_t tickDivisor;  // ticksPerBeat * 10000, the divisor of the tick-to-frame conversion
  uint32_t lengthTicks;  // tick of the song's last event; playback does not depend on it
  const uint8_t* tempoMap;
  uint32_t tempoCount;
  ChannelTrack tracks[16];
  const uint8_t* speechSection;  // the textCount field; written only when the section is used
  const char* speechTexts[speechTextSlots];
};

// Limits of the image's section sizes, inclusive.
constexpr int32_t maxGlobalsSize = 16384;
constexpr int32_t maxPatchMapSize = 1048576;
constexpr uint32_t maxSpeechSize = 8191;

// Bytes a TempoRecord and the lanes take per event, one byte per plane.
constexpr uint32_t tempoRecordBytes = 10;
constexpr uint32_t notePlanes = 5;
constexpr uint32_t programPlanes = 4;
constexpr uint32_t bendPlanes = 5;
constexpr uint32_t controllerPlanes = 4;

// Fills desc in one pass over the image. Returns false when the globals or patch-map size is out of
// range (desc then holds what was filled before that check). Counts and offsets are trusted: images
// from outside the program go through validateSongImage first.
bool parseSongImage(const uint8_t* image, SongDesc& desc);

// 32-bit little-endian word at p, from any alignment.
inline uint32_t readWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Delta time of the event whose plane-0 byte is at position, in a lane of count events.
inline uint32_t readDelta(const uint8_t* position, uint32_t count) {
  return static_cast<uint32_t>(position[0]) | static_cast<uint32_t>(position[count]) << 8 |
         static_cast<uint32_t>(position[2 * static_cast<size_t>(count)]) << 16;
}

