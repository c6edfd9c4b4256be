#pragma once
// The eight-lane (AVX2) and sixteen-lane (AVX-512) forms of a channel's way into the mix: its mono
// reverb and delay sends (left plus right, times the send gain) and its stereo row times the volume,
// added eight or sixteen frames at a time with the operations of the portable form per lane. Each
// returns the frames done (the whole eights or sixteens).
struct ChannelMixGains {
  float reverbSend;  // 0: nothing is added to the reverb send
  float delaySend;   // 0: nothing is added to the delay send
  float volume;
};

int addChannelToMixLanes8(const ChannelMixGains& gains, const float* row, float* mix, float* reverbSend,
                          float* delaySend, int frames);
int addChannelToMixLanes16(const ChannelMixGains& gains, const float* row, float* mix, float* reverbSend,
                           float* delaySend, int frames);
