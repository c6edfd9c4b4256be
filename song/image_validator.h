#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "synth/param_schema.h"

// Where one event lane lies in an image: its count field, its count and its plane 0.
struct LaneLayout {
  size_t countOffset;
  uint32_t count;
  size_t planes;
};

// Byte offsets of an image's parts, as found by validateSongImage. Lanes in the order of the
// Sequencer's ChannelCursor: notes, programs, bends, controllers 1..7. A channel without notes has
// only its note lane's count.
struct ImageLayout {
  uint32_t ticksPerBeat;
  uint32_t lengthTicks;
  uint32_t tempoCount;
  struct Track {
    size_t offset;
    LaneLayout lanes[10];
  } tracks[16];
  size_t globalsSizeOffset;
  uint32_t globalsSize;
  size_t patchMapSizeOffset;
  uint32_t patchMapSize;
  size_t speechSizeOffset;
  uint32_t speechSize;
  size_t end;  // first byte after the speech section; later bytes are not part of the song
  // From the dry run of the Sequencer over the whole song.
  uint32_t steps;          // steps from play to the end of the song
  uint32_t largestBuffer;  // bytes of the largest MidiBuffer, terminator included
  uint64_t endFrame;       // frame of the step that ends the song, counted from play
  uint32_t longestGapFrames;  // the most frames between two steps
  uint32_t longestGapTick;    // tick of the step that begins that gap
};

// Checks an image that comes from outside the program against everything the parser, the Sequencer,
// the transport and the Synth rely on, without reading outside the size bytes at image; that includes
// every GlobalParams byte and every parameter byte of a Patch that a channel can select within the
// range that keeps its unit finite (synth/param_schema.h). On failure,
// message is one line: "byte OFFSET: what is wrong". On success, layout (when given) is filled.
bool validateSongImage(const uint8_t* image, size_t size, std::string& message, ImageLayout* layout = nullptr);

// Patch bytes before the routes: voice and channel parameters, polyphony, routeCount.
constexpr uint32_t patchHeaderBytes = schema::routesPosition;
constexpr uint32_t routeBytes = schema::routeSize;
// GlobalParams bytes the Synth reads.
constexpr uint32_t globalParamsBytes = schema::globalParamCount;
// Largest microseconds per beat whose tempo (times 441) still fits 32 bits.
constexpr uint32_t maxMicrosecondsPerBeat = 9739154;
