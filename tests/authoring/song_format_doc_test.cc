// docs/song-format.md is what musicians read: its tables of parameters and defaults and its example
// must stay true to the compiler.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/patch_params.h"
#include "authoring/source_printer.h"
#include "speech/phoneme_tables.h"
#include "tests/authoring/source_test_support.h"

namespace {

std::string readDoc() {
  std::ifstream in(std::string(HARBOR_SOURCE_DIR) + "/docs/song-format.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SongFormatDoc, ParameterTablesGiveEveryBytePositionAndDefault) {
  std::istringstream doc(readDoc());
  std::string line;
  int patchRows = 0, globalRows = 0;
  bool inGlobals = false;
  while (std::getline(doc, line)) {
    if (line.rfind("## ", 0) == 0) inGlobals = line.find("Global") != std::string::npos;
    if (line.rfind("| `", 0) != 0) continue;
    // | `name` | byte | default ... | meaning |
    size_t nameEnd = line.find('`', 3);
    std::string name = line.substr(3, nameEnd - 3);
    std::vector<std::string> cells;
    std::stringstream rest(line.substr(nameEnd + 1));
    std::string cell;
    while (std::getline(rest, cell, '|')) cells.push_back(cell);
    if (cells.size() < 4) continue;
    const ParamInfo* info = inGlobals ? findGlobalParam(name) : findPatchParam(name);
    if (info == nullptr) continue;  // a row of the score items or the phoneme table
    int position = std::stoi(cells[1]);
    int byteDefault = std::stoi(cells[2]);
    EXPECT_EQ(info->position, position) << name;
    EXPECT_EQ(info->defaultValue, byteDefault) << name;
    EXPECT_EQ(info->centred, cells[2].find("(`+0`)") != std::string::npos) << name << ": centred";
    // A row that spells out its named values gives each with its byte ("saw 1"); others refer to
    // a row that does ("as `dist.mode`").
    if (info->names != nullptr && cells[3].find(" as `") == std::string::npos && cells[3].rfind(" as ", 0) != 0) {
      for (const ValueName* v = info->names; v->name != nullptr; ++v) {
        EXPECT_NE(cells[3].find(std::string(v->name) + " " + std::to_string(v->value)), std::string::npos)
            << name << ": " << v->name;
      }
    }
    (inGlobals ? globalRows : patchRows)++;
  }
  EXPECT_EQ(patchRows, patchParamCount);
  EXPECT_EQ(globalRows, globalParamCount);
}

TEST(SongFormatDoc, TheCompleteExampleCompilesAndRoundTrips) {
  std::string doc = readDoc();
  size_t begin = doc.find("<!-- example begin -->\n```\n");
  size_t end = doc.find("```\n<!-- example end -->");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  begin += std::string("<!-- example begin -->\n```\n").size();
  MemorySources sources;
  sources.files["song.song"] = doc.substr(begin, end - begin);
  std::vector<uint8_t> image;
  CompileResult result;
  ASSERT_TRUE(sources.compileImage(image, result)) << result.errors[0];
  EXPECT_TRUE(result.warnings.empty());
  std::string source, error;
  ASSERT_TRUE(decompileSongImage(image.data(), image.size(), "example", source, error)) << error;
  MemorySources again;
  again.files["song.song"] = source;
  std::vector<uint8_t> second;
  ASSERT_TRUE(again.compileImage(second, result)) << result.errors[0];
  EXPECT_EQ(second, image);
}

// The phoneme table of the speech texts' section names every phoneme the text reader knows, each once.
TEST(SongFormatDoc, ThePhonemeTableListsEveryPhonemeOnce) {
  const std::string doc = readDoc();
  const size_t section = doc.find("## Speech texts");
  ASSERT_NE(section, std::string::npos);
  const std::string speech = doc.substr(section, doc.find("\n## ", section + 1) - section);
  for (int entry = 0; entry < namedPhonemeCount; ++entry) {
    const std::string cell = std::string("| `") + phonemeTable[entry].name + "` |";
    const size_t first = speech.find(cell);
    EXPECT_NE(first, std::string::npos) << phonemeTable[entry].name << " is not in the table";
    if (first != std::string::npos) {
      EXPECT_EQ(speech.find(cell, first + 1), std::string::npos) << phonemeTable[entry].name;
    }
  }
}

}  // namespace
