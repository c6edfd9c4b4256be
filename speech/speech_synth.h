#pragma once
#include <cstdint>

#include "speech/formant_voice.h"
#include "speech/speech_controls.h"

// The formant speech synthesizer joined to the speech channel. It has no pitch of its own: it reshapes
// the sound of the voices on that channel with a resonator bank that follows the phonemes of a text.
// The engine owns one; zero-initialised storage is its state before setSampleRate and init.

constexpr int speechTextCount = 64;  // the text-select controller reaches entry 62 at most

// What a reset of the reader keeps: the rate, the settings the controllers made and the texts.
struct SpeechSettings {
  FormantSettings formant;
  int32_t speed;  // control steps per duration unit, taken when an element starts
  const char* texts[speechTextCount];
};

struct SpeechSynth {
  FormantFrame current;  // settings in use, ramped every sample
  FormantFrame target;   // settings to reach by the end of the block, written by tick
  ResonatorPoles targetPoles[formantResonatorCount];  // what the target's resonators were last given
  ResonatorState resonators[formantResonatorCount];
  float prevSource;  // the voiced source of the previous sample
  uint32_t noiseSeed;
  float noiseState;  // one-pole low-pass state of the noise

  // Text reader.
  int32_t stepsLeft;      // control steps left in the current duration unit
  int32_t elementSlot;    // position 0..3 in the phoneme's element list; 4 or more reads the next item
  int32_t elementFrames;  // duration units left in the current element
  int32_t phoneme;        // phonemeTable index
  int32_t durationScale;  // duration number of the current phoneme, at least 1
  float elementStep;      // 1 / (length of the current element in control steps)
  const char* textStart;
  const char* textCursor;  // next character to read
  int32_t prevElement;     // elementTable indices
  int32_t curElement;
  int32_t waitNoteOn;   // nonzero after "!": stand still until a note-on on the speech channel
  int32_t waitNoteOff;  // nonzero after "_": stand still until a note-off there
  int32_t elementSpeed;  // control steps per duration unit of the element in progress
  // The element that target holds unblended, plus one (0: a blend, or not known), and the frequency
  // scale and rate it was set up for.
  int32_t heldElement;
  float heldScale;
  float heldTwoPiOverRate;

  float dcLow1;  // low-pass states of the two DC blockers
  float dcLow2;
  ResonatorState outputResonator;
  SpeechSettings settings;

  void setSampleRate(uint32_t sampleRate);
  void init();
  void reset();
  void tick();
  void render(float* buffer, int frames);  // interleaved speech-channel frames, in place
  void noteOn();
  void noteOff();
  void controller(uint32_t number, uint32_t value);
  void setTexts(const char* const* table);

  float speechNoise();
};

static_assert(speech_controls::lastText < speechTextCount);
