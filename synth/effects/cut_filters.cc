/*
 * Subtracts a running low-pass value from each side, optionally smooths what remains, and keeps
 * both followers in the struct so that consecutive blocks join without a step.
 */
#include "synth/effects/cut_filters.h"

void CutFilters::render(float* mix, int frames) {
  // Both sides in one loop so that their recurrences overlap.
  const float lowCut = lowCutCoef;
  const float highCut = highCutCoef;
  float lowLeft = lowCutStateLeft, lowRight = lowCutStateRight;
  float highLeft = highCutStateLeft, highRight = highCutStateRight;
  if (highCut == 1.0f) {
    for (int i = 0; i < frames; ++i) {
      // Uses the state from before this frame: with lowCut 0.25 and state 0, a steady input of 1
      // gives 1, then 0.75.
      const float left = mix[2 * i] - lowLeft;
      const float right = mix[2 * i + 1] - lowRight;
      lowLeft = lowLeft + lowCut * left;
      lowRight = lowRight + lowCut * right;
      mix[2 * i] = left;
      mix[2 * i + 1] = right;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      const float left = mix[2 * i] - lowLeft;
      const float right = mix[2 * i + 1] - lowRight;
      lowLeft = lowLeft + lowCut * left;
      lowRight = lowRight + lowCut * right;
      highLeft = highLeft + highCut * (left - highLeft);
      highRight = highRight + highCut * (right - highRight);
      mix[2 * i] = highLeft;
      mix[2 * i + 1] = highRight;
    }
  }
  lowCutStateLeft = lowLeft;
  lowCutStateRight = lowRight;
  // After a bypassed block this writes back the value loaded at the start, so the high cut later
  // resumes from its last active frame.
  highCutStateLeft = highLeft;
  highCutStateRight = highRight;
}

void CutFilters::clearState() {
  lowCutStateLeft = 0.0f;
  lowCutStateRight = 0.0f;
  highCutStateLeft = 0.0f;
  highCutStateRight = 0.0f;
}
