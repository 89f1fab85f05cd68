#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "vorla_framework/media/processing/processor/audio/echo/cancellation/double_talk.hpp"

namespace {

using vorla_framework::media::processing::processor::audio::echo::cancellation::DoubleTalkGuard;

// A canceller stand-in in front of the guard. The far end talks in frames of
// random loudness with pauses; the echo is the far end `delay` frames late at
// `coupling`; the canceller's filter leaves 1/30 of it, and its suppressor
// takes a further 14 dB (or `suppression`) off every frame that holds echo,
// near end or not (what the library's does in double talk). The near end is
// as loud as the far end's loudest frames. The far end reaches the guard
// `lead` frames before it is played (the delay counts from there, as the
// canceller's hold-back does), or `late` frames after its microphone frame,
// and with `burst` up to that many frames sooner, a varying number at a time
// (as through a sound server). With `far_step` above 1 the far end runs at a
// lower rate than the microphone (a 16 kHz reference beside a 48 kHz
// microphone, say), each of its samples heard over `far_step` microphone
// samples. An echo path is rarely a whole number of frames: `shift` adds
// samples to it.
struct Room {
  std::size_t delay;
  float coupling;
  float suppression = 0.2f;  // amplitude left by the suppressor
  std::size_t burst = 0;
  std::size_t lead = 0;
  std::size_t late = 0;
  std::size_t far_step = 1;
  std::size_t shift = 0;  // microphone samples the echo comes later than `delay` frames
};

struct Heard {
  double near_loss_db = 0;  // near end in, against the output, over the double talk
  double echo_gain_db = 0;  // output against the canceller's, over far-end-only frames after learning
  bool trusted = false;  // the guard's echo estimate fits
};

Heard run(const Room& room, bool double_talk) {
  constexpr std::size_t FRAME = 480, LEARN = 400, TALK = 100;
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.0f, 0.3f);
  std::uniform_int_distribution<std::size_t> ahead(0, room.burst);
  DoubleTalkGuard guard;
  std::vector<std::vector<float>> fars(LEARN + TALK + room.lead + room.burst);
  for (auto& far : fars) {
    const float loudness = level(rng);
    far.resize(FRAME / room.far_step);
    for (float& v : far) v = loudness < 0.1f ? 0.0f : loudness * noise(rng);
  }
  std::size_t given = 0;  // far-end frames the guard has had
  double near_in = 0, near_out = 0, echo_out = 0, echo_guarded = 0;
  for (std::size_t f = 0; f < LEARN + TALK; ++f) {
    std::vector<float> near(FRAME, 0.0f), mic(FRAME), out(FRAME);
    for (const std::size_t until = f + 1 + room.lead + ahead(rng) - room.late; given < until; ++given) guard.far_frame(fars[given]);
    const bool talking = double_talk && f >= LEARN;
    if (talking) {
      for (float& v : near) v = 0.3f * noise(rng);
    }
    bool echo_heard = false;
    for (std::size_t i = 0; i < FRAME; ++i) {
      // The far end's sample heard here, `delay` frames and `shift` samples back.
      const std::ptrdiff_t at = std::ptrdiff_t((f + room.lead) * FRAME + i) - std::ptrdiff_t(room.delay * FRAME + room.shift);
      const float echo = at < 0 ? 0.0f : room.coupling * fars[std::size_t(at) / FRAME][std::size_t(at) % FRAME / room.far_step];
      echo_heard = echo_heard || echo != 0.0f;
      mic[i] = echo + near[i];
      out[i] = echo / 30.0f + near[i];
    }
    if (echo_heard) {
      for (float& v : out) v *= room.suppression;
    }
    const std::vector<float> canceller_out = out;
    guard.restore(mic, out);
    for (std::size_t i = 0; i < FRAME; ++i) {
      if (talking) {
        near_in += double(near[i]) * near[i];
        near_out += double(out[i]) * out[i];
      } else if (f >= LEARN / 2) {
        echo_out += double(canceller_out[i]) * canceller_out[i];
        echo_guarded += double(out[i]) * out[i];
      }
    }
  }
  Heard h;
  h.trusted = guard.trusted();
  if (near_in > 0) h.near_loss_db = 10.0 * std::log10(near_in / near_out);
  if (echo_out > 0) h.echo_gain_db = 10.0 * std::log10(echo_guarded / echo_out);
  return h;
}

TEST(DoubleTalkGuard, GivesTheNearEndBackAndNeverTheEcho) {
  struct Case {
    const char* what;
    Room room;
    bool double_talk;
    bool learns;              // the guard's filter comes to fit the echo
    double max_near_loss_db;  // in double talk
    // Raised back, not far above the near end (the estimate of the near end's
    // power errs by a dB or two).
    double min_near_loss_db = -2.5;
  };
  // The guard sees the far end as the canceller was given it, held back so
  // that the echo starts soon after: paths up to the filter's span.
  const Case cases[] = {
      {"far end alone, short path", {2, 0.5f}, false, true, 0},
      {"far end alone, 120 ms path", {12, 0.5f}, false, true, 0},
      {"double talk, short path", {2, 0.5f}, true, true, 2.0},
      {"double talk, 120 ms path", {12, 0.5f}, true, true, 2.0},
      // The far end's frames keep their place against the microphone's
      // however they arrive.
      {"far end alone, arriving in bursts", {2, 0.5f, 0.2f, 3}, false, true, 0},
      {"double talk, arriving in bursts", {2, 0.5f, 0.2f, 3}, true, true, 2.0},
      {"far end alone, a frame late", {3, 0.5f, 0.2f, 0, 0, 1}, false, true, 0},
      {"double talk, late or early", {3, 0.5f, 0.2f, 2, 0, 1}, true, true, 2.0},
      // A far end given well before it is played: the frames waiting are
      // taken in, or the echo would come before the filter's start.
      {"double talk, given 120 ms early", {4, 0.5f, 0.2f, 0, 12}, true, true, 2.0},
      // An echo path between two frame lengths; and the far end's frames at
      // a third of the microphone's length.
      {"double talk, a 124 ms path", {12, 0.5f, 0.2f, 0, 0, 0, 1, 200}, true, true, 2.0},
      {"far end alone, a 16 kHz far end", {2, 0.5f, 0.2f, 0, 0, 0, 3, 200}, false, true, 0},
      {"double talk, a 16 kHz far end", {2, 0.5f, 0.2f, 0, 0, 0, 3, 200}, true, true, 2.0},
      // The suppressor takes 22 dB off the near end, as much as off an echo
      // alone: the share of the microphone the far end cannot explain tells
      // them apart.
      {"double talk pressed 22 dB down", {2, 0.5f, 0.08f}, true, true, 2.0},
      // A near end 6 dB under the echo: still a fifth of the microphone that
      // the far end does not explain.
      {"double talk under a loud echo", {2, 2.0f}, true, true, 2.0},
      // An echo later than the filter's span cannot be modelled; nothing is
      // raised, and the near end stays as the suppressor left it.
      {"echo beyond the filter", {DoubleTalkGuard::TAPS / DoubleTalkGuard::FRAME + 14, 0.5f}, true, false, 15.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard h = run(c.room, c.double_talk);
    if (c.learns) {
      EXPECT_TRUE(h.trusted);
    }
    // Far-end-only frames keep what the canceller removed.
    EXPECT_LT(h.echo_gain_db, 0.5);
    if (c.double_talk) {
      EXPECT_LT(h.near_loss_db, c.max_near_loss_db);
      EXPECT_GT(h.near_loss_db, c.min_near_loss_db);
    }
  }
}

TEST(DoubleTalkGuard, ChangesGainSmoothlyAndLeavesSilenceAlone) {
  DoubleTalkGuard guard;
  std::vector<float> silent(480, 0.0f), out(480, 0.0f);
  for (int i = 0; i < 100; ++i) {
    guard.far_frame(silent);
    guard.restore(silent, out);
  }
  EXPECT_FALSE(guard.trusted());
  EXPECT_EQ(guard.gain(), 1.0f);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
