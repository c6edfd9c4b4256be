// harbor-tool soak: plays a song over and over for a given time through the sound output, as the
// player does, and reports how much was heard against the time that passed, the processor time
// used and the peak memory, to show that a long run neither drifts nor grows.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "audio/sound_out.h"
#include "audio/transport.h"
#include "dsp/sample_rate.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "song/song_renderer.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

const char usage[] =
    "usage: harbor-tool soak [--seconds S] [IMAGE]\n"
    "\n"
    "Plays the SongImage file IMAGE, or the embedded song, through the same transport and output as the\n"
    "player for S seconds of wall time (default 60), starting it again 3 seconds after each end. Then it\n"
    "prints one line on stdout: the time heard (from the output's position), the wall time, their\n"
    "difference, the songs played, the longest wait between two advances of the position, the processor\n"
    "time used and the peak resident memory. Run it with HARBOR_AUDIO=null to play on the silent clock\n"
    "device. ESC, q or an interrupt ends it early with the same report. Exit status 1 when the position\n"
    "ever went back.\n"
    "\n"
    "Options:\n"
    "  --seconds S   wall time to play (default 60)\n"
    "  --help        this text\n"
    "\n"
    "Example: harbor-tool soak --seconds 3600\n";

constexpr uint32_t pollMs = 20;
constexpr int64_t outputBytesPerSecond = int64_t{songSampleRate} * 4;  // 4 bytes a frame
constexpr int64_t restartAfterBytes = 3 * outputBytesPerSecond;  // the tail heard before a restart

struct Usage {
  double cpuSeconds;
  long peakKilobytes;  // -1 where not known
};

Usage processUsage() {
#if !defined(_WIN32)
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                     static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  return {cpu, self.ru_maxrss};
#else
  return {-1.0, -1};
#endif
}

int runSoak(int argc, char** argv) {
  double seconds = 60;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isHelpOption(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg == "--seconds") {
      if (i + 1 >= argc) return usageError("soak", "--seconds needs a value");
      if (!parseSeconds(argv[++i], seconds) || seconds > 1e7) {
        return usageError("soak", std::string("--seconds ") + argv[i] + " is not a time in seconds");
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return usageError("soak", "unknown option " + arg);
    if (path != nullptr) return usageError("soak", "more than one IMAGE");
    path = argv[i];
  }
  LoadedSong song;
  if (!loadSong(path, song)) return 2;

  beginKeyboard();
  selectOutputDevice(OutputDevice::System);
  const auto renderer = std::make_unique<SongRenderer>();
  renderer->open(song.image);
  transport.open(*renderer, nullptr);
  if (systemAudioIsSilent()) printError(std::string("playing on the silent clock device: ") + systemAudioSilenceReason());
  const uint64_t startNs = monotonicNanoseconds();
  const uint64_t endNs = startNs + static_cast<uint64_t>(seconds * 1e9);
  transport.play();

  // The position is followed through signed differences of its 32-bit readings, so the sum keeps
  // counting past the point where the readings themselves wrap.
  uint32_t lastPosition = static_cast<uint32_t>(soundOut.position());
  int64_t heardBytes = 0;
  int64_t endedAtBytes = -1;  // heard bytes when the song was seen to have ended
  uint64_t songs = 0;
  uint64_t lastAdvanceNs = startNs;
  uint64_t longestWaitNs = 0;
  bool wentBack = false;
  uint64_t now = startNs;
  while (now < endNs && !escapeDown("qQ")) {
    sleepMs(pollMs);
    now = monotonicNanoseconds();
    const uint32_t position = static_cast<uint32_t>(soundOut.position());
    const int32_t step = static_cast<int32_t>(position - lastPosition);
    lastPosition = position;
    if (step < 0) wentBack = true;
    if (step > 0) {
      heardBytes += step;
      longestWaitNs = now - lastAdvanceNs > longestWaitNs ? now - lastAdvanceNs : longestWaitNs;
      lastAdvanceNs = now;
    }
    if (transport.playing.load() == 0 && endedAtBytes < 0) {
      endedAtBytes = heardBytes;
      ++songs;
    }
    if (endedAtBytes >= 0 && heardBytes - endedAtBytes >= restartAfterBytes) {
      endedAtBytes = -1;
      transport.play();
    }
  }
  transport.stop();
  transport.close();
  endKeyboard();

  const double wall = static_cast<double>(now - startNs) / 1e9;
  // Heard time is the position's advance, the ring of silence before the song's first frame included,
  // so on a device that keeps time it matches the wall time to within one poll.
  const double heard = static_cast<double>(heardBytes) / static_cast<double>(outputBytesPerSecond);
  const Usage used = processUsage();
  std::printf("heard %.3f s, wall %.3f s, heard - wall %+.3f s, songs %llu, longest wait %.1f ms", heard, wall,
              heard - wall, static_cast<unsigned long long>(songs), static_cast<double>(longestWaitNs) / 1e6);
  if (used.cpuSeconds >= 0) {
    std::printf(", cpu %.2f s (%.2f%% of one core), peak memory %ld KB", used.cpuSeconds,
                wall > 0 ? 100.0 * used.cpuSeconds / wall : 0.0, used.peakKilobytes);
  }
  std::printf("\n");
  if (wentBack) {
    printError("soak: the output position went back");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("soak", "play a song over and over for a given time and report heard against wall time",
                  runSoak);
