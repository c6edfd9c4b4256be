#pragma once
#include <cstdint>

// Control-rate LFO, one step per block. Waveforms saw up, triangle, square, sine and sample and hold,
// each in [0, 1), scaled by the amount (unscaled parameter) and shifted by the polarity.
struct Lfo {
  enum Mode : int32_t { SawUp = 0, Triangle = 1, Square = 2, Sine = 3, SampleAndHold = 4 };

  float output;         // last output value
  int32_t mode;         // low three bits select the waveform; 5 to 7 play the saw
  int32_t keySync;      // nonzero: note-on restarts the phase at startPhase
  int32_t oneShot;      // nonzero: the phase stops at the end of the first cycle
  uint32_t rateStep;    // phase step per control step, 2^32 per cycle
  uint32_t phase;
  uint32_t startPhase;  // phase set by key sync
  float amplitude;      // output scale, negative for negative polarity
  float offset;         // added to the scaled waveform
  uint32_t noiseSeed;   // random state of sample and hold
  uint32_t lastPhase;   // phase at the previous step, to see the wrap
  float setParams[7];   // the parameters of the last set: the same bits again map nothing again
  int32_t setOnce;      // 0 until the first set

  static constexpr int maxTickedTogether = 64;  // two for each of the engine's voices

  void init(uint32_t seed);  // seed: the random waveform's state
  void set(const float* params);  // waveform, key sync, one-shot, rate, phase, polarity, amount
  void noteOn();
  void tick();
  // The ticks of count LFOs (at most maxTickedTogether), the same as ticking each in turn: the sine
  // waves' long chains of arithmetic run four at a time.
  static void tickSeveral(Lfo** lfos, int count);

  // The two halves of tick: the waveform at the phase (sample and hold draws here), then the output
  // from it and the phase a step on.
  float wave();
  void finishTick(float waveValue);
};
