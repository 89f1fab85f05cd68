#pragma once
// Fuzz entry over random verb/point streams: every fill operation on the
// decoded path must stay within its clip and never crash. Shared by the
// libFuzzer target and by a deterministic replay in the unit tests.

#include <cstddef>
#include <cstdint>

namespace quon_raster::testing {

// Decodes `data` into a path, fill rule and clip and runs every fill on it.
// Traps when a fill reports coverage outside its clip or malformed runs.
void run_path_fuzz(const uint8_t* data, size_t size);

}  // namespace quon_raster::testing
