// Reading a song source: its files and includes, split into lines of words, the blocks up to their
// "end", and each top-level statement taken down as a definition. Reading gives nothing a meaning in
// time yet (the tempo records may come after the lines that need them), so it stands apart from the
// phases that follow: they find everything the source defines in the SourceDefinitions it fills.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "authoring/source_compiler_state.h"
#include "authoring/speech_text_check.h"

namespace source_compile {
namespace {

// "a/b/../c" as "a/c", so that messages and the include check see one name per file.
std::string normalPath(const std::string& path) {
  // Works on the text alone and never asks the file system, so a link to a directory counts as a
  // plain name.
  std::vector<std::string> parts;
  size_t start = 0;
  bool absolute = !path.empty() && path[0] == '/';
  // The bound is <= so that a path ending in a slash gets a last, empty part, which is dropped
  // like those of doubled slashes.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // A ".." removes the name before it. With no name left to remove, a relative path keeps it
      // ("../../x" stays as it is), while an absolute one drops it ("/../x" becomes "/x").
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

// The words that open a block; blocks do not nest, so inside one they can only mean that its
// "end" is missing.
bool opensBlock(const Token& t) {
  static const char* const words[] = {"globals", "patch", "pattern", "channel", "patchmap", "speech", "trailing"};
  return !t.quoted && std::find(std::begin(words), std::end(words), t.text) != std::end(words);
}

// "pattern riff" or "channel 9 drums": the block as its first line names it.
std::string blockName(const Line& head) {
  std::string name = head.tokens[0].text;
  for (size_t k = 1; k < head.tokens.size() && k < 3; ++k) name += " " + head.tokens[k].text;
  return name;
}

// Lines up to the matching "end"; i moves past it. A block left open is reported where it began.
std::vector<Line> blockBody(const std::vector<Line>& lines, size_t& i, const Line& head) {
  std::vector<Line> body;
  const std::string name = blockName(head);
  // Steps over the head line. Reading lines[i].tokens[0] below needs no check because readFile
  // drops lines without words.
  ++i;
  while (i < lines.size()) {
    const Line& line = lines[i];
    // A quoted "end" does not close the block; it is kept as an ordinary body line.
    if (line.tokens[0].text == "end" && !line.tokens[0].quoted) {
      if (line.tokens.size() > 1) fail(line.tokens[1], "nothing may follow \"end\" on its line");
      ++i;
      return body;
    }
    if (opensBlock(line.tokens[0])) {
      fail(head.tokens[0], "\"" + name + "\" has no \"end\" before \"" + blockName(line) + "\" at line " +
                               std::to_string(line.place.line));
    }
    // The line is copied because the list it comes from lives only as long as readFile's call,
    // while pattern, channel and globals bodies are used by later phases.
    body.push_back(line);
    ++i;
  }
  // No return follows, so this relies on fail never coming back to its caller, as do the null
  // checks in patchLine.
  fail(head.tokens[0], "\"" + name + "\" has no \"end\" before the end of the file");
}

// One end of a route as its byte. Names are tried before numbers, and a number serves for values
// that have no name.
int routeEnd(const Token& t, bool source) {
  if (source) {
    int s = routeSourceOf(t.text);
    if (s >= 0) return s;
  } else {
    const ParamInfo* p = findPatchParam(t.text);
    // A parameter placed at patchParamBytes or beyond cannot be a destination; its name falls
    // through to the error at the end.
    if (p != nullptr && p->position < patchParamBytes) return p->position;
  }
  int64_t v;
  // A signed number is refused here, so v cannot be negative and only the upper limit needs a
  // check. The first character may be read because parseInteger has already accepted the text,
  // which is therefore not empty.
  if (!t.quoted && parseInteger(t.text, v) && t.text[0] != '+' && t.text[0] != '-') {
    if (v > 255) fail(t, "a route " + std::string(source ? "source" : "destination") + " byte is 0..255");
    return static_cast<int>(v);
  }
  if (source) fail(t, "unknown route source \"" + t.text + "\" (velocity, cc1..cc7, env1, env2, lfo1, lfo2, key, or a number)");
  fail(t, "unknown route destination \"" + t.text + "\" (a patch parameter name other than polyphony, or a number)");
}

// Applies one body line to a patch that already holds its defaults or its base's values. Lines
// take effect in order: a parameter given twice keeps the later value, while routes add up.
void patchLine(PatchDef& patch, const Line& line) {
  const Token& head = line.tokens[0];
  if (head.text == "route") {
    // route SOURCE -> DESTINATION AMOUNT
    if (line.tokens.size() >= 3 && line.tokens[2].text != "->")
      fail(line.tokens[2], "expected \"->\" between source and destination");
    if (line.tokens.size() < 5) expectCount(line, 5, "route SOURCE -> DESTINATION AMOUNT");
    std::array<uint8_t, 3> route{};
    route[schema::routeSourceField] = static_cast<uint8_t>(routeEnd(line.tokens[1], true));
    route[schema::routeDestinationField] = static_cast<uint8_t>(routeEnd(line.tokens[3], false));
    route[schema::routeAmountField] = paramValue(line, 4, schema::routeAmount);
    // Tested before the push, so the 255th route is accepted and the 256th fails. Routes copied
    // from a base patch count too.
    if (patch.routes.size() == 255) fail(head, "a patch holds at most 255 routes");
    patch.routes.push_back(route);
    return;
  }
  if (head.text == "routes") {
    expectCount(line, 2, "routes none");
    if (line.tokens[1].text != "none") fail(line.tokens[1], "expected \"none\"");
    // This is how a patch made with "from" gets rid of its base's routes. It also drops routes
    // given earlier in the same block, so it belongs before the new ones.
    patch.routes.clear();
    return;
  }
  const ParamInfo* info = findPatchParam(head.text);
  if (info == nullptr) fail(head, "unknown patch parameter \"" + head.text + "\"");
  if (line.tokens.size() < 3 || line.tokens[1].text != "=")
    fail(line.tokens.size() < 2 ? head : line.tokens[1], "expected \"" + head.text + " = VALUE\"");
  patch.bytes[info->position] = paramValue(line, 2, *info);
}

// A letter the text reader would take for a pause, because no phoneme starts there, is a typing
// mistake far more often than a wanted pause (blanks and punctuation make those).
void checkPhonemes(const Token& content) {
  const SpeechTextShape shape = readSpeechText(content.text);
  if (shape.unknown.empty()) return;
  const UnknownPhoneme& first = shape.unknown[0];
  SourcePlace place = content.place;
  // The 1 steps over the opening quote. The offset counts bytes of the unescaped content, where \n
  // is one byte but takes two columns in the source, so it has to be converted before it is added.
  // With the quote at column 12 and three plain characters before the fault, the result is 12 + 1
  // + 3 = 16.
  place.column += 1 + static_cast<int>(quotedColumns(content.text, first.offset));
  std::string nearest;
  for (const std::string& name : first.nearest) nearest += (nearest.empty() ? "" : ", ") + name;
  fail(place, "unknown phoneme \"" + first.letter + "\"" + (nearest.empty() ? "" : " (nearest: " + nearest + ")") +
                  "; a pause is a blank or another character that is not a letter");
}

// One source being read, with the chain of includes that led to the file in hand.
struct SourceReading {
  const std::function<bool(const std::string& path, std::string& text)>& reader;
  SourceDefinitions& source;
  // Paths of the files now open, outermost first. A path leaves when its file is done, so
  // including one file twice in a row passes this check; only a file reached from within itself is
  // refused.
  std::vector<std::string> includeStack;

  // Each SourcePlace keeps the bare pointer returned here. The string sits in its own allocation
  // so that its address holds while fileNames grows, and the places are valid only as long as
  // fileNames keeps it.
  const std::string* nameFile(const std::string& path) {
    source.fileNames.push_back(std::make_unique<std::string>(path));
    return source.fileNames.back().get();
  }

  bool readText(const std::string& path, std::string& text) {
    // A reader, when given, replaces the disk for the first file and for includes alike.
    if (reader) return reader(path, text);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    // Copying an empty file sets the failure flag of buffer, not of in. The result is taken from
    // in, so an empty file counts as read.
    return static_cast<bool>(in) || in.eof();
  }

  void readFile(const std::string& path, const Token* from) {
    // The first file comes with a null from, but the stack is then empty and nothing can match, so
    // from is not dereferenced.
    if (std::find(includeStack.begin(), includeStack.end(), path) != includeStack.end())
      fail(*from, "\"" + path + "\" includes itself");
    std::string text;
    if (!readText(path, text)) {
      if (from == nullptr) {
        // No source line asked for this file, so the place has line and column 0.
        fail(SourcePlace{nameFile(path), 0, 0}, "cannot read the file");
      }
      fail(*from, "cannot read \"" + path + "\"");
    }
    const std::string* file = nameFile(path);
    includeStack.push_back(path);
    std::vector<Line> lines;
    int number = 0;
    size_t start = 0;
    // Text after the last newline is a line too, even when empty. For "a\nb" start takes the
    // values 0 and 2, then becomes 4, past the size of 3, and the loop ends.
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
      // Blank and comment lines are dropped but have been counted, so the numbers in messages
      // match the file.
      if (!line.tokens.empty()) {
        line.place = line.tokens[0].place;
        lines.push_back(std::move(line));
      }
      start = end + 1;
    }
    // The whole file is split before its first statement is read, so a malformed quote near the
    // end is reported ahead of a wrong statement near the start. Each file has its own list of
    // lines, so a block must end in the file where it began.
    size_t i = 0;
    while (i < lines.size()) topLevel(lines, i, path);
    includeStack.pop_back();
  }


  // Reads the statement at lines[i] and leaves i after it. One-line statements reach the increment
  // at the bottom; blocks and includes return early because i has already moved, and a second
  // increment would skip a line.
  void topLevel(const std::vector<Line>& lines, size_t& i, const std::string& path) {
    const Line& line = lines[i];
    const Token& head = line.tokens[0];
    const std::string& word = head.text;
    if (head.quoted) fail(head, "a line cannot start with a quoted text");
    if (word == "ticks_per_beat") {
      expectCount(line, 2, "ticks_per_beat N");
      if (source.haveTicksPerBeat) fail(head, "ticks_per_beat is given twice");
      // About the limit below: 429496 * 10000 = 4294960000 still fits in 32 bits, while 429497 *
      // 10000 = 4294970000 does not.
      source.haveTicksPerBeat = true;
      // The transport divides by ticksPerBeat * 10000 in 32 bits.
      source.ticksPerBeat = static_cast<uint32_t>(integer(line.tokens[1], 1, 429496, "ticks per beat"));
    } else if (word == "length") {
      expectCount(line, 2, "length auto, or length N (ticks)");
      // Unlike ticks_per_beat, length may be given again, and the last one read wins.
      if (line.tokens[1].text == "auto") {
        source.autoLength = true;
      } else {
        source.autoLength = false;
        source.lengthTicks = static_cast<uint64_t>(integer(line.tokens[1], 0, 0xFFFFFFFFll, "length in ticks"));
      }
    } else if (word == "tempo") {
      source.tempoLines.push_back(line);
    } else if (word == "include") {
      expectCount(line, 2, "include \"FILE\"");
      const Token& file = line.tokens[1];
      if (!file.quoted) fail(file, "the file to include must be quoted");
      std::string target = file.text;
      // A relative name starts from the directory of the including file, not the working
      // directory: "../lib/b" included from "songs/a" is "lib/b".
      if (target.empty() || target[0] != '/') {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) target = normalPath(path.substr(0, slash + 1) + target);
      }
      ++i;
      // The included statements are read at this point, so a patch defined there can be a base for
      // patches further down in this file.
      readFile(target, &file);
      return;
    } else if (word == "program") {
      // program N = NAME
      expectCount(line, 4, "program N = PATCH");
      int number = static_cast<int>(integer(line.tokens[1], 0, 127, "program number"));
      if (line.tokens[2].text != "=") fail(line.tokens[2], "expected \"=\"");
      // Only the form of the name is checked; it is not looked up, so the patch may be defined
      // later in the source.
      nameToken(line, 3, "patch name");
      source.programLines.push_back({line, number});
    } else if (word == "text") {
      // The "=" is optional, so the content is word 2 or word 3. A quoted "=" is not taken for the
      // sign.
      size_t value = 2;
      if (line.tokens.size() == 4 && line.tokens[2].text == "=" && !line.tokens[2].quoted) value = 3;
      expectCount(line, value + 1, "text NAME \"PHONEMES\"");
      const Token& name = nameToken(line, 1, "text name");
      const Token& content = line.tokens[value];
      if (!content.quoted) fail(content, "the text must be quoted");
      // The \xNN escape can put such a byte into the content.
      if (content.text.find('\0') != std::string::npos) fail(content, "a speech text cannot hold a NUL byte");
      checkPhonemes(content);
      if (source.textIndex.count(name.text))
        fail(name, "text " + name.text + " is already defined at " + where(source.texts[source.textIndex[name.text]].place));
      // The size before the push is the new entry's index. The score uses this index as the text's
      // number for say=, so moving a text statement renumbers the texts.
      source.textIndex[name.text] = source.texts.size();
      source.texts.push_back({name.text, name.place, content.text});
    } else if (word == "globals") {
      expectCount(line, 1, "globals");
      if (source.haveGlobals) fail(head, "a second globals block; the first is at " + where(source.globalsPlace));
      source.haveGlobals = true;
      source.globalsPlace = head.place;
      source.globalsLines = blockBody(lines, i, line);
      return;
    } else if (word == "patch") {
      // Two word counts are valid, so expectCount is called only once both are ruled out, to
      // report the error.
      if (line.tokens.size() != 2 && line.tokens.size() != 4) expectCount(line, 2, "patch NAME [from BASE]");
      const Token& name = nameToken(line, 1, "patch name");
      if (source.patchIndex.count(name.text))
        fail(name, "patch " + name.text + " is already defined at " + where(source.patches[source.patchIndex[name.text]].place));
      PatchDef patch;
      patch.name = name.text;
      patch.place = name.place;
      // Defaults go in by table index while patchLine writes at info->position, so entry k of the
      // table must have position k.
      for (int k = 0; k < patchParamCount; ++k) patch.bytes[k] = patchParams()[k].defaultValue;
      if (line.tokens.size() == 4) {
        if (line.tokens[2].text != "from") fail(line.tokens[2], "expected \"from BASE\"");
        const Token& base = nameToken(line, 3, "patch name");
        auto found = source.patchIndex.find(base.text);
        // A base must already be complete, which rules out circular inheritance. Its values are
        // copied, so changes in the new patch leave the base alone.
        if (found == source.patchIndex.end()) fail(base, "patch " + base.text + " is not defined before this line");
        patch.bytes = source.patches[found->second].bytes;
        patch.routes = source.patches[found->second].routes;
      }
      std::vector<Line> body = blockBody(lines, i, line);
      for (const Line& l : body) patchLine(patch, l);
      // Registered only after the body has been read, and the name is used as the key before the
      // patch is moved away.
      source.patchIndex[patch.name] = source.patches.size();
      source.patches.push_back(std::move(patch));
      return;
    } else if (word == "pattern") {
      if (line.tokens.size() != 2 && line.tokens.size() != 3) expectCount(line, 2, "pattern NAME [LENGTH]");
      const Token& name = nameToken(line, 1, "pattern name");
      if (source.patterns.count(name.text))
        fail(name, "pattern " + name.text + " is already defined at " + where(source.patterns[name.text].place));
      PatternDef pattern;
      pattern.name = name.text;
      pattern.place = name.place;
      if (line.tokens.size() == 3) {
        pattern.hasLength = true;
        pattern.lengthToken = line.tokens[2];
        Length length;
        // Only the form is checked here. The token is kept and turned into ticks at each playing,
        // from the tick where the pattern starts.
        if (!parseLength(pattern.lengthToken.text, length)) fail(pattern.lengthToken, "expected a length like 4, 1/2, 96t or 2bars");
      }
      pattern.body = blockBody(lines, i, line);
      source.patterns[pattern.name] = std::move(pattern);
      return;
    } else if (word == "channel") {
      if (line.tokens.size() < 2) expectCount(line, 2, "channel N [LABEL]");
      if (line.tokens.size() > 3) fail(line.tokens[3], "unexpected word; expected channel N [LABEL]");
      ChannelBlock block;
      block.channel = static_cast<int>(integer(line.tokens[1], 0, 15, "channel"));
      block.place = head.place;
      block.body = blockBody(lines, i, line);
      // A channel may have several blocks. Each is expanded with a fresh cursor from tick 0 into
      // the same lanes, so they overlay rather than follow one another.
      source.channelBlocks.push_back(std::move(block));
      return;
    } else if (word == "patchmap" || word == "speech" || word == "trailing") {
      expectCount(line, 2, (word + " hex").c_str());
      if (line.tokens[1].text != "hex") fail(line.tokens[1], "expected \"hex\"");
      // The three raw blocks share one path. The target is bound by reference, so the test for a
      // second block and the assignment both act on the field in source.
      auto& target = word == "patchmap" ? source.rawPatchMap : word == "speech" ? source.rawSpeech : source.trailing;
      if (target) fail(head, "a second " + word + " block");
      if (word == "patchmap") source.rawPatchMapPlace = head.place;
      std::vector<uint8_t> bytes;
      for (const Line& l : blockBody(lines, i, line)) hexBytes(l, 0, bytes);
      // Assigned even when the block held no bytes, so an empty raw block still counts as given
      // and a second one is refused.
      target = std::move(bytes);
      return;
    } else {
      fail(head, "unknown statement \"" + word + "\"");
    }
    ++i;
  }
};

}  // namespace

void readSource(const std::string& path, const std::function<bool(const std::string& path, std::string& text)>& reader,
                SourceDefinitions& source) {
  // The members are filled in declaration order, and the first two are references, so reader and
  // source must outlive this object.
  SourceReading reading{reader, source, {}};
  reading.readFile(path, nullptr);
}

}  // namespace source_compile
