#pragma once
#include <cstdint>

#include "dsp/stereo_frame.h"

// Stereo compressor with look-ahead: a peak or RMS detector (one on the mid signal for both sides,
// or one per side) sets a target gain, each side's gain follows it at the attack or release rate,
// and the signal reaches the gain through a look-ahead line, so the gain moves before a loud sound
// comes out. In place on a stereo block. Each channel has one; the master compressor ends the mix.
struct Compressor {
  static constexpr int lookaheadFrames = 5700;  // look-ahead buffer; the longest delay is 5700 frames
  static constexpr int rmsWindowLength = 8192;  // samples, about 186 ms at 44100 Hz

  int32_t modeCode;      // bit 2 set: off; else 0 peak linked, 1 RMS linked, 2 peak per side, 3 RMS per side
  int32_t lastModeCode;  // code of the last change, to detect the next one
  float invThreshold;
  float ratio;           // 0 never lowers the gain, 1 holds every level at the threshold
  float outputGain;      // applied to the delayed, threshold-scaled signal
  float attackCoef;      // share of the way to a lower target covered per sample
  float releaseCoef;     // share of the way to a higher or equal target
  int32_t lookaheadLength;  // L: the buffer cycles through slots 0..L, a delay of L + 1 frames
  int32_t lookaheadPos;
  StereoFrame gain;      // smoothed gain per side
  StereoFrame peak;      // peak detector; the linked one uses the left value
  int32_t rmsPos;        // slot of the RMS window
  StereoFrame rmsSum;    // running sums of squares; the linked one uses the left value
  StereoFrame lookaheadBuffer[lookaheadFrames];  // threshold-scaled input history
  float rmsWindow[2 * rmsWindowLength];  // squares: pairs per side, or the first 8192 floats when linked

  void init();                    // mode code 2, gains 0
  void set(const float* params);  // mode, stereo, auto gain, look-ahead, threshold, ratio, attack,
                                  // release, output gain
  void render(float* buffer, int frames);  // interleaved, in place; at most maxBlockFrames frames
  // Detectors, gains and the look-ahead line back to silence, as after a mode change; the settings
  // stay.
  void clearState();
};

struct BassBoost;
struct CutFilters;

// The compressor, then the bass boost, over one block: the values of the two renders one after the
// other, with their work in one loop where the lanes are, so that their chains overlap.
void renderCompressorAndBoost(Compressor& compressor, BassBoost& boost, float* buffer, int frames);
// The cuts, then the compressor, over one block, the same way.
void renderCutsAndCompressor(CutFilters& cuts, Compressor& compressor, float* buffer, int frames);
