// harbor-tool play: plays a song image through the sound output, as the player does, showing the
// song time heard, until the song has ended and its tail has sounded.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "audio/sound_out.h"
#include "audio/transport.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "song/song_renderer.h"
#include "tools/song_edit.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

const char usage[] =
    "usage: harbor-tool play [IMAGE] [--loop] [--tail S] [--from POSITION] [--mute CHANNELS]\n"
    "                        [--solo CHANNELS]\n"
    "\n"
    "Plays the SongImage file IMAGE, or the embedded song, on the sound card through the same\n"
    "transport and output as the player, and shows the song time heard as m:ss. It ends when the\n"
    "song's last step and its tail have been heard; ESC or q quits before.\n"
    "Where no sound card opens (or HARBOR_AUDIO=null) it plays in silence, in real time, and says why.\n"
    "HARBOR_AUDIO_DEVICE names the ALSA device (default: \"default\").\n"
    "\n"
    "Options:\n"
    "  --loop            play the song again each time it ends, until ESC or q\n"
    "  --tail S          seconds heard after the song's last step (default 4)\n"
    "  --from POSITION   start at BAR, BAR:BEAT or BAR:BEAT:TICK (from 1, as in the song format),\n"
    "                    with the programs and controllers as they stand there\n"
    "  --mute CHANNELS   channels (0..15, like 3 or 0,9-11) whose notes are not played\n"
    "  --solo CHANNELS   play the notes of these channels only\n"
    "  --help            this text\n"
    "\n"
    "Example: harbor-tool play --from 17 --solo 3,15\n";

constexpr uint32_t pollMs = 20;
constexpr double defaultTailSeconds = 4.0;

// m:ss of the song time heard; nothing has been heard of the song before its start.
void showTime(int64_t ms, int64_t& shownSeconds) {
  const int64_t seconds = ms > 0 ? ms / 1000 : 0;
  // The loop polls many times a second, but the line is redrawn when the whole second changes.
  if (seconds == shownSeconds) return;
  shownSeconds = seconds;
  // The carriage return overwrites the previous time in place. With no newline to push the text
  // out, the flush below is needed. For example, 75500 ms gives 75 seconds and shows as 1:15.
  std::printf("\r%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  std::fflush(stdout);
}

int runPlay(int argc, char** argv) {
  const char* path = nullptr;
  const char* from = nullptr;
  bool loop = false;
  double tail = defaultTailSeconds;
  uint16_t muted = 0, soloed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isHelpOption(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
    // Decided ahead of the branches, so that those that read value find it non-null and the value
    // itself is not taken for an option or IMAGE.
    const bool takesValue = arg == "--tail" || arg == "--from" || arg == "--mute" || arg == "--solo";
    if (takesValue && i + 1 >= argc) return usageError("play", arg + " needs a value");
    const char* value = takesValue ? argv[++i] : nullptr;
    if (arg == "--loop") {
      loop = true;
    } else if (arg == "--tail") {
      if (!parseSeconds(value, tail) || tail > 3600) return usageError("play", "--tail " + std::string(value) + " is not a length in seconds");
    } else if (arg == "--from") {
      from = value;
    } else if (arg == "--mute" || arg == "--solo") {
      // The conditional picks the variable itself, so the parsed channels land in muted or in
      // soloed.
      if (!parseChannelList(value, arg == "--mute" ? muted : soloed)) {
        return usageError("play", arg + " " + value + " is not a list of channels 0..15 like 3 or 0,9-11");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("play", "unknown option " + arg);
    } else if (path != nullptr) {
      return usageError("play", "more than one IMAGE");
    } else {
      path = argv[i];
    }
  }
  if (const char* error = systemAudioSettingError()) {
    printError(error);
    return 2;
  }
  LoadedSong song;
  if (!loadSong(path, song)) return 2;
  SongEdit edit;
  std::string error;
  if (from != nullptr) {
    if (!songPositionTick(song, from, edit.fromTick, error)) return usageError("play", "--from: " + error);
    edit.fromBar = true;
  }
  // The time shown is the song's: from a bar on, it starts where that bar stands.
  const int64_t startMs = edit.fromBar ? std::llround(songSecondsAt(song, edit.fromTick) * 1000) : 0;
  // One bit per channel, set where notes are silenced. With --mute 3 --solo 3,9, muted is 0x0008
  // and soloed 0x0208, which gives 0xFDFF: channel 9 alone plays. Without --solo the inverse is
  // left out, as the inverse of 0 would silence all sixteen.
  edit.silenced = static_cast<uint16_t>(muted | (soloed != 0 ? ~soloed : 0));
  if (!applySongEdit(song, edit, error)) {
    printError(song.name + ": " + error);
    return 2;
  }
  // Taken after the edit, and counted from the start of play rather than from the song's first
  // bar. Multiplying before dividing keeps the milliseconds: 441000 frames at 44100 Hz give 10000
  // ms, and a tail of 4 s makes 14000.
  const int64_t endMs = static_cast<int64_t>(song.layout.endFrame * 1000 / toolSampleRate) + std::llround(tail * 1000);

  // Every error return lies above this line, so the single way out below is enough to pair this
  // with endKeyboard.
  beginKeyboard();
  selectOutputDevice(OutputDevice::System);
  const auto renderer = std::make_unique<SongRenderer>();
  renderer->open(song.image);
  // The transport works on the renderer by reference, so the renderer has to live until
  // transport.close below.
  transport.open(*renderer, nullptr);
  if (systemAudioIsSilent()) {
    printError(std::string("no audio device in use; playing in silence: ") + systemAudioSilenceReason());
  }
  transport.play();
  // No time shown can equal -1, so the first poll prints 0:00 or the starting time.
  int64_t shownSeconds = -1;
  bool stopReported = false;
  while (!escapeDown("qQ")) {
    // The flag keeps the message from coming again on every poll. The newline leaves the time
    // line, which the message would otherwise run into.
    if (!stopReported && cardStoppedDuringPlay() != nullptr) {
      std::printf("\n");
      printError(std::string("the sound card stopped during play (") + cardStoppedDuringPlay() +
                 "); playing on in silence");
      stopReported = true;
    }
    const int32_t heard = transport.elapsedMs();
    showTime(startMs + heard, shownSeconds);
    // heard is compared without startMs, because endMs also counts from the start of play.
    if (heard >= endMs) {
      if (!loop) break;
      // The tail is part of endMs, so each pass sounds it in full before the next begins.
      // Resetting shownSeconds makes the time redraw at once.
      transport.play();
      shownSeconds = -1;
    }
    // Sets the pace of the loop: a key or the end of the song is noticed about 20 ms late at most,
    // plus the time the loop body takes.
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
