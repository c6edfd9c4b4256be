/*
 * Converts between the bytes of a Standard MIDI File and lists of events at absolute ticks.
 * Reading checks the header, then walks the chunks and hands each track to a TrackReader, which
 * adds up delta times and stops at the first error. Reader and chunk walk share one result, where
 * errors and warnings carry byte offsets from the start of the file. Writing goes the other way,
 * turning ticks back into deltas and building each track body before its length can be written.
 * Reading keeps channel events and a few kinds of meta event, so writing a file that was read need
 * not give the same bytes.
 */
#include "authoring/midi_file.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint64_t maxDelta = 0x0FFFFFFF;  // four bytes of seven bits

uint32_t bigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t bigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string hexByte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// Data bytes that follow a channel status: program change and channel pressure take one.
int channelDataCount(uint8_t status) {
  // The low four bits are the channel and play no part in the length.
  uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// System common and real-time bytes do not belong in a file; where one turns up it is skipped with the
// data bytes it has on the wire.
int systemDataCount(uint8_t status) {
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

// Reads the events of one track chunk. Both pos and end index the whole file, not the chunk, so
// offsets in messages need no adjustment. The code keeps pos <= end, which is why the unsigned end
// - pos in the length checks cannot wrap.
struct TrackReader {
  const uint8_t* bytes;
  size_t end;  // one past the track's last byte
  MidiReadResult& result;
  size_t pos;

  bool fail(size_t offset, const std::string& what) {
    result.errorOffset = offset;
    result.error = what;
    return false;
  }

  // Reports the offset where the event's delta time begins, not the byte at which the data ran
  // out.
  bool pastEnd(size_t eventStart) {
    return fail(eventStart, "event runs past the end of its track (the track ends at byte " + std::to_string(end) + ")");
  }

  // A variable-length quantity: at most four bytes of seven bits, the last one with bit 7 clear.
  bool quantity(size_t eventStart, const char* what, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= end) return pastEnd(eventStart);
      uint8_t b = bytes[pos++];
      // Each byte adds seven bits, high group first: 81 48 gives 1 * 128 + 72 = 200.
      value = value << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return fail(pos - 4, std::string(what) + " longer than 4 bytes");
  }

  // Returns false once an error is recorded; events read before it stay in the list. The
  // end-of-track event finishes the track even if bytes of the chunk remain.
  bool read(int trackNumber, std::vector<MidiEvent>& events) {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (pos < end) {
      const size_t eventStart = pos;
      uint32_t delta;
      if (!quantity(eventStart, "delta time", delta)) return false;
      // Added before the event is examined, so events that are skipped below still move the time
      // of those after them.
      tick += delta;
      if (pos >= end) return pastEnd(eventStart);
      const size_t statusAt = pos;
      uint8_t status = bytes[pos];
      // A byte below 0x80 is already data, so the previous channel status applies and pos stays
      // put: after 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another 0x90 event.
      if (status < 0x80) {
        if (running == 0) return fail(pos, "data byte " + hexByte(status) + " with no status before it (running status)");
        status = running;
      } else {
        ++pos;
      }
      MidiEvent event{};
      event.tick = tick;
      event.status = status;
      // With running status this is the offset of the first data byte, as there is no status byte
      // to point at.
      event.offset = static_cast<uint32_t>(statusAt);
      if (status < 0xF0) {
        // Set by channel messages alone; SysEx, meta and system messages leave it as it was.
        running = status;
        int count = channelDataCount(status);
        if (end - pos < static_cast<size_t>(count)) return pastEnd(eventStart);
        for (int i = 0; i < count; ++i) {
          uint8_t b = bytes[pos + i];
          if (b >= 0x80) return fail(pos + i, "status byte " + hexByte(b) + " where a data byte of " + hexByte(status) + " belongs");
          event.data[i] = b;
        }
        pos += count;
        events.push_back(std::move(event));
        continue;
      }
      // SysEx data is passed over by its length without a warning, and no event is stored for it.
      if (status == 0xF0 || status == 0xF7) {
        uint32_t length;
        if (!quantity(eventStart, "SysEx length", length)) return false;
        if (end - pos < length) return pastEnd(eventStart);
        pos += length;
        continue;
      }
      if (status == 0xFF) {
        if (pos >= end) return pastEnd(eventStart);
        uint8_t type = bytes[pos++];
        uint32_t length;
        if (!quantity(eventStart, "meta event length", length)) return false;
        if (end - pos < length) return pastEnd(eventStart);
        const uint8_t* payload = bytes + pos;
        pos += length;
        // Stored without its payload, so the list shows whether the track was closed explicitly.
        if (type == metaEndOfTrack) {
          event.metaType = type;
          events.push_back(std::move(event));
          if (pos < end)
            result.warnings.push_back("byte " + std::to_string(pos) + ": " + std::to_string(end - pos) +
                                      " bytes after the end of track " + std::to_string(trackNumber) + " ignored");
          return true;
        }
        // The shortest payload that holds the fields: three bytes of tempo or four of time
        // signature. A track name may be empty. Longer payloads are accepted and kept whole.
        size_t needed = type == metaTempo ? 3 : type == metaTimeSignature ? 4 : 0;
        // Other meta types, such as lyrics or markers, are dropped silently; pos has already moved
        // past them.
        if (type != metaTempo && type != metaTimeSignature && type != metaTrackName) continue;
        if (length < needed) {
          result.warnings.push_back("byte " + std::to_string(statusAt) + ": " + (type == metaTempo ? "tempo" : "time signature") +
                                    " event of " + std::to_string(length) + " bytes ignored");
          continue;
        }
        event.metaType = type;
        event.payload.assign(payload, payload + length);
        events.push_back(std::move(event));
        continue;
      }
      int count = systemDataCount(status);
      if (end - pos < static_cast<size_t>(count)) return pastEnd(eventStart);
      // The data bytes are stepped over unchecked, and the warning leaves a trace of what was
      // dropped.
      pos += count;
      result.warnings.push_back("byte " + std::to_string(statusAt) + ": system message " + hexByte(status) + " skipped");
    }
    // Reached when the chunk is used up without an end-of-track event. The track is still
    // accepted, and writeMidiFile supplies the event if the track is written again.
    result.warnings.push_back("byte " + std::to_string(end) + ": track " + std::to_string(trackNumber) +
                              " has no end-of-track event");
    return true;
  }
};

// Tells an unknown chunk, which may be skipped, from stray data: a chunk type is four ASCII
// characters.
bool printable(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// Splits the value into groups of seven bits, lowest first, then writes them in reverse with bit 7
// set on all but the last: 200 becomes 81 48. The do loop makes 0 a single zero byte.
void putQuantity(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0 && n < 5);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// Clears the result first, so nothing from an earlier read survives. On failure the error and its
// offset are set, but tracks and warnings gathered up to then remain in the result.
bool readMidiFile(const uint8_t* bytes, size_t size, MidiReadResult& result) {
  result = MidiReadResult{};
  auto fail = [&](size_t offset, const std::string& what) {
    result.errorOffset = offset;
    result.error = what;
    return false;
  };
  if (size < 4 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd')
    return fail(0, "not a Standard MIDI File: it does not begin with \"MThd\"");
  // Must come before the length is read, and it also keeps size - 8 below from wrapping.
  if (size < 8) return fail(4, "the header chunk is cut short");
  const uint32_t headerLength = bigEndian32(bytes + 4);
  if (headerLength < 6) return fail(4, "header chunk of " + std::to_string(headerLength) + " bytes, shorter than 6");
  if (headerLength > size - 8)
    return fail(4, "header chunk of " + std::to_string(headerLength) + " bytes runs past the end of the file (" +
                       std::to_string(size - 8) + " bytes follow)");
  const uint16_t format = bigEndian16(bytes + 8);
  const uint16_t trackCount = bigEndian16(bytes + 10);
  const uint16_t division = bigEndian16(bytes + 12);
  if (format == 2) return fail(8, "format 2 (independent sequences) is not supported, only formats 0 and 1");
  if (format > 2) return fail(8, "format " + std::to_string(format) + " is not a MIDI file format (0, 1 or 2)");
  if (trackCount == 0) return fail(10, "the header announces no tracks");
  if (format == 0 && trackCount != 1)
    return fail(10, "a format 0 file holds one track, the header announces " + std::to_string(trackCount));
  if (division & 0x8000) {
    // With bit 15 set, the high byte is the frame rate negated in two's complement and the low
    // byte the ticks per frame: 0xE728 is 25 frames of 40 ticks.
    int framesPerSecond = -static_cast<int8_t>(division >> 8);
    if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30)
      return fail(12, "SMPTE division of " + std::to_string(framesPerSecond) + " frames per second (24, 25, 29 or 30)");
    if ((division & 0xFF) == 0) return fail(13, "SMPTE division of 0 ticks per frame");
  } else if (division == 0) {
    return fail(12, "division of 0 ticks per quarter note");
  }
  result.file.format = format;
  result.file.division = division;
  // Uses the announced length rather than 6, so a longer header is stepped over in full.
  size_t pos = 8 + static_cast<size_t>(headerLength);
  while (pos < size) {
    // Ensures a whole chunk header is there before its type and length are read, and that size -
    // pos - 8 cannot wrap.
    if (size - pos < 8)
      return fail(pos, "chunk header cut short: " + std::to_string(size - pos) + " bytes left at the end of the file");
    const uint8_t* chunk = bytes + pos;
    const uint32_t length = bigEndian32(chunk + 4);
    bool isTrack = chunk[0] == 'M' && chunk[1] == 'T' && chunk[2] == 'r' && chunk[3] == 'k';
    if (!isTrack && !printable(chunk))
      return fail(pos, "expected a chunk, found the bytes " + hexByte(chunk[0]) + " " + hexByte(chunk[1]) + " " +
                           hexByte(chunk[2]) + " " + hexByte(chunk[3]));
    if (length > size - pos - 8)
      return fail(pos + 4, "chunk length " + std::to_string(length) + " runs past the end of the file (" +
                               std::to_string(size - pos - 8) + " bytes follow)");
    if (isTrack) {
      // Checked before the track is added, so the list never grows past the announced count.
      if (result.file.tracks.size() == trackCount)
        return fail(pos, "track " + std::to_string(trackCount + 1) + " beyond the " + std::to_string(trackCount) +
                             " the header announces");
      result.file.tracks.emplace_back();
      // The reader is bounded by the chunk, not the file, so a damaged track cannot run on into
      // the next chunk.
      TrackReader reader{bytes, pos + 8 + length, result, pos + 8};
      if (!reader.read(static_cast<int>(result.file.tracks.size()), result.file.tracks.back())) return false;
    } else {
      result.warnings.push_back("byte " + std::to_string(pos) + ": chunk \"" + std::string(chunk, chunk + 4) + "\" skipped");
    }
    // Moves by the chunk length, wherever the reader stopped, so bytes after an end-of-track event
    // do not upset the next chunk.
    pos += 8 + static_cast<size_t>(length);
  }
  if (result.file.tracks.size() < trackCount)
    return fail(size, "the header announces " + std::to_string(trackCount) + " tracks, the file holds " +
                          std::to_string(result.file.tracks.size()));
  return true;
}

// Expects events in tick order within a track, as they are not sorted here. The header is always
// the six-byte form.
std::vector<uint8_t> writeMidiFile(const MidiFile& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  out.push_back(static_cast<uint8_t>(file.format >> 8));
  out.push_back(static_cast<uint8_t>(file.format));
  out.push_back(static_cast<uint8_t>(file.tracks.size() >> 8));
  out.push_back(static_cast<uint8_t>(file.tracks.size()));
  out.push_back(static_cast<uint8_t>(file.division >> 8));
  out.push_back(static_cast<uint8_t>(file.division));
  for (const std::vector<MidiEvent>& track : file.tracks) {
    std::vector<uint8_t> body;
    uint64_t tick = 0;
    uint8_t running = 0;
    bool ended = false;
    for (const MidiEvent& event : track) {
      // An event before the one ahead of it goes at the same tick; a delta is at most 28 bits.
      const uint64_t delta = event.tick > tick ? std::min<uint64_t>(event.tick - tick, maxDelta) : 0;
      putQuantity(body, static_cast<uint32_t>(delta));
      // Follows the time actually written, not event.tick, so a gap too long for one delta is made
      // up by later events: after an event at 0x10000004 is held to 0x0FFFFFFF, another at the
      // same tick gets a delta of 5.
      tick += delta;
      if (event.status < 0xF0) {
        // A repeated status is left out (running status), which saves a byte for each event in a
        // run of the same kind and channel.
        if (event.status != running) body.push_back(event.status);
        running = event.status;
        body.push_back(event.data[0]);
        if (channelDataCount(event.status) == 2) body.push_back(event.data[1]);
        continue;
      }
      body.push_back(0xFF);
      body.push_back(event.metaType);
      putQuantity(body, static_cast<uint32_t>(event.payload.size()));
      body.insert(body.end(), event.payload.begin(), event.payload.end());
      // A meta event cancels running status in the file format, so the next channel event must
      // spell out its status; 0 never equals a channel status.
      running = 0;
      ended = event.metaType == metaEndOfTrack;
    }
    // Closes a track that was left open, an empty one included, at the time of its last event.
    if (!ended) body.insert(body.end(), {0x00, 0xFF, metaEndOfTrack, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBigEndian32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// For program change and channel pressure data1 is stored but not written, since those carry one
// data byte.
MidiEvent midiChannelEvent(uint64_t tick, uint8_t status, uint8_t data0, uint8_t data1) {
  MidiEvent event{};
  event.tick = tick;
  event.status = status;
  event.data[0] = data0;
  event.data[1] = data1;
  return event;
}

// Status 0xFF sends the event down the meta branch of writeMidiFile, which takes the length from
// the payload's size, so the payload must not include it.
MidiEvent midiMetaEvent(uint64_t tick, uint8_t type, std::vector<uint8_t> payload) {
  MidiEvent event{};
  event.tick = tick;
  event.status = 0xFF;
  event.metaType = type;
  event.payload = std::move(payload);
  return event;
}
