#pragma once
#include <cstdint>

#include "dsp/stereo_frame.h"
#include "song/sequencer.h"
#include "song/song_image.h"
#include "synth/synth.h"

struct SongRenderer;

// Called after every step's MidiBuffer went to the engine, with the renderer (its framesRendered
// counts the frames before the step) and the buffer. Offline tools use it to list the steps.
using StepListener = void (*)(void* context, const SongRenderer& renderer, const uint8_t* midi);

// A song played on an engine: the Sequencer's steps go to the Synth on their exact frames, carrying
// the fractional frame from step to step. The player's transport joins one to the sound output;
// tools, tests and benchmarks render through one directly. Each renderer owns its song description,
// sequencer and engine, so two can play side by side. It is large: give it static or heap storage,
// zero-initialised.
struct SongRenderer {
  SongDesc song;
  Sequencer sequencer;
  Synth engine;
  bool usable;               // the last open parsed an image that can play
  bool started;              // the song stands at its beginning or beyond
  bool playing;              // the song has steps left; after the end the engine renders alone
  uint32_t framesUntilStep;  // frames before the next step
  uint32_t remainder;        // fractional frame, in 1/tickDivisor of a frame
  uint64_t framesRendered;   // frames since play
  StepListener listener;     // null: no one listens
  void* listenerContext;

  // Reads the image's layout (nothing is copied: the image must outlive the renderer's use of it)
  // and stands at the song's beginning, as play does. False when it does not parse, or its
  // ticksPerBeat gives no usable divisor; play then starts nothing and render gives silence.
  bool open(const uint8_t* image);
  // Restarts the song and the engine from the beginning; the first step comes with the first frame
  // rendered after it.
  void play();
  // The next count frames: the engine, with each step's messages sent on its frame. Silence when
  // the image could not be used.
  void render(StereoFrame* buffer, uint32_t count);
};
