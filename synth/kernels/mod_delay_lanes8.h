#pragma once
// The eight-lane (AVX2) and sixteen-lane (AVX-512) forms of the modulated delay: the sweep's read slots
// and interpolation weights of both sides, and the frames themselves, eight or sixteen at a time, with
// the operations of the portable form per lane.
#include <cstdint>

struct SweepLanes {
  uint32_t phase;     // of the first frame
  uint32_t step;      // per frame
  uint32_t offset;    // of the right side's sweep
  uint32_t depth;     // in samples
  uint32_t writePos;  // slot written in the first frame
  uint32_t mask;      // line length - 1
  int32_t delayLeft, delayRight;
};

// The whole eights of n frames; returns the frames done. The sixteen-lane (AVX-512) form takes the
// whole sixteens.
int sweepTapsLanes8(const SweepLanes& sweep, int n, uint32_t* readLeft, uint32_t* readRight, float* weightLeft,
                    float* weightRight);
int sweepTapsLanes16(const SweepLanes& sweep, int n, uint32_t* readLeft, uint32_t* readRight, float* weightLeft,
                     float* weightRight);

// The lines, base delays and gains of the modulated delay for its frames eight at a time.
struct DelayLanes {
  float* lineLeft;
  float* lineRight;
  uint32_t mask;  // line length - 1
  uint32_t delayLeft, delayRight;
  float wet, feedback, dry;
};

// Eight frames at a time without a sweep, as many whole eights as n holds, from the write slot of
// the first frame; returns the frames done. Without a sweep every read is at the base delay, so the
// reads of the eight frames are runs of slots. Every read of the eight comes before their writes,
// which the caller has checked changes nothing. The send form takes the mono send and adds the
// delayed signal into the interleaved mix; the insert form mixes it with the interleaved input into
// out (which may be the input).
int delaySendLanes8(const DelayLanes& delay, const float* send, float* mix, int n, uint32_t writePos);
int delayInsertLanes8(const DelayLanes& delay, const float* in, float* out, int n, uint32_t writePos);
// The same sixteen frames at a time (AVX-512), where no write of the sixteen reaches their reads.
int delaySendLanes16(const DelayLanes& delay, const float* send, float* mix, int n, uint32_t writePos);
int delayInsertLanes16(const DelayLanes& delay, const float* in, float* out, int n, uint32_t writePos);
// The same with a sweep, from the read slots and weights of the sweep's taps, where each eight
// frames' reads lie close together (as a sweep slow against the sample rate leaves them); stops at
// the first eight whose reads do not, and returns the frames done.
int delaySweptSendLanes8(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                         const float* weightLeft, const float* weightRight, const float* send, float* mix, int n,
                         uint32_t writePos);
int delaySweptInsertLanes8(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                           const float* weightLeft, const float* weightRight, const float* in, float* out, int n,
                           uint32_t writePos);
// The same sixteen frames at a time, each sixteen frames' reads within 32 slots.
int delaySweptSendLanes16(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                          const float* weightLeft, const float* weightRight, const float* send, float* mix, int n,
                          uint32_t writePos);
int delaySweptInsertLanes16(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                            const float* weightLeft, const float* weightRight, const float* in, float* out, int n,
                            uint32_t writePos);
