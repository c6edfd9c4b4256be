/*
 * Splits ring ranges into at most two contiguous regions and checks the one sample layout the
 * rings take.
 */
#include "platform/ring_memory.h"

DeviceResult RingMemory::lock(uint32_t offset, uint32_t count, bool entireBuffer,
                              RingRegions& regions) const {
  if (entireBuffer) {
    offset = 0;
    count = size;
  }
  // A refused range leaves regions untouched.
  if (offset >= size || count == 0 || count > size) return DeviceResult::failed;
  // In a 65536-byte ring, 1000 bytes at 65000 become 536 up to the end and 464 from the start.
  const uint32_t untilEnd = size - offset;
  regions.first = bytes + offset;
  regions.firstBytes = count < untilEnd ? count : untilEnd;
  const uint32_t wrapped = count - regions.firstBytes;
  regions.second = wrapped > 0 ? bytes : nullptr;
  regions.secondBytes = wrapped;
  return DeviceResult::ok;
}

DeviceResult PrimaryBuffer::setFormat(const AudioFormat& mixFormat) {
  format = mixFormat;
  return DeviceResult::ok;
}

bool isStereoPcm16(const AudioFormat& format) {
  return format.channels == 2 && format.bitsPerSample == 16 && format.blockAlign == 4 &&
         format.samplesPerSecond > 0 && format.bytesPerSecond == format.samplesPerSecond * 4;
}
