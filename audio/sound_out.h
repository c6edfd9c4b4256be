#pragma once
#include <cstdint>

#include "synth/stereo_frame.h"

// Asks for count frames; must fill them all. The result is ignored.
using RenderCallback = uint32_t (*)(uint32_t context, StereoFrame* buffer, uint32_t count);

// Which device the next SoundOut::start opens. The player takes the system's; offline tools take
// none, so that start fails at its first step and nothing plays.
enum class OutputDevice { System, None };
void selectOutputDevice(OutputDevice device);

// The sound output stream. Placeholder until the output lands: no device ever starts.
struct SoundOut {
  bool start(RenderCallback callback, uint32_t context, void* window);
  void close();
  int32_t position();
  void setVolume(float volume);
  void wake();
};

extern SoundOut soundOut;
