#pragma once
#include <cstdint>

#include "dsp/sample_rate.h"
#include "song/song_image.h"

// The MidiBuffer: the messages of one Sequencer step with running status, ended by midiEnd.
constexpr uint32_t midiBufferSize = 4096;
constexpr uint8_t midiEnd = 0xFD;

constexpr uint32_t noPendingTick = 0xFFFFFFFF;
// Microseconds per beat to samples per beat times 10000: songSampleRate / 1000000 * 10000.
constexpr uint32_t tempoPerMicrosecond = songSampleRate / 100;
static_assert(songSampleRate % 100 == 0, "the tempo conversion is exact");
// 500000 microseconds per beat (120 beats per minute) as samples per beat times 10000.
constexpr uint32_t defaultTempo = 500000 * tempoPerMicrosecond;

// Cursor of one event lane: the next event to send and the lane's running values.
struct LaneCursor {
  uint32_t eventIndex;
  const uint8_t* position;  // the event's byte in plane 0; plane k is at position + k * count
  uint32_t nextTick;        // absolute tick of that event, while eventIndex < count
  uint8_t values[2];        // note and velocity, program, bend LSB and MSB, or controller value
};

// Lane order inside a ChannelCursor.
constexpr int noteLane = 0;
constexpr int programLane = 1;
constexpr int bendLane = 2;
constexpr int firstControllerLane = 3;  // controllers 1..7 follow in order
constexpr int lanesPerChannel = 10;

struct ChannelCursor {
  LaneCursor lanes[lanesPerChannel];
};

// What one Sequencer step played.
struct SequencerStep {
  const uint8_t* midi;  // the step's MidiBuffer, ended by midiEnd; null when the song had ended before
  bool last;            // no event is pending after this step: the song has ended
};

// Turns the SongDesc's event lanes into MidiBuffers at their ticks. It reads the song and writes
// only its own cursors and MidiBuffer: what the steps are played on is the caller's business.
struct Sequencer {
  const SongDesc* song;
  uint32_t currentTick;    // tick of the last step
  uint32_t nextEventTick;  // earliest pending tick of any lane or TempoRecord; noPendingTick when none
  uint32_t tempoIndex;     // next TempoRecord to apply
  uint32_t nextTempoTick;  // its tick, while tempoIndex < tempoCount
  uint32_t tempo;          // samples per beat times 10000
  bool ended;              // the last step has been played; step does nothing more
  ChannelCursor channels[16];
  uint8_t midiBuffer[midiBufferSize];

  // Rewinds to tick 0 of song, which must stay alive while the Sequencer steps through it.
  void reset(const SongDesc& song);
  // Plays the next pending tick into midiBuffer. After the last step it plays nothing.
  SequencerStep step();
};
