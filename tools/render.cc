// harbor-tool render: renders what the player would send to the sound card, from play on, into a
// WAV file, with no device and as fast as possible.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/noise_seed.h"
#include "song/song_renderer.h"
#include "tools/render_sink.h"
#include "tools/render_threads.h"
#include "tools/render_stats.h"
#include "tools/song_edit.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"
#include "tools/wav_writer.h"

namespace {

constexpr uint64_t defaultChunk = 4096;
constexpr uint64_t maxChunk = 1 << 20;
constexpr double defaultTailSeconds = 4.0;

const char usage[] =
    "usage: harbor-tool render [IMAGE] -o FILE [--format pcm16|f32] [--frames N | --seconds S]\n"
    "                          [--tail S] [--seed N] [--chunk N] [--from POSITION]\n"
    "                          [--mute CHANNELS] [--solo CHANNELS] [--stems DIR] [--threads N]\n"
    "\n"
    "Renders the song (the embedded one, or the SongImage file IMAGE) from play on, as the player would\n"
    "send it to the sound card, into the WAV file FILE (44100 Hz stereo). At the end stderr gets one\n"
    "summary line; on a terminal a progress bar shows while it renders. A render with a sample that is\n"
    "not finite (an infinity or NaN) fails with exit status 1, and that line names the first such frame.\n"
    "\n"
    "Options:\n"
    "  -o FILE            the WAV file to write; - writes to stdout (required)\n"
    "  --format pcm16|f32 pcm16: 16-bit PCM made by the player's own conversion at volume 1.0;\n"
    "                     f32: the frames exactly as the transport delivered them (default pcm16)\n"
    "  --frames N         render N frames\n"
    "  --seconds S        render S seconds (rounded to the nearest frame)\n"
    "  --tail S           without --frames or --seconds: render up to the step that ends the song\n"
    "                     plus S seconds (default 4)\n"
    "  --seed N           repeatable noise: oscillator and LFO seeds come from a counter starting at N\n"
    "                     (default: from the cycle counter, as in the player)\n"
    "  --chunk N          frames per render request, 1 to 1048576 (default 4096); with --seed the file\n"
    "                     does not depend on it\n"
    "  --from POSITION    start at BAR, BAR:BEAT or BAR:BEAT:TICK (from 1, as in the song format), with\n"
    "                     the programs and controllers as they stand there\n"
    "  --mute CHANNELS    channels (0..15, like 3 or 0,9-11) whose notes are not played\n"
    "  --solo CHANNELS    play the notes of these channels only\n"
    "  --stems DIR        also (or, without -o, only) one WAV file per channel that plays notes,\n"
    "                     DIR/channel-NN.wav: the song with that channel's notes alone, through its\n"
    "                     effects and the global reverb, delay and master chain it drives\n"
    "  --threads N        render on N threads, 1 to 64 (default: one per processor); the file is the\n"
    "                     same on any number\n"
    "  --help             this text\n"
    "\n"
    "Example: harbor-tool render -o song.wav --seed 1 --tail 6\n";

// The has flags tell an option that was given from its default, since 0 is a valid value for
// --frames, --seconds and --seed.
struct RenderOptions {
  const char* path = nullptr;
  const char* output = nullptr;
  const char* from = nullptr;
  const char* stems = nullptr;
  uint16_t muted = 0, soloed = 0;
  WavFormat format = WavFormat::Pcm16;
  bool hasFrames = false, hasSeconds = false, hasSeed = false;
  uint64_t frames = 0;
  double seconds = 0, tail = defaultTailSeconds;
  uint64_t seed = 0, chunk = defaultChunk;
  uint64_t threads = 0;  // 0: one per processor
};

// Returns 0 when the options are complete, else the exit status of the usage error.
int parseOptions(int argc, char** argv, RenderOptions& o, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isHelpOption(argv[i])) {
      // Status 0 also means complete options, so help is reported apart. It returns at once,
      // before the check for -o, so that --help works alone.
      help = true;
      return 0;
    }
    // Each option that reads value below has to be named here; one left out would reach its branch
    // with a null pointer.
    const bool takesValue = arg == "-o" || arg == "--format" || arg == "--frames" || arg == "--seconds" ||
                            arg == "--tail" || arg == "--seed" || arg == "--chunk" || arg == "--from" ||
                            arg == "--mute" || arg == "--solo" || arg == "--stems" ||
                            arg == "--threads";
    if (takesValue && i + 1 >= argc) return usageError("render", arg + " needs a value");
    // The value is taken whatever it looks like. That lets "-o -" through as stdout, and it also
    // means "--from --seed" takes "--seed" as the position.
    const char* value = takesValue ? argv[++i] : nullptr;
    if (arg == "-o") {
      o.output = value;
    } else if (arg == "--format") {
      if (std::strcmp(value, "pcm16") == 0) {
        o.format = WavFormat::Pcm16;
      } else if (std::strcmp(value, "f32") == 0) {
        o.format = WavFormat::Float32;
      } else {
        return usageError("render", "--format " + std::string(value) + " is neither pcm16 nor f32");
      }
    } else if (arg == "--frames") {
      // This bounds the count to 32 bits; whether so many frames fit a WAV file depends on the
      // format too and is decided by wavHeader in renderFile.
      if (!parseCount(value, 0, 0xFFFFFFFFu, o.frames)) {
        return usageError("render", "--frames " + std::string(value) + " is not a frame count up to 4294967295");
      }
      o.hasFrames = true;
    } else if (arg == "--seconds") {
      // The limit is checked in frames, which also keeps the rounding in framesOf within range. At
      // 44100 Hz it lies near 97391 seconds.
      if (!parseSeconds(value, o.seconds) || o.seconds * toolSampleRate > 4294967295.0) {
        return usageError("render", "--seconds " + std::string(value) + " is not a length in seconds");
      }
      o.hasSeconds = true;
    } else if (arg == "--tail") {
      if (!parseSeconds(value, o.tail) || o.tail * toolSampleRate > 4294967295.0) {
        return usageError("render", "--tail " + std::string(value) + " is not a length in seconds");
      }
    } else if (arg == "--seed") {
      if (!parseCount(value, 0, 0xFFFFFFFFu, o.seed)) {
        return usageError("render", "--seed " + std::string(value) + " is not a number from 0 to 4294967295");
      }
      o.hasSeed = true;
    } else if (arg == "--chunk") {
      if (!parseCount(value, 1, maxChunk, o.chunk)) {
        return usageError("render", "--chunk " + std::string(value) + " is not a frame count from 1 to 1048576");
      }
    } else if (arg == "--threads") {
      if (!parseCount(value, 1, RenderThreads::maxThreads, o.threads)) {
        return usageError("render", "--threads " + std::string(value) + " is not a thread count from 1 to 64");
      }
    } else if (arg == "--from") {
      o.from = value;
    } else if (arg == "--stems") {
      o.stems = value;
    } else if (arg == "--mute" || arg == "--solo") {
      // As the conditional names a variable and not a copy, parseChannelList fills the mask that
      // belongs to the option.
      if (!parseChannelList(value, arg == "--mute" ? o.muted : o.soloed)) {
        return usageError("render", arg + " " + value + " is not a list of channels 0..15 like 3 or 0,9-11");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("render", "unknown option " + arg);
    } else if (o.path != nullptr) {
      return usageError("render", "more than one IMAGE");
    } else {
      // A lone "-" in this place is a path, unlike after -o, where it means stdout.
      o.path = argv[i];
    }
  }
  // Checked after the loop, so that the options may come in any order.
  if (o.output == nullptr && o.stems == nullptr) return usageError("render", "-o FILE (or --stems DIR) is required");
  if (o.hasFrames && o.hasSeconds) return usageError("render", "--frames and --seconds exclude each other");
  return 0;
}

// Rounds to the nearest frame, because a product that falls just short of a whole number would
// lose a frame if truncated. At 44100 Hz, 0.5 s gives 22050 frames and 1.00001 s gives 44100.
uint64_t framesOf(double seconds) { return static_cast<uint64_t>(std::llround(seconds * toolSampleRate)); }

// Renders song into the WAV file output ("-": stdout) and prints the summary, led by label when
// one is given. Returns the exit status.
int renderFile(const LoadedSong& song, const RenderOptions& o, const std::string& output, uint64_t total,
               const std::string& label) {
  // Built before the output is opened, so that a length that does not fit leaves an existing file
  // of that name untouched.
  std::vector<uint8_t> header;
  if (!wavHeader(o.format, total, header)) {
    return usageError("render", std::to_string(total) + " frames do not fit a WAV file");
  }
  const bool toStdout = output == "-";
  if (toStdout && refuseBinaryToTerminal("a WAV file")) return 2;
  FILE* out = toStdout ? stdout : std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    printError(output + ": cannot write: " + std::strerror(errno));
    return 1;
  }

  // Opened and then played, as the player does, so that the engine takes the same noise seeds.
  const auto renderer = std::make_unique<SongRenderer>();
  // Has to come before open and play, which take seeds. Each file has a renderer of its own and
  // starts the counter at N again, so a stem does not depend on how many files were rendered
  // before it.
  if (o.hasSeed) renderer->engine.noiseSeeds.useCounter(static_cast<uint32_t>(o.seed));
  renderer->open(song.image);
  renderer->play();
  const int threadCount = o.threads != 0 ? static_cast<int>(o.threads) : processorCount();
  // Declared after the renderer, so it is destroyed first, while the engine it refers to still
  // exists.
  RenderThreads threads(renderer->engine, threadCount);

  RenderStats stats;
  ProgressBar progress{};
  progress.begin("render", total);
  bool ok = writeAll(out, header.data(), header.size());
  if (ok) {
    // The block ends the sink before the file is closed and the stats are read. The sink holds
    // references to stats and progress, which therefore have to be declared outside it.
    RenderSink sink(out, o.format, static_cast<uint32_t>(o.chunk), stats, progress);
    // With total 10000 and chunk 4096 the requests are 4096, 4096 and 1808 frames. A total of 0
    // leaves a file with its header alone. A failed write happens on another thread, so the loop
    // may render some more requests before it sees the failure.
    for (uint64_t done = 0; done < total && !sink.failed();) {
      const uint32_t n = static_cast<uint32_t>(total - done < o.chunk ? total - done : o.chunk);
      StereoFrame* frames = sink.next();
      // The speed in the summary is that of the rendering alone: metering and writing are the sink's.
      const auto started = std::chrono::steady_clock::now();
      renderer->render(frames, n);
      stats.renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // From here the sink's threads read the buffer, so it must not be touched again; the next
      // pass asks for one anew.
      sink.commit(n);
      done += n;
    }
    // Waits for every stage, not just the writing, so the loudness and peak figures are complete
    // afterwards. The result speaks of writing alone.
    ok = sink.finish();
  }
  progress.end();

  if (std::fflush(out) != 0) ok = false;
  // A file is closed even when ok is already false, since it is removed below. A failed close
  // counts as a failed write, because buffered data may be lost there. The test of toStdout comes
  // first and keeps stdout open.
  if (!toStdout && std::fclose(out) != 0) ok = false;
  if (!ok) {
    // Its header claims the whole render: a file cut short is not left to pass for one.
    if (!toStdout) removeUnfinishedFile(output);
    printError((toStdout ? std::string("stdout") : output) + ": cannot write");
    return 1;
  }
  // UINT64_MAX stands for no such frame. The file is kept in this case, unlike after a failed
  // write, though the exit status is 1 as well.
  if (stats.firstNonFiniteFrame != UINT64_MAX) {
    // The file is complete, but from that frame on it holds no sound the song meant.
    char where[96];
    std::snprintf(where, sizeof where, "the render is not finite from frame %llu (%.3f s) on",
                  static_cast<unsigned long long>(stats.firstNonFiniteFrame),
                  static_cast<double>(stats.firstNonFiniteFrame) / toolSampleRate);
    printError(label + where);
    return 1;
  }
  // The summary goes to stderr, so that it cannot mix with WAV data on stdout.
  printError(label + renderSummary(stats));
  return 0;
}

int runRender(int argc, char** argv) {
  RenderOptions o;
  bool help = false;
  if (const int status = parseOptions(argc, argv, o, help); status != 0) return status;
  if (help) {
    std::fputs(usage, stdout);
    return 0;
  }

  LoadedSong song;
  if (!loadSong(o.path, song)) return 2;
  SongEdit edit;
  std::string error;
  if (o.from != nullptr) {
    if (!songPositionTick(song, o.from, edit.fromTick, error)) return usageError("render", "--from: " + error);
    edit.fromBar = true;
  }
  // A set bit silences a channel: --solo 3 gives 0x0008, inverted and cut to 16 bits 0xFFF7. With
  // no --solo nothing is inverted, or every channel would fall silent.
  edit.silenced = static_cast<uint16_t>(o.muted | (o.soloed != 0 ? ~o.soloed : 0));
  if (!applySongEdit(song, edit, error)) {
    printError(song.name + ": " + error);
    return 2;
  }
  // A render of a given length takes what was asked for; up to the song's end it may sit in a gap.
  if (!o.hasFrames && !o.hasSeconds) warnOfLongGaps(song);
  // Worked out after the edit, so that endFrame is that of the song as it will be rendered. A
  // given length ignores --tail. Otherwise an endFrame of 441000 with the default tail of 4 s
  // makes 441000 + 176400 = 617400 frames at 44100 Hz.
  const uint64_t total = o.hasFrames    ? o.frames
                         : o.hasSeconds ? framesOf(o.seconds)
                                        : song.layout.endFrame + framesOf(o.tail);
  // The full mix comes first, and if it fails no stem is begun.
  if (o.output != nullptr) {
    if (const int status = renderFile(song, o, o.output, total, ""); status != 0) return status;
  }
  if (o.stems == nullptr) return 0;
  for (int ch = 0; ch < 16; ++ch) {
    // Counted in the edited song, so a channel left without notes by --mute, --solo or --from gets
    // no file.
    if (noteOnCount(song, ch) == 0) continue;
    LoadedSong stem = song;
    // The copied image pointer still points into song's bytes. It has to point into the stem's own
    // copy, or the stem would depend on the buffer of the song it was copied from. When bytes is
    // empty the image lies elsewhere and the pointer stays.
    if (!stem.bytes.empty()) stem.image = stem.bytes.data();
    SongEdit alone;
    // Silences all channels but ch: for channel 3 the mask is 0xFFF7. The --from position is not
    // set again, because the copied song already carries that edit.
    alone.silenced = static_cast<uint16_t>(~(1u << ch));
    if (!applySongEdit(stem, alone, error)) {
      printError(song.name + ": " + error);
      return 2;
    }
    char name[32];
    // Two digits keep the files in channel order when sorted by name: channel 3 gives
    // "/channel-03.wav".
    std::snprintf(name, sizeof name, "/channel-%02d.wav", ch);
    const std::string path = std::string(o.stems) + name;
    // Every stem gets the same total as the mix, so the files line up from first frame to last.
    // The path as label tells their summary lines apart. The first failure ends the run, and stems
    // finished before it stay.
    if (const int status = renderFile(stem, o, path, total, path + ": "); status != 0) return status;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("render", "render a song into a WAV file, as the player would play it", runRender);
