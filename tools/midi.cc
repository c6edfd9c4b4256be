// harbor-tool midi: plays a song through the song renderer the player uses, with no device, and
// lists every Sequencer step as one machine-readable line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "song/song_renderer.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

constexpr uint64_t defaultChunk = 4096;
constexpr uint64_t maxChunk = 1 << 20;

const char usage[] =
    "usage: harbor-tool midi [--chunk N] [IMAGE]\n"
    "\n"
    "Plays the song (the embedded one, or the SongImage file IMAGE) as the player does, with no sound\n"
    "device and as fast as possible, and prints one line per Sequencer step, up to and including the\n"
    "step that ends the song:\n"
    "\n"
    "  <step> <frame> <tick> <tempo> <bytes>\n"
    "\n"
    "step counts from 1; frame is the number of frames rendered since play when the step's MidiBuffer\n"
    "went to the Synth; tick is the step's tick; tempo the Sequencer's tempo after the step (samples per\n"
    "beat times 10000); bytes the MidiBuffer up to and including its FD terminator, in hexadecimal.\n"
    "The output does not depend on the request size.\n"
    "\n"
    "Options:\n"
    "  --chunk N   frames per render request, 1 to 1048576 (default 4096)\n"
    "  --help      this text\n"
    "\n"
    "Example: harbor-tool midi --chunk 100 song.img > steps.txt\n";

// The listing state, used by the step listener.
struct StepLister {
  uint64_t step;
  std::string line;
  bool writeFailed;
};

// The renderer calls this through the listener that runMidi sets, with the StepLister as context.
// The step is counted before it is printed, so the first line says 1.
void listStep(void* context, const SongRenderer& renderer, const uint8_t* buffer) {
  StepLister& lister = *static_cast<StepLister*>(context);
  ++lister.step;
  // Two 64-bit numbers of up to 20 digits, two 32-bit ones of up to 10, three spaces and the
  // terminator take at most 64 bytes.
  char head[80];
  std::snprintf(head, sizeof head, "%llu %llu %u %u", static_cast<unsigned long long>(lister.step),
                static_cast<unsigned long long>(renderer.framesRendered), renderer.sequencer.currentTick,
                renderer.sequencer.tempo);
  std::string& line = lister.line;
  line = head;
  static const char hex[] = "0123456789ABCDEF";
  // The terminator is written before the loop stops, and midiBufferSize bounds the loop if the
  // buffer holds none. A byte 0x9A becomes "9A": 9 from the high half, 10 from the low.
  for (uint32_t i = 0; i < midiBufferSize; ++i) {
    line += ' ';
    line += hex[buffer[i] >> 4];
    line += hex[buffer[i] & 15];
    if (buffer[i] == midiEnd) break;
  }
  line += '\n';
  // A listener cannot return an error, so the failure is kept in a flag, which runMidi tests
  // between render requests.
  if (!writeAll(stdout, line.data(), line.size())) lister.writeFailed = true;
}

int runMidi(int argc, char** argv) {
  uint64_t chunk = defaultChunk;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isHelpOption(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg == "--chunk") {
      if (i + 1 >= argc) return usageError("midi", "--chunk needs a value");
      if (!parseCount(argv[++i], 1, maxChunk, chunk)) {
        return usageError("midi", "--chunk " + std::string(argv[i]) + " is not a frame count from 1 to 1048576");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("midi", "unknown option " + arg);
    } else if (path != nullptr) {
      return usageError("midi", "more than one IMAGE");
    } else {
      // A lone "-" also lands here, since the option test above wants more than one character.
      path = argv[i];
    }
  }

  LoadedSong song;
  if (!loadSong(path, song)) return 2;
  warnOfLongGaps(song);

  StepLister lister{};
  const auto renderer = std::make_unique<SongRenderer>();
  renderer->open(song.image);
  // In place before play, so that the listing can begin with the first step.
  renderer->listener = listStep;
  renderer->listenerContext = &lister;
  renderer->play();

  ProgressBar progress{};
  progress.begin("midi", song.layout.endFrame);
  std::vector<StereoFrame> buffer(chunk);
  uint64_t rendered = 0;
  // The frames themselves are dropped; each request overwrites the last. The song's end is noticed
  // between requests, so rendered can pass endFrame: a song ending at frame 10000 takes three
  // requests of 4096 and counts 12288.
  while (renderer->playing && !lister.writeFailed) {
    renderer->render(buffer.data(), static_cast<uint32_t>(chunk));
    rendered += chunk;
    progress.update(rendered);
  }
  progress.end();

  // Text still in the stdio buffer may fail to be written as late as this flush, so success is not
  // reported before it.
  if (lister.writeFailed || std::fflush(stdout) != 0) {
    printError("stdout: cannot write");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("midi", "list every Sequencer step of a song as text (machine-readable)", runMidi);
