/*
 * Compiles a song source into an image spec and, on request, into the bytes of an image. All files
 * are read first: statements and blocks go into tables, and the bodies of patterns and channels
 * stay as tokens, so a channel may play a pattern defined further down. Then the tempo map is laid
 * out, because positions in bars depend on it, and each channel block is expanded into events.
 * These get their program numbers, are sorted into lanes and are held against the limits of the
 * image and the player. Errors are thrown as SourceFault, while warnings gather in the result.
 */
#include "authoring/source_compiler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "authoring/bar_grid.h"
#include "song/image_validator.h"
#include "authoring/int128.h"
#include "song/song_image.h"
#include "authoring/patch_params.h"
#include "authoring/source_lexer.h"
#include "authoring/speech_text_check.h"
#include "authoring/step_sizes.h"

namespace {

constexpr int64_t lastText = speech_controls::lastText;
const std::string textRangeMessage =
    "controller " + std::to_string(speech_controls::textController) + " selects texts 0.." + std::to_string(lastText) + " only";

// The first error ends compilation: it unwinds to compileSongSource, which reports it.
struct SourceFault {
  // Its file pointer leads into the Compiler's own storage, so a fault can be printed only while
  // that Compiler still exists.
  SourcePlace place;
  std::string message;
};

[[noreturn]] void fail(const SourcePlace& place, const std::string& message) { throw SourceFault{place, message}; }
[[noreturn]] void fail(const Token& token, const std::string& message) { fail(token.place, message); }

std::string where(const SourcePlace& p) {
  return *p.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

// One source line with at least one token: readFile drops lines without tokens, and much of the
// code below reads tokens[0] without asking.
struct Line {
  std::vector<Token> tokens;
  SourcePlace place;
};

struct PatchDef {
  std::string name;
  SourcePlace place;
  // One byte for each patch parameter at its position, polyphony included; buildPatchMap copies
  // the array into the image as it stands.
  std::array<uint8_t, patchParamCount> bytes;
  // Each route is three bytes, placed by the schema's field indices and not in the order the
  // source line gives them.
  std::vector<std::array<uint8_t, 3>> routes;
  int program = -1;  // assigned number, -1 while unused
};

// A pattern stays as tokens and is expanded anew each time it is played, since lengths in bars and
// bar checks depend on the tick where it starts.
struct PatternDef {
  std::string name;
  SourcePlace place;
  std::vector<Line> body;
  bool hasLength = false;
  // Kept as written and turned into ticks at each play: a length in bars can differ from one place
  // in the song to another.
  Token lengthToken;
};

// Several blocks may name the same channel. Each starts again at tick 0 with fresh defaults, and
// their events meet in the same lanes.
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

// One event on its way into a lane. Notes sort by tick, then class (the note-offs that end notes come
// before everything else on their tick), then the order in which the score produced them.
struct Event {
  uint64_t tick;
  int order;  // 0 for the off that ends a note, 1 otherwise
  uint64_t sequence;
  // Note and velocity (0 for an off), the program number, the low and high seven bits of a bend,
  // or a controller's value, depending on the lane; the second byte is 0 where it has no use.
  uint8_t values[2];
  int patch = -1;  // program events given by patch name: the PatchDef index, resolved at the end
  SourcePlace place;
};

// controllers[k] holds the events of controller k + 1. While the score expands, the lanes are in
// the order of production; buildLanes sorts them by time.
struct ChannelEvents {
  std::vector<Event> notes, programs, bends, controllers[7];
};

// Where the expansion of the score stands in one body: the cursor and the defaults set by len=, vel=
// and gate=.
struct Cursor {
  uint64_t tick;
  uint64_t length;  // ticks
  int velocity;
  // Kept as a fraction, so that a gate like 1/3 is rounded only once, when it is applied to a
  // step.
  int64_t gateNumerator, gateDenominator;
};

// One pattern being played: for messages about notes that a transposition pushes out of range.
struct PlayContext {
  // The contexts form a chain through outer, from the innermost pattern to the one the channel
  // plays. They live on the stack of the nested play calls, so nothing may keep a pointer to one
  // after its call.
  const PatternDef* pattern;
  int transpose;
  SourcePlace place;
  const PlayContext* outer;
};

// The last tick the score may reach; it fits the 32-bit ticks of the image spec.
constexpr uint64_t maxTick = 0xFFFFFFFEull;

// The most events a source may expand to. Each time a pattern is played and each step of a ramp
// counts as one too, since both take time without always adding an event: nested repeats of an empty
// pattern would otherwise run for hours. Far above any real song, and reached in well under a second.
constexpr uint64_t expansionBudget = 2000000;

class Compiler {
 public:
  // Holds references to both arguments, so they must outlive the compiler.
  Compiler(CompileResult& result, const SourceReader& reader) : result_(result), reader_(reader) {}

  // The order matters. Tempos need the final ticks per beat, and channels need the bars that the
  // tempos set up. Programs are numbered after all channels are expanded, because free numbers go
  // by first use in the score, and before the patch map and the lanes, which take those numbers
  // over. checkSpeechMarks relies on the lanes buildLanes has sorted, and checkStepDistances on
  // the tempo records.
  void run(const std::string& path) {
    readFile(path, nullptr);
    finishHeader();
    buildTempos();
    buildGlobals();
    for (const ChannelBlock& block : channelBlocks_) expandChannel(block);
    checkUnplayedPatterns();
    assignPrograms();
    buildPatchMap();
    buildTexts();
    buildLanes();
    checkSpeechMarks();
    checkSteps();
    checkStepDistances();
  }

 private:
  CompileResult& result_;
  const SourceReader& reader_;
  std::vector<std::unique_ptr<std::string>> fileNames_;  // stable storage for SourcePlace::file
  // The files being read at this moment, outermost first. A file leaves the stack when it is done,
  // so only a circle of includes is refused here, not a second include further on.
  std::vector<std::string> includeStack_;

  bool haveTicksPerBeat_ = false;
  // At most 429496: times 10000 that is 4294960000, which still fits in 32 bits.
  uint32_t ticksPerBeat_ = 96;
  bool autoLength_ = true;
  uint64_t lengthTicks_ = 0;
  // Held back until all files are read, because a ticks_per_beat line may come after the tempo
  // lines.
  std::vector<Line> tempoLines_;
  bool haveGlobals_ = false;
  SourcePlace globalsPlace_{};
  std::vector<Line> globalsLines_;
  std::vector<PatchDef> patches_;
  // Maps a name to its index in patches_. Events carry indices too, since the vector may move its
  // elements as it grows.
  std::map<std::string, size_t> patchIndex_;
  std::vector<std::pair<Line, int>> programLines_;  // "program N = NAME"
  std::vector<TextDef> texts_;
  std::map<std::string, size_t> textIndex_;
  // A std::map does not move its elements, so the PatternDef pointers in active, played_ and
  // PlayContext stay good.
  std::map<std::string, PatternDef> patterns_;
  std::vector<ChannelBlock> channelBlocks_;
  // Optional, so that a raw block without any bytes still differs from no block at all.
  std::optional<std::vector<uint8_t>> rawPatchMap_, rawSpeech_, trailing_;
  SourcePlace rawPatchMapPlace_{};

  BarGrid grid_;
  // Runs parallel to imageSpec.tempos: entry i is the place of tempo record i, for the messages of
  // checkStepDistances.
  std::vector<SourcePlace> tempoPlaces_;
  ChannelEvents channels_[16];
  // One counter for all channels. It keeps the written order among events on the same tick, and it
  // tells assignPrograms which patch the score names first, whatever the channel.
  uint64_t sequence_ = 0;

  // ---- reading ----------------------------------------------------------------------------------

  const std::string* nameFile(const std::string& path) {
    fileNames_.push_back(std::make_unique<std::string>(path));
    return fileNames_.back().get();
  }

  // "a/b/../c" as "a/c", so that messages and the include check see one name per file.
  static std::string normalPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    bool absolute = !path.empty() && path[0] == '/';
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      // A ".." takes back the part before it. Where there is none, a relative path keeps it
      // ("../a" stays "../a") and an absolute path drops it ("/../a" becomes "/a").
      if (part == "..") {
        if (!parts.empty() && parts.back() != "..")
          parts.pop_back();
        else if (!absolute)
          parts.push_back(part);
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "/" : "") + parts[i];
    return out;
  }

  bool readText(const std::string& path, std::string& text) {
    // A reader given by the caller replaces the file system for the main file as well as for
    // includes.
    if (reader_) return reader_(path, text);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    // Tests in and not buffer: inserting an empty file sets the fail bit of buffer, and a file
    // without any text must still count as read.
    return static_cast<bool>(in) || in.eof();
  }

  void readFile(const std::string& path, const Token* from) {
    // from is null for the main file, but the stack is empty then, so this test cannot succeed and
    // from is not followed.
    if (std::find(includeStack_.begin(), includeStack_.end(), path) != includeStack_.end())
      fail(*from, "\"" + path + "\" includes itself");
    std::string text;
    if (!readText(path, text)) {
      if (from == nullptr) {
        fail(SourcePlace{nameFile(path), 0, 0}, "cannot read the file");
      }
      fail(*from, "cannot read \"" + path + "\"");
    }
    const std::string* file = nameFile(path);
    includeStack_.push_back(path);
    std::vector<Line> lines;
    int number = 0;
    size_t start = 0;
    // Runs once more when start equals the size, so a last line without a newline is read too.
    // After a final newline this gives one blank line, which has no tokens and is dropped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++number;
      Line line;
      line.place = {file, number, 1};
      std::string error;
      int column = 0;
      if (!splitLine(std::string_view(text).substr(start, end - start), file, number, line.tokens, error, column))
        fail(SourcePlace{file, number, column}, error);
      if (!line.tokens.empty()) {
        line.place = line.tokens[0].place;
        lines.push_back(std::move(line));
      }
      start = end + 1;
    }
    // The whole file is split into tokens before its first statement is carried out, so a lexical
    // error near its end is reported ahead of a wrong statement near its start.
    size_t i = 0;
    while (i < lines.size()) topLevel(lines, i, path);
    includeStack_.pop_back();
  }

  // The words that open a block; blocks do not nest, so inside one they can only mean that its
  // "end" is missing.
  static bool opensBlock(const Token& t) {
    static const char* const words[] = {"globals", "patch", "pattern", "channel", "patchmap", "speech", "trailing"};
    return !t.quoted && std::find(std::begin(words), std::end(words), t.text) != std::end(words);
  }

  // "pattern riff" or "channel 9 drums": the block as its first line names it.
  static std::string blockName(const Line& head) {
    std::string name = head.tokens[0].text;
    for (size_t k = 1; k < head.tokens.size() && k < 3; ++k) name += " " + head.tokens[k].text;
    return name;
  }

  // Lines up to the matching "end"; i moves past it. A block left open is reported where it began.
  std::vector<Line> blockBody(const std::vector<Line>& lines, size_t& i, const Line& head) {
    std::vector<Line> body;
    // On entry i stands on the head line and on return just past "end". That is why the block
    // statements in topLevel return at once and do not reach the ++i at its end.
    ++i;
    while (i < lines.size()) {
      const Line& line = lines[i];
      if (line.tokens[0].text == "end" && !line.tokens[0].quoted) {
        if (line.tokens.size() > 1) fail(line.tokens[1], "nothing may follow \"end\" on its line");
        ++i;
        return body;
      }
      if (opensBlock(line.tokens[0])) {
        fail(head.tokens[0], "\"" + blockName(head) + "\" has no \"end\" before \"" + blockName(line) + "\" at line " +
                                 std::to_string(line.place.line));
      }
      body.push_back(line);
      ++i;
    }
    fail(head.tokens[0], "\"" + blockName(head) + "\" has no \"end\" before the end of the file");
  }

  // Demands the exact count. Statements with optional words test the counts they allow first and
  // call this only when none fits; it then throws, pointing at the last word if some are missing
  // or at the first one too many.
  static void expectCount(const Line& line, size_t count, const char* usage) {
    if (line.tokens.size() < count) fail(line.tokens.back(), std::string("incomplete line; expected ") + usage);
    if (line.tokens.size() > count) fail(line.tokens[count], std::string("unexpected word; expected ") + usage);
  }

  static bool isName(const std::string& text) {
    if (text.empty()) return false;
    // The cast to unsigned char is needed: isalpha and isalnum are undefined for negative values,
    // which bytes of UTF-8 text are where char is signed.
    auto c0 = static_cast<unsigned char>(text[0]);
    if (!std::isalpha(c0) && text[0] != '_') return false;
    for (char c : text) {
      auto u = static_cast<unsigned char>(c);
      if (!std::isalnum(u) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
  }

  static const Token& nameToken(const Line& line, size_t index, const char* what) {
    if (index >= line.tokens.size()) fail(line.tokens.back(), std::string("expected ") + what + " after this");
    const Token& t = line.tokens[index];
    if (t.quoted || !isName(t.text))
      fail(t, "\"" + t.text + "\" is not a valid " + what + " (letters, digits, '_', '.', '-', starting with a letter)");
    return t;
  }

  static int64_t integer(const Token& t, int64_t low, int64_t high, const char* what) {
    int64_t v;
    if (t.quoted || !parseInteger(t.text, v)) fail(t, std::string("expected ") + what + ", found \"" + t.text + "\"");
    if (v < low || v > high)
      fail(t, std::string(what) + " " + t.text + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return v;
  }

  // A token may hold several bytes: "0a1b" adds 10 and 27. The bytes are appended to out, not put
  // in place of what it holds, and buildGlobals builds on that for its "extra" lines.
  static void hexBytes(const Line& line, size_t from, std::vector<uint8_t>& out) {
    for (size_t k = from; k < line.tokens.size(); ++k) {
      const Token& t = line.tokens[k];
      if (t.quoted || t.text.size() % 2 != 0) fail(t, "expected hexadecimal bytes (two digits each), found \"" + t.text + "\"");
      for (size_t c = 0; c < t.text.size(); c += 2) {
        auto digit = [&](char ch) {
          if (ch >= '0' && ch <= '9') return ch - '0';
          if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
          if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
          fail(t, "expected hexadecimal bytes (two digits each), found \"" + t.text + "\"");
        };
        out.push_back(static_cast<uint8_t>(digit(t.text[c]) * 16 + digit(t.text[c + 1])));
      }
    }
  }

  // Carries out the statement at lines[i] and leaves i on the next one, past the "end" if it was a
  // block. path is the file the lines come from, against which relative includes are resolved.
  void topLevel(const std::vector<Line>& lines, size_t& i, const std::string& path) {
    const Line& line = lines[i];
    const Token& head = line.tokens[0];
    const std::string& word = head.text;
    if (head.quoted) fail(head, "a line cannot start with a quoted text");
    if (word == "ticks_per_beat") {
      expectCount(line, 2, "ticks_per_beat N");
      if (haveTicksPerBeat_) fail(head, "ticks_per_beat is given twice");
      haveTicksPerBeat_ = true;
      // The transport divides by ticksPerBeat * 10000 in 32 bits.
      ticksPerBeat_ = static_cast<uint32_t>(integer(line.tokens[1], 1, 429496, "ticks per beat"));
    } else if (word == "length") {
      expectCount(line, 2, "length auto, or length N (ticks)");
      // Unlike ticks_per_beat, this line may be repeated; the last one counts.
      if (line.tokens[1].text == "auto") {
        autoLength_ = true;
      } else {
        autoLength_ = false;
        lengthTicks_ = static_cast<uint64_t>(integer(line.tokens[1], 0, 0xFFFFFFFFll, "length in ticks"));
      }
    } else if (word == "tempo") {
      tempoLines_.push_back(line);
    } else if (word == "include") {
      expectCount(line, 2, "include \"FILE\"");
      const Token& file = line.tokens[1];
      if (!file.quoted) fail(file, "the file to include must be quoted");
      std::string target = file.text;
      // A relative name is taken from the folder of the file that includes it: "../lib/x" in
      // "songs/a" becomes "songs/../lib/x" and then "lib/x". If the including path has no slash,
      // the name stays as written.
      if (target.empty() || target[0] != '/') {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) target = normalPath(path.substr(0, slash + 1) + target);
      }
      // The included statements take effect here, before the next line of this file, so a patch
      // further down can be built "from" an included one.
      ++i;
      readFile(target, &file);
      return;
    } else if (word == "program") {
      // program N = NAME
      expectCount(line, 4, "program N = PATCH");
      int number = static_cast<int>(integer(line.tokens[1], 0, 127, "program number"));
      if (line.tokens[2].text != "=") fail(line.tokens[2], "expected \"=\"");
      // Only the form of the name is checked here. assignPrograms looks it up once all files are
      // read, so the patch may be defined after this line.
      nameToken(line, 3, "patch name");
      programLines_.push_back({line, number});
    } else if (word == "text") {
      size_t value = 2;
      // The "=" between name and text is optional, so the text is token 2 or token 3.
      if (line.tokens.size() == 4 && line.tokens[2].text == "=" && !line.tokens[2].quoted) value = 3;
      expectCount(line, value + 1, "text NAME \"PHONEMES\"");
      const Token& name = nameToken(line, 1, "text name");
      const Token& content = line.tokens[value];
      if (!content.quoted) fail(content, "the text must be quoted");
      if (content.text.find('\0') != std::string::npos) fail(content, "a speech text cannot hold a NUL byte");
      checkPhonemes(content);
      if (textIndex_.count(name.text))
        fail(name, "text " + name.text + " is already defined at " + where(texts_[textIndex_[name.text]].place));
      // The index is also the number that say= sends, so the order of the text lines decides the
      // numbers in the image.
      textIndex_[name.text] = texts_.size();
      texts_.push_back({name.text, name.place, content.text});
    } else if (word == "globals") {
      expectCount(line, 1, "globals");
      if (haveGlobals_) fail(head, "a second globals block; the first is at " + where(globalsPlace_));
      haveGlobals_ = true;
      globalsPlace_ = head.place;
      globalsLines_ = blockBody(lines, i, line);
      return;
    } else if (word == "patch") {
      if (line.tokens.size() != 2 && line.tokens.size() != 4) expectCount(line, 2, "patch NAME [from BASE]");
      const Token& name = nameToken(line, 1, "patch name");
      if (patchIndex_.count(name.text))
        fail(name, "patch " + name.text + " is already defined at " + where(patches_[patchIndex_[name.text]].place));
      PatchDef patch;
      patch.name = name.text;
      patch.place = name.place;
      for (int k = 0; k < patchParamCount; ++k) patch.bytes[k] = patchParams()[k].defaultValue;
      if (line.tokens.size() == 4) {
        if (line.tokens[2].text != "from") fail(line.tokens[2], "expected \"from BASE\"");
        const Token& base = nameToken(line, 3, "patch name");
        auto found = patchIndex_.find(base.text);
        if (found == patchIndex_.end()) fail(base, "patch " + base.text + " is not defined before this line");
        // Copies the base as it stands now; later lines of the new patch leave the base alone. Its
        // routes come along too, and "routes none" in the new patch drops them.
        patch.bytes = patches_[found->second].bytes;
        patch.routes = patches_[found->second].routes;
      }
      std::vector<Line> body = blockBody(lines, i, line);
      for (const Line& l : body) patchLine(patch, l);
      // The name is entered only after the body has been read, so a patch cannot name itself as
      // its base.
      patchIndex_[patch.name] = patches_.size();
      patches_.push_back(std::move(patch));
      return;
    } else if (word == "pattern") {
      if (line.tokens.size() != 2 && line.tokens.size() != 3) expectCount(line, 2, "pattern NAME [LENGTH]");
      const Token& name = nameToken(line, 1, "pattern name");
      if (patterns_.count(name.text))
        fail(name, "pattern " + name.text + " is already defined at " + where(patterns_[name.text].place));
      PatternDef pattern;
      pattern.name = name.text;
      pattern.place = name.place;
      if (line.tokens.size() == 3) {
        pattern.hasLength = true;
        pattern.lengthToken = line.tokens[2];
        // Only the spelling is checked here. What the length comes to in ticks is worked out at
        // each play, when ticks per beat and bars are known.
        Length length;
        if (!parseLength(pattern.lengthToken.text, length)) fail(pattern.lengthToken, "expected a length like 4, 1/2, 96t or 2bars");
      }
      pattern.body = blockBody(lines, i, line);
      patterns_[pattern.name] = std::move(pattern);
      return;
    } else if (word == "channel") {
      if (line.tokens.size() < 2) expectCount(line, 2, "channel N [LABEL]");
      // The label is for the reader of the source. It shows up in the message about a missing
      // "end" but has no part in the events.
      if (line.tokens.size() > 3) fail(line.tokens[3], "unexpected word; expected channel N [LABEL]");
      ChannelBlock block;
      block.channel = static_cast<int>(integer(line.tokens[1], 0, 15, "channel"));
      block.place = head.place;
      block.body = blockBody(lines, i, line);
      channelBlocks_.push_back(std::move(block));
      return;
    } else if (word == "patchmap" || word == "speech" || word == "trailing") {
      expectCount(line, 2, (word + " hex").c_str());
      if (line.tokens[1].text != "hex") fail(line.tokens[1], "expected \"hex\"");
      auto& target = word == "patchmap" ? rawPatchMap_ : word == "speech" ? rawSpeech_ : trailing_;
      if (target) fail(head, "a second " + word + " block");
      if (word == "patchmap") rawPatchMapPlace_ = head.place;
      std::vector<uint8_t> bytes;
      for (const Line& l : blockBody(lines, i, line)) hexBytes(l, 0, bytes);
      // Set even when the block holds no bytes, so an empty raw block still replaces what the
      // compiler would build and a second one is still refused.
      target = std::move(bytes);
      return;
    } else {
      fail(head, "unknown statement \"" + word + "\"");
    }
    ++i;
  }

  // ---- patches and globals ----------------------------------------------------------------------

  // VALUE: a number 0..127, a named value, +N / -N around 64 for centred parameters, or "byte N" for
  // any byte the parameter's unit takes (0..127 for most; counts take 0..255).
  static uint8_t paramValue(const Line& line, size_t at, const ParamInfo& info) {
    // at is the first token of the value. Besides reading it, this checks that nothing follows on
    // the line, so callers need only make sure that a token is there.
    const Token& t = line.tokens[at];
    if (t.text == "byte" && !t.quoted) {
      expectCount(line, at + 2, "byte N");
      const Token& number = line.tokens[at + 1];
      const int64_t v = integer(number, 0, 255, "byte");
      if (v > info.maxValue)
        fail(number, std::string(info.name) + " takes bytes 0.." + std::to_string(info.maxValue) + "; byte " +
                         number.text + " is outside them");
      return static_cast<uint8_t>(v);
    }
    expectCount(line, at + 1, "NAME = VALUE");
    // Names come before numbers. valueOf gives -1 for a parameter without names, and the text is
    // then read as a number.
    int named = valueOf(info.names, t.text);
    if (named >= 0) return static_cast<uint8_t>(named);
    int64_t v;
    if (t.quoted || !parseInteger(t.text, v)) {
      std::string known;
      if (info.names != nullptr)
        for (const ValueName* n = info.names; n->name != nullptr; ++n) known += std::string(known.empty() ? "" : ", ") + n->name;
      fail(t, "\"" + t.text + "\" is not a value of " + info.name + (known.empty() ? " (expected a number 0..127)" : " (expected " + known + " or a number 0..127)"));
    }
    // A sign means an offset from 64: "+12" gives 76 and "-3" gives 61, while -64 and +63 reach
    // the ends 0 and 127.
    if (t.text[0] == '+' || t.text[0] == '-') {
      if (!info.centred) fail(t, std::string(info.name) + " is not centred on 64; write its value 0..127 without a sign");
      if (v < -64 || v > 63) fail(t, std::string(info.name) + " " + t.text + " is outside -64..+63");
      return static_cast<uint8_t>(64 + v);
    }
    // Only a parameter whose maxValue lies above 127 gets this hint: with a maximum of 255, a
    // plain 200 must be written "byte 200". Where the maximum is lower, the next line reports it.
    if (v > 127 && v <= info.maxValue)
      fail(t, std::string(info.name) + " " + t.text + " is above 127 (write \"byte " + t.text + "\" for a raw byte)");
    if (v > info.maxValue) fail(t, std::string(info.name) + " " + t.text + " is above " + std::to_string(info.maxValue));
    return static_cast<uint8_t>(v);
  }

  static int routeEnd(const Token& t, bool source) {
    if (source) {
      int s = routeSourceOf(t.text);
      if (s >= 0) return s;
    } else {
      const ParamInfo* p = findPatchParam(t.text);
      // Polyphony is in the same table but sits just after the voice and channel parameters, so
      // the position test keeps it from being a destination. The name is then tried as a number
      // and fails.
      if (p != nullptr && p->position < patchParamBytes) return p->position;
    }
    int64_t v;
    // Plain numbers cover the source bytes after the key's, which have no name. A sign is refused,
    // since a route end is a byte and not an offset.
    if (!t.quoted && parseInteger(t.text, v) && t.text[0] != '+' && t.text[0] != '-') {
      if (v > 255) fail(t, "a route " + std::string(source ? "source" : "destination") + " byte is 0..255");
      return static_cast<int>(v);
    }
    if (source) fail(t, "unknown route source \"" + t.text + "\" (velocity, cc1..cc7, env1, env2, lfo1, lfo2, key, or a number)");
    fail(t, "unknown route destination \"" + t.text + "\" (a patch parameter name other than polyphony, or a number)");
  }

  static void patchLine(PatchDef& patch, const Line& line) {
    const Token& head = line.tokens[0];
    if (head.text == "route") {
      // route SOURCE -> DESTINATION AMOUNT
      if (line.tokens.size() >= 3 && line.tokens[2].text != "->")
        fail(line.tokens[2], "expected \"->\" between source and destination");
      // Only too few words are caught here. An amount written "byte N" makes six tokens, and
      // paramValue refuses what stands after the amount.
      if (line.tokens.size() < 5) expectCount(line, 5, "route SOURCE -> DESTINATION AMOUNT");
      std::array<uint8_t, 3> route{};
      route[schema::routeSourceField] = static_cast<uint8_t>(routeEnd(line.tokens[1], true));
      route[schema::routeDestinationField] = static_cast<uint8_t>(routeEnd(line.tokens[3], false));
      route[schema::routeAmountField] = paramValue(line, 4, schema::routeAmount);
      // buildPatchMap writes the number of routes as a single byte.
      if (patch.routes.size() == 255) fail(head, "a patch holds at most 255 routes");
      patch.routes.push_back(route);
      return;
    }
    if (head.text == "routes") {
      expectCount(line, 2, "routes none");
      if (line.tokens[1].text != "none") fail(line.tokens[1], "expected \"none\"");
      // Drops the routes taken from the base patch and also those given higher up in this same
      // patch.
      patch.routes.clear();
      return;
    }
    const ParamInfo* info = findPatchParam(head.text);
    if (info == nullptr) fail(head, "unknown patch parameter \"" + head.text + "\"");
    if (line.tokens.size() < 3 || line.tokens[1].text != "=")
      fail(line.tokens.size() < 2 ? head : line.tokens[1], "expected \"" + head.text + " = VALUE\"");
    // Writes straight to the byte's position, so when a parameter is given twice the later line
    // counts.
    patch.bytes[info->position] = paramValue(line, 2, *info);
  }

  void buildGlobals() {
    std::vector<uint8_t>& g = result_.imageSpec.globals;
    g.resize(globalsBytes);
    for (int k = 0; k < globalsBytes; ++k) g[k] = globalParams()[k].defaultValue;
    for (const Line& line : globalsLines_) {
      const Token& head = line.tokens[0];
      if (head.text == "extra") {
        // Extra bytes go behind the named settings. Those are written by position into the front
        // part, which keeps its size, so "extra" and named lines may come in any order.
        hexBytes(line, 1, g);
        if (g.size() > static_cast<size_t>(maxGlobalsSize)) fail(head, "the globals hold at most 16384 bytes");
        continue;
      }
      const ParamInfo* info = findGlobalParam(head.text);
      if (info == nullptr) fail(head, "unknown global setting \"" + head.text + "\"");
      if (line.tokens.size() < 3 || line.tokens[1].text != "=")
        fail(line.tokens.size() < 2 ? head : line.tokens[1], "expected \"" + head.text + " = VALUE\"");
      g[info->position] = paramValue(line, 2, *info);
    }
  }

  // ---- header and tempo -------------------------------------------------------------------------

  void finishHeader() {
    // Runs after all files are read, when ticks_per_beat can no longer change; the grid needs the
    // final number before the first position is read.
    result_.imageSpec.ticksPerBeat = ticksPerBeat_;
    grid_.start(ticksPerBeat_);
  }

  // POS: BAR, BAR:BEAT or BAR:BEAT:TICK (bars and beats from 1), or "tick N" (two tokens).
  uint64_t position(const Line& line, size_t& at) {
    // Moves at past the one or two tokens of the position, so the caller goes on with what follows
    // it.
    const Token& t = line.tokens[at];
    if (t.text == "tick" && !t.quoted) {
      if (at + 1 >= line.tokens.size()) fail(t, "expected a tick number after \"tick\"");
      uint64_t tick = static_cast<uint64_t>(integer(line.tokens[at + 1], 0, static_cast<int64_t>(maxTick), "tick"));
      at += 2;
      return tick;
    }
    // A position without a beat or tick means beat 1 and tick 0. The test for three parts in the
    // loop below comes before the array is indexed, so a fourth part ends in the message.
    int64_t parts[3] = {0, 1, 0};
    size_t count = 0, start = 0;
    const std::string& s = t.text;
    for (;;) {
      size_t colon = s.find(':', start);
      std::string piece = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (count == 3 || !parseInteger(piece, parts[count]) || piece[0] == '+' || piece[0] == '-')
        fail(t, "expected a position BAR, BAR:BEAT, BAR:BEAT:TICK or \"tick N\", found \"" + s + "\"");
      ++count;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    int64_t bar = parts[0], beat = parts[1], tick = parts[2];
    if (bar < 1 || beat < 1) fail(t, "bars and beats count from 1");
    uint64_t barTick;
    if (!grid_.barStart(bar, barTick))
      fail(t, "bar " + std::to_string(bar) + " cannot be placed: a time signature before it has no whole bar of ticks; give the position as \"tick N\"");
    const BarGrid::Segment* seg = grid_.segmentAt(barTick);
    // A beat is ticksPerBeat_ ticks whatever the denominator of the signature. At 96 ticks per
    // beat, 2:10 after the bar number is 1 * 96 + 10 = 106 ticks into the bar. The tick part may
    // be longer than a beat as long as the sum stays inside the bar.
    uint64_t within = static_cast<uint64_t>(beat - 1) * ticksPerBeat_ + static_cast<uint64_t>(tick);
    if (seg != nullptr && within >= seg->barTicks)
      fail(t, "position " + s + " lies beyond the end of bar " + std::to_string(bar) + " (" +
                  formatTicks(static_cast<uint32_t>(seg->barTicks), ticksPerBeat_) + " beats long)");
    uint64_t result = barTick + within;
    if (result > maxTick) fail(t, "position " + s + " lies beyond the last tick an image can hold");
    ++at;
    return result;
  }

  void buildTempos() {
    uint64_t lastTick = 0;
    // These carry over from record to record: a tempo line that leaves out the signature or the
    // clocks repeats the last ones given, or these values if there were none.
    int numerator = 4, denominator = 4, third = 8;
    for (const Line& line : tempoLines_) {
      // tempo POS VALUE bpm|us [N/D] [clocks N]
      size_t at = 1;
      if (line.tokens.size() < 4) expectCount(line, 4, "tempo POSITION VALUE bpm [N/D] [clocks N]");
      // The grid holds only the signatures of the tempo lines before this one, so a position in
      // bars is counted with those. Two records may share a tick.
      uint64_t tick = position(line, at);
      if (tick < lastTick) fail(line.tokens[1], "tempo records must be in time order");
      if (at + 1 >= line.tokens.size()) fail(line.tokens.back(), "expected VALUE bpm or VALUE us");
      const Token& value = line.tokens[at];
      const Token& unit = line.tokens[at + 1];
      uint64_t micros = 0;
      if (unit.text == "bpm") {
        Length bpm;
        if (value.quoted || !parseLength(value.text, bpm) || bpm.kind != Length::Beats || bpm.numerator <= 0)
          fail(value, "expected beats per minute, like 108 or 92.5");
        // Microseconds per beat, rounded to the nearest whole one.
        long double us = 60000000.0L * bpm.denominator / bpm.numerator;
        // 108 bpm is 555555.56 microseconds per beat and is stored as 555556. Where the exact
        // number matters, the source can give it with "us".
        micros = static_cast<uint64_t>(std::llround(us));
      } else if (unit.text == "us") {
        micros = static_cast<uint64_t>(integer(value, 0, 0xFFFFFFFFll, "microseconds per beat"));
      } else {
        fail(unit, "expected \"bpm\" or \"us\" after the tempo value");
      }
      // checkStepDistances multiplies this value by 441: 9739154 * 441 is 4294966914, and one
      // microsecond more would no longer fit in 32 bits.
      if (micros > maxMicrosecondsPerBeat)
        fail(value, "a beat of " + std::to_string(micros) + " microseconds is longer than the 9739154 the player can time");
      at += 2;
      // Signature and clocks may come in either order; if one is given twice, the later counts.
      while (at < line.tokens.size()) {
        const Token& t = line.tokens[at];
        if (t.text == "clocks") {
          if (at + 1 >= line.tokens.size()) fail(t, "expected a number after \"clocks\"");
          third = static_cast<int>(integer(line.tokens[at + 1], 0, 255, "clocks"));
          at += 2;
          continue;
        }
        size_t slash = t.text.find('/');
        int64_t n, d;
        if (t.quoted || slash == std::string::npos || !parseInteger(t.text.substr(0, slash), n) ||
            !parseInteger(t.text.substr(slash + 1), d) || n < 0 || n > 255 || d < 0 || d > 255 ||
            t.text[0] == '+' || t.text[slash + 1] == '+')
          fail(t, "expected a time signature like 4/4 (each part 0..255) or \"clocks N\"");
        numerator = static_cast<int>(n);
        denominator = static_cast<int>(d);
        ++at;
      }
      TempoRecordSpec record;
      record.tick = static_cast<uint32_t>(tick);
      record.microsecondsPerBeat = static_cast<uint32_t>(micros);
      record.numerator = static_cast<uint8_t>(numerator);
      record.denominator = static_cast<uint8_t>(denominator);
      record.third = static_cast<uint8_t>(third);
      // The distance between two records has 24 bits. For the first record it is measured from
      // tick 0.
      if (tick - lastTick > 0xFFFFFF)
        fail(line.tokens[1], "more than 16777215 ticks since the tempo record before; add a record in between");
      result_.imageSpec.tempos.push_back(record);
      tempoPlaces_.push_back(line.place);
      // Comes after position() has read this line, so a new signature affects only the positions
      // of the lines that follow.
      grid_.addSignature(tick, numerator, denominator);
      lastTick = tick;
    }
  }

  // ---- the score ----------------------------------------------------------------------------------

  // A length at the cursor in ticks.
  uint64_t lengthTicks(const Token& t, const std::string& text, uint64_t cursor) {
    // cursor matters for lengths in bars and for the check against the last tick. text is the part
    // of the token that holds the length, while t only gives the place for messages.
    Length length;
    if (!parseLength(text, length)) fail(t, "expected a length like 1, 1/2, 3/8, 1.5, 24t or 2bars, found \"" + text + "\"");
    uint64_t ticks = 0;
    if (length.kind == Length::Ticks) {
      ticks = static_cast<uint64_t>(length.numerator);
    } else if (length.kind == Length::Beats) {
      Int128 total = static_cast<Int128>(length.numerator) * ticksPerBeat_;
      // Beats must come out as whole ticks and are not rounded, so that the score does not drift:
      // at 96 ticks per beat 1/3 is 32 ticks, but 1/5 would be 19.2 and is refused.
      if (total % length.denominator != 0)
        fail(t, "a length of " + text + " beats is not a whole number of ticks at " + std::to_string(ticksPerBeat_) + " ticks per beat");
      total /= length.denominator;
      if (total > static_cast<Int128>(maxTick)) fail(t, "the length " + text + " is too long");
      ticks = static_cast<uint64_t>(total);
    } else {
      int64_t bar;
      uint64_t offset;
      if (!grid_.barOf(cursor, bar, offset)) fail(t, "lengths in bars need bars at this position; give the length in beats or ticks");
      // Whole bars lead to the same offset in a later bar: two bars from 10 ticks into bar 3 end
      // 10 ticks into bar 5, even if the signature changes on the way.
      if (length.denominator == 1) {
        uint64_t target;
        if (length.numerator > 1000000 || !grid_.barStart(bar + length.numerator, target))
          fail(t, "the length " + text + " reaches bars that cannot be placed");
        ticks = target + offset - cursor;
      } else {
        // A fraction of a bar is taken of the bar at the cursor: half of a bar of 384 ticks is
        // 192.
        const BarGrid::Segment* seg = grid_.segmentAt(cursor);
        Int128 total = static_cast<Int128>(length.numerator) * seg->barTicks;
        if (total % length.denominator != 0) fail(t, "the length " + text + " is not a whole number of ticks here");
        ticks = static_cast<uint64_t>(total / length.denominator);
      }
    }
    // The end is checked here as well as the length, so a caller may add the result to this cursor
    // without passing maxTick.
    if (cursor + ticks > maxTick) fail(t, "the score runs beyond the last tick an image can hold");
    return ticks;
  }

  std::string beats(uint64_t ticks) const {
    std::string amount = formatTicks(static_cast<uint32_t>(ticks), ticksPerBeat_);
    // formatTicks marks a bare tick count with a final "t", which is spelled out for the message.
    if (amount.back() == 't') return amount.substr(0, amount.size() - 1) + " ticks";
    return amount + (amount == "1" ? " beat" : " beats");
  }

  // One beat long, velocity 100, sounding for its full length. Each channel block and each round
  // of a pattern starts with these values, so len=, vel= and gate= reach neither into a pattern
  // nor out of it.
  static Cursor freshCursor(uint64_t tick, uint32_t ticksPerBeat) { return Cursor{tick, ticksPerBeat, 100, 1, 1}; }

  static std::string playedFrom(const PlayContext* play) {
    std::string s;
    for (; play != nullptr; play = play->outer) s += " (in pattern " + play->pattern->name + ", played at " + where(play->place) + ")";
    return s;
  }

  // Nested transpositions add up: a pattern played at -5 inside one played at +12 sounds 7
  // semitones higher.
  static int transposeOf(const PlayContext* play) {
    int total = 0;
    for (; play != nullptr; play = play->outer) total += play->transpose;
    return total;
  }

  int noteAt(const Token& t, const std::string& name, const PlayContext* play) {
    int note = parseNoteName(name);
    if (note < 0) {
      // Chooses the message only: text that starts with a note letter or "n" and ends in a digit
      // was probably meant as a note, so it is reported as out of range and not as unknown.
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())) && std::string("abcdefgn").find(name[0]) != std::string::npos)
        fail(t, "note " + name + " lies outside c-2..g8 (0..127)");
      fail(t, "\"" + name + "\" is not a note (like c4, f#2, bb3 or n60) nor anything else a score line holds");
    }
    // The transposition applies to numbered notes like n60 too, and to on: and off:. Only the
    // final sum has to lie in 0..127, so one step of the nesting may go beyond it and another
    // bring it back.
    int shifted = note + transposeOf(play);
    if (shifted < 0 || shifted > 127)
      fail(t, "note " + name + " transposed by " + std::to_string(transposeOf(play)) + " lies outside 0..127" + playedFrom(play));
    return shifted;
  }

  void addEvent(std::vector<Event>& lane, uint64_t tick, int order, uint64_t sequence, int v0, int v1, const SourcePlace& place,
                int patch = -1) {
    // Comes before the event is made, so a runaway source stops before it takes more memory.
    spendExpansion();
    Event e;
    e.tick = tick;
    e.order = order;
    e.sequence = sequence;
    e.values[0] = static_cast<uint8_t>(v0);
    e.values[1] = static_cast<uint8_t>(v1);
    e.patch = patch;
    e.place = place;
    lane.push_back(e);
  }

  // Counts one unit of expansion against the budget, before the work it stands for; past the budget
  // the statement of the channel (or unplayed pattern) that the expansion started from is at fault.
  void spendExpansion() {
    if (++expansionSpent_ <= expansionBudget) return;
    fail(outermostStatement_, "the song expands to more than " + std::to_string(expansionBudget) +
                                  " events here (each pattern played and each ramp step counts as one); no song needs so many");
  }
  // Runs on over all channels and the unplayed patterns and is not set back in between, so the
  // budget holds for the song as a whole.
  uint64_t expansionSpent_ = 0;
  SourcePlace outermostStatement_{};
  int playDepth_ = 0;  // patterns being played around the statement in hand

  // A controller target of "ccN=", "ramp", "say=", ...: lane index 0..6, or 7 for the bend lane.
  static int controllerLane(const std::string& name) {
    if (name.size() == 3 && name[0] == 'c' && name[1] == 'c' && name[2] >= '1' && name[2] <= '7') return name[2] - '1';
    if (name == "bend") return 7;
    if (name == "formant") return formantLane;
    return -1;
  }

  int textNumber(const Token& t, const std::string& name) {
    int64_t v;
    // A plain number need not belong to a text defined here, which is how the texts of a raw
    // speech block are selected. Names follow the order of the text lines.
    if (parseInteger(name, v) && name[0] != '+' && name[0] != '-') {
      if (v > lastText) fail(t, textRangeMessage);
      return static_cast<int>(v);
    }
    auto found = textIndex_.find(name);
    if (found == textIndex_.end()) fail(t, "no text is named \"" + name + "\"");
    if (found->second > lastText)
      fail(t, "text " + name + " is number " + std::to_string(found->second) + "; " + textRangeMessage);
    return static_cast<int>(found->second);
  }

  // Handles one token of a score line: a bar check, a setting or controller with "=", a raw on: or
  // off:, or else a note, chord or rest. Only notes, chords and rests move the cursor; the others
  // act at the tick where it stands.
  void scoreItem(ChannelEvents& out, const Token& t, Cursor& cursor, const PlayContext* play) {
    const std::string& s = t.text;
    if (t.quoted) fail(t, "a score line cannot hold a quoted text");
    if (s == "|") {
      if (dryRun_) return;
      int64_t bar;
      uint64_t offset;
      if (!grid_.barOf(cursor.tick, bar, offset)) fail(t, "bar check: there are no bars at this position");
      if (offset != 0)
        fail(t, "bar check: the score stands " + beats(offset) + " into bar " + std::to_string(bar) + playedFrom(play));
      return;
    }
    size_t equals = s.find('=');
    if (equals != std::string::npos) {
      std::string key = s.substr(0, equals), value = s.substr(equals + 1);
      if (value.empty()) fail(t, "expected a value after \"=\"");
      if (key == "len") {
        // Turned into ticks at once, so a length in bars keeps the size it had here even if later
        // bars are longer or shorter.
        cursor.length = lengthTicks(t, value, cursor.tick);
      } else if (key == "vel") {
        int64_t v;
        // 0 is refused because a note event with velocity 0 is an off, the form in which the ends
        // of notes are stored below.
        if (!parseInteger(value, v) || v < 1 || v > 127) fail(t, "a velocity is 1..127");
        cursor.velocity = static_cast<int>(v);
      } else if (key == "gate") {
        Length g;
        if (!parseLength(value, g) || g.kind != Length::Beats || g.numerator <= 0)
          fail(t, "a gate is a share of the note length above 0, like 1, 3/4 or 0.5");
        cursor.gateNumerator = g.numerator;
        cursor.gateDenominator = g.denominator;
      } else if (key == "program") {
        int64_t v;
        if (parseInteger(value, v) && value[0] != '+' && value[0] != '-') {
          if (v > 127) fail(t, "a program number is 0..127");
          addEvent(out.programs, cursor.tick, 1, sequence_++, static_cast<int>(v), 0, t.place);
        } else {
          auto found = patchIndex_.find(value);
          if (found == patchIndex_.end()) fail(t, "no patch is named \"" + value + "\"");
          if (rawPatchMap_) fail(t, "with a raw patchmap block, programs are given by number");
          // The patch has no number yet. The event carries its index, and assignPrograms fills in
          // the 0 given here.
          addEvent(out.programs, cursor.tick, 1, sequence_++, 0, 0, t.place, static_cast<int>(found->second));
        }
      } else if (key == "say") {
        // The dry run must be tested first: out is then a scratch object outside channels_, for
        // which the subtraction in the message would have no meaning.
        if (!dryRun_ && &out != &channels_[speechChannel]) {
          warnOnce(t.place, "say= selects a text on channel " + std::to_string(&out - channels_) +
                                "; texts are spoken on channel " + std::to_string(speechChannel) + " only");
        }
        addEvent(out.controllers[textLane], cursor.tick, 1, sequence_++, textNumber(t, value), 0, t.place);
      } else if (key == "speed") {
        int64_t v;
        if (!parseInteger(value, v) || v < 1 || v > speech_controls::fastestSpeed)
          fail(t, "a speech speed is 1.." + std::to_string(speech_controls::fastestSpeed) + " control steps per unit (" +
                      std::to_string(speech_controls::defaultSpeed) + " is normal)");
        // Speeds share the text lane and are set apart by their value: speedBase is added to them,
        // while texts go up to lastText.
        addEvent(out.controllers[textLane], cursor.tick, 1, sequence_++, static_cast<int>(speech_controls::speedBase + v), 0, t.place);
      } else {
        int lane = controllerLane(key);
        if (lane < 0) fail(t, "unknown setting \"" + key + "\" (len, vel, gate, program, cc1..cc7, bend, say, speed, formant)");
        int64_t v;
        if (!parseInteger(value, v) || value[0] == '+' || value[0] == '-') fail(t, "expected a number after \"" + key + "=\"");
        if (lane == 7) {
          if (v > 16383) fail(t, "a bend is 0..16383 (8192 is the centre)");
          // A bend has 14 bits and is split into two bytes of seven, the low one first: the centre
          // 8192 becomes 0 and 64, and 8193 becomes 1 and 64.
          addEvent(out.bends, cursor.tick, 1, sequence_++, static_cast<int>(v & 127), static_cast<int>(v >> 7), t.place);
        } else {
          if (v > 127) fail(t, "a controller value is 0..127");
          addEvent(out.controllers[lane], cursor.tick, 1, sequence_++, static_cast<int>(v), 0, t.place);
        }
      }
      return;
    }
    // These write a single event and leave the cursor where it is. Both get order 1, so a raw off
    // does not move ahead of the other events on its tick as the off of a normal note does; raw
    // events of one tick stay in the order written.
    if (s.rfind("on:", 0) == 0 || s.rfind("off:", 0) == 0) {
      bool on = s[1] == 'n';
      std::string rest = s.substr(on ? 3 : 4);
      int velocity = 0;
      if (on) {
        size_t at = rest.find('@');
        if (at == std::string::npos) fail(t, "a note-on needs its velocity: on:NOTE@VELOCITY");
        int64_t v;
        if (!parseInteger(rest.substr(at + 1), v) || v < 0 || v > 127) fail(t, "a velocity is 0..127");
        velocity = static_cast<int>(v);
        rest = rest.substr(0, at);
      }
      addEvent(out.notes, cursor.tick, 1, sequence_++, noteAt(t, rest, play), velocity, t.place);
      return;
    }
    // A note, a chord, or a rest: NAME[+NAME...][:STEP][~SOUND][@VELOCITY]
    size_t cut = s.find_first_of(":~@");
    std::string names = s.substr(0, cut);
    std::string stepText, soundText, velocityText;
    bool haveStep = false, haveSound = false, haveVelocity = false;
    // The marks may come in any order, each once at most: "c4+e4:1/2@90" splits into the names
    // "c4+e4", the step "1/2" and the velocity "90". Without a mark, cut is npos and the whole
    // token is names.
    size_t p = cut;
    while (p != std::string::npos) {
      char mark = s[p];
      size_t next = s.find_first_of(":~@", p + 1);
      std::string part = s.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
      bool& have = mark == ':' ? haveStep : mark == '~' ? haveSound : haveVelocity;
      if (have) fail(t, std::string("\"") + mark + "\" appears twice in \"" + s + "\"");
      have = true;
      (mark == ':' ? stepText : mark == '~' ? soundText : velocityText) = part;
      p = next;
    }
    uint64_t step = haveStep ? lengthTicks(t, stepText, cursor.tick) : cursor.length;
    // A rest only moves the cursor on, by its own length or else by the current len=.
    if (names == "r") {
      if (haveSound || haveVelocity) fail(t, "a rest has only a length: r or r:LENGTH");
      cursor.tick += step;
      if (cursor.tick > maxTick) fail(t, "the score runs beyond the last tick an image can hold");
      return;
    }
    uint64_t sound;
    if (haveSound) {
      sound = lengthTicks(t, soundText, cursor.tick);
    } else {
      // The gate rounds down: a step of 25 ticks with a gate of 3/4 sounds for 18. A gate above 1
      // lets the note ring past the start of the next one.
      Int128 g = static_cast<Int128>(step) * cursor.gateNumerator / cursor.gateDenominator;
      sound = static_cast<uint64_t>(g);
    }
    // A small gate on a short step can round down to nothing, and then the on and the off of the
    // note would fall on the same tick.
    if (sound == 0) fail(t, "the note would sound for 0 ticks; give it a length or a gate that leaves at least one tick");
    int velocity = cursor.velocity;
    if (haveVelocity) {
      int64_t v;
      if (!parseInteger(velocityText, v) || v < 1 || v > 127) fail(t, "a velocity is 1..127");
      velocity = static_cast<int>(v);
    }
    // Needed although lengthTicks checks its own result: the step may come from a len= read when
    // the cursor stood earlier, and the sound from a gate above 1.
    if (cursor.tick + sound > maxTick || cursor.tick + step > maxTick) fail(t, "the score runs beyond the last tick an image can hold");
    size_t start = 0;
    std::vector<int> chord;
    for (;;) {
      size_t plus = names.find('+', start);
      std::string one = names.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      if (one.empty()) fail(t, "expected a note name in \"" + s + "\"");
      chord.push_back(noteAt(t, one, play));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    for (int note : chord) {
      uint64_t seq = sequence_++;
      addEvent(out.notes, cursor.tick, 1, seq, note, velocity, t.place);
      // The off shares its note's sequence number but has order 0, so when the same note is struck
      // again on that tick the old one ends first.
      addEvent(out.notes, cursor.tick + sound, 0, seq, note, 0, t.place);
    }
    // The step moves the cursor, not the sound, so a note given "~" or a gate can overlap the next
    // one or leave a gap before it.
    cursor.tick += step;
  }

  void ramp(ChannelEvents& out, const Line& line, const Cursor& cursor) {
    // ramp TARGET FROM TO over LENGTH [every LENGTH]
    const char* usage = "ramp cc1..cc7|bend|formant FROM TO over LENGTH [every LENGTH]";
    // Takes the cursor as const: a ramp runs beside the notes that follow it and does not move the
    // score on.
    if (line.tokens.size() != 6 && line.tokens.size() != 8) expectCount(line, 6, usage);
    const Token& target = line.tokens[1];
    int lane = controllerLane(target.text);
    if (lane < 0) fail(target, std::string("expected what to ramp: ") + usage);
    int64_t high = lane == 7 ? 16383 : 127;
    int64_t from = integer(line.tokens[2], 0, high, "ramp start value");
    int64_t to = integer(line.tokens[3], 0, high, "ramp end value");
    if (line.tokens[4].text != "over") fail(line.tokens[4], std::string("expected \"over\": ") + usage);
    uint64_t span = lengthTicks(line.tokens[5], line.tokens[5].text, cursor.tick);
    // An eighth of a beat by default, 12 ticks at 96 ticks per beat, and at least 1 so that the
    // loop below moves on.
    uint64_t every = ticksPerBeat_ / 8 > 0 ? ticksPerBeat_ / 8 : 1;
    if (line.tokens.size() == 8) {
      if (line.tokens[6].text != "every") fail(line.tokens[6], std::string("expected \"every\": ") + usage);
      every = lengthTicks(line.tokens[7], line.tokens[7].text, cursor.tick);
    }
    if (span == 0) fail(line.tokens[5], "a ramp needs a length above 0");
    if (every == 0) fail(line.tokens[7], "a ramp needs a step above 0");
    std::vector<Event>& events = lane == 7 ? out.bends : out.controllers[lane];
    uint64_t seq = sequence_++;
    int64_t last = -1;
    for (uint64_t offset = 0;; offset += every) {
      spendExpansion();
      // The last step is cut to the end of the ramp, so TO is reached exactly there: a span of 30
      // with steps of 12 has points at 0, 12, 24 and 30.
      if (offset > span) offset = span;
      // The value on the straight line from FROM to TO, rounded half away from zero.
      Int128 num = static_cast<Int128>(to - from) * static_cast<Int128>(offset);
      Int128 den = static_cast<Int128>(span);
      // Integer division cuts towards zero, so falling ramps are computed on the positive side and
      // then negated. From 0 to 10 over 96, offset 24 gives 240/96 = 2.5, which becomes 3; from 10
      // to 0 it becomes -3, so the value is 7.
      Int128 rounded = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
      int64_t value = from + static_cast<int64_t>(rounded);
      // Repeated values give no event, though the step has been counted against the budget. last
      // starts at -1, outside the range of values, so FROM is written in any case.
      if (value != last) {
        if (lane == 7)
          addEvent(events, cursor.tick + offset, 1, seq, static_cast<int>(value & 127), static_cast<int>(value >> 7), line.place);
        else
          addEvent(events, cursor.tick + offset, 1, seq, static_cast<int>(value), 0, line.place);
        last = value;
      }
      if (offset == span) break;
    }
  }

  // play NAME [xN] [+N|-N] [NAME ...]
  void play(ChannelEvents& out, const Line& line, Cursor& cursor, const PlayContext* outer, std::vector<const PatternDef*>& active) {
    size_t at = 1;
    if (line.tokens.size() < 2) fail(line.tokens[0], "expected a pattern name after \"play\"");
    while (at < line.tokens.size()) {
      const Token& name = nameToken(line, at, "pattern name");
      auto found = patterns_.find(name.text);
      if (found == patterns_.end()) fail(name, "no pattern is named \"" + name.text + "\"");
      ++at;
      int64_t times = 1, transpose = 0;
      // A repeat count and a transposition may follow in either order and belong to the name
      // before them. An "x" counts as a repeat only with a digit after it, so a name like xylo
      // starts the next pattern.
      while (at < line.tokens.size()) {
        const Token& m = line.tokens[at];
        if (!m.text.empty() && m.text[0] == 'x' && m.text.size() > 1 && std::isdigit(static_cast<unsigned char>(m.text[1]))) {
          if (!parseInteger(m.text.substr(1), times) || times < 1 || times > 100000) fail(m, "a repeat count is x1..x100000");
        } else if (!m.text.empty() && (m.text[0] == '+' || m.text[0] == '-')) {
          if (!parseInteger(m.text, transpose) || transpose < -127 || transpose > 127) fail(m, "a transposition is -127..+127 semitones");
        } else {
          break;
        }
        ++at;
      }
      const PatternDef& pattern = found->second;
      // active holds the patterns on the way down to here, so a circle through several patterns is
      // caught as well as a pattern that plays itself directly.
      if (std::find(active.begin(), active.end(), &pattern) != active.end())
        fail(name, "pattern " + pattern.name + " plays itself");
      PlayContext context{&pattern, static_cast<int>(transpose), name.place, outer};
      active.push_back(&pattern);
      // Also marks patterns reached from inside other patterns, even while an unplayed one is
      // being read through.
      played_.insert(&pattern);
      for (int64_t k = 0; k < times; ++k) {
        spendExpansion();
        // Each round starts from the tokens with fresh defaults, so a vel= at the end of a pattern
        // does not change its next round.
        Cursor inner = freshCursor(cursor.tick, ticksPerBeat_);
        ++playDepth_;
        body(out, pattern.body, inner, &context, active, false);
        --playDepth_;
        uint64_t end = inner.tick;
        if (pattern.hasLength) {
          // Measured at the start of this round. A pattern that falls short is filled up with
          // silence, and one that runs over is an error. What counts is where its cursor stands at
          // the end, so a long last note may sound beyond the length.
          uint64_t declared = lengthTicks(pattern.lengthToken, pattern.lengthToken.text, cursor.tick);
          if (end - cursor.tick > declared)
            fail(pattern.lengthToken, "pattern " + pattern.name + " runs " + beats(end - cursor.tick) + ", longer than its length " +
                                          pattern.lengthToken.text + playedFrom(&context));
          end = cursor.tick + declared;
        }
        cursor.tick = end;
      }
      active.pop_back();
    }
  }

  void body(ChannelEvents& out, const std::vector<Line>& lines, Cursor& cursor, const PlayContext* play,
            std::vector<const PatternDef*>& active, bool isChannel) {
    for (const Line& line : lines) {
      const Token& head = line.tokens[0];
      // Only statements directly in a channel or in an unplayed pattern are noted, so the budget
      // message points at the place where the expansion began and not deep inside nested patterns.
      if (playDepth_ == 0) outermostStatement_ = head.place;
      if (head.text == "at" && !head.quoted) {
        if (!isChannel) fail(head, "\"at\" places the score of a channel; a pattern runs from where it is played");
        size_t at = 1;
        if (line.tokens.size() < 2) fail(head, "expected a position after \"at\"");
        // The position may lie before the present one, since the lanes are sorted later. The
        // cursor stays there, so the lines that follow go on from it.
        cursor.tick = position(line, at);
        if (at < line.tokens.size() && (line.tokens[at].text == "play" || line.tokens[at].text == "ramp")) {
          // "at 12 play lamps": the rest of the line is a statement of its own.
          Line rest;
          rest.tokens.assign(line.tokens.begin() + static_cast<long>(at), line.tokens.end());
          rest.place = rest.tokens[0].place;
          body(out, {rest}, cursor, play, active, isChannel);
          continue;
        }
        for (; at < line.tokens.size(); ++at) scoreItem(out, line.tokens[at], cursor, play);
      } else if (head.text == "play" && !head.quoted) {
        this->play(out, line, cursor, play, active);
      } else if (head.text == "ramp" && !head.quoted) {
        ramp(out, line, cursor);
      } else {
        for (const Token& t : line.tokens) scoreItem(out, t, cursor, play);
      }
    }
  }

  // A pattern that no channel plays is still read through once, from tick 0 and untransposed, so that
  // its mistakes show; its bar checks are skipped, since it has no place in the song.
  void checkUnplayedPatterns() {
    for (const auto& [name, pattern] : patterns_) {
      if (played_.count(&pattern)) continue;
      ChannelEvents scratch;
      // Starts with the pattern itself on the list, so that playing itself is found here too.
      std::vector<const PatternDef*> active{&pattern};
      PlayContext context{&pattern, 0, pattern.place, nullptr};
      Cursor cursor = freshCursor(0, ticksPerBeat_);
      dryRun_ = true;
      // The events go into scratch and are dropped, so a patch named only in such a pattern gets
      // no program number. Patterns that this one plays are marked as played and are not read on
      // their own if they come later in the map.
      body(scratch, pattern.body, cursor, &context, active, false);
      dryRun_ = false;
    }
  }
  std::set<const PatternDef*> played_;
  bool dryRun_ = false;

  void expandChannel(const ChannelBlock& block) {
    Cursor cursor = freshCursor(0, ticksPerBeat_);
    std::vector<const PatternDef*> active;
    body(channels_[block.channel], block.body, cursor, nullptr, active, true);
  }

  // ---- programs, patch map, texts ---------------------------------------------------------------

  void assignPrograms() {
    // For each program number the index of its patch, or -1 while it is free.
    std::vector<int> owner(128, -1);
    // Numbers fixed by program lines are entered first, so that the free numbers given out below
    // cannot collide with them.
    for (const auto& [line, number] : programLines_) {
      const Token& name = line.tokens[3];
      auto found = patchIndex_.find(name.text);
      if (found == patchIndex_.end()) fail(name, "no patch is named \"" + name.text + "\"");
      if (rawPatchMap_) fail(line.tokens[0], "a raw patchmap block numbers its own programs");
      PatchDef& patch = patches_[found->second];
      // Giving a number the same patch twice is accepted; only a different patch is an error.
      if (owner[number] >= 0 && owner[number] != static_cast<int>(found->second))
        fail(line.tokens[1], "program " + std::to_string(number) + " is already " + patches_[owner[number]].name);
      // A patch may have several programs; it is written once, and named in the score by its lowest.
      if (patch.program < 0 || number < patch.program) patch.program = number;
      owner[number] = static_cast<int>(found->second);
    }
    // Patches named in the score take the lowest free numbers in the order of their first use.
    std::vector<const Event*> uses;
    for (const ChannelEvents& ch : channels_)
      for (const Event& e : ch.programs)
        if (e.patch >= 0) uses.push_back(&e);
    std::sort(uses.begin(), uses.end(), [](const Event* a, const Event* b) { return a->sequence < b->sequence; });
    int next = 0;
    // next only moves up, because a taken number is not given back. With 0 and 2 fixed by program
    // lines, the first new patch in the score gets 1 and the second gets 3.
    for (const Event* e : uses) {
      PatchDef& patch = patches_[e->patch];
      if (patch.program >= 0) continue;
      while (next < 128 && owner[next] >= 0) ++next;
      if (next == 128) fail(e->place, "the song uses more than 128 patches");
      patch.program = next;
      owner[next] = e->patch;
    }
    // Only now do all named patches have a number, so the events that carry an index can be
    // completed.
    for (ChannelEvents& ch : channels_)
      for (Event& e : ch.programs)
        if (e.patch >= 0) e.values[0] = static_cast<uint8_t>(patches_[e.patch].program);
    // The programs inside a raw patch map are not looked into, so the numbers in the score cannot
    // be compared with it here.
    if (rawPatchMap_) return;
    for (ChannelEvents& ch : channels_)
      for (Event& e : ch.programs)
        if (owner[e.values[0]] < 0) fail(e.place, "program " + std::to_string(e.values[0]) + " has no patch");
    programOwner_ = owner;
  }
  std::vector<int> programOwner_;

  // Lays out the map as a table with a 4-byte offset for each program, followed by the patches:
  // the parameter bytes, one byte with the number of routes, then three bytes for each route.
  void buildPatchMap() {
    std::vector<uint8_t>& map = result_.imageSpec.patchMap;
    if (rawPatchMap_) {
      map = *rawPatchMap_;
      if (map.size() > static_cast<size_t>(maxPatchMapSize)) fail(rawPatchMapPlace_, "a patch map holds at most 1048576 bytes");
      return;
    }
    // The table reaches up to the highest program in use; numbers below it without a patch still
    // need an entry.
    int count = 0;
    for (int p = 0; p < 128; ++p)
      if (programOwner_[p] >= 0) count = p + 1;
    if (count == 0 || programOwner_[0] < 0) {
      SourcePlace place = patches_.empty() ? SourcePlace{fileNames_[0].get(), 1, 1} : patches_[0].place;
      fail(place, count == 0 ? "the song uses no patch; every channel starts on program 0, which needs one (\"program 0 = NAME\")"
                             : "program 0 has no patch; every channel starts on it (\"program 0 = NAME\")");
    }
    // Offsets count from the start of the map, so the table must have its full size before the
    // first patch is added: with 3 programs the first patch lies at 12.
    map.assign(4 * static_cast<size_t>(count), 0);
    std::vector<uint32_t> offsets(count, 0);
    std::map<int, uint32_t> placed;  // patch index -> its offset, for patches with several programs
    for (int p = 0; p < count; ++p) {
      if (programOwner_[p] < 0) continue;
      auto done = placed.find(programOwner_[p]);
      if (done != placed.end()) {
        offsets[p] = done->second;
        continue;
      }
      const PatchDef& patch = patches_[programOwner_[p]];
      offsets[p] = static_cast<uint32_t>(map.size());
      placed[programOwner_[p]] = offsets[p];
      map.insert(map.end(), patch.bytes.begin(), patch.bytes.end());
      map.push_back(static_cast<uint8_t>(patch.routes.size()));
      for (const auto& r : patch.routes) map.insert(map.end(), r.begin(), r.end());
    }
    for (int p = 0; p < count; ++p) {
      uint32_t offset = programOwner_[p] >= 0 ? offsets[p] : offsets[0];  // unused numbers share program 0's patch
      // The low byte comes first: an offset of 300 is written as 44, 1, 0, 0.
      for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(offset >> (8 * b));
    }
  }

  void buildTexts() {
    if (rawSpeech_) {
      if (!texts_.empty()) fail(texts_[0].place, "texts cannot be given beside a raw speech block");
      result_.imageSpec.rawSpeechSection = *rawSpeech_;
    } else {
      if (texts_.size() > 256) fail(texts_[256].place, "a song holds at most 256 texts");
      // The section takes 4 bytes, 4 more for each text, and each text with one byte after it:
      // "ab" and "c" come to 4 + 8 + 3 + 2 = 17.
      size_t bytes = 4 + 4 * texts_.size();
      for (const TextDef& t : texts_) {
        bytes += t.text.size() + 1;
        // Tested text by text, so that the message names the first one that no longer fits.
        if (bytes > maxSpeechSize)
          fail(t.place, "the texts take " + std::to_string(bytes) + " bytes up to here; the speech section holds at most 8191");
        result_.imageSpec.texts.push_back(t.text);
      }
    }
    if (trailing_) result_.imageSpec.trailing = *trailing_;
  }

  // ---- speech texts -----------------------------------------------------------------------------

  // A letter the text reader would take for a pause, because no phoneme starts there, is a typing
  // mistake far more often than a wanted pause (blanks and punctuation make those).
  static void checkPhonemes(const Token& content) {
    const SpeechTextShape shape = readSpeechText(content.text);
    if (shape.unknown.empty()) return;
    // Only the first unknown letter is reported, since the first error ends the compilation
    // anyway.
    const UnknownPhoneme& first = shape.unknown[0];
    SourcePlace place = content.place;
    // Moves the place from the start of the quoted text to the letter itself: one column for the
    // quote, then the columns of what stands before the letter.
    place.column += 1 + static_cast<int>(quotedColumns(content.text, first.offset));
    std::string nearest;
    for (const std::string& name : first.nearest) nearest += (nearest.empty() ? "" : ", ") + name;
    fail(place, "unknown phoneme \"" + first.letter + "\"" + (nearest.empty() ? "" : " (nearest: " + nearest + ")") +
                    "; a pause is a blank or another character that is not a letter");
  }

  void warnOnce(const SourcePlace& place, const std::string& message) {
    const std::string line = where(place) + ": warning: " + message;
    // The key is place and message together, so a statement in a pattern played many times warns
    // once, while the same mistake elsewhere still gets its own warning.
    if (warned_.insert(line).second) result_.warnings.push_back(line);
  }
  std::set<std::string> warned_;

  // Texts in step with their notes: a text without marks runs on its own, and each "!" waits for a
  // note-on of the speech channel, so a text with more of them than the notes played while it is
  // selected leaves its last syllables waiting (they come at the next selection, or never).
  void checkSpeechMarks() {
    const ChannelEvents& speech = channels_[speechChannel];
    // Both loops below need this lane in time order, so the check must come after buildLanes.
    const std::vector<Event>& selects = speech.controllers[textLane];
    std::vector<bool> reported(texts_.size(), false);
    for (size_t k = 0; k < selects.size(); ++k) {
      const size_t text = selects[k].values[0];
      if (text > static_cast<size_t>(lastText) || text >= texts_.size()) continue;  // a speed, or a raw text
      if (reported[text]) continue;
      // Until the next text is selected; controllers come before notes on a tick, so the note-ons on
      // that tick already belong to the next text.
      uint64_t until = UINT64_MAX;
      // Speed changes share this lane but do not end a text, so they are passed over. Without a
      // later text, until stays at its maximum and all the remaining notes count.
      for (size_t j = k + 1; j < selects.size() && until == UINT64_MAX; ++j)
        if (selects[j].values[0] <= lastText) until = selects[j].tick;
      int noteOns = 0;
      // Counts note-ons from the tick of the selection up to, but not including, the tick of the
      // next text. Offs have velocity 0 and are left out.
      for (const Event& e : speech.notes)
        if (e.values[1] > 0 && e.tick >= selects[k].tick && e.tick < until) ++noteOns;
      const int syllables = readSpeechText(texts_[text].text).syllables;
      if (syllables > noteOns) {
        // A text selected many times is reported once, at the first selection that has too few
        // notes.
        reported[text] = true;
        warnOnce(selects[k].place, "text " + texts_[text].name + " has " + std::to_string(syllables) +
                                       " syllables (\"!\" marks) but only " + std::to_string(noteOns) +
                                       (noteOns == 1 ? " note-on follows" : " note-ons follow") + " on channel " +
                                       std::to_string(speechChannel) +
                                       (until == UINT64_MAX ? " to the end" : " before the next text") +
                                       "; its last syllables wait for notes that do not come");
      }
    }
    for (const TextDef& t : texts_) {
      const SpeechTextShape shape = readSpeechText(t.text);
      if (shape.syllables == 0 && shape.noteOffMarks == 0)
        warnOnce(t.place, "text " + t.name + " has no \"!\" or \"_\" marks, so it runs on its own, not in step with the notes of channel " +
                              std::to_string(speechChannel));
    }
  }

  // ---- lanes ------------------------------------------------------------------------------------

  void buildLanes() {
    // Becomes the last tick of the song for "length auto": the latest tempo record or event of any
    // lane, the note-offs included, so the last note sounds to its end.
    uint64_t last = 0;
    for (const TempoRecordSpec& t : result_.imageSpec.tempos) last = std::max<uint64_t>(last, t.tick);
    for (int ch = 0; ch < 16; ++ch) {
      ChannelEvents& events = channels_[ch];
      ChannelLanes& lanes = result_.imageSpec.channels[ch];
      std::stable_sort(events.notes.begin(), events.notes.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.order != b.order) return a.order < b.order;
        return a.sequence < b.sequence;
      });
      // The other lanes have no ends of notes to put first, so tick and then written order are
      // enough. When two values fall on one tick, the later statement comes last.
      auto sortLane = [](std::vector<Event>& lane) {
        std::stable_sort(lane.begin(), lane.end(), [](const Event& a, const Event& b) {
          if (a.tick != b.tick) return a.tick < b.tick;
          return a.sequence < b.sequence;
        });
      };
      sortLane(events.programs);
      sortLane(events.bends);
      for (auto& lane : events.controllers) sortLane(lane);
      bool hasOther = !events.programs.empty() || !events.bends.empty();
      // Chosen only to give the message below a place: the first program, or else the first bend,
      // or else the first event of the lowest controller in use.
      const Event* firstOther = !events.programs.empty() ? &events.programs[0] : !events.bends.empty() ? &events.bends[0] : nullptr;
      for (auto& lane : events.controllers)
        if (!lane.empty()) {
          hasOther = true;
          if (firstOther == nullptr) firstOther = &lane[0];
        }
      if (events.notes.empty() && hasOther)
        fail(firstOther->place, "channel " + std::to_string(ch) + " has no notes; an image keeps no other events for such a channel");
      auto convert = [&](const std::vector<Event>& from, std::vector<LaneEvent>& to, const char* what) {
        uint64_t previous = 0;
        for (const Event& e : from) {
          // As with the tempo records, distances within a lane have 24 bits, and the first one
          // counts from tick 0. Each lane is measured by itself, so an event in another lane does
          // not shorten the gap.
          if (e.tick - previous > 0xFFFFFF)
            fail(e.place, "channel " + std::to_string(ch) + ": " + std::to_string(e.tick - previous) + " ticks since the " + what +
                              " event before; the image holds at most 16777215 (add an event in between)");
          previous = e.tick;
          to.push_back(LaneEvent{static_cast<uint32_t>(e.tick), {e.values[0], e.values[1]}});
          last = std::max(last, e.tick);
        }
      };
      convert(events.notes, lanes.notes, "note");
      convert(events.programs, lanes.programs, "program");
      convert(events.bends, lanes.bends, "bend");
      for (int k = 0; k < 7; ++k) convert(events.controllers[k], lanes.controllers[k], "controller");
      if (!events.notes.empty()) {
        uint64_t firstNote = events.notes[0].tick;
        // A program change on the tick of the first note is early enough and gives no warning.
        if (events.programs.empty() || events.programs[0].tick > firstNote)
          result_.warnings.push_back(where(events.notes[0].place) + ": warning: channel " + std::to_string(ch) +
                                     " plays notes before its first program change, on program 0");
      }
    }
    // A length given in the source is taken as it stands; it is not compared here with the last
    // event.
    result_.imageSpec.lengthTicks = static_cast<uint32_t>(autoLength_ ? last : lengthTicks_);
  }

  // The transport counts the frames between two steps in 32 bits: at most 2^32 - 1 of them.
  void checkStepDistances() {
    // Gathers the ticks of all lanes and tempo records, since the player's steps come from all of
    // them together. The place goes along with each so that a message can point at it.
    std::vector<std::pair<uint64_t, const SourcePlace*>> points;
    for (const ChannelEvents& ch : channels_) {
      if (ch.notes.empty()) continue;
      for (const std::vector<Event>* lane : {&ch.notes, &ch.programs, &ch.bends})
        for (const Event& e : *lane) points.push_back({e.tick, &e.place});
      for (const auto& lane : ch.controllers)
        for (const Event& e : lane) points.push_back({e.tick, &e.place});
    }
    const auto& tempos = result_.imageSpec.tempos;
    for (size_t i = 0; i < tempos.size(); ++i) points.push_back({tempos[i].tick, &tempoPlaces_[i]});
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A beat of 500000 microseconds times 441. At 44100 samples a second a beat has microseconds *
    // 0.0441 samples, and the factor 10000 keeps that in whole numbers.
    uint64_t tempo = 220500000;  // samples per beat times 10000 until the first record
    size_t nextTempo = 0;
    const uint64_t divisor = static_cast<uint64_t>(ticksPerBeat_) * 10000;
    for (size_t i = 0; i < points.size(); ++i) {
      if (i > 0 && points[i].first != points[i - 1].first) {
        // At 96 ticks per beat and the starting tempo, 96 ticks are 96 * 220500000 / 960000 =
        // 22050 frames. The product fits in 64 bits, since both factors are below 2^32.
        uint64_t frames = (points[i].first - points[i - 1].first) * tempo / divisor;
        if (frames > 0xFFFFFFFFull)
          fail(*points[i].second, "this event comes " + std::to_string(frames) +
                                      " frames after the one before; the player counts at most 4294967295 between two steps");
      }
      // Comes after the distance has been measured: a tempo record acts from its own tick on, so
      // the gap that ends there still runs at the old tempo.
      while (nextTempo < tempos.size() && tempos[nextTempo].tick <= points[i].first)
        tempo = static_cast<uint64_t>(tempos[nextTempo++].microsecondsPerBeat) * 441;
    }
  }

  // Every step's MidiBuffer must fit its 4096 bytes.
  void checkSteps() {
    StepOverflow overflow;
    if (!findStepOverflow(result_.imageSpec, overflow)) return;
    const SourcePlace* place = nullptr;
    // The overflow names only a channel and a tick, so the place is taken from the first note
    // there. If none is found, the message goes to the start of the main file, whose name was
    // stored first.
    for (const Event& e : channels_[overflow.channel].notes)
      if (e.tick == overflow.tick) {
        place = &e.place;
        break;
      }
    std::string message = "the step at tick " + std::to_string(overflow.tick) + " needs a MidiBuffer of " +
                          std::to_string(overflow.bytes) + " bytes; it holds 4096 (too many notes on one tick)";
    if (place == nullptr) fail(SourcePlace{fileNames_[0].get(), 1, 1}, message);
    fail(*place, message);
  }
};

}  // namespace

bool compileSongSource(const std::string& path, CompileResult& result, const SourceReader& reader) {
  // Clears the errors, warnings and data of an earlier run, so a result object can be used again.
  result = CompileResult{};
  // Declared outside the try block because the file name in a fault belongs to the compiler and is
  // read in the handler. After a fault the spec in result is only partly built.
  Compiler compiler(result, reader);
  try {
    compiler.run(path);
  } catch (const SourceFault& fault) {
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
