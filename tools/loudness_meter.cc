#include "tools/loudness_meter.h"

#include <cmath>
#include <limits>

#include "tools/tool_support.h"

#ifdef HARBOR_HAVE_EBUR128
#include <ebur128.h>

static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "frames are handed over as interleaved floats");

LoudnessMeter::LoudnessMeter()
    : state_(ebur128_init(2, toolSampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {}

LoudnessMeter::~LoudnessMeter() {
  auto* state = static_cast<ebur128_state*>(state_);
  if (state != nullptr) ebur128_destroy(&state);
}

bool LoudnessMeter::available() { return true; }

void LoudnessMeter::add(const StereoFrame* frames, uint32_t count) {
  if (state_ == nullptr || count == 0) return;
  ebur128_add_frames_float(static_cast<ebur128_state*>(state_), &frames[0].left, count);
}

bool LoudnessMeter::result(double& loudness, double& truePeak) const {
  auto* state = static_cast<ebur128_state*>(state_);
  if (state == nullptr) return false;
  double left = 0, right = 0;
  if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS) return false;
  if (ebur128_true_peak(state, 0, &left) != EBUR128_SUCCESS || ebur128_true_peak(state, 1, &right) != EBUR128_SUCCESS)
    return false;
  truePeak = std::fmax(left, right);
  return true;
}

#else

LoudnessMeter::LoudnessMeter() : state_(nullptr) {}
LoudnessMeter::~LoudnessMeter() = default;
bool LoudnessMeter::available() { return false; }
void LoudnessMeter::add(const StereoFrame*, uint32_t) {}
bool LoudnessMeter::result(double&, double&) const { return false; }

#endif
