/*
 * Measures integrated loudness and true peak of rendered stereo frames with libebur128, or does
 * nothing in a build without it. One stereo state collects loudness and one mono state for each
 * side collects peaks, so addLoudness and the two sides of addTruePeak share no state. Frames must
 * reach each of them in order, and result combines what they have gathered.
 */
#include "tools/loudness_meter.h"

#include <cmath>

#include "tools/tool_support.h"

#ifdef HARBOR_HAVE_EBUR128
#include <ebur128.h>

// addLoudness passes the address of the first left sample as an array of 2 * count floats, which
// holds only without padding.
static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "frames are handed over as interleaved floats");

// ebur128_init returns null on failure. That is not reported here: the add methods then skip the
// state and result returns false.
LoudnessMeter::LoudnessMeter() : loudnessState_(ebur128_init(2, toolSampleRate, EBUR128_MODE_I)) {
  for (int side = 0; side < sides; ++side) {
    peakStates_[side] = ebur128_init(1, toolSampleRate, EBUR128_MODE_TRUE_PEAK);
    sideSamples_[side].resize(sideFrames);
  }
}

LoudnessMeter::~LoudnessMeter() {
  auto* state = static_cast<ebur128_state*>(loudnessState_);
  // ebur128_destroy also sets the pointer it is given to null, here only the local copy.
  if (state != nullptr) ebur128_destroy(&state);
  for (int side = 0; side < sides; ++side) {
    state = static_cast<ebur128_state*>(peakStates_[side]);
    if (state != nullptr) ebur128_destroy(&state);
  }
}

bool LoudnessMeter::available() { return true; }

void LoudnessMeter::addLoudness(const StereoFrame* frames, uint32_t count) {
  if (loudnessState_ == nullptr || count == 0) return;
  ebur128_add_frames_float(static_cast<ebur128_state*>(loudnessState_), &frames[0].left, count);
}

void LoudnessMeter::addTruePeak(int side, const StereoFrame* frames, uint32_t count) {
  auto* state = static_cast<ebur128_state*>(peakStates_[side]);
  if (state == nullptr) return;
  float* samples = sideSamples_[side].data();
  for (uint32_t done = 0; done < count;) {
    // Splits the input to fit the side's buffer: if sideFrames were 1000, 2500 frames would go in
    // as 1000, 1000 and 500.
    const uint32_t n = count - done < sideFrames ? count - done : sideFrames;
    const StereoFrame* from = frames + done;
    if (side == 0) {
      for (uint32_t i = 0; i < n; ++i) samples[i] = from[i].left;
    } else {
      for (uint32_t i = 0; i < n; ++i) samples[i] = from[i].right;
    }
    ebur128_add_frames_float(state, samples, n);
    done += n;
  }
}

// On false the outputs are not to be used, though loudness may already be set. The peak is a
// linear amplitude, 1.0 being full scale, not decibels.
bool LoudnessMeter::result(double& loudness, double& truePeak) const {
  auto* state = static_cast<ebur128_state*>(loudnessState_);
  if (state == nullptr || ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS) return false;
  double peaks[sides];
  for (int side = 0; side < sides; ++side) {
    state = static_cast<ebur128_state*>(peakStates_[side]);
    if (state == nullptr || ebur128_true_peak(state, 0, &peaks[side]) != EBUR128_SUCCESS) return false;
  }
  truePeak = std::fmax(peaks[0], peaks[1]);
  return true;
}

#else

LoudnessMeter::LoudnessMeter() : loudnessState_(nullptr), peakStates_{} {}
LoudnessMeter::~LoudnessMeter() = default;
bool LoudnessMeter::available() { return false; }
void LoudnessMeter::addLoudness(const StereoFrame*, uint32_t) {}
void LoudnessMeter::addTruePeak(int, const StereoFrame*, uint32_t) {}
bool LoudnessMeter::result(double&, double&) const { return false; }

#endif

// Feeds all three measurements in turn; frames given here must not also go to addLoudness or
// addTruePeak, or they count twice.
void LoudnessMeter::add(const StereoFrame* frames, uint32_t count) {
  addLoudness(frames, count);
  for (int side = 0; side < sides; ++side) addTruePeak(side, frames, count);
}
