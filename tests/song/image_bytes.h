#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

// Builds SongImage bytes by hand, for tests that check the byte layout itself.
struct ImageBytes {
  std::vector<uint8_t> bytes;

  ImageBytes& word(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  ImageBytes& raw(std::initializer_list<uint8_t> values) {
    for (uint8_t value : values) bytes.push_back(value);
    return *this;
  }
  ImageBytes& fill(size_t count, uint8_t value) {
    bytes.resize(bytes.size() + count, value);
    return *this;
  }
  ImageBytes& emptyChannels(int count) {
    for (int i = 0; i < count; ++i) word(0);
    return *this;
  }
  // A channel whose only lane is its notes, given as the five planes of count events.
  ImageBytes& noteChannel(uint32_t count, std::initializer_list<uint8_t> planes) {
    word(count).raw(planes);
    for (int lane = 0; lane < 9; ++lane) word(0);  // programs, bends, controllers 1..7
    return *this;
  }
  size_t size() const { return bytes.size(); }
  const uint8_t* data() const { return bytes.data(); }
};

// The opening bytes of the worked example (header, one TempoRecord) followed by a channel 0 that holds
// the example's first four notes, 15 empty channels, 22 GlobalParams bytes, an empty PatchMap and a
// speech section of one 22-character text at offset 8.
inline ImageBytes miniatureImage() {
  ImageBytes image;
  image.raw({0x80, 0x00, 0x00, 0x00, 0x0A, 0x07, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00});
  image.raw({0x00, 0x00, 0x00, 0x3F, 0xAB, 0x05, 0x00, 0x04, 0x04, 0x08});
  image.noteChannel(4, {0x01, 0x92, 0x4D, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x2D, 0x00, 0x00, 0x0C, 0x7F, 0x00, 0x81, 0x7F});
  image.emptyChannels(15);
  image.word(22).fill(22, 0x40);
  image.word(0);
  image.word(31).word(1).word(8);
  const char text[] = "nine lamps,,, harbor!_";  // 22 characters and the NUL
  for (char c : text) image.bytes.push_back(static_cast<uint8_t>(c));
  return image;
}
