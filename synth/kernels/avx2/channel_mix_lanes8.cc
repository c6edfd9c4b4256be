// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/channel_mix_lanes8.h"

#include <immintrin.h>

// Adds one channel's interleaved stereo row to the stereo mix and, where a send gain is nonzero,
// the sum of left and right, not halved, to the mono reverb and delay buffers. It works in whole
// eights of frames and returns how many it did, so the caller has the remainder to do: 20 frames
// give 16. A send with gain 0 has its buffer neither read nor written.
int addChannelToMixLanes8(const ChannelMixGains& gains, const float* row, float* mix, float* reverbSend,
                          float* delaySend, int frames) {
  const bool reverb = gains.reverbSend != 0.0f, delay = gains.delaySend != 0.0f;
  const __m256 reverbGain = _mm256_set1_ps(gains.reverbSend), delayGain = _mm256_set1_ps(gains.delaySend);
  const __m256 volume = _mm256_set1_ps(gains.volume);
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 first = _mm256_loadu_ps(row + 2 * i), second = _mm256_loadu_ps(row + 2 * i + 8);
    if (reverb || delay) {
      // Lefts and rights of frames 0 1 4 5 | 2 3 6 7; the 64-bit permute puts them in order.
      const __m256 lefts = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 rights = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
      const __m256 mono = _mm256_castpd_ps(
          _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_add_ps(lefts, rights)), _MM_SHUFFLE(3, 1, 2, 0)));
      if (reverb) {
        float* send = reverbSend + i;
        _mm256_storeu_ps(send, _mm256_add_ps(_mm256_loadu_ps(send), _mm256_mul_ps(mono, reverbGain)));
      }
      if (delay) {
        float* send = delaySend + i;
        _mm256_storeu_ps(send, _mm256_add_ps(_mm256_loadu_ps(send), _mm256_mul_ps(mono, delayGain)));
      }
    }
    float* out = mix + 2 * i;
    // The volume scales the mix alone; the sends take the row before it, so a volume of 0 still
    // feeds them.
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(first, volume)));
    _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_mul_ps(second, volume)));
  }
  return i;
}
