#pragma once
#include <cstddef>
#include <cstdint>

// The embedded song travels packed (cmake/pack.cmake writes it at build time): its event lanes and
// sound definitions are mostly zeros and repeats, and unpacked they would be about a quarter of the
// player. A token byte below 0x80 is followed by token + 1 literal bytes; a token byte t from 0x80 on
// copies (t & 0x7F) + 3 bytes from distance bytes back, which may overlap the bytes it writes; the
// distance less one follows the token as an unsigned LEB128 number.

// Unpacks exactly outSize bytes into out. False, with out in an unspecified state, when the packed
// bytes end early, run past outSize, reach back before the start or leave bytes over.
bool unpackImage(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t outSize);
