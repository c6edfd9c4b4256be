/*
 * Defines the shared, zero-initialised block workspace, aligned to 64 bytes.
 */
#include "synth/block_buffers.h"

alignas(64) BlockBuffers blockBuffers;
