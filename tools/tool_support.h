#pragma once
// Helpers shared by harbor-tool's subcommands: error lines, option values, loading a song image,
// the progress bar.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/sample_rate.h"
#include "song/image_validator.h"

constexpr uint32_t toolSampleRate = songSampleRate;

// Standard output takes bytes as they are, so that images, WAV data and text are the same bytes on
// every platform (where the C library would turn each newline into CR LF).
void useBinaryStandardOutput();

// Prints "harbor-tool: <what>" on stderr as one line.
void printError(const std::string& what);
// Prints "harbor-tool: <what> (see harbor-tool <command> --help)" and returns 2.
int usageError(const char* command, const std::string& what);
// Where standard output is a terminal, says so instead of writing what (an image, a WAV file) to it
// and returns true; the subcommand then exits with 2.
bool refuseBinaryToTerminal(const char* what);
// True when the first bytes are text, as a song source's are and an image's never are, and the
// first statement is one of the song format's.
bool looksLikeSongSource(const uint8_t* bytes, size_t size);

bool isHelpOption(const char* arg);
// A decimal number within min..max, digits only.
bool parseCount(const char* text, uint64_t min, uint64_t max, uint64_t& value);
// A finite number of seconds, 0 or more.
bool parseSeconds(const char* text, double& seconds);

// The song a subcommand works on: the embedded image, or a file read whole and validated.
struct LoadedSong {
  std::string name;            // the file name, or "embedded song"
  std::vector<uint8_t> bytes;  // the file's bytes (empty for the embedded image)
  const uint8_t* image;
  size_t size;
  ImageLayout layout;
};

// path null: the embedded image. On failure prints the error line (file name, byte offset, rule, or
// that the file is a song source to compile first) and returns false; the subcommand then exits with 2.
bool loadSong(const char* path, LoadedSong& song);

// One warning line on stderr when the song holds more than an hour between two steps, where a
// subcommand that works through the song would sit for that long: "harbor-tool: warning: ...". A
// validated image may place up to 2^32 - 1 frames (27 hours) between two steps.
void warnOfLongGaps(const LoadedSong& song);

// Writes all bytes or returns false.
bool writeAll(FILE* out, const void* data, size_t size);
// Removes an output file whose writing failed, where it is a plain file: a device or a pipe that
// took the output stays.
void removeUnfinishedFile(const std::string& path);
// Writes a whole output file, or stdout (as binary) when path is "-"; false when it cannot.
bool writeOutputFile(const std::string& path, const void* data, size_t size);

// A progress bar on stderr, shown only when stderr is a terminal.
struct ProgressBar {
  bool shown;
  uint64_t total;
  int lastPercent;
  const char* label;

  void begin(const char* what, uint64_t totalWork);
  void update(uint64_t done);
  void end();  // clears the bar's line
};
