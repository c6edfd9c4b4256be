#pragma once
// `harbor-tool render --threads N`: each block of an engine rendered on N threads, the caller's
// among them. The caller's thread does the block's control work (MIDI, channel updates, speech) and
// shares the sounding channels out in sets of about equal work; each thread renders one set whole,
// the voices' updates, lanes and strips, and the caller adds the channels' rows into the mix in
// ascending channel order. While the helpers render a block, the caller finishes the one before
// with the shared effects. A channel keeps its thread from block to block where the balance allows,
// so that its voices' and its strip's state stay in that processor's cache. Every channel is
// rendered with the one-thread operations, so the render has the same bits on any number of threads.
//
// A helper spins briefly between blocks, since a block takes only microseconds, and sleeps when no
// block follows. A set whose helper is late is taken by another thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/threads.h"
#include "synth/synth.h"

class RenderThreads {
 public:
  static constexpr int maxThreads = 64;

  // From now until the object ends, engine renders its blocks on threadCount threads (1 to
  // maxThreads); where the system gives fewer helper threads, on as many as it gives.
  RenderThreads(Synth& engine, int threadCount);
  ~RenderThreads();
  RenderThreads(const RenderThreads&) = delete;
  RenderThreads& operator=(const RenderThreads&) = delete;

  int threads() const { return helperCount_ + 1; }  // the caller's thread and the helpers

 private:
  struct Helper {
    RenderThreads* owner = nullptr;
    int set = 0;  // the channel set it looks to first
    PlatformThread thread{};
    WakeEvent wake{};
    std::atomic<bool> sleeping{false};
  };
  struct alignas(64) ChannelSet {
    uint32_t voices = 0;    // the voices of its channels, as bits
    uint32_t rendered = 0;  // the channels it rendered, as bits
    std::atomic<uint64_t> takenIn{0};  // the last block whose set this was taken
    BlockWork list;
  };

  static void start(void* self, Synth& engine, int frames);
  static uint32_t finish(void* self, Synth& engine);
  static void runHelper(void* helper);
  void shareOut(const int* channelVoices, int setCount);  // each sounding channel to a set
  void helperLoop(Helper& helper);
  void takeSets(uint64_t published, int first);
  bool takeSet(uint64_t block, int set);

  Synth& engine_;
  int helperCount_ = 0;
  std::unique_ptr<Helper[]> helpers_;
  std::unique_ptr<ChannelSet[]> sets_;  // one per thread
  int owner_[channelCount] = {};  // the set each channel had last
  alignas(64) float rows_[channelCount][2 * maxBlockFrames];
  int frames_ = 0;  // written before a block is published, read by the threads that take part
  int setCount_ = 0;  // the caller's own: the sets of the block published last
  // The block's number (high 32 bits) and how many sets it has (low bits).
  alignas(64) std::atomic<uint64_t> published_{0};
  alignas(64) std::atomic<int> setsDone_{0};
  alignas(64) std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
};
