// harbor-tool info: a readable summary of a song image.
#include <cstdio>
#include <string>

#include "song/sequencer.h"
#include "synth/param_schema.h"
#include "song/song_image.h"
#include "tools/song_edit.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

// Prints what a song image holds, section by section, straight from its bytes. runInfo loads the
// image once and hands the LoadedSong to one printer for each section; these use the offsets and
// counts in song.layout to find their data and change nothing. The sequencer figures at the end
// are taken from the layout too. Text goes to stdout as it is made, and a failure to write it is
// noticed at the final flush.
const char usage[] =
    "usage: harbor-tool info [IMAGE]\n"
    "\n"
    "Prints a summary of the song image (the embedded one, or the SongImage file IMAGE): the header,\n"
    "the TempoRecords, the event count of every lane per channel (notes as note-ons and note-offs),\n"
    "the GlobalParams and PatchMap sizes, the Patches, the speech texts, and the steps the Sequencer\n"
    "takes from play to the end.\n"
    "\n"
    "Options:\n"
    "  --help   this text\n"
    "\n"
    "Example: harbor-tool info song.img\n";

// A text with its bytes outside printable ASCII written as \xNN.
std::string quoted(const char* text) {
  std::string out = "\"";
  // Read as unsigned bytes, so that 0xE9 prints as \xE9; a negative char would be widened and
  // print more than two digits.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 32 || *p > 126) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", *p);
      out += escaped;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

// The records are stored by column, not one after the other: three bytes of tick delta for each,
// then a four-byte word for each, then three columns of single bytes. With 2 records the words
// start at byte 6 of the map and the single-byte columns at 14, 16 and 18.
void printTempos(const LoadedSong& song) {
  const uint32_t count = song.layout.tempoCount;
  const uint8_t* map = song.image + 12;
  std::printf("TempoRecords: %u at byte 12\n", count);
  uint64_t tick = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Ticks are stored as differences, so the sum must run through the records in order.
    tick += readDelta(map + i, count);
    const uint32_t microseconds = readWord(map + 3 * static_cast<size_t>(count) + 4 * static_cast<size_t>(i));
    // 500000 microseconds give 60000000 / 500000 = 120 beats per minute. Zero is shown as 0 to
    // avoid the division.
    const double bpm = microseconds > 0 ? 60000000.0 / microseconds : 0.0;
    std::printf("  %u: tick %llu, %u microseconds per beat (%.3f beats per minute), %u/%u, third byte %u\n", i,
                static_cast<unsigned long long>(tick), microseconds, bpm, map[7 * count + i], map[8 * count + i],
                map[9 * count + i]);
  }
}

void printChannels(const LoadedSong& song) {
  std::printf("Channels:  byte note-ons  offs programs  bends    c1    c2    c3    c4    c5    c6    c7\n");
  for (int ch = 0; ch < 16; ++ch) {
    const ImageLayout::Track& track = song.layout.tracks[ch];
    std::printf("  %2d %10zu", ch, track.offset);
    // The note lane alone decides: without notes the row ends here and the other lanes' counts are
    // not printed.
    if (track.lanes[noteLane].count == 0) {
      std::printf("   empty\n");
      continue;
    }
    // Note-ons and note-offs share one lane, so the offs are what remains of its count.
    const uint32_t noteOns = noteOnCount(song, ch);
    std::printf(" %8u %5u %8u %6u", noteOns, track.lanes[noteLane].count - noteOns, track.lanes[programLane].count,
                track.lanes[bendLane].count);
    for (int k = 0; k < 7; ++k) std::printf(" %5u", track.lanes[firstControllerLane + k].count);
    std::printf("\n");
  }
}

// The Patch count is not stored; in the writer's layout the first table entry points right behind the
// table, so the table holds entry 0 / 4 entries.
void printPatches(const LoadedSong& song) {
  const ImageLayout& l = song.layout;
  const uint8_t* map = song.image + l.patchMapSizeOffset + 4;
  std::printf("PatchMap: %u bytes at byte %zu\n", l.patchMapSize, l.patchMapSizeOffset + 4);
  if (l.patchMapSize < 4) return;
  const uint32_t first = readWord(map);
  // An entry 0 of 12 means 3 Patches. These tests also keep the loop below inside the section,
  // since the table's count times 4 bytes equals entry 0, which is at most patchMapSize.
  if (first % 4 != 0 || first > l.patchMapSize || first == 0) {
    std::printf("  offset table of unknown length (entry 0 is %u)\n", first);
    return;
  }
  const uint32_t count = first / 4;
  std::printf("  %u Patches\n", count);
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t offset = readWord(map + 4 * static_cast<size_t>(p));
    // The first test must come first: the subtraction is unsigned and would wrap for an offset
    // beyond the section. The second wants the whole fixed part, up to where the routes begin.
    if (offset > l.patchMapSize || l.patchMapSize - offset < schema::routesPosition) {
      std::printf("  program %u: offset %u, not a whole Patch\n", p, offset);
      continue;
    }
    const uint32_t routes = map[offset + schema::routeCountPosition];
    // A Patch's size is not stored but follows from its route count. If it runs past the section's
    // end, the line is still printed, marked "routes cut off".
    const uint32_t bytes = schema::routesPosition + schema::routeSize * routes;
    std::printf("  program %u: offset %u, %u bytes, polyphony %u, %u routes, volume %u%s\n", p, offset, bytes,
                map[offset + schema::polyphonyPosition], routes, map[offset + schema::patchPosition("volume")],
                bytes <= l.patchMapSize - offset ? "" : ", routes cut off");
  }
}

void printSpeech(const LoadedSong& song) {
  const ImageLayout& l = song.layout;
  const size_t start = l.speechSizeOffset + 4;
  // A section that is empty or over the limit is reported as unused, and its bytes are not read.
  if (l.speechSize == 0 || l.speechSize > maxSpeechSize) {
    std::printf("Speech: section of %u bytes is not used; all 256 texts are \" \"\n", l.speechSize);
    return;
  }
  const uint8_t* section = song.image + start;
  const uint32_t count = readWord(section);
  std::printf("Speech: %u bytes at byte %zu, %u texts\n", l.speechSize, start, count);
  for (uint32_t i = 0; i < count; ++i) {
    // The table follows the count word, hence the 4, but the offsets in it are counted from the
    // start of the section, count word included.
    const uint32_t offset = readWord(section + 4 + 4 * static_cast<size_t>(i));
    std::printf("  %u: offset %u: %s\n", i, offset, quoted(reinterpret_cast<const char*>(section + offset)).c_str());
  }
}

int runInfo(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isHelpOption(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') return usageError("info", "unknown option " + arg);
    if (path != nullptr) return usageError("info", "more than one IMAGE");
    path = argv[i];
  }
  LoadedSong song;
  if (!loadSong(path, song)) return 2;
  const ImageLayout& l = song.layout;

  std::printf("Image: %s, %zu bytes\n", song.name.c_str(), song.size);
  std::printf("ticksPerBeat %u, lengthTicks %u\n", l.ticksPerBeat, l.lengthTicks);
  printTempos(song);
  printChannels(song);
  std::printf("GlobalParams: %u bytes at byte %zu\n", l.globalsSize, l.globalsSizeOffset + 4);
  printPatches(song);
  printSpeech(song);
  // Bytes behind the last section are reported, not treated as an error.
  if (l.end < song.size) std::printf("Trailing bytes: %zu after byte %zu\n", song.size - l.end, l.end);
  const double seconds = static_cast<double>(l.endFrame) / toolSampleRate;
  std::printf("Sequencer: %u steps, largest MidiBuffer %u bytes, last step at frame %llu (%.3f s)\n", l.steps,
              l.largestBuffer, static_cast<unsigned long long>(l.endFrame), seconds);
  // printf fills a buffer, so a full disk or closed pipe may show only now; this turns it into
  // exit status 1.
  if (std::fflush(stdout) != 0) {
    printError("stdout: cannot write");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("info", "print a readable summary of a song image", runInfo);
