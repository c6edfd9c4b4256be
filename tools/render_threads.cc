#include "tools/render_threads.h"

#include <chrono>

#if defined(__SSE2__) || defined(_M_IX86) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "dsp/float_environment.h"

namespace {

// Between blocks a helper spins this long before it sleeps: long enough to span the control and
// mixing work of the caller's thread between two blocks, short enough to cost nothing once the
// render ends.
constexpr auto spinTime = std::chrono::microseconds(200);
constexpr uint32_t sleepMs = 100;  // a wake-up that was missed costs at most this
// A channel's work in the share-out: its voices (in lanes, so less than a voice each) and its strip.
constexpr int voiceWork = 2;
constexpr int stripWork = 3;
// Below this much work a set costs more in handing over than its thread saves.
constexpr int minimumSetWork = 12;

void spinPause() {
#if defined(__SSE2__) || defined(_M_IX86) || defined(_M_X64)
  _mm_pause();
#endif
}

constexpr uint64_t blockOf(uint64_t published) { return published >> 32; }
constexpr int setCountOf(uint64_t published) { return static_cast<int>(published & 0xFFu); }

}  // namespace

RenderThreads::RenderThreads(Synth& engine, int threadCount) : engine_(engine) {
  const int wanted = threadCount < 1 ? 0 : (threadCount > maxThreads ? maxThreads : threadCount) - 1;
  if (wanted == 0) return;
  helpers_ = std::make_unique<Helper[]>(static_cast<size_t>(wanted));
  sets_ = std::make_unique<ChannelSet[]>(static_cast<size_t>(wanted) + 1);
  for (int i = 0; i < wanted; ++i) {
    Helper& helper = helpers_[static_cast<size_t>(i)];
    helper.owner = this;
    helper.set = i + 1;
    if (!createEvent(helper.wake)) break;
    if (!startThread(helper.thread, runHelper, &helper)) {
      destroyEvent(helper.wake);
      break;
    }
    ++helperCount_;
  }
  if (helperCount_ == 0) return;
  engine_.spreader = BlockSpreader{start, finish, this, rows_};
}

RenderThreads::~RenderThreads() {
  if (helperCount_ == 0) return;
  engine_.spreader = BlockSpreader{};
  stopping_.store(true, std::memory_order_seq_cst);
  for (int i = 0; i < helperCount_; ++i) {
    Helper& helper = helpers_[static_cast<size_t>(i)];
    signalEvent(helper.wake);
    while (!joinThread(helper.thread, sleepMs)) signalEvent(helper.wake);
    destroyEvent(helper.wake);
  }
}

void RenderThreads::start(void* self, Synth& engine, int frames) {
  RenderThreads& t = *static_cast<RenderThreads*>(self);
  int channelVoices[channelCount] = {};
  for (int v = 0; v < voiceCount; ++v) {
    if (engine.voiceChannel[v] >= 0) ++channelVoices[engine.voiceChannel[v]];
  }
  int sounding = 0, work = 0;
  for (int ch = 0; ch < channelCount; ++ch) {
    sounding += channelVoices[ch] != 0;
    work += channelVoices[ch] != 0 ? channelVoices[ch] * voiceWork + stripWork : 0;
  }
  t.setCount_ = 0;
  if (sounding == 0) return;
  int setCount = work / minimumSetWork > 1 ? work / minimumSetWork : 1;
  if (setCount > sounding) setCount = sounding;
  if (setCount > t.threads()) setCount = t.threads();
  t.setCount_ = setCount;
  t.shareOut(channelVoices, setCount);
  t.frames_ = frames;
  t.setsDone_.store(0, std::memory_order_relaxed);
  // Publishing the block releases everything written above to the threads that take part.
  const uint64_t block = blockOf(t.published_.load(std::memory_order_relaxed)) + 1;
  t.published_.store(block << 32 | static_cast<uint64_t>(setCount), std::memory_order_seq_cst);
  if (t.sleepers_.load(std::memory_order_seq_cst) != 0) {
    for (int i = 0; i + 1 < setCount; ++i) {
      Helper& helper = t.helpers_[static_cast<size_t>(i)];
      if (helper.sleeping.exchange(false, std::memory_order_seq_cst)) signalEvent(helper.wake);
    }
  }
}

uint32_t RenderThreads::finish(void* self, Synth&) {
  RenderThreads& t = *static_cast<RenderThreads*>(self);
  if (t.setCount_ == 0) return 0;
  t.takeSets(t.published_.load(std::memory_order_relaxed), 0);
  while (t.setsDone_.load(std::memory_order_acquire) != t.setCount_) spinPause();
  uint32_t rendered = 0;
  for (int s = 0; s < t.setCount_; ++s) rendered |= t.sets_[static_cast<size_t>(s)].rendered;
  return rendered;
}

void RenderThreads::shareOut(const int* channelVoices, int setCount) {
  int work[channelCount];
  int order[channelCount];
  int count = 0, total = 0;
  for (int ch = 0; ch < channelCount; ++ch) {
    if (channelVoices[ch] == 0) continue;
    work[ch] = channelVoices[ch] * voiceWork + stripWork;
    total += work[ch];
    int i = count++;  // the heaviest first
    for (; i > 0 && work[order[i - 1]] < work[ch]; --i) order[i] = order[i - 1];
    order[i] = ch;
  }
  // A channel stays in its set while that set stays within a quarter above the even share.
  const int limit = total / setCount + total / (4 * setCount) + 1;
  int load[maxThreads] = {};
  for (int s = 0; s < setCount; ++s) sets_[static_cast<size_t>(s)].voices = 0;
  for (int i = 0; i < count; ++i) {
    const int ch = order[i];
    int s = owner_[ch];
    if (s >= setCount || load[s] + work[ch] > limit) {
      s = 0;
      for (int k = 1; k < setCount; ++k) {
        if (load[k] < load[s]) s = k;
      }
    }
    owner_[ch] = s;
    load[s] += work[ch];
  }
  for (int v = 0; v < voiceCount; ++v) {
    const int32_t ch = engine_.voiceChannel[v];
    if (ch >= 0) sets_[static_cast<size_t>(owner_[ch])].voices |= 1u << v;
  }
}

// The thread's own set first; then any set whose thread has not come for it yet.
void RenderThreads::takeSets(uint64_t published, int first) {
  // The block and its set count from one look: a set beyond an earlier block's count is not its.
  const uint64_t block = blockOf(published);
  const int setCount = setCountOf(published);
  if (first < setCount) takeSet(block, first);
  for (int s = 0; s < setCount; ++s) {
    if (s != first) takeSet(block, s);
  }
}

bool RenderThreads::takeSet(uint64_t block, int s) {
  ChannelSet& set = sets_[static_cast<size_t>(s)];
  uint64_t taken = set.takenIn.load(std::memory_order_relaxed);
  do {
    if (taken >= block) return false;
  } while (!set.takenIn.compare_exchange_weak(taken, block, std::memory_order_acq_rel, std::memory_order_relaxed));
  set.rendered = engine_.renderChannelSet(set.list, set.voices, rows_, frames_);
  setsDone_.fetch_add(1, std::memory_order_release);
  return true;
}

void RenderThreads::runHelper(void* helper) {
  Helper& h = *static_cast<Helper*>(helper);
  h.owner->helperLoop(h);
}

void RenderThreads::helperLoop(Helper& helper) {
  const FloatEnvironmentScope environment;  // the engine's rounding and denormals on this thread too
  uint64_t seen = 0;
  // A helper whose set the last block did not have sleeps at once: spinning, it would only take
  // processor time from the threads that render. The caller wakes it when its set is wanted.
  auto spin = spinTime;
  for (;;) {
    auto spinEnd = std::chrono::steady_clock::now() + spin;
    uint64_t published;
    int spins = 0;
    while (blockOf(published = published_.load(std::memory_order_acquire)) == seen) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      spinPause();
      if (++spins % 64 != 0 || std::chrono::steady_clock::now() < spinEnd) continue;
      // Announced before the last look, so that a block published meanwhile either is seen here
      // or finds this helper asleep and wakes it.
      helper.sleeping.store(true, std::memory_order_seq_cst);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (blockOf(published_.load(std::memory_order_seq_cst)) == seen && !stopping_.load(std::memory_order_seq_cst)) {
        waitEvent(helper.wake, sleepMs);
      }
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      helper.sleeping.store(false, std::memory_order_relaxed);
      spinEnd = std::chrono::steady_clock::now() + spin;
    }
    seen = blockOf(published);
    spin = helper.set < setCountOf(published) ? spinTime : std::chrono::microseconds(0);
    takeSets(published, helper.set);
  }
}
