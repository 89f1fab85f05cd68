// libFuzzer entry over the decoder input path (built with -DQUON_FUZZ=ON;
// run: vorla_media_fuzz -max_total_time=60 corpus/).
#include "decoder_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  media_fuzz::exercise_readers(bytes);
  media_fuzz::exercise_decoders(bytes);
  return 0;
}
