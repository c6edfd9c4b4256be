#pragma once
#include <cstdint>

// The MidiBuffer: the messages of one Sequencer step with running status, ended by midiEnd.
constexpr uint32_t midiBufferSize = 4096;
constexpr uint8_t midiEnd = 0xFD;
extern uint8_t midiBuffer[midiBufferSize];

constexpr uint32_t noPendingTick = 0xFFFFFFFF;
// 500000 microseconds per beat (120 beats per minute) as samples per beat at 44100 Hz times 10000.
constexpr uint32_t defaultTempo = 220500000;
// Microseconds per beat to samples per beat times 10000: 44100 / 1000000 * 10000.
constexpr uint32_t tempoPerMicrosecond = 441;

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

// Turns the SongDesc's event lanes into MidiBuffers at their ticks. One global instance in
// zero-initialised storage.
struct Sequencer {
  uint32_t currentTick;    // tick of the last step
  uint32_t nextEventTick;  // earliest pending tick of any lane or TempoRecord; noPendingTick when none
  uint32_t tempoIndex;     // next TempoRecord to apply
  uint32_t nextTempoTick;  // its tick, while tempoIndex < tempoCount
  uint32_t tempo;          // samples per beat at 44100 Hz times 10000
  ChannelCursor channels[16];

  // Rewinds the song to tick 0, clears the transport's remainder and restarts the Synth.
  void reset();
  // Plays the next pending tick into midiBuffer and hands it to the Synth; clears the transport's
  // playing flag at the end of the song. Does nothing while playing is clear.
  void step();
};

extern Sequencer sequencer;

// Called at the end of every step that runs, after its MidiBuffer went to the Synth; offline tools use
// it to list the steps. Null in the player; set it before Transport::open.
using StepListener = void (*)(const uint8_t* buffer);
extern StepListener stepListener;
