#pragma once

// One frame of audio as the engine delivers it: left then right, nominal range -1..1.
struct StereoFrame {
  float left;
  float right;
};
static_assert(sizeof(StereoFrame) == 8, "StereoFrame is two packed floats");
