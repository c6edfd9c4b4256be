// Song source path: a source that compiles gives an image the validator accepts, the decompiler
// prints it back, and that source compiles to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "authoring/source_compiler.h"
#include "authoring/source_printer.h"
#include "song/image_validator.h"

namespace {

// Only the one source file exists; an include of anything else cannot be read.
SourceReader readerOf(const std::string& text) {
  return [&text](const std::string& path, std::string& out) {
    if (path != "song.song") return false;
    out = text;
    return true;
  };
}

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> image;
  CompileResult compiled;
  if (!compileSongImage("song.song", image, compiled, readerOf(text))) {
    if (compiled.errors.size() != 1) fault("a failed compile gives one error", std::to_string(compiled.errors.size()));
    return 0;
  }
  std::string message;
  if (!validateSongImage(image.data(), image.size(), message)) fault("compiled image does not validate", message);
  std::string printed, error;
  if (!decompileSongImage(image.data(), image.size(), "fuzz", printed, error)) fault("decompile", error);
  std::vector<uint8_t> again;
  CompileResult recompiled;
  if (!compileSongImage("song.song", again, recompiled, readerOf(printed))) {
    fault("the decompiled source does not compile", recompiled.errors.empty() ? "" : recompiled.errors[0]);
  }
  if (again != image) fault("the decompiled source compiles to other bytes", printed);
  return 0;
}
