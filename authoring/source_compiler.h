#pragma once
#include <functional>
#include <string>
#include <vector>

#include "authoring/image_writer.h"

// The song compiler: a song source (docs/song-format.md) to a SongImageSpec ready for writeSongImage.

// Reads a file's text; false when it cannot be read. The compiler resolves includes relative to the
// including file's folder before asking.
using SourceReader = std::function<bool(const std::string& path, std::string& text)>;

struct CompileResult {
  SongImageSpec imageSpec;
  // One line each, "file:line:column: what is wrong"; empty on success.
  std::vector<std::string> errors;
  // Lines for things that compile but are probably not meant ("file:line:column: warning: ...").
  std::vector<std::string> warnings;
};

// Compiles the source at path (read through reader, which defaults to the file system) into
// result.imageSpec. Returns false when there are errors; compilation stops at the first one.
bool compileSongSource(const std::string& path, CompileResult& result, const SourceReader& reader = {});

// Compiles and writes the image bytes; the image is checked again with the image validator.
bool compileSongImage(const std::string& path, std::vector<uint8_t>& image, CompileResult& result,
                      const SourceReader& reader = {});
