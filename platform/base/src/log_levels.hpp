#pragma once
// The per-target levels of SPDLOG_LEVEL ("info,quon_engine::features::call=debug"):
// a bare level is the default, and a `target=level` entry names a logger
// target or a module prefix of targets. A target takes the level of the
// longest entry that is the target itself or a prefix of it ending at a
// module boundary ("::"), so `quon_engine::features::call=debug` turns on
// every logger of the call feature. Entries with an unknown level are
// ignored, as spdlog does.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace base::log::detail {

struct TargetLevels {
  std::optional<Level> fallback;
  std::vector<std::pair<std::string, Level>> targets;
};

TargetLevels parse_levels(std::string_view text);

// The level `levels` gives `target`, or nothing when no entry covers it.
std::optional<Level> level_for(const TargetLevels& levels, std::string_view target);

}  // namespace base::log::detail
