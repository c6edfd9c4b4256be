#pragma once
#include <map>
#include <string>
#include <vector>

#include "authoring/source_compiler.h"

// Compiles song sources held in memory: files maps each path to its text; "song.song" is the main one.
struct MemorySources {
  std::map<std::string, std::string> files;

  SourceReader reader() const {
    return [this](const std::string& path, std::string& text) {
      auto found = files.find(path);
      if (found == files.end()) return false;
      text = found->second;
      return true;
    };
  }

  bool compile(CompileResult& result, const std::string& main = "song.song") const {
    return compileSongSource(main, result, reader());
  }

  bool compileImage(std::vector<uint8_t>& image, CompileResult& result, const std::string& main = "song.song") const {
    return compileSongImage(main, image, result, reader());
  }
};

// A song with the one patch every song needs for program 0, then body.
inline std::string withPatch(const std::string& body) {
  return "patch plain\nend\nprogram 0 = plain\n" + body;
}
