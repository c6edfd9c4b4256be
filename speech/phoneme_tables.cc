#include "speech/phoneme_tables.h"

// Two-letter names come before the one-letter ones, so that "th" is one phoneme and not "t" then "h".
const PhonemeEntry phonemeTable[phonemeCount] = {
    {"sil", {50, -1, -1, -1}},  // 0
    {"ng", {38, -1, -1, -1}},  // 1
    {"th", {57, -1, -1, -1}},  // 2
    {"sh", {55, -1, -1, -1}},  // 3
    {"dh", {12, 51, 13, -1}},  // 4
    {"zh", {67, 51, 67, -1}},  // 5
    {"ch", { 9, 10, -1, -1}},  // 6
    {"ih", {25, -1, -1, -1}},  // 7
    {"eh", {16, -1, -1, -1}},  // 8
    {"ae", { 1, -1, -1, -1}},  // 9
    {"ah", {60, -1, -1, -1}},  // 10
    {"oh", {39, -1, -1, -1}},  // 11
    {"uh", {42, -1, -1, -1}},  // 12
    {"ax", { 0, -1, -1, -1}},  // 13
    {"iy", {17, -1, -1, -1}},  // 14
    {"er", {19, -1, -1, -1}},  // 15
    {"aa", { 4, -1, -1, -1}},  // 16
    {"ao", { 5, -1, -1, -1}},  // 17
    {"uw", {61, -1, -1, -1}},  // 18
    {"ey", { 2, 25, -1, -1}},  // 19
    {"ay", {28, 25, -1, -1}},  // 20
    {"oy", {41, 25, -1, -1}},  // 21
    {"aw", {45, 46, -1, -1}},  // 22
    {"ow", {40, 46, -1, -1}},  // 23
    {"ia", {26, 27, -1, -1}},  // 24
    {"ea", { 3, 27, -1, -1}},  // 25
    {"ua", {43, 27, -1, -1}},  // 26
    {"ll", {35, -1, -1, -1}},  // 27
    {"wh", {63, -1, -1, -1}},  // 28
    {"ix", { 0, -1, -1, -1}},  // 29
    {"el", {34, -1, -1, -1}},  // 30
    {"rx", {53, -1, -1, -1}},  // 31
    {"h", {24, -1, -1, -1}},  // 32
    {"p", {47, 48, 49, -1}},  // 33
    {"t", {56, 58, 59, -1}},  // 34
    {"k", {31, 32, 33, -1}},  // 35
    {"b", { 6,  7,  8, -1}},  // 36
    {"d", {11, 14, 15, -1}},  // 37
    {"g", {21, 22, 23, -1}},  // 38
    {"m", {36, -1, -1, -1}},  // 39
    {"n", {37, -1, -1, -1}},  // 40
    {"f", {20, -1, -1, -1}},  // 41
    {"s", {54, -1, -1, -1}},  // 42
    {"v", {62, 51, 62, -1}},  // 43
    {"z", {66, 51, 68, -1}},  // 44
    {"l", {34, -1, -1, -1}},  // 45
    {"r", {52, -1, -1, -1}},  // 46
    {"w", {63, -1, -1, -1}},  // 47
    {"q", {51, -1, -1, -1}},  // 48
    {"y", {65, -1, -1, -1}},  // 49
    {"j", {29, 30, 51, 30}},  // 50
    {" ", {18, -1, -1, -1}},  // 51
};

PhonemeMatch matchPhoneme(const char* text) {
  for (int32_t entry = 0; entry < namedPhonemeCount; ++entry) {
    const char* name = phonemeTable[entry].name;
    int32_t length = 0;
    // Setting bit 0x20 on both sides folds upper case onto lower case; a NUL in the text never equals
    // a letter of a name, so the comparison stops at the end of the text.
    while (name[length] != 0 && (text[length] | 0x20) == (name[length] | 0x20)) ++length;
    if (name[length] == 0) return {entry, length};
  }
  return {pausePhoneme, 0};
}
