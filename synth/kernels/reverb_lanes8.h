#pragma once
// The eight-lane (AVX2) form of the reverb: the eight combs of both sides in the lanes of one
// register, eight frames at a time, then the all-passes and the low cut of those frames. Each lane
// performs the operations of the portable form in the same order, so the bits are the same (and so
// is the underflow flag that ends the tail).

struct Reverb;

// From frame 0 on, every whole eight of frames: the send in, the tail added to the interleaved mix,
// the lines, positions and states advanced. Returns the frames done.
int renderReverbLanes8(Reverb& reverb, const float* send, float* mix, int frames);
