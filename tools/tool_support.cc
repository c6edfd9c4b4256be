/*
 * Shared groundwork for the subcommands: messages on stderr, strict parsing of option values,
 * loading and checking a song, writing output and a progress bar. loadSong fills a LoadedSong
 * either from the embedded image or from a file, turns away song sources with a hint, and
 * validates what remains, which also fills the layout that warnOfLongGaps reads. Failures are
 * reported through return values, and the caller decides whether to end. A ProgressBar needs begin
 * before update and end.
 */
#include "tools/tool_support.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

void useBinaryStandardOutput() {
#if defined(_WIN32)
  // In text mode the Windows runtime would write each newline byte as two bytes and so damage
  // binary output.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void printError(const std::string& what) { std::fprintf(stderr, "harbor-tool: %s\n", what.c_str()); }

int usageError(const char* command, const std::string& what) {
  std::fprintf(stderr, "harbor-tool: %s (see harbor-tool %s --help)\n", what.c_str(), command);
  // The status for bad usage, so that a command can return this call directly.
  return 2;
}

bool refuseBinaryToTerminal(const char* what) {
  if (isatty(STDOUT_FILENO) == 0) return false;
  printError(std::string("not writing ") + what + " to a terminal; redirect standard output or give -o FILE");
  return true;
}

bool looksLikeSongSource(const uint8_t* bytes, size_t size) {
  // An image begins with ticksPerBeat, at most 429496, so its fourth byte is 0; a source is text.
  // Fewer than four bytes are a cut image as much as anything.
  const size_t inspected = size < 4096 ? size : 4096;
  if (inspected < 4) return false;
  for (size_t i = 0; i < inspected && i < 64; ++i) {
    const uint8_t c = bytes[i];
    // The zero fourth byte of an image fails here, as it is a control character other than tab or
    // line end.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  // Text that is a song: its first statement is one of the format's, or nothing but comments so far.
  static const char* const statements[] = {"ticks_per_beat", "length", "tempo", "include", "program", "text",
                                           "globals", "patch", "pattern", "channel", "patchmap", "speech", "trailing"};
  const char* text = reinterpret_cast<const char*>(bytes);
  size_t at = 0;
  while (at < inspected) {
    while (at < inspected && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (at == inspected) break;
    if (text[at] == '#') {
      while (at < inspected && text[at] != '\n') ++at;
      continue;
    }
    size_t end = at;
    while (end < inspected && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string word(text + at, end - at);
    for (const char* statement : statements)
      if (word == statement) return true;
    return false;
  }
  // Reached when the inspected part holds only blanks and comments.
  return true;
}

bool isHelpOption(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

bool parseCount(const char* text, uint64_t min, uint64_t max, uint64_t& value) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 unsigned bits, so
  // the sum below cannot overflow.
  if (*text == '\0' || std::strlen(text) > 19) return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

bool parseSeconds(const char* text, double& seconds) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an older error would otherwise
  // count against this text.
  errno = 0;
  const double v = std::strtod(text, &end);
  // strtod also accepts "inf" and "nan", hence the test for a finite value; text left over after
  // the number is refused too.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0) return false;
  seconds = v;
  return true;
}

void warnOfLongGaps(const LoadedSong& song) {
  constexpr uint32_t hourFrames = 3600 * toolSampleRate;
  const uint32_t frames = song.layout.longestGapFrames;
  if (frames <= hourFrames) return;
  const uint32_t seconds = frames / toolSampleRate;
  // 7325 seconds print as 2:02:05.
  std::fprintf(stderr,
               "harbor-tool: warning: %s holds %u:%02u:%02u (%u frames) between its step at tick %u and the next; "
               "working through it takes long\n",
               song.name.c_str(), seconds / 3600, seconds / 60 % 60, seconds % 60, frames,
               song.layout.longestGapTick);
}

bool loadSong(const char* path, LoadedSong& song) {
  if (path == nullptr) {
    song.name = "embedded song";
    song.image = embeddedSongImage;
    song.size = embeddedSongImageSize;
  } else {
    song.name = path;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
      printError(song.name + ": cannot read: " + std::strerror(errno));
      return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) song.bytes.insert(song.bytes.end(), chunk, chunk + n);
    // fread returns 0 at the end and on an error alike; only the stream can tell which, so it is
    // asked before it is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      printError(song.name + ": cannot read: " + std::strerror(errno));
      return false;
    }
    // Taken once the whole file is in, since a growing vector may move its bytes.
    song.image = song.bytes.data();
    song.size = song.bytes.size();
  }
  if (path != nullptr && looksLikeSongSource(song.image, song.size)) {
    printError(song.name + ": this is a song source, not an image; compile it first: harbor-tool compile " +
               song.name + " -o IMAGE");
    return false;
  }
  std::string message;
  if (!validateSongImage(song.image, song.size, message, &song.layout)) {
    printError(song.name + ": " + message);
    return false;
  }
  return true;
}

bool writeAll(FILE* out, const void* data, size_t size) { return std::fwrite(data, 1, size, out) == size; }

void removeUnfinishedFile(const std::string& path) {
  struct stat status;
  // Only a regular file is removed, so an output path that names a device or a pipe is left in
  // place.
  if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) std::remove(path.c_str());
}

bool writeOutputFile(const std::string& path, const void* data, size_t size) {
  if (path == "-") {
    useBinaryStandardOutput();
    return writeAll(stdout, data, size) && std::fflush(stdout) == 0;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = writeAll(f, data, size);
  // fclose comes first so that the file is closed even after a failed write. It also flushes the
  // buffer, so a full disk may show only here.
  return std::fclose(f) == 0 && ok;
}

void ProgressBar::begin(const char* what, uint64_t totalWork) {
  // With no work the bar stays hidden, which also keeps update from dividing by zero.
  shown = isatty(STDERR_FILENO) != 0 && totalWork > 0;
  total = totalWork;
  // No percentage equals -1, so the update below draws the empty bar at once.
  lastPercent = -1;
  // Only the pointer is kept, so the text has to last until end.
  label = what;
  update(0);
}

void ProgressBar::update(uint64_t done) {
  if (!shown) return;
  const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
  // Redraws only when the whole percentage changes, so frequent calls cost little.
  if (percent == lastPercent) return;
  lastPercent = percent;
  constexpr int width = 40;
  char bar[width + 1];
  // At 33 percent, 33 * 40 / 100 gives 13 marks.
  const int filled = percent * width / 100;
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  std::fprintf(stderr, "\r%s [%s] %3d%%", label, bar, percent);
  std::fflush(stderr);
}

void ProgressBar::end() {
  if (!shown) return;
  // Beyond the label the bar takes 48 columns, so 50 blanks cover it; the last \r leaves the
  // cursor at the line's start for what is printed next.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::strlen(label)) + 50, "");
  std::fflush(stderr);
}
