// harbor-tool midi: plays a song through the real transport with no device and lists every
// Sequencer step as one machine-readable line.
#include <cstdio>
#include <string>
#include <vector>

#include "audio/sound_out.h"
#include "song/sequencer.h"
#include "song/transport.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

constexpr uint64_t defaultChunk = 4096;
constexpr uint64_t maxChunk = 1 << 20;

const char usage[] =
    "usage: harbor-tool midi [--chunk N] [IMAGE]\n"
    "\n"
    "Plays the song (the embedded one, or the SongImage file IMAGE) through the transport as the player\n"
    "does, with no sound device and as fast as possible, and prints one line per Sequencer step, up to\n"
    "and including the step that ends the song:\n"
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
  uint64_t frame;             // frames since play, in 64 bits
  uint32_t lastDelivered;     // framesDelivered at the previous step
  std::string line;
  bool writeFailed;
};

StepLister lister;

void listStep(const uint8_t* buffer) {
  const uint32_t delivered = transport.framesDelivered.load();
  lister.frame += delivered - lister.lastDelivered;
  lister.lastDelivered = delivered;
  ++lister.step;
  char head[80];
  std::snprintf(head, sizeof head, "%llu %llu %u %u", static_cast<unsigned long long>(lister.step),
                static_cast<unsigned long long>(lister.frame), sequencer.currentTick, sequencer.tempo);
  std::string& line = lister.line;
  line = head;
  static const char hex[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < midiBufferSize; ++i) {
    line += ' ';
    line += hex[buffer[i] >> 4];
    line += hex[buffer[i] & 15];
    if (buffer[i] == midiEnd) break;
  }
  line += '\n';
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
      path = argv[i];
    }
  }

  LoadedSong song;
  if (!loadSong(path, song)) return 2;
  warnOfLongGaps(song);

  selectOutputDevice(OutputDevice::None);
  lister = StepLister{};
  stepListener = listStep;
  transport.open(song.image, nullptr);
  transport.play();
  lister.lastDelivered = transport.framesDelivered.load();

  ProgressBar progress{};
  progress.begin("midi", song.layout.endFrame);
  std::vector<StereoFrame> buffer(chunk);
  uint64_t rendered = 0;
  while (transport.playing.load() != 0 && !lister.writeFailed) {
    Transport::render(0, buffer.data(), static_cast<uint32_t>(chunk));
    rendered += chunk;
    progress.update(rendered);
  }
  progress.end();
  transport.stop();
  transport.close();
  stepListener = nullptr;

  if (lister.writeFailed || std::fflush(stdout) != 0) {
    printError("stdout: cannot write");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("midi", "list every Sequencer step of a song as text (machine-readable)", runMidi);
