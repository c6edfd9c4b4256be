#include "song/song_image.h"


namespace {

// Reads a lane's count at p, points the lane at the planes after it and moves p past them.
void takeLane(const uint8_t*& p, uint32_t planeCount, EventLane& lane) {
  lane.count = readWord(p);
  p += 4;
  lane.planes = p;
  p += static_cast<size_t>(planeCount) * lane.count;
}

const char oneSpace[] = " ";

}  // namespace

bool parseSongImage(const uint8_t* image, SongDesc& desc) {
  desc.ticksPerBeat = readWord(image);
  desc.tickDivisor = desc.ticksPerBeat * 10000u;
  desc.lengthTicks = readWord(image + 4);
  desc.tempoCount = readWord(image + 8);
  desc.tempoMap = image + 12;
  const uint8_t* p = image + 12 + static_cast<size_t>(tempoRecordBytes) * desc.tempoCount;

  for (ChannelTrack& track : desc.tracks) {
    track.notes.count = readWord(p);
    p += 4;
    if (track.notes.count == 0) continue;
    track.notes.planes = p;
    p += static_cast<size_t>(notePlanes) * track.notes.count;
    takeLane(p, programPlanes, track.programs);
    takeLane(p, bendPlanes, track.bends);
    for (EventLane& lane : track.controllers) takeLane(p, controllerPlanes, lane);
  }

  const int32_t globalsSize = static_cast<int32_t>(readWord(p));
  p += 4;
  if (globalsSize < 0 || globalsSize > maxGlobalsSize) return false;
  desc.globals = p;
  p += globalsSize;

  const int32_t patchMapSize = static_cast<int32_t>(readWord(p));
  p += 4;
  if (patchMapSize < 0 || patchMapSize > maxPatchMapSize) return false;
  desc.patchMap = p;
  desc.patchMapSize = static_cast<uint32_t>(patchMapSize);
  p += patchMapSize;

  const uint32_t speechSize = readWord(p);
  p += 4;
  if (speechSize == 0 || speechSize > maxSpeechSize) {
    for (const char*& text : desc.speechTexts) text = oneSpace;
    desc.speechSection = nullptr;
    return true;
  }
  desc.speechSection = p;
  // The table has 256 entries; texts beyond them are not reachable and are not entered. Entries past
  // the song's texts are emptied, so that none still points into an image parsed before.
  const uint32_t textCount = readWord(p);
  for (uint32_t i = 0; i < speechTextSlots; ++i) {
    desc.speechTexts[i] =
        i < textCount ? reinterpret_cast<const char*>(p + readWord(p + 4 + 4 * static_cast<size_t>(i))) : nullptr;
  }
  return true;
}
