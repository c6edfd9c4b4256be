#include "synth/voice_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "synth/block_buffers.h"
#include "dsp/lane_choice.h"
#include "dsp/numeric.h"

namespace {

// Every test here runs with each lane kernel this build and processor have, against each voice alone.
class VoiceLanes : public testing::TestWithParam<LaneKernels> {
 protected:
  void SetUp() override {
    if (GetParam() > kernels::widest()) GTEST_SKIP() << kernels::name(GetParam()) << " is not available here";
    before = kernels::active();
    kernels::choose(GetParam());
  }
  void TearDown() override { kernels::choose(before); }
  LaneKernels before = LaneKernels::Portable;
};

INSTANTIATE_TEST_SUITE_P(Kernels, VoiceLanes,
                         testing::Values(LaneKernels::Portable, LaneKernels::Sse2, LaneKernels::Avx2, LaneKernels::Avx512),
                         [](const testing::TestParamInfo<LaneKernels>& info) { return kernels::name(info.param); });

// The next value of the tests' noise: a sample in -1..1 from the generator the voices use.
float nextNoise(uint32_t& noise) {
  noise = dsp::lcgNext(noise);
  return dsp::noiseSample(noise);
}

// The order the engine renders these voices in: grouped by filter kind, and in their order within a
// group.
void engineOrder(const SynthVoice* voices, int count, int* order) {
  for (int v = 0; v < count; ++v) order[v] = v;
  std::stable_sort(order, order + count,
                   [&](int a, int b) { return filterGroupKey(voices[a]) < filterGroupKey(voices[b]); });
}

// Voices with the given filter settings and states, as applyParams and earlier blocks leave them.
SynthVoice voiceWith(int32_t routing, float mode1, float mode2, float cutoff, float resonance, float balance,
                     uint32_t& noise) {
  SynthVoice voice{};
  voice.init(standaloneNoiseSeeds());
  const float first[3] = {mode1, cutoff, resonance};
  const float second[3] = {mode2, 128.0f - cutoff, 127.0f - resonance};
  voice.filter1.set(first);
  voice.filter2.set(second);
  voice.filterRouting = routing;
  const float t = (balance - 64.0f) * 0.015625f;
  voice.filter1Gain = balance >= 64.0f ? 1.0f - t : 1.0f;
  voice.filter2Gain = balance >= 64.0f ? 1.0f : 1.0f + t;
  for (VoiceFilter* f : {&voice.filter1, &voice.filter2}) {
    f->low = nextNoise(noise);
    f->band = nextNoise(noise);
  }
  return voice;
}

TEST_P(VoiceLanes, FiltersSideBySideGiveEachVoiceItsOwnBits) {
  // With the distortion stage after them: in a filter mode in some voices (which the widest kernels
  // run in the lanes too), a shaper or off in the others.
  setupRateConstants(44100);
  struct Case { int32_t routing; float mode1, mode2; };
  // Every response, bypass codes, all routings, and mixed lanes, enough for the widest two sets of
  // lanes to differ from each other and within themselves.
  const Case cases[] = {{0, 1, 3}, {1, 1, 3}, {2, 2, 4}, {3, 5, 1}, {2, 0, 5}, {1, 6, 2}, {0, 7, 7},
                        {9, 3, 0}, {2, 4, 4}, {1, 5, 5}, {2, 13, 1}, {0, 2, 2}, {1, 4, 1},
                        {2, 3, 3}, {0, 5, 0}, {1, 2, 5}, {2, 1, 7}, {3, 3, 2}, {0, 4, 6}, {2, 5, 2},
                        {1, 3, 4}, {2, 6, 3}, {0, 1, 1}, {1, 0, 0}, {2, 5, 5}, {1, 4, 2}, {0, 3, 5},
                        {2, 2, 1}, {1, 5, 3}, {3, 4, 4}, {2, 1, 2}, {1, 3, 6}, {0, 2, 4}, {2, 4, 3}};
  constexpr int caseCount = sizeof cases / sizeof cases[0];
  uint32_t noise = 4711;
  constexpr int frames = 131;
  // In the order given, and in the engine's order (by filterGroupKey: the voices that use only filter
  // 1 first, which the widest lanes may then give a set of their own).
  for (const bool inGroupOrder : {false, true}) {
  for (int laneCount = 2; laneCount <= maxLaneVoices; ++laneCount) {
    for (int start = 0; start + laneCount <= caseCount; start += 2) {
      SynthVoice lanes[maxLaneVoices], alone[maxLaneVoices];
      float laneBuffers[maxLaneVoices][frames], aloneBuffers[maxLaneVoices][frames];
      for (int v = 0; v < laneCount; ++v) {
        const Case& c = cases[start + v];
        lanes[v] = voiceWith(c.routing, c.mode1, c.mode2, 20.0f + 25.0f * v, 10.0f + 30.0f * v, 32.0f * v, noise);
        const int kind = (start + v) % 3;  // 0 a filter mode (5 .. 9), 1 overdrive, 2 off
        const float distortion[4] = {kind == 0 ? 5.0f + static_cast<float>((start + 2 * v) % 5) : kind == 1 ? 1.0f : 0.0f,
                                     40.0f, 30.0f + 3.0f * v, 90.0f - 2.0f * v};
        lanes[v].distortion.set(distortion);
        lanes[v].distortion.filterLeft.low = nextNoise(noise);
        lanes[v].distortion.filterLeft.band = nextNoise(noise);
        alone[v] = lanes[v];
        for (int i = 0; i < frames; ++i) {
          laneBuffers[v][i] = aloneBuffers[v][i] = nextNoise(noise);
        }
      }
      int order[maxLaneVoices];
      for (int v = 0; v < laneCount; ++v) order[v] = v;
      if (inGroupOrder) engineOrder(lanes, laneCount, order);
      SynthVoice* voices[maxLaneVoices];
      float* buffers[maxLaneVoices];
      for (int v = 0; v < laneCount; ++v) {
        voices[v] = &lanes[order[v]];
        buffers[v] = laneBuffers[order[v]];
      }
      // As the engine does: the distortion stage of the voices whose filter the lanes did not run.
      const bool distortionFiltered = renderVoiceFilterLanes(voices, buffers, laneCount, frames);
      for (int v = 0; v < laneCount; ++v) {
        if (!distortionFiltered || !voices[v]->distortion.filters()) voices[v]->renderDistortion(buffers[v], frames);
      }
      for (int v = 0; v < laneCount; ++v) {
        alone[v].renderFilters(aloneBuffers[v], frames);
        alone[v].renderDistortion(aloneBuffers[v], frames);
        for (int i = 0; i < frames; ++i) {
          ASSERT_EQ(dsp::floatToBits(laneBuffers[v][i]), dsp::floatToBits(aloneBuffers[v][i]))
              << "lanes " << laneCount << " start " << start << " voice " << v << " sample " << i
              << (inGroupOrder ? " in group order" : "");
        }
        const VoiceFilter* laneFilters[] = {&lanes[v].filter1, &lanes[v].filter2, &lanes[v].distortion.filterLeft};
        const VoiceFilter* aloneFilters[] = {&alone[v].filter1, &alone[v].filter2, &alone[v].distortion.filterLeft};
        for (int f = 0; f < 3; ++f) {
          EXPECT_EQ(dsp::floatToBits(laneFilters[f]->low), dsp::floatToBits(aloneFilters[f]->low)) << v << " " << f;
          EXPECT_EQ(dsp::floatToBits(laneFilters[f]->band), dsp::floatToBits(aloneFilters[f]->band)) << v << " " << f;
        }
      }
    }
  }
  }
}

}  // namespace

namespace {

TEST_P(VoiceLanes, OscillatorsSlotBySlotGiveEachVoiceItsOwnBits) {
  // Noise in some slots of some voices (side by side when two or more share a slot), with and
  // without ring modulation, beside the other modes.
  setupRateConstants(44100);
  const float modes[maxLaneVoices][3] = {{4, 4, 3}, {1, 4, 5}, {4, 2, 4}, {4, 4, 4},
                                         {4, 1, 4}, {2, 4, 4}, {4, 4, 0}, {4, 3, 4},
                                         {4, 4, 4}, {3, 4, 1}, {4, 5, 4}, {4, 4, 2},
                                         {1, 2, 3}, {4, 4, 4}, {5, 4, 4}, {4, 0, 4},
                                         {4, 4, 4}, {0, 4, 1}, {4, 3, 4}, {2, 4, 4},
                                         {4, 4, 5}, {4, 1, 4}, {3, 4, 4}, {4, 4, 4},
                                         {1, 4, 2}, {4, 5, 4}, {4, 4, 0}, {4, 2, 4},
                                         {5, 4, 4}, {4, 4, 3}, {4, 0, 4}, {4, 4, 4}};
  uint32_t noise = 99;
  constexpr int frames = 130;
  for (int laneCount = 2; laneCount <= maxLaneVoices; ++laneCount) {
    SynthVoice lanes[maxLaneVoices], alone[maxLaneVoices];
    for (int v = 0; v < laneCount; ++v) {
      lanes[v] = SynthVoice{};
      lanes[v].init(standaloneNoiseSeeds());
      Oscillator* slots[3] = {&lanes[v].osc1, &lanes[v].osc2, &lanes[v].osc3};
      for (int s = 0; s < 3; ++s) {
        Oscillator& osc = *slots[s];
        osc.baseNote = 50.0f + 7.0f * v;
        const float params[6] = {modes[v][s], static_cast<float>((v + s) % 2), 64.0f + 9.0f * s, 64.0f, 20.0f + 30.0f * v, 100.0f};
        osc.set(params);
        noise = dsp::lcgNext(noise);
        osc.noiseSeed = noise;
        osc.noiseLow = 0.25f * v;
        osc.noiseBand = -0.125f * s;
      }
      alone[v] = lanes[v];
    }
    float laneBuffers[maxLaneVoices][frames], aloneBuffers[maxLaneVoices][frames];
    SynthVoice* voices[maxLaneVoices];
    float* buffers[maxLaneVoices];
    for (int v = 0; v < maxLaneVoices; ++v) {
      voices[v] = &lanes[v];
      buffers[v] = laneBuffers[v];
    }
    renderOscillatorLanes(voices, buffers, laneCount, frames);
    for (int v = 0; v < laneCount; ++v) {
      alone[v].renderOscillators(aloneBuffers[v], frames);
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(dsp::floatToBits(laneBuffers[v][i]), dsp::floatToBits(aloneBuffers[v][i]))
            << "lanes " << laneCount << " voice " << v << " sample " << i;
      }
      EXPECT_EQ(lanes[v].osc2.noiseSeed, alone[v].osc2.noiseSeed);
      EXPECT_EQ(dsp::floatToBits(lanes[v].osc1.noiseBand), dsp::floatToBits(alone[v].osc1.noiseBand));
    }
  }
}

}  // namespace

namespace {

TEST_P(VoiceLanes, VoicesUsingFilterOneAloneFillingASetOfTheirOwn) {
  // Eight voices that use only filter 1 come first in the engine's order, beside eight or sixteen
  // that use both in several responses: the widest lanes then leave the first set's filter 2 idle.
  setupRateConstants(44100);
  uint32_t noise = 8086;
  constexpr int frames = 128;
  for (int laneCount : {16, 24}) {
    SynthVoice lanes[maxLaneVoices], alone[maxLaneVoices];
    float laneBuffers[maxLaneVoices][frames], aloneBuffers[maxLaneVoices][frames];
    SynthVoice* voices[maxLaneVoices];
    float* buffers[maxLaneVoices];
    for (int v = 0; v < laneCount; ++v) {
      const int32_t routing = v < 8 ? 0 : 1 + v % 2;
      lanes[v] = voiceWith(routing, static_cast<float>(1 + v % 5), static_cast<float>(1 + (v / 2) % 5),
                           25.0f + 4.0f * v, 15.0f + 3.0f * v, 30.0f + 5.0f * v, noise);
      alone[v] = lanes[v];
      voices[v] = &lanes[v];
      buffers[v] = laneBuffers[v];
      for (int i = 0; i < frames; ++i) {
        laneBuffers[v][i] = aloneBuffers[v][i] = nextNoise(noise);
      }
    }
    // In the engine's order (the eight stay first); each voice keeps its own buffer.
    int order[maxLaneVoices];
    engineOrder(lanes, laneCount, order);
    for (int v = 0; v < laneCount; ++v) {
      voices[v] = &lanes[order[v]];
      buffers[v] = laneBuffers[order[v]];
    }
    renderVoiceFilterLanes(voices, buffers, laneCount, frames);
    for (int v = 0; v < laneCount; ++v) {
      alone[v].renderFilters(aloneBuffers[v], frames);
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(dsp::floatToBits(laneBuffers[v][i]), dsp::floatToBits(aloneBuffers[v][i]))
            << "lanes " << laneCount << " voice " << v << " sample " << i;
      }
      ASSERT_EQ(dsp::floatToBits(lanes[v].filter2.low), dsp::floatToBits(alone[v].filter2.low)) << v;
      ASSERT_EQ(dsp::floatToBits(lanes[v].filter1.band), dsp::floatToBits(alone[v].filter1.band)) << v;
    }
  }
}

TEST_P(VoiceLanes, VoicesOfOnePatchShareResponsesAndStillGetTheirOwnBits) {
  // Every pair of responses on all lanes alike, in each routing, with one and with two sets of lanes
  // of every width (27: a full set of sixteen beside one of eleven).
  setupRateConstants(44100);
  uint32_t noise = 31337;
  constexpr int frames = 70;  // not a multiple of four: the last samples go one at a time
  for (int laneCount : {3, 6, 11, 16, 27}) {
    for (int32_t routing : {0, 1, 2, 3}) {
      for (float mode1 = 0; mode1 <= 7; ++mode1) {
        for (float mode2 = 0; mode2 <= 7; ++mode2) {
          SynthVoice lanes[maxLaneVoices], alone[maxLaneVoices];
          float laneBuffers[maxLaneVoices][frames], aloneBuffers[maxLaneVoices][frames];
          SynthVoice* voices[maxLaneVoices];
          float* buffers[maxLaneVoices];
          for (int v = 0; v < laneCount; ++v) {
            lanes[v] = voiceWith(routing, mode1, mode2, 30.0f + 11.0f * v, 5.0f + 17.0f * v, 40.0f + 8.0f * v, noise);
            alone[v] = lanes[v];
            voices[v] = &lanes[v];
            buffers[v] = laneBuffers[v];
            for (int i = 0; i < frames; ++i) {
              laneBuffers[v][i] = aloneBuffers[v][i] = nextNoise(noise);
            }
          }
          renderVoiceFilterLanes(voices, buffers, laneCount, frames);
          for (int v = 0; v < laneCount; ++v) {
            alone[v].renderFilters(aloneBuffers[v], frames);
            for (int i = 0; i < frames; ++i) {
              ASSERT_EQ(dsp::floatToBits(laneBuffers[v][i]), dsp::floatToBits(aloneBuffers[v][i]))
                  << "lanes " << laneCount << " routing " << routing << " modes " << mode1 << " " << mode2
                  << " voice " << v << " sample " << i;
            }
            ASSERT_EQ(dsp::floatToBits(lanes[v].filter2.band), dsp::floatToBits(alone[v].filter2.band)) << v;
            ASSERT_EQ(dsp::floatToBits(lanes[v].filter1.low), dsp::floatToBits(alone[v].filter1.low)) << v;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST_P(VoiceLanes, RampedGainsMixAsOneVoiceAtATime) {
  uint32_t noise = 2024;
  auto next = [&] { return nextNoise(noise); };
  constexpr int frames = 131;
  for (int laneCount : {1, 3, 4, 7, 8, 9, 15, 16, 17, 32}) {
    SynthVoice lanes[maxLaneVoices], alone[maxLaneVoices];
    float mono[maxLaneVoices][frames], gains[maxLaneVoices][frames];
    SynthVoice* voices[maxLaneVoices];
    float* gainRows[maxLaneVoices];
    for (int v = 0; v < laneCount; ++v) {
      lanes[v] = SynthVoice{};
      lanes[v].amplitude = 0.5f + 0.5f * next();
      lanes[v].amplitudeStep = next() / 256.0f;
      lanes[v].panLeft = 0.5f + 0.5f * next();
      lanes[v].panRight = 0.5f + 0.5f * next();
      alone[v] = lanes[v];
      voices[v] = &lanes[v];
      gainRows[v] = gains[v];
      for (float& x : mono[v]) x = next();
    }
    float mixed[2 * frames], expected[2 * frames];
    for (int i = 0; i < 2 * frames; ++i) mixed[i] = expected[i] = next();
    rampGainLanes(voices, gainRows, laneCount, frames);
    for (int v = 0; v < laneCount; ++v) {
      lanes[v].mixWithGains(mono[v], gains[v], mixed, frames);
      alone[v].mixInto(mono[v], expected, frames);
      EXPECT_EQ(dsp::floatToBits(lanes[v].amplitude), dsp::floatToBits(alone[v].amplitude)) << laneCount << " " << v;
    }
    for (int i = 0; i < 2 * frames; ++i) {
      ASSERT_EQ(dsp::floatToBits(mixed[i]), dsp::floatToBits(expected[i])) << laneCount << " " << i;
    }
  }
}

}  // namespace
