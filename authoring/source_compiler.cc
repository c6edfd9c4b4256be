// The song compiler's driver: the phases in the order they depend on each other, and the one place
// where a fault becomes the message the caller sees. Reading comes first, since any line may rely on
// a definition further down; the tempo map follows, since positions in bars need its signatures; the
// score is expanded before the program numbers are handed out, since patches named in it take the
// free numbers in the order they are first used; the checks on the whole song come last.
#include "authoring/source_compiler.h"

#include "authoring/source_compiler_state.h"
#include "song/image_validator.h"

namespace {

void compile(source_compile::Compilation& c, const std::string& path, const SourceReader& reader) {
  using namespace source_compile;
  readSource(path, reader, c.source);
  finishHeader(c);
  buildTempos(c);
  buildGlobals(c);
  expandScore(c);
  assignPrograms(c);
  buildPatchMap(c);
  buildTexts(c);
  buildLanes(c);
  checkSpeechMarks(c);
  checkSteps(c);
  checkStepDistances(c);
}

}  // namespace

bool compileSongSource(const std::string& path, CompileResult& result, const SourceReader& reader) {
  result = CompileResult{};
  // The fault's place points into the file names the compilation owns: it is reported before they go.
  source_compile::Compilation compilation{result.imageSpec, result.warnings};
  try {
    compile(compilation, path, reader);
  } catch (const source_compile::SourceFault& fault) {
    std::string at = *fault.place.file;
    if (fault.place.line > 0) at += ":" + std::to_string(fault.place.line) + ":" + std::to_string(fault.place.column);
    result.errors.push_back(at + ": " + fault.message);
    return false;
  }
  return true;
}

// Adds the bytes to compileSongSource. If the source does not compile, image is left as it was; if
// writing or validating fails, it is cleared, so a rejected image does not reach the caller.
// Errors from these two steps have no line and carry only the path.
bool compileSongImage(const std::string& path, std::vector<uint8_t>& image, CompileResult& result, const SourceReader& reader) {
  if (!compileSongSource(path, result, reader)) return false;
  std::string error;
  if (!writeSongImage(result.imageSpec, image, error)) {
    result.errors.push_back(path + ": " + error);
    image.clear();
    return false;
  }
  // Checks the finished bytes independently of the code that wrote them, so a limit missed further
  // up shows here and not in the player.
  if (!validateSongImage(image.data(), image.size(), error)) {
    result.errors.push_back(path + ": the compiled image does not validate: " + error);
    image.clear();
    return false;
  }
  return true;
}
