/*
 * Checks the envelope as a state machine that advances one step per tick, with the gate passed in
 * on each call. Levels run from 0 to 128: attack adds a fixed step, while decay, sustain and
 * release multiply by a factor, and output is the level times the gain. Most tests put the stage
 * to Attack by hand after set and init, then count ticks or inspect the level at the stage
 * changes.
 */
#include "synth/units/envelope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Envelope makeEnvelope(float attack, float decay, float sustain, float sustainTime, float release,
                      float gain) {
  Envelope env{};
  const float params[6] = {attack, decay, sustain, sustainTime, release, gain};
  env.set(params);
  env.init();
  return env;
}

// Ticks with the gate held until the stage leaves `stage`; returns the number of ticks taken.
int ticksWhile(Envelope& env, int32_t stage, int limit) {
  // The limit keeps a stage that does not end from hanging the test; the function then returns the
  // limit itself.
  int ticks = 0;
  while (env.stage == stage && ticks < limit) {
    env.tick(1);
    ++ticks;
  }
  return ticks;
}

TEST(Envelope, ParameterMapping) {
  struct Case { float p; double attackStep, decayFactor, sustainFactor; };
  // The attack step is 2^(7 - 0.09375 p), so 64 gives 2. Decay and release share 1 - 2^(-0.0859375
  // p), which is 0 at p = 0 and jumps straight to the target. The sustain factor is 2^(0.0019375
  // (p - 64)): below 64 the level falls, at 64 it holds, above 64 it rises.
  const Case cases[] = {
      {0, 128.0, 0.0, std::pow(2.0, -64 * 0.0019375)},
      {64, 2.0, 1.0 - std::pow(2.0, -5.5), 1.0},
      {127, std::pow(2.0, -4.90625), 1.0 - std::pow(2.0, -10.9140625), std::pow(2.0, 63 * 0.0019375)},
  };
  for (const Case& c : cases) {
    const Envelope env = makeEnvelope(c.p, c.p, c.p, c.p, c.p, c.p);
    EXPECT_FLOAT_EQ(env.attackStep, static_cast<float>(c.attackStep)) << c.p;
    EXPECT_FLOAT_EQ(env.decayFactor, static_cast<float>(c.decayFactor)) << c.p;
    EXPECT_FLOAT_EQ(env.releaseFactor, static_cast<float>(c.decayFactor)) << c.p;
    EXPECT_NEAR(env.sustainFactor, c.sustainFactor, 1e-6) << c.p;
    EXPECT_EQ(env.sustainLevel, c.p);
    EXPECT_EQ(env.gain, c.p / 128.0f);
  }
  EXPECT_NEAR(makeEnvelope(0, 0, 0, 0, 0, 0).sustainFactor, 0.9177, 1e-4);
  EXPECT_NEAR(makeEnvelope(0, 0, 0, 127, 0, 0).sustainFactor, 1.0883, 1e-4);
}

TEST(Envelope, AttackStepCounts) {
  // A full-scale attack takes ceil(128 / step) steps: 1 at 0, 64 at 64, 3839 at 127 (128 / 2^-4.90625
  // is 3838.3).
  struct Case { float attack; int steps; };
  const Case cases[] = {{0, 1}, {64, 64}, {96, 512}, {127, 3839}, {100, 0}};
  for (Case c : cases) {
    // A step count of 0 in the table asks for the formula: attack 100 has a step of 2^-2.375,
    // which gives 664 ticks. The case is copied in the loop so that it can be filled in.
    if (c.steps == 0) c.steps = static_cast<int>(std::ceil(128.0 / std::pow(2.0, 7.0 - 0.09375 * c.attack)));
    Envelope env = makeEnvelope(c.attack, 64, 64, 64, 64, 128);
    env.stage = Envelope::Attack;
    EXPECT_EQ(ticksWhile(env, Envelope::Attack, 10000), c.steps) << c.attack;
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.stage, Envelope::Decay);
  }
}

TEST(Envelope, AttackZeroPeaksAtOnce) {
  Envelope env = makeEnvelope(0, 64, 64, 64, 64, 64);
  env.stage = Envelope::Attack;
  env.tick(1);
  EXPECT_EQ(env.level, 128.0f);
  EXPECT_EQ(env.stage, Envelope::Decay);
  EXPECT_EQ(env.output, 64.0f);  // 128 * gain 0.5
}

TEST(Envelope, DecayEndsAtSustainLevel) {
  struct Case { float decay, sustain; int steps; };
  // Decay 64 from 128 to 64: (1 - 2^-5.5)^n <= 0.5 first at n = ceil(ln 0.5 / ln(1 - 2^-5.5)).
  const int halfSteps =
      static_cast<int>(std::ceil(std::log(0.5) / std::log(1.0 - std::pow(2.0, -5.5))));
  // With decay 0 the level would drop to 0 at once but stops at the sustain level. Sustain 128
  // equals the peak, so decay still takes one tick. For 64 to 64 the formula gives 31.02, hence 32
  // ticks.
  const Case cases[] = {{0, 40, 1}, {64, 64, halfSteps}, {100, 128, 1}, {0, 0, 1}};
  for (const Case& c : cases) {
    Envelope env = makeEnvelope(0, c.decay, c.sustain, 64, 64, 128);
    env.stage = Envelope::Attack;
    // Attack 0 reaches 128 in this tick and enters Decay, so the count below holds decay ticks
    // alone.
    env.tick(1);
    EXPECT_EQ(ticksWhile(env, Envelope::Decay, 10000), c.steps) << c.decay << " " << c.sustain;
    EXPECT_EQ(env.level, c.sustain);
    EXPECT_EQ(env.stage, Envelope::Sustain);
  }
}

TEST(Envelope, FallingSustainEndsAndANewAttackStartsFromZero) {
  // Sustain time 0 shrinks the level by about 0.9177 per tick from 100, so it dies away although
  // the gate is held.
  Envelope env = makeEnvelope(64, 0, 100, 0, 64, 128);
  env.stage = Envelope::Attack;
  int ticks = 0;
  while (env.stage != Envelope::Idle && ticks < 100000) {
    env.tick(1);
    ++ticks;
  }
  ASSERT_EQ(env.stage, Envelope::Idle);
  EXPECT_EQ(env.level, 0.0f);
  env.tick(1);  // gate still held: attack again from 0 in the same tick
  EXPECT_EQ(env.stage, Envelope::Attack);
  EXPECT_EQ(env.level, 2.0f);
}

TEST(Envelope, RisingSustainStopsAtPeak) {
  Envelope env = makeEnvelope(0, 0, 10, 127, 64, 128);
  env.stage = Envelope::Attack;
  // From 10, a factor of 1.0883 reaches 128 after about 31 ticks; the remaining ones show that the
  // level stays capped and the stage does not change.
  for (int i = 0; i < 200; ++i) env.tick(1);
  EXPECT_EQ(env.stage, Envelope::Sustain);
  EXPECT_EQ(env.level, 128.0f);
}

TEST(Envelope, GateChangesTakeEffectInTheSameTick) {
  // A gate closing during the attack releases from the level reached.
  Envelope env = makeEnvelope(64, 64, 64, 64, 64, 128);
  env.stage = Envelope::Attack;
  for (int i = 0; i < 10; ++i) env.tick(1);
  ASSERT_EQ(env.level, 20.0f);
  // The closing tick already applies the release factor to 20, giving about 19.56, with no tick
  // spent on the stage change.
  env.tick(0);
  EXPECT_EQ(env.stage, Envelope::Release);
  EXPECT_FLOAT_EQ(env.level, static_cast<float>(20.0 * (1.0 - std::pow(2.0, -5.5))));
  // Gate again while releasing: the attack restarts from the current level.
  const float released = env.level;
  env.tick(1);
  EXPECT_EQ(env.stage, Envelope::Attack);
  EXPECT_EQ(env.level, released + 2.0f);
}

TEST(Envelope, ReleaseEndsBelowThreshold) {
  Envelope env = makeEnvelope(0, 0, 127, 64, 0, 128);
  env.stage = Envelope::Attack;
  env.tick(1);
  env.tick(0);  // release 0 multiplies by 0
  EXPECT_EQ(env.stage, Envelope::Idle);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_EQ(env.output, 0.0f);
  // A level planted by hand shows that an idle tick clears it instead of leaving it alone.
  env.level = 5.0f;
  env.tick(0);  // idle without gate holds the level at 0
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_EQ(env.stage, Envelope::Idle);
}

TEST(Envelope, ReleaseStepCount) {
  // Release 64 from 128 to 2^-13: (1 - 2^-5.5)^n * 128 <= 2^-13.
  Envelope env = makeEnvelope(0, 0, 127, 64, 64, 128);
  env.stage = Envelope::Attack;
  env.tick(1);
  // The second tick decays to the sustain level, so the release is counted from 127.
  env.tick(1);
  ASSERT_EQ(env.level, 127.0f);
  int ticks = 0;
  while (env.stage != Envelope::Idle && ticks < 100000) {
    env.tick(0);
    ++ticks;
  }
  const double factor = 1.0 - std::pow(2.0, -5.5);
  const int expected = static_cast<int>(std::ceil(std::log(std::pow(2.0, -13) / 127.0) / std::log(factor)));
  // About 620 ticks of repeated float multiplication accumulate rounding, so the threshold may be
  // crossed one tick early or late.
  EXPECT_NEAR(ticks, expected, 1);
}

}  // namespace
