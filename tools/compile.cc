// harbor-tool compile: a song source to a SongImage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/source_compiler.h"
#include "song/image_validator.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

const char* const compileUsage =
    "usage: harbor-tool compile SOURCE -o IMAGE\n"
    "\n"
    "Compiles a song source (format in docs/song-format.md; included files are found relative to the\n"
    "file that includes them) into a SongImage, checks every limit of the image format and validates\n"
    "the result. On any error nothing is written.\n"
    "\n"
    "Options:\n"
    "  -o IMAGE   the image to write; - writes it to stdout (required)\n"
    "  --help     this text\n"
    "\n"
    "Example: harbor-tool compile songs/harbor/harbor.song -o harbor.img\n";

// A file whose first bytes are not text and that validates as an image.
bool isSongImageFile(const std::string& path) {
  // A file that cannot be opened leaves bytes empty and the answer false, so the compiler is the
  // one to report it.
  std::ifstream in(path, std::ios::binary);
  // The extra brackets around the first iterator keep this from being read as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string ignored;
  return !bytes.empty() && !looksLikeSongSource(bytes.data(), bytes.size()) &&
         validateSongImage(bytes.data(), bytes.size(), ignored);
}

// Returns 0 for success or help, 2 for a refused or faulty source and 1 when writing fails; usage
// errors return what usageError gives. The image is built in memory and written last, so a failed
// compile leaves an existing output file as it was.
int runCompile(int argc, char** argv) {
  std::string source, output;
  bool haveOutput = false;
  for (int i = 1; i < argc; ++i) {
    // Arguments are taken in order, so help wins only over what follows it: an unknown option
    // before --help is still an error.
    if (isHelpOption(argv[i])) {
      std::fputs(compileUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc) {
        return usageError("compile", "-o needs a file name");
      }
      // Takes the next argument whatever it looks like, including a lone -. A repeated -o replaces
      // the earlier name.
      output = argv[++i];
      haveOutput = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usageError("compile", std::string("unknown option ") + argv[i]);
    } else if (source.empty()) {
      source = argv[i];
    } else {
      return usageError("compile", std::string("one SOURCE only, found also ") + argv[i]);
    }
  }
  // An empty SOURCE argument counts as none given.
  if (source.empty() || !haveOutput) {
    return usageError("compile", source.empty() ? "no SOURCE given" : "no -o IMAGE given");
  }
  // Asked before the source is read, so a refusal costs no compile.
  if (output == "-" && refuseBinaryToTerminal("an image")) return 2;
  if (isSongImageFile(source)) {
    printError(source + ": this is a song image, not a source; harbor-tool decompile " + source +
               " -o SOURCE writes it as one");
    return 2;
  }
  CompileResult result;
  std::vector<uint8_t> image;
  bool ok = compileSongImage(source, image, result);
  // Warnings are printed for a successful compile too, and ahead of any errors.
  for (const std::string& warning : result.warnings) printError(warning);
  if (!ok) {
    for (const std::string& error : result.errors) printError(error);
    return 2;
  }
  if (!writeOutputFile(output, image.data(), image.size())) {
    printError(output + ": cannot write the image");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("compile", "compile a song source into a SongImage", runCompile);
