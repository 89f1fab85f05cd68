/*
 * Feeds one `MediaStats` store a fixed series of calls and checks each aggregate through
 * `snapshot()`. The steps share that store and run in order, so later expectations build on
 * earlier calls; separate ids (7, 9 and 3) keep the playout and stage entries apart.
 */
#include "vorla_framework/media/processing/stats.hpp"

#include <gtest/gtest.h>

namespace {

namespace stats = vorla_framework::media::processing::stats;

TEST(MediaStats, WritersAccumulateAndResets) {
  stats::MediaStats store;
  store.set_noise_gate_state(2);
  // A lower non-zero state does not replace the 2 already held; setting 0 clears it.
  store.set_noise_gate_state(1);
  EXPECT_EQ(store.snapshot().noise_gate_state, 2);
  store.set_noise_gate_state(0);
  EXPECT_EQ(store.snapshot().noise_gate_state, 0);

  store.record_transit_delay(7, 10.0, 10.5);
  EXPECT_EQ(store.snapshot().playout.at(7).transit_delay, 0.0);
  // The first packet's 0.5 is the baseline and reads as zero; this one takes 0.51, hence 0.01.
  store.record_transit_delay(7, 10.02, 10.53);
  EXPECT_NEAR(store.snapshot().playout.at(7).transit_delay, 0.01, 1e-9);
  EXPECT_NEAR(store.snapshot().playout.at(7).transit_delay_max, 0.01, 1e-9);

  store.record_render_interval(7, 1'000'000, 30);
  store.record_render_interval(7, 1'033'000, 30);
  EXPECT_NEAR(store.snapshot().playout.at(7).render_jitter_ms, 0.3333, 1e-3);
  // At 30 fps a frame lasts 33.333 ms. The 33 ms interval seeds the jitter with 0.333; this 50 ms
  // one is off by 16.667 and moves it by a tenth of the difference: 0.333 + 16.333 / 10 = 1.967.
  store.record_render_interval(7, 1'083'000, 30);
  const auto p = store.snapshot().playout.at(7);
  EXPECT_DOUBLE_EQ(p.last_render_interval_ms, 50.0);
  EXPECT_NEAR(p.render_jitter_ms, 1.9667, 1e-3);

  const auto before = store.snapshot().pump;
  store.count_pump_batch(0, 0, 0);
  EXPECT_EQ(store.snapshot().pump.batches, before.batches);
  store.count_pump_batch(1, 2, 3);
  EXPECT_EQ(store.snapshot().pump.batches, before.batches + 1);

  store.record_video_timestamp(9, 100);
  store.record_video_timestamp(9, 100);
  store.count_decoder_rebuild(9);
  EXPECT_EQ(store.snapshot().playout.at(9).equal_timestamps, 1u);
  store.reset_call_stats();
  EXPECT_EQ(store.snapshot().playout.at(9).decoder_rebuilds, 1u);
  EXPECT_FALSE(store.snapshot().playout.at(9).last_timestamp);
  store.reset_all();
  // With the history cleared, 200 has no predecessor and gives no delta.
  store.record_video_timestamp(9, 200);
  EXPECT_FALSE(store.snapshot().playout.at(9).last_delta);

  store.record_sample(3, "mic_encode", 10);
  store.record_sample(3, "mic_encode", 30);
  const auto t = store.snapshot().stages.at(3).at("mic_encode");
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.total_us, 40u);
  EXPECT_EQ(t.max_us, 30u);
}

}  // namespace
