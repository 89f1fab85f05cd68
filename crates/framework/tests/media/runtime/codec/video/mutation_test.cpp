// Corrupted real streams through the decoder input path: every outcome is a
// value (frames or an error), never a crash or an out-of-bounds read.

#include <gtest/gtest.h>

#include <random>

#include "../../../fuzz/decoder_input.hpp"
#include "../../../test_support.hpp"

namespace {

TEST(DecoderInput, MutatedStreamsNeverCrash) {
  const auto h264 = media_test::ffmpeg_stream("mut.h264", "testsrc=size=96x64:rate=25:duration=0.2",
                                              "-c:v libx264 -bf 2 -x264-params aud=1", "h264");
  const auto hevc = media_test::ffmpeg_stream("mut.hevc", "testsrc=size=96x64:rate=25:duration=0.2",
                                              "-c:v libx265 -x265-params log-level=none:aud=1", "hevc");
  if (!h264 || !hevc) GTEST_SKIP() << "ffmpeg not available";
  std::mt19937 rng(1234);  // fixed seed: the same inputs every run
  for (const auto* stream : {&*h264, &*hevc}) {
    media_fuzz::exercise_readers(*stream);
    for (int round = 0; round < 24; ++round) {
      auto bytes = *stream;
      const int flips = 1 + int(rng() % 16);
      for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= std::uint8_t(1u << (rng() % 8));
      if (round % 3 == 0) bytes.resize(rng() % bytes.size());
      media_fuzz::exercise_readers(bytes);
      media_fuzz::exercise_decoders(bytes);
    }
  }
}

}  // namespace
