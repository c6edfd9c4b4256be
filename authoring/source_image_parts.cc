// The image's parts, built from the definitions and the expanded score: the globals, the program
// numbers and the patch map they index, the speech texts, the lanes of each channel with the song's
// length; then the checks on the whole song that only the finished parts can answer (texts whose
// syllables wait for notes, steps too full for the player's buffer, steps too far apart for its
// counter). Each function here is one part or one check, run once, in the order compileSongSource
// gives them.
#include <algorithm>
#include <map>

#include "authoring/source_compiler_state.h"
#include "authoring/speech_text_check.h"
#include "authoring/step_sizes.h"
#include "song/song_image.h"

namespace source_compile {

void buildGlobals(Compilation& c) {
  std::vector<uint8_t>& g = c.image.globals;
  g.resize(globalsBytes);
  for (int k = 0; k < globalsBytes; ++k) g[k] = globalParams()[k].defaultValue;
  for (const Line& line : c.source.globalsLines) {
    const Token& head = line.tokens[0];
    if (head.text == "extra") {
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

void assignPrograms(Compilation& c) {
  std::vector<int> owner(128, -1);
  for (const auto& [line, number] : c.source.programLines) {
    const Token& name = line.tokens[3];
    auto found = c.source.patchIndex.find(name.text);
    if (found == c.source.patchIndex.end()) fail(name, "no patch is named \"" + name.text + "\"");
    if (c.source.rawPatchMap) fail(line.tokens[0], "a raw patchmap block numbers its own programs");
    PatchDef& patch = c.source.patches[found->second];
    if (owner[number] >= 0 && owner[number] != static_cast<int>(found->second))
      fail(line.tokens[1], "program " + std::to_string(number) + " is already " + c.source.patches[owner[number]].name);
    // A patch may have several programs; it is written once, and named in the score by its lowest.
    if (patch.program < 0 || number < patch.program) patch.program = number;
    owner[number] = static_cast<int>(found->second);
  }
  // Patches named in the score take the lowest free numbers in the order of their first use.
  std::vector<const Event*> uses;
  for (const ChannelEvents& ch : c.channels)
    for (const Event& e : ch.programs)
      if (e.patch >= 0) uses.push_back(&e);
  std::sort(uses.begin(), uses.end(), [](const Event* a, const Event* b) { return a->sequence < b->sequence; });
  int next = 0;
  for (const Event* e : uses) {
    PatchDef& patch = c.source.patches[e->patch];
    if (patch.program >= 0) continue;
    while (next < 128 && owner[next] >= 0) ++next;
    if (next == 128) fail(e->place, "the song uses more than 128 patches");
    patch.program = next;
    owner[next] = e->patch;
  }
  for (ChannelEvents& ch : c.channels)
    for (Event& e : ch.programs)
      if (e.patch >= 0) e.values[0] = static_cast<uint8_t>(c.source.patches[e.patch].program);
  if (c.source.rawPatchMap) return;
  for (ChannelEvents& ch : c.channels)
    for (Event& e : ch.programs)
      if (owner[e.values[0]] < 0) fail(e.place, "program " + std::to_string(e.values[0]) + " has no patch");
  c.programOwner = owner;
}

void buildPatchMap(Compilation& c) {
  std::vector<uint8_t>& map = c.image.patchMap;
  if (c.source.rawPatchMap) {
    map = *c.source.rawPatchMap;
    if (map.size() > static_cast<size_t>(maxPatchMapSize)) fail(c.source.rawPatchMapPlace, "a patch map holds at most 1048576 bytes");
    return;
  }
  int count = 0;
  for (int p = 0; p < 128; ++p)
    if (c.programOwner[p] >= 0) count = p + 1;
  if (count == 0 || c.programOwner[0] < 0) {
    SourcePlace place = c.source.patches.empty() ? SourcePlace{c.source.fileNames[0].get(), 1, 1} : c.source.patches[0].place;
    fail(place, count == 0 ? "the song uses no patch; every channel starts on program 0, which needs one (\"program 0 = NAME\")"
                           : "program 0 has no patch; every channel starts on it (\"program 0 = NAME\")");
  }
  map.assign(4 * static_cast<size_t>(count), 0);
  std::vector<uint32_t> offsets(count, 0);
  std::map<int, uint32_t> placed;  // patch index -> its offset, for patches with several programs
  for (int p = 0; p < count; ++p) {
    if (c.programOwner[p] < 0) continue;
    auto done = placed.find(c.programOwner[p]);
    if (done != placed.end()) {
      offsets[p] = done->second;
      continue;
    }
    const PatchDef& patch = c.source.patches[c.programOwner[p]];
    offsets[p] = static_cast<uint32_t>(map.size());
    placed[c.programOwner[p]] = offsets[p];
    map.insert(map.end(), patch.bytes.begin(), patch.bytes.end());
    map.push_back(static_cast<uint8_t>(patch.routes.size()));
    for (const auto& r : patch.routes) map.insert(map.end(), r.begin(), r.end());
  }
  for (int p = 0; p < count; ++p) {
    uint32_t offset = c.programOwner[p] >= 0 ? offsets[p] : offsets[0];  // unused numbers share program 0's patch
    for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(offset >> (8 * b));
  }
}

void buildTexts(Compilation& c) {
  if (c.source.rawSpeech) {
    if (!c.source.texts.empty()) fail(c.source.texts[0].place, "texts cannot be given beside a raw speech block");
    c.image.rawSpeechSection = *c.source.rawSpeech;
  } else {
    if (c.source.texts.size() > 256) fail(c.source.texts[256].place, "a song holds at most 256 texts");
    size_t bytes = 4 + 4 * c.source.texts.size();
    for (const TextDef& t : c.source.texts) {
      bytes += t.text.size() + 1;
      if (bytes > maxSpeechSize)
        fail(t.place, "the texts take " + std::to_string(bytes) + " bytes up to here; the speech section holds at most 8191");
      c.image.texts.push_back(t.text);
    }
  }
  if (c.source.trailing) c.image.trailing = *c.source.trailing;
}

void buildLanes(Compilation& c) {
  uint64_t last = 0;
  for (const TempoRecordSpec& t : c.image.tempos) last = std::max<uint64_t>(last, t.tick);
  for (int ch = 0; ch < 16; ++ch) {
    ChannelEvents& events = c.channels[ch];
    ChannelLanes& lanes = c.image.channels[ch];
    std::stable_sort(events.notes.begin(), events.notes.end(), [](const Event& a, const Event& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      if (a.order != b.order) return a.order < b.order;
      return a.sequence < b.sequence;
    });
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
      if (events.programs.empty() || events.programs[0].tick > firstNote)
        c.warnings.push_back(where(events.notes[0].place) + ": warning: channel " + std::to_string(ch) +
                                   " plays notes before its first program change, on program 0");
    }
  }
  c.image.lengthTicks = static_cast<uint32_t>(c.source.autoLength ? last : c.source.lengthTicks);
}

// Texts in step with their notes: a text without marks runs on its own, and each "!" waits for a
// note-on of the speech channel, so a text with more of them than the notes played while it is
// selected leaves its last syllables waiting (they come at the next selection, or never).
void checkSpeechMarks(Compilation& c) {
  const ChannelEvents& speech = c.channels[speechChannel];
  const std::vector<Event>& selects = speech.controllers[textLane];
  std::vector<bool> reported(c.source.texts.size(), false);
  for (size_t k = 0; k < selects.size(); ++k) {
    const size_t text = selects[k].values[0];
    if (text > static_cast<size_t>(lastText) || text >= c.source.texts.size()) continue;  // a speed, or a raw text
    if (reported[text]) continue;
    // Until the next text is selected; controllers come before notes on a tick, so the note-ons on
    // that tick already belong to the next text.
    uint64_t until = UINT64_MAX;
    for (size_t j = k + 1; j < selects.size() && until == UINT64_MAX; ++j)
      if (selects[j].values[0] <= lastText) until = selects[j].tick;
    int noteOns = 0;
    for (const Event& e : speech.notes)
      if (e.values[1] > 0 && e.tick >= selects[k].tick && e.tick < until) ++noteOns;
    const int syllables = readSpeechText(c.source.texts[text].text).syllables;
    if (syllables > noteOns) {
      reported[text] = true;
      warnOnce(c, selects[k].place, "text " + c.source.texts[text].name + " has " + std::to_string(syllables) +
                                        " syllables (\"!\" marks) but only " + std::to_string(noteOns) +
                                        (noteOns == 1 ? " note-on follows" : " note-ons follow") + " on channel " +
                                        std::to_string(speechChannel) +
                                        (until == UINT64_MAX ? " to the end" : " before the next text") +
                                        "; its last syllables wait for notes that do not come");
    }
  }
  for (const TextDef& t : c.source.texts) {
    const SpeechTextShape shape = readSpeechText(t.text);
    if (shape.syllables == 0 && shape.noteOffMarks == 0)
      warnOnce(c, t.place, "text " + t.name + " has no \"!\" or \"_\" marks, so it runs on its own, not in step with the notes of channel " +
                               std::to_string(speechChannel));
  }
}

// Every step's MidiBuffer must fit its 4096 bytes.
void checkSteps(Compilation& c) {
  StepOverflow overflow;
  if (!findStepOverflow(c.image, overflow)) return;
  const SourcePlace* place = nullptr;
  for (const Event& e : c.channels[overflow.channel].notes)
    if (e.tick == overflow.tick) {
      place = &e.place;
      break;
    }
  std::string message = "the step at tick " + std::to_string(overflow.tick) + " needs a MidiBuffer of " +
                        std::to_string(overflow.bytes) + " bytes; it holds 4096 (too many notes on one tick)";
  if (place == nullptr) fail(SourcePlace{c.source.fileNames[0].get(), 1, 1}, message);
  fail(*place, message);
}

// The transport counts the frames between two steps in 32 bits: at most 2^32 - 1 of them.
void checkStepDistances(Compilation& c) {
  std::vector<std::pair<uint64_t, const SourcePlace*>> points;
  for (const ChannelEvents& ch : c.channels) {
    if (ch.notes.empty()) continue;
    for (const std::vector<Event>* lane : {&ch.notes, &ch.programs, &ch.bends})
      for (const Event& e : *lane) points.push_back({e.tick, &e.place});
    for (const auto& lane : ch.controllers)
      for (const Event& e : lane) points.push_back({e.tick, &e.place});
  }
  const auto& tempos = c.image.tempos;
  for (size_t i = 0; i < tempos.size(); ++i) points.push_back({tempos[i].tick, &c.tempoPlaces[i]});
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  uint64_t tempo = 220500000;  // samples per beat times 10000 until the first record
  size_t nextTempo = 0;
  const uint64_t divisor = static_cast<uint64_t>(c.source.ticksPerBeat) * 10000;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i].first != points[i - 1].first) {
      uint64_t frames = (points[i].first - points[i - 1].first) * tempo / divisor;
      if (frames > 0xFFFFFFFFull)
        fail(*points[i].second, "this event comes " + std::to_string(frames) +
                                    " frames after the one before; the player counts at most 4294967295 between two steps");
    }
    while (nextTempo < tempos.size() && tempos[nextTempo].tick <= points[i].first)
      tempo = static_cast<uint64_t>(tempos[nextTempo++].microsecondsPerBeat) * 441;
  }
}

}  // namespace source_compile
