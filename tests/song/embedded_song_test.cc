#include <gtest/gtest.h>

#include <string>

#include "song/image_validator.h"
#include "song/song_image.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

// The player trusts its embedded image; this is where it is checked.
TEST(EmbeddedSong, PassesValidation) {
  std::string message;
  ImageLayout layout{};
  EXPECT_TRUE(validateSongImage(embeddedSongImage, embeddedSongImageSize, message, &layout)) << message;
  EXPECT_GT(layout.steps, 1u);
  SongDesc desc{};
  EXPECT_TRUE(parseSongImage(embeddedSongImage, desc));
}

}  // namespace
