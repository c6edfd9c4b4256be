/*
 * Scans a speech text once from left to right, counting the syllable and note-off marks and
 * collecting the letters that match no phoneme. The scan leaves matching to the phoneme table's
 * own matcher, and for an unmatched letter it ranks the table's names by edit distance to make
 * suggestions. A separate helper measures how wide a piece of text is once escaped, so that an
 * offset in the text can be turned into a column.
 */
#include "authoring/speech_text_check.h"

#include <algorithm>
#include <cctype>

#include "speech/phoneme_tables.h"

namespace {

constexpr size_t nearestShown = 6;

// Keeps a single row of the distance table: before row[j] is overwritten, its value is saved in
// above, which becomes the diagonal for the next column. For "ab" against "b" the row goes 0 1,
// then 1 1, then 2 1, so the result is 1.
int editDistance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The names that hold the letter, closest first to the letter and the one after it (what the writer
// probably meant to spell); table order among equals.
std::vector<std::string> nearestNames(const std::string& text, size_t offset) {
  std::string written(1, static_cast<char>(std::tolower(static_cast<unsigned char>(text[offset]))));
  if (offset + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[offset + 1])))
    written += static_cast<char>(std::tolower(static_cast<unsigned char>(text[offset + 1])));
  struct Candidate {
    int distance;
    int entry;
  };
  std::vector<Candidate> candidates;
  for (int entry = 0; entry < namedPhonemeCount; ++entry) {
    const std::string name = phonemeTable[entry].name;
    if (name.find(written[0]) == std::string::npos) continue;
    candidates.push_back({editDistance(written, name), entry});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<std::string> names;
  for (size_t k = 0; k < candidates.size() && k < nearestShown; ++k) names.push_back(phonemeTable[candidates[k].entry].name);
  return names;
}

}  // namespace

SpeechTextShape readSpeechText(const std::string& text) {
  SpeechTextShape shape{};
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '!' || text[at] == '_') {
      ++(text[at] == '!' ? shape.syllables : shape.noteOffMarks);
      ++at;
      continue;
    }
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A number that ends the text has no name after it, so it adds nothing to the result.
    if (at == text.size()) break;
    const PhonemeMatch match = matchPhoneme(text.c_str() + at);
    if (match.length > 0) {
      at += static_cast<size_t>(match.length);
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(text[at])))
      shape.unknown.push_back({at, text.substr(at, 1), nearestNames(text, at)});
    ++at;
  }
  return shape;
}

// A count beyond the end of the text stops at the end.
size_t quotedColumns(const std::string& text, size_t count) {
  size_t columns = 0;
  for (size_t k = 0; k < count && k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == '\\' || c == '"' || c == '\n' || c == '\t') {
      columns += 2;
    } else if (c < 0x20 || c == 0x7F) {
      columns += 4;
    } else {
      columns += 1;
    }
  }
  return columns;
}
