#include "speech/element_table.h"

#include <cstring>

SpeechElement elementTable[elementCount];

void expandElementTable() {
  float values[elementCount][elementFieldCount];
  int32_t running = 0;  // never reset between fields: each field starts from the last value of the one before
  for (int field = 0; field < elementFieldCount; ++field) {
    const float scale = static_cast<float>(elementTableScales[field]);
    for (int element = 0; element < elementCount; ++element) {
      running += elementTableDeltas[field * elementCount + element];
      values[element][field] = static_cast<float>(running) * scale;
    }
  }
  std::memcpy(elementTable, values, sizeof values);
}
