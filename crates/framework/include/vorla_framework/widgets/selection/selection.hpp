#pragma once
// `SelectedIndex`: the selected position shared by tab bars, tab views and
// the application. It sits on a selection entity with no visual part. The
// stored value is never clamped by its readers' reads: each reader clamps it
// to its own last index.

#include <cstdint>

namespace vorla_framework::widgets::selection {

struct SelectedIndex {
  static constexpr bool tracks_column_changes = true;
  uint64_t index = 0;
  friend constexpr bool operator==(SelectedIndex, SelectedIndex) = default;
};

}  // namespace vorla_framework::widgets::selection
