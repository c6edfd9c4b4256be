// Compiled for AVX-512: only intrinsics run here, so that no shared inline function is emitted in an
// AVX-512 form that a processor without it could be given.
#include "synth/kernels/channel_mix_lanes8.h"

#include <immintrin.h>

int addChannelToMixLanes16(const ChannelMixGains& gains, const float* row, float* mix, float* reverbSend,
                           float* delaySend, int frames) {
  const bool reverb = gains.reverbSend != 0.0f, delay = gains.delaySend != 0.0f;
  const __m512 reverbGain = _mm512_set1_ps(gains.reverbSend), delayGain = _mm512_set1_ps(gains.delaySend);
  const __m512 volume = _mm512_set1_ps(gains.volume);
  // The lefts (even floats) and the rights (odd floats) of sixteen frames in two registers.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  int i = 0;
  for (; i + 16 <= frames; i += 16) {
    const __m512 first = _mm512_loadu_ps(row + 2 * i), second = _mm512_loadu_ps(row + 2 * i + 16);
    if (reverb || delay) {
      const __m512 mono = _mm512_add_ps(_mm512_permutex2var_ps(first, evens, second),
                                        _mm512_permutex2var_ps(first, odds, second));
      if (reverb) {
        float* send = reverbSend + i;
        _mm512_storeu_ps(send, _mm512_add_ps(_mm512_loadu_ps(send), _mm512_mul_ps(mono, reverbGain)));
      }
      if (delay) {
        float* send = delaySend + i;
        _mm512_storeu_ps(send, _mm512_add_ps(_mm512_loadu_ps(send), _mm512_mul_ps(mono, delayGain)));
      }
    }
    float* out = mix + 2 * i;
    _mm512_storeu_ps(out, _mm512_add_ps(_mm512_loadu_ps(out), _mm512_mul_ps(first, volume)));
    _mm512_storeu_ps(out + 16, _mm512_add_ps(_mm512_loadu_ps(out + 16), _mm512_mul_ps(second, volume)));
  }
  return i;
}
