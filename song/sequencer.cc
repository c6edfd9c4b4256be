/*
 * Decodes the delta-coded event lanes of a song into one buffer of MIDI messages per step. reset
 * must come first: it puts every cursor on its lane's first event and finds the earliest tick.
 * Each step then plays what is due at that tick, channel by channel, while collecting the earliest
 * tick still pending for the next one. The cursors carry running sums, so events can only be read
 * in order, from the start.
 */
#include "song/sequencer.h"

#include <cstddef>

namespace {

// Fills midiBuffer with running status. A message that would leave no room for the terminator is
// dropped, so the buffer is never overrun, whatever the song puts on one tick.
struct MidiWriter {
  uint8_t* start;
  uint8_t* write;
  uint8_t runningStatus;  // 0: none yet in this buffer

  // Adds a whole message or nothing.
  void emit(uint8_t status, const uint8_t* data, int dataCount) {
    const bool withStatus = status != runningStatus;
    const int length = dataCount + (withStatus ? 1 : 0);
    // With 4093 bytes written, a 3-byte message would reach 4096 and is dropped, while a 2-byte
    // one reaches 4095 and leaves room for midiEnd. runningStatus stays as it was, so a later
    // message still gets the status it needs.
    if ((write - start) + length > static_cast<ptrdiff_t>(midiBufferSize) - 1) return;
    if (withStatus) {
      *write++ = status;
      runningStatus = status;
    }
    for (int i = 0; i < dataCount; ++i) *write++ = data[i];
  }
};

// One increment of position serves all planes, since they lie count bytes apart. After the last
// event nextTick keeps its old value, so eventIndex must be tested before it is used.
void advance(LaneCursor& cursor, uint32_t count, uint32_t currentTick) {
  ++cursor.eventIndex;
  ++cursor.position;
  if (cursor.eventIndex < count) cursor.nextTick = currentTick + readDelta(cursor.position, count);
}

// Program, controller and bend lanes: at most one event per step.
void playSingle(LaneCursor& cursor, const EventLane& lane, int valueCount, uint8_t status, int controller,
                uint32_t currentTick, MidiWriter& writer) {
  if (cursor.eventIndex >= lane.count || cursor.nextTick != currentTick) return;
  uint8_t data[3];
  int dataCount = 0;
  // 0 stands for a message without a controller number; controllers are numbered from 1.
  if (controller > 0) data[dataCount++] = static_cast<uint8_t>(controller);
  for (int j = 0; j < valueCount; ++j) {
    // The 8-bit sum wraps, so a byte of 255 lowers the value by 1. Sum and cursor move on even if
    // emit drops the message, which keeps later events decoded correctly.
    cursor.values[j] = static_cast<uint8_t>(cursor.values[j] + cursor.position[(3 + j) * static_cast<size_t>(lane.count)]);
    data[dataCount++] = cursor.values[j];
  }
  writer.emit(status, data, dataCount);
  advance(cursor, lane.count, currentTick);
}

// Note lane: every note due at the tick.
void playNotes(LaneCursor& cursor, const EventLane& lane, uint8_t status, uint32_t currentTick, MidiWriter& writer) {
  // A delta of 0 leaves nextTick at the current tick, so a chord is sent within one step.
  while (cursor.eventIndex < lane.count && cursor.nextTick == currentTick) {
    cursor.values[0] = static_cast<uint8_t>(cursor.values[0] + cursor.position[3 * static_cast<size_t>(lane.count)]);
    cursor.values[1] = static_cast<uint8_t>(cursor.values[1] + cursor.position[4 * static_cast<size_t>(lane.count)]);
    writer.emit(status, cursor.values, 2);
    advance(cursor, lane.count, currentTick);
  }
}

// Delta of TempoRecord index in a TempoMap of count records.
uint32_t tempoDelta(const SongDesc& song, uint32_t index, uint32_t count) {
  return readDelta(song.tempoMap + index, count);
}

uint32_t tempoMicroseconds(const SongDesc& song, uint32_t index, uint32_t count) {
  return readWord(song.tempoMap + 3 * static_cast<size_t>(count) + 4 * static_cast<size_t>(index));
}

}  // namespace

void Sequencer::reset(const SongDesc& songToPlay) {
  song = &songToPlay;
  const SongDesc& desc = songToPlay;
  ended = false;
  // The largest tick value serves as the start of the minimum search. With neither notes nor
  // TempoRecords it remains, and the first step sends only midiEnd and ends the song.
  nextEventTick = noPendingTick;
  currentTick = 0;
  tempoIndex = 0;
  if (desc.tempoCount > 0) {
    nextTempoTick = tempoDelta(desc, 0, desc.tempoCount);
    nextEventTick = nextTempoTick;
  }
  for (int ch = 0; ch < 16; ++ch) {
    const ChannelTrack& track = desc.tracks[ch];
    // The cursors of such a channel are left as they were; step skips the channel by the same
    // test.
    if (track.notes.count == 0) continue;
    const EventLane* lanes[lanesPerChannel] = {&track.notes, &track.programs, &track.bends};
    for (int k = 0; k < 7; ++k) lanes[firstControllerLane + k] = &track.controllers[k];
    for (int l = 0; l < lanesPerChannel; ++l) {
      LaneCursor& cursor = channels[ch].lanes[l];
      cursor.position = lanes[l]->planes;
      cursor.eventIndex = 0;
      cursor.values[0] = 0;
      cursor.values[1] = 0;
      if (lanes[l]->count > 0) {
        cursor.nextTick = readDelta(cursor.position, lanes[l]->count);
        if (cursor.nextTick < nextEventTick) nextEventTick = cursor.nextTick;
      }
    }
  }
  tempo = defaultTempo;
}

SequencerStep Sequencer::step() {
  if (ended) return {nullptr, true};
  const SongDesc& desc = *song;
  currentTick = nextEventTick;
  nextEventTick = noPendingTick;
  // A writer starting without a status makes each buffer readable without the one before.
  MidiWriter writer{midiBuffer, midiBuffer, 0};

  const uint32_t tempoCount = desc.tempoCount;
  if (tempoIndex < tempoCount && nextTempoTick == currentTick) {
    tempo = tempoMicroseconds(desc, tempoIndex, tempoCount) * tempoPerMicrosecond;
    ++tempoIndex;
    if (tempoIndex < tempoCount) nextTempoTick = currentTick + tempoDelta(desc, tempoIndex, tempoCount);
  }
  if (tempoIndex < tempoCount) nextEventTick = nextTempoTick;

  for (int ch = 0; ch < 16; ++ch) {
    const ChannelTrack& track = desc.tracks[ch];
    if (track.notes.count == 0) continue;
    LaneCursor* cursors = channels[ch].lanes;
    const uint8_t channel = static_cast<uint8_t>(ch);
    // To be called after its lane has played: only then does the cursor show the next event. A
    // single-event lane with another event on this tick makes the next step repeat the tick.
    auto keepEarliest = [&](const LaneCursor& cursor, const EventLane& lane) {
      if (cursor.eventIndex < lane.count && cursor.nextTick < nextEventTick) nextEventTick = cursor.nextTick;
    };

    // Program, controllers and bend precede the notes in the buffer, so settings of the same tick
    // come before the notes they share it with.
    playSingle(cursors[programLane], track.programs, 1, 0xC0 | channel, 0, currentTick, writer);
    keepEarliest(cursors[programLane], track.programs);
    for (int k = 0; k < 7; ++k) {
      LaneCursor& cursor = cursors[firstControllerLane + k];
      playSingle(cursor, track.controllers[k], 1, 0xB0 | channel, k + 1, currentTick, writer);
      keepEarliest(cursor, track.controllers[k]);
    }
    playSingle(cursors[bendLane], track.bends, 2, 0xE0 | channel, 0, currentTick, writer);
    keepEarliest(cursors[bendLane], track.bends);
    playNotes(cursors[noteLane], track.notes, 0x90 | channel, currentTick, writer);
    keepEarliest(cursors[noteLane], track.notes);
  }

  *writer.write = midiEnd;
  // The returned pointer refers to the Sequencer's own buffer, which the next playing step
  // overwrites.
  ended = nextEventTick == noPendingTick;
  return {midiBuffer, ended};
}
