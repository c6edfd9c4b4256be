#include "synth/patch.h"

#include <gtest/gtest.h>

#include "synth/synth.h"
#include "tests/support/engine_setup.h"

namespace {

using namespace testsupport;

// The route list of the song's program 0: velocity to envelope 1 gain, controller 1 to LFO 1 amount,
// envelope 2 to filter 1 cutoff, controller 7 to channel volume, controller 3 to filter 1 cutoff,
// controller 3 to transpose.
TestPatch programZeroRoutes() {
  TestPatch p = sinePatch().set(at("env1.gain"), 0).set(voiceTranspose, 64).set(at("filter1.cutoff"), 40);
  p.route(0, 125, at("env1.gain")).route(1, 127, at("lfo1.amount")).route(9, 93, at("filter1.cutoff"));
  p.route(7, 121, channelVolume).route(3, 4, at("filter1.cutoff")).route(3, 64, voiceTranspose);
  return p;
}

TEST(Patch, LookupFollowsTheOffsetTable) {
  const std::vector<uint8_t> map = buildPatchMap({sinePatch(), sinePatch().route(1, 2, 3), sinePatch()});
  EXPECT_EQ(patch::find(map.data(), 0), map.data() + 12);
  EXPECT_EQ(patch::find(map.data(), 1), map.data() + 12 + 86);
  EXPECT_EQ(patch::find(map.data(), 2), map.data() + 12 + 86 + 89);
}

TEST(Patch, WorkedExampleVelocityToEnvelopeGain) {
  startSynth({programZeroRoutes()});
  sendMidi({0xB0, 3, 100, 0x90, 60, 100});
  StereoFrame out[128];
  testsupport::engine().render(out, 128);  // the block start update sees velocity 100
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("env1.gain")], 95.3125f);  // 100 * 61/64
  EXPECT_EQ(testsupport::engine().voiceParams[0][voiceTranspose], 64.0f);  // factor 0
  // Controller 3 at 100 with factor -60/64 pulls the cutoff down to 0 (40 + 0 - 93.75, clamped).
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("filter1.cutoff")], 0.0f);
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("lfo1.amount")], 0.0f);  // controller 1 is 0
}

TEST(Patch, RouteAmounts) {
  // Velocity 64 onto a parameter stored as 10.
  struct Case { uint8_t amount; float expected; };
  const Case cases[] = {{64, 10.0f}, {0, 0.0f}, {127, 73.0f}, {96, 42.0f}, {32, 0.0f}, {48, 0.0f}, {56, 2.0f}};
  for (const Case& c : cases) {
    startSynth({sinePatch().set(at("osc2.level"), 10).route(0, c.amount, at("osc2.level"))});
    sendMidi({0x90, 60, 64, 0x80, 60, 0, 0x90, 60, 64});  // a second note on the same voice sees 64
    ASSERT_EQ(testsupport::engine().voiceChannel[1], 0);
    EXPECT_EQ(testsupport::engine().voiceParams[1][at("osc2.level")], 10.0f) << "first update sees the old velocity";
    StereoFrame out[128];
    testsupport::engine().render(out, 128);
    EXPECT_EQ(testsupport::engine().voiceParams[1][at("osc2.level")], c.expected) << int(c.amount);
  }
}

TEST(Patch, ModulationClampsAndAddsUpInOrder) {
  struct Case { const char* name; TestPatch patch; int position; float expected; };
  const Case cases[] = {
      // key 30: 2 (30 - 48) = -36; 20 - 36 * 63/64 = -15.4375 -> 0
      {"key below 48 clamps to 0", sinePatch().set(at("osc3.colour"), 20).route(12, 127, at("osc3.colour")), at("osc3.colour"), 0.0f},
      {"key source 200 is also the key", sinePatch().set(at("osc3.colour"), 100).route(200, 96, at("osc3.colour")), at("osc3.colour"), 82.0f},
      {"above 128 clamps to 128", sinePatch().set(at("osc3.colour"), 100).route(7, 127, at("osc3.colour")), at("osc3.colour"), 128.0f},
      {"second route adds to the clamped first",
       sinePatch().set(at("osc3.colour"), 10).route(7, 0, at("osc3.colour")).route(0, 127, at("osc3.colour")), at("osc3.colour"), 98.4375f},
      {"destination 84 and above change nothing", sinePatch().set(at("osc3.colour"), 10).route(0, 127, polyphony).route(0, 0, 255),
       at("osc3.colour"), 10.0f},
      // A write past the voice parameters of voice 1 would land on voice 2's pan.
      {"voice routes skip channel destinations", sinePatch().route(0, 127, channelVolume).route(0, 127, at("comp.gain")), channelVolume, 0.0f},
  };
  for (const Case& c : cases) {
    startSynth({c.patch});
    sendMidi({0x90, 30, 100, 0x80, 30, 0, 0x90, 30, 100});
    StereoFrame out[128];
    testsupport::engine().render(out, 128);
    const float value = c.position < schema::voiceParamCount ? testsupport::engine().voiceParams[1][c.position] : testsupport::engine().voiceParams[2][c.position - schema::voiceParamCount];
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

TEST(Patch, WithoutRoutesTheParametersAreTheBytes) {
  TestPatch p = sinePatch();
  for (int i = 0; i < schema::voiceParamCount; ++i) p.bytes[i] = static_cast<uint8_t>((i * 37) % 128);
  p.set(at("env1.gain"), 127).set(osc1, 3);
  startSynth({p});
  sendMidi({0x90, 60, 100});
  StereoFrame out[128];
  testsupport::engine().render(out, 128);
  for (int i = 0; i < schema::voiceParamCount; ++i) EXPECT_EQ(testsupport::engine().voiceParams[0][i], static_cast<float>(p.bytes[i])) << i;
}

TEST(Patch, EnvelopeSourcesLagOneControlStep) {
  // Envelope 1 jumps to 128 * 127/128 = 127 at its first tick; the route sees it one block later.
  startSynth({sinePatch().set(at("osc2.level"), 0).route(8, 127, at("osc2.level"))});
  sendMidi({0x90, 60, 100});
  StereoFrame out[128];
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("osc2.level")], 0.0f);
  ASSERT_EQ(testsupport::engine().voices[0].env1.output, 127.0f);
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("osc2.level")], 127.0f * 63.0f / 64.0f);
}

TEST(Patch, LfoSourceFollowsItsOutput) {
  // A key-synchronised saw starting at half a cycle outputs 40 / 2 at its first tick; with factor 1/2
  // it lifts oscillator 2's level from 50 to 60 one block later.
  TestPatch p = sinePatch().set(at("osc2.level"), 50).route(11, 96, at("osc2.level"));
  p.set(lfo2, 0).set(at("lfo2.key_sync"), 1).set(at("lfo2.phase"), 64).set(at("lfo2.amount"), 40);
  startSynth({p});
  sendMidi({0x90, 60, 100});
  StereoFrame out[128];
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("osc2.level")], 50.0f);
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().voiceParams[0][at("osc2.level")], 60.0f);
}

TEST(Patch, ChangesInTheMiddleOfANoteReachTheVoiceAtTheNextBlock) {
  // Filter 1's cutoff moved by controller 1 and by LFO 2 (a saw), oscillator 2's level by the
  // velocity and controller 1; polyphony 1, so that each note takes voice 0 again. Every block's parameters follow
  // what the sources were at its start, and the units are set from them.
  const auto patchWith = [](uint8_t level) {
    TestPatch p = sinePatch().set(at("filter1.cutoff"), 20).set(at("osc2.level"), level).set(polyphony, 1);
    p.set(lfo2, 0).set(at("lfo2.rate"), 100).set(at("lfo2.amount"), 40);
    p.route(1, 96, at("filter1.cutoff")).route(11, 96, at("filter1.cutoff"));
    p.route(0, 96, at("osc2.level")).route(1, 80, at("osc2.level"));
    return p;
  };
  startSynth({patchWith(50), patchWith(30)});
  Synth& engine = testsupport::engine();
  SynthVoice& voice = engine.voices[0];
  StereoFrame out[128];
  struct Step { std::initializer_list<uint8_t> midi; float controller1, velocity, level; };
  const Step steps[] = {
      {{0x90, 60, 100}, 0, 100, 50},
      {{}, 0, 100, 50},
      {{0xB0, 1, 40}, 40, 100, 50},
      {{0x90, 60, 20}, 40, 20, 50},  // the same voice and key, a new velocity
      {{0xC0, 1, 0x90, 62, 20}, 0, 20, 30},  // another Patch; a program change clears controller 1
      {{}, 0, 20, 30},
  };
  for (const Step& step : steps) {
    sendMidi(step.midi);
    ASSERT_EQ(engine.voiceChannel[0], 0);
    const float lfo = voice.lfo2.output;  // what the block's update reads
    engine.render(out, 128);
    const float cutoff = static_cast<float>(20.0 + step.controller1 * 0.5 + lfo * 0.5);
    EXPECT_EQ(engine.voiceParams[0][at("filter1.cutoff")], cutoff) << step.controller1;
    EXPECT_EQ(voice.filter1.setParams[1], cutoff);
    const float level = step.level + step.velocity * 0.5f + step.controller1 * 0.25f;
    EXPECT_EQ(engine.voiceParams[0][at("osc2.level")], level);
    EXPECT_EQ(voice.osc2.level, level / 128.0f);
  }
}

}  // namespace
