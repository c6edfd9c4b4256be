// harbor-tool play: plays a song image through the sound output, as the player does, showing the
// song time heard.
#include <cstdio>
#include <cstring>

#include "audio/sound_out.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "song/transport.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

const char usage[] =
    "usage: harbor-tool play [IMAGE]\n"
    "\n"
    "Plays the SongImage file IMAGE, or the embedded song, on the sound card through the same\n"
    "transport and output as the player, and shows the song time heard as m:ss. ESC or q quits.\n"
    "Where no sound card opens (or HARBOR_AUDIO=null) it plays in silence, in real time, and says why.\n"
    "HARBOR_AUDIO_DEVICE names the ALSA device (default: \"default\").\n"
    "\n"
    "Options:\n"
    "  --help   this text\n"
    "\n"
    "Example: harbor-tool play song.img\n";

constexpr uint32_t pollMs = 20;

// m:ss of the time heard; nothing has been heard of the song before 0.
void showTime(int32_t ms, int32_t& shownSeconds) {
  const int32_t seconds = ms > 0 ? ms / 1000 : 0;
  if (seconds == shownSeconds) return;
  shownSeconds = seconds;
  std::printf("\r%d:%02d", seconds / 60, seconds % 60);
  std::fflush(stdout);
}

int runPlay(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (isHelpOption(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') return usageError("play", std::string("unknown option ") + argv[i]);
    if (path != nullptr) return usageError("play", "more than one IMAGE");
    path = argv[i];
  }
  if (const char* error = systemAudioSettingError()) {
    printError(error);
    return 2;
  }
  LoadedSong song;
  if (!loadSong(path, song)) return 2;

  beginKeyboard();
  selectOutputDevice(OutputDevice::System);
  transport.open(song.image, nullptr);
  if (systemAudioIsSilent()) {
    printError(std::string("no audio device in use; playing in silence: ") + systemAudioSilenceReason());
  }
  transport.play();
  int32_t shownSeconds = -1;
  while (!escapeDown("qQ")) {
    showTime(transport.elapsedMs(), shownSeconds);
    sleepMs(pollMs);
  }
  transport.stop();
  transport.close();
  endKeyboard();
  std::printf("\n");
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("play", "play a song image on the sound card, showing the time heard", runPlay);
