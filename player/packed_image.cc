#include "player/packed_image.h"

bool unpackImage(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t outSize) {
  size_t in = 0;
  size_t at = 0;
  while (at < outSize) {
    if (in == packedSize) return false;
    const uint8_t token = packed[in++];
    if (token < 0x80) {
      const size_t count = size_t{token} + 1;
      if (count > packedSize - in || count > outSize - at) return false;
      for (size_t i = 0; i < count; ++i) out[at++] = packed[in++];
      continue;
    }
    const size_t count = size_t{token & 0x7Fu} + 3;
    size_t distance = 0;
    for (unsigned shift = 0;; shift += 7) {
      // Five groups of seven bits reach past any image this program could hold.
      if (in == packedSize || shift > 28) return false;
      const uint8_t byte = packed[in++];
      distance |= size_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) break;
    }
    ++distance;
    if (distance > at || count > outSize - at) return false;
    // Forward, one byte at a time: a copy closer than its length repeats what it has just written.
    for (size_t i = 0; i < count; ++i, ++at) out[at] = out[at - distance];
  }
  return in == packedSize;
}
