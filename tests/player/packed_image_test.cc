/*
 * Checks the unpacker from both sides: the packed song must come back byte for byte, small
 * hand-made streams must give known text, and damaged streams must be refused. The stream cases go
 * through one helper, which hands over the exact output size and passes back both the bytes and
 * the verdict. That size is part of the contract, since too few or too many bytes count as
 * failure.
 */
#include "player/packed_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;
extern const uint8_t packedSongImage[];
extern const size_t packedSongImageSize;

namespace {

std::string unpacked(const std::vector<uint8_t>& packed, size_t size, bool& ok) {
  std::string out(size, '\0');
  ok = unpackImage(packed.data(), packed.size(), reinterpret_cast<uint8_t*>(out.data()), size);
  return out;
}

// The player's song, packed at build time, comes back as the image the tools and tests use.
TEST(PackedImage, EmbeddedSongUnpacksToTheImage) {
  // A stream of plain literals would also pass the comparison below, so this bound shows that the
  // packing really shrinks the song.
  ASSERT_LT(packedSongImageSize, embeddedSongImageSize / 4);
  std::vector<uint8_t> image(embeddedSongImageSize);
  ASSERT_TRUE(unpackImage(packedSongImage, packedSongImageSize, image.data(), image.size()));
  EXPECT_EQ(image, std::vector<uint8_t>(embeddedSongImage, embeddedSongImage + embeddedSongImageSize));
}

// Streams written by hand from the token rules.
TEST(PackedImage, TokensGiveTheirBytes) {
  struct Case { const char* name; std::vector<uint8_t> packed; std::string expected; };
  // A token below 0x80 copies token + 1 literals; from 0x80 up it repeats token - 0x80 + 3 earlier
  // bytes. Thus 0x83 0x01 repeats 6 bytes from 2 back, rereading bytes it has just written.
  const Case cases[] = {
      {"literal run", {0x02, 'a', 'b', 'c'}, "abc"},
      {"copy overlapping what it writes", {0x01, 'a', 'b', 0x83, 0x01}, "abababab"},
      {"copy of the byte just written", {0x00, 'x', 0x80, 0x00}, "xxxx"},
      // Distance 201 = 200 + 1: LEB128 0xC8 0x01. 200 literal bytes first, in runs of 128 and 72.
      {"distance in two groups",
       [] {
         std::vector<uint8_t> p = {0x7F};
         for (int i = 0; i < 128; ++i) p.push_back(static_cast<uint8_t>('A' + i % 26));
         p.push_back(71);
         for (int i = 128; i < 200; ++i) p.push_back(static_cast<uint8_t>('A' + i % 26));
         // 0xC7 0x01 holds 71 + 128 = 199, stored as one less than the distance.
         p.insert(p.end(), {0x80, 0xC7, 0x01});  // 3 bytes from 200 back: the first three
         return p;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += static_cast<char>('A' + i % 26);
         return s + "ABC";
       }()},
      {"longest copy", {0x00, 'z', 0xFF, 0x00}, std::string(131, 'z')},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(unpacked(c.packed, c.expected.size(), ok), c.expected) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
}

TEST(PackedImage, DamagedStreamsAreRefused) {
  struct Case { const char* name; std::vector<uint8_t> packed; size_t size; };
  // Sizes matter here: 0x81 after one literal would make 5 bytes where 3 are wanted.
  const Case cases[] = {
      {"ends inside a literal run", {0x03, 'a', 'b'}, 4},
      {"ends before the size", {0x00, 'a'}, 2},
      {"literal run past the size", {0x02, 'a', 'b', 'c'}, 2},
      {"copy past the size", {0x00, 'a', 0x81, 0x00}, 3},
      {"copy from before the start", {0x00, 'a', 0x80, 0x01}, 4},
      {"copy as the first token", {0x80, 0x00}, 3},
      {"distance without its end", {0x00, 'a', 0x80, 0x80}, 4},
      {"distance beyond five groups", {0x00, 'a', 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 4},
      {"bytes left over", {0x00, 'a', 0x00, 'b'}, 1},
  };
  for (const Case& c : cases) {
    bool ok = true;
    unpacked(c.packed, c.size, ok);
    EXPECT_FALSE(ok) << c.name;
  }
}

}  // namespace
