// libFuzzer entry: built with -DQUON_FUZZ=ON (see CMakeLists.txt); run
//   quon_raster_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>

#include "path_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quon_raster::testing::run_path_fuzz(data, size);
  return 0;
}
