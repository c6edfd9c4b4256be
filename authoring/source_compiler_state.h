#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "authoring/bar_grid.h"
#include "authoring/image_writer.h"
#include "authoring/patch_params.h"
#include "authoring/source_lexer.h"

// The song compiler's own parts, for its files alone (source_compiler.cc runs them in order; nothing
// outside authoring/ and its tests includes this). The compiler works in three phases, one file each:
// reading the source and its definitions (source_reading.cc), expanding each channel's score into
// events (source_score.cc), and building and checking the image's parts from them
// (source_image_parts.cc). Positions and lengths in bars and beats (source_timing.cc) and the words
// every line is made of (source_words.cc) serve all three.

namespace source_compile {

// ---- faults and the words of a line (source_words.cc) ------------------------------------------

// The first error ends compilation: it unwinds to compileSongSource, which reports it.
struct SourceFault {
  SourcePlace place;
  std::string message;
};

[[noreturn]] void fail(const SourcePlace& place, const std::string& message);
[[noreturn]] void fail(const Token& token, const std::string& message);

std::string where(const SourcePlace& p);  // "file:line:column"

struct Line {
  std::vector<Token> tokens;
  SourcePlace place;
};

void expectCount(const Line& line, size_t count, const char* usage);
const Token& nameToken(const Line& line, size_t index, const char* what);
int64_t integer(const Token& t, int64_t low, int64_t high, const char* what);
void hexBytes(const Line& line, size_t from, std::vector<uint8_t>& out);

// VALUE: a number 0..127, a named value, +N / -N around 64 for centred parameters, or "byte N" for
// any byte the parameter's unit takes (0..127 for most; counts take 0..255).
uint8_t paramValue(const Line& line, size_t at, const ParamInfo& info);

// ---- what reading the source gathers (source_reading.cc) ---------------------------------------

struct PatchDef {
  std::string name;
  SourcePlace place;
  std::array<uint8_t, patchParamCount> bytes;
  std::vector<std::array<uint8_t, 3>> routes;
  int program = -1;  // assigned number, -1 while unused
};

struct PatternDef {
  std::string name;
  SourcePlace place;
  std::vector<Line> body;
  bool hasLength = false;
  Token lengthToken;
};

struct ChannelBlock {
  int channel;
  SourcePlace place;
  std::vector<Line> body;
};

struct TextDef {
  std::string name;
  SourcePlace place;
  std::string text;
};

// The header, the definitions and the blocks of a source and the files it includes, as written:
// the later phases give them meaning.
struct SourceDefinitions {
  std::vector<std::unique_ptr<std::string>> fileNames;  // stable storage for SourcePlace::file; the song's own first
  bool haveTicksPerBeat = false;
  uint32_t ticksPerBeat = 96;
  bool autoLength = true;
  uint64_t lengthTicks = 0;
  std::vector<Line> tempoLines;
  bool haveGlobals = false;
  SourcePlace globalsPlace{};
  std::vector<Line> globalsLines;
  std::vector<PatchDef> patches;
  std::map<std::string, size_t> patchIndex;
  std::vector<std::pair<Line, int>> programLines;  // "program N = NAME"
  std::vector<TextDef> texts;
  std::map<std::string, size_t> textIndex;
  std::map<std::string, PatternDef> patterns;
  std::vector<ChannelBlock> channelBlocks;
  std::optional<std::vector<uint8_t>> rawPatchMap, rawSpeech, trailing;
  SourcePlace rawPatchMapPlace{};
};

// Reads the source at path and every file it includes into source. reader is compileSongSource's: a
// file's text, or false when it cannot be read; without one, the file system.
void readSource(const std::string& path, const std::function<bool(const std::string& path, std::string& text)>& reader,
                SourceDefinitions& source);

// ---- the expanded score (source_score.cc) ------------------------------------------------------

// One event on its way into a lane. Notes sort by tick, then class (the note-offs that end notes come
// before everything else on their tick), then the order in which the score produced them.
struct Event {
  uint64_t tick;
  int order;  // 0 for the off that ends a note, 1 otherwise
  uint64_t sequence;
  uint8_t values[2];
  int patch = -1;  // program events given by patch name: the PatchDef index, resolved at the end
  SourcePlace place;
};

struct ChannelEvents {
  std::vector<Event> notes, programs, bends, controllers[7];
};

constexpr uint64_t maxTick = 0xFFFFFFFEull;
constexpr int64_t lastText = speech_controls::lastText;  // the highest text a selection can name

// ---- the compilation as a whole ----------------------------------------------------------------

// What the phases hand on to each other, and the image they fill in.
struct Compilation {
  SongImageSpec& image;
  std::vector<std::string>& warnings;
  SourceDefinitions source{};
  BarGrid grid{};                          // bars from the tempo records' signatures
  std::vector<SourcePlace> tempoPlaces{};  // the line of each of image.tempos
  ChannelEvents channels[16]{};            // the score, expanded
  std::vector<int> programOwner{};         // program number -> PatchDef index, -1 for none
  std::set<std::string> warned{};
};

// A warning, given once however often the line that earns it is expanded.
void warnOnce(Compilation& c, const SourcePlace& place, const std::string& message);

// ---- ticks and bars (source_timing.cc) ---------------------------------------------------------

void finishHeader(Compilation& c);
void buildTempos(Compilation& c);
// POS: BAR, BAR:BEAT or BAR:BEAT:TICK (bars and beats from 1), or "tick N" (two tokens); at moves past it.
uint64_t position(const Compilation& c, const Line& line, size_t& at);
// A length at the cursor in ticks.
uint64_t lengthTicks(const Compilation& c, const Token& t, const std::string& text, uint64_t cursor);
// A tick count for messages: "3/4 beats", "7 ticks".
std::string beats(const Compilation& c, uint64_t ticks);

// ---- the phases after reading, in the order they run -------------------------------------------

void buildGlobals(Compilation& c);  // source_image_parts.cc
void expandScore(Compilation& c);   // source_score.cc: every channel, then the patterns none plays
// source_image_parts.cc:
void assignPrograms(Compilation& c);
void buildPatchMap(Compilation& c);
void buildTexts(Compilation& c);
void buildLanes(Compilation& c);
void checkSpeechMarks(Compilation& c);
void checkSteps(Compilation& c);
void checkStepDistances(Compilation& c);

}  // namespace source_compile
